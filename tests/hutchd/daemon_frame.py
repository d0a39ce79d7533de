"""hutchd as a black box: command line, configuration, logging, the
accept loop and the request frame.  argv[1] is the directory of the
programs.  Every daemon runs in a temporary data directory on a free
loopback port and is stopped by pid at the end of its test."""

import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DataDir, WAIT, exchange, free_port, wait_until  # noqa: E402

BIN = None

DATE_RE = re.compile(rb"\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d "
                     rb"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                     rb"\d\d:\d\d:\d\d GMT\r\n")


def hutchd():
    return os.path.join(BIN, "hutchd")


def run(args, cwd=None):
    return harness.call(BIN, args, cwd)


def undate(reply):
    return DATE_RE.sub(b"\r\nDate: *\r\n", reply, count=1)


def not_found(status=b"404 Not Found"):
    return (b"HTTP/1.1 " + status + b"\r\nDate: *\r\nConnection: close\r\n"
            b"Content-length: " + str(len(status)).encode() + b"\r\n"
            b"Content-type: application/plain\r\n\r\n" + status)


class CommandLine(unittest.TestCase):
    def test_usage_and_exit_statuses(self):
        usage = "Usage: %s [-hnv] -D datadir\n\n" % hutchd()
        cases = [
            (["-h"], 0, ""),
            ([], 1, "ERROR: -D datadir is missing\n"),
            (["operand"], 1, "ERROR: -D datadir is missing\n"),
            (["-D", "/tmp", "extra"], 1, "ERROR: extra arguments\n"),
            (["-x", "-D", "/tmp"], 1, "Illegal option\n"),
            (["-D"], 1, "Illegal option\n"),
        ]
        for args, status, first in cases:
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout, "")
                self.assertIn(first + usage, r.stderr)
                self.assertIn("\t-h: print this message\n\t-n: do not fork (for debug "
                              "sessions only)\n\t-v: verbose mode\n\n\tbuild ", r.stderr)

    def test_start_up_errors(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "nowhere")
            r = run(["-n", "-D", missing])
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "ERROR: cannot chdir to '%s' - No such file or directory\n"
                             % missing)
            r = run(["-n", "-D", d])
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, "ERROR: cannot load %s/hutchd.conf - No such file or "
                             "directory\n" % d)

        # (file, line, the value as the message shows it)
        bad_ports = [
            ("port = 0\n", 1, "0"),
            ("port = -1\n", 1, "-1"),
            ("port = abc\n", 1, "abc"),
            ("port =\n", 1, '""'),
            ("port = 99999999999999999999\n", 1, "99999999999999999999"),
            ("port = 65536\n", 1, "65536"),
            # the whole value or nothing: these once listened on 20518 and 8080
            ("port = 20518x\n", 1, "20518x"),
            ("port = 8080 8081\n", 1, "8080 8081"),
            ("port = 0x\n", 1, "0x"),
            ("port = +8080\n", 1, "+8080"),
            ("# c\nport = 8080\n\nport = 0\nport = 8081\n", 4, "0"),
            # shown as a refusal shows what it was sent: escaped, and cut
            ("port = 80\\t80\n", 1, "80\\x0980"),
            ("port = %s\n" % ("1" * 70), 1, "1" * 64 + "..."),
        ]
        for conf, line, shown in bad_ports:
            with self.subTest(conf=conf):
                dd = DataDir(conf)
                self.addCleanup(dd.cleanup)
                r = run(["-n", "-D", dd.path])
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "ERROR: invalid value in config file for key port on line %d: "
                                 "%s (a number from 1 to 65535, decimal or 0x hexadecimal)\n"
                                 % (line, shown))
                self.assertFalse(os.path.exists(os.path.join(dd.path, "base")))

        for blocker in ["base", "tmp"]:
            with self.subTest(blocker=blocker):
                dd = DataDir("port = %d\n" % free_port())
                self.addCleanup(dd.cleanup)
                open(os.path.join(dd.path, blocker), "w").close()
                r = run(["-n", "-D", dd.path])
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, "cannot create dir ./%s\n" % blocker)

    def test_port_forms_and_warnings(self):
        cases = [
            (lambda p: "port = 0x%x\n" % p, ""),
            (lambda p: "port = 0%d\n" % p, ""),  # a leading zero pads, never octal
            (lambda p: "port = 1\nport = %d\n" % p, ""),
            (lambda p: "Port = 1\nport = %d\nother: x\n" % p,
             "WARNING: unknown key (Port) in config file on line 1 ... ignored.\n"
             "WARNING: unknown key (other) in config file on line 3 ... ignored.\n"),
        ]
        for conf, warnings in cases:
            with self.subTest(conf=conf(0)):
                d = harness.Daemon(BIN, conf=conf)
                try:
                    self.assertTrue(d.alive())
                    # the probe connections that waited for the port show
                    # up as heads that never came
                    lines = [l for l in d.stderr_text().splitlines(True)
                             if "clnt closed without valid req" not in l]
                    self.assertEqual("".join(lines), warnings)
                    st = os.stat(os.path.join(d.datadir, "base"))
                    self.assertTrue(stat.S_ISDIR(st.st_mode))
                    self.assertEqual(stat.S_IMODE(st.st_mode) & 0o077, 0)
                    self.assertTrue(os.path.isdir(os.path.join(d.datadir, "tmp")))
                    self.assertFalse(os.path.exists(os.path.join(d.datadir, "log")))
                finally:
                    d.close()


GOOD = b"FOO /v1/db%20x HTTP/1.1\r\nHost: localhost\r\n\r\n"

MALFORMED = [
    (b"GET /v1 HTTP/1.0\r\nHost: h\r\n\r\n", "htreq_parse: HTTP/1.0 not supported"),
    (b"GET /v1 http/1.0\r\nHost: h\r\n\r\n", "htreq_parse: HTTP/1.0 not supported"),
    (b"GET /v1 HTTP/1.1\r\n\r\n", "htreq_parse: missing Host header"),
    (b"GET /v1 HTTP/1.1\r\nHost: a/b\r\n\r\n", "htreq_parse: invalid Host header"),
    (b"GET  /v1 HTTP/1.1\r\nHost: h\r\n\r\n", "htreq_parse: invalid req line"),
    (b"GET\r\nHost: h\r\n\r\n", "htreq_parse: invalid req line"),
    (b"GET /v1 HTTP/1.1\r\nHost: h\r\n" + b"X: y\r\n" * 98 + b"\r\n",
     "htreq_parse: too many lines in req"),
    (b"GET /v1 HTTP/1.1\r\nHost: h\r\nX: " + b"y" * 10300, "clnt overflowed request buffer"),
]


class Foregrounded(unittest.TestCase):
    def test_unknown_methods_get_404_and_a_log_line(self):
        d = harness.start(self, BIN)
        for method in [b"FOO", b"get", b"HEAD", b""]:
            with self.subTest(method=method):
                req = method + b" /v1/db%20x HTTP/1.1\r\nHost: localhost\r\n\r\n"
                self.assertEqual(undate(exchange(d.port, req)), not_found())
        wait_until(lambda: d.stderr_text().count("ERROR: 404 Not Found\n") == 4, "the log lines")
        self.assertIn("FOO /v1/db%20x -> 404 Not Found\nERROR: 404 Not Found\n"
                      "get /v1/db%20x -> 404 Not Found\n", d.stderr_text())

    def test_real_client_gets_the_exact_reply(self):
        if not shutil.which("curl"):
            self.skipTest("no curl")
        d = harness.start(self, BIN)
        r = subprocess.run(["curl", "-s", "-i", "-X", "FOO", "--max-time", str(WAIT),
                            "http://127.0.0.1:%d/v1/db%%20x" % d.port],
                           capture_output=True, timeout=2 * WAIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(undate(r.stdout), not_found())

    def test_verbose_logs_each_request_line(self):
        d = harness.start(self, BIN, options=["-v"])
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())
        wait_until(lambda: "FOO /v1/db%20x HTTP/1.1\nFOO /v1/db%20x -> 404 Not Found\n"
                   in d.stderr_text(), "the request line")

    def test_malformed_requests_are_closed_without_reply(self):
        d = harness.start(self, BIN)
        for req, why in MALFORMED:
            with self.subTest(why=why, req=req[:40]):
                self.assertEqual(exchange(d.port, req), b"")
                wait_until(lambda: "ERROR: %s\n" % why in d.stderr_text(), "the reason in the log")
                self.assertTrue(d.alive())
        self.assertNotIn(" -> ", d.stderr_text())
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())

    def test_clients_hanging_up_do_not_end_the_server(self):
        d = harness.start(self, BIN)
        # mid-request, and right after the request, before and while the
        # reply is written (the second write then meets a reset connection)
        for _ in range(20):
            with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                s.sendall(b"GET /v1 HTTP/1.1\r\nHo")
            exchange(d.port, GOOD, close_after_send=True)
        wait_until(lambda: d.stderr_text().count("FOO /v1/db%20x -> 404 Not Found") >= 20 or
                   not d.alive(), "the requests to be served")
        self.assertTrue(d.alive(), d.stderr_text())
        self.assertIn("htreq_readbuf failed: clnt closed without valid req\n", d.stderr_text())
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())

    def test_body_after_head_is_not_parsed_as_headers(self):
        d = harness.start(self, BIN)
        req = b"FOO /v1 HTTP/1.1\nHost: h\n\nHost: /bad\r\n\r\n"
        self.assertEqual(undate(exchange(d.port, req)), not_found())


class Daemonized(unittest.TestCase):
    def test_detaches_logs_privately_and_serves(self):
        d = harness.start(self, BIN, fork=True)
        m = re.fullmatch(r"logfile name (log/hutchd-\d{4}-\d\d-\d\d_\d{6}\.log)\n",
                         d.launch_stderr)
        self.assertIsNotNone(m, d.launch_stderr)
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())
        for req, _ in MALFORMED[:3]:
            self.assertEqual(exchange(d.port, req), b"")
        names, text = wait_until(
            lambda: (lambda n, t: (n, t) if "HTTP/1.0 not supported\n" in t and
                     "missing Host header" in t else None)(*d.log()), "the log lines")
        self.assertIn(m.group(1)[4:], names)
        self.assertIn("FOO /v1/db%20x -> 404 Not Found\n", text)
        self.assertIn("htreq_parse failed: htreq_parse: HTTP/1.0 not supported\n", text)
        self.assertNotIn("logfile name", text)
        self.assertNotIn("ERROR:", text)
        for n in names:
            mode = stat.S_IMODE(os.stat(os.path.join(d.datadir, "log", n)).st_mode)
            self.assertEqual(mode & 0o037, 0, oct(mode))
        for fd in (0, 1):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (d.pid, fd)), "/dev/null")
        self.assertTrue(os.readlink("/proc/%d/fd/2" % d.pid).endswith(m.group(1)[3:]))

    def test_one_log_file_per_start_when_a_second_passes_in_the_start(self):
        """Detaching opens the log twice; with a clock that moves a second
        between any two readings, the start still makes the one file it
        announced, and the daemon writes there."""
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.path.join(BIN, "libtick_time.so")
        # the shim comes before the sanitizer's runtime in the load order
        env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0"
        d = harness.start(self, BIN, fork=True, env=env)
        m = re.fullmatch(r"logfile name log/(hutchd-[0-9_-]+\.log)\n", d.launch_stderr)
        self.assertIsNotNone(m, d.launch_stderr)
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())
        names, text = wait_until(lambda: (lambda n, t: (n, t) if "-> 404 Not Found" in t
                                          else None)(*d.log()), "the request's log line")
        self.assertEqual(names, [m.group(1)])

    def test_serves_others_while_a_client_stalls_and_leaves_no_zombies(self):
        d = harness.start(self, BIN, fork=True)
        slow = socket.create_connection(("127.0.0.1", d.port), timeout=WAIT)
        slow.sendall(b"GET /v1 HTTP/1.1\r\n")
        for _ in range(10):
            self.assertEqual(undate(exchange(d.port, GOOD)), not_found())
            exchange(d.port, GOOD, close_after_send=True)
            with socket.create_connection(("127.0.0.1", d.port), timeout=WAIT) as s:
                s.sendall(b"GET /v1 HTTP/1.1\r\nHo")
        # The stalled head runs out of time: closed without a reply.
        self.assertEqual(slow.recv(100), b"")
        slow.close()
        wait_until(lambda: not d.children(), "every child to be gone")
        _, text = wait_until(lambda: (lambda n, t: (n, t) if "clnt timed out" in t else None)
                             (*d.log()), "the timeout in the log")
        self.assertIn("htreq_readbuf failed: clnt timed out\n", text)
        self.assertEqual(undate(exchange(d.port, GOOD)), not_found())


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
