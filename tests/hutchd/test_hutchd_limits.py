"""hutchd's bounds on what a client or a stop can leave behind: stalled
readers and trickling bodies end their child, so do bodies and readers
below the minimum rate, the number of children is capped while a burst of
connections waits in the backlog, one client address cannot take every
child, waiting addresses are served in turn and a few cannot shut out
another, stop signals and restarts leave no temporary file, a stop writes
the log's counts held back, the sampler takes thousands of files, an
inherited descriptor is not kept, "Expect: 100-continue" is answered and
long partition names fit.  argv[1] is the directory of the programs."""
import errno
import json
import os
import re
import select
import selectors
import shutil
import signal
import socket
import stat
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import WAIT, fixture, fixture_gen, wait_until  # noqa: E402

BIN = None
ENT = ("db", "s", "e")


def conf(**limits):
    text = "".join("%s = %s\n" % kv for kv in limits.items())
    return lambda port: "port = %d\n%s" % (port, text)


def sampler_env(first=None):
    """The environment with the built tools (or first) found through PATH."""
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(p for p in (first, BIN, env.get("PATH", "")) if p)
    return env


def temporaries(d):
    """Every temporary file in tmp/ and in the store (hidden or .tmp)."""
    found = []
    for root, _, files in os.walk(d.datadir):
        rel = os.path.relpath(root, d.datadir)
        if rel == "tmp" or rel.startswith("base"):
            found += [os.path.join(rel, f) for f in files
                      if rel == "tmp" or f.startswith(".") or f.endswith(".tmp")]
    return sorted(found)


def log_has(d, text):
    return wait_until(lambda: text in d.log()[1], "%r in the log" % text)


def put_head(d, name, length, extra=""):
    return ("PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n%s\r\n" %
            (d.url(*ENT, name), length, extra)).encode()


def connect(d, source="127.0.0.1"):
    """A connection to the daemon from the loopback address source (the
    whole of 127/8 reaches the loopback interface)."""
    return socket.create_connection(("127.0.0.1", d.port), timeout=WAIT,
                                    source_address=(source, 0))


# The lines of connections that end before a request and of refusals:
# the first of an address and kind at once, as a line of its own; those
# that follow within a second counted into one line a second.
EARLY_LINE = re.compile(r"^htreq_(?:readbuf|parse) failed: .*?(?: \((\d+) times from [\d.]+\))?$",
                        re.M)
REFUSED_LINE = re.compile(r"^connection from ([\d.]+) refused with 503(?: \((\d+) times\))?: "
                          r"512 connections already wait for their address's turn$", re.M)


def counted(regex, text, group=1):
    """The lines regex finds in text, and the events they stand for."""
    found = regex.findall(text)
    counts = [m[group] if isinstance(m, tuple) else m for m in found]
    return len(found), sum(int(c) if c else 1 for c in counts)


def get_root(d, source):
    with connect(d, source) as s:
        s.sendall(b"GET /v1 HTTP/1.1\r\nHost: x\r\n\r\n")
        return tzlclient.split_reply(tzlclient.recv_all(s))[0]


def trickle(s, limit):
    """Reads 200 bytes every 0.1 s until the reply ends or is cut, or for
    limit seconds; closes s.  Returns the bytes read."""
    got = 0
    t0 = time.monotonic()
    try:
        while time.monotonic() - t0 < limit:
            b = s.recv(200)
            if not b:
                break
            got += len(b)
            time.sleep(0.1)
    except ConnectionResetError:
        pass
    s.close()
    return got


class IdleFlood:
    """Connections that send nothing, n from each source address, each
    opened again as soon as the daemon closes or refuses it, for at most
    limit seconds (a thread of its own until stop)."""

    def __init__(self, d, sources, n, limit=60.0):
        self.port = d.port
        self.limit = limit
        self.sel = selectors.DefaultSelector()
        self.stopping = threading.Event()
        self.reopened = 0
        for _ in range(n):  # interleaved, as clients of several hosts arrive
            for src in sources:
                self.open(src)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, src):
        s = socket.socket()
        s.setblocking(False)
        s.bind((src, 0))
        e = s.connect_ex(("127.0.0.1", self.port))
        assert e in (0, errno.EINPROGRESS), os.strerror(e)
        self.sel.register(s, selectors.EVENT_READ, src)

    def run(self):
        t0 = time.monotonic()
        while not self.stopping.is_set() and time.monotonic() - t0 < self.limit:
            for key, _ in self.sel.select(0.2):
                try:
                    if key.fileobj.recv(4096):
                        continue  # a refusal's reply: its close follows
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    pass
                self.sel.unregister(key.fileobj)
                key.fileobj.close()
                self.reopened += 1
                self.open(key.data)

    def stop(self):
        self.stopping.set()
        self.thread.join(WAIT)
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        self.sel.close()


class StalledClients(unittest.TestCase):
    def test_reader_that_stops_reading_ends_its_child(self):
        """A scan and a sample whose client reads nothing: each child ends
        after send_timeout with a log line, and the sample's file goes."""
        d = harness.start(self, BIN, fork=True, env=sampler_env(), conf=conf(send_timeout=2))
        p = os.path.join(d.tmp, "g.tzl")
        fixture_gen(BIN, p, 400000)  # some megabytes of reply: more than the buffers take
        d.put_file(d.url(*ENT, "g.tzl"), p)
        bodies = [b'{"column": ["id", "k", "name", "v"]}', b'{"command": ["sample", "400000"]}']
        socks = []
        for body in bodies:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", d.port))
            s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" %
                      (d.url(*ENT).encode(), len(body), body))
            socks.append(s)
        try:
            wait_until(lambda: d.log()[1].count("reply made no progress for 2 s") == 2,
                       "both stalls in the log", 60)
            wait_until(lambda: not d.children(), "the stalled children to end")
            self.assertEqual(temporaries(d), [])
        finally:
            for s in socks:
                s.close()
        log = d.log()[1]
        self.assertIn("reply made no progress for 2 s: connection dropped\n", log)
        self.assertEqual(log.count("POST %s -> " % d.url(*ENT)), 2)

    def test_trickling_body_misses_its_deadline(self):
        """One byte every 0.3 s never goes silent for the idle limit, yet
        the request ends after body_timeout: 400, nothing left behind."""
        d = harness.start(self, BIN, fork=True, conf=conf(body_timeout=2))
        heads = [put_head(d, "t.bin", 1000),
                 b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" %
                 d.url(*ENT).encode()]
        replies = [None] * len(heads)

        def trickle(i):
            with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                s.sendall(heads[i])
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    if select.select([s], [], [], 0.3)[0]:
                        replies[i] = tzlclient.split_reply(tzlclient.recv_all(s))
                        return
                    try:
                        s.sendall(b"x")
                    except OSError:
                        pass

        threads = [threading.Thread(target=trickle, args=(i,)) for i in range(len(heads))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for r in replies:
            self.assertIsNotNone(r)
            want = "400 Bad Request - body not complete within 2 s"
            self.assertEqual((r[0], r[2]), (want, want.encode()))
        self.assertEqual(d.log()[1].count("request body not complete within 2 s\n"), 2)
        self.assertEqual(temporaries(d), [])
        wait_until(lambda: not d.children(), "the children to end")

    def test_body_below_the_minimum_rate_is_cut_after_the_grace(self):
        """Bodies that keep coming, never silent for the idle limit, but
        slower than min_rate end with 400 once the grace is over; a body at
        a few times the minimum goes through."""
        d = harness.start(self, BIN, fork=True, conf=conf(min_rate=1000, min_rate_grace=2))
        post = b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n" % \
            d.url(*ENT).encode()
        cases = [  # name, head, bytes sent every 0.1 s, body length, status
            ("slow put", put_head(d, "slow.bin", 100000), 10, 100000,
             "400 Bad Request - body slower than 1000 bytes/s"),
            ("slow post", post, 10, 10000, "400 Bad Request - body slower than 1000 bytes/s"),
            ("fair put", put_head(d, "fair.bin", 12000), 400, 12000, "200 OK"),
        ]
        out = {}

        def send(name, head, step, length, _):
            with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                t0 = time.monotonic()
                s.sendall(head)
                sent = 0
                while time.monotonic() - t0 < 30:
                    if select.select([s], [], [], 0.1)[0]:
                        break
                    if sent < length:
                        n = min(step, length - sent)
                        try:
                            s.sendall(b"x" * n)
                        except OSError:
                            break
                        sent += n
                out[name] = (tzlclient.split_reply(tzlclient.recv_all(s))[0],
                             time.monotonic() - t0)

        threads = [threading.Thread(target=send, args=c) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for name, _, _, _, status in cases:
            with self.subTest(name):
                st, took = out[name]
                self.assertEqual(st, status)
                if status != "200 OK":
                    self.assertGreaterEqual(took, 2.0, "cut before the grace was over")
                    self.assertLess(took, 10.0)
        self.assertEqual(d.log()[1].count("request body slower than 1000 bytes/s\n"), 2)
        with open(os.path.join(d.datadir, "base", *ENT, "fair.bin"), "rb") as f:
            self.assertEqual(f.read(), b"x" * 12000)
        self.assertEqual(temporaries(d), [])

    def slow_scan_reader(self):
        """A daemon with min_rate 20000 after a 2 s grace, an entity of some
        megabytes, and a connection with a small receive buffer that has
        sent a scan of all of it.  Returns the daemon, the scan's body and
        the socket, whose reply is still to be read."""
        d = harness.start(self, BIN, fork=True,
                          conf=conf(min_rate=20000, min_rate_grace=2, send_timeout=60))
        p = os.path.join(d.tmp, "g.tzl")
        fixture_gen(BIN, p, 400000)
        d.put_file(d.url(*ENT, "g.tzl"), p)
        body = b'{"column": ["id", "k", "name", "v"]}'
        req = (b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" %
               (d.url(*ENT).encode(), len(body), body))
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(WAIT)
        s.connect(("127.0.0.1", d.port))
        s.sendall(req)
        return d, body, s

    def test_reader_below_the_minimum_rate_is_dropped_after_the_grace(self):
        """A reader that takes some bytes every 0.1 s, never stalling for
        send_timeout, but far below min_rate loses its connection once the
        grace is over; a reader at full speed gets the whole stream."""
        d, body, s = self.slow_scan_reader()
        t0 = time.monotonic()
        got = 0
        got += trickle(s, 30)
        took = time.monotonic() - t0
        self.assertGreaterEqual(took, 2.0, "dropped before the grace was over")
        self.assertLess(took, 20.0, "never dropped")
        self.assertLess(got, 200000)
        log_has(d, "reply slower than 20000 bytes/s: connection dropped\n")

        st = tzlclient.parse_stream(d.raw("POST", d.url(*ENT), body))
        self.assertTrue(st.complete)
        self.assertEqual(len(tzlclient.stream_rows(st)), 400000)
        wait_until(lambda: not d.children(), "the children to end")

    def test_a_fast_start_does_not_buy_a_slow_hold(self):
        """A reader that takes its first megabyte at full speed and then
        trickles far below min_rate is dropped a grace after it slows, not
        after the long time that megabyte would pay for on average."""
        d, _, s = self.slow_scan_reader()
        got = 0
        while got < 1 << 20:   # 1 MiB pays for 52 s at 20000 bytes/s
            b = s.recv(65536)
            self.assertTrue(b, "the reply ended early")
            got += len(b)
        slowed = time.monotonic()
        trickle(s, 40)
        took = time.monotonic() - slowed
        self.assertLess(took, 15.0, "the fast start bought a long hold")
        log_has(d, "reply slower than 20000 bytes/s: connection dropped\n")


class Connections(unittest.TestCase):
    def test_burst_waits_in_the_backlog_and_is_served_in_turn(self):
        """300 connections made while the daemon accepts none all complete
        their handshake (the backlog holds them); with at most 4 children
        every one of them is then answered."""
        d = harness.start(self, BIN, fork=True,
                          conf=conf(max_children=4, max_children_per_addr=4))
        socks = []
        os.kill(d.pid, signal.SIGSTOP)
        try:
            for _ in range(300):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", d.port))
                socks.append(s)
            pending = list(socks)
            deadline = time.monotonic() + WAIT
            while pending and time.monotonic() < deadline:
                _, ready, _ = select.select([], pending, [], 0.5)
                for s in ready:
                    self.assertEqual(s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
                    pending.remove(s)
            self.assertEqual(len(pending), 0, "connections not taken by the backlog")
        finally:
            os.kill(d.pid, signal.SIGCONT)
        try:
            for s in socks:
                s.setblocking(True)
                s.settimeout(60)
                s.sendall(b"GET /v1 HTTP/1.1\r\nHost: x\r\n\r\n")
            for i, s in enumerate(socks):
                st, _, _ = tzlclient.split_reply(tzlclient.recv_all(s))
                self.assertEqual(st, "200 OK", i)
        finally:
            for s in socks:
                s.close()

    def test_cap_holds_new_connections_until_a_child_ends(self):
        d = harness.start(self, BIN, fork=True,
                          conf=conf(max_children=2, max_children_per_addr=2))
        holders = []
        for _ in range(2):  # uploads waiting for their body hold their children
            s = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
            s.sendall(put_head(d, "h.bin", 10))
            holders.append(s)
        wait_until(lambda: len(d.children()) == 2, "two children")
        late = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
        late.sendall(b"GET /v1 HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.5)
        self.assertEqual(len(d.children()), 2)
        self.assertEqual(select.select([late], [], [], 0)[0], [], "served beyond the cap")
        for s in holders:
            s.close()
        st, _, _ = tzlclient.split_reply(tzlclient.recv_all(late))
        late.close()
        self.assertEqual(st, "200 OK")

    def test_slow_connections_of_one_address_leave_the_others_served(self):
        """200 uploads from 127.0.0.1 that send their head and a byte, then
        go quiet: they get two of the eight children and wait for them in
        turn, while a client from 127.0.0.2 is served at once.  Once they
        are gone, 127.0.0.1 is served again."""
        d = harness.start(self, BIN, fork=True, conf=conf(max_children=8))
        slow = []
        try:
            for i in range(200):
                s = connect(d)
                s.sendall(put_head(d, "h%d.bin" % i, 1000000) + b"x")
                slow.append(s)
            wait_until(lambda: len(d.children()) >= 2, "children for 127.0.0.1")
            self.assertEqual(get_root(d, "127.0.0.2"), "200 OK")
            wait_until(lambda: len(d.children()) == 2, "two children for 127.0.0.1 alone")
        finally:
            for s in slow:
                s.close()
        self.assertEqual(get_root(d, "127.0.0.1"), "200 OK")

    def test_waiting_addresses_are_served_in_turn(self):
        """With one child, busy: 127.0.0.1 queues three requests, then
        127.0.0.2 one.  Once the child is free they are served one address
        at a time, not in the order they came."""
        d = harness.start(self, BIN, fork=True, conf=conf(max_children=1))
        holder = connect(d, "127.0.0.9")
        holder.sendall(put_head(d, "h.bin", 10))
        wait_until(lambda: len(d.children()) == 1, "the holder's child")
        socks = []
        try:
            for src, name in (("127.0.0.1", "a1"), ("127.0.0.1", "a2"), ("127.0.0.1", "a3"),
                              ("127.0.0.2", "b1")):
                s = connect(d, src)
                s.sendall(("GET /v1?%s HTTP/1.1\r\nHost: x\r\n\r\n" % name).encode())
                socks.append(s)
                time.sleep(0.2)  # arrival order is part of the case
            holder.close()
            for s in socks:
                tzlclient.recv_all(s)
        finally:
            holder.close()
            for s in socks:
                s.close()
        order = [l.split()[1] for l in d.log()[1].splitlines() if l.startswith("GET /v1?")]
        self.assertEqual(order, ["/v1?a1", "/v1?b1", "/v1?a2", "/v1?a3"])

    def test_idle_connections_of_four_addresses_leave_a_fifth_served(self):
        """Four addresses keep 160 idle connections each and open every one
        the daemon closes again: they fill every child with heads that
        never come and the daemon's queue with more.  A GET from a fifth
        address is still answered within 15 s: a freed child goes to the
        next address in turn, and the newcomer's connection gets a place
        in the queue."""
        d = harness.start(self, BIN, fork=True, conf=conf(max_children=16))
        flood = IdleFlood(d, ["127.0.0.%d" % i for i in range(1, 5)], 160)
        self.addCleanup(flood.stop)
        wait_until(lambda: len(d.children()) >= 16, "every child busy")
        time.sleep(1.0)  # the newcomer arrives with the queue full
        t0 = time.monotonic()
        with socket.create_connection(("127.0.0.1", d.port), timeout=15,
                                      source_address=("127.0.0.5", 0)) as s:
            s.sendall(b"GET /v1 HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                st = tzlclient.split_reply(tzlclient.recv_all(s))[0]
            except socket.timeout:
                st = "no reply"
        took = time.monotonic() - t0
        self.assertEqual(st, "200 OK", "after %.1f s" % took)
        self.assertLess(took, 15.0)

    def test_connections_beyond_those_held_are_refused_at_once(self):
        """With one child per address, 512 further connections of that
        address wait in the daemon; the ones after them get a 503 reply
        right away, and the first of the waiting is served once the child
        ends."""
        d = harness.start(self, BIN, fork=True, conf=conf(max_children=2))
        holder = connect(d)
        holder.sendall(put_head(d, "h.bin", 10))
        wait_until(lambda: len(d.children()) == 1, "the child of the first connection")
        socks = []
        try:
            for _ in range(512 + 3):
                s = connect(d)
                s.sendall(b"GET /v1 HTTP/1.1\r\nHost: x\r\n\r\n")
                socks.append(s)
            held, refused = socks[:512], socks[512:]
            for s in refused:
                raw = b""
                try:
                    while True:
                        b = s.recv(4096)
                        if not b:
                            break
                        raw += b
                except ConnectionResetError:
                    pass
                st, hd, body = tzlclient.split_reply(raw)
                self.assertEqual((st, hd["content-length"], body),
                                 ("503 Service Unavailable", "23", b"503 Service Unavailable"))
            self.assertEqual(select.select(held, [], [], 0.5)[0], [], "a held one answered")
            # the first refusal at once, as a line of its own; the two that
            # came within its second in one line once that second is over
            log = d.log()[1]
            self.assertEqual(log.count("connection from 127.0.0.1 refused with 503: "
                                       "512 connections already wait for their "
                                       "address's turn\n"), 1)
            wait_until(lambda: counted(REFUSED_LINE, d.log()[1], 1)[1] == 3, "the count of 3")
            # a storm of refusals: a line a second, every one counted
            t0 = time.monotonic()
            for _ in range(2000):
                connect(d).close()
            took = time.monotonic() - t0
            wait_until(lambda: counted(REFUSED_LINE, d.log()[1], 1)[1] == 2003,
                       "every refusal counted", 30)
            lines, _ = counted(REFUSED_LINE, d.log()[1], 1)
            self.assertLessEqual(lines, 2 + took + 2, "after %.1f s" % took)
            self.assertEqual(get_root(d, "127.0.0.2"), "200 OK")
            holder.close()
            st, _, _ = tzlclient.split_reply(tzlclient.recv_all(held[0]))
            self.assertEqual(st, "200 OK")
        finally:
            holder.close()
            for s in socks:
                s.close()


class LogStorm(unittest.TestCase):
    def test_connections_ended_before_a_request_log_a_line_a_second(self):
        """A lone connection closed before its head is logged at once, as
        ever.  Then two addresses open and close 2000 connections each:
        the log gets a line a second or so per address and kind, whose
        counts add up to every connection."""
        d = harness.start(self, BIN, fork=True)
        closed = "htreq_readbuf failed: clnt closed without valid req\n"
        # the harness's probe of the port is one such connection
        wait_until(lambda: closed in d.log()[1], "the probe's line")
        connect(d, "127.0.0.7").close()
        wait_until(lambda: d.log()[1].count(closed) == 2, "the lone line", 5.0)
        sources = ("127.0.0.1", "127.0.0.2")
        t0 = time.monotonic()
        for _ in range(2000):
            for src in sources:
                connect(d, src).close()
        took = time.monotonic() - t0

        def events():
            # the queue may fill meanwhile: a refusal is the other kind
            text = d.log()[1]
            return counted(EARLY_LINE, text)[1] + counted(REFUSED_LINE, text, 1)[1]

        wait_until(lambda: events() == 2 + 2 * 2000, "every connection counted", 60)
        time.sleep(1.5)  # nothing comes after the last count
        text = d.log()[1]
        self.assertEqual(events(), 2 + 2 * 2000)
        lines = counted(EARLY_LINE, text)[0] + counted(REFUSED_LINE, text, 1)[0]
        # per address and kind: the first line, one a second, the last count
        self.assertLessEqual(lines, 2 + 2 * 2 * (took + 3), "after %.1f s" % took)
        self.assertRegex(text, r"htreq_readbuf failed: clnt closed without valid req "
                               r"\(\d+ times from 127\.0\.0\.[12]\)\n")
        # the daemon still serves, and logs a request as ever
        self.assertEqual(get_root(d, "127.0.0.3"), "200 OK")
        log_has(d, "GET /v1 -> 200 OK\n")

    def test_a_stop_writes_the_counts_held_back(self):
        """200 connections closed before a request, then SIGTERM within the
        second, while the log still holds their count back: the daemon
        writes it before it ends."""
        d = harness.start(self, BIN, fork=True)
        wait_until(lambda: counted(EARLY_LINE, d.log()[1])[1] == 1, "the probe's line")
        socks = [connect(d, "127.0.0.9") for _ in range(200)]
        for s in socks:
            s.shutdown(socket.SHUT_WR)
        for s in socks:  # closed by its child, which then ends
            self.assertEqual(s.recv(1), b"")
            s.close()
        wait_until(lambda: not d.children(), "every connection's child to be reaped")
        d.stop_daemon()
        self.assertEqual(counted(EARLY_LINE, d.log()[1])[1], 1 + 200)


class Temporaries(unittest.TestCase):
    def start_with_slow_sampler(self):
        """A forking daemon whose sampler writes 100000 bytes and then
        hangs, over an entity with one partition."""
        fake = tempfile.mkdtemp(prefix="hutchd-slowsamp-")
        self.addCleanup(shutil.rmtree, fake)
        with open(os.path.join(fake, "tzlsamp"), "w") as f:
            f.write("#!/bin/sh\nhead -c 100000 /dev/zero\nexec sleep 60\n")
        os.chmod(os.path.join(fake, "tzlsamp"), 0o755)
        d = harness.start(self, BIN, fork=True, env=sampler_env(fake))
        p = os.path.join(d.tmp, "s.tzl")
        fixture(BIN, p, "id int32", [(1,)])
        d.put_file(d.url(*ENT, "s.tzl"), p)
        return d

    def test_stop_signal_to_the_group_leaves_nothing(self):
        """The service manager's SIGTERM to the daemon's process group in
        the middle of an upload and of a sample: both temporaries go.  The
        sample's file is private while it exists."""
        d = self.start_with_slow_sampler()

        up = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
        up.sendall(put_head(d, "big.tzl", 1 << 30) + b"\0" * 100000)
        samp = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
        samp.sendall(b'POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 28\r\n\r\n'
                     b'{"command": ["sample", "5"]}' % d.url(*ENT).encode())
        tmpdir = os.path.join(d.datadir, "tmp")

        def sampling():
            names = [n for n in os.listdir(tmpdir) if n.endswith(".tmp")]
            return names if names and os.path.getsize(os.path.join(tmpdir, names[0])) else None

        names = wait_until(sampling, "the sample's output")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tmpdir, names[0])).st_mode), 0o600)
        wait_until(lambda: len(temporaries(d)) == 3, "the upload's temporary and its record")
        os.killpg(d.pid, signal.SIGTERM)
        wait_until(lambda: not harness.procs_in(d.datadir), "every process to end")
        up.close()
        samp.close()
        self.assertEqual(temporaries(d), [])

    def upload_in_flight(self, d, name):
        """Starts an upload of a sound tazel file and sends half of it;
        returns the socket and the rest of the body once the upload's
        temporary and its record exist."""
        p = os.path.join(d.tmp, "up.tzl")
        fixture_gen(BIN, p, 5000)
        with open(p, "rb") as f:
            data = f.read()
        half = len(data) // 2
        s = socket.create_connection(("127.0.0.1", d.port), timeout=60)
        self.addCleanup(s.close)
        s.sendall(put_head(d, name, len(data)) + data[:half])
        wait_until(lambda: len(temporaries(d)) == 2, "the upload's temporary and its record")
        return s, data, data[half:]

    def finish_upload(self, d, s, name, data, rest):
        s.sendall(rest)
        st, _, body = tzlclient.split_reply(tzlclient.recv_all(s))
        self.assertEqual((st, body), ("200 OK", b""))
        with open(os.path.join(d.datadir, "base", *ENT, name), "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(temporaries(d), [])

    def test_upload_record_survives_interrupted_and_short_writes(self):
        """The record of an upload is written whole even when writes to
        files are interrupted and cut short; the upload succeeds and
        leaves no temporary."""
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.path.join(BIN, "libshort_write.so")
        # the shim comes before the sanitizer's runtime in the load order
        env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0"
        d = harness.start(self, BIN, env=env)
        st, _, body = d.request("PUT", d.url(*ENT, "p.bin"), b"0123456789" * 10)
        self.assertEqual(st, "200 OK", body)
        with open(os.path.join(d.datadir, "base", *ENT, "p.bin"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789" * 10)
        self.assertEqual(temporaries(d), [])

    def test_restart_keeps_the_files_of_uploads_in_flight(self):
        """The daemon restarted while one of its children still receives an
        upload: the new daemon's sweep leaves the upload's files alone, and
        the upload completes."""
        d = harness.start(self, BIN, fork=True)
        s, data, rest = self.upload_in_flight(d, "p.tzl")
        before = temporaries(d)
        d.restart()
        self.assertEqual(temporaries(d), before)
        self.assertNotIn("removed leftover", d.log()[1])
        self.finish_upload(d, s, "p.tzl", data, rest)

    def test_delete_during_an_upload(self):
        """A DELETE of the entity, or of a level above it, while an upload
        into it is under way: the DELETE removes everything there is, and the
        upload still completes afterwards, as if it had begun after the
        DELETE."""
        d = harness.start(self, BIN, fork=True)
        for level in (3, 1):
            with self.subTest(level=level):
                s, data, rest = self.upload_in_flight(d, "p.tzl")
                st, _, _ = d.request("DELETE", d.url(*ENT[:level]))
                self.assertEqual(st, "200 OK")
                self.assertFalse(os.path.exists(os.path.join(d.datadir, "base", *ENT[:level])))
                self.finish_upload(d, s, "p.tzl", data, rest)
                st, _, body = d.request("GET", d.url(*ENT))
                self.assertEqual((st, [f["name"] for f in json.loads(body)]), ("200 OK", ["p.tzl"]))
        log = d.log()[1]
        self.assertEqual(log.count("upload temporary removed by a deletion"), 2)
        # what failed on the way to the copy is no failure of the upload
        put = "PUT %s -> " % d.url(*ENT, "p.tzl")
        self.assertEqual([ln for ln in log.splitlines() if ln.startswith(put)], [put + "200 OK"] * 2)

    def test_restart_removes_what_killed_children_left(self):
        """Children killed outright (SIGKILL, no handler runs) in the middle
        of an upload and of a sample: their locks die with them, and the
        next start removes their files."""
        d = self.start_with_slow_sampler()
        s, _, _ = self.upload_in_flight(d, "big.tzl")
        samp = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
        self.addCleanup(samp.close)
        samp.sendall(b'POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 28\r\n\r\n'
                     b'{"command": ["sample", "5"]}' % d.url(*ENT).encode())
        left = wait_until(lambda: (lambda t: t if len(t) == 3 else None)(temporaries(d)),
                          "the sample's output beside the upload's files")
        os.killpg(d.pid, signal.SIGKILL)
        wait_until(lambda: not harness.live_procs_in(d.datadir), "every process to end")
        self.assertEqual(temporaries(d), left)
        d.restart()
        self.assertEqual(temporaries(d), [])
        log = d.log()[1]
        for t in left:
            self.assertIn("removed leftover temporary file %s\n" % t, log)

    def test_restart_removes_leftovers_of_its_own_naming(self):
        edir = os.path.join("base", *ENT)
        # (name in tmp/, content or None, path it names: removed?)
        records = [
            ("1a-2b-3c.put", "base/db/s/e/.1a-2b-3c.tmp", True),
            ("4-5-6.put", "base/db/s/e/p.tzl", False),          # not an upload temporary
            ("4-5-7.put", "base/db/s/.e/.4-5-7.tmp", False),    # hidden level
            ("4-5-8.put", "base/db/s/e/f/.4-5-8.tmp", False),   # too deep
            ("4-5-9.put", "tmp/../base/db/s/e/.4-5-9.tmp", False),
        ]
        kept = ["notours.tmp", "1a-2b.tmp", "1A-2B-3C.tmp", "1-2-3.tzl", "x-1-2.put"]
        gone = ["7f-0-1234.tmp"]

        def plant(datadir):
            os.makedirs(os.path.join(datadir, edir, "f"))
            os.makedirs(os.path.join(datadir, "tmp"))
            for name, target, _ in records:
                with open(os.path.join(datadir, "tmp", name), "w") as f:
                    f.write(target)
                os.makedirs(os.path.dirname(os.path.join(datadir, target)), exist_ok=True)
                open(os.path.join(datadir, target), "w").close()
            for name in kept + gone:
                open(os.path.join(datadir, "tmp", name), "w").close()

        d = harness.start(self, BIN, fork=True, prepare=plant)
        left = set(os.listdir(os.path.join(d.datadir, "tmp")))
        self.assertEqual(left, set(kept))
        for name, target, removed in records:
            self.assertEqual(os.path.exists(os.path.join(d.datadir, target)), not removed, name)
        self.assertIn("removed leftover temporary file tmp/7f-0-1234.tmp\n", d.log()[1])


class Sampling(unittest.TestCase):
    def test_thousands_of_partitions_with_long_names(self):
        """30,000 partitions of 60-byte names under long level names: more
        than the usual limit of a program's arguments, as paths or as names;
        every entity that scans samples."""
        d = harness.start(self, BIN, env=sampler_env())
        p = os.path.join(d.tmp, "s.tzl")
        fixture(BIN, p, "id int32", [(1,), (2,)])
        levels = ("d" * 200, "s" * 200, "e" * 200)
        edir = os.path.join(d.datadir, "base", *levels)
        os.makedirs(edir)
        for i in range(30000):
            os.link(p, os.path.join(edir, "%s%06d.tzl" % ("n" * 50, i)))
        st = tzlclient.parse_stream(d.raw("POST", d.url(*levels),
                                          b'{"command": ["sample", "10"]}'))
        self.assertTrue(st.complete)
        rows = tzlclient.stream_rows(st)
        self.assertEqual(len(rows), 10)
        self.assertTrue(set(rows) <= {(1,), (2,)})
        self.assertEqual(temporaries(d), [])


class Launching(unittest.TestCase):
    def test_detached_daemon_keeps_no_inherited_descriptor(self):
        """Like `hutchd -D d 5>&1 | cat`: the reader of a pipe the launcher
        inherited sees its end once the launcher has exited."""
        r, w = os.pipe()
        try:
            harness.start(self, BIN, fork=True, pass_fds=(w,))
            os.close(w)
            w = None
            self.assertTrue(select.select([r], [], [], WAIT)[0], "the pipe is still held")
            self.assertEqual(os.read(r, 100), b"")
        finally:
            os.close(r)
            if w is not None:
                os.close(w)


    def test_launcher_reports_how_the_start_ended(self):
        """The launcher waits for the detached daemon: status 0 only once it
        listens; otherwise the error on the launcher's standard error, status
        1, and no daemon left."""
        dd = harness.DataDir()
        self.addCleanup(dd.cleanup)
        # The port is held from the moment it is chosen: a free port picked
        # now and bound later can go to another test's client meanwhile.
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("0.0.0.0", 0))
        port = taken.getsockname()[1]
        dd.write_conf("port = %d\n" % port)
        logpath = os.path.join(dd.path, "log")

        def port_taken():
            taken.listen(1)
            return taken.close

        def log_not_a_directory():
            open(logpath, "w").close()
            return lambda: os.remove(logpath)

        cases = [  # what goes wrong, what the launcher says
            (port_taken, r"ERROR: bind\(\) failed on port %d - Address already in use\n" % port),
            (log_not_a_directory, r"logfile name log/hutchd-[0-9_-]+\.log\nfopen: Not a directory\n"),
        ]
        for spoil, said in cases:
            with self.subTest(case=spoil.__name__):
                mend = spoil()
                r = harness.call(BIN, ["-D", dd.path])
                self.assertEqual((r.returncode, r.stdout), (1, ""))
                self.assertRegex(r.stderr, "^%s$" % said)
                wait_until(lambda: not harness.live_procs_in(dd.path), "no daemon")
                mend()
        r = harness.call(BIN, ["-D", dd.path])
        procs = harness.live_procs_in(dd.path)
        for p in procs:
            self.addCleanup(os.kill, p.pid, signal.SIGTERM)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(harness.connectable(port), "the launcher returned before the daemon listens")


class Requests(unittest.TestCase):
    def test_expect_100_continue(self):
        """The interim reply comes before the body is read, and only when a
        body is going to be read."""
        d = harness.start(self, BIN)
        p = os.path.join(d.tmp, "s.tzl")
        fixture(BIN, p, "id int32", [(1,)])
        with open(p, "rb") as f:
            data = f.read()
        cont = b"HTTP/1.1 100 Continue\r\n\r\n"
        # continue: 100 first, then the body; direct: the reply needs no
        # body; silent: an expectation we do not know, the body is just read
        cases = [  # method, url, body, Expect value, what comes first, final status
            ("PUT", d.url(*ENT, "c.tzl"), data, "100-continue", "continue", "200 OK"),
            ("PUT", d.url(*ENT, "c.bin"), b"abc", "100-CONTINUE  ", "continue", "200 OK"),
            ("POST", d.url(*ENT), b'{"command": ["meta"]}', "100-Continue", "continue", "200 OK"),
            ("PUT", d.url(*ENT, "z.bin"), b"", "100-continue", "direct", "200 OK"),
            ("PUT", d.url(*ENT), b"abc", "100-continue", "direct",
             "400 Bad Request - invalid url"),
            ("PUT", d.url(*ENT, "n.bin"), b"abc", "200-ok", "silent", "200 OK"),
        ]
        for method, url, body, expect, first, final in cases:
            with self.subTest(url=url, expect=expect):
                with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                    s.sendall(("%s %s HTTP/1.1\r\nHost: x\r\nexpect: %s\r\nContent-Length: %d"
                               "\r\n\r\n" % (method, url, expect, len(body))).encode())
                    if first == "continue":
                        got = b""
                        while len(got) < len(cont):
                            b = s.recv(len(cont) - len(got))
                            self.assertTrue(b, got)
                            got += b
                        self.assertEqual(got, cont)
                    elif first == "silent":
                        self.assertEqual(select.select([s], [], [], 0.5)[0], [])
                    if first != "direct":
                        s.sendall(body)
                    st, _, _ = tzlclient.split_reply(tzlclient.recv_all(s))
                    self.assertEqual(st, final)
        for name, want in (("c.tzl", data), ("c.bin", b"abc"), ("n.bin", b"abc")):
            with open(os.path.join(d.datadir, "base", *ENT, name), "rb") as f:
                self.assertEqual(f.read(), want, name)

    def test_longest_partition_names_upload(self):
        d = harness.start(self, BIN)
        p = os.path.join(d.tmp, "s.tzl")
        fixture(BIN, p, "id int32", [(1,)])
        for n in (240, 255):
            name = "p" * (n - 4) + ".tzl"
            with self.subTest(n=n):
                d.put_file(d.url(*ENT, name), p)
                self.assertTrue(os.path.isfile(os.path.join(d.datadir, "base", *ENT, name)))
        self.assertEqual(temporaries(d), [])

    def test_limit_keys_in_the_configuration(self):
        dd = harness.DataDir()
        self.addCleanup(dd.cleanup)
        for key in ("max_children", "body_timeout", "send_timeout", "min_rate", "min_rate_grace",
                    "max_children_per_addr"):
            for value in ("0", "-1", "abc", "10x", "0x10", "+5", "", "99999999999"):
                with self.subTest(key=key, value=value):
                    dd.write_conf("%s = 3\n%s = %s\n" % (key, key, value))
                    r = harness.call(BIN, ["-n", "-D", dd.path])
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr, "ERROR: invalid value in config file for key "
                                     "%s on line 2: %s (a decimal number from 1 to 2147483647)\n"
                                     % (key, value or '""'))
            # a sound value draws no warning: only the bad port that follows speaks
            dd.write_conf("%s = 7\nport = 0\n" % key)
            r = harness.call(BIN, ["-n", "-D", dd.path])
            self.assertEqual(r.stderr, "ERROR: invalid value in config file for key port on "
                             "line 2: 0 (a number from 1 to 65535, decimal or 0x hexadecimal)\n")


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
