# Table and index definitions through the processor.

sql sqlite
CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(40) NOT NULL, s SMALLINT, l LARGEINT, d DOUBLE, b BOOLEAN, PRIMARY KEY (id))
----

sql
CREATE TABLE t (id INTEGER)
----
error Cannot create table. Table 't' already exists - Native error: 30247

sql
CREATE TABLE IF NOT EXISTS t (other INTEGER)
----

sql
CREATE TABLE IF EXISTS t (id INTEGER)
----
error Token 'NOT EXISTS' expected, but 'EXISTS' found at line 1, column 17 - Native error: 12464

sql sqlite
SELECT id, name, s, l, d, b FROM t
----
names id|name|s|l|d|b

sql
CREATE TABLE u (a INTEGER UNIQUE, b INTEGER UNIQE)
----
error ')' or ',' symbol expected, but 'UNIQE' found at line 1, column 45 - Native error: 30229

sql
CREATE TABLE u (a INTEGER) x
----
error Unexpected token 'x' found at line 1, column 28 - Native error: 30246

table item (id integer key, name string(20))
1 | b
2 | a
3 | c

sql sqlite
CREATE UNIQUE INDEX ix ON item (name, id DESC)
----

sql sqlite
SELECT id FROM item ORDER BY name
----
2
1
3

sql
CREATE INDEX iy ON item (name NOCASE foo)
----
error ')' or ',' symbol expected, but 'foo' found at line 1, column 38 - Native error: 50570

sql
DROP INDEX ix
----
error Unexpected end of SQL command found at line 1, column 12 - Native error: 30279

sql
DROP INDEX item.ix
----

sql
EMPTY TABLE missing
----
error Table 'missing' does not exist - Native error: 12457

sql
EMPTY TABLE item
----

sql
SELECT id FROM item
----

sql
DROP TABLE item
----

sql
DROP TABLE item
----

sql
EMPTY TABLE item
----
error Table 'item' does not exist - Native error: 12457
