"""hutchd's sample command: tzlsamp run through the shell on the entity's
files, whatever their names hold, its output streamed and always removed."""
import os
import shutil
import sys
import tempfile
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import fixture, fixture_gen, gen_row  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
ROWS = [(i, "v%d" % i) for i in range(40)]
# names a shell would act on if they were not quoted
NASTY = ["it's", "a b", "$(touch PWNED1)", "x;touch PWNED2;", "`touch PWNED3`", "'; touch PWNED4 #"]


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
                    "400 Bad Request - invalid content")
    for b in [b'{"command": ["sample"]}', b'{"command": ["sample", "1", "2"]}',
              b'{"command": ["sample", "1"], "condition": [["id", "isnull"]]}']:
        harness_err(d, url, b, "400 Bad Request - invalid content")
    harness_err(d, d.url("db", "s", "none"), b'{"command": ["sample", "1"]}', "404 Not Found")
    assert tmp_files(d) == []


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
    """The sampler gets no file and writes nothing: the reply stops after
    its status block, and nothing stays in tmp/."""
    os.makedirs(os.path.join(d.datadir, "base", "db", "s", "void"))
    raw = d.raw("POST", d.url("db", "s", "void"), b'{"command": ["sample", "3"]}')
    st, hdr, b = tzlclient.split_reply(raw)
    assert st == "200 OK" and hdr["transfer-encoding"] == "chunked" and b == b"", (st, b)
    assert tmp_files(d) == []


def test_sample_cut_short(d):
    """The sampler's file fails after its first row group: the stream stops
    without end marker, so the client cannot take it for a whole sample."""
    fixture(BIN, os.path.join(d.tmp, "s.tzl"), "id int32", [(1,)])
    d.put_file(d.url("db", "s", "e", "a.tzl"), os.path.join(d.tmp, "s.tzl"))
    st = sample(d, d.url("db", "s", "e"), "5")
    assert not st.complete and st.rest == b"400 Bad Request", st.rest
    assert [b[0].nrow for b in st.batches] == [1048576]
    assert tmp_files(d) == []


if __name__ == "__main__":
    if not os.path.exists(os.path.join(BIN, "tzlsamp")):
        print("tzlsamp is not built: the sample command cannot be tested")
        sys.exit(77)
    env = dict(os.environ)
    env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
    failed = harness.run([test_sample_sizes, test_sample_of_a_large_file,
                          test_names_reach_the_sampler_literally, test_entity_without_tzl_files],
                         BIN, env=env)
    # a sampler whose output cannot be read whole
    fake = tempfile.mkdtemp(prefix="hutchd-fakesamp-")
    fixture_gen(BIN, os.path.join(fake, "gen.tzl"), 1100000)
    harness.damage_second_rowgroup(os.path.join(fake, "gen.tzl"), os.path.join(fake, "bad.tzl"))
    with open(os.path.join(fake, "tzlsamp"), "w") as f:
        f.write("#!/bin/sh\ncat '%s'\n" % os.path.join(fake, "bad.tzl"))
    os.chmod(os.path.join(fake, "tzlsamp"), 0o755)
    env["PATH"] = fake + os.pathsep + env["PATH"]
    failed += harness.run([test_sample_cut_short], BIN, env=env)
    shutil.rmtree(fake)
    sys.exit(1 if failed else 0)
