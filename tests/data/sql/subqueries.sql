# Sub-queries in expressions and in FROM.

table o (id integer key, cust integer, amount integer)
1 | 1 | 100
2 | 1 | 50
3 | 2 | 70
4 | 3 | 20

table c (id integer key, name string(10))
1 | ann
2 | bob
4 | dan

table e (id integer)

sql sqlite
SELECT id, (SELECT name FROM c WHERE c.id = o.cust) FROM o ORDER BY id
----
1|ann
2|ann
3|bob
4|NULL

sql sqlite
SELECT id FROM o WHERE amount > (SELECT MIN(amount) FROM o WHERE cust = 1) ORDER BY id
----
1
3

sql set sqlite
SELECT name FROM c WHERE id IN (SELECT cust FROM o)
----
ann
bob

sql set sqlite
SELECT name FROM c WHERE id NOT IN (SELECT cust FROM o)
----
dan

sql set sqlite
SELECT name FROM c WHERE EXISTS (SELECT id FROM o WHERE o.cust = c.id AND o.amount > 60)
----
ann
bob

sql set sqlite
SELECT name FROM c WHERE NOT EXISTS (SELECT id FROM o WHERE o.cust = c.id)
----
dan

sql set sqlite
SELECT name FROM c WHERE (SELECT SUM(amount) FROM o WHERE o.cust = c.id) > 60
----
ann
bob

sql set
SELECT id FROM o WHERE amount > ALL (SELECT id FROM e)
----
1
2
3
4

sql
SELECT id FROM o WHERE amount > ANY (SELECT id FROM e)
----

sql
SELECT id FROM o WHERE id IN (SELECT id FROM e)
----

sql
SELECT (SELECT id FROM e) FROM c WHERE id = 1
----
NULL

sql set sqlite
SELECT q.cust, q.total FROM (SELECT cust, SUM(amount) AS total FROM o GROUP BY cust) q WHERE q.total > 50
----
1|150
2|70

sql set sqlite
SELECT q.name, o.amount FROM (SELECT id, name FROM c WHERE id < 4) q JOIN o ON o.cust = q.id
----
ann|100
ann|50
bob|70

sql set sqlite
SELECT x.id FROM (SELECT id FROM o UNION SELECT id FROM c) x
----
1
2
3
4

# IN over several columns compares with the first.
sql set
SELECT id FROM o WHERE id IN (SELECT id, name FROM c)
----
1
2
4
