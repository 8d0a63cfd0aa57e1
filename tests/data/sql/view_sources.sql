# Views over queries that read several tables: joins, comma joins, derived
# tables and set operations. A view knows every table its query reads, so
# none of them can be dropped while the view stands.

table a (k integer key, x string(10))
1 | a1
2 | a2
3 | a3

table b (k integer key, y string(10))
2 | b2
3 | b3
4 | b4

table emp (id integer key, name string(10))
2 | ann
3 | bob

sql sqlite
CREATE VIEW vj AS SELECT a.k, x, y FROM a JOIN b ON a.k = b.k
----

sql sqlite
CREATE VIEW vc AS SELECT a.k AS ak, b.k AS bk FROM a, b
----

sql sqlite
CREATE VIEW vs AS SELECT s.n FROM (SELECT id AS n FROM emp) s
----

sql sqlite
CREATE VIEW vd AS SELECT d.k, d.y FROM (SELECT k, y FROM b WHERE k > 2) d JOIN a ON a.k = d.k
----

sql sqlite
CREATE VIEW vu AS SELECT k FROM a UNION SELECT k FROM b
----

sql set sqlite
SELECT * FROM vj
----
2|a2|b2
3|a3|b3

sql set sqlite
SELECT ak, bk FROM vc WHERE ak = 1
----
1|2
1|3
1|4

sql set sqlite
SELECT n FROM vs
----
2
3

sql set sqlite
SELECT * FROM vd
----
3|b3

sql set sqlite
SELECT k FROM vu
----
1
2
3
4

# The views joined again, with a table and with each other.
sql set sqlite
SELECT vj.x, e.name FROM vj JOIN emp e ON vj.k = e.id
----
a2|ann
a3|bob

sql set sqlite
SELECT vs.n, vu.k FROM vs, vu WHERE vs.n = vu.k
----
2|2
3|3

# Every table a view reads is held by it, the one behind a join or a
# derived table too.
sql
DROP TABLE b
----
error Error dropping table: 'Error - cannot delete *

sql
DROP TABLE emp
----
error Error dropping table: 'Error - cannot delete *

sql sqlite
DROP VIEW vj
----

sql
SELECT * FROM vj
----
error *

sql sqlite
DROP VIEW vc;
DROP VIEW vd
----

sql
DROP TABLE b
----
error Error dropping table: 'Error - cannot delete *

sql sqlite
DROP VIEW vu;
DROP VIEW vs
----

sql sqlite
DROP TABLE b;
DROP TABLE emp
----

sql set sqlite
SELECT k FROM a
----
1
2
3
