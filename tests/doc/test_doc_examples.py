"""Runs the examples of the user documentation (README.md and doc/*.md) and
compares what they print with the text the page shows.

Marks, each an HTML comment on the line before a fenced block:

  <!-- run -->            the ```sh block below runs with bash -e -o pipefail;
                          it must end with status 0 (an example of a failure
                          shows its status with `|| echo "exit status $?"`)
  <!-- run: pending -->   the block is shown but not run: it shows behaviour
                          this build does not have yet
  <!-- output -->         the ```text block below is exactly what the run
                          block before it writes (standard output and
                          standard error together, in the order written)

The blocks of one page run in order in one temporary directory, so a block
uses the files the blocks before it made; `scripts` there leads to the
repository's own, so a page runs `python3 scripts/demo_client.py` as a
reader at the repository's top would.  The programs come from the build
(the directory given as argv[1], first on PATH).  A page whose run blocks
talk to port 8080 gets a hutchd of its own (-n, a temporary data
directory, a free loopback port written everywhere the page says 8080),
stopped when the page is done.  Every block runs in a process group of its
own, which is killed when the block ends, so nothing it started outlives it.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "hutchd"))
import harness  # noqa: E402

BIN = None
PORT_TOKEN = "8080"
BLOCK_TIMEOUT = 120

MARK = re.compile(r"^<!--\s*(run|run:\s*pending|output)\s*-->\s*$")
FENCE = re.compile(r"^```(\w*)\s*$")


class Block:
    def __init__(self, kind, lang, text, line):
        self.kind = kind    # "run", "pending" or "output"
        self.lang = lang    # the fence's language word
        self.text = text
        self.line = line    # line of the mark, from 1


def parse(path):
    """The marked blocks of a page, in order.  A mark must stand right
    before a fenced block; an output block must follow a run block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if not m:
            i += 1
            continue
        word = m.group(1)
        kind = "output" if word == "output" else ("run" if word == "run" else "pending")
        fence = FENCE.match(lines[i + 1]) if i + 1 < len(lines) else None
        if not fence:
            raise AssertionError("%s:%d: a mark without a fenced block after it" % (path, i + 1))
        body = []
        j = i + 2
        while j < len(lines) and not lines[j].startswith("```"):
            body.append(lines[j])
            j += 1
        if j == len(lines):
            raise AssertionError("%s:%d: a fenced block that never closes" % (path, i + 2))
        want = "text" if kind == "output" else "sh"
        if fence.group(1) != want:
            raise AssertionError("%s:%d: a %s mark needs a ```%s block" % (path, i + 1, kind, want))
        if kind == "output" and (not blocks or blocks[-1].kind == "output"):
            raise AssertionError("%s:%d: an output block with no run block before it" % (path, i + 1))
        blocks.append(Block(kind, fence.group(1), "\n".join(body) + "\n", i + 1))
        i = j + 1
    return blocks


def pages():
    return [os.path.join(TOP, "README.md")] + sorted(glob.glob(os.path.join(TOP, "doc", "*.md")))


def run_block(script, cwd, env):
    """Runs one block; returns (status, everything it wrote)."""
    p = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", script], cwd=cwd, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=BLOCK_TIMEOUT)
    except subprocess.TimeoutExpired:
        out = b"(timed out)\n"
    finally:
        # the block's own process group: whatever it left running
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
    return p.returncode, out.decode("utf-8", "replace")


class DocExamples(unittest.TestCase):
    def check_page(self, path):
        blocks = parse(path)
        runs = [b for b in blocks if b.kind == "run"]
        for b in blocks:
            if b.kind == "pending":
                print("pending: %s:%d" % (os.path.relpath(path, TOP), b.line))
        if not runs:
            return
        work = tempfile.mkdtemp(prefix="doc-example-")
        self.addCleanup(shutil.rmtree, work, True)
        os.symlink(os.path.join(TOP, "scripts"), os.path.join(work, "scripts"))
        env = dict(os.environ)
        env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        port = None
        if any(PORT_TOKEN in b.text for b in runs):
            d = harness.Daemon(BIN, env=env)
            self.addCleanup(d.close)
            port = str(d.port)
        last = None      # what the run block before wrote
        pending = False  # the block before is shown only
        for b in blocks:
            where = "%s:%d" % (os.path.relpath(path, TOP), b.line)
            if b.kind == "pending":
                pending = True
                continue
            if b.kind == "output" and pending:
                continue
            pending = False
            if b.kind == "run":
                script = b.text.replace(PORT_TOKEN, port) if port else b.text
                status, out = run_block(script, work, env)
                self.assertEqual(0, status, "%s ended with status %d:\n%s" % (where, status, out))
                last = out
                continue
            want = b.text.replace(PORT_TOKEN, port) if port else b.text
            self.assertIsNotNone(last, where + ": output of a block that does not run")
            self.assertEqual(want, last, where + ": the example prints something else")
            last = None


def add_page_tests():
    for path in pages():
        name = "test_" + re.sub(r"\W", "_", os.path.splitext(os.path.basename(path))[0])
        setattr(DocExamples, name, lambda self, p=path: self.check_page(p))


add_page_tests()

if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
