# Data statements with correlated sub-queries: a value computed per updated
# row from that row, and sub-queries reading the changed table itself under
# an alias, which hides the table's name so that t.a names the outer row.

table t (a integer key, b integer)
1 | 10
2 | 20
3 | 30

table u (a integer key)
1
2
3

sql sqlite
UPDATE t SET b = (SELECT COUNT(*) FROM u WHERE u.a <= t.a);
SELECT a, b FROM t ORDER BY a
----
1|1
2|2
3|3

sql sqlite
UPDATE t SET b = (SELECT COUNT(*) FROM t t2 WHERE t2.a >= t.a);
SELECT a, b FROM t ORDER BY a
----
1|3
2|2
3|1

sql sqlite
UPDATE t SET b = 0 WHERE EXISTS (SELECT * FROM t t2 WHERE t2.a = t.a + 1);
SELECT a, b FROM t ORDER BY a
----
1|0
2|0
3|1

sql sqlite
DELETE FROM t WHERE EXISTS (SELECT * FROM t t2 WHERE t2.a = t.a + 1);
SELECT a, b FROM t ORDER BY a
----
3|1
