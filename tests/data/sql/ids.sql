# Ids 1 to 20: TOP windows, ORDER BY positions and NOCASE, GET TABLES, INTO.

table t (id integer key, b integer, name string(10))
1 | 99 | N1
2 | 98 | n2
3 | 97 | N0
4 | 96 | n1
5 | 95 | N2
6 | 94 | n0
7 | 93 | N1
8 | 92 | n2
9 | 91 | N0
10 | 90 | n1
11 | 89 | N2
12 | 88 | n0
13 | 87 | N1
14 | 86 | n2
15 | 85 | N0
16 | 84 | n1
17 | 83 | N2
18 | 82 | n0
19 | 81 | N1
20 | 80 | n2

sql sqlite
SELECT TOP 10, 5 id FROM t ORDER BY id
----
5
6
7
8
9
10
11
12
13
14

sql sqlite
SELECT TOP 0 id FROM t ORDER BY id
----

sql sqlite
SELECT TOP 3 id, b FROM t ORDER BY 2 DESC
----
1|99
2|98
3|97

sql sqlite
SELECT TOP 2, 19 id FROM t ORDER BY id
----
19
20

sql sqlite
SELECT TOP 5 t.name, id FROM t WHERE id < 7 ORDER BY t.name NOCASE, id
----
N0|3
n0|6
N1|1
n1|4
n2|2

sql sqlite
SELECT TOP 4 name, id FROM t ORDER BY name DESC NOCASE, id DESC
----

sql sqlite set
SELECT DISTINCT name FROM t
----
N0
N1
N2
n0
n1
n2

sql
GET TABLES
----
names Table Name|Creation Date|Last Modification Date|Last Operation|Status|State|MetaData State|Comment
t|*|*|*|*|*|*|NULL

# INTO fills the table in the statement's order; the statement gives it.
sql
SELECT * INTO MEMORY r FROM t WHERE id > 16 ORDER BY b
----
20|80|n2
19|81|N1
18|82|n0
17|83|N2

sql
SELECT id, name FROM MEMORY r
----
20|n2
19|N1
18|n0
17|N2
