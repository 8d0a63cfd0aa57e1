# Set operations through the processor.

table t (a integer, b integer, s string(10))
1 | 10 | x
2 | 20 | x
3 | 30 | y

table u (a integer, b integer, s string(10))
2 | 20 | x
3 | 31 | y
4 | 40 | z

sql set sqlite
SELECT a, b FROM t UNION SELECT a, b FROM u
----

sql sqlite
SELECT a FROM t UNION ALL SELECT a FROM u
----
1
2
3
2
3
4

sql set sqlite
SELECT a, s FROM t INTERSECT SELECT a, s FROM u
----
2|x
3|y

sql set sqlite
SELECT a, b FROM t EXCEPT SELECT a, b FROM u
----
1|10
3|30

sql set sqlite
SELECT s FROM t UNION SELECT s FROM u
----
x
y
z

sql sqlite
SELECT a FROM t UNION SELECT a FROM u ORDER BY a DESC
----
4
3
2
1

sql set sqlite
SELECT a FROM t WHERE a > 5 EXCEPT SELECT a FROM u
----

sql set
SELECT a FROM t MINUS SELECT a FROM u
----
1

# A right input of another column type still loses its own duplicates.
sql
SELECT b FROM t WHERE a = 0 UNION SELECT 1 FROM t
----
1

sql set
SELECT a, s FROM t UNION CORRESPONDING SELECT s, a FROM u
----
1|x
2|x
3|y
4|z

sql
SELECT a FROM t UNION SELECT a, b FROM u
----
error The inputs of a set operation have 1 and 2 columns - Native error: 50532

# Two words with one hash stay apart.
table h1 (w string(20))
plumlessxyz

table h2 (w string(20))
buckerooxyz

sql set sqlite
SELECT w FROM h1 UNION SELECT w FROM h2
----
plumlessxyz
buckerooxyz

sql sqlite
SELECT w FROM h1 INTERSECT SELECT w FROM h2
----

sql sqlite
SELECT w FROM h1 EXCEPT SELECT w FROM h2
----
plumlessxyz

# Three copies against one: one copy either way round.
table m3 (a integer)
1
1
1

table m1 (a integer)
1

sql
SELECT a FROM m3 INTERSECT ALL SELECT a FROM m1
----
1

sql
SELECT a FROM m1 INTERSECT ALL SELECT a FROM m3
----
1
