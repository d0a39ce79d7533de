#!/usr/bin/env python3
"""Reads a hutchd page stream (POST at entity level) and prints its rows.

Usage: demo_client.py <port> <url path> <json body>

Each batch is one row group: a payload header (magic 0x71727374, byte count)
then one page per requested column.  The rows are printed under a line that
names their columns where the body tells them: the requested columns of a
scan, "rows | row groups" for the totals of the meta command (a sample's
columns are the entity's first file's, in its order, and are not named).
Pages come as stored: a compressed page is an LZ4 block, decoded here with
the system's liblz4 (through ctypes, so nothing beyond Python and the
library the programs use is needed).  An int128 prints as a decimal
integer; a dec64 or dec128 prints as the text tzl2csv gives it (trailing
zeros kept: 12.50, 1.2E+5, -0, NaN, Infinity), decoded here from its densely
packed decimal bits in plain Python (see dec_text, and doc/format.md).

A stream that stops early (the server failed after its first batch, or the
connection dropped) or does not decode is reported in one line on standard
error, after the rows that arrived whole, with exit status 1.
"""
import ctypes
import json
import socket
import struct
import sys

PAYLOAD_MAGIC = 0x71727374
PAGE_MAGIC = 0x19293949
PAGE_HDR = struct.Struct("<10i")
FIXED = {1: "<?", 2: "<h", 3: "<i", 4: "<q", 6: "<f", 7: "<d"}
WIDE = {5: 16, 10: 8, 11: 16}  # int128, dec64, dec128


class StreamError(Exception):
    pass


_lz4 = None


def lz4_decode(src, size):
    """One LZ4 block into exactly size bytes; the safe decoder never reads or
    writes outside its buffers, whatever the block holds.  A byte of a block
    stands for at most 255 bytes of output, so a larger size is refused
    before a buffer of that size is made."""
    if size < 0 or size > 256 * len(src) + 64:
        raise StreamError("compressed page of %d bytes cannot decode to %d bytes" % (len(src), size))
    global _lz4
    if _lz4 is None:
        try:
            _lz4 = ctypes.CDLL("liblz4.so.1")
        except OSError as e:
            raise StreamError("cannot load liblz4 to decode a compressed page: %s" % e)
        _lz4.LZ4_decompress_safe.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int)
        _lz4.LZ4_decompress_safe.restype = ctypes.c_int
    dst = ctypes.create_string_buffer(max(size, 1))
    n = _lz4.LZ4_decompress_safe(bytes(src), dst, len(src), size)
    if n != size:
        raise StreamError("compressed page does not decode to its %d bytes" % size)
    return dst.raw[:size]


def declet(d):
    """The number 0..999 that a 10-bit declet of densely packed decimal
    stands for.  Its bits, high to low, are p q r s t u v w x y.  With v = 0
    the digits are pqr, stu and wxy (0 to 7 each); with v = 1, w x and s t
    say which digits are 8 or 9, each written as 100 and its low bit (r, u
    or y), and the bits that frees carry the high bits of the others (the
    table in doc/format.md).  The 24 declets IEEE 754 calls non-canonical
    (v w x s t all 1, p q not 00) read as their twins with p q = 00."""
    hi, mid, lo = d >> 7, d >> 4 & 7, d & 7  # pqr, stu, wxy
    if not d & 8:
        return hi * 100 + mid * 10 + lo
    r, u, y, pq, st = hi & 1, mid & 1, d & 1, hi & 6, mid & 6
    wx = d >> 1 & 3
    if wx == 0:  # v w x = 1 0 0
        a, b, c = hi, mid, 8 + y
    elif wx == 1:  # 1 0 1
        a, b, c = hi, 8 + u, st + y
    elif wx == 2:  # 1 1 0
        a, b, c = 8 + r, mid, pq + y
    elif st == 0:  # 1 1 1, s t = 0 0
        a, b, c = 8 + r, 8 + u, pq + y
    elif st == 2:  # 0 1
        a, b, c = 8 + r, pq + u, 8 + y
    elif st == 4:  # 1 0
        a, b, c = hi, 8 + u, 8 + y
    else:  # 1 1
        a, b, c = 8 + r, 8 + u, 8 + y
    return a * 100 + b * 10 + c


def dec_text(raw):
    """The text of a stored decimal64 (8 bytes) or decimal128 (16 bytes):
    decNumber's scientific string, which tzl2csv prints.  The word, from its
    top bit: the sign; a 5-bit combination field (11110 Infinity, 11111 a
    NaN; else the leading digit and the exponent's top 2 bits); 8 (12) more
    exponent bits; 5 (11) declets of three digits each.  Exponent bias 398
    (6176)."""
    nbit = 8 * len(raw)
    ebit, ndeclet, bias = (8, 5, 398) if nbit == 64 else (12, 11, 6176)
    w = int.from_bytes(raw, "little")
    sign = "-" if w >> (nbit - 1) else ""
    comb = w >> (nbit - 6) & 0x1F
    digits = "".join("%03d" % declet(w >> (10 * k) & 0x3FF) for k in reversed(range(ndeclet)))
    if comb == 0x1E:
        return sign + "Infinity"
    if comb == 0x1F:  # the payload follows, when it is not zero
        return sign + ("sNaN" if w >> (nbit - 7) & 1 else "NaN") + digits.lstrip("0")
    if comb >> 3 == 3:  # 11hhd: a leading 8 or 9
        lead, ehi = 8 + (comb & 1), comb >> 1 & 3
    else:  # hhddd
        lead, ehi = comb & 7, comb >> 3
    econt = w >> (nbit - 6 - ebit) & ((1 << ebit) - 1)
    e = (ehi << ebit | econt) - bias
    coef = str(int(str(lead) + digits))
    n = len(coef)
    adj = e + n - 1  # the exponent with one digit before the point
    if e <= 0 and adj >= -6:  # plain notation
        if e == 0:
            return sign + coef
        if n > -e:
            return sign + coef[:n + e] + "." + coef[n + e:]
        return sign + "0." + "0" * (-e - n) + coef
    return sign + coef[0] + ("." + coef[1:] if n > 1 else "") + "E%+d" % adj


def wide_text(st, raw):
    if st == 5:  # int128: two's complement, low 64 bits first
        return str(int.from_bytes(raw, "little", signed=True))
    return dec_text(raw)


def values(typ, nrow, data, nmapoff):
    """The values of one page's data, None for a null row; every read is
    kept inside the values area or the bitmap."""
    if nrow < 0 or nmapoff < 0 or nmapoff + (nrow + 7) // 8 > len(data):
        raise StreamError("page of %d rows does not fit its %d bytes" % (nrow, len(data)))
    st = typ & 0xFFFF
    out, off = [], 0
    for r in range(nrow):
        if st in FIXED or st in WIDE:
            size = struct.calcsize(FIXED[st]) if st in FIXED else WIDE[st]
            if off + size > nmapoff:
                raise StreamError("values run past their page")
            if st in FIXED:
                v = struct.unpack_from(FIXED[st], data, off)[0]
            else:
                v = wide_text(st, data[off:off + size])
            off += size
        elif st == 9:  # cstr: NUL-terminated
            end = data.find(b"\0", off, nmapoff)
            if end < 0:
                raise StreamError("text runs past its page")
            v = data[off:end].decode("utf-8", "replace")
            off = end + 1
        elif st == 8:  # bytea: 32-bit length, then the bytes
            if off + 4 > nmapoff:
                raise StreamError("values run past their page")
            n = struct.unpack_from("<i", data, off)[0]
            if n < 0 or off + 4 + n > nmapoff:
                raise StreamError("byte string runs past its page")
            v = data[off + 4:off + 4 + n]
            off += 4 + n
        else:
            raise StreamError("page of unknown type %d" % typ)
        isnull = data[nmapoff + r // 8] & (0x80 >> (r % 8))
        out.append(None if isnull else v)
    return out


def request(port, path, body):
    """Sends the POST and returns (status line, body bytes) of the reply;
    the server closes the connection after it."""
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % (path, len(body)))
    parts = []
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(head.encode("latin-1") + body)
        while True:
            b = s.recv(1 << 20)
            if not b:
                break
            parts.append(b)
    raw = b"".join(parts)
    end = raw.find(b"\r\n\r\n")
    if end < 0:
        raise StreamError("no reply")
    lines = raw[:end].decode("latin-1").split("\r\n")
    chunked = any(l.lower().startswith("transfer-encoding:") and "chunked" in l.lower() for l in lines[1:])
    return lines[0].partition(" ")[2], raw[end + 4:], chunked


def dechunk(body):
    """The payloads of the whole chunks, whether the last chunk closed the
    body, and the bytes after the last whole chunk (a failed stream ends with
    the server's error text there)."""
    chunks, pos = [], 0
    while True:
        eol = body.find(b"\r\n", pos)
        if eol < 0:
            return chunks, False, body[pos:]
        try:
            size = int(body[pos:eol].split(b";", 1)[0], 16)
        except ValueError:
            return chunks, False, body[pos:]
        if size == 0:
            return chunks, body[pos:] == b"0\r\n\r\n", body[pos:]
        start = eol + 2
        if size < 0 or body[start + size:start + size + 2] != b"\r\n":
            return chunks, False, body[pos:]
        chunks.append(body[start:start + size])
        pos = start + size + 2


def labels(body):
    """The names of the columns the reply to body (JSON text) carries, or
    None when the body does not tell them."""
    try:
        req = json.loads(body)
    except ValueError:
        return None
    if not isinstance(req, dict):
        return None
    if req.get("command") == ["meta"]:
        return ["rows", "row groups"]
    cols = req.get("column")
    if "command" not in req and isinstance(cols, list) and cols and all(isinstance(c, str) for c in cols):
        return cols
    return None


def print_stream(chunks, names=None):
    """Prints the rows of every whole batch, under a line of the column
    names when names gives them; returns (batches, rows, ended), ended when
    the end marker came."""
    stream = b"".join(chunks)
    pos, batches, rows = 0, 0, 0
    named = False
    while pos + 8 <= len(stream):
        magic, nbyte = struct.unpack_from("<ii", stream, pos)
        if magic != PAYLOAD_MAGIC:
            raise StreamError("bad payload header after %d batch(es)" % batches)
        if nbyte == 0:
            if pos + 8 != len(stream):
                raise StreamError("bytes after the end of the stream")
            return batches, rows, True
        end = pos + 8 + nbyte
        if nbyte < 0 or end > len(stream):
            break  # the batch did not arrive whole
        pos += 8
        cols = []
        while pos < end:
            if pos + PAGE_HDR.size > end:
                raise StreamError("page header runs past its batch")
            pmagic, cno, typ, nrow, _, nmapoff, nb, zb, _, _ = PAGE_HDR.unpack_from(stream, pos)
            if pmagic != PAGE_MAGIC or zb < 0 or nb < 0 or pos + PAGE_HDR.size + zb > end:
                raise StreamError("bad page header in batch %d" % (batches + 1))
            data = stream[pos + PAGE_HDR.size:pos + PAGE_HDR.size + zb]
            pos += PAGE_HDR.size + zb
            if cno < 0:
                print(f"   count page: {nrow} rows")
                rows += nrow
                continue
            if zb != nb:
                data = lz4_decode(data, nb)
            cols.append(values(typ, nrow, data, nmapoff))
        if len({len(c) for c in cols}) > 1:
            raise StreamError("pages of one batch disagree on the row count")
        batches += 1
        if names and not named and cols and cols[0] and len(names) == len(cols):
            print("  columns:", " | ".join(names))
            named = True
        for row in zip(*cols):
            print("  ", " | ".join("NULL" if v is None else str(v) for v in row))
            rows += 1
    return batches, rows, False


def main():
    if len(sys.argv) != 4 or not sys.argv[1].isdigit():
        print("Usage: demo_client.py <port> <url path> <json body>", file=sys.stderr)
        return 1
    port, path, body = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    batches = 0
    try:
        status, reply, chunked = request(port, path, body.encode())
        if not status.startswith("200"):
            print(f"  -> {status}: {reply.decode(errors='replace')}")
            return 1
        if not chunked:
            raise StreamError("reply is not a chunked page stream")
        chunks, closed, rest = dechunk(reply)
        batches, rows, ended = print_stream(chunks, labels(body))
        if not (ended and closed):
            why = rest.decode("utf-8", "replace").strip().replace("\r", " ").replace("\n", " ")
            raise StreamError("stream cut after %d batch(es)%s" % (batches, ": " + why[:200] if why else ""))
    except (StreamError, OSError) as e:
        sys.stdout.flush()
        print(f"demo_client: {e}", file=sys.stderr)
        return 1
    print(f"  -> {batches} batch(es), {rows} row(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
