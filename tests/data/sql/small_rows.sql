# Tables of very small rows (an integer beside a text of one to three
# characters) over several pages, read after commits and rollbacks.

sql sqlite
CREATE TABLE t1 (a INTEGER, b VARCHAR(1))
----

sql sqlite
CREATE TABLE t3 (a INTEGER, b VARCHAR(3))
----

sql sqlite
INSERT INTO t1 VALUES (1, 'a'); INSERT INTO t1 VALUES (2, 'b'); INSERT INTO t1 VALUES (3, NULL); INSERT INTO t1 VALUES (4, 'd')
----

sql sqlite
INSERT INTO t3 VALUES (1, 'abc'); INSERT INTO t3 VALUES (2, 'de'); INSERT INTO t3 VALUES (3, 'f'); INSERT INTO t3 VALUES (4, NULL)
----

# Doubled eight times: 1024 rows each, several row pages.
sql sqlite
INSERT INTO t1 SELECT a + 4, b FROM t1; INSERT INTO t1 SELECT a + 8, b FROM t1; INSERT INTO t1 SELECT a + 16, b FROM t1; INSERT INTO t1 SELECT a + 32, b FROM t1; INSERT INTO t1 SELECT a + 64, b FROM t1; INSERT INTO t1 SELECT a + 128, b FROM t1; INSERT INTO t1 SELECT a + 256, b FROM t1; INSERT INTO t1 SELECT a + 512, b FROM t1
----

sql sqlite
INSERT INTO t3 SELECT a + 4, b FROM t3; INSERT INTO t3 SELECT a + 8, b FROM t3; INSERT INTO t3 SELECT a + 16, b FROM t3; INSERT INTO t3 SELECT a + 32, b FROM t3; INSERT INTO t3 SELECT a + 64, b FROM t3; INSERT INTO t3 SELECT a + 128, b FROM t3; INSERT INTO t3 SELECT a + 256, b FROM t3; INSERT INTO t3 SELECT a + 512, b FROM t3
----

sql sqlite
SELECT COUNT(*), COUNT(b), SUM(a), MIN(b), MAX(b) FROM t3
----
1024|768|524800|abc|f

sql sqlite
START TRANSACTION; INSERT INTO t3 SELECT a + 4096, 'new' FROM t3 WHERE a <= 400; UPDATE t3 SET b = 'zz' WHERE a > 500 AND a < 800; DELETE FROM t3 WHERE a > 900; ROLLBACK
----

sql sqlite
SELECT COUNT(*), COUNT(b), SUM(a), MIN(b), MAX(b) FROM t3
----
1024|768|524800|abc|f

sql sqlite
SELECT a, b FROM t3 WHERE a >= 999 AND a <= 1003 ORDER BY a
----
999|f
1000|NULL
1001|abc
1002|de
1003|f

sql sqlite
START TRANSACTION; UPDATE t3 SET b = 'zz' WHERE a > 500 AND a < 800; DELETE FROM t3 WHERE a > 900; COMMIT WORK
----

sql sqlite
START TRANSACTION; INSERT INTO t3 SELECT a + 4096, 'x' FROM t3; DELETE FROM t3 WHERE a < 300; UPDATE t3 SET b = NULL; ROLLBACK WORK
----

sql sqlite
SELECT COUNT(*), COUNT(b), SUM(a), MIN(b), MAX(b) FROM t3
----

sql sqlite
SELECT a, b FROM t3 WHERE a >= 797 AND a <= 802 ORDER BY a
----
797|zz
798|zz
799|zz
800|NULL
801|abc
802|de

sql sqlite
START TRANSACTION; DELETE FROM t1 WHERE a > 100; INSERT INTO t1 VALUES (3000, 'q'); ROLLBACK
----

sql sqlite
SELECT COUNT(*), COUNT(b), SUM(a), MIN(b), MAX(b) FROM t1
----
1024|768|524800|a|d

sql sqlite
UPDATE t1 SET b = 'z' WHERE a > 1000
----
affected 24

sql sqlite
SELECT a, b FROM t1 WHERE a >= 998 AND a <= 1003 ORDER BY a
----
998|b
999|NULL
1000|d
1001|z
1002|z
1003|z
