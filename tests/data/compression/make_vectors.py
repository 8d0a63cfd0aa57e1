#!/usr/bin/env python3
"""Writes the zlib and bzip2 known answers that the compression tests read.

The inputs are made here from a fixed seed; the compressed forms come from
Python's zlib and bz2 modules, an implementation independent of the engine's
dispatch code. Run from this folder: python3 make_vectors.py
"""
import bz2
import random
import zlib

rng = random.Random(20261212)
words = ("account password vault entry category remind expire login user master "
         "key cipher page block stream table index record field value query").split()
text = []
size = 0
while size < 40000:
    line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 12))) + ".\n"
    text.append(line)
    size += len(line)
text = "".join(text).encode()[:40000]
rand = bytes(rng.getrandbits(8) for _ in range(16384))

for name, data in (("text", text), ("random", rand)):
    open(f"{name}.in", "wb").write(data)
    open(f"{name}.zlib6", "wb").write(zlib.compress(data, 6))
    open(f"{name}.zlib1", "wb").write(zlib.compress(data, 1))
    open(f"{name}.bz9", "wb").write(bz2.compress(data, 9))
    open(f"{name}.bz1", "wb").write(bz2.compress(data, 1))
