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

# Equal numbers are one value whatever their numeric types; a number and a
# text stay apart. The result column takes the left input's type.
sql sqlite
CREATE TABLE nums (i INTEGER, s SMALLINT, l LARGEINT, f FLOAT, c CURRENCY, d DECIMAL(10,2), txt VARCHAR(5))
----

sql sqlite
INSERT INTO nums VALUES (1, 1, 1, 1.0, 1, 1.00, '1');
INSERT INTO nums VALUES (2, 2, 2, 2.5, 2.5, 2.50, '2.5')
----
affected 2

sql sqlite
SELECT i FROM nums WHERE i = 1 UNION SELECT f FROM nums WHERE f = 1
----
1

sql sqlite
SELECT i FROM nums WHERE i = 1 UNION ALL SELECT f FROM nums WHERE f = 1
----
1
1

sql set sqlite
SELECT f FROM nums UNION SELECT i FROM nums UNION SELECT s FROM nums UNION SELECT l FROM nums
  UNION SELECT c FROM nums UNION SELECT d FROM nums
----
1
2
2.5

sql set sqlite
SELECT s FROM nums UNION SELECT l FROM nums
----
1
2

sql set sqlite
SELECT f, txt FROM nums UNION SELECT i, txt FROM nums
----
1|1
2.5|2.5
2|2.5

sql set sqlite
SELECT i FROM nums INTERSECT SELECT f FROM nums
----
1

sql set sqlite
SELECT c FROM nums INTERSECT SELECT d FROM nums
----
1
2.5

sql set sqlite
SELECT l FROM nums INTERSECT SELECT c FROM nums
----
1

sql set sqlite
SELECT i FROM nums EXCEPT SELECT f FROM nums
----
2

sql set sqlite
SELECT f FROM nums EXCEPT SELECT s FROM nums
----
2.5

sql set sqlite
SELECT d FROM nums EXCEPT SELECT c FROM nums
----

sql set sqlite
SELECT DISTINCT v FROM (SELECT f AS v FROM nums UNION ALL SELECT i FROM nums UNION ALL SELECT c FROM nums) x
----
1
2
2.5

sql set sqlite
SELECT v, COUNT(*) FROM (SELECT f AS v FROM nums UNION ALL SELECT l FROM nums UNION ALL SELECT d FROM nums) x
  GROUP BY v
----
1|3
2|1
2.5|2

sql set sqlite
SELECT txt FROM nums INTERSECT SELECT i FROM nums
----

# Numbers one float cannot tell apart are still two values.
sql
INSERT INTO nums (l, f) VALUES (9007199254740993, 9007199254740992)
----
affected 1

sql set
SELECT l FROM nums WHERE l > 1000 UNION SELECT f FROM nums WHERE f > 1000
----
9007199254740993
9007199254740992
