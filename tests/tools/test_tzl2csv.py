"""tzl2csv: exact text of every type, the quoting rule, -c lists, errors."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402

ALL_ROWS = [
    ["1", "-32768", "2147483647", "-9223372036854775808", "0x" + "f" * 32, "0.1", "0.1",
     "\\x00\\xff\\x7f", "a,b", "1.50", "12345678901234567890", "19000", "3600000",
     "1700000000000"],
    ["0", "7", "-1", "42", "0x" + "0" * 31 + "1", "nan", "inf", "", 'say "hi"', "-0.001",
     "1E+10", "-1", "0", "-1"],
    [None] * 14,
    [None, "0", "0", "0", "0x" + "0" * 32, "-inf", "-0.0", "\\x41", "line\\nbreak", "0", "-0",
     "0", "0", "0"],
]
ALL_CSV = (
    "b,s,i,I,L,f,F,a,t,d,q,dt,tm,ts\n"
    "t,-32768,2147483647,-9223372036854775808,0xffffffffffffffffffffffffffffffff,"
    "0.10000000149,0.10000000000000000555,\\x00ff7f,\"a,b\",1.50,12345678901234567890,"
    "19000,3600000,1700000000000\n"
    "f,7,-1,42,0x00000000000000000000000000000001,NaN,Infinity,\\x,\"say \"\"hi\"\"\","
    "-0.001,1E+10,-1,0,-1\n"
    + ",".join(["(null)"] * 14) + "\n"
    "(null),0,0,0,0x00000000000000000000000000000000,-Infinity,-0,\\x41,\"line\nbreak\","
    "0,-0,0,0,0\n"
)
FIRST_TWO = "".join(ALL_CSV.splitlines(True)[:3])
USAGE = "Usage: %s [-v] [-c column-list] file.tzl\n\n"


class Tzl2Csv(tt.ToolTest):
    def test_every_type_prints_exactly(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS)
        self.assertEqual(self.csv(f), ALL_CSV)
        self.assertEqual(self.csv(f, "-v"), ALL_CSV)

    def test_quoting_rule_on_text_and_names(self):
        f = self.fixture("q.tzl", 'a b:cstr,q"c:cstr', [
            ["plain", "x"],
            ["", "tab\\there"],
            ["caf\\xc3\\xa9", "new\\nline"],
            ['"', "c,"],
            [None, "'single'"],
        ])
        self.assertEqual(self.csv(f),
                         'a b,"q""c"\n'
                         "plain,x\n"
                         ',"tab\there"\n'
                         '"caf\u00e9","new\nline"\n'
                         '"""","c,"\n'
                         "(null),'single'\n")

    def test_quoting_decided_by_every_byte_position(self):
        # One telling byte at each place of texts of several lengths, next
        # to the bytes on either side of each limit, which never quote.
        telling = [0x01, 0x1F, 0x22, 0x2C, 0x80, 0xFF]
        harmless = [0x20, 0x21, 0x23, 0x2B, 0x2D, 0x7F]
        rows, want = [], ["t"]
        for n in (1, 7, 8, 9, 16, 21):
            for pos in sorted({0, n // 2, n - 1}):
                for byte in telling + harmless:
                    text = bytearray(b"m" * n)
                    text[pos] = byte
                    rows.append(["".join("\\x%02x" % c for c in text)])
                    field = text.decode("latin-1")
                    if byte in telling:
                        field = '"' + field.replace('"', '""') + '"'
                    want.append(field)
        f = self.fixture("bytes.tzl", "t:cstr", rows)
        rc, out, err = tt.run("tzl2csv", f)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.decode("latin-1").split("\n"), want + [""])

    def test_column_lists(self):
        f = self.fixture("all.tzl", tt.ALL_TYPES, ALL_ROWS[:2])
        cases = [
            (["-c", "t,b"], 't,b\n"a,b",t\n"say ""hi""",f\n'),
            (["-c", "9,1"], 't,b\n"a,b",t\n"say ""hi""",f\n'),
            (["-c", "t,1"], 't,b\n"a,b",t\n"say ""hi""",f\n'),
            (["-c", ",,s,,i,"], "s,i\n-32768,2147483647\n7,-1\n"),
            (["-c", "0x2"], "s\n-32768\n7\n"),
            (["-c", "010"], "d\n1.50\n-0.001\n"),  # a leading zero pads, never octal
            (["-c", "ts", "-c", "s"], "s\n-32768\n7\n"),
            (["-c", ",,"], FIRST_TWO),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.csv(f, *args), want)

    def test_column_list_errors(self):
        """A refused list names the column and the reason, and nothing
        reaches standard output: no partial header."""
        f = self.fixture("two.tzl", "a:int32,b:cstr", [["1", "x"]])
        refused = "ERROR: tzl_scan_add_required failed: "
        cases = [
            (["-c", "3"], "ERROR: position 3 is not valid; max is 2\n"),
            (["-c", "99999999999"], "ERROR: position 99999999999 is not valid; max is 2\n"),
            # past 64 bits still a position, in decimal or hexadecimal
            (["-c", "99999999999999999999"], "ERROR: position 99999999999999999999 is not valid; max is 2\n"),
            (["-c", "a,0x10000000000000000"], "ERROR: position 0x10000000000000000 is not valid; max is 2\n"),
            (["-c", "0"], refused + "no column 0\n"),
            (["-c", "00000000000000000000000"], refused + "no column 00000000000000000000000\n"),
            (["-c", "a,nosuch"], refused + "no column nosuch\n"),
            (["-c", "a,zz,b"], refused + "no column zz\n"),
            # a position is a number as a whole; anything else is a name
            (["-c", "1x"], refused + "no column 1x\n"),
            (["-c", "+1"], refused + "no column +1\n"),
            (["-c", "-99999999999999999999"], refused + "no column -99999999999999999999\n"),
            (["-c", "1,1"], refused + "column a is listed twice\n"),
            (["-c", "b,2"], refused + "column b is listed twice\n"),
            (["-c", ",".join(["a"] * 100)], refused + "column a is listed twice\n"),
            # a name is shown with its control bytes escaped: one line
            (["-c", "a\nb"], refused + "no column a\\nb\n"),
            (["-c", "a,\x01\t"], refused + "no column \\x01\\t\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual(tt.run("tzl2csv", *args, f), (1, b"", err))

    def test_long_names(self):
        name = "n" * 127
        f = self.fixture("long.tzl", name + ":int32", [["5"]])
        self.assertEqual(self.csv(f, "-c", name), name + "\n5\n")
        # A longer item is another name, not the column whose name it starts with.
        self.assertEqual(tt.run("tzl2csv", "-c", "n" * 200, f),
                         (1, b"", "ERROR: tzl_scan_add_required failed: no column %s\n" % ("n" * 200)))

    def test_command_line_errors(self):
        f = self.fixture("two.tzl", "a:int32,b:cstr", [["1", "x"]])
        cases = [
            ([], "ERROR: missing file name"),
            ([f, f], "ERROR: only one file allowed"),
            (["-x", f], "bad flag"),
            (["-c"], "bad flag"),
            (["-c", ",".join(["a"] * 101), f], "-c list is too long; capped at 100."),
        ]
        for args, msg in cases:
            with self.subTest(args=args):
                self.assertUsage(tt.run("tzl2csv", *args), "\n%s\n\n" % msg, USAGE, "tzl2csv")

    def test_file_errors(self):
        missing = self.path("missing.tzl")
        self.assertFails(tt.run("tzl2csv", missing),
                         "ERROR: cannot open scan on %s: No such file or directory\n" % missing)
        notzl = self.path("text.tzl")
        with open(notzl, "w") as fp:
            fp.write("just some text, long enough to hold a trailer\n")
        self.assertFails(tt.run("tzl2csv", notzl), "ERROR: cannot open scan on %s: not a tazel file\n" % notzl)
        # A table appended with >> to another one: its chunk offsets count
        # from its own start, so read in place they land in the first table.
        app = self.fixture("app.tzl", "name:cstr", [["a"]])
        one = self.fixture("one.tzl", "id:int32,name:cstr", [["1", "a"]])
        with open(app, "ab") as out:
            p = subprocess.run([tt.prog("tzlcat"), one], stdout=out, timeout=240)
        self.assertEqual(p.returncode, 0)
        self.assertFails(tt.run("tzl2csv", app), "ERROR: cannot open scan on %s: not a tazel file\n" % app)

    def test_fields_longer_than_the_output_buffer(self):
        # Megabyte texts and byte strings, quoted, plain and in hex, on
        # rows after short ones: each crosses the writer's buffer at a
        # different place and must come out whole.
        quoted = 'ab"c,' * 300000
        plain = "k" * 1100000
        blob = "xyz" * 400000
        f = self.fixture("big.tzl", "n:int32,t:cstr,b:bytea",
                         [["1", "s", "q"], ["2", quoted, blob], ["3", plain, blob[:7]],
                          ["4", "", ""]])
        self.assertEqual(self.csv(f),
                         "n,t,b\n1,s,\\x71\n"
                         '2,"' + quoted.replace('"', '""') + '",\\x' + "78797a" * 400000 + "\n"
                         "3," + plain + ",\\x78797a78797a78\n"
                         "4,,\\x\n")

    def test_file_without_rows_prints_header(self):
        f = self.fixture("empty.tzl", "a:int32,b:cstr", [])
        self.assertEqual(self.csv(f), "a,b\n")

    def test_duplicate_names_need_a_list(self):
        f = self.fixture("dup.tzl", "a:int32,a:cstr", [["1", "x"]])
        two = "ERROR: tzl_scan_add_required failed: two columns named a\n"
        for args in ([], ["-c", "a,a"], ["-c", "1,2"], ["-c", "2"]):
            with self.subTest(args=args):
                self.assertEqual(tt.run("tzl2csv", *args, f), (1, b"", two))
        # The first of the two is the one a name finds.
        self.assertEqual(self.csv(f, "-c", "1"), "a\n1\n")
        self.assertEqual(self.csv(f, "-c", "a"), "a\n1\n")

    def test_many_row_groups_keep_row_order(self):
        n = 1100000
        f = self.generated("gen.tzl", n)
        lines = self.csv(f).split("\n")
        self.assertEqual(lines[0], "id,txt,b")
        self.assertEqual(len(lines), n + 2)
        for i in (0, 1, 3, 1048575, 1048576, n - 1):
            self.assertEqual(lines[i + 1], tt.generated_row(i))


if __name__ == "__main__":
    tt.main()
