#!/usr/bin/env python3
"""Writes aggregates.txt: random groups with the aggregates Python computes
for them, as known answers for the aggregate node.

Integer groups, one a line:
  int v1 v2 ... | SUM AVG COUNT COUNT_DISTINCT MIN MAX STDDEV STDDEV_DISTINCT
values "N" for null; results "null" where the group has no value. AVG of
integers truncates toward zero; STDDEV is statistics.stdev (the sample
deviation), 0 for one value.

Text groups, one a line (lower-case letters, whose value order is their
code order):
  txt v1 v2 ... | ascending descending distinct-ascending
each the values joined with "," in that order, "null" for no value.

Usage: gen_aggregates.py > aggregates.txt
"""
import random
import statistics

rng = random.Random(20261212)


def stdev(xs):
    if not xs:
        return "null"
    if len(xs) == 1:
        return "0"
    return repr(statistics.stdev(xs))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


print("# int v... | SUM AVG COUNT COUNT_DISTINCT MIN MAX STDDEV STDDEV_DISTINCT; made by gen_aggregates.py")
for _ in range(200):
    n = rng.randint(1, 30)
    spread = rng.choice([3, 100, 100000, 1000000000])
    vals = [None if rng.random() < 0.15 else rng.randint(-spread, spread) for _ in range(n)]
    present = [v for v in vals if v is not None]
    s = sum(present)
    res = [
        str(s),
        str(trunc_div(s, len(present))) if present else "null",
        str(len(present)),
        str(len(set(present))),
        str(min(present)) if present else "null",
        str(max(present)) if present else "null",
        stdev(present),
        stdev(sorted(set(present))),
    ]
    print("int " + " ".join("N" if v is None else str(v) for v in vals) + " | " + " ".join(res))

print("# txt v... | ascending descending distinct; made by gen_aggregates.py")
for _ in range(100):
    n = rng.randint(1, 25)
    vals = [None if rng.random() < 0.1 else "".join(rng.choice("abcde") for _ in range(rng.randint(1, 4)))
            for _ in range(n)]
    present = [v for v in vals if v is not None]

    def join(xs):
        return ",".join(xs) if xs else "null"

    print("txt " + " ".join("N" if v is None else v for v in vals) + " | " +
          " ".join([join(sorted(present)), join(sorted(present, reverse=True)), join(sorted(set(present)))]))
