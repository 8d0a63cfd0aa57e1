# Large values (MEMO, WIDEMEMO, BLOB) read and written by the data
# statements: a copy holds the value's bytes and no more, and text added to
# a large value stays, as in a SELECT of the same expression.

sql
CREATE TABLE m (id INTEGER, t MEMO, u MEMO, v VARCHAR(10), w WIDEMEMO, x WIDEMEMO, b BLOB, c BLOB)
----

sql
INSERT INTO m VALUES (1, 'one', 'uuu', 'vvv', 'wide', 'xx', NULL, NULL);
INSERT INTO m VALUES (2, NULL, NULL, 'n', NULL, NULL, NULL, NULL);
INSERT INTO m VALUES (3, '', '', 'e', '', '', NULL, NULL);
INSERT INTO m VALUES (4, REPEAT('abcd', 5000), NULL, 'l', NULL, NULL, NULL, NULL)
----
affected 4

# What the UPDATE below must store, as a SELECT reads it.
sql
SELECT u, t + '!', 'two' + t, w + '!' FROM m WHERE id = 1
----
uuu|one!|twoone|wide!

sql
SELECT id FROM m WHERE t + '!' = 'one!'
----
1

# Row by row: the copied memo gains no byte, the concatenations keep their
# text.
sql
UPDATE m SET t = u, v = t + '!', x = w, w = w + '!' WHERE id = 1
----
affected 1

sql
SELECT t, LENGTH(t), t + '!', v, x, x + '!', w FROM m WHERE id = 1
----
uuu|3|uuu!|one!|wide|wide!|wide!

# A memo into a text column, and into a wide memo.
sql
UPDATE m SET v = u, w = u WHERE id = 1
----
affected 1

sql
SELECT v, w FROM m WHERE id = 1
----
uuu|uuu

sql
UPDATE m SET w = x + '!', t = t + '!' WHERE id = 1
----
affected 1

sql
UPDATE m SET t = 'two' + t WHERE id = 1
----
affected 1

sql
SELECT t, LENGTH(t), v, w FROM m WHERE id = 1
----
twouuu!|7|uuu|wide!

# A BLOB copied from a BLOB keeps exactly its bytes.
sql
UPDATE m SET b = t WHERE id = 1
----
affected 1

sql
UPDATE m SET c = b WHERE id = 1
----
affected 1

sql
SELECT b, c FROM m WHERE id = 1
----
twouuu!|twouuu!

# Null and empty memos.
sql
UPDATE m SET u = t, x = w, c = b, v = t + '!' WHERE id = 2
----
affected 1

sql
SELECT u, x, c, v FROM m WHERE id = 2
----
NULL|NULL|NULL|!

sql
UPDATE m SET t = u + '!', x = w + '!', v = LENGTH(u) WHERE id = 3
----
affected 1

sql
SELECT t, x, v FROM m WHERE id = 3
----
!|!|0

# A memo longer than a page, copied and extended.
sql
UPDATE m SET u = t, t = t + '!' WHERE id = 4
----
affected 1

sql
SELECT LENGTH(u), LENGTH(t), POS('!', t) FROM m WHERE id = 4 AND u = REPEAT('abcd', 5000)
----
20000|20001|20001

# One call for every row (NULL into a memo, a constant elsewhere) leaves
# the other large values as they were.
sql
UPDATE m SET u = NULL, v = 'z' WHERE id >= 3
----
affected 2

sql
SELECT id, u, v, LENGTH(t) FROM m WHERE id >= 3 ORDER BY id
----
3|NULL|z|1
4|NULL|z|20001

# Copied by INSERT ... SELECT, with and without an expression.
sql
CREATE TABLE m2 (id INTEGER, t MEMO, w WIDEMEMO, b BLOB, s VARCHAR(10))
----

sql
INSERT INTO m2 SELECT id, t, w, b, v FROM m
----
affected 4

sql
INSERT INTO m2 SELECT id + 10, t + '!', w, b, v FROM m WHERE id = 1
----
affected 1

sql
SELECT id, t, LENGTH(t), w, s, b FROM m2 WHERE id <> 4 ORDER BY id
----
1|twouuu!|7|wide!|uuu|twouuu!
2|NULL|0|NULL|!|NULL
3|!|1|NULL|z|NULL
11|twouuu!!|8|wide!|uuu|twouuu!

sql
SELECT id, LENGTH(t) FROM m2 WHERE id = 4 AND POS('!', t) = 20001 AND t = REPEAT('abcd', 5000) + '!'
----
4|20001
