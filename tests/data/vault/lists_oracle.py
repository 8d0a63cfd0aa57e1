#!/usr/bin/env python3
"""Outside answers for the vault's list statements: loads the tables of a
vault dump (the dump program's output) into SQLite and prints what a
statement selects, one row a line, values tab-separated, NULL as \\N.

  lists_oracle.py <dump file> <statement>
"""
import sqlite3
import sys


def unescape(value):
    if value == "\\N":
        return None
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            out.append({"t": "\t", "r": "\r", "n": "\n", "\\": "\\"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    # Fixed-width columns come back padded.
    return "".join(out).rstrip(" ")


def load(con, dump):
    table, header = None, None
    for line in dump.split("\n"):
        if line.startswith("# "):
            table, header = line[2:], None
        elif table and line:
            cells = line.split("\t")
            if header is None:
                header = cells
                con.execute("CREATE TABLE %s (%s)" % (table, ", ".join(header)))
            else:
                con.execute("INSERT INTO %s VALUES (%s)" % (table, ", ".join("?" * len(cells))),
                            [unescape(c) for c in cells])


def main(args):
    con = sqlite3.connect(":memory:")
    with open(args[0], encoding="utf-8") as f:
        load(con, f.read())
    for row in con.execute(args[1]):
        print("\t".join("\\N" if v is None else str(v) for v in row))


if __name__ == "__main__":
    main(sys.argv[1:])
