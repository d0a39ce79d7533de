"""Damaged files: every tool ends with one error line and status 1 (or
succeeds when it never reads the damaged part), and never crashes."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402

READERS = (("tzlsamp", "100"), ("tzlcat",), ("tzl2csv",))
OTHERS = (("tzlstat",), ("tzlcol",), ("tzlchksum",))
CORRUPT = "ERROR: page is corrupted\n"


def replace_once(data, old, new):
    assert data.count(old) == 1, (data, old)
    return data.replace(old, new)


class Corrupt(tt.ToolTest):
    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as fp:
            fp.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as fp:
            return fp.read()

    def check(self, path, reader_error=None):
        """reader_error: the exact message of the value readers, or None
        for any one error line.  The other tools may also succeed."""
        for cmd in READERS:
            with self.subTest(tool=cmd[0]):
                result = tt.run(*cmd, path)
                if reader_error is None:
                    self.assertOneErrorLine(result)
                else:
                    self.assertFails(result, reader_error)
        for cmd in OTHERS:
            with self.subTest(tool=cmd[0]):
                rc, _, err = result = tt.run(*cmd, path)
                if rc != 0:
                    self.assertOneErrorLine(result)
                else:
                    self.assertEqual(err, "")

    def test_values_running_past_their_page(self):
        text = self.read(self.fixture("t.tzl", "n:int32,t:cstr", [["1", "aaaa"], ["2", "bbbb"],
                                                                  ["3", None]]))
        blob = self.read(self.fixture("b.tzl", "n:int32,b:bytea", [["1", "abc"], [None, "de"]]))
        cases = [
            # texts without their terminating NUL
            ("unterminated", replace_once(text, b"aaaa\0bbbb\0\0", b"aaaaXbbbbXX")),
            # byte-string lengths beyond the values, or negative
            ("huge length", replace_once(blob, b"\x03\0\0\0abc", b"\xff\xff\xff\x7fabc")),
            ("long length", replace_once(blob, b"\x02\0\0\0de", b"\x04\0\0\0de")),
            ("negative length", replace_once(blob, b"\x03\0\0\0abc", b"\xfb\xff\xff\xffabc")),
        ]
        for name, data in cases:
            with self.subTest(case=name):
                self.check(self.write(name + ".tzl", data), CORRUPT)

    def test_damaged_chunk_records(self):
        plain = self.read(self.fixture("p.tzl", "n:int32,t:cstr,b:bytea",
                                       [["1", "x", "ab"], ["2", None, ""], ["3", "yy", None]]))
        z = self.read(self.fixture("z.tzl", "n:int32,t:cstr:z",
                                   [[str(i % 3), "compressible text"] for i in range(3000)]))
        zb = tt.chunk_field(z, 0, 1, "zbyte")
        self.assertLess(zb, tt.chunk_field(z, 0, 1, "nbyte"))
        cases = [
            ("nmapoff past data", plain, 0, "nmapoff", 100),
            ("nmapoff short", plain, 0, "nmapoff", 11),
            ("nmapoff negative", plain, 1, "nmapoff", -4),
            ("more rows", plain, 0, "nrow", 4),
            ("more text rows", plain, 1, "nrow", 40),
            ("fewer rows", plain, 2, "nrow", 1),
            ("negative rows", plain, 2, "nrow", -1),
            ("size past file", plain, 2, "nbyte", 1 << 20),
            ("negative size", plain, 0, "zbyte", -8),
            ("offset past file", plain, 1, "file_offset", 1 << 40),
            ("offset negative", plain, 1, "file_offset", -8),
            ("short lz4 block", z, 1, "zbyte", zb - 5),
            ("long lz4 block", z, 1, "zbyte", zb + 3),
        ]
        for name, data, col, field, value in cases:
            with self.subTest(case=name):
                self.check(self.write(name.replace(" ", "_") + ".tzl",
                                      tt.patch_chunk(data, 0, col, field, value)))

    def test_stat_reports_a_failed_fetch(self):
        # The second of two row groups cannot be read: the counts of the
        # first alone would pass for the whole table.  A split directory
        # whose first column file ends before that row group's chunk.
        path = self.path("bad")
        self.assertEqual(tt.run("tzlsplit", self.generated("g.tzl", 1100000), path), (0, b"", ""))
        meta = self.read(os.path.join(path, "meta.tzlx"))
        os.truncate(os.path.join(path, "0.tzlx"), tt.chunk_field(meta, 1, 0, "file_offset"))
        rc, out, err = tt.run("tzlstat", path)
        self.assertEqual((rc, out, err), (1, b"", "ERROR: tzl_scan_next failed\n"))

    def test_split_directory_with_a_lost_column_file(self):
        f = self.fixture("s.tzl", "n:int32,t:cstr,b:bytea",
                         [[str(i), "text %d" % i, "ab"] for i in range(500)])
        for case in ("missing", "truncated"):
            with self.subTest(case=case):
                d = self.path(case)
                self.assertEqual(tt.run("tzlsplit", f, d), (0, b"", ""))
                col = os.path.join(d, "1.tzlx")
                if case == "missing":
                    os.remove(col)
                else:
                    os.truncate(col, os.path.getsize(col) // 2)
                for tool in ("tzlstat", "tzlcat", "tzl2csv"):
                    rc, out, err = tt.run(tool, d)
                    self.assertEqual((rc, err), (1, "ERROR: tzl_scan_next failed\n"), tool)
                    if tool == "tzlstat":
                        self.assertEqual(out, b"")
                self.assertFails(tt.run("tzlsamp", "1000", d),
                                 "ERROR: cannot scan rowgroup 0 in file %s" % d)
                # The footer alone still answers.
                self.assertEqual(tt.run("tzlcol", d), (0, b"1|n|int32\n2|t|cstr\n3|b|bytea\n", ""))
                self.assertEqual(tt.run("tzlchksum", d), tt.run("tzlchksum", f))

    def test_broken_files(self):
        good = self.read(self.fixture("g.tzl", "n:int32,t:cstr", [["1", "x"], ["2", "y"]]))
        cases = [
            ("empty", b""),
            ("header only", good[:8]),
            ("cut footer", good[:-30]),
            ("no trailer magic", good[:-4] + b"XXXX"),
            ("huge footer length", good[:-16] + (1 << 62).to_bytes(8, "little") + good[-8:]),
            ("negative footer length", good[:-16] + (-5).to_bytes(8, "little", signed=True) + good[-8:]),
            ("garbage", bytes(range(256)) * 4),
        ]
        for name, data in cases:
            with self.subTest(case=name):
                path = self.write(name.replace(" ", "_") + ".tzl", data)
                for cmd in READERS + OTHERS:
                    with self.subTest(tool=cmd[0]):
                        self.assertOneErrorLine(tt.run(*cmd, path))


if __name__ == "__main__":
    tt.main()
