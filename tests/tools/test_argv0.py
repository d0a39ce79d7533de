"""Every program started without an argv[0] (an execve with an empty
argument list: argv[0] is null, or an empty string on newer kernels)
prints its usage line under its own name instead of crashing."""

import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tooltest as tt  # noqa: E402

# (program, the usage line's start with the fallback name)
PROGRAMS = (
    ("tzlsamp", "USAGE: tzlsamp [-vd] num_samples"),
    ("tzl2csv", "Usage: tzl2csv [-v] [-c column-list]"),
    ("tzlcat", "Usage: tzlcat [-v] file1.tzl"),
    ("tzlstat", "Usage: tzlstat [-v] filename"),
    ("tzlcol", "Usage: tzlcol [-v] filename"),
    ("tzlchksum", "Usage: tzlchksum [-v] filename"),
    ("tzlsplit", "Usage: tzlsplit [-v] srcfile destdir"),
    ("csv2tzl", "Usage: csv2tzl -c conf"),
    ("hutchd", "Usage: hutchd [-hnv] -D datadir"),
)


def run_without_argv(path, argv):
    """Runs path with the given argument vector (a list of bytes, may be
    empty) through execve itself, which Python's own calls refuse for an
    empty list.  Returns (status, stderr text)."""
    libc = ctypes.CDLL(None, use_errno=True)
    cargv = (ctypes.c_char_p * (len(argv) + 1))(*argv, None)
    env = [("%s=%s" % kv).encode() for kv in os.environ.items()]
    cenv = (ctypes.c_char_p * (len(env) + 1))(*env, None)
    rfd, wfd = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(wfd, 2)
            nul = os.open(os.devnull, os.O_RDWR)
            os.dup2(nul, 0)
            os.dup2(nul, 1)
            libc.execve(path.encode(), cargv, cenv)
        finally:
            os._exit(127)
    os.close(wfd)
    err = b""
    with os.fdopen(rfd, "rb") as f:
        err = f.read()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), err.decode("utf-8", "replace")


class NoArgv0(tt.ToolTest):
    def test_usage_under_the_program_name(self):
        for name, usage in PROGRAMS:
            for argv in ([], [b""]):
                with self.subTest(program=name, argv=argv):
                    rc, err = run_without_argv(tt.prog(name), argv)
                    self.assertEqual(rc, 1, err)
                    self.assertIn("\n" + usage, "\n" + err)
                    self.assertNotIn("runtime error", err)
                    self.assertNotIn("Sanitizer", err)


if __name__ == "__main__":
    tt.main()
