"""tzlsplit: the split directory reads like its file in every tool; command
line and failures."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402

USAGE = "Usage: %s [-v] srcfile destdir\n\n"
SPLIT_ERROR = "ERROR: error splitting the tzl file"

ROWS = [
    ["1", "-5", "7", "-9", "0x0000000000000001ffffffffffffffff", "1.5", "-2.25", "ab\\x00c",
     "first", "1.50", "-12345678901234567890", "19000", "3600000", "1700000000000"],
    [None] * 14,
    ["0", "32767", "-2147483648", "9223372036854775807", "0xffffffffffffffffffffffffffffffff",
     "nan", "inf", "", "", "-0", "0", "-1", "0", "-1"],
    ["1", "0", "0", "0", "0x00000000000000000000000000000000", "0", "0",
     "x" * 300, "y" * 300, "7E+10", "1E-30", "0", "1", "2"],
]


class Split(tt.ToolTest):
    def split(self, src, dest, *flags):
        return tt.run("tzlsplit", *flags, src, dest)

    def same_reports(self, f, d):
        """Every reading tool gives the same output for the file and the
        directory."""
        for tool, args in (("tzlstat", []), ("tzlcol", []), ("tzlchksum", []), ("tzl2csv", [])):
            with self.subTest(tool=tool):
                a = tt.run(tool, *args, f)
                b = tt.run(tool, *args, d)
                self.assertEqual(a[0], 0, a[2])
                self.assertEqual(a, b)
        # A sample of at least every row is the whole table, in order.
        outs = []
        for src in (f, d):
            out = self.path("sample-%d.tzl" % len(outs))
            rc, _, err = tt.run("tzlsamp", "100000000", src, stdout_path=out)
            self.assertEqual((rc, err), (0, ""))
            with open(out, "rb") as fp:
                outs.append(fp.read())
        self.assertEqual(outs[0], outs[1])
        self.assertEqual(self.csv(self.path("sample-0.tzl")), self.csv(f))

    def test_every_type_reads_alike(self):
        schema = ",".join(c + (":z" if i % 3 == 0 else "") + (":n" if i % 4 == 1 else "")
                          for i, c in enumerate(tt.ALL_TYPES.split(",")))
        f = self.fixture("all.tzl", schema, ROWS * 200)
        d = self.path("out/nested/all")
        self.assertEqual(self.split(f, d), (0, b"", ""))
        self.assertEqual(sorted(os.listdir(d)), sorted(["meta.tzlx"] + ["%d.tzlx" % i for i in range(14)]))
        self.assertEqual(os.stat(d).st_mode & 0o777, 0o700)
        self.same_reports(f, d)
        self.same_reports(f, d + "/")

    def test_several_row_groups_read_alike(self):
        f = self.generated("gen.tzl", 1100000)
        d = self.path("gen")
        self.assertEqual(self.split(f, d, "-v"), (0, b"", ""))
        rc, out, _ = tt.run("tzlstat", d)
        self.assertIn(b"#rowgroup: 2\n", out)
        self.same_reports(f, d)

    def test_resplitting_replaces_the_earlier_split(self):
        big = self.fixture("big.tzl", tt.ALL_TYPES, ROWS)
        small = self.fixture("small.tzl", "only:int32", [["5"], ["6"]])
        d = self.path("d")
        os.mkdir(d)
        for src in (big, small, big, small):
            self.assertEqual(self.split(src, d), (0, b"", ""))
            self.assertEqual(self.csv(d), self.csv(src))
            self.assertEqual(tt.run("tzlchksum", d), tt.run("tzlchksum", src))

    def test_failures_leave_no_readable_directory(self):
        good = self.fixture("good.tzl", "a:int32", [["1"]])
        text = self.path("text.tzl")
        with open(text, "w") as fp:
            fp.write("not a tazel file at all, but long enough for a trailer\n")
        d = self.path("d")
        self.assertEqual(self.split(good, d), (0, b"", ""))
        for src in (text, self.path("missing.tzl"), d):
            with self.subTest(src=src):
                self.assertFails(self.split(src, self.path("e")), SPLIT_ERROR)
        # A source whose chunks lie past its end fails; the old split does
        # not survive next to new column files.
        with open(good, "rb") as fp:
            data = fp.read()
        bad = self.path("bad.tzl")
        with open(bad, "wb") as fp:
            fp.write(tt.patch_chunk(data, 0, 0, "file_offset", len(data)))
        self.assertFails(self.split(bad, d), SPLIT_ERROR)
        self.assertEqual(tt.run("tzlcol", d)[0], 1)
        # A destination that is a file.
        self.assertFails(self.split(good, text), SPLIT_ERROR)

    def test_command_line(self):
        f = self.fixture("f.tzl", "a:int32", [["1"]])
        for args, msg in (([], "bad args"), ([f], "bad args"), ([f, self.path("d"), "x"], "bad args"),
                          (["-x", f, self.path("d")], "bad flag")):
            with self.subTest(args=args):
                self.assertUsage(tt.run("tzlsplit", *args), "\n%s\n\n" % msg, USAGE, "tzlsplit")
        self.assertFalse(os.path.exists(self.path("d")))


if __name__ == "__main__":
    tt.main()
