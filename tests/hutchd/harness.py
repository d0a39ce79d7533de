"""Starting and stopping hutchd for the black-box tests: a temporary data
directory, a free loopback port, bounded waits, the processes found by
their working directory and stopped by pid, and a check of what the daemon
wrote to its standard error or log for sanitizer reports.  Every script
gets the directory of the programs as argv[1]."""
import glob
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
from collections import namedtuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tzlclient  # noqa: E402

WAIT = 10.0        # upper bound for anything that should happen at once
START_WAIT = 30.0  # a sanitized daemon may take a while to come up
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehavior")


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A port free on every address, below the kernel's ephemeral range: a
    port the kernel hands out itself may meanwhile become the local end of
    one of the many client connections the tests make, and the daemon's
    bind (or a restart's bind of the same port) then fails."""
    top = max(_ephemeral_low(), 11000)
    rng = random.Random()
    for _ in range(200):
        port = rng.randrange(10000, top)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free port below %d" % top)


def wait_until(pred, what, timeout=WAIT):
    """Polls pred until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def connectable(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def exchange(port, data, close_after_send=False, half_close=False, timeout=60):
    """Sends data and returns every byte the daemon answers before it
    closes (None with close_after_send).  half_close shuts our sending side
    after the data, as a client that gives up on its request."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if close_after_send:
            return None
        if half_close:
            s.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            try:
                b = s.recv(1 << 20)
            except ConnectionResetError:
                # closed with our unread bytes still queued: a reset, no reply
                return got
            if not b:
                return got
            got += b


Proc = namedtuple("Proc", "pid name state ppid")


def procs_in(cwd):
    """Processes (zombies too) whose working directory is cwd."""
    real = os.path.realpath(cwd)
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % d) != real:
                continue
            with open("/proc/%s/stat" % d) as f:
                st = f.read()
        except OSError:
            continue
        name = st[st.index("(") + 1:st.rindex(")")]
        fields = st[st.rindex(")") + 2:].split()
        found.append(Proc(int(d), name, fields[0], int(fields[1])))
    return found


def live_procs_in(cwd):
    return [p for p in procs_in(cwd) if p.state != "Z"]


def call(bindir, args, cwd=None):
    """hutchd with args, to its end: its status, stdout and stderr text."""
    return subprocess.run([os.path.join(bindir, "hutchd")] + args, capture_output=True,
                          text=True, timeout=WAIT, cwd=cwd, stdin=subprocess.DEVNULL)


class DataDir:
    """A temporary directory holding a data directory "data" (with
    hutchd.conf when conf is given) and room for files beside it."""

    def __init__(self, conf=None):
        self.tmp = tempfile.mkdtemp(prefix="hutchd-test-")
        self.path = os.path.realpath(os.path.join(self.tmp, "data"))
        os.mkdir(self.path)
        if conf is not None:
            self.write_conf(conf)

    def write_conf(self, text):
        with open(os.path.join(self.path, "hutchd.conf"), "w") as f:
            f.write(text)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Daemon:
    """hutchd in a fresh data directory on a free port.  fork=False runs it
    with -n (one process, stderr in a file); fork=True lets the launcher
    detach it, finds the daemon through /proc and stops it by pid.  conf
    makes the configuration from the port; options go before -D.  prepare,
    when given, is called with the data directory before the first start;
    pass_fds are descriptors the launcher inherits."""

    def __init__(self, bindir, fork=False, env=None, options=(), conf=None, prepare=None,
                 pass_fds=()):
        self.bindir = bindir
        self.fork = fork
        self.options = list(options)
        self.conf = conf or (lambda port: "port = %d\n" % port)
        self.dd = DataDir()
        self.tmp = self.dd.tmp
        self.datadir = self.dd.path
        self.errpath = os.path.join(self.tmp, "stderr.txt")
        self.env = dict(os.environ if env is None else env)
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        self.proc = None
        self.pid = None
        self.launch_stderr = ""
        self.pass_fds = tuple(pass_fds)
        try:
            if prepare:
                prepare(self.datadir)
            for _ in range(5):
                self.port = free_port()
                self.dd.write_conf(self.conf(self.port))
                if self._start():
                    return
            raise AssertionError("hutchd did not start: " + self.stderr_text())
        except BaseException:
            self.dd.cleanup()
            raise

    def _start(self):
        exe = os.path.join(self.bindir, "hutchd")
        args = [exe] + self.options + ["-D", self.datadir]
        if not self.fork:
            args.insert(1, "-n")
        # each try starts a fresh file: what a test reads is this daemon's alone
        with open(self.errpath, "wb") as err:
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, env=self.env,
                                         pass_fds=self.pass_fds)
        if not self.fork:
            wait_until(lambda: self.proc.poll() is not None or connectable(self.port),
                       "hutchd to listen", START_WAIT)
            if self.proc.poll() is not None:
                return False
            self.pid = self.proc.pid
            return True
        # The launcher exits once the daemon listens, or with status 1 when
        # it cannot (a port taken meanwhile: try another).
        status = self.proc.wait(timeout=START_WAIT)
        if status == 1 and "ERROR: bind() failed" in self.stderr_text():
            return False
        assert status == 0, "the launcher failed (%d): %s" % (status, self.stderr_text())
        wait_until(lambda: connectable(self.port) or not live_procs_in(self.datadir),
                   "hutchd to listen", START_WAIT)
        if not live_procs_in(self.datadir):
            return False
        with open(self.errpath, "rb") as f:
            self.launch_stderr = f.read().decode("utf-8", "replace")
        # One process stays: the listener.  The probe connection above
        # carried no request; its child drops it and ends.
        procs = wait_until(lambda: (lambda ps: ps if len(ps) == 1 else None)
                           (live_procs_in(self.datadir)), "one daemon process")
        self.pid = procs[0].pid
        return True

    def stop_daemon(self):
        """SIGTERM to the detached daemon's pid alone, and waits for it to end."""
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            wait_until(lambda: not any(p.pid == self.pid for p in procs_in(self.datadir)),
                       "the daemon to end", START_WAIT)
            self.pid = None

    def restart(self):
        """Stops the detached daemon by SIGTERM to its pid alone, as an
        operator restarting it would (the children serving requests go on),
        and starts a new one on the same data directory and port."""
        assert self.fork
        self.stop_daemon()
        others = {p.pid for p in live_procs_in(self.datadir)}
        args = [os.path.join(self.bindir, "hutchd")] + self.options + ["-D", self.datadir]
        with open(self.errpath, "ab") as err:
            launcher = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=err, env=self.env)
        assert launcher.wait(timeout=START_WAIT) == 0, self.stderr_text()
        wait_until(lambda: connectable(self.port), "the new daemon to listen", START_WAIT)
        procs = wait_until(lambda: (lambda ps: ps if len(ps) == 1 else None)
                           ([p for p in live_procs_in(self.datadir) if p.pid not in others]),
                           "one new daemon process")
        self.pid = procs[0].pid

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

    def log(self):
        """The names of the log files and their text, in name order."""
        logdir = os.path.join(self.datadir, "log")
        names = sorted(os.listdir(logdir)) if os.path.isdir(logdir) else []
        text = ""
        for n in names:
            with open(os.path.join(logdir, n), "rb") as f:
                text += f.read().decode("utf-8", "replace")
        return names, text

    def stderr_text(self):
        """What the daemon (and its launcher) wrote: stderr, then the log."""
        text = ""
        if os.path.exists(self.errpath):
            with open(self.errpath, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        return text + self.log()[1]

    def alive(self):
        if not self.fork:
            return self.proc.poll() is None
        return any(p.pid == self.pid for p in live_procs_in(self.datadir))

    def children(self):
        """Processes below the daemon in its data directory, zombies too."""
        return [p for p in procs_in(self.datadir) if p.pid != self.pid]

    def stop(self):
        """Stops the daemon by pid; fails on a sanitizer report in its output."""
        if self.fork:
            self.stop_daemon()
        elif self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=START_WAIT)
        text = self.stderr_text()
        for mark in SANITIZER_MARKS:
            assert mark not in text, "sanitizer report in the daemon's output:\n" + text

    def cleanup(self):
        self.dd.cleanup()

    def close(self):
        try:
            self.stop()
        finally:
            self.cleanup()


def start(test, bindir, **daemon_args):
    """A daemon for one unittest test: stopped and removed at its end."""
    d = Daemon(bindir, **daemon_args)
    test.addCleanup(d.close)
    return d


def fixture(bindir, out, coldefs, rows):
    """Writes a tazel file with hutchd_fixture from rows of field texts
    (None for null)."""
    text = "".join("|".join("\\N" if v is None else str(v) for v in r) + "\n" for r in rows)
    subprocess.run([os.path.join(bindir, "hutchd_fixture"), out, coldefs], input=text.encode(),
                   check=True)


def fixture_bytes(d, bindir, name, coldefs, rows):
    """The bytes of a tazel file written by fixture as name in d's
    temporary directory."""
    p = os.path.join(d.tmp, name)
    fixture(bindir, p, coldefs, rows)
    with open(p, "rb") as f:
        return f.read()


def store(d, *levels):
    """The path of levels below the store of d's data directory."""
    return os.path.join(d.datadir, "base", *levels)


def env_with_tools(bindir):
    """The environment with the built tools first on PATH, where the
    daemon finds its sampler."""
    env = dict(os.environ)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    return env


def fixture_gen(bindir, out, nrow):
    subprocess.run([os.path.join(bindir, "hutchd_fixture"), out, "--gen", str(nrow)], check=True)


def gen_row(i):
    """Row i of a generated file: (id, k, name, v)."""
    return (i, None if i % 10 == 9 else i % 1000, "n%d" % i, i / 4.0)


def chunk_records(data):
    """(ncol, nrowgroup, offset of the first row-group record) of the
    footer of a file's or a split directory's meta.tzlx bytes."""
    (fsize,) = struct.unpack_from("<q", data, len(data) - 16)
    fstart = len(data) - 16 - fsize
    _, ncol, _, nrg = struct.unpack_from("<iiqq", data, fstart)
    return ncol, nrg, fstart + 40 + 136 * ncol + 112 * ncol


def split_cut_short(bindir, src, dst, rg):
    """Splits a file into the directory dst, then cuts every column file
    where row group rg's chunk starts: the directory opens, the row groups
    before rg read, rg fails."""
    subprocess.run([os.path.join(bindir, "tzlsplit"), src, dst], check=True)
    with open(os.path.join(dst, "meta.tzlx"), "rb") as f:
        meta = f.read()
    ncol, nrg, groups = chunk_records(meta)
    assert nrg > rg
    for c in range(ncol):
        (off,) = struct.unpack_from("<q", meta, groups + rg * (16 + 144 * ncol) + 16 + 144 * c)
        os.truncate(os.path.join(dst, "%d.tzlx" % c), off)


def damage_rowgroup(src, dst, rg):
    """Copies a file, pointing the first chunk of row group rg past the end
    of the file: the file no longer opens."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    ncol, nrg, groups = chunk_records(data)
    assert nrg > rg
    struct.pack_into("<q", data, groups + rg * (16 + 144 * ncol) + 16, len(data) + 4096)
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
                traceback.print_exc()
                print("FAIL " + t.__name__ + ": " + str(e)[:2000])
        d.stop()
    except Exception:
        failed += 1
        traceback.print_exc()
    finally:
        if not failed:
            d.cleanup()
        else:
            print("daemon output:\n" + d.stderr_text()[-5000:])
            print("data left in " + d.tmp)
    return failed
