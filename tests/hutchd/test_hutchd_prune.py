"""hutchd conditions that once gave a complete 200 reply that was wrong:
a NaN row skipped by != behind equal bounds, a row group with NaN bounds
skipped through column bounds taken from the other row groups, and
literals past a float's or double's range read as infinities."""
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import store  # noqa: E402
import tzlclient  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
NAN = float("nan")
INF = float("inf")


def body(obj):
    return json.dumps(obj).encode()


def scan(d, url, obj):
    return tzlclient.parse_stream(d.raw("POST", url, body(obj)))


def rows_of(st):
    assert st.complete
    return tzlclient.stream_rows(st)


def expect_error(d, url, want, data):
    st, hdr, b = tzlclient.split_reply(d.raw("POST", url, data))
    assert (st, b) == (want, want.encode()), (data, st, b)


def csv2tzl(d, name, columns, text):
    """A file loaded by csv2tzl from CSV text, as users make them."""
    conf = os.path.join(d.tmp, name + ".conf")
    src = os.path.join(d.tmp, name + ".csv")
    out = os.path.join(d.tmp, name)
    with open(conf, "w") as f:
        f.write("mode: csv\ncolumn: %s\n" % columns)
    with open(src, "w") as f:
        f.write(text)
    subprocess.run([os.path.join(BIN, "csv2tzl"), "-c", conf, "-i", src, "-o", out], check=True)
    return out


def same(a, b):
    return a == b or (a != a and b != b)


def test_ne_keeps_a_nan_behind_equal_bounds(d):
    """The row group holds 1 and NaN: its bounds are 1 and 1, and NaN != 1."""
    out = csv2tzl(d, "nan.tzl", "f float, x double, d dec64, D dec128", "1,1,1,1\nnan,nan,nan,nan\n")
    d.put_file(d.url("db", "s", "ne", "nan.tzl"), out)
    for col in ("f", "x", "d", "D"):
        got = rows_of(scan(d, d.url("db", "s", "ne"), {"column": [col], "condition": [[col, "!=", "1"]]}))
        assert len(got) == 2, (col, got)
    # the types without NaN keep their pruning
    out = csv2tzl(d, "int.tzl", "i int32", "1\n1\n")
    d.put_file(d.url("db", "s", "int", "int.tzl"), out)
    assert rows_of(scan(d, d.url("db", "s", "int"), {"column": ["i"], "condition": [["i", "!=", "1"]]})) == []


def double_file(groups, colbounds):
    """A file of one double column "x", one row group per entry of groups
    (values, (min, max)), with the column bounds colbounds, and every hash
    right: the shape another writer may store, byte by byte."""
    ncol, nrg = 1, len(groups)
    data = bytearray(b"TZL1IX86")
    metas = b""
    nrow = 0
    for vals, (lo, hi) in groups:
        img = b"".join(struct.pack("<d", v) for v in vals) + bytes((len(vals) + 7) // 8)
        off = len(data)
        data += img
        data += bytes(-len(data) % 8)
        meta = struct.pack("<qibbbbiiiiIi8x", off, len(vals), 0, 0, 0, 1, len(img), len(img), 0,
                           8 * len(vals), tzlclient.xxh32(img), 0)
        meta += struct.pack("<d40x", lo) + struct.pack("<d40x", hi)
        metas += struct.pack("<iiii", len(data) - off, len(vals), ncol, 0) + meta
        nrow += len(vals)
    footer = struct.pack("<iiqqiiq", 1, ncol, nrow, nrg, 136, 112, nrg * (16 + 144 * ncol))
    footer += b"x".ljust(128, b"\0") + struct.pack("<ibb2x", 7, 0, 0)
    footer += struct.pack("<qb3xi", 0, 1, 0) + struct.pack("<d40x", colbounds[0]) + \
        struct.pack("<d40x", colbounds[1])
    footer += metas
    data += footer + struct.pack("<qI", len(footer), tzlclient.xxh32(footer)) + b"TZL1"
    return bytes(data)


def place(d, ent, name, data):
    """Uploads the file; should the upload check refuse it, puts it into
    the store directly, where the scanner must still read it soundly."""
    st, _, _ = d.request("PUT", d.url(*ent, name), data)
    assert st == "200 OK" or st.startswith("400 Bad Request - not a valid tzl file: "), st
    if st != "200 OK":
        os.makedirs(store(d, *ent), exist_ok=True)
        with open(store(d, *ent, name), "wb") as f:
            f.write(data)


def test_nan_bounds_do_not_hide_values(d):
    """Row group 0 holds NaN and 100 with NaN bounds; row group 1 holds 1
    and 3.  Column bounds [1, 3] (the ordered chunk bounds alone) once
    skipped the file for every condition that 100 matches."""
    groups = [([NAN, 100.0], (NAN, NAN)), ([1.0, 3.0], (1.0, 3.0))]
    for tag, colbounds in (("ordered", (1.0, 3.0)), ("nan", (NAN, NAN))):
        ent = ("db", "s", "nb" + tag)
        data = double_file(groups, colbounds)
        place(d, ent, "f.tzl", data)
        # the same file as a split directory
        sent = ("db", "s", "nbsplit" + tag)
        os.makedirs(store(d, *sent))
        with open(os.path.join(d.tmp, tag + ".tzl"), "wb") as f:
            f.write(data)
        subprocess.run([os.path.join(BIN, "tzlsplit"), os.path.join(d.tmp, tag + ".tzl"),
                        store(d, *sent, "f.tzl")], check=True)
        for e in (ent, sent):
            for cond in (["x", ">", "50"], ["x", "==", "100"], ["x", ">=", "100"], ["x", "in", ["100", "200"]],
                         ["x", "in", ["100"]]):
                got = rows_of(scan(d, d.url(*e), {"column": ["x"], "condition": [cond]}))
                assert any(r[0] == 100.0 for r in got), (e, cond, got)
            # what the bounds of both row groups exclude is still skipped
            got = rows_of(scan(d, d.url(*e), {"column": ["x"], "condition": [["x", "<", "0"]]}))
            assert all(not (r[0] < 0) for r in got), (e, got)


def test_literals_past_the_range_are_refused(d):
    out = csv2tzl(d, "inf.tzl", "f float, x double", "1,1\ninf,inf\n-inf,-inf\n")
    ent = ("db", "s", "inf")
    d.put_file(d.url(*ent, "inf.tzl"), out)
    for cond in (["f", ">", "1e39"], ["f", "<", "-1e39"], ["x", ">", "1e309"], ["x", "<", "-1e309"],
                 ["f", "==", "1e-50"], ["x", "==", "1e-400"], ["f", "in", ["1", "1e39"]]):
        lit = cond[2][-1] if isinstance(cond[2], list) else cond[2]
        typ = "float" if cond[0] == "f" else "double"
        expect_error(d, d.url(*ent), '400 Bad Request - invalid literal "%s" for %s column %s'
                     % (lit, typ, cond[0]), body({"column": ["f", "x"], "condition": [cond]}))
    # texts that name an infinity, or round to the largest finite value, convert
    for cond, want in ((["f", ">=", "inf"], INF), (["x", "<=", "-Infinity"], -INF),
                       (["f", ">", "3.4028235e38"], INF), (["x", ">", "1.7976931348623157e308"], INF)):
        got = rows_of(scan(d, d.url(*ent), {"column": ["f", "x"], "condition": [cond]}))
        assert any(same(r[0 if cond[0] == "f" else 1], want) for r in got), (cond, got)


if __name__ == "__main__":
    sys.exit(harness.run([test_ne_keeps_a_nan_behind_equal_bounds, test_nan_bounds_do_not_hide_values,
                          test_literals_past_the_range_are_refused], BIN) and 1)
