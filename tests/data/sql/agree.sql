# SELECT over one table where the engine and SQLite agree: every query
# block runs in SQLite too and must give the same rows.

table item (id integer key, name string(20), qty integer, price double, note string(20))
1 | apple | 10 | 1.5 | red
2 | banana | 0 | 0.25 | NULL
3 | cherry | 25 | 7 | dark red
4 | date | 3 | 12.75 | NULL
5 | elder | 10 | 3.5 | pale
6 | fig | 7 | 2 | NULL
7 | grape | 25 | 4.5 | green
8 | kiwi | 1 | 0.5 | NULL

sql sqlite
SELECT * FROM item ORDER BY id
----

sql sqlite
SELECT name, qty FROM item ORDER BY id
----
apple|10
banana|0
cherry|25
date|3
elder|10
fig|7
grape|25
kiwi|1

sql sqlite
SELECT id, qty + id, qty - 2 * id, price * 2, price + qty, price - 0.5 FROM item ORDER BY id
----

sql sqlite
SELECT id AS n, price * qty AS total, [name] FROM item WHERE [qty] > 5 ORDER BY n DESC
----

sql sqlite
SELECT id FROM item WHERE qty = 10 ORDER BY id
----
1
5

sql sqlite
SELECT id FROM item WHERE qty <> 10 AND price >= 2 ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE qty < 3 OR price > 7 ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE qty BETWEEN 3 AND 10 ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE price BETWEEN 0.5 AND 3.5 ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE id IN (2, 4, 9, 7) ORDER BY id
----
2
4
7

sql sqlite
SELECT id FROM item WHERE name IN ('fig', 'kiwi', 'lime') ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE name LIKE '%e%' ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE name LIKE '_i%' ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE note IS NULL ORDER BY id
----
2
4
6
8

sql sqlite
SELECT id FROM item WHERE note IS NOT NULL ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE (qty > 5) AND ((price < 4) OR (name = 'grape')) ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE NOT (qty > 5) ORDER BY id
----

sql sqlite
SELECT id FROM item WHERE (NOT (qty = 10)) AND (NOT (note IS NULL)) ORDER BY id
----

sql sqlite
SELECT name FROM item ORDER BY name DESC
----

sql sqlite
SELECT name, qty FROM item ORDER BY qty, name
----

sql sqlite
SELECT name, qty FROM item ORDER BY 2 DESC, 1 ASC
----

sql sqlite
SELECT price, id FROM item ORDER BY price ASC
----

sql sqlite set
SELECT DISTINCT qty FROM item
----

sql sqlite set
SELECT DISTINCT qty, note FROM item WHERE note IS NOT NULL
----

sql sqlite
SELECT DISTINCT name FROM item WHERE id < 4 ORDER BY name
----
apple
banana
cherry

sql sqlite set
SELECT id FROM item WHERE qty = 25
----
7
3

# A null number on either side of an arithmetic operator gives null.
table nums (id integer key, x integer, y double)
1 | 5 | 2.5
2 | NULL | 1.5
3 | 4 | NULL
4 | NULL | NULL

sql sqlite
SELECT id, x + 1, 1 + x, NULL + x, x + NULL, x + y, y + x, 1 + x + 2, x + 1 + 2 FROM nums ORDER BY id
----
1|6|6|NULL|NULL|7.5|7.5|8|8
2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL
3|5|5|NULL|NULL|NULL|NULL|7|7
4|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL

sql sqlite
SELECT id, x - 1, 1 - x, x * 2, 2 * y, y * x, x / 2, 10 / x, y / 2, -x FROM nums ORDER BY id
----
1|4|-4|10|5|12.5|2|2|1.25|-5
2|NULL|NULL|NULL|3|NULL|NULL|NULL|0.75|NULL
3|3|-3|8|NULL|NULL|2|2|NULL|-4
4|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL

sql sqlite
SELECT id FROM nums WHERE x + 1 > 0 OR 1 + y > 0 ORDER BY id
----
1
2
3
