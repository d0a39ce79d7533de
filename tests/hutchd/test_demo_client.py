"""scripts/demo_client.py against a running hutchd: it decodes the
compressed pages of a file of several row groups to the values tzl2csv
prints, and reports a stream that fails midway in one line on stderr with
status 1.  argv[1]: bin dir."""
import csv
import io
import os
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
        p = subprocess.run([os.path.join(BIN, "tzl2csv"), self.tzl], stdout=subprocess.PIPE, check=True,
                           timeout=240)
        want = list(csv.reader(io.StringIO(p.stdout.decode())))
        self.assertEqual(want[0], COLUMNS)
        got = client_rows(out)
        self.assertEqual(len(got), NROW)
        for i, (g, w) in enumerate(zip(got, want[1:])):
            if g != w:
                self.fail("row %d: client %r, tzl2csv %r" % (i, g[:2], w[:2]))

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
