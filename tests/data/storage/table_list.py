#!/usr/bin/env python3
"""Reads the table catalogue of an unencrypted database file from the byte
layout alone, as an outside check of the table list.

  table_list.py PATH

Prints one line per part, values separated by '|':
  header|TableCount|State|StatePageCount
  table|name|comment|NameCRC|TableID|PageNo|PageItemNo|CreationDate(repr)|MetaData|MostUpdated|LockFile
  view|name|comment|select|check(0/1)|children,...|columns,...
  size|catalogue bytes
Exits 1 with a message when the bytes do not parse.
"""
import struct
import sys
import zlib

PAGE_HEADER = 21
FILE_HEADER = 10


def fail(msg):
    print(msg)
    sys.exit(1)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            fail(f'short read of {n} at {self.pos} of {len(self.data)}')
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def wide(self):
        n = self.i32()
        return self.take(n).decode('utf-16-le')

    def names(self):
        total, count = struct.unpack('<ii', self.take(8))
        end = self.pos - 8 + total
        out = [self.wide() for _ in range(count)]
        if self.pos != end:
            fail(f'name array ends at {self.pos}, TotalSize says {end}')
        return out

    def left(self):
        return len(self.data) - self.pos


def name_crc(name):
    # The table step of CRC-32 from 0 with no inversion before or after
    # (zlib inverts both), over the upper-cased UTF-16LE name (ASCII names
    # in these tests).
    return zlib.crc32(name.upper().encode('utf-16-le'), 0xFFFFFFFF) ^ 0xFFFFFFFF


def read_chain(data, first_page, page_size, start):
    out = bytearray()
    size = None
    page = start
    seen = set()
    while page != -1:
        if page in seen:
            fail(f'chain loops at page {page}')
        seen.add(page)
        at = first_page + page * page_size
        head = data[at:at + PAGE_HEADER]
        if head[0:4] != b'ACSP':
            fail(f'page {page} has no page signature')
        nxt = struct.unpack_from('<i', head, 4)[0]
        body = data[at + PAGE_HEADER:at + page_size]
        if size is None:
            if body[0:4] != b'ACSF':
                fail(f'page {page} has no file signature')
            size = struct.unpack_from('<I', body, 4)[0]
            body = body[FILE_HEADER:]
        out += body
        page = nxt
    return bytes(out[:size])


def main(path):
    data = open(path, 'rb').read()
    page_size, header_size = struct.unpack_from('<HH', data, 12)
    version = struct.unpack_from('<d', data, 4)[0]
    reserved = struct.unpack_from('<I', data, 22)[0]
    tl = header_size + 12
    count, state, state_pages = struct.unpack_from('<III', data, tl)
    sfm = 8 if version >= 5.099999999 else 0
    first_page = tl + 12 + sfm + 3 + reserved
    directory = read_chain(data, first_page, page_size, 3)
    start = None
    for i in range(0, len(directory) - 4, 5):
        page, kind = struct.unpack_from('<iB', directory, i)
        if kind == 1 and start is None:
            start = page
    if start is None:
        fail('no table list in the directory')
    content = read_chain(data, first_page, page_size, start)
    print(f'header|{count}|{state}|{state_pages}')
    print(f'size|{len(content)}')
    if count == 0:
        return
    r = Reader(content)
    names = r.names()
    comments = r.names()
    if len(names) != count or len(comments) != count:
        fail(f'{len(names)} names, {len(comments)} comments, TableCount {count}')
    for i in range(count):
        crc, tid, page, item, created, meta, most, lock = struct.unpack('<IiiHdiii', r.take(34))
        if crc != name_crc(names[i]):
            fail(f'name hash of {names[i]}: {crc:#x}')
        print(f'table|{names[i]}|{comments[i]}|{crc}|{tid}|{page}|{item}|{created!r}|{meta}|{most}|{lock}')
    views = r.i32()
    for _ in range(views):
        name = r.wide()
        r.i32()  # ObjectID
        select = r.wide()
        comment = r.wide()
        check = r.take(1)[0] != 0
        children = r.names()
        columns = r.names()
        print(f'view|{name}|{comment}|{select}|{int(check)}|{",".join(children)}|{",".join(columns)}')
    if r.left():
        fail(f'{r.left()} bytes after the views')


if __name__ == '__main__':
    main(sys.argv[1])
