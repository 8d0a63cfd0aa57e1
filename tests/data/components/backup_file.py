#!/usr/bin/env python3
"""Reads an unencrypted backup file on its own, as a second implementation.

usage: backup_file.py BACKUP DATABASE

Parses the 306-byte header and the information block, unpacks the database
image (stored as it is, or ZLIB blocks of an 8-byte header (compressed size,
uncompressed size) and the deflated bytes) and prints one line:

  <signature> <block size> <algorithm> <mode> crypto=<algorithm byte>
  size=<file size> tables=<count> description=<text> names=<a,b,...>
  blocks=<ZLIB block count> equal=<image == DATABASE>
"""
import struct
import sys
import zlib

data = open(sys.argv[1], 'rb').read()
sig = data[0:4].decode('ascii')
block_size, algorithm, mode = struct.unpack_from('<iBB', data, 4)
crypto_algorithm = data[270]
assert all(b == 0 for i, b in enumerate(data[10:278]) if i != 260), 'crypto header not zero'
date, file_size, table_count, description_size, info_size = struct.unpack_from('<dqiii', data, 278)
info = data[306:306 + info_size]
(count,) = struct.unpack_from('<i', info, 0)
assert count == description_size
description = info[4:4 + count].decode('utf-16-le')
names = [n for n in info[4 + count:].decode('cp1252').split('\r\n') if n]
p = 306 + info_size
image = b''
blocks = 0
if algorithm == 0:
    image = data[p:]
else:
    assert algorithm == 1, 'only ZLIB is read here'
    while p < len(data):
        cs, us = struct.unpack_from('<ii', data, p)
        p += 8
        chunk = zlib.decompress(data[p:p + cs])
        p += cs
        assert len(chunk) == us and us <= block_size
        image += chunk
        blocks += 1
expected = open(sys.argv[2], 'rb').read()
print(sig, block_size, algorithm, mode, 'crypto=%d' % crypto_algorithm, 'size=%d' % file_size,
      'tables=%d' % table_count, 'description=' + description, 'names=' + ','.join(names),
      'blocks=%d' % blocks, 'equal=%s' % (image == expected and len(image) == file_size))
