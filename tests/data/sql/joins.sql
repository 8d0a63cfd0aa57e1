# Joins through the processor, against SQLite as multisets.

table a (id integer key, x integer, name string(10))
1 | 10 | one
2 | 20 | two
3 | 30 | three
4 | 20 | four

table b (id integer, y integer, note string(10))
2 | 20 | b2
3 | 31 | b3
3 | 32 | b3b
5 | 50 | b5

table c (y integer key, label string(10))
20 | c20
31 | c31
50 | c50

sql set sqlite
SELECT a.id, b.y FROM a JOIN b ON a.id = b.id
----
2|20
3|31
3|32

sql set sqlite
SELECT a.id, b.y FROM a INNER JOIN b ON a.id = b.id AND a.x = b.y
----
2|20

sql set sqlite
SELECT a.id, b.note FROM a LEFT JOIN b ON a.id = b.id
----
1|NULL
2|b2
3|b3
3|b3b
4|NULL

sql set
SELECT a.id, b.id FROM a RIGHT JOIN b ON a.id = b.id
----
2|2
3|3
3|3
NULL|5

sql set
SELECT a.id, b.id FROM a FULL OUTER JOIN b ON a.id = b.id
----
1|NULL
2|2
3|3
3|3
4|NULL
NULL|5

sql set sqlite
SELECT a.name, b.note FROM a, b WHERE a.id = b.id AND b.y > 30
----
three|b3
three|b3b

sql set sqlite
SELECT a.id, b.note, c.label FROM a JOIN b ON a.id = b.id JOIN c ON b.y = c.y
----
2|b2|c20
3|b3|c31

sql set sqlite
SELECT a.id, c.label FROM a LEFT JOIN c ON a.x = c.y
----
1|NULL
2|c20
3|NULL
4|c20

sql set sqlite
SELECT * FROM a JOIN b USING (id)
----
2|20|two|20|b2
3|30|three|31|b3
3|30|three|32|b3b

# The common column shows once, where the left input has it.
sql set
SELECT * FROM b NATURAL JOIN c
----
names id|y|note|label
2|20|b2|c20
3|31|b3|c31
5|50|b5|c50

sql sqlite
SELECT COUNT(*) FROM a, b
----
16

sql sqlite
SELECT COUNT(*) FROM a CROSS JOIN b WHERE b.y > 99
----
0

sql
SELECT a.id, b.id FROM a JOIN b ON a.id = b.id WHERE b.y = 99
----

sql set sqlite
SELECT p.id, q.id FROM a p JOIN a q ON p.x = q.x AND p.id < q.id
----
2|4

sql set sqlite
SELECT a.id, b.id FROM a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL
----
1|NULL
4|NULL

# An unqualified name both inputs have is taken from the left one.
sql set
SELECT id FROM a LEFT JOIN b ON a.id = b.id
----
1
2
3
3
4

# Edge cases: empty inputs, a full outer join of overlapping ids.
table l3 (id integer)
1
2
3

table r3 (id integer)
2
3
4

table z (id integer)

sql set sqlite
SELECT l3.id, z.id FROM l3 LEFT JOIN z ON l3.id = z.id
----
1|NULL
2|NULL
3|NULL

sql set
SELECT l3.id, r3.id FROM l3 FULL OUTER JOIN r3 ON l3.id = r3.id
----
1|NULL
2|2
3|3
NULL|4

sql set
SELECT z.id, r3.id FROM z FULL OUTER JOIN r3 ON z.id = r3.id
----
NULL|2
NULL|3
NULL|4

sql sqlite
SELECT l3.id, z.id FROM l3, z
----

sql
SELECT l3.id, z.id FROM l3 JOIN z ON l3.id = z.id
----
