# CREATE and DROP DATABASE: in-memory databases and the statements' errors.
# Database files are made and deleted in QLVDatabaseStatementsTest.cpp.

sql
CREATE DATABASE MEMORY m1
----

sql
CREATE DATABASE MEMORY m1
----
error Cannot create database. Database is already open - Native error: 20092

sql
DROP DATABASE MEMORY m1
----

sql
CREATE DATABASE MEMORY m1
----

sql
DROP DATABASE MEMORY m1
----

sql
CREATE DATABASE mydb
----
error Token 'MEMORY' expected, but 'mydb' found at line 1, column 17 - Native error: 11756

sql
CREATE DATABASE
----
error Blank SQL command - Native error: 11748

sql
CREATE DATABASE 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 17 - Native error: 11749

sql
CREATE DATABASE MEMORY 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 24 - Native error: 11750

sql
CREATE DATABASE FILE 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 22 - Native error: 11755

sql
CREATE DATABASE FILE 'x.db' PAGESIZE 8192 PAGESIZ 10
----
error Token 'PAGESIZE or MAXSESSIONSCOUNT' expected, but 'PAGESIZ' found at line 1, column 43 - Native error: 50590

sql
CREATE DATABASE FILE 'x.db' MAXSESSIONSCOUNT big
----
error Integer expected, but 'big' found at line 1, column 46 - Native error: 50590

sql
CREATE DATABASE FILE 'x.db' PAGESIZE
----
error Unexpected end of SQL command found at line 1, column 29 - Native error: 30161

sql
CREATE DATABASE MEMORY m2 PAGESIZE 8192
----
error Unexpected token 'PAGESIZE' found at line 1, column 27 - Native error: 50510

sql
DROP DATABASE
----
error Blank SQL command - Native error: 11752

sql
DROP DATABASE 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 15 - Native error: 11753

sql
DROP DATABASE mydb
----
error Token 'MEMORY' expected, but 'mydb' found at line 1, column 15 - Native error: 11757

sql
DROP DATABASE MEMORY 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 22 - Native error: 11754

sql
DROP DATABASE FILE 5
----
error Error - database name or MEMORY keyword expected, but '5' found at line 1, column 20 - Native error: 11758

sql
DROP DATABASE FILE 'x.db' now
----
error Unexpected token 'now' found at line 1, column 27 - Native error: 50510
