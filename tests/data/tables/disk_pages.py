#!/usr/bin/env python3
"""Reads the pages of one disk table from an unencrypted database file, from
the byte layout alone, as an outside check of the page maps and the row
store.

  disk_pages.py PATH TABLEID DRBS MAPHEX [PAGE...]

MAPHEX is the saved page-map list in hexadecimal ("-" for none). Prints one
line per fact: the list, the rows per page, every row page, large row, item
page and item chain the maps name, and the map counter of each PAGE given.
Each inconsistency between the pages and the maps is an "error" line.
"""
import struct
import sys

ROW, ITEMS, CHAIN, PFS = 12, 10, 11, 13


def main():
    path, table_id, drbs, map_hex = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    queries = [int(a) for a in sys.argv[5:]]
    data = open(path, 'rb').read()
    start = data.find(b'QLV5')
    page_size = struct.unpack_from('<H', data, start + 12)[0]
    version = struct.unpack_from('<d', data, start + 4)[0]
    head = struct.unpack_from('<H', data, start + 14)[0]
    fsm = start + head
    first = fsm + 12 + 12 + (8 if version >= 5.099999999 else 0) + 3 + struct.unpack_from('<I', data, start + 22)[0]
    pds = page_size - 21
    ipp = pds * 8 // 18
    out = []

    def header(p):
        at = first + p * page_size
        nxt, obj = struct.unpack_from('<ii', data, at + 4)
        ptype = struct.unpack_from('<H', data, at + 16)[0]
        return nxt, obj, ptype

    def body(p):
        at = first + p * page_size + 21
        return data[at:at + pds]

    raw = bytes.fromhex(map_hex) if map_hex != '-' else b''
    page_count, count = struct.unpack_from('<ii', raw, 0) if len(raw) >= 8 else (0, 0)
    items = [struct.unpack_from('<ii', raw, 8 + 8 * i) for i in range(count)] if len(raw) == 8 + 8 * count else []
    out.append(f"map bytes {len(raw)} pagecount {page_count} pfs {','.join(str(p) for p, _ in items) or '-'} "
               f"records {sum(r for _, r in items)}")

    large = drbs > (pds - 1) // 2
    if large:
        rpp = 1
        out.append('rpp large')
    else:
        rpp = pds // drbs
        while (rpp + 7) // 8 + rpp * drbs > pds:
            rpp -= 1
        out.append(f'rpp {rpp}')

    def entry(p):
        pos = p // ipp
        if pos >= len(items):
            return None
        b = body(items[pos][0])
        j = p % ipp
        c = struct.unpack_from('<H', b, 2 * j)[0]
        t = (b[2 * ipp + j // 4] >> (2 * (j % 4))) & 3
        return c, t

    chain_next = set()
    for pos, (pfs_page, total) in enumerate(items):
        _, obj, ptype = header(pfs_page)
        if ptype != PFS or obj != table_id:
            out.append(f'error pfs {pfs_page} type {ptype} object {obj}')
            continue
        last = (page_count - 1) % ipp if pos == len(items) - 1 else ipp - 1
        b = body(pfs_page)
        row_total = 0
        for j in range(last + 1):
            c = struct.unpack_from('<H', b, 2 * j)[0]
            if c == 0xFFFF:
                continue
            t = (b[2 * ipp + j // 4] >> (2 * (j % 4))) & 3
            p = pos * ipp + j
            nxt, obj, ptype = header(p)
            if obj != table_id:
                out.append(f'error page {p} object {obj}')
            if t == 0:
                row_total += c
                if ptype != ROW:
                    out.append(f'error page {p} type {ptype}')
                if large:
                    sizes, q, seen = [], p, set()
                    while q != -1 and q not in seen and sum(sizes) < drbs:
                        seen.add(q)
                        qn, _, qt = header(q)
                        if qt != ROW or (q != p and entry(q) != (0, 1)):
                            out.append(f'error chain page {q}')
                        sizes.append(min(pds, drbs - sum(sizes)))
                        q = qn
                    if q != -1 or sum(sizes) != drbs or c != 1:
                        out.append(f'error large row {p}')
                    out.append(f"large {p} {','.join(map(str, sizes))}")
                else:
                    bitmap = body(p)[:(rpp + 7) // 8]
                    used = [k for k in range(rpp) if not (bitmap[k // 8] >> (k % 8)) & 1]
                    spare = [k for k in range(rpp, 8 * len(bitmap)) if not (bitmap[k // 8] >> (k % 8)) & 1]
                    if len(used) != c or spare or nxt != -1:
                        out.append(f'error row page {p} counter {c} used {len(used)}')
                    out.append(f"row {p} slots {','.join(map(str, used))}")
            elif t in (2, 3):
                kind = 'varchar' if t == 2 else 'blob'
                if ptype == ITEMS:
                    b2 = body(p)
                    n = struct.unpack_from('<H', b2, pds - 2)[0]
                    d = pds - 2 - 4 * n
                    ents = [struct.unpack_from('<HH', b2, d + 4 * i) for i in range(n)]
                    off = 0
                    for iid, size in ents:
                        dsize = struct.unpack_from('<q', b2, off + 12)[0]
                        if dsize != size - 20:
                            out.append(f'error item {p}/{iid} size {size} data {dsize}')
                        off += size
                    free = pds - 2 - 4 * n - off
                    if free != c:
                        out.append(f'error item page {p} counter {c} free {free}')
                    out.append(f"items {p} {kind} ids {','.join(str(i) for i, _ in ents)} "
                               f"sizes {','.join(str(s) for _, s in ents)} free {free}")
                elif ptype == CHAIN:
                    if c != 0:
                        out.append(f'error chain page {p} counter {c}')
                    if nxt != -1:
                        chain_next.add(nxt)
                    dsize = struct.unpack_from('<q', body(p), 12)[0]
                    out.append(f'chainpage {p} {kind} next {nxt} datasize {dsize}')
                else:
                    out.append(f'error page {p} type {ptype}')
        if row_total != total:
            out.append(f'error pfs {pfs_page} records {total} counted {row_total}')
    # Only the first page of an item chain starts with the item's header.
    out = [line for line in out if not (line.startswith('chainpage') and int(line.split()[1]) in chain_next)]
    out = [line.replace('chainpage', 'chain') for line in out]
    for q in queries:
        e = entry(q)
        out.append(f'counter {q} ' + ('none' if e is None else f'{e[0]:04X} type {e[1]}'))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
