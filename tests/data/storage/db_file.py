#!/usr/bin/env python3
"""Reads and writes database files from the byte layout alone, as an outside
check of the page store and the free-space maps.

  db_file.py check-new PATH        a new plain 4096/8/5 file, closed
  db_file.py make-v50 PATH         writes a version-5.0 file: no stored-function
                                   header, 4096-byte pages, extents of 8
  db_file.py recount PATH [LIST]   recounts the maps; LIST names a file with the
                                   page numbers in use, one a line
Prints "ok" and exits 0, or prints what differs and exits 1.
"""
import struct
import sys

HEADER = 298


def fail(msgs):
    for m in msgs:
        print(m)
    sys.exit(1 if msgs else 0)


def check_new(path):
    data = open(path, 'rb').read()
    errs = []
    want = {
        'length': (len(data), 12621),
        'signature': (data[0:4], b'QLV5'),
        'version': (data[4:12], bytes.fromhex('6666666666662640')),
        'page size': (data[12:14], bytes.fromhex('0010')),
        'header size': (data[14:16], bytes.fromhex('2A01')),
        'extent': (data[16:18], bytes.fromhex('0800')),
        'sessions': (data[18:22], bytes.fromhex('05000000')),
        'sizes': (data[294:298], bytes.fromhex('0C0C03FF')),
        'fsm header': (struct.unpack_from('<iiI', data, 298), (3, 0, 0)),
        'tl header': (data[310:322], bytes(12)),
        'sfm header': (data[322:330], bytes(8)),
        'pfs byte': (data[354], 0x07),
        'gam byte': (data[4450], 0x01),
    }
    for name, (got, exp) in want.items():
        if got != exp:
            errs.append(f'{name}: {got!r} != {exp!r}')
    for n in range(3):
        at = 333 + n * 4096
        if data[at:at + 4] != b'ACSP' or struct.unpack_from('<H', data, at + 16)[0] != 1:
            errs.append(f'page {n} header at {at}')
    if errs:
        fail(errs)
    print('ok')


def make_v50(path):
    page, extent = 4096, 8
    h = bytearray(HEADER)
    h[0:4] = b'QLV5'
    struct.pack_into('<dHHHII', h, 4, 5.0, page, HEADER, extent, 3, 0)
    h[294:298] = bytes([12, 12, 3, 0])
    body = bytearray(h)
    body += struct.pack('<iiI', 3, 0, 0)  # free-space header at 298
    body += bytes(12)                     # table-list header at 310
    body += bytes(3)                      # locked bytes 322 to 324
    assert len(body) == 325
    for n in range(3):
        p = bytearray(page)
        p[0:4] = b'ACSP'
        struct.pack_into('<iiIH', p, 4, -1, -1, 0, 1)
        if n == 0:
            p[21] = 0x07
        elif n == 1:
            p[21] = 0x01
        body += p
    open(path, 'wb').write(body)
    print('ok')


def recount(path, used_path=None):
    data = open(path, 'rb').read()
    start = data.find(b'QLV5')
    page, _, extent = struct.unpack_from('<HHH', data, start + 12)
    version = struct.unpack_from('<d', data, start + 4)[0]
    head = struct.unpack_from('<H', data, start + 14)[0]
    fsm = start + head
    first = fsm + 12 + 12 + (8 if version >= 5.099999999 else 0) + 3 + struct.unpack_from('<I', data, start + 22)[0]
    total, free, _state = struct.unpack_from('<iiI', data, fsm)
    data_size = page - 21
    per_pfs = data_size * 8
    per_ext = per_pfs * extent
    errs = []
    if len(data) != first + total * page:
        errs.append(f'length {len(data)} != {first + total * page}')

    def bit(map_page, i):
        at = first + map_page * page + 21 + i // 8
        return (data[at] >> (i % 8)) & 1

    def is_map(p):
        return p % per_pfs == 0 or p % per_ext in (1, 2)

    def in_use(p):
        return bit(p - p % per_pfs, p % per_pfs)

    used = {p for p in range(total) if in_use(p)}
    if free != total - len(used):
        errs.append(f'FreePageCount {free} != {total - len(used)}')
    for p in range(total):
        if is_map(p) and p not in used:
            errs.append(f'map page {p} not in use')
    if used_path is not None:
        listed = {int(x) for x in open(used_path).read().split()}
        data_pages = {p for p in used if not is_map(p)}
        if data_pages != listed:
            errs.append(f'in use {sorted(data_pages ^ listed)[:10]} differ from the list')
    for first_page in range(0, total, extent):
        group = first_page // per_ext
        ext = (first_page % per_ext) // extent
        pages = [p for p in range(first_page, first_page + extent)]
        any_used = any(p < total and p in used for p in pages)
        full = all(p < total and p in used for p in pages)
        gam = bit(group * per_ext + 1, ext)
        sgam = bit(group * per_ext + 2, ext)
        if gam != any_used:
            errs.append(f'GAM bit of extent {ext} in group {group}: {gam}')
        if sgam != full:
            errs.append(f'SGAM bit of extent {ext} in group {group}: {sgam}')
    if errs:
        fail(errs[:20])
    print('ok')


if __name__ == '__main__':
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == 'check-new':
        check_new(path)
    elif cmd == 'make-v50':
        make_v50(path)
    elif cmd == 'recount':
        recount(path, sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        fail([f'unknown command {cmd}'])
