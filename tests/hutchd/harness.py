"""Starting and stopping hutchd for the black-box tests: a temporary data
directory, a free loopback port, bounded waits, and a check of what the
daemon wrote to its standard error or log for sanitizer reports."""
import glob
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tzlclient  # noqa: E402

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehavior")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def procs_in(cwd):
    """{pid: ppid} of live processes whose working directory is cwd."""
    found = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % d) != cwd:
                continue
            with open("/proc/%s/stat" % d) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] == "Z":
            continue
        found[int(d)] = int(fields[1])
    return found


class Daemon:
    """hutchd in a fresh data directory.  fork=False runs it with -n (one
    process, stderr captured); fork=True lets it detach and fork per
    connection, and finds its pid through /proc to stop it."""

    def __init__(self, bindir, fork=False, env=None):
        self.bindir = bindir
        self.fork = fork
        self.tmp = tempfile.mkdtemp(prefix="hutchd-test-")
        self.datadir = os.path.realpath(os.path.join(self.tmp, "data"))
        os.mkdir(self.datadir)
        self.env = dict(os.environ if env is None else env)
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        self.proc = None
        self.pid = None
        for _ in range(5):
            self.port = free_port()
            with open(os.path.join(self.datadir, "hutchd.conf"), "w") as f:
                f.write("port = %d\n" % self.port)
            if self._start():
                return
        raise AssertionError("hutchd did not start: " + self.stderr_text())

    def _start(self):
        exe = os.path.join(self.bindir, "hutchd")
        self.errpath = os.path.join(self.tmp, "stderr.txt")
        args = [exe, "-D", self.datadir] if self.fork else [exe, "-n", "-D", self.datadir]
        with open(self.errpath, "ab") as err:
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=err, stderr=err,
                                         env=self.env)
        if self.fork:
            self.proc.wait(timeout=30)  # the launcher exits once the daemon detached
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if not self.fork and self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            return False
        if self.fork:
            wait_until(lambda: len(procs_in(self.datadir)) == 1, 10, "one daemon process")
            self.pid = next(iter(procs_in(self.datadir)))
        # the probe connection above carried no request: the daemon drops it
        return True

    def url(self, *levels):
        return "/v1" + "".join("/" + l for l in levels)

    def request(self, method, url, body=None, headers=None):
        return tzlclient.request(self.port, method, url, body, headers)

    def raw(self, method, url, body=None, headers=None):
        return tzlclient.request_raw(self.port, method, url, body, headers)

    def put_file(self, url, path):
        with open(path, "rb") as f:
            st, _, body = self.request("PUT", url, f.read())
        assert st == "200 OK", (url, st, body)

    def stderr_text(self):
        texts = []
        for p in [getattr(self, "errpath", None)] + sorted(
                glob.glob(os.path.join(self.datadir, "log", "*.log"))):
            if p and os.path.exists(p):
                with open(p, "rb") as f:
                    texts.append(f.read().decode("utf-8", "replace"))
        return "".join(texts)

    def children(self):
        return {p for p in procs_in(self.datadir) if p != self.pid}

    def stop(self):
        if self.fork:
            if self.pid:
                os.kill(self.pid, signal.SIGTERM)
                wait_until(lambda: self.pid not in procs_in(self.datadir), 30, "daemon to end")
        elif self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        text = self.stderr_text()
        for mark in SANITIZER_MARKS:
            assert mark not in text, "sanitizer report in the daemon's output:\n" + text

    def cleanup(self):
        subprocess.run(["rm", "-rf", self.tmp])


def fixture(bindir, out, coldefs, rows):
    """Writes a tazel file with hutchd_fixture from rows of field texts
    (None for null)."""
    text = "".join("|".join("\\N" if v is None else str(v) for v in r) + "\n" for r in rows)
    subprocess.run([os.path.join(bindir, "hutchd_fixture"), out, coldefs], input=text.encode(),
                   check=True)


def fixture_gen(bindir, out, nrow):
    subprocess.run([os.path.join(bindir, "hutchd_fixture"), out, "--gen", str(nrow)], check=True)


def gen_row(i):
    """Row i of a generated file: (id, k, name, v)."""
    return (i, None if i % 10 == 9 else i % 1000, "n%d" % i, i / 4.0)


def damage_second_rowgroup(src, dst):
    """Copies a file of two or more row groups, pointing the first chunk of
    its second row group past the end of the file: the file still opens,
    its first row group reads, the second fails."""
    import struct
    data = bytearray(open(src, "rb").read())
    (fsize,) = struct.unpack_from("<q", data, len(data) - 16)
    fstart = len(data) - 16 - fsize
    _, ncol, _, nrg = struct.unpack_from("<iiqq", data, fstart)
    assert nrg >= 2
    pos = fstart + 40 + 136 * ncol + 112 * ncol + (16 + 144 * ncol) + 16
    struct.pack_into("<q", data, pos, len(data) + 4096)
    with open(dst, "wb") as f:
        f.write(data)


def run(tests, bindir, **daemon_args):
    """Runs each test(daemon) against one daemon, in order; reports every
    failure and returns the number of failures."""
    failed = 0
    d = Daemon(bindir, **daemon_args)
    try:
        for t in tests:
            try:
                t(d)
                print("ok   " + t.__name__)
            except Exception as e:  # report and go on with the next test
                failed += 1
                import traceback
                traceback.print_exc()
                print("FAIL " + t.__name__ + ": " + str(e)[:2000])
        d.stop()
    except Exception:
        failed += 1
        import traceback
        traceback.print_exc()
    finally:
        if not failed:
            d.cleanup()
        else:
            print("daemon output:\n" + d.stderr_text()[-5000:])
            print("data left in " + d.tmp)
    return failed
