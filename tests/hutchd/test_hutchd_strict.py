"""hutchd reads nothing loosely: a POST body in a form JSON or the
condition's operator does not have, and an upload whose column types the
format does not know, are refused, while the sound forms answer as before.
argv[1] is the directory of the programs."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import tzlclient  # noqa: E402

BIN = None
BAD_CONTENT = "400 Bad Request - invalid content: "
URL = "/v1/db/s/e"


def make_file(d, name, schema, rows):
    return harness.fixture_bytes(d, BIN, name, schema, rows)


def with_type(data, col, typ):
    """The file with column col's type code replaced and its footer hash
    made to match again: only the code can refuse it."""
    b = bytearray(data)
    (fsize,) = struct.unpack_from("<q", b, len(b) - 16)
    fstart = len(b) - 16 - fsize
    struct.pack_into("<i", b, fstart + 40 + 136 * col + 128, typ)
    struct.pack_into("<I", b, len(b) - 8, tzlclient.xxh32(bytes(b[fstart:fstart + fsize])))
    return bytes(b)


class PostBody(unittest.TestCase):
    def test_loose_forms_are_refused_and_sound_ones_answered(self):
        d = harness.start(self, BIN)
        data = make_file(d, "p.tzl", "id int32, v double", [(1, 0.5), (2, None), (3, 2.0)])
        self.assertEqual(d.request("PUT", URL + "/p.tzl", data)[0], "200 OK")
        loose = [
            ('{"column": ["id"], "fragment": [01, 2]}', "not JSON at byte 32"),
            ('{"column": ["id"], "fragment": [0, 001]}', "not JSON at byte 35"),
            ('{"column": ["id"], "condition": [["id", ">", ["0"]]]}',
             "condition 1: the literal of > is not a string"),
            ('{"column": ["id"], "condition": [["id", "in", "5"]]}',
             "condition 1: the literal of in is not a list of strings"),
            ('{"column": ["id"], "condition": [["id", "isnull", "5"]]}',
             "condition 1: isnull takes no literal"),
            ('{"column": ' + "[" * 16000 + "]" * 16000 + "}", "nested more than 4 deep at byte 14"),
        ]
        for body, why in loose:
            st, _, b = d.request("POST", URL, body.encode())
            self.assertEqual((st, b), (BAD_CONTENT + why, (BAD_CONTENT + why).encode()), body[:60])
        sound = [
            ('{"column": ["id"], "fragment": [0, 1]}', [1, 2, 3]),
            ('{"column": ["id"], "condition": [["id", ">", "0"]]}', [1, 2, 3]),
            ('{"column": ["id"], "condition": [["id", "in", ["5"]]]}', []),
            ('{"column": ["id", "v"], "condition": [["v", "isnull"]]}', [1, 2, 3]),
            ('{"column": ["id", "v"], "condition": [["v", "ISNULL", []]]}', [1, 2, 3]),
            ('{"column": ["id"], "condition": [["id", "in"]]}', []),
        ]
        for body, ids in sound:
            stream = tzlclient.parse_stream(d.raw("POST", URL, body.encode()))
            self.assertTrue(stream.complete, body)
            self.assertEqual(sorted(r[0] for r in tzlclient.stream_rows(stream)), ids, body)


class Upload(unittest.TestCase):
    def test_a_type_code_the_format_does_not_know_is_refused(self):
        d = harness.start(self, BIN)
        data = make_file(d, "p.tzl", "id int32, v double", [(1, 0.5), (2, 1.5)])
        for typ in (0x10007, 0x40007, 0x7fff0009, 0x10004, 12):
            st, _, _ = d.request("PUT", URL + "/p.tzl", with_type(data, 1, typ))
            self.assertTrue(st.startswith("400 Bad Request"), (hex(typ), st))
            self.assertEqual(d.request("GET", URL + "/p.tzl")[0], "404 Not Found", hex(typ))
        # the codes it knows, a logical type over its own stored type too
        self.assertEqual(d.request("PUT", URL + "/p.tzl", data)[0], "200 OK")
        self.assertEqual(d.request("PUT", URL + "/q.tzl", with_type(data, 0, 0x10003))[0], "200 OK")
        st, _, b = d.request("GET", URL + "/q.tzl")
        self.assertEqual(st, "200 OK")
        self.assertIn(b'"typ": "date", "name": "id"', b)


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])
