# Data changes, transactions and definitions through the processor.

sql sqlite
CREATE TABLE t (k INTEGER NOT NULL, v INTEGER, name VARCHAR(10), PRIMARY KEY (k))
----

sql sqlite
INSERT INTO t VALUES (1, 10, 'a')
----
affected 1

sql sqlite
INSERT INTO t (k, v, name) VALUES (2, 20, 'b')
----
affected 1

sql sqlite
INSERT INTO t VALUES (3, 30, 'c')
----

sql sqlite
UPDATE t SET v = v + 1 WHERE k > 1
----
affected 2

sql sqlite
SELECT k, v, name FROM t ORDER BY k
----
1|10|a
2|21|b
3|31|c

sql sqlite
UPDATE t SET v = k, k = v WHERE k = 1
----
affected 1

sql sqlite
SELECT k, v FROM t ORDER BY k
----
2|21
3|31
10|1

sql sqlite
DELETE FROM t WHERE v > 30
----
affected 1

sql sqlite
CREATE TABLE u (k INTEGER, name VARCHAR(10))
----

sql sqlite
INSERT INTO u SELECT k, name FROM t UNION SELECT v, name FROM t
----
affected 4

sql set sqlite
SELECT k, name FROM u
----
1|a
2|b
10|a
21|b

sql sqlite
INSERT INTO t VALUES (2, 0, 'dup')
----
error Error adding record, table name = t, InMemory = *

sql sqlite
START TRANSACTION; INSERT INTO t VALUES (50, 5, 'e'); ROLLBACK
----

sql sqlite
SELECT COUNT(*) FROM t
----
2

sql sqlite
START TRANSACTION; INSERT INTO t VALUES (60, 6, 'f'); UPDATE t SET v = 0 WHERE k = 2; COMMIT WORK
----

sql sqlite
SELECT k, v FROM t ORDER BY k
----
2|0
10|1
60|6

sql sqlite
CREATE UNIQUE INDEX ixn ON t (name)
----

sql sqlite
INSERT INTO t VALUES (70, 7, 'a')
----
error Error adding record, table name = t, InMemory = *

sql sqlite
DROP INDEX t.ixn
----

sql sqlite
INSERT INTO t VALUES (70, 7, 'a')
----
affected 1

sql sqlite
EMPTY TABLE u
----

sql sqlite
SELECT k FROM u
----

sql sqlite
DROP TABLE u
----

# Gone: the name is free again.
sql sqlite
CREATE TABLE u (other INTEGER)
----

sql sqlite
SELECT other FROM u
----

sql sqlite
DELETE FROM t
----
affected 4

sql
DROP TABLE t
----
