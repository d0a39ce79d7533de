#!/usr/bin/env python3
"""Reads a hutchd page stream (POST at entity level) and prints its rows.

Usage: demo_client.py <port> <url path> <json body>

Each batch is one row group: a payload header (magic 0x71727374, byte count)
then one page per requested column.  Pages come as stored; this client only
decodes raw ones (small demo chunks are never compressed).
"""
import http.client
import json
import struct
import sys

PAYLOAD_MAGIC = 0x71727374
PAGE_MAGIC = 0x19293949
FIXED = {1: "<?", 2: "<h", 3: "<i", 4: "<q", 6: "<f", 7: "<d"}


def values(typ, nrow, data, nmapoff):
    out, off = [], 0
    for r in range(nrow):
        isnull = data[nmapoff + r // 8] & (0x80 >> (r % 8))
        st = typ & 0xFFFF
        if st in FIXED:
            fmt = FIXED[st]
            size = struct.calcsize(fmt)
            v = struct.unpack_from(fmt, data, off)[0]
            off += size
        elif st == 9:  # cstr
            end = data.index(0, off)
            v = data[off:end].decode("utf-8", "replace")
            off = end + 1
        elif st == 8:  # bytea
            n = struct.unpack_from("<i", data, off)[0]
            v = data[off + 4:off + 4 + n]
            off += 4 + n
        else:
            size = 16 if st in (5, 11) else 8
            v = "0x" + data[off:off + size][::-1].hex()
            off += size
        out.append(None if isnull else v)
    return out


def main():
    port, path, body = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", path, body=body.encode(), headers={"Content-Type": "application/json"})
    resp = conn.getresponse()
    if resp.status != 200:
        print(f"  -> {resp.status} {resp.reason}: {resp.read().decode(errors='replace')}")
        return 1
    stream = resp.read()
    pos, batches, rows = 0, 0, 0
    while True:
        magic, nbyte = struct.unpack_from("<ii", stream, pos)
        pos += 8
        if magic != PAYLOAD_MAGIC:
            print("  bad payload header")
            return 1
        if nbyte == 0:
            break
        batches += 1
        end = pos + nbyte
        cols = []
        while pos < end:
            hdr = struct.unpack_from("<10i", stream, pos)
            _, cno, typ, nrow, nnull, nmapoff, nb, zb, _, _ = hdr
            data = stream[pos + 40:pos + 40 + zb]
            pos += 40 + zb
            if cno < 0:
                print(f"   count page: {nrow} rows")
                rows += nrow
                continue
            if zb < nb:
                cols.append(["(lz4)"] * nrow)
            else:
                cols.append(values(typ, nrow, data, nmapoff))
        for row in zip(*cols):
            print("  ", " | ".join("NULL" if v is None else str(v) for v in row))
            rows += 1
    print(f"  -> {batches} batch(es), {rows} row(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
