"""hutchd data road, black box: uploads, listings at every level, scans with
columns, conditions and fragments decoded and compared with their source,
count-only streams, the meta command, deletions and every error reply."""
import csv
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import fixture, fixture_gen, gen_row, store  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
SCHEMA = "id int64, k int32, name cstr, v double, flag bool, d date"
GEN_ROWS = 2200000  # three row groups: 1048576, 1048576, 102848


def src_rows(lo, hi):
    """Rows of the small partitions: ids lo..hi; k null on every 4th id."""
    return [(i, None if i % 4 == 0 else i, "name%02d" % i, i * 0.5, i % 2, 19000 + i)
            for i in range(lo, hi + 1)]


PARTS = {"p1.tzl": src_rows(1, 10), "p2.tzl": src_rows(11, 20), "p3.tzl": src_rows(21, 30)}
MISMATCH_ROWS = src_rows(100, 104)
WORK = {}


def body(obj):
    return json.dumps(obj).encode()


def scan(d, url, obj):
    raw = d.raw("POST", url, None if obj is None else body(obj))
    return tzlclient.parse_stream(raw)


def expect_error(d, method, url, want, data=None, headers=None):
    raw = d.raw(method, url, data, headers)
    st, hdr, b = tzlclient.split_reply(raw)
    assert st == want, (method, url, data, st, b)
    assert b == want.encode(), (method, url, b)
    assert hdr.get("content-length") == str(len(want)) and \
        hdr.get("content-type") == "application/plain", hdr


# what the upload check found may follow after ": "
TZL_REFUSED = "400 Bad Request - not a valid tzl file"


def expect_refused_upload(d, url, data):
    st, hdr, b = tzlclient.split_reply(d.raw("PUT", url, data))
    assert st.startswith(TZL_REFUSED) and b == st.encode(), (url, st, b)


def listing(d, *levels):
    """The names the daemon should list below a directory level, in the
    order the directory yields them."""
    p = store(d, *levels)
    return [n for n in os.listdir(p) if not n.startswith(".") and not n.endswith(".tmp")
            and os.path.isdir(os.path.join(p, n))]


def jstr(s):
    return json.dumps(s, ensure_ascii=False)


# ------------------------------------------------------------------ tests

def test_put_and_listings(d):
    tmp = d.tmp
    for name, rows in PARTS.items():
        fixture(BIN, os.path.join(tmp, name), SCHEMA, rows)
        d.put_file(d.url("db1", "sch", "ent", name), os.path.join(tmp, name))
    fixture(BIN, os.path.join(tmp, "p4.tzl.mismatch"), SCHEMA, MISMATCH_ROWS)
    d.put_file(d.url("db1", "sch", "ent", "p4.tzl.mismatch"), os.path.join(tmp, "p4.tzl.mismatch"))
    # stored unchecked; only names that open as tazel files are listed
    st, _, _ = d.request("PUT", d.url("db1", "sch", "ent", "notes.txt"), b"just text\n")
    assert st == "200 OK"
    shutil.copy(os.path.join(tmp, "p1.tzl"), os.path.join(tmp, "UP.TZL"))
    d.put_file(d.url("db1", "sch", "ent", "UP.TZL"), os.path.join(tmp, "UP.TZL"))
    # never addressed by URLs: a dot name and an upload in progress
    shutil.copy(os.path.join(tmp, "p1.tzl"), store(d, "db1", "sch", "ent", ".hidden.tzl"))
    shutil.copy(os.path.join(tmp, "p1.tzl"), store(d, "db1", "sch", "ent", "p9.tzl.17.1.tmp"))

    fixture_gen(BIN, os.path.join(tmp, "gen.tzl"), GEN_ROWS)
    d.put_file(d.url("db1", "sch", "big", "gen.tzl"), os.path.join(tmp, "gen.tzl"))

    # a column name with a quote, and a footer hash with its top bit set
    for n in range(1, 200):
        p = os.path.join(tmp, "neg.tzl")
        fixture(BIN, p, 'a"b int32, c date', [(i, i) for i in range(n)])
        if tzlclient.file_stats(p)["chksum"] < 0:
            break
    else:
        raise AssertionError("no fixture with a negative checksum")
    d.put_file("/v1/q%22b/s%20p/e/neg.tzl", p)

    # root: only directories; a plain file, a dot directory and a .tmp name are left out
    open(store(d, "file.txt"), "w").close()
    os.mkdir(store(d, ".dot"))
    os.mkdir(store(d, "x.tmp"))
    for levels in [(), ("db1",), ("db1", "sch"), ('q"b',)]:
        st, hdr, b = d.request("GET", d.url(*map(quote, levels)))
        want = "[" + ",".join(jstr(n) for n in listing(d, *levels)) + "]"
        assert st == "200 OK" and hdr["content-type"] == "application/json", (st, hdr)
        assert b.decode() == want, (levels, b, want)
        assert int(hdr["content-length"]) == len(b)
    st, _, b = d.request("GET", "/v1/")
    assert json.loads(b) == listing(d) and set(listing(d)) == {"db1", 'q"b'}, b

    # entity: every entry that opens as a tazel file, with its statistics
    for levels in [("db1", "sch", "ent"), ("db1", "sch", "big"), ('q"b', "s p", "e")]:
        st, _, b = d.request("GET", d.url(*map(quote, levels)))
        items = []
        for n in os.listdir(store(d, *levels)):
            if n.startswith(".") or n.endswith(".tmp") or n == "notes.txt":
                continue
            s = tzlclient.file_stats(os.path.join(store(d, *levels), n))
            items.append(' {"name": %s, "chksum": %d, "ncol": %d, "nrow": %d, "nrowgroup": %d,'
                         '"nbyte": %d, "zbyte": %d}' % (jstr(n), s["chksum"], s["ncol"], s["nrow"],
                                                        s["nrowgroup"], s["nbyte"], s["zbyte"]))
        assert b.decode() == "[" + ",".join(items) + "]\n", (levels, b)
    st, _, b = d.request("GET", d.url("db1", "sch", "ent"))
    names = [o["name"] for o in json.loads(b)]
    assert sorted(names) == ["UP.TZL", "p1.tzl", "p2.tzl", "p3.tzl", "p4.tzl.mismatch"], names
    st, _, b = d.request("GET", "/v1/q%22b/s%20p/e")
    assert json.loads(b)[0]["chksum"] < 0, b
    # URL escapes: space as + or %20
    for url in ["/v1/q%22b/s+p", "/v1/q%22b/s%20p/"]:
        st, _, b = d.request("GET", url)
        assert st == "200 OK" and b == b'["e"]', (url, st, b)

    # partition: columns in file order, checksum
    s = tzlclient.file_stats(os.path.join(tmp, "p1.tzl"))
    st, _, b = d.request("GET", d.url("db1", "sch", "ent", "p1.tzl"))
    cols = ",".join('{"cno": %d, "typ": "%s", "name": %s}' % (i, t, jstr(n)) for i, (n, t) in
                    enumerate(zip(["id", "k", "name", "v", "flag", "d"],
                                  ["int64", "int32", "cstr", "double", "bool", "date"])))
    assert b.decode() == '{"column":[%s], "chksum": %d}' % (cols, s["chksum"]), b
    st, _, b = d.request("GET", "/v1/q%22b/s+p/e/neg.tzl")
    s = tzlclient.file_stats(p)
    assert b.decode() == ('{"column":[{"cno": 0, "typ": "int32", "name": "a\\"b"},{"cno": 1, '
                          '"typ": "date", "name": "c"}], "chksum": %d}' % s["chksum"]), b
    assert json.loads(b)["column"][0]["name"] == 'a"b'

    # empty levels
    os.makedirs(store(d, "empty", "s", "e"))
    st, _, b = d.request("GET", d.url("empty", "s"))
    assert b == b'["e"]'
    st, _, b = d.request("GET", d.url("empty", "s", "e"))
    assert (st, b) == ("200 OK", b"[]\n"), b
    os.mkdir(store(d, "empty2"))
    st, _, b = d.request("GET", d.url("empty2"))
    assert (st, b) == ("200 OK", b"[]"), b


def test_get_errors(d):
    with open(store(d, "db1", "sch", "ent", "junk.tzl"), "wb") as f:
        f.write(b"x" * 100)
    cases = [
        (d.url("nodb"), "404 Not Found"),
        (d.url("db1", "nosch"), "404 Not Found"),
        (d.url("db1", "sch", "noent"), "404 Not Found"),
        (d.url("db1", "sch", "ent", "nofile.tzl"), "404 Not Found"),
        (d.url("db1", "sch", "ent", "junk.tzl"), "500 Internal Server Error"),
        (d.url("db1", "sch", "ent", "notes.txt"), "500 Internal Server Error"),
        ("/v2/db1", "400 Bad Request - invalid version"),
        ("/", "400 Bad Request - invalid version"),
        ("/v1/.dot", "400 Bad Request - invalid url"),
        ("/v1/db1/..", "400 Bad Request - invalid url"),
        ("/v1//sch", "400 Bad Request - invalid url"),
        ("/v1/a/b/c/d/e", "400 Bad Request - invalid url"),
    ]
    for url, want in cases:
        expect_error(d, "GET", url, want)
    os.unlink(store(d, "db1", "sch", "ent", "junk.tzl"))


def test_scan_columns_in_any_order(d):
    url = d.url("db1", "sch", "ent")
    order = [n for n in os.listdir(store(d, "db1", "sch", "ent")) if n in PARTS]
    cases = [["name", "id"], ["id"], ["d", "flag", "v", "k", "name", "id"], ["k"]]
    colno = {"id": 0, "k": 1, "name": 2, "v": 3, "flag": 4, "d": 5}
    for cols in cases:
        st = scan(d, url, {"column": cols})
        assert st.complete and st.rest == b"", cols
        assert len(st.batches) == len(order), (cols, len(st.batches))
        for fname, batch in zip(order, st.batches):
            assert [p.cno for p in batch] == [colno[c] for c in cols], (cols, fname)
            got = list(zip(*[tzlclient.page_values(p) for p in batch]))
            want = [tuple(r[colno[c]] for c in cols) for r in PARTS[fname]]
            assert want == got, (cols, fname)


def ids_of(st):
    return sorted(r[0] for r in tzlclient.stream_rows(st))


def ids(*files):
    return sorted(r[0] for f in files for r in PARTS[f])


def test_scan_conditions(d):
    url = d.url("db1", "sch", "ent")
    all3 = ("p1.tzl", "p2.tzl", "p3.tzl")
    cases = [
        ([["id", "==", "5"]], ("p1.tzl",)),
        ([["id", "!=", "5"]], all3),
        ([["id", ">", "10"]], ("p2.tzl", "p3.tzl")),
        ([["id", ">=", "10"]], all3),
        ([["id", "<", "11"]], ("p1.tzl",)),
        ([["id", "<=", "11"]], ("p1.tzl", "p2.tzl")),
        ([["id", "in", ["14", "12"]]], ("p2.tzl",)),
        ([["id", "IN", ["12"]]], ("p2.tzl",)),
        ([["id", "in", ["25"]]], ("p3.tzl",)),
        ([["id", "in", []]], ()),
        ([["k", "isnull"]], all3),
        ([["k", "IsNotNull"]], all3),
        ([["id", "isNULL"]], ()),
        ([["id", ">", "0x14"]], ("p3.tzl",)),
        ([["name", ">=", "name25"]], ("p3.tzl",)),
        ([["v", "<", "5.25"]], ("p1.tzl",)),
        ([["d", "==", "19015"]], ("p2.tzl",)),
        ([["flag", "==", "1"]], all3),
        ([["id", ">", "10"], ["id", "<", "21"]], ("p2.tzl",)),
    ]
    for conds, files in cases:
        cols = sorted({c[0] for c in conds} | {"id"}, key=lambda c: c != "id")
        st = scan(d, url, {"column": cols, "condition": conds})
        assert st.complete, conds
        assert ids_of(st) == ids(*files), (conds, ids_of(st))
    # in without literals prunes every file, even on a column not requested
    st = scan(d, url, {"column": ["id"], "condition": [["k", "in", []]]})
    assert st.complete and st.batches == []
    # refused before the first chunk: complete error replies
    bad = [
        ({"column": ["id"], "condition": [["k", "==", "3"]]}, "condition column k not requested"),
        ({"column": ["id"], "condition": [["id", "=", "3"]]}, "unknown operator ="),
        ({"column": ["id"], "condition": [["id", "like", "3"]]}, "unknown operator like"),
        ({"column": ["id"], "condition": [["nope", "==", "3"]]}, "no column nope"),
        ({"column": ["id"], "condition": [["id", "==", "3", ]], "fragment": [1, 1]},
         "invalid fragment [1, 1]"),
        ({"column": ["nope"]}, "no column nope"),
        ({"column": ["id", "id"]}, "column id requested twice"),
        ({"condition": [["id", "==", "1"]]}, "condition column id not requested"),
    ]
    for obj, why in bad:
        expect_error(d, "POST", url, "400 Bad Request - " + why, body(obj))
    # a literal in a form its operator does not take is no request at all
    for conds, why in [([["id", "==", ["1", "2"]]], "the literal of == is not a string"),
                       ([["id", "isnull", "1"]], "isnull takes no literal"),
                       ([["id", "in", "25"]], "the literal of in is not a list of strings")]:
        expect_error(d, "POST", url, "400 Bad Request - invalid content: condition 1: " + why,
                     body({"column": ["id"], "condition": conds}))


def test_scan_converts_literals_by_each_files_type(d):
    tmp = d.tmp
    fixture(BIN, os.path.join(tmp, "f1.tzl"), "k int32", [(i,) for i in range(1, 6)])
    fixture(BIN, os.path.join(tmp, "f2.tzl"), "k cstr", [(c,) for c in "abcde"])
    fixture(BIN, os.path.join(tmp, "f3.tzl"), "k int16", [(i,) for i in range(1, 6)])
    for f in ("f1.tzl", "f2.tzl"):
        d.put_file(d.url("db2", "s", "mixed", f), os.path.join(tmp, f))
    d.put_file(d.url("db2", "s", "short", "f3.tzl"), os.path.join(tmp, "f3.tzl"))
    url = d.url("db2", "s", "mixed")
    # "c" is a text but no int32: the int32 file refuses it, before or
    # after the text file's batches, so the reply is never complete
    raw = d.raw("POST", url, body({"column": ["k"], "condition": [["k", ">=", "c"]]}))
    status, _, b = tzlclient.split_reply(raw)
    if status == "200 OK":
        assert not tzlclient.parse_stream(raw).complete
    else:
        want = '400 Bad Request - invalid literal "c" for int32 column k'
        assert (status, b) == (want, want.encode()), (status, b)
    # "3" is inside 1..5 as a number, below "a" as text
    st = scan(d, url, {"column": ["k"], "condition": [["k", "==", "3"]]})
    assert [r[0] for r in tzlclient.stream_rows(st)] == [1, 2, 3, 4, 5]
    # a literal that does not convert to the column's type
    expect_error(d, "POST", d.url("db2", "s", "short"),
                 '400 Bad Request - invalid literal "70000" for int16 column k',
                 body({"column": ["k"], "condition": [["k", "==", "70000"]]}))


def test_scan_literals_convert_whole_or_are_refused(d):
    """Each of these once converted to a shorter or other number ("3e3" as
    3, "abc" as 0) and pruned row groups that hold matching rows."""
    url = d.url("db1", "sch", "ent")
    cols = ["id", "k", "name", "v", "flag", "d"]
    types = {"id": "int64", "k": "int32", "v": "double", "flag": "bool", "d": "date"}
    for col, lit in [("id", "3e3"), ("id", "abc"), ("id", ""), ("id", "1.0"), ("id", " 5"),
                     ("id", "5 "), ("k", "0x"), ("k", "12abc"), ("d", "2024-12-31"),
                     ("v", "1.5x"), ("v", " 1.5"), ("v", ""), ("flag", "true"), ("flag", "1 ")]:
        expect_error(d, "POST", url, '400 Bad Request - invalid literal "%s" for %s column %s'
                     % (lit, types[col], col), body({"column": cols, "condition": [[col, ">=", lit]]}))
    expect_error(d, "POST", url, '400 Bad Request - invalid literal "25x" for int64 column id',
                 body({"column": ["id"], "condition": [["id", "in", ["12", "25x"]]]}))
    # what converts whole keeps its meaning: leading zeros pad, 0x is hexadecimal
    for col, lit, files in [("id", "0021", ("p3.tzl",)), ("id", "+21", ("p3.tzl",)),
                            ("id", "0x15", ("p3.tzl",)), ("v", "1.05e1", ("p3.tzl",))]:
        st = scan(d, url, {"column": ["id", col] if col != "id" else ["id"],
                           "condition": [[col, ">=", lit]]})
        assert st.complete and ids_of(st) == ids(*files), (col, lit, ids_of(st))


def gen_expected():
    if "gen" not in WORK:
        WORK["gen"] = [gen_row(i) for i in range(GEN_ROWS)]
    return WORK["gen"]


def test_scan_fragments_cover_the_scan(d):
    url = d.url("db1", "sch", "big")
    cols = ["id", "k", "name", "v"]
    full = scan(d, url, {"column": cols})
    assert full.complete and len(full.batches) == 3
    assert [b[0].nrow for b in full.batches] == [1048576, 1048576, GEN_ROWS - 2097152]
    assert tzlclient.stream_rows(full) == gen_expected()
    assert any(p.zbyte < p.nbyte for b in full.batches for p in b), "no compressed page"
    raw = [[p.raw for p in b] for b in full.batches]
    for n, parts in [(1, [[0, 1, 2]]), (2, [[0, 2], [1]]), (3, [[0], [1], [2]]),
                     (4, [[0], [1], [2], []])]:
        for i, rgs in enumerate(parts):
            st = scan(d, url, {"column": cols, "fragment": [i, n]})
            assert st.complete, (i, n)
            assert [[p.raw for p in b] for b in st.batches] == [raw[r] for r in rgs], (i, n)
    st = scan(d, url, {"column": ["v", "id"], "fragment": [0, 0]})
    assert len(st.batches) == 3 and [p.cno for p in st.batches[0]] == [3, 0]
    # conditions prune row groups inside the file; fragments then pick among the rest
    st = scan(d, url, {"column": ["id"], "condition": [["id", ">=", "1048576"]]})
    assert [b[0].nrow for b in st.batches] == [1048576, GEN_ROWS - 2097152]
    st = scan(d, url, {"column": ["id"], "condition": [["id", ">=", "1048576"]],
                       "fragment": [0, 2]})
    assert [b[0].nrow for b in st.batches] == [GEN_ROWS - 2097152]
    # [1, 0] once read as no fragment, so the whole file came back
    for frag in ([1, 1], [-1, 2], [0, -1], [2, 2], [1, 0]):
        expect_error(d, "POST", url, "400 Bad Request - invalid fragment [%d, %d]" % tuple(frag),
                     body({"column": ["id"], "fragment": frag}))
    # refused also where no fragment applies: a count and a command
    for req in [{"fragment": [1, 1]}, {"command": ["meta"], "fragment": [3, 0]}]:
        expect_error(d, "POST", url, "400 Bad Request - invalid fragment [%d, %d]"
                     % tuple(req["fragment"]), body(req))
    # not JSON integers: these once read as [0, 2], [1, 2], [0, 0], [0, 2], [1, 2]
    for frag in ("[0, 4294967298]", "[4294967296, 3]", "[1, 99999999999999999999]",
                 "[0.5, 2]", "[1e300, 2]", "[true, false]", "[null, 2]", "[0x1, 2]"):
        why = "not JSON at byte 32" if "x" in frag else '"fragment" is not two 32-bit integers'
        expect_error(d, "POST", url, "400 Bad Request - invalid content: " + why,
                     b'{"column": ["id"], "fragment": %s}' % frag.encode())


def count_stream(nrows):
    """Expected chunks of a count-only stream over files of these row counts."""
    chunks = []
    for n in nrows:
        while n > 0:
            r = min(n, 1048576)
            nb = (r + 7) // 8
            chunks.append(struct.pack("<ii", 0x71727374, 40 + nb))
            chunks.append(struct.pack("<10i", 0x19293949, -1, 0, r, 0, 0, nb, nb, 0, 0) +
                          bytes(nb))
            n -= r
    chunks.append(struct.pack("<ii", 0x71727374, 0))
    return chunks


def test_count_only(d):
    big = d.url("db1", "sch", "big")
    want = count_stream([GEN_ROWS])
    for data, hdrs in [(None, None), (b"", None), (b"{}", None), (b'{"column": []}', None),
                       (b'{"condition": []}', None), (b'{"fragment": [1, 3]}', None),
                       (b'{}garbage beyond the length', {"Content-Length": "2"})]:
        if hdrs:  # the length header counts only the first bytes sent
            raw = harness.exchange(d.port, b"POST %s HTTP/1.1\r\nHost: x\r\n"
                                   b"Content-Length: 2\r\n\r\n" % big.encode() + data)
        else:
            raw = d.raw("POST", big, data)
        st, hdr, b = tzlclient.split_reply(raw)
        chunks, closed, rest = tzlclient.dechunk(b)
        assert st == "200 OK" and closed and rest == b"", (data, st)
        assert hdr["content-type"] == "application/octet-stream"
        assert chunks == want, data
    # per .tzl file of the small entity, in directory order
    order = [n for n in os.listdir(store(d, "db1", "sch", "ent")) if n in PARTS]
    _, _, b = tzlclient.split_reply(d.raw("POST", d.url("db1", "sch", "ent"), b"{}"))
    chunks, closed, _ = tzlclient.dechunk(b)
    assert closed and chunks == count_stream([len(PARTS[n]) for n in order])
    assert struct.unpack("<i", chunks[0][4:])[0] == 42  # 10 rows: 2 bitmap bytes
    # an entity without any .tzl file: only the end marker
    st = scan(d, d.url("empty", "s", "e"), None)
    assert st.complete and st.batches == []
    st = scan(d, d.url("empty", "s", "e"), {"column": ["x"]})
    assert st.complete and st.batches == []


def test_meta_command(d):
    nrow = sum(len(r) for r in PARTS.values()) + len(MISMATCH_ROWS)
    payload = struct.pack("<10iqB", 0x19293949, 0, 4, 1, 0, 8, 9, 9, 0, 0, nrow, 0) + \
        struct.pack("<10iqB", 0x19293949, 1, 4, 1, 0, 8, 9, 9, 0, 0, 4, 0)
    want = (b"8; chunk\r\n" + struct.pack("<ii", 0x71727374, 98) + b"\r\n" +
            b"31; chunk\r\n" + payload[:49] + b"\r\n" +
            b"31; chunk\r\n" + payload[49:] + b"\r\n" +
            b"8; chunk\r\n" + struct.pack("<ii", 0x71727374, 0) + b"\r\n0\r\n\r\n")
    url = d.url("db1", "sch", "ent")
    for req in [{"command": ["meta"]}, {"command": ["meta"], "fragment": [0, 2]}]:
        raw = d.raw("POST", url, body(req))
        head, _, b = raw.partition(b"\r\n\r\n")
        assert re.fullmatch(rb"HTTP/1\.1 200 OK\r\nDate: [^\r]+ GMT\r\nConnection: close\r\n"
                            rb"Transfer-encoding: chunked\r\n"
                            rb"Content-type: application/octet-stream", head), head
        assert b == want, b
    st = scan(d, d.url("empty", "s", "e"), {"command": ["meta"]})
    assert st.complete and [tzlclient.page_values(p) for p in st.batches[0]] == [[0], [0]]
    st = scan(d, d.url("db1", "sch", "big"), {"command": ["meta"]})
    assert [tzlclient.page_values(p) for p in st.batches[0]] == [[GEN_ROWS], [3]]
    expect_error(d, "POST", url, '400 Bad Request - invalid content: "meta" takes no argument',
                 body({"command": ["meta", "x"]}))
    expect_error(d, "POST", url, "400 Bad Request - unknown command Meta", body({"command": ["Meta"]}))
    expect_error(d, "POST", url, "400 Bad Request - invalid content: a command with columns or conditions",
                 body({"command": ["meta"], "column": ["id"]}))
    expect_error(d, "POST", d.url("db1", "sch", "noent"), "404 Not Found",
                 body({"command": ["meta"]}))


def test_post_errors(d):
    url = d.url("db1", "sch", "ent")
    for target in [d.url("db1", "sch", "ent", "p1.tzl"), d.url("db1", "sch"), d.url("db1"),
                   d.url()]:
        expect_error(d, "POST", target, "400 Bad Request - invalid url", b"{}")
    expect_error(d, "POST", "/v2/db1/sch/ent", "400 Bad Request - invalid version", b"{}")
    expect_error(d, "POST", d.url("db1", "sch", "noent"), "404 Not Found", b"{}")
    for bad, why in [(b"   ", "not JSON at byte 3"), (b"[]", "not a JSON object"),
                     (b"5", "not a JSON object"), (b"{", "not JSON at byte 1"),
                     (b'{"Column": ["id"]}', 'unknown key "Column"'),
                     (b'{"column": ["id"], "x": 1}', 'unknown key "x"'),
                     (b'{"column": ["id"], "column": ["k"]}', 'key "column" given twice'),
                     (b'{"column": ["id", 1]}', '"column" is not a list of strings'),
                     (b'{"command": ["sample", 100]}', '"command" is not a list of 1 to 49 strings'),
                     (b'{"condition": [["id", ">", 5]]}',
                      "condition 1: the literal of > is not a string")]:
        expect_error(d, "POST", url, "400 Bad Request - invalid content: " + why, bad)
    # the body limit: 32768 bytes are read, one more is refused unread
    obj = b'{"column": ["id"]}'
    st = tzlclient.parse_stream(d.raw("POST", url, obj + b" " * (32768 - len(obj))))
    assert st.complete and len(st.batches) == 3
    expect_error(d, "POST", url, "400 Bad Request - invalid content: body of 32769 bytes, more than 32768",
                 None, {"Content-Length": "32769"})
    # a client that stops sending half-way and closes its side
    raw = harness.exchange(d.port, b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n"
                           b"{\"col" % url.encode(), half_close=True)
    st, _, b = tzlclient.split_reply(raw)
    assert (st, b) == ("400 Bad Request - body cut short", b"400 Bad Request - body cut short")


def test_error_after_first_chunk_ends_the_stream_raw(d):
    """A column present in the first scanned file only: the first file's
    batches go out, then the error text raw, without end marker."""
    tmp = d.tmp
    fixture(BIN, os.path.join(tmp, "w1.tzl"), "a int32, b int32", [(1, 2)])
    fixture(BIN, os.path.join(tmp, "w2.tzl"), "a int32, c int32", [(3, 4)])
    for f in ("w1.tzl", "w2.tzl"):
        d.put_file(d.url("db2", "s", "wide", f), os.path.join(tmp, f))
    first = [n for n in os.listdir(store(d, "db2", "s", "wide")) if n.endswith(".tzl")][0]
    col, row = ("b", (2,)) if first == "w1.tzl" else ("c", (4,))
    st = scan(d, d.url("db2", "s", "wide"), {"column": [col]})
    assert not st.complete and st.rest == b"400 Bad Request", st.rest
    assert tzlclient.stream_rows(st) == [row]


def test_put_and_delete(d):
    ent = ("db3", "s", "e")
    good = os.path.join(d.tmp, "p1.tzl")
    with open(good, "rb") as f:
        good_bytes = f.read()
    # a new database, schema and entity are made on the way
    d.put_file(d.url(*ent, "p.tzl"), good)
    assert open(store(d, *ent, "p.tzl"), "rb").read() == good_bytes
    status_only = re.compile(rb"HTTP/1\.1 200 OK\r\nDate: [^\r]+ GMT\r\nConnection: close\r\n\r\n")
    assert status_only.fullmatch(d.raw("PUT", d.url(*ent, "q.bin"), b"\0\1\2"))
    assert open(store(d, *ent, "q.bin"), "rb").read() == b"\0\1\2"
    assert status_only.fullmatch(d.raw("PUT", d.url(*ent, "e.csv"), b""))
    assert os.path.getsize(store(d, *ent, "e.csv")) == 0

    # damaged uploads of tazel names are refused and the old partition stays
    damaged = [
        b"",
        good_bytes[:-1],
        good_bytes[:len(good_bytes) // 2],
        good_bytes[:-4] + b"TZL2",
        b"TZL0" + good_bytes[4:],
        good_bytes[:-16] + struct.pack("<q", len(good_bytes)) + good_bytes[-8:],
        b"x" * 100,
    ]
    for i, data in enumerate(damaged):
        for name in ("p.tzl", "m.tzl.mismatch"):
            expect_refused_upload(d, d.url(*ent, name), data)
        assert open(store(d, *ent, "p.tzl"), "rb").read() == good_bytes, i
        assert not os.path.exists(store(d, *ent, "m.tzl.mismatch"))
        assert not [n for n in os.listdir(store(d, *ent)) if n.endswith(".tmp")], i
    d.put_file(d.url(*ent, "m.tzl.mismatch"), good)

    # a replacement goes in whole
    other = os.path.join(d.tmp, "p2.tzl")
    d.put_file(d.url(*ent, "p.tzl"), other)
    assert open(store(d, *ent, "p.tzl"), "rb").read() == open(other, "rb").read()

    # a client that closes after half of the body
    raw = harness.exchange(d.port, b"PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" %
                           (d.url(*ent, "p.tzl").encode(), len(good_bytes)) + good_bytes[:100],
                           half_close=True)
    st, _, b = tzlclient.split_reply(raw)
    assert st == "400 Bad Request - body cut short", st
    assert open(store(d, *ent, "p.tzl"), "rb").read() == open(other, "rb").read()
    assert not [n for n in os.listdir(store(d, *ent)) if n.endswith(".tmp")]

    expect_error(d, "PUT", d.url(*ent, "x.tzl"), "411 Length Required")
    assert not os.path.exists(store(d, *ent, "x.tzl"))
    for url in [d.url(*ent), d.url("db3"), d.url()]:
        expect_error(d, "PUT", url, "400 Bad Request - invalid url", b"x")
    expect_error(d, "PUT", "/v2/a/b/c/d", "400 Bad Request - invalid version", b"x")
    os.mkdir(store(d, *ent, "dir.bin"))
    expect_error(d, "PUT", d.url(*ent, "dir.bin"), "500 Internal Server Error", b"x")
    assert not [n for n in os.listdir(store(d, *ent)) if n.endswith(".tmp")]

    # deletions
    assert status_only.fullmatch(d.raw("DELETE", d.url(*ent, "q.bin")))
    assert not os.path.exists(store(d, *ent, "q.bin")) and os.path.exists(store(d, *ent, "p.tzl"))
    assert status_only.fullmatch(d.raw("DELETE", d.url("db3", "nothere")))
    for url in ["/v1", "/v1/", "/v2/db3", "/v1/.x", "/v1/db3/.."]:
        expect_error(d, "DELETE", url, "400 Bad Request - invalid url")
    assert os.path.isdir(store(d, *ent))
    st, _, _ = d.request("DELETE", d.url("db3", "s", "e"))
    assert st == "200 OK" and not os.path.exists(store(d, *ent)) and os.path.isdir(store(d, "db3", "s"))
    st, _, _ = d.request("DELETE", d.url("db3"))
    assert st == "200 OK" and not os.path.exists(store(d, "db3"))
    expect_error(d, "GET", d.url("db3"), "404 Not Found")
    assert os.path.isdir(store(d))


CSV_TEXT = "".join(line + "\n" for line in [
    'id,price,name,day,qty',
    '1,9.5,"apple, green",19000,3',
    '2,,pear,19001,',
    '3,0.25,"say ""hi""",,7',
    '4,100,plum,19003,-2',
])


def with_row_count(data, nrow):
    """The file with its footer's row count replaced and its footer hash
    made to match again."""
    data = bytearray(data)
    (fsize,) = struct.unpack_from("<q", data, len(data) - 16)
    fstart = len(data) - 16 - fsize
    assert struct.unpack_from("<I", data, len(data) - 8)[0] == tzlclient.xxh32(bytes(data[fstart:-16]))
    struct.pack_into("<q", data, fstart + 8, nrow)
    struct.pack_into("<I", data, len(data) - 8, tzlclient.xxh32(bytes(data[fstart:-16])))
    return bytes(data)


def test_false_row_count_is_refused(d):
    """A footer that claims more rows than its row groups hold is not a
    tazel file: no upload stores it, and one placed in the store fails a
    count-only scan and the totals instead of streaming rows that do not
    exist or totals without it."""
    good = open(os.path.join(d.tmp, "p1.tzl"), "rb").read()
    forged = with_row_count(good, 2**63 - 1)
    ent = ("db4", "s", "e")
    for name in ("p.tzl", "p.tzl.mismatch"):
        expect_refused_upload(d, d.url(*ent, name), forged)
        assert not os.path.exists(store(d, *ent, name))
    os.makedirs(store(d, "db4", "s", "alone"))
    with open(store(d, "db4", "s", "alone", "f.tzl"), "wb") as f:
        f.write(forged)
    expect_error(d, "POST", d.url("db4", "s", "alone"), "500 Internal Server Error", b"{}")
    d.put_file(d.url(*ent, "good.tzl"), os.path.join(d.tmp, "p1.tzl"))
    shutil.copy(store(d, "db4", "s", "alone", "f.tzl"), store(d, *ent, "f.tzl"))
    expect_error(d, "POST", d.url(*ent), "500 Internal Server Error", body({"command": ["meta"]}))


def test_csv_loaded_file_reads_back(d):
    """The whole road: a CSV loaded by csv2tzl, uploaded, scanned, decoded
    and compared with the CSV itself."""
    src = os.path.join(d.tmp, "in.csv")
    conf = os.path.join(d.tmp, "load.conf")
    out = os.path.join(d.tmp, "loaded.tzl")
    with open(src, "w") as f:
        f.write(CSV_TEXT)
    with open(conf, "w") as f:
        f.write("mode: csv\ncolumn: id int64, price double, name cstr, day date, qty int32\n"
                "csv.header: 1\n")
    subprocess.run([os.path.join(BIN, "csv2tzl"), "-c", conf, "-i", src, "-o", out], check=True)
    d.put_file(d.url("db2", "s", "csv", "loaded.tzl"), out)
    conv = [int, float, str, int, int]
    want = [tuple(None if v == "" else c(v) for c, v in zip(conv, row))
            for row in list(csv.reader(io.StringIO(CSV_TEXT)))[1:]]
    cols = ["qty", "name", "id", "day", "price"]
    st = scan(d, d.url("db2", "s", "csv"), {"column": cols})
    assert st.complete
    idx = [["id", "price", "name", "day", "qty"].index(c) for c in cols]
    assert tzlclient.stream_rows(st) == [tuple(r[i] for i in idx) for r in want]
    expect_error(d, "POST", d.url("db2", "s", "csv"), "400 Bad Request - condition column qty not requested",
                 body({"column": ["id"], "condition": [["qty", "isnull"]]}))
    st = scan(d, d.url("db2", "s", "csv"), {"column": ["id", "qty"],
                                            "condition": [["qty", "isnull"]]})
    assert [r[0] for r in tzlclient.stream_rows(st)] == [1, 2, 3, 4]


def test_split_directory_serves_like_its_file(d):
    """A split directory named like a data file is listed, described and
    scanned as the file it was split from."""
    ent = ("db2", "s", "split")
    os.makedirs(store(d, *ent))
    subprocess.run([os.path.join(BIN, "tzlsplit"), os.path.join(d.tmp, "gen.tzl"),
                    store(d, *ent, "g.tzl")], check=True)
    st, _, b = d.request("GET", d.url(*ent))
    _, _, want = d.request("GET", d.url("db1", "sch", "big"))
    assert (st, b) == ("200 OK", want.replace(b"gen.tzl", b"g.tzl")), b
    _, _, b = d.request("GET", d.url(*ent, "g.tzl"))
    _, _, want = d.request("GET", d.url("db1", "sch", "big", "gen.tzl"))
    assert b == want, b
    for req in [{"column": ["name", "id"], "fragment": [1, 2]}, {},
                {"column": ["id"], "condition": [["id", ">=", "2000000"]]}]:
        a = tzlclient.split_reply(d.raw("POST", d.url(*ent), body(req)))
        b = tzlclient.split_reply(d.raw("POST", d.url("db1", "sch", "big"), body(req)))
        assert a[0] == "200 OK" and a[2] == b[2], req
    st, _, _ = d.request("DELETE", d.url(*ent, "g.tzl"))
    assert st == "200 OK" and os.listdir(store(d, *ent)) == []


def test_fetch_failure_ends_the_stream_raw(d):
    """A table whose second row group cannot be read: the first goes out,
    then the error text, and no end marker.  A split directory whose column
    files are cut short, put into the store directly: it opens, its chunks
    are not all there."""
    os.makedirs(store(d, "db2", "s", "broken"))
    harness.split_cut_short(BIN, os.path.join(d.tmp, "gen.tzl"), store(d, "db2", "s", "broken", "bad.tzl"), 1)
    st = scan(d, d.url("db2", "s", "broken"), {"column": ["id", "name"]})
    assert not st.complete and st.rest == b"400 Bad Request", st.rest
    assert [b[0].nrow for b in st.batches] == [1048576]
    assert tzlclient.stream_rows(st) == [r[::2] for r in gen_expected()[:1048576]]
    # the same failure before anything went out is the server's, not the request's
    os.makedirs(store(d, "db2", "s", "broken1"))
    harness.split_cut_short(BIN, os.path.join(d.tmp, "p1.tzl"), store(d, "db2", "s", "broken1", "bad.tzl"), 0)
    expect_error(d, "POST", d.url("db2", "s", "broken1"), "500 Internal Server Error",
                 body({"column": ["id"]}))


if __name__ == "__main__":
    sys.exit(harness.run([test_put_and_listings, test_get_errors, test_scan_columns_in_any_order,
                 test_scan_conditions, test_scan_converts_literals_by_each_files_type,
                 test_scan_literals_convert_whole_or_are_refused,
                 test_scan_fragments_cover_the_scan, test_count_only, test_meta_command,
                 test_post_errors, test_error_after_first_chunk_ends_the_stream_raw,
                 test_fetch_failure_ends_the_stream_raw, test_csv_loaded_file_reads_back,
                 test_split_directory_serves_like_its_file, test_false_row_count_is_refused,
                 test_put_and_delete], BIN) and 1)
