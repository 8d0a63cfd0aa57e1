# Where the engine answers otherwise than SQLite, on purpose: its own rows.

table p (id integer key, name string(20), qty integer, note string(20))
1 | apple | 10 | red
2 | Banana | NULL | NULL
3 | cherry | 25 |
4 | _dash | 3 | x
5 | Apple | 7 | y
6 | 1st | 10 | z

# A comparison is never null: x = NULL is x IS NULL, x <> NULL is IS NOT
# NULL, a comparison with a null value is false, and NOT of it true.
sql
SELECT id FROM p WHERE qty = NULL ORDER BY id
----
2

sql
SELECT id FROM p WHERE qty <> NULL ORDER BY id
----
1
3
4
5
6

sql
SELECT id FROM p WHERE NOT qty > 5 ORDER BY id
----
2
4

# An empty text is a null value.
sql
SELECT id FROM p WHERE note = '' ORDER BY id
----
2
3

sql
SELECT id FROM p WHERE note IS NULL ORDER BY id
----
2
3

# AND and OR have one priority and group from the left.
sql
SELECT id FROM p WHERE id = 2 OR id = 1 AND qty = 10 ORDER BY id
----
1

# NOT applies to all that follows it.
sql
SELECT id FROM p WHERE NOT id = 1 AND id = 2 ORDER BY id
----
1
2
3
4
5
6

# || is OR.
sql
SELECT id FROM p WHERE id = 1 || id = 3 ORDER BY id
----
1
3

# Texts sort punctuation and digits first, then letters with lower case
# before upper case of the same letter.
sql
SELECT name FROM p ORDER BY name
----
_dash
1st
apple
Apple
Banana
cherry

sql
SELECT name FROM p ORDER BY name NOCASE, id
----
_dash
1st
apple
Apple
Banana
cherry

# Null sort keys come first ascending, last descending.
sql
SELECT qty FROM p ORDER BY qty, id
----
NULL
3
7
10
10
25

sql
SELECT qty FROM p ORDER BY qty DESC, id
----
25
10
10
7
3
NULL

# Result names: expressions are named Expr and a number; a second column of
# a name is qualified by its table.
sql
SELECT id + 1, p.id, id FROM p WHERE id = 1
----
names Expr*|id|p_id
2|1|1

# A reserved word after an item is its alias, AS or not.
sql
SELECT id date, name AS [order] FROM p WHERE id = 1
----
names date|order
1|apple

# ORDER BY a name that is both an alias and a column sorts by the column.
sql
SELECT qty AS id, id AS qty FROM p ORDER BY id
----
names id|qty
10|1
NULL|2
25|3
3|4
7|5
10|6

# GET TABLES: the tables of the database by name, or by the column given.
sql
GET TABLES
----
names Table Name|Creation Date|Last Modification Date|Last Operation|Status|State|MetaData State|Comment
p|*|*|*|*|*|*|NULL

table a (k integer)
1

sql
GET TABLES
----
a|*|*|*|*|*|*|NULL
p|*|*|*|*|*|*|NULL

sql
GET TABLES 2
----
p|*|*|*|*|*|*|NULL
a|*|*|*|*|*|*|NULL
