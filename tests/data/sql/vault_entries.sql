# The vault's entry list: a user's entries of one category with the
# category's name, which is NULL once the category is gone. OP_KEY and
# CA_KEY stand in both tables: unqualified, they are the entries' own.

table PW (PW_KEY string(20) key, OP_KEY string(20), CA_KEY string(20), PW_Desc string(100))
e1 | u1 | k1 | bank
e2 | u1 | k1 | mail
e3 | u1 | k2 | shop
e4 | u2 | k1 | other user

table Category (CA_KEY string(20) key, CA_Name string(50), OP_KEY string(20))
k1 | Finance | u1
k2 | Web | u1

sql set
SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY WHERE ((OP_KEY = 'u1') AND (CA_KEY = 'k1'))
----
names PW_KEY|OP_KEY|CA_KEY|PW_Desc|CA_Name
e1|u1|k1|bank|Finance
e2|u1|k1|mail|Finance

sql set sqlite
SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY WHERE ((p.OP_KEY = 'u1') AND (p.CA_KEY = 'k1'))
----

sql
DELETE FROM Category WHERE CA_KEY = 'k1'
----
affected 1

sql set
SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY WHERE ((OP_KEY = 'u1') AND (CA_KEY = 'k1'))
----
e1|u1|k1|bank|NULL
e2|u1|k1|mail|NULL

sql set
SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY WHERE ((OP_KEY = 'u1') AND (CA_KEY = 'k2'))
----
e3|u1|k2|shop|Web
