"""tzlcat: rows of every operand in order, columns of the first, and the
refusals of operands whose columns do not match."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402
from test_tzl2csv import ALL_CSV, ALL_ROWS  # noqa: E402

USAGE = "Usage: %s [-v] file1.tzl [file2.tzl ...]\n\n"


class TzlCat(tt.ToolTest):
    def cat(self, *files):
        out = self.path("out.tzl")
        rc, _, err = tt.run("tzlcat", *files, stdout_path=out)
        self.assertEqual((rc, err), (0, ""))
        return out

    def test_one_operand_keeps_values_nulls_and_columns(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS)
        out = self.cat(f)
        self.assertEqual(self.csv(out), ALL_CSV)
        self.assertEqual(tt.run("tzlcol", out), tt.run("tzlcol", f))

    def test_operands_follow_in_order(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS)
        empty = self.fixture("empty.tzl", tt.ALL_TYPES, [])
        rows = ALL_CSV.split("\n", 1)[1]
        self.assertEqual(self.csv(self.cat(f, empty, f)), ALL_CSV + rows)

    def test_reordered_and_extra_columns_follow_the_first_file(self):
        first = self.fixture("a.tzl", "a:int32,t:cstr:z", [["1", "x"], [None, "y"]])
        second = self.fixture("b.tzl", "t:cstr,x:double,a:int32",
                              [["p", "1.5", "7"], [None, "2", "8"]])
        out = self.cat(first, second)
        self.assertEqual(self.csv(out), "a,t\n1,x\n(null),y\n7,p\n8,(null)\n")
        self.assertEqual(tt.run("tzlcol", out), (0, b"1|a|int32\n2|t|cstr\n", ""))

    def test_operand_with_other_columns_is_refused(self):
        """The message names the file, the column and what is wrong with it."""
        first = self.fixture("a.tzl", "a:int32,t:cstr", [["1", "x"]])
        cases = [
            ("wide.tzl", "a:int64,t:cstr", ["1", "x"], "column a is int64, not int32"),  # another stored type
            ("date.tzl", "a:date,t:cstr", ["1", "x"], "column a is date, not int32"),    # same storage
            ("text.tzl", "a:int32,t:bool", ["1", "1"], "column t is bool, not cstr"),
            ("lack.tzl", "t:cstr", ["x"], "no column a"),
            ("name.tzl", "A:int32,t:cstr", ["1", "x"], "no column a"),   # names are case-sensitive
        ]
        for name, schema, row, why in cases:
            with self.subTest(schema=schema):
                other = self.fixture(name, schema, [row])
                self.assertFails(tt.run("tzlcat", first, other),
                                 "ERROR: tzl_scan_add_required failed on %s: %s\n" % (other, why))
        # Two of one name, whatever their types, and in a later file too.
        for name, schema in (("dup.tzl", "a:int32,a:int32"), ("dup2.tzl", "a:int32,a:cstr"),
                             ("dup3.tzl", "a:cstr,a:int32")):
            with self.subTest(schema=schema):
                dup = self.fixture(name, schema, [["1", "2"]])
                self.assertFails(tt.run("tzlcat", dup),
                                 "ERROR: tzl_scan_add_required failed on %s: two columns named a\n" % dup)
        later = self.fixture("later.tzl", "t:cstr,a:cstr,a:int32", [["x", "y", "1"]])
        self.assertFails(tt.run("tzlcat", first, later),
                         "ERROR: tzl_scan_add_required failed on %s: two columns named a\n" % later)

    def test_operand_that_does_not_fit_stops_before_any_output(self):
        """Every operand's columns are checked before the first row is
        written: a later misfit leaves standard output empty, also a file
        behind it."""
        first = self.generated("gen.tzl", 50000)
        other = self.fixture("lack.tzl", "id:int64", [["1"]])
        why = "ERROR: tzl_scan_add_required failed on %s: no column txt\n" % other
        self.assertEqual(tt.run("tzlcat", first, first, other), (1, b"", why))
        out = self.path("out.tzl")
        self.assertFails(tt.run("tzlcat", first, other, stdout_path=out), why)
        self.assertEqual(os.path.getsize(out), 0)
        # The sampler, for the files its sweep will read: with a sample of
        # every row, all of them.
        self.assertEqual(tt.run("tzlsamp", "200000", first, first, other), (1, b"", why))
        self.assertEqual(tt.run("tzlsamp", "-d", "60000", first, other), (1, b"", why))

    def test_every_operand_empty_gives_a_valid_empty_file(self):
        e1 = self.fixture("e1.tzl", "a:int32,t:cstr", [])
        e2 = self.fixture("e2.tzl", "t:cstr,a:int32", [])
        out = self.cat(e1, e2)
        self.assertEqual(self.csv(out), "a,t\n")
        self.assertEqual(tt.run("tzlstat", out)[1].decode().split("\n")[:3],
                         ["#col: 2", "#row: 0", "#rowgroup: 0"])

    def test_many_row_groups(self):
        n = 1100000
        f = self.generated("gen.tzl", n)
        out = self.cat(f)
        rc, stat, _ = tt.run("tzlstat", out)
        self.assertEqual(stat.decode().split("\n")[:3], ["#col: 3", "#row: %d" % n, "#rowgroup: 2"])
        self.assertEqual(self.csv(out), self.csv(f))

    def test_errors(self):
        missing = self.path("missing.tzl")
        f = self.fixture("a.tzl", "a:int32", [["1"]])
        self.assertUsage(tt.run("tzlcat"), "\nmissing file name\n\n", USAGE, "tzlcat")
        self.assertUsage(tt.run("tzlcat", "-q", f), "\nbad flag\n\n", USAGE, "tzlcat")
        gone = "ERROR: cannot open scan on %s: No such file or directory\n" % missing
        self.assertFails(tt.run("tzlcat", missing), gone)
        self.assertFails(tt.run("tzlcat", f, missing), gone)

    def test_full_disk_names_the_output_and_the_reason(self):
        """A writer that cannot write names its output and says why, on the
        same line."""
        f = self.fixture("a.tzl", "a:int32", [["1"]])
        for args in (("tzlcat", f), ("tzlsamp", 1, f)):
            with self.subTest(tool=args[0]):
                self.assertFails(tt.run(*args, stdout_path="/dev/full"),
                                 "ERROR: tzl_close failed on /dev/stdout: No space left on device\n")


if __name__ == "__main__":
    tt.main()
