"""scripts/demo_client.py on page streams that lie about their pages: every
one ends in the client's own error, never in an exception of its own or a
buffer sized by an unchecked header field.  argv[1]: bin dir (unused)."""
import os
import struct
import subprocess
import sys
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")

# Runs print_stream on the stream given as hex in argv[1] with the address
# space held to 256 MiB, and prints the outcome in one line.
CHILD = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
sys.path.insert(0, sys.argv[2])
import demo_client
try:
    demo_client.print_stream([bytes.fromhex(sys.argv[1])])
    print("accepted")
except demo_client.StreamError as e:
    print("refused:", e)
"""


def page(typ, nrow, nmapoff, nb, data):
    """A page header and its stored bytes (zbyte is the data's length)."""
    return struct.pack("<10i", 0x19293949, 0, typ, nrow, 0, nmapoff, nb, len(data), 0, 0) + data


def batch(*pages):
    body = b"".join(pages)
    return struct.pack("<ii", 0x71727374, len(body)) + body


class LyingPages(unittest.TestCase):
    def outcome(self, stream):
        p = subprocess.run([sys.executable, "-c", CHILD, stream.hex(), SCRIPTS], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.stderr.decode(), "")
        return p.stdout.decode().strip()

    def test_unpacked_size_past_lz4_ratio_is_refused_before_a_buffer_is_made(self):
        # a compressed page of 8 bytes claiming to unpack to 2 GiB
        stream = batch(page(3, 1, 4, 0x7FFFFFFF, b"\x00" * 8))
        self.assertTrue(self.outcome(stream).startswith("refused:"))


class Labels(unittest.TestCase):
    """The printed rows come under the names of their columns where the
    request tells them."""

    def printed(self, body, stream):
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import demo_client; "
                "demo_client.print_stream([bytes.fromhex(sys.argv[2])], demo_client.labels(sys.argv[3]))")
        p = subprocess.run([sys.executable, "-c", code, SCRIPTS, stream.hex(), body], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.stderr.decode(), "")
        return p.stdout.decode()

    def test_totals_and_scans_are_labelled(self):
        def int64_page(v):
            return page(4, 1, 8, 9, struct.pack("<qB", v, 0))
        end = struct.pack("<ii", 0x71727374, 0)
        totals = batch(int64_page(8), int64_page(1)) + end
        self.assertEqual(self.printed('{"command": ["meta"]}', totals),
                         "  columns: rows | row groups\n   8 | 1\n")
        self.assertEqual(self.printed('{"column": ["id", "qty"]}', totals), "  columns: id | qty\n   8 | 1\n")
        # a sample's columns are not in the request: the rows stand alone
        self.assertEqual(self.printed('{"command": ["sample", "3"]}', totals), "   8 | 1\n")
        self.assertEqual(self.printed('not json', totals), "   8 | 1\n")


if __name__ == "__main__":
    sys.argv.pop(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)
