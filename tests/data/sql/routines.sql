# Stored functions and procedures: definitions, calls per row, procedural
# statements, session variables, ALTER, DROP and EXECUTE, and their errors.

table t (a integer key, n integer)
1 | 10
3 | 30
5 | 20
6 | NULL
9 | 0

sql
CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;
BEGIN RESULT := a + b;
END; SELECT Add2(1, 2) AS s FROM t
----
names s
3
3
3
3
3

sql set
SELECT a FROM t WHERE Add2(a, 1) > 5
----
5
6
9

sql
SELECT a, Add2(a, n) FROM t ORDER BY a
----
1|11
3|33
5|25
6|NULL
9|9

# A function that never assigns RESULT gives null; a text is cast to the
# result type at the end of the call.
sql
CREATE FUNCTION none(): INTEGER;
BEGIN @ignored := 1;
END;
CREATE FUNCTION twelve(): INTEGER;
BEGIN RESULT := '12';
END;
SELECT none(), twelve() + 1 FROM t WHERE a = 1
----
NULL|13

# IF over null takes the ELSE; an ELSE belongs to the nearest IF.
sql
CREATE FUNCTION sign0(v: INTEGER): INTEGER;
BEGIN IF v > 0 THEN RESULT := 1 ELSE RESULT := 0;
END;
CREATE FUNCTION nested(v: INTEGER): INTEGER;
BEGIN IF v > 0 THEN IF v > 15 THEN RESULT := 2 ELSE RESULT := 1;
END;
SELECT a, sign0(n), nested(n) FROM t ORDER BY a
----
1|1|1
3|1|2
5|1|2
6|0|NULL
9|0|NULL

# Variables, nested blocks and several statements.
sql
CREATE FUNCTION digits(): INTEGER;
VAR s: INTEGER;
BEGIN
  s := 1;
  BEGIN
    s := s * 10 + 2;
    BEGIN s := s * 10 + 3; END;
  END;
  RESULT := s * 10 + 4;
END;
SELECT digits() FROM t WHERE a = 1
----
1234

# A parameter hides a column of the same name; an omitted parameter takes
# its default.
sql
CREATE PROCEDURE setn(n: INTEGER);
BEGIN UPDATE t SET n = n WHERE a = 1;
END;
EXECUTE PROCEDURE setn(99);
SELECT n FROM t WHERE a = 1
----
99

sql
CREATE PROCEDURE p3(x, y: INTEGER; z: INTEGER = 7);
BEGIN UPDATE t SET n = x + y + z WHERE a = 1;
END;
EXECUTE PROCEDURE p3(1, 2);
SELECT n FROM t WHERE a = 1
----
10

sql
CREATE PROCEDURE p4(x, y: INTEGER; z:);
BEGIN END;
EXECUTE PROCEDURE p4(1, 2)
----
error Error - missing parameter #3 in function p4. ParamCount = 3*

sql
EXECUTE PROCEDURE p4(1, 2, 3)
----

sql
EXECUTE FUNCTION Add2(1, 2)
----
error Nil pointer occured - Native error: 12118

sql
EXECUTE PROCEDURE nope
----
error Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. Token = 'nope', line = 1, column = 19 - Native error: 12180

sql
SELECT Add2(1, 2, 3) FROM t
----
error Error executing function 'Add2' - invalid number of parameters passed: 3. The number of function parameters: 2 - Native error: 12119

sql
SELECT Add2(1, 2 3) FROM t
----
error Error - comma or right parenthesis expected, but '3' found at line 1, column 18 - Native error: 12098

sql
5 := 1
----
error Error - variable name expected, but '5' found at line 1, column 1 - Native error: 12057

# Session variables live in the session from one query to the next.
sql
@x := 5
----

sql
SELECT @x FROM t WHERE @never IS NULL AND a = 1
----
5

# A variable read before any assignment is null, as NULL is.
sql
SELECT a, @unset, 1 + @unset, @unset * 2 FROM t WHERE a = 1
----
1|NULL|NULL|NULL

sql
SELECT a FROM t WHERE a > @unset2 OR @unset2 IS NULL AND a < 4
----
1
3

sql
CREATE FUNCTION Unassigned(v: INTEGER): INTEGER;
BEGIN IF @unset3 IS NULL THEN RESULT := v ELSE RESULT := 0;
END;
SELECT Unassigned(a), @unset3 FROM t WHERE a = 3
----
3|NULL

sql
BEGIN @a := 1; BEGIN @b := 2; END; @c := @a + @b; END
----

sql
SELECT @a, @b, @c FROM t WHERE a = 1
----
1|2|3

sql
x := 5
----
error Error - variable 'x' is not defined in this function - Native error: 12055

sql
BEGIN @a := 1; CREATE PROCEDURE q; BEGIN END; END
----
error Error - CREATE FUNCTION is not allowed inside function body - Native error: 12113

sql
BEGIN @a := 1;
----
error Unexpected end of SQL command found at line 1, column 13 - Native error: 12245

# ALTER, DROP and their errors.
sql
ALTER FUNCTION Add2 DROP
----
error Error - the type of ALTER FUNCTION is expected, but 'DROP' found at line 1, column 21 - Native error: 12214

sql
ALTER FUNCTION f DROP
----
error Error - the type of ALTER FUNCTION is expected, but 'DROP' found at line 1, column 18 - Native error: 12214

sql
DROP FUNCTION nope
----
error Error - cannot find function 'nope' - Native error: 12085

sql
CREATE FUNCTION add2(a: INTEGER): INTEGER;
BEGIN RESULT := a;
END;
----
error Error - stored function 'add2' already exists - Native error: 12175

sql
ALTER FUNCTION Add2 MODIFY 'CREATE FUNCTION Add2(a, b: INTEGER): INTEGER; BEGIN RESULT := a + b + 100; END;';
SELECT Add2(1, 1) FROM t WHERE a = 1
----
102

sql
ALTER FUNCTION Add2 MODIFY 'CREATE FUNCTION Other(a: INTEGER): INTEGER; BEGIN RESULT := a; END;'
----
error Error - the new text of function 'Add2' declares another name 'Other' - Native error: 50611

sql
ALTER FUNCTION Add2 RENAME TO Plus2;
EXECUTE FUNCTION Plus2(1, 2)
----
error Nil pointer occured - Native error: 12118

sql
SELECT Plus2(a, 1) FROM t WHERE a = 3
----
104

sql
ALTER FUNCTION sign0 RENAME TO Plus2
----
error Error - stored function 'Plus2' already exists - Native error: 12175

# The old name is free again.
sql
CREATE FUNCTION Add2(a: INTEGER): INTEGER;
BEGIN RESULT := a * 2;
END;
SELECT Add2(a), Plus2(a, 0) FROM t WHERE a = 3
----
6|103

sql
DROP PROCEDURE p4;
EXECUTE PROCEDURE p4(1, 2, 3)
----
error Error - cannot execute function as its call was not parsed correctly. Check function name and parameters. Token = 'p4', line = 2, column = 19 - Native error: 12180

# A quoted string in place of MODIFY only marks the form: the new text is
# the string after it, and a lone string changes nothing.
sql
ALTER PROCEDURE sign0 'new' 'CREATE FUNCTION SIGN0(v: INTEGER): INTEGER; BEGIN RESULT := 5; END;';
SELECT sign0(1) FROM t WHERE a = 1
----
5

sql
ALTER FUNCTION sign0 'CREATE FUNCTION SIGN0(v: INTEGER): INTEGER; BEGIN RESULT := 6; END;'
----
error Error - new function script in ALTER FUNCTION is expected, but 'CREATE FUNCTION SIGN0(v: INTEGER): INTEGER; BEGIN RESULT := 6; END;' found at line 1, column 22 - Native error: 12225

sql
ALTER FUNCTION sign0 'new' 42
----
error Error - new function script in ALTER FUNCTION is expected, but '42' found at line 1, column 28 - Native error: 12226

sql
SELECT sign0(1) FROM t WHERE a = 1
----
5

sql
ALTER FUNCTION sign0 MODIFY
----
error Error - new function script in ALTER FUNCTION is expected, but 'MODIFY' found at line 1, column 22 - Native error: 12227
