"""hutchd under a forking daemon: many concurrent scans all complete and
correct with no child left behind, clients that vanish mid-stream, and
clients that stop sending a body."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import fixture_gen, gen_row  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
NROW = 1100000  # two row groups
ENT = ("db", "s", "e")
WANT = {}


def test_setup(d):
    for i, n in enumerate((NROW, 5000)):
        p = os.path.join(d.tmp, "g%d.tzl" % i)
        fixture_gen(BIN, p, n)
        d.put_file(d.url(*ENT, "g%d.tzl" % i), p)
    WANT["rows"] = sorted(gen_row(i)[:3] for n in (NROW, 5000) for i in range(n))


def test_concurrent_scans_are_complete_and_correct(d):
    """100 clients at once, each reading one fragment or all of the entity;
    every reply equals, byte for byte, a checked reply read alone."""
    url = d.url(*ENT)
    frags = [(0, 0), (0, 2), (1, 2)]
    req = {f: b'{"column": ["id", "k", "name"], "fragment": [%d, %d]}' % f for f in frags}
    ref = {}
    for f in frags:
        st = tzlclient.parse_stream(d.raw("POST", url, req[f]))
        assert st.complete
        ref[f] = (tzlclient.split_reply(d.raw("POST", url, req[f]))[2],
                  tzlclient.stream_rows(st))
    assert sorted(ref[(0, 0)][1]) == WANT["rows"]
    assert sorted(ref[(0, 2)][1] + ref[(1, 2)][1]) == WANT["rows"]

    results = [None] * 100

    def client(i):
        f = frags[i % 3]
        try:
            st, _, b = tzlclient.split_reply(d.raw("POST", url, req[f]))
            results[i] = (st, b == ref[f][0])
        except Exception as e:  # reported below with the client's number
            results[i] = e

    threads = [threading.Thread(target=client, args=(i,)) for i in range(100)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    for i, r in enumerate(results):
        assert r == ("200 OK", True), (i, r)
    harness.wait_until(lambda: not d.children(), "the children to end", 30)


def test_client_vanishing_mid_stream(d):
    url = d.url(*ENT).encode()
    for _ in range(5):
        s = socket.create_connection(("127.0.0.1", d.port), timeout=60)
        req = b'{"column": ["id", "name"]}'
        s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" %
                  (url, len(req), req))
        s.recv(1000)
        s.close()
    harness.wait_until(lambda: not d.children(), "the abandoned children to end", 60)
    st = tzlclient.parse_stream(d.raw("POST", d.url(*ENT), b'{"command": ["meta"]}'))
    assert [tzlclient.page_values(p) for p in st.batches[0]] == [[NROW + 5000], [3]]


def test_silent_clients_are_dropped(d):
    """Bodies that stop arriving end the request; an upload leaves nothing."""
    old = open(os.path.join(d.datadir, "base", *ENT, "g1.tzl"), "rb").read()
    out = {}

    def stall(name, head):
        with socket.create_connection(("127.0.0.1", d.port), timeout=120) as s:
            s.sendall(head)
            t0 = time.monotonic()
            out[name] = (tzlclient.split_reply(tzlclient.recv_all(s)), time.monotonic() - t0)

    url = d.url(*ENT)
    heads = {
        "put": b"PUT %s/g1.tzl HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nTZL1IX86" %
               url.encode(),
        "post": b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"col" % url.encode(),
    }
    threads = [threading.Thread(target=stall, args=kv) for kv in heads.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    for name in heads:
        (st, _, b), _ = out[name]
        want = "400 Bad Request - body made no progress for 10 s"
        assert (st, b) == (want, want.encode()), (name, st, b)
    assert open(os.path.join(d.datadir, "base", *ENT, "g1.tzl"), "rb").read() == old
    assert not [n for n in os.listdir(os.path.join(d.datadir, "base", *ENT)) if n.endswith(".tmp")]
    harness.wait_until(lambda: not d.children(), "the children to end", 30)


if __name__ == "__main__":
    sys.exit(harness.run([test_setup, test_concurrent_scans_are_complete_and_correct,
                 test_client_vanishing_mid_stream, test_silent_clients_are_dropped], BIN,
                fork=True) and 1)
