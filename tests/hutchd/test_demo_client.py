"""scripts/demo_client.py against a running hutchd: it decodes the
compressed pages of a file of several row groups to the values tzl2csv
prints, prints decimals as tzl2csv does and int128 in decimal, and reports
a stream that fails midway in one line on stderr with status 1.
argv[1]: bin dir."""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402

BIN = None
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo_client.py")
# Long texts fill the writer's byte limit for a row group after some 22,000
# rows, so the file has several row groups without a million rows; the
# repeating values make every chunk compressible.
NROW = 30000
COLUMNS = ["id", "k", "t"]


def csv_rows():
    for i in range(NROW):
        k = "" if i % 7 == 3 else str(i // 50 - 100)
        yield "%d,%s,r%d-%s\n" % (i // 10, k, i, "x" * (1400 + i % 100))


# Wide values at their edges, written through the library's text parsing
# (int128 in its 0x form, as tzl2csv prints it too): zeros of both signs and several exponents,
# the longest coefficients (a leading 8 or 9 lives in the combination field),
# the smallest and largest exponents, both sides of the switch from plain to
# exponent notation, the specials, int128 across its words and at its ends,
# and nulls.
EDGE_DEFS = "d dec64, q dec128, l int128"
I128 = "0x%032x"
EDGE_ROWS = [
    ("0", "0", I128 % 0),
    ("-0", "-0.000", I128 % (2**128 - 1)),
    ("0E+5", "-0E-6176", I128 % 1),
    ("0.35", "12.50", I128 % 2**64),
    ("-0.35", "-12.50", I128 % (2**128 - 2**64)),
    ("9999999999999999", "9" * 34, I128 % (2**127 - 1)),
    ("-8000000000000000", "-8" + "0" * 33, I128 % 2**127),
    ("1.000000000000000E-383", "1." + "0" * 33 + "E-6143", I128 % (2**63)),
    ("-9.999999999999999E+384", "9." + "9" * 33 + "E+6144", I128 % (2**64 - 1)),
    ("0.000001", "0.0000001", I128 % 10**38),
    ("0.00000012", "1.2E-7", I128 % (2**128 - 10**38)),
    ("123E+3", "1E+1", I128 % 0),
    ("1234567.890123456", "-98765432109876543210.98765432109876", I128 % 0),
    ("NaN", "-sNaN", I128 % 0),
    ("NaN123", "-NaN" + "9" * 33, I128 % 0),
    ("-Infinity", "Infinity", I128 % 0),
    (None, None, None),
]
# and every three digits once: in a dec64's last declet, in the dec128
# declet that spans its two words
EDGE_ROWS += [("%d" % k, "%d" % (k * 10**18), I128 % k) for k in range(1000)]
# Bits the library's parser never writes, each read as tzl2csv reads it:
# the non-canonical declets (0x16e reads 888, 0x1ff, 0x2fe, 0x3fe and 0x3ff
# read 999 or 998), one across the dec128's two words, and specials with
# stray exponent or coefficient bits.
RAW64 = [
    0x6E38000000000000 | 0x3FF << 40 | 0x16E << 30 | 0x2FE << 20 | 0x1FF << 10 | 0x3FE,
    0x7CFC000000000000 | 0x3FF,  # NaN999, quiet despite the exponent bits
    0xFE00000000000001,  # -sNaN1
    0xF800000000001234,  # -Infinity
]
RAW128 = [
    0x22080000 << 96 | 0x3FF << 60 | 0x16E,
    0x7C03 << 112 | 0x2FE << 60 | 0x1FF,  # NaN998000000000000000999, stray exponent bits
    0xFE << 120 | 1,
    0x78 << 120 | 0x3FF << 60,
]


def client(port, url, body):
    p = subprocess.run([sys.executable, CLIENT, str(port), url, body], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=240)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def client_rows(out):
    """The printed rows as lists of texts, a null as tzl2csv prints it."""
    rows = []
    for line in out.splitlines():
        if line.startswith("   ") and not line.startswith("   count page"):
            rows.append(["(null)" if v == "NULL" else v for v in line[3:].split(" | ")])
    return rows


class DemoClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = harness.Daemon(BIN)
        cls.work = cls.d.tmp
        conf = os.path.join(cls.work, "c.conf")
        with open(conf, "w") as f:
            f.write("column = id int32 -z, k int64, t cstr -z\n")
        src = os.path.join(cls.work, "in.csv")
        with open(src, "w") as f:
            f.writelines(csv_rows())
        cls.tzl = os.path.join(cls.work, "big.tzl")
        subprocess.run([os.path.join(BIN, "csv2tzl"), "-c", conf, "-i", src, "-o", cls.tzl], check=True,
                       timeout=240)
        os.unlink(src)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def test_compressed_pages_decode_to_the_printed_values(self):
        st = tzlclient.file_stats(self.tzl)
        self.assertGreaterEqual(st["nrowgroup"], 2)
        self.assertLess(st["zbyte"], st["nbyte"] // 10)  # the pages travel compressed
        self.d.put_file(self.d.url("db", "s", "big", "p1.tzl"), self.tzl)
        rc, out, err = client(self.d.port, self.d.url("db", "s", "big"), '{"column": ["id", "k", "t"]}')
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("\n  -> %d batch(es), %d row(s)\n" % (st["nrowgroup"], NROW), "\n" + out)
        want = self.tzl2csv_rows(self.tzl)
        self.assertEqual(want[0], COLUMNS)
        got = client_rows(out)
        self.assertEqual(len(got), NROW)
        for i, (g, w) in enumerate(zip(got, want[1:])):
            if g != w:
                self.fail("row %d: client %r, tzl2csv %r" % (i, g[:2], w[:2]))

    def tzl2csv_rows(self, path):
        p = subprocess.run([os.path.join(BIN, "tzl2csv"), path], stdout=subprocess.PIPE, check=True,
                           timeout=240)
        return list(csv.reader(io.StringIO(p.stdout.decode())))

    def assertPrintsAsTzl2csv(self, entity, path, int128_col=None):
        """The client prints the rows of entity (the file at path) as
        tzl2csv prints the file, but int128_col's 0x form in signed
        decimal."""
        want = self.tzl2csv_rows(path)
        for row in want[1:]:
            if int128_col is not None and row[int128_col] != "(null)":
                v = int(row[int128_col], 16)
                row[int128_col] = str(v - 2**128 if v >= 2**127 else v)
        body = '{"column": %s}' % json.dumps(want[0])
        rc, out, err = client(self.d.port, self.d.url("db", "s", entity), body)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(client_rows(out), want[1:])

    def test_wide_values_print_as_tzl2csv_prints_them(self):
        path = os.path.join(self.work, "edges.tzl")
        harness.fixture(BIN, path, EDGE_DEFS, EDGE_ROWS)
        self.d.put_file(self.d.url("db", "s", "edges", "p1.tzl"), path)
        self.assertPrintsAsTzl2csv("edges", path, int128_col=2)

    def test_stored_bits_the_parser_never_writes_print_as_tzl2csv_prints_them(self):
        # placeholders overwritten in the values areas of the file's two
        # chunks: the first at 8, the second after the first's bitmap and
        # padding; the columns keep no bounds that the new values break
        n = len(RAW64)
        path = os.path.join(self.work, "raw.tzl")
        harness.fixture(BIN, path, "d dec64 -n, q dec128 -n", [("0", "0")] * n)
        with open(path, "r+b") as f:
            f.seek(8)
            f.write(b"".join(w.to_bytes(8, "little") for w in RAW64))
            f.seek(8 + (8 * n + (n + 7) // 8 + 7) // 8 * 8)
            f.write(b"".join(w.to_bytes(16, "little") for w in RAW128))
        # straight into the store: the chunk hashes no longer match
        ent = harness.store(self.d, "db", "s", "raw")
        os.makedirs(ent)
        shutil.copy(path, os.path.join(ent, "p1.tzl"))
        self.assertPrintsAsTzl2csv("raw", path)

    def test_failed_stream_is_one_line_and_status_1(self):
        # straight into the store: a split directory whose column files
        # end before the second row group
        ent = os.path.join(self.d.datadir, "base", "db", "s", "bad")
        os.makedirs(ent)
        harness.split_cut_short(BIN, self.tzl, os.path.join(ent, "p1.tzl"), 1)
        rc, out, err = client(self.d.port, self.d.url("db", "s", "bad"), '{"column": ["id", "t"]}')
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("demo_client: stream cut after 1 batch(es)"), err)
        self.assertNotIn("Traceback", err)
        self.assertGreater(len(client_rows(out)), 0)  # the first row group still prints


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(argv=sys.argv[:1], verbosity=2)
