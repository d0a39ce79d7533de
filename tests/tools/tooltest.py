"""Shared helpers of the tool tests: run the programs as child processes,
write fixtures with mkfixture, and read the few footer fields the
corruption tests patch.

Every test script takes the bin directory as its first argument."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BIN = None
ALL_TYPES = ("b:bool,s:int16,i:int32,I:int64,L:int128,f:float,F:double,a:bytea,"
             "t:cstr,d:dec64,q:dec128,dt:date,tm:time_millis,ts:timestamp_millis")


def prog(name):
    return os.path.join(BIN, name)


def run(name, *args, stdin=None, stdout_path=None):
    """Runs a program; returns (status, stdout bytes, stderr text)."""
    if stdout_path is not None:
        with open(stdout_path, "wb") as out:
            p = subprocess.run([prog(name)] + [str(a) for a in args], input=stdin,
                               stdout=out, stderr=subprocess.PIPE, timeout=240)
        return p.returncode, b"", p.stderr.decode("utf-8", "replace")
    p = subprocess.run([prog(name)] + [str(a) for a in args], input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


class ToolTest(unittest.TestCase):
    """A test case with a fresh temporary directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tzltools-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def fixture(self, name, schema, rows):
        """Writes a file of the given schema; rows are lists of field texts
        (None for a null) in mkfixture's escaped form."""
        path = self.path(name)
        text = "".join("\t".join("\\N" if v is None else v for v in row) + "\n" for row in rows)
        args = [prog("mkfixture"), path, schema]
        p = subprocess.run(args, input=text.encode(), stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(p.returncode, 0, p.stderr)
        return path

    def generated(self, name, nrow):
        """Generated rows: id int64 = row number, txt cstr "r<id>" (null when
        id % 7 == 3), b bytea of id % 5 bytes 'x'."""
        path = self.path(name)
        p = subprocess.run([prog("mkfixture"), "-g", str(nrow), path],
                           stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(p.returncode, 0, p.stderr)
        return path

    def csv(self, path, *args):
        rc, out, err = run("tzl2csv", *args, path)
        self.assertEqual((rc, err), (0, ""))
        return out.decode("utf-8", "replace")

    def assertFails(self, result, message, status=1):
        """One message line on stderr and the status; nothing crashed."""
        rc, _out, err = result
        self.assertEqual((rc, err), (status, message))

    def assertUsage(self, result, framed, usage_line, name):
        """getopt may print its own line first; the usage text ends stderr."""
        rc, out, err = result
        self.assertEqual(rc, 1, err)
        self.assertEqual(out, b"")
        self.assertTrue(err.endswith(framed + usage_line % prog(name)), repr(err))

    def assertOneErrorLine(self, result):
        rc, _out, err = result
        self.assertEqual(rc, 1, err)
        self.assertRegex(err, r"\AERROR: [^\n]*\n?\Z")


def generated_row(i):
    txt = "(null)" if i % 7 == 3 else "r%d" % i
    return "%d,%s,\\x%s" % (i, txt, "78" * (i % 5))


# ---- footer records (little-endian), for the corruption tests ----

def chunk_record_offset(data, rg, col):
    """File offset of the chunk record of column col in row group rg."""
    size = struct.unpack_from("<q", data, len(data) - 16)[0]
    start = len(data) - 16 - size
    ncol = struct.unpack_from("<i", data, start + 4)[0]
    groups = start + 40 + ncol * 136 + ncol * 112
    return groups + rg * (16 + 144 * ncol) + 16 + 144 * col


CHUNK_FIELDS = {"file_offset": (0, "<q"), "nrow": (8, "<i"), "nbyte": (16, "<i"),
                "zbyte": (20, "<i"), "nnull": (24, "<i"), "nmapoff": (28, "<i")}


def patch_chunk(data, rg, col, field, value):
    off, fmt = CHUNK_FIELDS[field]
    data = bytearray(data)
    struct.pack_into(fmt, data, chunk_record_offset(data, rg, col) + off, value)
    return bytes(data)


def chunk_field(data, rg, col, field):
    off, fmt = CHUNK_FIELDS[field]
    return struct.unpack_from(fmt, data, chunk_record_offset(data, rg, col) + off)[0]


def main():
    global BIN
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(argv=sys.argv[:1], verbosity=2)
