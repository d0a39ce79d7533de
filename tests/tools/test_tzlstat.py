"""tzlstat, tzlcol and tzlchksum: exact reports, and their errors."""

import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402

USAGE = "Usage: %s [-v] filename\n\n"
TOOLS = ("tzlstat", "tzlcol", "tzlchksum")


class SmallTools(tt.ToolTest):
    def test_stat_counts_each_chunk(self):
        f = self.fixture("s.tzl", "a:int32,t:cstr:z,x:int16:n,y:bool:z:n",
                         [["1", "ab", "5", "1"], ["2", "", None, "0"], [None, None, "7", None]])
        # a: 3 x 4 + 1 bitmap byte; t: "ab\0" "\0" "\0" + 1; x: 3 x 2 + 1; y: 3 + 1.
        want = ("#col: 4\n#row: 3\n#rowgroup: 1\n"
                "\tcol 1: a int32 13 nbyte\n"
                "\tcol 2: t cstr -z 6 zbyte 6 nbyte\n"
                "\tcol 3: x int16 -n 7 nbyte\n"
                "\tcol 4: y bool -z -n 4 zbyte 4 nbyte\n"
                "\ttotal: 30 zbyte, 30 nbyte\n")
        self.assertEqual(tt.run("tzlstat", f), (0, want.encode(), ""))
        self.assertEqual(tt.run("tzlstat", "-v", "-v", f), (0, want.encode(), ""))

    def test_stat_of_compressed_chunks(self):
        rows = [["0", "aaaaaaaaaaaaaaaa"]] * 4000
        f = self.fixture("z.tzl", "plain:int32,zt:cstr:z", rows)
        rc, out, err = tt.run("tzlstat", f)
        self.assertEqual((rc, err), (0, ""))
        lines = out.decode().split("\n")
        self.assertEqual(lines[:4], ["#col: 2", "#row: 4000", "#rowgroup: 1",
                                     "\tcol 1: plain int32 16500 nbyte"])
        m = re.fullmatch(r"\tcol 2: zt cstr -z (\d+) zbyte 68500 nbyte", lines[4])
        self.assertIsNotNone(m, lines[4])
        tz = re.fullmatch(r"\ttotal: (\d+) zbyte, 85000 nbyte", lines[5])
        self.assertIsNotNone(tz, lines[5])
        zt, total = int(m.group(1)), int(tz.group(1))
        self.assertLess(zt, 68500)
        # The int32 column has no -z, yet its zeros were stored compressed:
        # its stored size shows only in the total.
        self.assertLess(total - zt, 16500)

    def test_stat_of_empty_and_multi_group_files(self):
        e = self.fixture("e.tzl", "a:int32,b:cstr:z", [])
        self.assertEqual(tt.run("tzlstat", e)[1].decode(),
                         "#col: 2\n#row: 0\n#rowgroup: 0\n\tcol 1: a int32 0 nbyte\n"
                         "\tcol 2: b cstr -z 0 zbyte 0 nbyte\n\ttotal: 0 zbyte, 0 nbyte\n")
        g = self.generated("g.tzl", 1100000)
        self.assertEqual(tt.run("tzlstat", g)[1].decode().split("\n")[:3],
                         ["#col: 3", "#row: 1100000", "#rowgroup: 2"])

    def test_column_list(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES + ",b:int32", [])
        want = "".join("%d|%s|%s\n" % (i + 1, c.split(":")[0], c.split(":")[1])
                       for i, c in enumerate((tt.ALL_TYPES + ",b:int32").split(",")))
        self.assertEqual(tt.run("tzlcol", f), (0, want.encode(), ""))
        self.assertIn("12|dt|date\n13|tm|time_millis\n14|ts|timestamp_millis\n15|b|int32\n",
                      want)

    def test_checksum_is_the_stored_footer_hash(self):
        for k, rows in enumerate(([], [["1"]], [["2"], [None]])):
            with self.subTest(rows=rows):
                f = self.fixture("c%d.tzl" % k, "a:int32", rows)
                with open(f, "rb") as fp:
                    data = fp.read()
                h = struct.unpack_from("<I", data, len(data) - 8)[0]
                self.assertEqual(tt.run("tzlchksum", f), (0, b"%x\n" % h, ""))

    def test_duplicate_column_names(self):
        f = self.fixture("dup.tzl", "a:int32,a:cstr", [["1", "x"]])
        self.assertFails(tt.run("tzlstat", f), "ERROR: tzl_scan_add_required failed: two columns named a\n")
        self.assertEqual(tt.run("tzlcol", f), (0, b"1|a|int32\n2|a|cstr\n", ""))

    def test_command_line_errors(self):
        f = self.fixture("a.tzl", "a:int32", [["1"]])
        for name in TOOLS:
            for args, msg in (([], "ERROR: missing filename"), ([f, f], "ERROR: only one file allowed"),
                              (["-x", f], "bad flag")):
                with self.subTest(tool=name, args=args):
                    self.assertUsage(tt.run(name, *args), "\n%s\n\n" % msg, USAGE, name)

    def test_unreadable_files(self):
        """Every reading tool says which file and why, after its old text."""
        good = self.fixture("a.tzl", "a:int32", [["1"]])
        with open(good, "rb") as fp:
            table = fp.read()
        missing = self.path("missing.tzl")
        text = self.path("text.tzl")
        with open(text, "w") as fp:
            fp.write("not a tazel file at all, but long enough for a trailer\n")
        short = self.path("short.tzl")
        with open(short, "wb") as fp:
            fp.write(table[:12])
        cases = [
            (missing, None, "No such file or directory"),
            (text, None, "not a tazel file"),
            (short, None, "not a tazel file"),
            (self.dir, None, "not a split directory (no meta.tzlx)"),
            # a table through a pipe, as from another program's output
            ("/dev/stdin", table, "the input must be a file that can be read at any offset"),
        ]
        tools = [("tzlstat", [], "ERROR: cannot open scan on %s: %s\n"),
                 ("tzlcol", [], "ERROR: cannot open scan on %s: %s\n"),
                 ("tzl2csv", [], "ERROR: cannot open scan on %s: %s\n"),
                 ("tzlcat", [], "ERROR: cannot open scan on %s: %s\n"),
                 ("tzlsamp", ["1"], "ERROR: cannot open scan on %s: %s\n"),
                 ("tzlchksum", [], "ERROR: cannot stat %s: %s\n")]
        for path, stdin, why in cases:
            for name, args, msg in tools:
                with self.subTest(path=path, tool=name):
                    self.assertEqual(tt.run(name, *args, path, stdin=stdin), (1, b"", msg % (path, why)))
        # The same table redirected from its file reads as the file.
        with open(good, "rb") as fp:
            p = subprocess.run([tt.prog("tzlcol"), "/dev/stdin"], stdin=fp, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"1|a|int32\n", b""))


if __name__ == "__main__":
    tt.main()
