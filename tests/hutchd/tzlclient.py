"""A small client of hutchd: HTTP over a raw socket, the chunked page
stream, LZ4 block decoding, the values of a page and the XXH32 hash.  Python 3 standard
library only, so that a data engineer can read an entity with nothing else.

    status, headers, body = request(port, "GET", "/v1/db/sch/ent")
    reply = request_raw(port, "POST", "/v1/db/sch/ent", b'{"column": ["id"]}')
    stream = parse_stream(reply)          # batches of pages, checked framing
    for batch in stream.batches:
        for page in batch:
            values = page_values(page)    # None for a null row
"""
import socket
import struct

PAYLOADHDR_MAGIC = 0x71727374
PAGE_MAGIC = 0x19293949
PAGE_HDR = struct.Struct("<10i")

TYP_NAMES = {1: "bool", 2: "int16", 3: "int32", 4: "int64", 5: "int128", 6: "float",
             7: "double", 8: "bytea", 9: "cstr", 10: "dec64", 11: "dec128",
             0x10003: "date", 0x20003: "time_millis", 0x30004: "timestamp_millis"}


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------- HTTP

def request_raw(port, method, url, body=None, headers=None, timeout=60):
    """Sends one request and returns every byte of the reply (the server
    closes the connection after each reply)."""
    head = "%s %s HTTP/1.1\r\nHost: localhost\r\n" % (method, url)
    if body is not None:
        head += "Content-Length: %d\r\n" % len(body)
    for k, v in (headers or {}).items():
        head += "%s: %s\r\n" % (k, v)
    data = head.encode("latin-1") + b"\r\n" + (body or b"")
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return recv_all(s)


def recv_all(s):
    parts = []
    while True:
        b = s.recv(1 << 20)
        if not b:
            return b"".join(parts)
        parts.append(b)


def split_reply(raw):
    """(status text, {lower-case header: value}, body bytes)."""
    end = raw.find(b"\r\n\r\n")
    if end < 0:
        raise ProtocolError("no end of head in %r" % raw[:200])
    lines = raw[:end].decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1.1 "):
        raise ProtocolError("bad status line %r" % lines[0])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(": ")
        headers[k.lower()] = v
    return lines[0][len("HTTP/1.1 "):], headers, raw[end + 4:]


def request(port, method, url, body=None, headers=None):
    return split_reply(request_raw(port, method, url, body, headers))


def dechunk(body):
    """Chunks of a chunked body: (list of chunk payloads, complete, rest).
    complete is True when the last chunk "0\\r\\n\\r\\n" closed the body; rest
    holds whatever bytes followed the last complete chunk (a failed stream
    carries its error text there)."""
    chunks, pos = [], 0
    while True:
        eol = body.find(b"\r\n", pos)
        if eol < 0:
            return chunks, False, body[pos:]
        line = body[pos:eol].decode("latin-1")
        size_text = line.split(";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            return chunks, False, body[pos:]
        if size == 0:
            if body[pos:] != b"0\r\n\r\n":
                return chunks, False, body[pos:]
            return chunks, True, b""
        if line != "%x; chunk" % size:
            raise ProtocolError("chunk line %r" % line)
        start, stop = eol + 2, eol + 2 + size
        if body[stop:stop + 2] != b"\r\n":
            return chunks, False, body[pos:]
        chunks.append(body[start:stop])
        pos = stop + 2


# ---------------------------------------------------------------- page stream

class Page:
    __slots__ = ("cno", "typ", "nrow", "nnull", "nmapoff", "nbyte", "zbyte", "hash", "data",
                 "raw")

    def __init__(self, raw):
        magic, self.cno, self.typ, self.nrow, self.nnull, self.nmapoff, self.nbyte, \
            self.zbyte, self.hash, unused = PAGE_HDR.unpack_from(raw)
        if magic != PAGE_MAGIC or unused != 0:
            raise ProtocolError("bad page header")
        if len(raw) != 40 + self.zbyte:
            raise ProtocolError("page chunk of %d bytes, zbyte %d" % (len(raw), self.zbyte))
        self.raw = raw
        self.data = raw[40:]

    def header(self):
        return (self.cno, self.typ, self.nrow, self.nnull, self.nmapoff, self.nbyte,
                self.zbyte, self.hash)


class Stream:
    def __init__(self):
        self.batches = []      # list of lists of Page
        self.complete = False  # end marker and last chunk seen
        self.rest = b""        # raw bytes after the last whole chunk


def parse_stream(raw):
    """Parses a whole reply carrying a page stream.  Raises ProtocolError for
    a framing fault; a stream that simply stops (failed on the server) comes
    back with complete False and the trailing text in rest."""
    status, headers, body = split_reply(raw)
    if status != "200 OK":
        raise ProtocolError("status %r, body %r" % (status, body))
    if headers.get("transfer-encoding") != "chunked":
        raise ProtocolError("not chunked: %r" % headers)
    chunks, closed, rest = dechunk(body)
    st = Stream()
    st.rest = rest
    i = 0
    ended = False
    while i < len(chunks):
        hdr = chunks[i]
        i += 1
        if len(hdr) != 8:
            raise ProtocolError("payload header chunk of %d bytes" % len(hdr))
        magic, nbyte = struct.unpack("<ii", hdr)
        if magic != PAYLOADHDR_MAGIC:
            raise ProtocolError("payload magic %#x" % magic)
        if nbyte == 0:
            if i != len(chunks):
                raise ProtocolError("chunks after the end marker")
            ended = True
            break
        batch, got = [], 0
        while got < nbyte:
            if i >= len(chunks):
                if closed:
                    raise ProtocolError("batch cut short")
                break
            page = Page(chunks[i])
            i += 1
            batch.append(page)
            got += len(page.raw)
        if got > nbyte:
            raise ProtocolError("batch holds %d bytes, header says %d" % (got, nbyte))
        st.batches.append(batch)
    if closed and not ended:
        raise ProtocolError("last chunk without end marker")
    if ended and not closed:
        raise ProtocolError("end marker without last chunk")
    st.complete = ended and closed
    return st


# ---------------------------------------------------------------- values

def _lz4_length(src, i, n):
    """A length from its token nibble n: a nibble of 15 goes on in the
    bytes at i, each one added, up to the first below 255.  Returns the
    length and the index after it."""
    if n == 15:
        while True:
            b = src[i]
            i += 1
            n += b
            if b != 255:
                break
    return n, i


def lz4_block_decode(src, size):
    """Decodes one LZ4 block into exactly size bytes."""
    dst = bytearray()
    i, n = 0, len(src)
    while True:
        if i >= n:
            raise ProtocolError("lz4: truncated block")
        token = src[i]
        i += 1
        lit, i = _lz4_length(src, i, token >> 4)
        dst += src[i:i + lit]
        i += lit
        if i >= n:
            break
        off = src[i] | (src[i + 1] << 8)
        i += 2
        if off == 0 or off > len(dst):
            raise ProtocolError("lz4: bad offset")
        ml, i = _lz4_length(src, i, token & 15)
        ml += 4
        start = len(dst) - off
        while ml > 0:  # an overlapping match repeats the last off bytes
            take = min(ml, off)
            dst += dst[start:start + take]
            start += take
            ml -= take
    if len(dst) != size:
        raise ProtocolError("lz4: %d bytes decoded, want %d" % (len(dst), size))
    return bytes(dst)


FIXED = {1: "<?", 2: "<h", 3: "<i", 4: "<q", 6: "<f", 7: "<d"}


def page_values(page):
    """The values of a data page, None for a null row.  int128, dec64 and
    dec128 values come back as their raw bytes."""
    data = page.data
    if page.zbyte < page.nbyte:
        data = lz4_block_decode(data, page.nbyte)
    nrow, nmap = page.nrow, page.nmapoff
    stored = page.typ & 0xffff
    vals = []
    if stored in FIXED:
        fmt = FIXED[stored]
        vals = [v[0] for v in struct.iter_unpack(fmt, data[:nmap])]
    elif stored in (5, 10, 11):
        w = {5: 16, 10: 8, 11: 16}[stored]
        vals = [data[k * w:(k + 1) * w] for k in range(nrow)]
    elif stored == 9:
        vals = [t.decode("utf-8", "replace") for t in data[:nmap].split(b"\0")[:nrow]]
    elif stored == 8:
        pos = 0
        for _ in range(nrow):
            (ln,) = struct.unpack_from("<i", data, pos)
            vals.append(data[pos + 4:pos + 4 + ln])
            pos += 4 + ln
    else:
        raise ProtocolError("type %d" % page.typ)
    if len(vals) != nrow:
        raise ProtocolError("%d values for %d rows" % (len(vals), nrow))
    bitmap = data[nmap:]
    return [None if bitmap[r >> 3] & (0x80 >> (r & 7)) else vals[r] for r in range(nrow)]


def stream_rows(stream):
    """Rows of a column scan: per batch, the pages side by side."""
    rows = []
    for batch in stream.batches:
        cols = [page_values(p) for p in batch]
        rows.extend(zip(*cols))
    return rows


# ---------------------------------------------------------------- files

def file_stats(path):
    """What the daemon lists for a file, read straight from its footer:
    dict with chksum (signed), ncol, nrow, nrowgroup, nbyte, zbyte, columns
    [(name, typ)]."""
    with open(path, "rb") as f:
        data = f.read()
    fsize, fhash, tail = struct.unpack_from("<qI4s", data, len(data) - 16)
    assert data[:8] == b"TZL1IX86" and tail == b"TZL1"
    footer = data[len(data) - 16 - fsize:len(data) - 16]
    _, ncol, nrow, nrg = struct.unpack_from("<iiqq", footer, 0)
    cols = []
    for c in range(ncol):
        name, typ = struct.unpack_from("<128si", footer, 40 + 136 * c)
        cols.append((name.split(b"\0")[0].decode("utf-8", "replace"), typ))
    pos = 40 + 136 * ncol + 112 * ncol
    nbyte = zbyte = 0
    for _ in range(nrg):
        pos += 16
        for _ in range(ncol):
            nb, zb = struct.unpack_from("<ii", footer, pos + 16)
            nbyte += nb
            zbyte += zb
            pos += 144
    chksum = fhash - (1 << 32) if fhash >= 1 << 31 else fhash
    return {"chksum": chksum, "ncol": ncol, "nrow": nrow, "nrowgroup": nrg,
            "nbyte": nbyte, "zbyte": zbyte, "columns": cols}


def xxh32(data, seed=0):
    """XXH32 of data, as a file's chunk and footer hashes are made: a test
    that changes a file makes its hashes match again, so that what it
    changed is all that can refuse it."""
    p1, p2, p3, p4, p5 = 2654435761, 2246822519, 3266489917, 668265263, 374761393
    m = 0xffffffff

    def rotl(x, r):
        return ((x << r) | (x >> (32 - r))) & m

    n, i = len(data), 0
    if n >= 16:
        v = [(seed + p1 + p2) & m, (seed + p2) & m, seed, (seed - p1) & m]
        while i + 16 <= n:
            for k in range(4):
                (lane,) = struct.unpack_from("<I", data, i + 4 * k)
                v[k] = rotl((v[k] + lane * p2) & m, 13) * p1 & m
            i += 16
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & m
    else:
        h = (seed + p5) & m
    h = (h + n) & m
    while i + 4 <= n:
        (w,) = struct.unpack_from("<I", data, i)
        h = rotl((h + w * p3) & m, 17) * p4 & m
        i += 4
    while i < n:
        h = rotl((h + data[i] * p5) & m, 11) * p1 & m
        i += 1
    h = (h ^ (h >> 15)) * p2 & m
    h = (h ^ (h >> 13)) * p3 & m
    return h ^ (h >> 16)
