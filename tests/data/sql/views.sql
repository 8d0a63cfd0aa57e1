# Views: the stored query text, column names, and the statements' errors.

table t (a integer key, b string(20))
1 | x
2 | O'Brien
3 | z

sql
CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION COMMENT 'big a'
----

sql set
SELECT * FROM v
----
2|O'Brien
3|z

sql sqlite
CREATE VIEW vo AS SELECT a FROM t WHERE b = 'O''Brien'
----

sql sqlite
SELECT a FROM vo
----
2

sql sqlite
CREATE VIEW vc (x, y) AS SELECT a, b FROM t
----

sql set sqlite
SELECT x, y FROM vc
----
names x|y
1|x
2|O'Brien
3|z

sql
CREATE VIEW ve () AS SELECT a FROM t WHERE a = 3
----

sql
SELECT * FROM ve
----
names a
3

sql
CREATE VIEW IF NOT EXISTS v AS SELECT a FROM t
----

sql set
SELECT * FROM v
----
names a|b
2|O'Brien
3|z

sql
CREATE VIEW IF NOT EXISTS t AS SELECT a FROM t
----

sql
CREATE VIEW v SELECT * FROM t
----
error Token 'AS' expected, but 'SELECT' found at line 1, column 15 - Native error: 12593

sql
CREATE VIEW v AS t
----
error Token 'SELECT' expected, but 't' found at line 1, column 18 - Native error: 12595

sql
CREATE VIEW
----
error Blank SQL command - Native error: 12585

sql
CREATE VIEW 5 AS SELECT a FROM t
----
error View name expected, but '5' found at line 1, column 13 - Native error: 12599

sql
CREATE VIEW w
----
error Unexpected end of SQL command found at line 1, column 13 - Native error: 12600

sql
CREATE VIEW w (x y) AS SELECT a FROM t
----
error ')' or ',' symbol expected, but 'y' found at line 1, column 18 - Native error: 12591

sql
CREATE VIEW IF EXISTS w AS SELECT a FROM t
----
error Token 'NOT EXISTS' expected, but 'EXISTS' found at line 1, column 16 - Native error: 12586

sql
DROP VIEW 5
----
error View name expected, but '5' found at line 1, column 11 - Native error: 12604

sql
DROP VIEW IF v
----
error Token 'EXISTS' expected, but 'v' found at line 1, column 14 - Native error: 12602

sql
DROP VIEW vo NOW
----
error Unexpected token 'NOW' found at line 1, column 14 - Native error: 30246

sql sqlite
DROP VIEW vo
----

sql
DROP VIEW vc CASCADE
----

sql
DROP VIEW IF EXISTS ve RESTRICT
----

sql
DROP VIEW IF EXISTS ve
----

sql set
SELECT a FROM v
----
2
3
