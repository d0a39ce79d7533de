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

if __name__ == "__main__":
    sys.argv.pop(1)
    unittest.main(argv=sys.argv[:1], verbosity=2)
