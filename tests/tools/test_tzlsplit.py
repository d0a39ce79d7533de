"""tzlsplit: the split directory reads like its file in every tool; command
line and failures."""

import hashlib
import os
import resource
import signal
import subprocess
import sys
import tempfile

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


def read(path):
    with open(path, "rb") as fp:
        return fp.read()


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

    def snapshot(self, d):
        """Every entry of a directory, hidden ones included, with its bytes."""
        out = {}
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            out[name] = read(p) if os.path.isfile(p) else None
        return out

    def test_failed_split_keeps_the_earlier_directory(self):
        """A split that fails leaves an earlier split directory byte for
        byte, and no temporary there or beside a new destination."""
        good = self.fixture("good.tzl", "a:int32", [["1"]])
        # hexadecimal digests: text that does not compress
        big = self.fixture("big.tzl", "a:int32,t:cstr",
                           [[str(i), hashlib.sha256(b"%d" % i).hexdigest() * 4] for i in range(800)])
        text = self.path("text.tzl")
        with open(text, "w") as fp:
            fp.write("not a tazel file at all, but long enough for a trailer\n")
        with open(good, "rb") as fp:
            data = fp.read()
        past_end = self.path("past_end.tzl")
        with open(past_end, "wb") as fp:
            fp.write(tt.patch_chunk(data, 0, 0, "file_offset", len(data)))
        d = self.path("d")
        self.assertEqual(self.split(good, d), (0, b"", ""))
        earlier = self.snapshot(d)
        csv = self.csv(d)

        def too_big_for_the_disk():
            # Writes past 4 KiB fail (EFBIG) instead of ending the process.
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        dup = self.fixture("dup.tzl", "a:int32,a:cstr", [["1", "x"]])
        # The old text first, then why, on one line.
        cases = [
            ("not a tazel file", text, None, "not a tazel file"),
            ("missing source", self.path("missing.tzl"), None, "No such file or directory"),
            ("split directory as source", d, None, "the source is a split directory"),
            ("chunk past the end of the source", past_end, None, "not a tazel file"),
            ("two columns of one name", dup, None, "two columns named a"),
            ("disk full in the middle", big, too_big_for_the_disk, "writing %s: File too large"),
        ]
        for name, src, limit, why in cases:
            for dest in (d, self.path("new/e")):
                with self.subTest(name=name, dest=dest):
                    p = subprocess.run([tt.prog("tzlsplit"), src, dest], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, preexec_fn=limit, timeout=240)
                    self.assertFails((p.returncode, p.stdout, p.stderr.decode()),
                                     "%s: %s\n" % (SPLIT_ERROR, why.replace("%s", dest)))
                    self.assertEqual(self.snapshot(d), earlier)
                    self.assertEqual(self.csv(d), csv)
                    self.assertFalse(os.path.exists(self.path("new/e")))
                    if os.path.exists(self.path("new")):
                        self.assertEqual(os.listdir(self.path("new")), [])
        # Destinations that cannot be made.
        self.assertFails(self.split(good, text), SPLIT_ERROR + ": Not a directory\n")
        self.assertFails(self.split(good, text + "/sub"), SPLIT_ERROR + ": Not a directory\n")
        # The source under one of the names the split would move in.
        os.rename(good, os.path.join(d, "0.tzlx"))
        self.assertFails(self.split(os.path.join(d, "0.tzlx"), d),
                         SPLIT_ERROR + ": a file of the split would replace the source\n")
        self.assertEqual(read(os.path.join(d, "0.tzlx")), data)

    def test_stop_signal_during_the_move_still_succeeds(self):
        """A stop signal that arrives while the finished split is moved into
        place is held: the move completes, no temporary is left, and the run
        ends with status 0, not with the signal.  The signal is raised right
        after one rename of the move: the one that makes a new destination,
        or, into an existing one, the first column file's and meta.tzlx's."""
        shim = os.path.join(tt.BIN, "sig_at_rename.so")
        src = self.fixture("s.tzl", "a:int32,t:cstr", [["1", "x"], ["2", None]])
        want = self.csv(src)
        old = self.fixture("old.tzl", "b:int64,c:cstr,d:bool", [["7", "y", "1"]])
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for where in ("new", "0.tzlx", "meta.tzlx"):
                with self.subTest(sig=sig, where=where):
                    top = tempfile.mkdtemp(dir=self.dir)
                    dest = os.path.join(top, "d")
                    at = dest
                    if where != "new":
                        self.assertEqual(self.split(old, dest), (0, b"", ""))
                        at = os.path.join(dest, where)
                    env = dict(os.environ, LD_PRELOAD=shim, TZL_TEST_RENAME_TO=at,
                               TZL_TEST_RENAME_SIG=str(int(sig)))
                    # the shim comes before the sanitizer's runtime
                    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                    p = subprocess.run([tt.prog("tzlsplit"), src, dest], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=240)
                    self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                    self.assertEqual(self.csv(dest), want)
                    self.assertEqual(os.listdir(top), ["d"])
                    self.assertEqual([n for n in os.listdir(dest) if n.startswith(".")], [])

    def test_command_line(self):
        f = self.fixture("f.tzl", "a:int32", [["1"]])
        for args, msg in (([], "bad args"), ([f], "bad args"), ([f, self.path("d"), "x"], "bad args"),
                          (["-x", f, self.path("d")], "bad flag")):
            with self.subTest(args=args):
                self.assertUsage(tt.run("tzlsplit", *args), "\n%s\n\n" % msg, USAGE, "tzlsplit")
        self.assertFalse(os.path.exists(self.path("d")))


if __name__ == "__main__":
    tt.main()
