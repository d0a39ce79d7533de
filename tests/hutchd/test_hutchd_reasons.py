"""Every refusal says why: in the status line, the body and the log line
alike, naming what it refused, escaped where a status line cannot carry
it.  A stream cut after its first chunk still ends in the bare text
clients know, and a failure of the server's own (a disk, a stored file)
keeps its bare 500, while the log line of either names the file and the
reason.  A client that went away before its status line left is logged
with the status that was due and that it was not sent.  argv[1] is the
directory of the programs."""
import fcntl
import json
import os
import re
import socket
import struct
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402
from harness import WAIT, env_with_tools, exchange, wait_until  # noqa: E402

BIN = None
ENT = "/v1/db/s/e"
LONG = "c" * 100


def table_file(d, name, schema, rows):
    return harness.fixture_bytes(d, BIN, name, schema, rows)


def log_line(d, method, url):
    """The log line of the last request "METHOD URL", without its end."""
    head = "%s %s -> " % (method, url)
    text = wait_until(lambda: (lambda t: t if head in t else None)(d.stderr_text()),
                      "the log line of " + head)
    return [ln for ln in text.splitlines() if ln.startswith(head)][-1]


def post(obj):
    return ("POST", ENT, json.dumps(obj).encode())


class Refusals(unittest.TestCase):
    def test_each_refusal_names_what_it_refused(self):
        d = harness.start(self, BIN, env=env_with_tools(BIN))
        st, _, _ = d.request("PUT", ENT + "/p.tzl", table_file(d, "p.tzl", "id int32, t cstr",
                                                              [(1, "a"), (2, "b")]))
        self.assertEqual(st, "200 OK")
        col = {"column": ["id"]}
        cases = [  # method, url, body; the reason after "400 Bad Request - "
            (post({"column": ["idd"]}), "no column idd"),
            (post({"column": ["id", "id"]}), "column id requested twice"),
            (post(dict(col, condition=[["idd", "==", "1"]])), "no column idd"),
            (post(dict(col, condition=[["id", "=", "1"]])), "unknown operator ="),
            (post(dict(col, condition=[["id", ">", "5x"]])), 'invalid literal "5x" for int32 column id'),
            (post(dict(col, condition=[["id", "in", ["1", "7e1"]]])),
             'invalid literal "7e1" for int32 column id'),
            (post(dict(col, condition=[["t", "==", "a"]])), "condition column t not requested"),
            (post(dict(col, fragment=[3, 3])), "invalid fragment [3, 3]"),
            (post({"command": ["sample", "0"]}), 'invalid sample count "0"'),
            (post({"command": ["Meta"]}), "unknown command Meta"),
            # what a status line cannot carry is escaped as the log escapes it
            (post({"column": ["a\x01b\x7f"]}), "no column a\\x01b\\x7f"),
            (post({"column": ["Z\u00fcrich"]}), "no column Z\\xc3\\xbcrich"),
            # and a client's own backslash never reads as an escape
            (post({"column": ["a\\x0db"]}), "no column a\\x5cx0db"),
            (post(dict(col, condition=[["id", "==", "\t1"]])),
             'invalid literal "\\x091" for int32 column id'),
            # a long item is cut, and the status line stays short
            (post({"column": [LONG]}), "no column " + "c" * 64 + "..."),
            (post(dict(col, condition=[["id", "==", LONG]])),
             'invalid literal "%s..." for int32 column id' % ("c" * 64)),
            # the reasons the daemon gave before stay as they were
            (("PUT", ENT, b"x"), "invalid url"),
            (("GET", "/v2", None), "invalid version"),
            # a body the daemon does not understand says what it is
            (post({"columns": ["id"]}), 'invalid content: unknown key "columns"'),
            (post({"column": "id"}), 'invalid content: "column" is not a list of strings'),
            (post(dict(col, condition=[["id", ">", 5]])),
             "invalid content: condition 1: the literal of > is not a string"),
            (("POST", ENT, b'{"column": ["id"], "column": ["t"]}'),
             'invalid content: key "column" given twice'),
            (post({"command": ["meta"], "column": ["id"]}),
             "invalid content: a command with columns or conditions"),
            (("POST", ENT, b" " * 40000), "invalid content: body of 40000 bytes, more than 32768"),
            (post({"co\x01" + LONG: 1}), 'invalid content: unknown key "co\\x01%s..."' % ("c" * 61)),
            # not JSON wherever it is not, whatever the keys before it
            (("POST", ENT, b'{"fragment": [2, 2], "column": [tru]}'), "invalid content: not JSON at byte 32"),
            (("POST", ENT, b'{"column": [tru], "fragment": [2, 2]}'), "invalid content: not JSON at byte 12"),
        ]
        for (method, url, body), why in cases:
            want = "400 Bad Request - " + why
            with self.subTest(body=body):
                st, hdr, b = tzlclient.split_reply(d.raw(method, url, body))
                self.assertEqual((st, b), (want, want.encode()))
                self.assertEqual(hdr["content-length"], str(len(want)))
                # the log line names the same; a file's refusal also names the file
                line = log_line(d, method, url)
                self.assertTrue(line == "%s %s -> %s" % (method, url, want) or
                                line == "%s %s -> %s (base/db/s/e/p.tzl)" % (method, url, want), line)

    def test_an_upload_the_check_refuses(self):
        d = harness.start(self, BIN)
        st, _, b = d.request("PUT", ENT + "/junk.tzl", b"not a table")
        self.assertEqual(st, "400 Bad Request - not a valid tzl file: bad header, trailer or footer")
        self.assertEqual(b, st.encode())
        self.assertEqual(log_line(d, "PUT", ENT + "/junk.tzl"), "PUT %s/junk.tzl -> %s" % (ENT, st))

    def test_a_body_that_does_not_come_whole(self):
        d = harness.start(self, BIN)
        for method, url in (("PUT", ENT + "/p.bin"), ("POST", ENT)):
            with self.subTest(method=method):
                raw = exchange(d.port, b"%s %s HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n{"
                               % (method.encode(), url.encode()), half_close=True)
                want = "400 Bad Request - body cut short"
                self.assertEqual(tzlclient.split_reply(raw)[::2], (want, want.encode()))
                self.assertEqual(log_line(d, method, url), "%s %s -> %s" % (method, url, want))

    def test_a_header_name_another_reader_may_read_otherwise(self):
        d = harness.start(self, BIN)
        want = "400 Bad Request - invalid header"
        for head in (b"GET /v1 HTTP/1.1\r\nHost : a\r\n\r\n", b"GET /v1 HTTP/1.1\r\nHost\t: a\r\n\r\n",
                     # a name holds token characters alone
                     b"GET /v1 HTTP/1.1\r\nHost: a\r\nHost\x0b: evil\r\n\r\n",
                     b"GET /v1 HTTP/1.1\r\nHost: a\r\nX-\xc4\xb1: 1\r\n\r\n"):
            with self.subTest(head=head):
                st, _, b = tzlclient.split_reply(exchange(d.port, head))
                self.assertEqual((st, b), (want, want.encode()))
                self.assertEqual(log_line(d, "GET", "/v1"), "GET /v1 -> " + want)
        # without a Host line of any form the head is still dropped unanswered
        self.assertEqual(exchange(d.port, b"GET /v1 HTTP/1.1\r\nAccept: x\r\n\r\n"), b"")


class ServerFailures(unittest.TestCase):
    def test_a_cut_stream_ends_bare_and_logs_the_file_and_why(self):
        d = harness.start(self, BIN)
        wide = "/v1/db/s/w"
        edir = harness.store(d, "db", "s", "w")
        os.makedirs(edir)
        # a name's own backslash is escaped once in the note, like anywhere else
        for name, schema in (("a.tzl", "a int32, b\\x0d int32"), ("b.tzl", "a int32, c\\x0d int32")):
            with open(os.path.join(edir, name), "wb") as f:
                f.write(table_file(d, name, schema, [(1, 2)]))
        first, second = [n for n in os.listdir(edir)]
        col = "b\\x0d" if first == "a.tzl" else "c\\x0d"
        st = tzlclient.parse_stream(d.raw("POST", wide, json.dumps({"column": [col]}).encode()))
        self.assertFalse(st.complete)
        self.assertEqual(st.rest, b"400 Bad Request")
        self.assertEqual(log_line(d, "POST", wide),
                         "POST %s -> 400 Bad Request (base/db/s/w/%s: no column %s)"
                         % (wide, second, col.replace("\\", "\\x5c")))

    def test_a_stored_file_that_does_not_read(self):
        d = harness.start(self, BIN)
        edir = harness.store(d, "db", "s", "j")
        os.makedirs(edir)
        with open(os.path.join(edir, "x.tzl"), "wb") as f:
            f.write(b"not a table")
        for body in (b"{}", b'{"column": ["id"]}'):
            with self.subTest(body=body):
                st, _, b = d.request("POST", "/v1/db/s/j", body)
                self.assertEqual((st, b), ("500 Internal Server Error", b"500 Internal Server Error"))
                self.assertEqual(log_line(d, "POST", "/v1/db/s/j"),
                                 "POST /v1/db/s/j -> 500 Internal Server Error "
                                 "(base/db/s/j/x.tzl: not a tazel file)")
        st, _, _ = d.request("GET", "/v1/db/s/j/x.tzl")
        self.assertEqual(st, "500 Internal Server Error")
        self.assertEqual(log_line(d, "GET", "/v1/db/s/j/x.tzl"),
                         "GET /v1/db/s/j/x.tzl -> 500 Internal Server Error "
                         "(base/db/s/j/x.tzl: not a tazel file)")

    def test_an_upload_to_a_full_disk(self):
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.path.join(BIN, "libno_space.so")
        # the shim comes before the sanitizer's runtime in the load order
        env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0"
        d = harness.start(self, BIN, env=env)
        url = "/v1/nospace/s/e/p.bin"
        st, _, b = d.request("PUT", url, b"0123456789")
        self.assertEqual((st, b), ("500 Internal Server Error", b"500 Internal Server Error"))
        self.assertRegex(log_line(d, "PUT", url),
                         r"^PUT /v1/nospace/s/e/p\.bin -> 500 Internal Server Error \(cannot write "
                         r"base/nospace/s/e/\.[0-9a-f-]+\.tmp - No space left on device\)$")
        self.assertEqual(os.listdir(harness.store(d)), [])


class LostClients(unittest.TestCase):
    def test_a_reply_whose_status_never_left(self):
        # A POST head without length waits a moment for a body; its client
        # resets the connection meanwhile, so the first write of the reply
        # fails and no status line leaves.
        d = harness.start(self, BIN)
        st, _, _ = d.request("PUT", ENT + "/p.tzl", table_file(d, "p.tzl", "id int32", [(1,)]))
        self.assertEqual(st, "200 OK")
        with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
            s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\n\r\n" % ENT.encode())
            time.sleep(0.05)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        self.assertEqual(log_line(d, "POST", ENT), "POST %s -> 200 OK (not sent: connection lost)" % ENT)

    def test_an_upload_reset_after_its_last_byte(self):
        # The client resets as soon as the daemon's side has taken its last
        # byte, while the daemon still checks tens of MB: the log says what
        # became of the upload all the same.
        d = harness.start(self, BIN)
        big = os.path.join(d.tmp, "big.tzl")
        harness.fixture_gen(BIN, big, 2000000)
        with open(big, "rb") as f:
            sound = f.read()
        damaged = bytearray(sound)
        damaged[len(damaged) // 2] ^= 0xff  # in a chunk: its hash no longer matches
        for name, data, want in (
                ("p.tzl", sound, r"200 OK"),
                ("q.tzl", bytes(damaged), r"400 Bad Request - not a valid tzl file: .+")):
            with self.subTest(name=name):
                url = ENT + "/" + name
                with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                    s.sendall(b"PUT %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
                              % (url.encode(), len(data)) + data)
                    # a reset drops what our side still holds: wait till none is left
                    deadline = time.monotonic() + WAIT
                    while struct.unpack("i", fcntl.ioctl(s, termios.TIOCOUTQ, b"\0" * 4))[0]:
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.001)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                self.assertRegex(log_line(d, "PUT", url),
                                 r"^PUT %s -> %s \(not sent: connection lost\)$" % (re.escape(url), want))
                stored = harness.store(d, "db", "s", "e", name)
                if want == "200 OK":
                    with open(stored, "rb") as f:
                        self.assertTrue(f.read() == data)
                else:
                    self.assertFalse(os.path.exists(stored))


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
