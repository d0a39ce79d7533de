"""hutchd's sample command: tzlsamp run on the entity's files, whatever
their names hold, its output streamed only when it is a whole table, and
always removed."""
import os
import re
import shutil
import sys
import tempfile
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import env_with_tools, fixture, fixture_gen, gen_row  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
NAMES = None  # where the wrapped sampler notes its output's name
ROWS = [(i, "v%d" % i) for i in range(40)]
# names a shell would act on if they were not quoted
NASTY = ["it's", "a b", "$(touch PWNED1)", "x;touch PWNED2;", "`touch PWNED3`", "'; touch PWNED4 #",
         "-v", "--"]  # and names a program would take for options


def tmp_files(d):
    return os.listdir(os.path.join(d.datadir, "tmp"))


def sample(d, url, n):
    raw = d.raw("POST", url, b'{"command": ["sample", "%s"]}' % n.encode())
    return tzlclient.parse_stream(raw)


def test_sample_sizes(d):
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32, t cstr", ROWS[:25])
    d.put_file(d.url("db", "s", "e", "a.tzl"), p)
    fixture(BIN, p, "id int32, t cstr", ROWS[25:])
    d.put_file(d.url("db", "s", "e", "b.tzl"), p)
    d.put_file(d.url("db", "s", "e", "c.tzl.mismatch"), p)  # never sampled
    url = d.url("db", "s", "e")
    for n, want in [("5", 5), ("0x10", 16), ("010", 10), ("40", 40), ("1000", 40)]:
        st = sample(d, url, n)
        assert st.complete, n
        rows = tzlclient.stream_rows(st)
        assert len(rows) == want, (n, len(rows))
        assert len(set(rows)) == want and set(rows) <= set(ROWS), (n, rows)
        assert [p.cno for p in st.batches[0]] == [0, 1]
        assert tmp_files(d) == [], tmp_files(d)
    # the whole text or nothing: "7 rows" and "5x" once sampled 7 and 5 rows
    for n in ["0", "-3", "abc", "2147483648", "4294967297", "99999999999999999999",
              "7 rows", "5x", " 5", "+5", "1e1", "", "0x"]:
        harness_err(d, url, b'{"command": ["sample", "%s"]}' % n.encode(),
                    '400 Bad Request - invalid sample count "%s"' % n)
    for b, why in [(b'{"command": ["sample"]}', '"sample" takes one argument'),
                   (b'{"command": ["sample", "1", "2"]}', '"sample" takes one argument'),
                   (b'{"command": ["sample", "1"], "condition": [["id", "isnull"]]}',
                    "a command with columns or conditions")]:
        harness_err(d, url, b, "400 Bad Request - invalid content: " + why)
    harness_err(d, d.url("db", "s", "none"), b'{"command": ["sample", "1"]}', "404 Not Found")
    assert tmp_files(d) == []


def make_entity(d, edir, files):
    """Puts files into a new entity directory behind the daemon's back: a
    path is copied, bytes are written as they are, None is a dangling link."""
    os.makedirs(edir)
    for name, src in files.items():
        if src is None:
            os.symlink(os.path.join(d.tmp, "nowhere.tzl"), os.path.join(edir, name))
        elif isinstance(src, bytes):
            with open(os.path.join(edir, name), "wb") as f:
                f.write(src)
        else:
            shutil.copyfile(src, os.path.join(edir, name))


def harness_err(d, url, body, want):
    st, _, b = d.request("POST", url, body)
    assert (st, b) == (want, want.encode()), (body, st, b)


def test_sample_of_a_large_file(d):
    p = os.path.join(d.tmp, "g.tzl")
    fixture_gen(BIN, p, 1100000)
    d.put_file(d.url("db", "s", "big", "g.tzl"), p)
    st = sample(d, d.url("db", "s", "big"), "3000")
    assert st.complete
    rows = tzlclient.stream_rows(st)
    assert len(set(rows)) == 3000 and all(r == gen_row(r[0]) for r in rows)
    assert tmp_files(d) == []


def test_names_reach_the_sampler_literally(d):
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32, t cstr", ROWS[:3])
    for name in NASTY:
        ent = ("db", name, name)
        d.put_file(d.url(*[quote(l, safe="") for l in ent + (name + ".tzl",)]), p)
        url = d.url(*[quote(l, safe="") for l in ent])
        st = sample(d, url, "10")
        assert st.complete, name
        assert sorted(tzlclient.stream_rows(st)) == ROWS[:3], name
    for root, _, files in os.walk(d.datadir):
        assert not [f for f in files if f.startswith("PWNED")], (root, files)
    assert not [f for f in os.listdir(d.tmp) if f.startswith("PWNED")]
    assert tmp_files(d) == []


def test_entity_without_tzl_files(d):
    """Nothing to sample: the complete, empty stream a scan of the entity
    gives, and nothing stays in tmp/."""
    edir = os.path.join(d.datadir, "base", "db", "s", "void")
    os.makedirs(edir)
    for name in ("c.tzl.mismatch", ".h.tzl", "x.TZL"):  # never sampled
        fixture(BIN, os.path.join(edir, name), "id int32", [(1,)])
    url = d.url("db", "s", "void")
    scan = tzlclient.parse_stream(d.raw("POST", url, b'{"column": ["id"]}'))
    st = sample(d, url, "3")
    assert st.complete and st.batches == [] and st.rest == b"", st
    assert (scan.complete, scan.batches) == (True, [])
    assert tmp_files(d) == []


def test_meta_counts_every_file_or_fails(d):
    """Totals that leave out a file which does not read would pass for the
    entity's: meta fails with 500 as a count or a scan of it does, and
    counts .tzl.mismatch files when they read."""
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32", [(1,), (2,), (3,)])
    meta = b'{"command": ["meta"]}'
    base = os.path.join(d.datadir, "base", "db", "s")
    cases = {  # entity: its partitions (None: a link to nowhere, bytes: the file)
        "junk": {"a.tzl": p, "x.tzl": b"not a table"},
        "dangling": {"a.tzl": p, "x.tzl": None},
        "junk_mismatch": {"a.tzl": p, "x.tzl.mismatch": b"not a table"},
    }
    for ent, files in cases.items():
        make_entity(d, os.path.join(base, ent), files)
        harness_err(d, d.url("db", "s", ent), meta, "500 Internal Server Error")
        if ent != "junk_mismatch":  # never read by a scan: that one is whole
            # a count fails too, as an error reply or, once a sound file
            # began the stream, as a stream without its end
            raw = d.raw("POST", d.url("db", "s", ent), b"{}")
            if tzlclient.split_reply(raw)[0] == "200 OK":
                assert not tzlclient.parse_stream(raw).complete, raw
            else:
                harness_err(d, d.url("db", "s", ent), b"{}", "500 Internal Server Error")
    # a sound entity: the set-aside file counts, a hidden or other name not
    edir = os.path.join(base, "good")
    os.makedirs(edir)
    for name in ("a.tzl", "b.tzl.mismatch"):
        shutil.copyfile(p, os.path.join(edir, name))
    for name in (".h.tzl", "x.txt"):
        with open(os.path.join(edir, name), "wb") as f:
            f.write(b"not a table")
    st = tzlclient.parse_stream(d.raw("POST", d.url("db", "s", "good"), meta))
    assert st.complete and [tzlclient.page_values(pg) for pg in st.batches[0]] == [[6], [2]], st


def test_sample_that_does_not_open(d):
    """The sampler's file points its second row group past its end: it is
    refused when it is opened, before any byte of a stream, so the reply is
    a whole 500, never a stream the client could take for a sample."""
    fixture(BIN, os.path.join(d.tmp, "s.tzl"), "id int32", [(1,)])
    d.put_file(d.url("db", "s", "e", "a.tzl"), os.path.join(d.tmp, "s.tzl"))
    st, hdr, body = tzlclient.split_reply(d.raw("POST", d.url("db", "s", "e"), b'{"command": ["sample", "5"]}'))
    assert (st, body) == ("500 Internal Server Error", b"500 Internal Server Error"), (st, body)
    assert hdr["content-length"] == "25", hdr
    assert tmp_files(d) == []


def test_failed_sampler_is_an_error_reply(d):
    """A sampler that fails (a file that is no table, a dangling link, a
    full disk, a failing exit status) gives a whole 500 reply and a 500 log
    line, never a 200 that looks like an empty entity."""
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32", [(1,), (2,)])
    cases = {  # entity: its partitions (None: a link to nowhere, bytes: the file)
        "junk": {"a.tzl": p, "x.tzl": b"not a table"},
        "dangling": {"a.tzl": p, "x.tzl": None},
        "full": {"full.tzl": p},      # the wrapper sends the sampler's output to /dev/full
        "status": {"status.tzl": p},  # the wrapper ends with status 3 after a whole output
    }
    for ent, files in cases.items():
        make_entity(d, os.path.join(d.datadir, "base", "db", "s", ent), files)
        url = d.url("db", "s", ent)
        raw = d.raw("POST", url, b'{"command": ["sample", "5"]}')
        st, hdr, body = tzlclient.split_reply(raw)
        assert (st, body) == ("500 Internal Server Error", b"500 Internal Server Error"), (ent, raw)
        assert hdr["content-length"] == "25", (ent, hdr)
        # the log line says what failed, the reply does not
        line = re.compile(r"POST %s -> 500 Internal Server Error \(tzlsamp [^\n]+\)\n" % re.escape(url))
        harness.wait_until(lambda: line.search(d.stderr_text()), "the 500 in the log of " + ent)
        assert tmp_files(d) == [], (ent, tmp_files(d))


def test_sampler_messages_forge_no_log_line(d):
    """The sampler's messages name columns and files a client chose; a line
    end in one reaches the log escaped, as every other log line does."""
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32", [(1,)])
    d.put_file(d.url("db", "s", "f", "forge.tzl"), p)
    url = d.url("db", "s", "f")
    st, _, body = tzlclient.split_reply(d.raw("POST", url, b'{"command": ["sample", "1"]}'))
    assert (st, body) == ("500 Internal Server Error", b"500 Internal Server Error"), (st, body)
    text = harness.wait_until(lambda: (lambda t: t if "POST %s -> " % url in t else None)
                              (d.stderr_text()), "the log line")
    assert ("\ncolumn x\\x0aDELETE /v1/shop/public/sales -> 200 OK\\x0d\\x0alast words\n"
            in text), text
    for line in text.splitlines():
        assert not line.startswith("DELETE"), line


def test_sample_names_cannot_be_foreseen(d):
    """Each sample file has a name of its own drawn from the system's
    random source, not from a generator every serving process starts in the
    same state."""
    p = os.path.join(d.tmp, "s.tzl")
    fixture(BIN, p, "id int32", [(1,)])
    d.put_file(d.url("db", "s", "n", "a.tzl"), p)
    open(NAMES, "w").close()
    for _ in range(4):
        assert sample(d, d.url("db", "s", "n"), "1").complete
    with open(NAMES) as f:
        names = [os.path.basename(n) for n in f.read().split()]
    assert len(names) == 4, names
    tails = [n.split("-", 1)[1] for n in names]
    assert all(re.fullmatch(r"[0-9a-f]+-[0-9a-f]{1,16}-[0-9a-f]{1,16}\.tmp", n) for n in names), names
    for i in (0, 1):  # each random part differs from one sample to the next
        parts = [t.split("-")[i] for t in tails]
        assert len(set(parts)) == 4, names


if __name__ == "__main__":
    env = env_with_tools(BIN)
    failed = harness.run([test_sample_sizes, test_sample_of_a_large_file,
                          test_names_reach_the_sampler_literally, test_entity_without_tzl_files,
                          test_meta_counts_every_file_or_fails],
                         BIN, env=env)
    # the real sampler behind a wrapper that notes its output's name and
    # fails on demand
    wrap = tempfile.mkdtemp(prefix="hutchd-wrapsamp-")
    NAMES = os.path.join(wrap, "names")
    with open(os.path.join(wrap, "tzlsamp"), "w") as f:
        f.write('#!/bin/sh\n'
                'out=$(readlink /proc/$$/fd/1)\n'
                'echo "$out" >> "%s"\n'
                'case "$*" in\n'
                '*full.tzl*) exec "%s" "$@" > /dev/full ;;\n'
                '*status.tzl*) "%s" "$@"; exit 3 ;;\n'
                '*forge.tzl*) printf "column x\\nDELETE /v1/shop/public/sales -> 200 OK\\r\\n'
                'last words" >&2; exit 1 ;;\n'
                'esac\n'
                'exec "%s" "$@"\n' % ((NAMES,) + (os.path.join(BIN, "tzlsamp"),) * 3))
    os.chmod(os.path.join(wrap, "tzlsamp"), 0o755)
    wenv = dict(env)
    wenv["PATH"] = wrap + os.pathsep + env["PATH"]
    failed += harness.run([test_failed_sampler_is_an_error_reply,
                           test_sampler_messages_forge_no_log_line,
                           test_sample_names_cannot_be_foreseen], BIN, env=wenv, fork=True)
    shutil.rmtree(wrap)
    # a sampler whose output cannot be read whole
    fake = tempfile.mkdtemp(prefix="hutchd-fakesamp-")
    fixture_gen(BIN, os.path.join(fake, "gen.tzl"), 1100000)
    harness.damage_rowgroup(os.path.join(fake, "gen.tzl"), os.path.join(fake, "bad.tzl"), 1)
    with open(os.path.join(fake, "tzlsamp"), "w") as f:
        f.write("#!/bin/sh\ncat '%s'\n" % os.path.join(fake, "bad.tzl"))
    os.chmod(os.path.join(fake, "tzlsamp"), 0o755)
    env["PATH"] = fake + os.pathsep + env["PATH"]
    failed += harness.run([test_sample_that_does_not_open], BIN, env=env)
    shutil.rmtree(fake)
    sys.exit(1 if failed else 0)
