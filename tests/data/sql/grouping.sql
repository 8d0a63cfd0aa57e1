# Grouping and aggregates through the processor.

table s (id integer key, g integer, v integer, d double, name string(10))
1 | 1 | 10 | 1.5 | a
2 | 1 | 20 | 2.5 | b
3 | 2 | 30 | 3.5 | c
4 | 2 | 40 | 4.5 | d
5 | 3 | 50 | 5.5 | e

table e (a integer)

sql set sqlite
SELECT g, COUNT(*), SUM(v), MIN(v), MAX(v) FROM s GROUP BY g
----
1|2|30|10|20
2|2|70|30|40
3|1|50|50|50

sql set sqlite
SELECT g, AVG(d) FROM s GROUP BY g
----
1|2
2|4
3|5.5

sql set sqlite
SELECT g, SUM(v) FROM s GROUP BY g HAVING SUM(v) > 40
----
2|70
3|50

sql set sqlite
SELECT g, COUNT(*) FROM s WHERE v > 10 GROUP BY g HAVING COUNT(*) = 1
----
1|1
3|1

sql sqlite
SELECT COUNT(*), SUM(v), MAX(name) FROM s
----
5|150|e

sql sqlite
SELECT COUNT(*) FROM e
----
0

sql
SELECT SUM(a) FROM e
----
NULL

sql
SELECT a FROM e GROUP BY a
----

sql
SELECT g, v FROM s GROUP BY g
----
error Field is not included in GROUP BY list. Table name = '', Field name = 'v' - Native error: 10342

sql
SELECT v FROM s HAVING v > 1
----
error Search condition is not applicable - Native error: 12428

sql set sqlite
SELECT DISTINCT g FROM s
----
1
2
3

# Nulls form one group; case tells groups apart.
table n (k string(5), v integer)
a | 1
A | 2
NULL | 3
a | 4
NULL | 5

sql set
SELECT k, COUNT(*), SUM(v) FROM n GROUP BY k
----
NULL|2|8
A|1|2
a|2|5

sql set sqlite
SELECT n.k, COUNT(*) FROM n JOIN s ON n.v = s.g GROUP BY n.k
----
a|2
A|2
NULL|1
