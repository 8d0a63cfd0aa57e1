# The vault's login check: the user's key for the right name and encoded
# password, nothing otherwise.

table Options (OP_KEY integer key, OP_User string(40), OP_MPW string(80))
1 | alice | 3f9a0c
2 | bob | 77e1d2
3 | o'hara | 0b0b0b

sql sqlite
SELECT OP_KEY FROM Options 
WHERE ((OP_User = 'bob') 
AND (OP_MPW = '77e1d2'))
----
2

sql sqlite
SELECT OP_KEY FROM Options 
WHERE ((OP_User = 'bob') 
AND (OP_MPW = '3f9a0c'))
----

sql sqlite
SELECT OP_KEY FROM Options 
WHERE ((OP_User = 'o''hara') 
AND (OP_MPW = '0b0b0b'))
----
3

sql sqlite
SELECT OP_KEY FROM Options 
WHERE ((OP_User = 'Alice') 
AND (OP_MPW = '3f9a0c'))
----

sql sqlite
SELECT OP_KEY FROM Options 
WHERE OP_User = 'alice'
----
1
