"""hutchd takes every request at its word or refuses it: URL names that
decode to control bytes, request framing (Content-Length, Transfer-Encoding,
the protocol version), POST bodies with bytes after the JSON value, JSON
strings as any standard encoder writes them, and a log that no request can
forge lines into.  argv[1] is the directory of the programs."""
import json
import os
import re
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import WAIT, env_with_tools, exchange, fixture, store, wait_until  # noqa: E402

BIN = None
SCHEMA = "id int32, city cstr"

BAD_URL = "400 Bad Request - invalid url"
BAD_LENGTH = "400 Bad Request - invalid content length"
BAD_CONTENT = "400 Bad Request - invalid content: "
NO_LENGTH = "411 Length Required"
CODED = "501 Not Implemented - transfer encoding"
BAD_HEADER = "400 Bad Request - invalid header"


def make_file(d, name, rows, schema=SCHEMA):
    return harness.fixture_bytes(d, BIN, name, schema, rows)


def upload(d, url, data):
    st, _, b = d.request("PUT", url, data)
    assert st == "200 OK", (url, st, b)


def send(d, head, body=b""):
    """One request as raw bytes, head lines joined by CRLF; the reply."""
    data = "\r\n".join(head).encode("latin-1") + b"\r\n\r\n" + body
    return exchange(d.port, data)


def assert_error(test, raw, want):
    st, hdr, b = tzlclient.split_reply(raw)
    test.assertEqual((st, b), (want, want.encode()))
    test.assertEqual(hdr.get("content-length"), str(len(want)))
    test.assertEqual(hdr.get("content-type"), "application/plain")


def stream_ids(raw):
    st = tzlclient.parse_stream(raw)
    assert st.complete, raw[-200:]
    return sorted(v for rows in tzlclient.stream_rows(st) for v in rows[:1])


class UrlNames(unittest.TestCase):
    def test_control_bytes_in_a_name_are_an_invalid_url(self):
        d = harness.start(self, BIN)
        victim = make_file(d, "v.tzl", [(1, "a"), (2, "b")])
        other = make_file(d, "o.tzl", [(9, "z")])
        upload(d, "/v1/victim/s/e/p.tzl", victim)
        cases = [
            ("DELETE", "/v1/victim%00zz"),
            ("DELETE", "/v1/victim%00zz/s/e"),
            ("DELETE", "/v1/victim/s%00/e"),
            ("DELETE", "/v1/victim/s/e/p.tzl%00.txt"),
            ("DELETE", "/v1/victim/s/e%0a"),
            ("DELETE", "/v1/victim%7f"),
            ("GET", "/v1/victim%00zz"),
            ("GET", "/v1/victim/s%1f"),
            ("GET", "/v1/victim/s/e/p.tzl%00.txt"),
            ("POST", "/v1/victim/s/e%00zz"),
            ("POST", "/v1/victim/s/e%0d"),
            ("PUT", "/v1/victim/s/e/p.tzl%00.txt"),
            ("PUT", "/v1/victim/s/e/p.tzl%09"),
            ("PUT", "/v1/victim/s/e%01/p.tzl"),
        ]
        for method, url in cases:
            with self.subTest(method=method, url=url):
                body = other if method == "PUT" else None
                assert_error(self, d.raw(method, url, body), BAD_URL)
        # a raw control byte in the target is refused the same way
        assert_error(self, send(d, ["DELETE /v1/victim\x0bzz HTTP/1.1", "Host: x"]), BAD_URL)
        with open(store(d, "victim", "s", "e", "p.tzl"), "rb") as f:
            self.assertEqual(f.read(), victim)
        self.assertEqual(sorted(os.listdir(store(d))), ["victim"])
        self.assertEqual(os.listdir(store(d, "victim", "s", "e")), ["p.tzl"])


class Framing(unittest.TestCase):
    def test_content_length_is_decimal_digits(self):
        d = harness.start(self, BIN)
        url = "/v1/db/s/e/x.bin"
        raw = send(d, ["PUT %s HTTP/1.1" % url, "Host: x", "Content-Length: 010"], b"0123456789")
        self.assertEqual(tzlclient.split_reply(raw)[0], "200 OK")
        with open(store(d, "db", "s", "e", "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        # an identical repeat frames the body no differently
        raw = send(d, ["PUT %s HTTP/1.1" % url, "Host: x", "Content-Length: 3",
                       "content-length: 003"], b"abc")
        self.assertEqual(tzlclient.split_reply(raw)[0], "200 OK")
        with open(store(d, "db", "s", "e", "x.bin"), "rb") as f:
            self.assertEqual(f.read(), b"abc")

    def test_doubtful_framing_is_refused_before_the_body(self):
        d = harness.start(self, BIN)
        ent = "/v1/db/s/e"
        d.put_file(ent + "/p.tzl", self._file(d))
        pre = "POST %s HTTP/1.1" % ent
        put = "PUT %s/new.bin HTTP/1.1" % ent
        cases = [  # head lines after the request line, body, expected status
            ([put, "Content-Length: 0x10"], b"0123456789abcdef", BAD_LENGTH),
            ([put, "Content-Length: 5abc"], b"01234", BAD_LENGTH),
            ([put, "Content-Length: +5"], b"01234", BAD_LENGTH),
            ([put, "Content-Length: "], b"", BAD_LENGTH),
            ([put, "Content-Length: 3", "Content-Length: 5"], b"01234", BAD_LENGTH),
            ([put, "Content-Length: 99999999999999999999"], b"", BAD_LENGTH),
            ([put, "Transfer-Encoding: chunked"], b"5\r\nhello\r\n0\r\n\r\n", CODED),
            ([put, "Transfer-Encoding: chunked", "Content-Length: 5"], b"hello", CODED),
            ([put], b"", NO_LENGTH),
            ([pre, "Content-Length: -1"], b"", BAD_LENGTH),
            ([pre, "Content-Length: 2", "Content-Length: 4"], b"{}{}", BAD_LENGTH),
            ([pre, "Transfer-Encoding: chunked"], b"2\r\n{}\r\n0\r\n\r\n", CODED),
            (["GET %s HTTP/1.1" % ent, "Content-Length: x"], b"", BAD_LENGTH),
            (["DELETE %s HTTP/1.1" % ent, "Transfer-Encoding: gzip"], b"", CODED),
            # header lines a proxy in front may read as the header they resemble
            ([pre, "Content-Length : 18"], b'{"column": ["id"]}', BAD_HEADER),
            ([pre, "Transfer-Encoding\t: chunked"], b"2\r\n{}\r\n0\r\n\r\n", BAD_HEADER),
            ([put, "Content-Length: 5", "X: y", " Transfer-Encoding: chunked"], b"hello",
             BAD_HEADER),
            ([put, "Content-Length: 5\rTransfer-Encoding: chunked"], b"hello", BAD_HEADER),
            ([put + "\rX: y", "Content-Length: 5"], b"hello", BAD_HEADER),
        ]
        for head, body, want in cases:
            with self.subTest(head=head):
                assert_error(self, send(d, head[:1] + ["Host: x"] + head[1:], body), want)
        self.assertEqual(os.listdir(store(d, "db", "s", "e")), ["p.tzl"])
        # no length and no body: still the count-only request of "{}"
        st = tzlclient.parse_stream(send(d, [pre, "Host: x"]))
        self.assertTrue(st.complete)
        self.assertEqual([(p.cno, p.nrow) for b in st.batches for p in b], [(-1, 2)])

    def test_a_refused_body_does_not_reset_the_reply(self):
        # Refused on its head, the request's megabyte of body is still on
        # its way: the client must get the whole reply and then an orderly
        # end, not a reset that may destroy the reply before it is read.
        d = harness.start(self, BIN)
        body = b"x" * (1 << 20)
        for head, want in [(["PUT /v1/db/s/e/big.bin HTTP/1.1"], NO_LENGTH),
                           (["PUT /v1/db/s/e/big.bin HTTP/1.1", "Transfer-Encoding: chunked"],
                            CODED),
                           (["POST /v1/db/s/e HTTP/1.1", "Content-Length: %d" % len(body)],
                            BAD_CONTENT + "body of 1048576 bytes, more than 32768")]:
            with self.subTest(head=head):
                data = "\r\n".join(head[:1] + ["Host: x"] + head[1:]).encode() + b"\r\n\r\n"
                with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                    s.sendall(data + body)
                    got = b""
                    while True:
                        b = s.recv(1 << 16)   # a reset raises here
                        if not b:
                            break
                        got += b
                assert_error(self, got, want)
        self.assertFalse(os.path.exists(store(d, "db")))

    def _file(self, d):
        p = os.path.join(d.tmp, "p.tzl")
        fixture(BIN, p, SCHEMA, [(1, "a"), (2, "b")])
        return p

    def test_only_http_1_1_is_served(self):
        d = harness.start(self, BIN)
        for line in ["GET /v1 HTTP/1.2", "GET /v1 HTTP/2", "GET /v1 http/1.1", "GET /v1 FOO",
                     "GET /v1", "GET /v1 "]:
            with self.subTest(line=line):
                self.assertEqual(send(d, [line, "Host: x"]), b"")
        wait_until(lambda: d.stderr_text().count(
            "htreq_parse failed: htreq_parse: protocol not supported\n") == 6, "the log lines")
        self.assertNotIn(" -> ", d.stderr_text())
        st, _, b = d.request("GET", "/v1")
        self.assertEqual((st, b), ("200 OK", b"[]"))

    def test_nothing_may_follow_the_json_body(self):
        d = harness.start(self, BIN)
        ent = "/v1/db/s/e"
        d.put_file(ent + "/p.tzl", self._file(d))
        for body, at in [(b'{"column": ["id"]} x', 19), (b'{}{}', 2), (b'{"column": ["id"]}]', 18),
                         (b'{"column": ["id"]}\x00{"column": ["city"]}', 18)]:
            with self.subTest(body=body):
                assert_error(self, d.raw("POST", ent, body), BAD_CONTENT + "not JSON at byte %d" % at)
        raw = d.raw("POST", ent, b' {"column": ["id"]}\r\n\t ')
        self.assertEqual(stream_ids(raw), [1, 2])


class StrictRequests(unittest.TestCase):
    """Requests that were once served as something their client never
    asked for: each is refused, and the sound neighbour of each is still
    served."""

    def test_a_doubtful_head_is_refused(self):
        d = harness.start(self, BIN)
        ent = "/v1/db/s/e"
        upload(d, ent + "/p.tzl", make_file(d, "p.tzl", [(1, "a"), (2, "b")]))
        for head in [["GET /v1 HTTP/1.1", "Host: x", "Host: y"],
                     ["GET /v1 HTTP/1.1", "Host: x", "host: x"],
                     ["GET /v1 HTTP/1.1", "Host: x", "X-No-Colon"],
                     ["POST %s HTTP/1.1" % ent, "Host: x", "Content-Length 18"]]:
            with self.subTest(head=head):
                assert_error(self, send(d, head), BAD_HEADER)
        st, _, b = tzlclient.split_reply(send(d, ["GET /v1 HTTP/1.1", "Host: x"]))
        self.assertEqual((st, b), ("200 OK", b'["db"]'))

    def test_json_is_read_strictly(self):
        d = harness.start(self, BIN)
        ent = "/v1/db/s/e"
        upload(d, ent + "/p.tzl", make_file(d, "p.tzl", [(1, "a"), (2, "b")]))
        for body, why in [(b'{"command": []}', '"command" is not a list of 1 to 49 strings'),
                          (b'{"column": ["id" "city"]}', "not JSON at byte 17"),
                          (b'{"column": ["id",, "city"]}', "not JSON at byte 17"),
                          (b'{"column": ["id"],}', "not JSON at byte 18"),
                          (b'{"column": ["id"], "fragment": [0 2]}', "not JSON at byte 34")]:
            with self.subTest(body=body):
                assert_error(self, d.raw("POST", ent, body), BAD_CONTENT + why)
        raw = d.raw("POST", ent, b'{"column": ["id", "city"], "fragment": [0, 2]}')
        self.assertEqual(stream_ids(raw), [1, 2])

    def test_a_body_without_length_is_refused(self):
        d = harness.start(self, BIN)
        ent = "/v1/db/s/e"
        upload(d, ent + "/p.tzl", make_file(d, "p.tzl", [(1, "a"), (2, "b")]))
        pre = "POST %s HTTP/1.1" % ent
        for body in [b'{"column": ["no_such_column"]}', b'{"command": ["sample", "1"]}',
                     b"garbage"]:
            with self.subTest(body=body):
                assert_error(self, send(d, [pre, "Host: x"], body), NO_LENGTH)
        # the body in a write of its own, a moment after the head, as many
        # clients send it
        for gap in [0, 0.02, 0.05]:
            with self.subTest(gap=gap), socket.create_connection(("127.0.0.1", d.port),
                                                                 timeout=WAIT) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(("%s\r\nHost: x\r\n\r\n" % pre).encode())
                time.sleep(gap)
                s.sendall(b'{"column": ["no_such_column"]}')
                assert_error(self, tzlclient.recv_all(s), NO_LENGTH)
        # with a length, or with neither length nor body, it is served
        st = tzlclient.parse_stream(send(d, [pre, "Host: x"]))
        self.assertEqual([(p.cno, p.nrow) for b in st.batches for p in b], [(-1, 2)])
        self.assertEqual(stream_ids(d.raw("POST", ent, b'{"column": ["id"]}')), [1, 2])


class StreamEnds(unittest.TestCase):
    def test_a_stream_cut_by_a_later_file_ends_in_the_cut_text(self):
        # Once the stream began, a file that does not read cuts it with the
        # one text a client knows a cut stream by, whatever failed.
        d = harness.start(self, BIN)
        good = make_file(d, "g.tzl", [(1, "a"), (2, "b")])
        for body in [b"{}", b'{"column": ["id"]}']:
            edir = store(d, "db", "s", "e")
            shutil.rmtree(edir, ignore_errors=True)
            os.makedirs(edir)
            for name in ["a.tzl", "b.tzl"]:
                with open(os.path.join(edir, name), "wb") as f:
                    f.write(good)
            # a junk file that the directory does not list first
            for i in range(20):
                junk = os.path.join(edir, "junk%d.tzl" % i)
                with open(junk, "wb") as f:
                    f.write(b"not a table")
                if os.listdir(edir)[0] != os.path.basename(junk):
                    break
                os.remove(junk)
            with self.subTest(body=body):
                raw = d.raw("POST", "/v1/db/s/e", body)
                self.assertEqual(tzlclient.split_reply(raw)[0], "200 OK")
                st = tzlclient.parse_stream(raw)
                self.assertFalse(st.complete)
                self.assertEqual(st.rest, b"400 Bad Request")

    def test_a_client_that_went_away_is_logged_so(self):
        d = harness.start(self, BIN)
        big = os.path.join(d.tmp, "big.tzl")
        harness.fixture_gen(BIN, big, 1100000)
        d.put_file("/v1/db/s/big/p.tzl", big)
        with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            body = b'{"column": ["id", "k", "name", "v"]}'
            s.sendall(b"POST /v1/db/s/big HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
                      % (len(body), body))
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200 OK"))
            # gone without a word: a reset, with the rest of the reply unread
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        text = wait_until(lambda: (lambda t: t if "POST /v1/db/s/big -> " in t else None)
                          (d.stderr_text()), "the log line")
        self.assertIn("POST /v1/db/s/big -> 200 OK - connection lost\n", text)
        # the daemon serving in turn says the same, never an error it did not send
        self.assertNotIn("400 Bad Request", text)


class JsonStrings(unittest.TestCase):
    def test_strings_mean_what_a_json_encoder_wrote(self):
        d = harness.start(self, BIN)
        ent = "/v1/geo/s/cities"
        upload(d, ent + "/a.tzl", make_file(d, "a.tzl", [(1, "Aarau"), (2, "Bern")]))
        upload(d, ent + "/z.tzl", make_file(d, "z.tzl", [(3, "Z\u00fcrich"), (4, "Zug")]))
        for literal in ["Z\u00fcrich", ["Zug", "Z\u00fcrich"]]:
            op = "in" if isinstance(literal, list) else "=="
            body = json.dumps({"column": ["id", "city"], "condition": [["city", op, literal]]})
            self.assertIn("\\u00fc", body)   # the encoder escaped it
            with self.subTest(body=body):
                self.assertEqual(stream_ids(d.raw("POST", ent, body.encode())), [3, 4])
        # a name with a quote, and one written with escapes to the letter
        upload(d, "/v1/geo/s/q/p.tzl", make_file(d, "q.tzl", [(5, 7)], 'size"in int32, n int32'))
        for body in [json.dumps({"column": ['size"in']}),
                     '{"column": ["\\u0073ize\\"in"], "condition": [["size\\u0022in", ">=", "5"]]}']:
            with self.subTest(body=body):
                self.assertEqual(stream_ids(d.raw("POST", "/v1/geo/s/q", body.encode())), [5])
        for body, why in [(b'{"column": ["id"], "condition": [["city", "==", "\\ud800"]]}',
                           "NUL or lone surrogate at byte 49"),
                          (b'{"column": ["id"], "condition": [["city", "==", "\\udc00x"]]}',
                           "NUL or lone surrogate at byte 49"),
                          (b'{"column": ["i\\u0000d"]}', "NUL or lone surrogate at byte 14"),
                          (b'{"column": ["a\tb"]}', "not JSON at byte 14")]:
            with self.subTest(body=body):
                assert_error(self, d.raw("POST", ent, body), BAD_CONTENT + why)


class Log(unittest.TestCase):
    def test_no_request_forges_a_log_line(self):
        d = harness.start(self, BIN, options=["-v"], env=env_with_tools(BIN))
        ent = ("db", "s", "e")
        upload(d, "/v1/db/s/e/p.tzl", make_file(d, "p.tzl", [(1, "a")]))
        # a name an operator put into the store
        shutil.copy(store(d, *ent, "p.tzl"), store(d, *ent, "evil\nforged 1.tzl"))
        send(d, ["GET /v1/a%0aforged%202 HTTP/1.1", "Host: x"])
        send(d, ["GET /v1/a\x1b[2Jforged\x0b3 HTTP/1.1", "Host: x"])
        d.raw("POST", "/v1/db/s/e", b'{"column":\n["id"]}')
        if os.path.exists(os.path.join(BIN, "tzlsamp")):
            d.raw("POST", "/v1/db/s/e", b'{"command": ["sample", "1"]}')
        d.request("GET", "/v1/end")
        text = wait_until(lambda: (lambda t: t if "GET /v1/end -> " in t else None)
                          (d.stderr_text()), "the log lines")
        for line in text.splitlines():
            self.assertFalse(line.startswith("forged"), line)
            self.assertFalse(line.startswith('["id"]'), line)
        for c in "\x0b\x1b":
            self.assertNotIn(c, text)
        self.assertIn('  post body: {"column":\\x0a["id"]}\n', text)
        self.assertIn("GET /v1/a\\x1b[2Jforged\\x0b3 HTTP/1.1\n", text)
        self.assertIn("do_scan: scanning base/db/s/e/evil\\x0aforged 1.tzl\n", text)
        self.assertRegex(text, r"do_sample: in base/db/s/e: tzlsamp -- 1 .*evil\\x0aforged 1\.tzl")

    def test_a_stalled_body_is_logged(self):
        d = harness.start(self, BIN)
        with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT + 20) as s:
            s.sendall(b"POST /v1/db/s/e HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")
            start = time.monotonic()
            raw = tzlclient.recv_all(s)
        self.assertGreater(time.monotonic() - start, 9)
        stalled = "400 Bad Request - body made no progress for 10 s"
        self.assertEqual(tzlclient.split_reply(raw)[0], stalled)
        text = d.stderr_text()
        self.assertIn("request body made no progress for 10 s\n", text)
        self.assertIn("POST /v1/db/s/e -> %s\n" % stalled, text)


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
