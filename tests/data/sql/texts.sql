# The full texts of errors a script raises.

table t (a integer key, b integer, s string(10))
1 | 10 | x

sql
SELECT a b c
----
error Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30184

sql
SELECT a FROM t INTO r
----
error INTO clause should be before FROM, line 1, column 17 - Native error: 11337

sql
SELECT TOP x * FROM t
----
error Integer expected, but 'x' found at line 1, column 12 - Native error: 30158

sql
SELECT TOP 2147483648 * FROM t
----
error Integer expected, but '2147483648' found at line 1, column 12 - Native error: 30158

sql
SELECT TOP 1, 4294967296 * FROM t
----
error Integer expected, but '4294967296' found at line 1, column 15 - Native error: 30159

sql
SELECT a FROM t ORDER BY INDEX WHERE
----
error Unexpected token 'WHERE' found at line 1, column 32 - Native error: 11244

sql
CREATE
----
error Unexpected end of SQL command found at line 1, column 1 - Native error: 30148

sql
EMPTY INDEX x
----
error Object type keyword expected, but 'INDEX' found at line 1, column 7 - Native error: 12459

sql
foo 1
----
error SQL token expected, but 'foo' found at line 1, column 1 - Native error: 30154

sql
SELECT * FROM t INNER OUTER JOIN t u
----
error Token 'JOIN' expected, but 'OUTER' found at line 1, column 23 - Native error: 30175

# A command is read to its end.
sql
SELECT * FROM t WHERE a = 1 b = 2
----
error Unexpected token 'b' found at line 1, column 29 - Native error: 50510

sql
SELECT a FROM t x y
----
error Unexpected token 'y' found at line 1, column 19 - Native error: 50510

sql
SELECT a FROM t ORDER BY s NOCASE DESC
----
error Unexpected token 'DESC' found at line 1, column 35 - Native error: 50510

# HAVING with nothing to group is refused, not dropped.
sql
SELECT a FROM t HAVING a > 5
----
error Search condition is not applicable - Native error: 12428

# Positions count lines over the script and columns within the line.
sql
SELECT a FROM t;
SELECT a
  FROM t WHERE
----
error Unexpected end of SQL command found at line 3, column 10 - Native error: 30161

sql
SELECT nope FROM t
----
error Cannot find field nope - Native error: 10305
