"""hutchd against a hostile client or a tampered store: damaged uploads
refused by their hashes, forged ones (hashes that match records that lie)
by their contents, a "//" inside a path that must not reach another
database, a FIFO among the partitions, failed uploads that must leave no
directories, and control bytes of a URL in the log."""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import env_with_tools, fixture, store  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
SCHEMA = "id int64, v int32"
ROWS = [(i, i * 10) for i in range(1, 21)]
GOOD = {}
# what the upload check found may follow after ": "
REFUSED = "400 Bad Request - not a valid tzl file"


def refused(st, b):
    return st.startswith(REFUSED) and b == st.encode()


def good_file(d):
    if "bytes" not in GOOD:
        p = os.path.join(d.tmp, "good.tzl")
        fixture(BIN, p, SCHEMA, ROWS)
        GOOD["path"] = p
        GOOD["bytes"] = open(p, "rb").read()
    return GOOD["bytes"]


def first_chunk_record(data):
    """Offset of the chunk record of column 0, row group 0."""
    (fsize,) = struct.unpack_from("<q", data, len(data) - 16)
    fstart = len(data) - 16 - fsize
    ncol = struct.unpack_from("<i", data, fstart + 4)[0]
    return fstart + 40 + 248 * ncol + 16


def flipped(data, at, bit):
    b = bytearray(data)
    b[at] ^= 1 << bit
    return bytes(b)


def no_tmp(d, *levels):
    return not [n for n in os.listdir(store(d, *levels)) if n.endswith(".tmp")]


def test_uploads_are_checked_against_their_hashes(d):
    good = good_file(d)
    rec = first_chunk_record(good)
    # what the check finds is what the refusal says
    damaged = {
        # the minimum of id becomes 17: "id == 5" would skip the row group
        # (the footer's hash catches it first)
        "chunk minimum": (flipped(good, rec + 48, 4), "footer hash mismatch"),
        "footer hash": (flipped(good, len(good) - 8, 0), "footer hash mismatch"),
        "chunk byte": (flipped(good, 8, 1), "column id, row group 0: chunk hash mismatch"),
    }
    ent = ("db", "s", "e")
    d.put_file(d.url(*ent, "p.tzl"), GOOD["path"])
    for what, (data, found) in damaged.items():
        for name in ("p.tzl", "m.tzl.mismatch"):
            st, _, b = d.request("PUT", d.url(*ent, name), data)
            assert refused(st, b) and st == REFUSED + ": " + found, (what, name, st)
        assert open(store(d, *ent, "p.tzl"), "rb").read() == good, what
        assert not os.path.exists(store(d, *ent, "m.tzl.mismatch")), what
        assert no_tmp(d, *ent), what
    # other names are stored as they come
    st, _, _ = d.request("PUT", d.url(*ent, "raw.bin"), damaged["chunk byte"][0])
    assert st == "200 OK" and open(store(d, *ent, "raw.bin"), "rb").read() == damaged["chunk byte"][0]


class Forge:
    """The records of a one-row-group file, to be changed; made() gives
    the file with every hash matching again, as a faulty writer leaves
    its files."""

    def __init__(self, data):
        self.b = bytearray(data)
        (fsize,) = struct.unpack_from("<q", data, len(data) - 16)
        self.fstart = len(data) - 16 - fsize
        (self.ncol,) = struct.unpack_from("<i", data, self.fstart + 4)

    def chunk(self, c):
        """Offset of the chunk record of column c."""
        return self.fstart + 40 + 248 * self.ncol + 16 + 144 * c

    def colstat(self, c):
        return self.fstart + 40 + 136 * self.ncol + 112 * c

    def coldef(self, c):
        return self.fstart + 40 + 136 * c

    def made(self):
        for c in range(self.ncol):
            at = self.chunk(c)
            (off,) = struct.unpack_from("<q", self.b, at)
            (zbyte,) = struct.unpack_from("<i", self.b, at + 20)
            struct.pack_into("<I", self.b, at + 32, tzlclient.xxh32(bytes(self.b[off:off + zbyte])))
        footer = bytes(self.b[self.fstart:-16])
        struct.pack_into("<I", self.b, len(self.b) - 8, tzlclient.xxh32(footer))
        return bytes(self.b)


def test_uploads_are_checked_against_their_contents(d):
    rows = [(i, None if i % 7 == 3 else i * 3, None if i % 7 == 3 else i * 3, "t%02d" % i)
            for i in range(1, 41)]
    p = os.path.join(d.tmp, "twin.tzl")
    fixture(BIN, p, "id int64, a int32, b int32, t cstr", rows)
    good = open(p, "rb").read()
    assert Forge(good).made() == good

    def max_below_data(f):  # "id >= 20" would skip the only row group
        struct.pack_into("<q", f.b, f.chunk(0) + 96, 19)
        struct.pack_into("<q", f.b, f.colstat(0) + 64, 19)

    def no_nulls_counted(f):
        struct.pack_into("<i", f.b, f.chunk(1) + 24, 0)
        struct.pack_into("<q", f.b, f.colstat(1), 0)

    def shared_bytes(f):  # b's record points at a's chunk, equal to its own
        f.b[f.chunk(2):f.chunk(2) + 8] = f.b[f.chunk(1):f.chunk(1) + 8]

    def text_without_nul(f):
        (off,) = struct.unpack_from("<q", f.b, f.chunk(3))
        (nmapoff,) = struct.unpack_from("<i", f.b, f.chunk(3) + 28)
        f.b[off + nmapoff - 1] = ord("z")

    def two_columns_named_a(f):  # no request could ever read the second
        f.b[f.coldef(2)] = ord("a")

    def name_without_nul(f):  # would be served by its first 127 bytes
        f.b[f.coldef(3):f.coldef(3) + 128] = b"t" * 128

    def null_slot_not_zero(f):  # row 3 of a is null, its slot must be 0
        (off,) = struct.unpack_from("<q", f.b, f.chunk(1))
        struct.pack_into("<i", f.b, off + 2 * 4, 9)

    def rowgroupsz_not_the_records(f):
        (size,) = struct.unpack_from("<q", f.b, f.fstart + 32)
        struct.pack_into("<q", f.b, f.fstart + 32, size + 8)

    ent = ("db", "s", "forged")
    d.put_file(d.url(*ent, "p.tzl"), p)
    for change in (max_below_data, no_nulls_counted, shared_bytes, text_without_nul, two_columns_named_a,
                   name_without_nul, null_slot_not_zero, rowgroupsz_not_the_records):
        f = Forge(good)
        change(f)
        st, _, b = d.request("PUT", d.url(*ent, "p.tzl"), f.made())
        assert refused(st, b), (change.__name__, st)
        assert open(store(d, *ent, "p.tzl"), "rb").read() == good, change.__name__
        assert no_tmp(d, *ent), change.__name__
    st = tzlclient.parse_stream(d.raw("POST", d.url(*ent), json.dumps(
        {"column": ["id"], "condition": [["id", ">=", "20"]]}).encode()))
    assert st.complete and tzlclient.stream_rows(st) == [(i,) for i in range(1, 41)]


def test_double_slash_marks_an_authority_only_at_the_start(d):
    good_file(d)
    d.put_file(d.url("victim", "s", "e", "p.tzl"), GOOD["path"])
    d.put_file(d.url("public", "s", "x", "p.tzl"), GOOD["path"])
    for url in ("/v1/public/s//x/v1/victim", "/v1/public//v1/victim", "/v1/public/s/x//v1/victim"):
        st, _, b = d.request("DELETE", url)
        assert st == "400 Bad Request - invalid url", (url, st, b)
        st, _, _ = d.request("GET", url)
        assert st == "400 Bad Request - invalid url", (url, st)
    assert os.path.exists(store(d, "victim", "s", "e", "p.tzl"))
    assert os.path.exists(store(d, "public", "s", "x", "p.tzl"))
    for url in ("//host:1/v1/victim", "http://host:1/v1/victim"):
        st, _, b = d.request("GET", url)
        assert (st, b) == ("200 OK", b'["s"]'), (url, st, b)


def test_fifo_in_an_entity_is_never_waited_on(d):
    good_file(d)
    ent = ("db", "s", "fifo")
    d.put_file(d.url(*ent, "a.tzl"), GOOD["path"])
    os.mkfifo(store(d, *ent, "x.tzl"))
    st, _, b = d.request("GET", d.url(*ent))
    assert st == "200 OK" and [o["name"] for o in json.loads(b)] == ["a.tzl"], b
    st, _, _ = d.request("GET", d.url(*ent, "x.tzl"))
    assert st == "500 Internal Server Error", st
    bodies = [{"column": ["id", "v"]}, {"column": ["id"], "condition": [["id", ">=", "5"]]}, {},
              {"command": ["meta"]}]
    if os.path.exists(os.path.join(BIN, "tzlsamp")):
        bodies.append({"command": ["sample", "3"]})
    for body in bodies:
        st = tzlclient.parse_stream(d.raw("POST", d.url(*ent), json.dumps(body).encode()))
        assert st.complete and st.batches, body
    meta = tzlclient.parse_stream(d.raw("POST", d.url(*ent), b'{"command": ["meta"]}'))
    assert [tzlclient.page_values(p) for p in meta.batches[0]] == [[len(ROWS)], [1]]
    # an upload replaces it like any other entry
    d.put_file(d.url(*ent, "x.tzl"), GOOD["path"])
    assert open(store(d, *ent, "x.tzl"), "rb").read() == GOOD["bytes"]


def test_failed_upload_leaves_no_directories(d):
    bad = good_file(d)[:-1]
    os.makedirs(store(d, "kept", "s", "e"))
    cases = [  # the levels, and how many of them exist before
        (("new", "s", "e"), 0),
        (("kept", "new", "e"), 1),
        (("kept", "s", "new"), 2),
    ]
    for ent, nold in cases:
        st, _, b = d.request("PUT", d.url(*ent, "p.tzl"), bad)
        assert refused(st, b), (ent, st)
        # a client that leaves half-way through its body
        raw = harness.exchange(d.port, b"PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                               b"TZL1IX86" % d.url(*ent, "p.bin").encode(), half_close=True)
        assert tzlclient.split_reply(raw)[0] == "400 Bad Request - body cut short", (ent, raw[:80])
        assert not os.path.exists(store(d, *ent[:nold + 1])), ent
    assert os.path.isdir(store(d, "kept", "s", "e"))
    st, _, b = d.request("GET", "/v1")
    assert st == "200 OK" and "new" not in json.loads(b), b
    st, _, b = d.request("GET", "/v1/kept")
    assert st == "200 OK" and json.loads(b) == ["s"], b


def test_control_bytes_of_a_url_are_logged_escaped(d):
    url = b"/v1/a\x1b[2J\x0bb\x7f\tc\\x0d"
    raw = harness.exchange(d.port, b"GET " + url + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    assert tzlclient.split_reply(raw)[0] == "400 Bad Request - invalid url"
    d.request("GET", "/v1/plain")
    text = harness.wait_until(lambda: (lambda t: t if "/v1/plain" in t else None)(d.stderr_text()),
                              "the log lines")
    assert "GET /v1/a\\x1b[2J\\x0bb\\x7f\\x09c\\x5cx0d -> 400 Bad Request - invalid url\n" in text, \
        text[-2000:]
    assert "\x1b" not in text and "\x0b" not in text and "\x7f" not in text
    assert "GET /v1/plain -> 404 Not Found\n" in text


if __name__ == "__main__":
    env = env_with_tools(BIN)
    sys.exit(harness.run([test_uploads_are_checked_against_their_hashes,
                          test_uploads_are_checked_against_their_contents,
                          test_double_slash_marks_an_authority_only_at_the_start,
                          test_fifo_in_an_entity_is_never_waited_on,
                          test_failed_upload_leaves_no_directories,
                          test_control_bytes_of_a_url_are_logged_escaped], BIN, env=env) and 1)
