"""tzlsamp: whole and partial samples over several files, the stream form,
the verbose list and the command-line and file errors."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402
from test_tzl2csv import ALL_CSV, ALL_ROWS  # noqa: E402

USAGE = ("USAGE: %s [-vd] num_samples file1.tzl [file2.tzl ...]\n\n"
         "\t-v: verbose\n\t-d: data-only; skip headers/footers.\n\n")


class TzlSamp(tt.ToolTest):
    def sample(self, *args):
        out = self.path("out.tzl")
        rc, _, err = tt.run("tzlsamp", *args, stdout_path=out)
        self.assertEqual(rc, 0, err)
        return out, err

    def three_files(self):
        """Three files of ten rows; global row g holds id g."""
        return [self.fixture("f%d.tzl" % k, "id:int64,t:cstr,b:bytea",
                             [[str(g), None if g % 4 == 1 else "t%d" % g,
                               None if g % 3 == 2 else "x" * (g % 4)]
                              for g in range(10 * k, 10 * k + 10)])
                for k in range(3)]

    def test_sample_at_least_the_total_gives_every_row_in_order(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS)
        for n in ("4", "5", "1000"):
            with self.subTest(n=n):
                out, err = self.sample(n, f)
                self.assertEqual(err, "")
                self.assertEqual(self.csv(out), ALL_CSV)
        files = self.three_files()
        out, _ = self.sample("30", *files)
        want = "".join(self.csv(f).split("\n", 1)[1] for f in files)
        self.assertEqual(self.csv(out), "id,t,b\n" + want)

    def test_partial_sample_has_distinct_existing_rows_in_order(self):
        files = self.three_files()
        every = self.csv(self.sample("30", *files)[0]).splitlines()[1:]
        for n in (1, 2, 17, 25, 29):
            with self.subTest(n=n):
                rows = self.csv(self.sample(str(n), *files)[0]).splitlines()[1:]
                self.assertEqual(len(rows), n)
                ids = [int(r.split(",")[0]) for r in rows]
                self.assertEqual(ids, sorted(set(ids)))
                for r in rows:
                    self.assertEqual(r, every[int(r.split(",")[0])])

    def test_sample_across_row_groups(self):
        f = self.generated("gen.tzl", 1100000)
        seen = set()
        for _ in range(3):
            rows = self.csv(self.sample("40", f)[0]).splitlines()[1:]
            self.assertEqual(len(rows), 40)
            ids = [int(r.split(",")[0]) for r in rows]
            self.assertEqual(ids, sorted(set(ids)))
            for i, r in zip(ids, rows):
                self.assertEqual(r, tt.generated_row(i))
            seen.add(tuple(ids))
        # Each run draws anew: three runs of 40 of 1.1 million rows agree
        # only when the generator is seeded alike.
        self.assertGreater(len(seen), 1)

    def test_numeric_forms_of_the_sample_size(self):
        files = self.three_files()
        for arg, n in (("0x10", 16), ("010", 10), ("0012", 12)):
            with self.subTest(arg=arg):
                out, _ = self.sample(arg, *files)
                self.assertEqual(len(self.csv(out).splitlines()) - 1, n)

    def test_verbose_lists_the_candidates(self):
        files = self.three_files()
        out, err = self.sample("-v", "25", *files)
        lines = err.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual([len(l.split(" ")) - 1 for l in lines[:-1]], [10, 10, 5])
        self.assertTrue(all(re.fullmatch(r"(\d+ )+", l) for l in lines[:-1]), err)
        listed = [int(v) for v in err.split()]
        ids = [int(r.split(",")[0]) for r in self.csv(out).splitlines()[1:]]
        self.assertEqual(listed, ids)
        out, err = self.sample("-v", "10", *files)
        self.assertEqual(len(err.split("\n")), 2)

    def test_stream_form_is_the_data_of_the_whole_file(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS)
        whole, _ = self.sample("10", f)
        rc, stream, err = tt.run("tzlsamp", "-d", "10", f)
        self.assertEqual((rc, err), (0, ""))
        with open(whole, "rb") as fp:
            data = fp.read()
        self.assertTrue(data.startswith(b"TZL1IX86"))
        self.assertFalse(stream.startswith(b"TZL1IX86"))
        self.assertGreater(len(stream), 0)
        self.assertEqual(data[8:8 + len(stream)], stream)
        s = self.path("stream.tzl")
        with open(s, "wb") as fp:
            fp.write(stream)
        self.assertFails(tt.run("tzlcol", s), "ERROR: cannot open scan on %s\n" % s)

    def test_empty_inputs_give_a_file_without_rows(self):
        e1 = self.fixture("e1.tzl", "a:int32,t:cstr", [])
        e2 = self.fixture("e2.tzl", "a:int32", [])
        out, _ = self.sample("5", e1, e2)
        self.assertEqual(self.csv(out), "a,t\n")

    def test_command_line_errors(self):
        f = self.fixture("a.tzl", "a:int32", [["1"]])
        cases = [
            ([], "ERROR: missing num_samples"),
            (["0", f], "ERROR: invalid num_samples"),
            (["abc", f], "ERROR: invalid num_samples"),
            (["--", "-5", f], "ERROR: invalid num_samples"),
            (["99999999999", f], "ERROR: invalid num_samples"),
            # the whole operand or nothing: these once sampled 12, 5 and 1 rows
            (["12abc", f], "ERROR: invalid num_samples"),
            (["+5", f], "ERROR: invalid num_samples"),
            (["1e3", f], "ERROR: invalid num_samples"),
            ([" 5", f], "ERROR: invalid num_samples"),
            (["0x", f], "ERROR: invalid num_samples"),
            (["-5", f], "ERROR: bad flag"),
            (["-x", "3", f], "ERROR: bad flag"),
            (["3"], "ERROR: specify at least one file"),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                self.assertUsage(tt.run("tzlsamp", *args), "\n%s\n" % msg, USAGE, "tzlsamp")

    def test_file_errors(self):
        f = self.fixture("a.tzl", "a:int32,t:cstr", [["1", "x"], ["2", "y"]])
        missing = self.path("missing.tzl")
        self.assertFails(tt.run("tzlsamp", "3", missing), "ERROR: cannot open scan on %s\n" % missing)
        # Later files are read for their statistics first: a missing one
        # stops the draw with the sampler's own status.
        self.assertFails(tt.run("tzlsamp", "3", f, missing),
                         "ERROR: tzl_filestat failed for %s\n" % missing, status=255)
        for name, schema, row, why in (("wide.tzl", "a:int64,t:cstr", ["1", "x"], "column a is int64, not int32"),
                                       ("date.tzl", "t:cstr,a:date", ["x", "1"], "column a is date, not int32"),
                                       ("lack.tzl", "a:int32", ["1"], "no column t")):
            with self.subTest(schema=schema):
                other = self.fixture(name, schema, [row])
                self.assertFails(tt.run("tzlsamp", "10", f, other),
                                 "ERROR: tzl_scan_add_required failed on %s: %s\n" % (other, why))
        dup = self.fixture("dup.tzl", "a:int32,a:int32", [["1", "2"]])
        self.assertFails(tt.run("tzlsamp", "1", dup),
                         "ERROR: tzl_create_column failed\n")


if __name__ == "__main__":
    tt.main()
