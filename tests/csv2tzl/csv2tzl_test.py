#!/usr/bin/env python3
"""Black-box tests of csv2tzl: loads text into tazel files and prints them
back with -r, checking stdout, stderr and exit status.  argv[1]: bin dir."""
import csv
import io
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.join(sys.argv[1], "csv2tzl")
TMP = tempfile.mkdtemp(prefix="csv2tzl_test.")
FAILS = []
USAGE = "Usage: %s -c conf [-i infile] [-o outfile] [-r] [-v]\n" % BIN


def check(name, got, want):
    if got != want:
        FAILS.append("%s:\n  got  %r\n  want %r" % (name, got, want))


def path(name):
    return os.path.join(TMP, name)


def write(name, data):
    p = path(name)
    with open(p, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return p


def run(args, stdin=b""):
    """stdin: bytes for a pipe, or the path of a file to redirect from."""
    if isinstance(stdin, str):
        with open(stdin, "rb") as f:
            p = subprocess.run([BIN] + args, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    else:
        p = subprocess.run([BIN] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("latin-1")


CONF_NO = [0]


def conf(text):
    CONF_NO[0] += 1
    return write("c%d.conf" % CONF_NO[0], text)


def load_and_print(conftext, data, name):
    """Loads data with the configuration, prints the file back; returns
    (load rc, load stderr, printed bytes)."""
    c = conf(conftext)
    inp = write("in.txt", data)
    out = path("out.tzl")
    if os.path.exists(out):
        os.unlink(out)
    rc, _, err = run(["-c", c, "-i", inp, "-o", out])
    if rc != 0:
        return rc, err, None
    rc2, printed, err2 = run(["-c", c, "-i", out, "-r"])
    check(name + " (print status)", (rc2, err2), (0, ""))
    return rc, err, printed


def check_round_trips(cases):
    """(name, configuration, data, want): each loads without a word and
    prints back as want."""
    for name, conftext, data, want in cases:
        rc, err, printed = load_and_print(conftext, data, name)
        check(name, (rc, err, printed), (0, "", want.encode()))


def test_command_line():
    c = conf("column = a int32\n")
    cases = [
        ("no options", [], 1, "Missing -c conf\n" + USAGE),
        ("-c without argument", ["-c"], 1, None),
        ("unknown option", ["-x", "-c", c], 1, None),
        ("missing conf file", ["-c", path("nope.conf")], 1,
         "ERROR: No such file or directory while loading conf file %s\n" % path("nope.conf")),
    ]
    for name, args, rc, err in cases:
        got_rc, out, got_err = run(args)
        check(name + " status", got_rc, rc)
        check(name + " stdout", out, b"")
        if err is not None:
            check(name + " stderr", got_err, err)
        else:
            check(name + " stderr ends", got_err.endswith("Unknown option ?\n" + USAGE), True)
    conf_cases = [
        ("mode upper case", "mode = CSV\ncolumn = a int32\n", 1,
         "ERROR: bad config value for 'mode': CSV (csv or pgtext)\n"),
        ("empty mode", "mode =\ncolumn = a int32\n", 1, "ERROR: bad config value for 'mode': \"\" (csv or pgtext)\n"),
        ("no column", "mode = csv\n", 1, "ERROR: missing config value for 'column'\n"),
        ("bad column", "column = a nosuchtype\n", 1,
         "ERROR: bad config value for 'column': unknown type nosuchtype for column a\n"),
        ("no columns", "column =\n", 10, "csv2tzl has no columns.\n"),
        ("repeated column name", "column = a int32, b cstr, a cstr\n", 1, "ERROR: repeated column name 'a'\n"),
    ]
    for name, text, rc, err in conf_cases:
        got = run(["-c", conf(text), "-i", write("x.csv", "1\n"), "-o", path("nc.tzl")])
        check(name, (got[0], got[2]), (rc, err))
        check(name + " leaves no output", os.path.exists(path("nc.tzl")), False)
    # -r also needs a usable mode and column.
    got = run(["-c", conf("mode = x\ncolumn = a int32\n"), "-r", "-i", path("nope")])
    check("-r bad mode", (got[0], got[2]), (1, "ERROR: bad config value for 'mode': x (csv or pgtext)\n"))


def test_types_round_trip():
    """Every type, nulls and the exact printed text."""
    cases = [
        ("ints", "column = a int16, b int32, c int64, d date, e time_millis, f timestamp_millis\n",
         "-1,2147483647,-9223372036854775808,19000,86399999,1700000000000\n010,0x1F, 7,,,\n,,,,,\n",
         "-1,2147483647,-9223372036854775808,19000,86399999,1700000000000\n10,31,7,,,\n,,,,,\n"),
        ("bools", "column = a bool\n", "true\nt\n1\nTrue\nyes\n0\nfalse\n\n",
         "true\ntrue\ntrue\ntrue\ntrue\nfalse\nfalse\n\n"),
        ("floats", "column = a float, b double\n", "0.1,1234567.0\n1e40,-0\nnan,inf\n,1e-5\n",
         "0.1,1.23457e+06\ninf,-0\nnan,inf\n,1e-05\n"),
        ("decimals", "column = a dec64, b dec128\n",
         "12.34,-0.001\n-0,1234567890123456789012345678901234\n1E+3,0.10\n",
         "12.34,-0.001\n-0,1234567890123456789012345678901234\n1E+3,0.10\n"),
        ("text", "column = a cstr, b cstr\n", "hello, spaced \n,x\n\"a,b\",\"line\nbreak\"\n",
         "hello, spaced \n,x\na,b,line\nbreak\n"),
        ("null int128 and bytea", "column = a int128, b bytea, c int32\n", ",,1\n,,\n", ",,1\n,,\n"),
        ("missing fields are null", "column = a int32, b cstr, c int32\n", "1\n2,x\n", "1,,\n2,x,\n"),
    ]
    check_round_trips(cases)


def test_pgtext():
    cases = [
        ("escapes and null", "mode = pgtext\npgtext.null = \\\\N\ncolumn = a cstr, b cstr\n",
         "a\\tb\t\\N\n\\\\N\tx\\101\\x41\n\\.\nignored\tline\n", "a\tb,\n\\N,xAA\n"),
        ("no null marker", "mode = pgtext\ncolumn = a cstr\n", "\\N\n", "N\n"),
        ("other delimiter", "mode = pgtext\npgtext.delimiter = |\ncolumn = a int32, b int32\n", "1|2\n", "1,2\n"),
        ("one field per line", "mode = pgtext\npgtext.delimiter = ^A\ncolumn = a cstr\n", "a\tb\n", "a\tb\n"),
    ]
    check_round_trips(cases)


def test_csv_settings():
    cases = [
        ("header", "csv.header = 1\ncolumn = a int32\n", "name,extra,fields\n5\n", "5\n"),
        ("header 0", "csv.header = 0\ncolumn = a cstr\n", "h\n5\n", "h\n5\n"),
        ("header with a leading zero", "csv.header = 01\ncolumn = a cstr\n", "h\n5\n", "5\n"),
        ("semicolon", "csv.delimiter = ;\ncolumn = a cstr, b cstr\n", "a,b;c\n", "a,b,c\n"),
        ("tab from the loader's escape", "csv.delimiter = \\t\ncolumn = a cstr, b cstr\n", "a\tb\n", "a,b\n"),
        ("quote off", "csv.quote = ^A\ncolumn = a cstr, b cstr\n", "\"a,b\"\n", "\"a,b\"\n"),
        ("other quote", "csv.quote = '\ncolumn = a cstr\n", "'x,y'\n", "x,y\n"),
        ("first column entry wins", "column = a int32\ncolumn = a int32, b int32\n", "1\n", "1\n"),
        ("csv null marker", "csv.null = NULL\ncolumn = a cstr, b cstr\n", "NULL,\"NULL\"\n", ",NULL\n"),
        ("null marker ending in an escaped backslash", "csv.null = NULL\\\\\ncolumn = a cstr, b cstr\n",
         "NULL\\,x\n", ",x\n"),
        ("keys of the other mode are not read", "mode = pgtext\ncsv.header = yes\ncsv.delimiter = ;;\n"
         "column = a cstr\n", "x\n", "x\n"),
        ("crlf and lone cr", "column = a cstr\n", "a\r\n\r\nb\rc", "a\n\nb\nc\n"),
    ]
    check_round_trips(cases)


def test_configuration_values():
    """A value is read as a whole or refused with its key and line; a key
    csv2tzl does not know draws a warning and the load goes on."""
    bad = "ERROR: invalid value in config file for key %s on line %d: %s (%s)\n"
    char = "one character, or ^A for none"
    cases = [
        ("header true", "column = a cstr\ncsv.header = true\n", 1, bad % ("csv.header", 2, "true", "0 or 1")),
        ("header 2", "csv.header = 2\ncolumn = a cstr\n", 1, bad % ("csv.header", 1, "2", "0 or 1")),
        ("header with text after it", "csv.header = 1 # yes\ncolumn = a cstr\n", 1,
         bad % ("csv.header", 1, "1 # yes", "0 or 1")),
        ("delimiter as a word", "column = a cstr\n\ncsv.delimiter = semicolon\n", 1,
         bad % ("csv.delimiter", 3, "semicolon", char)),
        ("two-character delimiter", "csv.delimiter = ;;\ncolumn = a cstr\n", 1,
         bad % ("csv.delimiter", 1, ";;", char)),
        ("empty delimiter", "csv.delimiter =\ncolumn = a cstr\n", 1, bad % ("csv.delimiter", 1, '""', char)),
        ("two-character quote", "csv.quote = ''\ncolumn = a cstr\n", 1, bad % ("csv.quote", 1, "''", char)),
        ("pgtext delimiter as a word", "mode = pgtext\npgtext.delimiter = tab\ncolumn = a cstr\n", 1,
         bad % ("pgtext.delimiter", 2, "tab", char)),
        ("a control byte is shown escaped", "csv.delimiter = \\t\\t\ncolumn = a cstr\n", 1,
         bad % ("csv.delimiter", 1, "\\t\\t", char)),
        ("the first entry of a key is the one read", "csv.header = x\ncsv.header = 1\ncolumn = a cstr\n", 1,
         bad % ("csv.header", 1, "x", "0 or 1")),
        ("misspelt keys warn", "csv.delimeter = ;\ncolumn = a cstr\nCsv.header = 1\n", 0,
         "WARNING: unknown key (csv.delimeter) in config file on line 1 ... ignored.\n"
         "WARNING: unknown key (Csv.header) in config file on line 3 ... ignored.\n"),
    ]
    for name, text, rc, err in cases:
        out = path("cv.tzl")
        if os.path.exists(out):
            os.unlink(out)
        got = run(["-c", conf(text), "-i", write("x.csv", "h;1\n"), "-o", out])
        check(name, (got[0], got[2]), (rc, err))
        check(name + ": output", os.path.exists(out), rc == 0)


def test_byte_order_mark():
    """One UTF-8 byte-order mark at the start of the input is not data, in
    either mode; later ones are."""
    bom = b"\xef\xbb\xbf"
    cases = [
        ("mark before a number", "column = a int32, b cstr\n", bom + b"1,x\n", "1,x\n"),
        ("mark before a quoted field", "column = a cstr, b int32\n", bom + b"\"a,b\",7\n", "a,b,7\n"),
        ("pgtext mark", "mode = pgtext\npgtext.null = \\\\N\ncolumn = a int32, b cstr\n", bom + b"2\t\\N\n",
         "2,\n"),
        ("mark in a later record", "column = a cstr\n", b"a\n" + bom + b"b\n", "a\n\ufeffb\n"),
        # The configuration's own mark must not hide its first key: with it,
        # tab-separated rows would load as single CSV fields.
        ("mark before the configuration's first key", "\ufeffmode = pgtext\ncolumn = a cstr, b cstr\n",
         b"x\ty\n", "x,y\n"),
    ]
    check_round_trips(cases)


def test_conversion_errors():
    cases = [
        # The place counts records as the parser's messages do, the header
        # included, and names the column.
        ("place of the field", "csv.header = 1\ncolumn = id int32, name cstr, qty int64\n",
         "id,name,qty\n1,a,5\n2,\"b\nc\",6\n3,c,notanint\n", "cannot parse int notanint (line 4, column qty)\n"),
        ("place in pgtext", "mode = pgtext\ncolumn = id int32, \"unit price\" double\n", "1\t2.5\n2\t2,5\n",
         "cannot parse double 2,5 (line 2, column unit price)\n"),
        ("place of a decimal", "column = a int32, b dec128\n", "1,1\n2,1e99999\n",
         "cannot parse dec128 1e99999 (line 2, column b)\n"),
        ("int trailing space", "column = a int32\n", "12 \n", "cannot parse int 12  (line 1, column a)\n"),
        ("int fraction", "column = a int64\n", "1.5\n", "cannot parse int 1.5 (line 1, column a)\n"),
        ("int bad hexadecimal", "column = a int32\n", "0x1G\n", "cannot parse int 0x1G (line 1, column a)\n"),
        ("padded int16 out of range", "column = a int16\n", "0032768\n", "cannot parse int 0032768 (line 1, column a)\n"),
        ("int16 out of range", "column = a int16\n", "70000\n", "cannot parse int 70000 (line 1, column a)\n"),
        ("int32 out of range", "column = a date\n", "2147483648\n", "cannot parse int 2147483648 (line 1, column a)\n"),
        ("int64 overflow", "column = a int64\n", "9223372036854775808\n", "cannot parse int 9223372036854775808 (line 1, column a)\n"),
        ("double", "column = a double\n", "1,5x\n", "CSV Parsing error: Too many fields at line 1\n"),
        ("double text", "column = a float\n", "abc\n", "cannot parse double abc (line 1, column a)\n"),
        ("dec64 inexact", "column = a dec64\n", "1.00000000000000001\n", "cannot parse dec64 1.00000000000000001 (line 1, column a)\n"),
        ("dec128 bad", "column = a dec128\n", "x\n", "cannot parse dec128 x (line 1, column a)\n"),
        ("int128", "column = a int128\n", "\n5\n", "Unsupported tzl type 5 (line 2, column a)\n"),
        ("bytea", "column = a bytea\n", "ab\n", "Unsupported tzl type 8 (line 1, column a)\n"),
        ("too many fields", "csv.header = 1\ncolumn = a int32\n", "h\n1\n1,2\n",
         "CSV Parsing error: Too many fields at line 3\n"),
        ("pg too few", "mode = pgtext\ncolumn = a int32, b int32\n", "1\t2\n3\n",
         "CSV Parsing error: Too few fields at line 2\n"),
        ("zero byte", "column = a int32, b cstr\n", "1,x\n2,y\0z\n3,w\n",
         "CSV Parsing error: Zero byte in the input at line 2\n"),
        ("pg zero byte", "mode = pgtext\ncolumn = a cstr\n", "h\n\0\n",
         "CSV Parsing error: Zero byte in the input at line 2\n"),
        ("zero byte beyond the first read", "column = a cstr\n", "a\n" * 40000 + "b\0\n",
         "CSV Parsing error: Zero byte in the input at line 40001\n"),
        ("stray quote never closed", "column = id int32, item cstr, size cstr\n",
         "1,pipe,12\" long\n2,y,z\n3,a,b\n", "CSV Parsing error: Unterminated quoted field starting at line 1\n"),
        ("quoted field open at the end", "csv.header = 1\ncolumn = a int32, b cstr, c cstr\n",
         "h\n0,x,y\n1,\"abc\n2,y,z", "CSV Parsing error: Unterminated quoted field starting at line 3\n"),
    ]
    for name, conftext, data, err in cases:
        c = conf(conftext)
        rc, out, got = run(["-c", c, "-i", write("e.csv", data), "-o", path("e.tzl")])
        check(name, (rc, got), (1, err))
    c = conf("column = a int32\n")
    rc, _, err = run(["-c", c, "-i", path("missing.csv"), "-o", path("m.tzl")])
    check("missing input", (rc, err.startswith("Cannot open input file"), err.count("\n")), (1, True, 1))
    check("missing input makes no output", os.path.exists(path("m.tzl")), False)
    rc, _, err = run(["-c", c, "-i", write("ok.csv", "1\n"), "-o", path("nodir/x.tzl")])
    check("unwritable output", (rc, err), (1, "tzl_create %s failed with tzlerror -3.\ntzl_create: No such file or "
                                             "directory\n" % path("nodir/x.tzl")))
    # A read error is an error, never the end of the input.
    os.makedirs(path("adir"), exist_ok=True)
    rc, _, err = run(["-c", c, "-i", path("adir"), "-o", path("d.tzl")])
    check("read error", (rc, err.startswith("CSV Parsing error: read error"), err.count("\n")), (1, True, 1))


def test_bools():
    """A bool reads the words of PostgreSQL's boolean input in any case,
    after blanks as a number does; any other text is refused, never false.
    Refused texts sit at each length where the common spellings part from
    the rest: a prefix, a word with a byte more."""
    words = ["t", "true", "y", "yes", "on", "1", "f", "false", "n", "no", "off", "0"]
    def mixed(w):
        return "".join(ch.upper() if i % 2 else ch for i, ch in enumerate(w))
    data = "".join("%s\n%s\n %s\n%s\n" % (w, w.upper(), w.capitalize(), mixed(w)) for w in words)
    want = "".join(("true\n" if i < 6 else "false\n") * 4 for i in range(len(words)))
    check_round_trips([("bool words", "column = a bool\n", data, want)])
    c = conf("column = a bool, b int32\n")
    for text in ["2", "maybe", "tru", "fals", "yess", "o", "1 ", "true ", "false ", "truee", "-1", "0x1", "t.",
                 "\x01"]:
        out = path("bool.tzl")
        if os.path.exists(out):
            os.unlink(out)
        rc, _, err = run(["-c", c, "-i", write("bool.csv", "t,1\n%s,2\n" % text), "-o", out])
        check("bool %r" % text, (rc, err, os.path.exists(out)),
              (1, "cannot parse bool %s (line 2, column a)\n" % text.replace("\x01", "\\x01"), False))


def test_messages_stay_on_one_line():
    """Text from the input or the configuration is shown with its control
    bytes escaped, so every message is one line."""
    cases = [
        ("quoted line end in a field", "column = a cstr, b int32\n", "1,\"2\n3\"\n",
         "cannot parse int 2\\n3 (line 1, column b)\n"),
        ("tab and carriage return", "column = a double\n", "\"1\t\r2\"\n",
         "cannot parse double 1\\t\\r2 (line 1, column a)\n"),
        ("other control bytes", "mode = pgtext\ncolumn = a dec64\n", "x\\001\\x7f\n",
         "cannot parse dec64 x\\x01\\x7f (line 1, column a)\n"),
        ("column name with a line end", "column = \"a\\nb\" int32\n", "x\n",
         "cannot parse int x (line 1, column a\\nb)\n"),
        ("repeated name with a control byte", "column = \"a\\x01\" int32, \"a\\x01\" int32\n", "1\n",
         "ERROR: repeated column name 'a\\x01'\n"),
        ("unknown key with a control byte", "column = a int32\nk\x01ey = 1\n", "",
         "WARNING: unknown key (k\\x01ey) in config file on line 2 ... ignored.\n"),
    ]
    for name, conftext, data, err in cases:
        out = path("one.tzl")
        if os.path.exists(out):
            os.unlink(out)
        rc, _, got = run(["-c", conf(conftext), "-i", write("one.csv", data), "-o", out])
        if err is not None:
            check(name, got, err)
        check(name + ": one line each", all(l and not l.startswith(" ") for l in got.split("\n")[:-1]), True)


def test_configuration_file_forms():
    """A configuration from a pipe loads as from a file; one that is not
    text is refused with the line of its first zero byte; every message ends
    its line."""
    p = subprocess.run(["bash", "-c", 'printf "1,x\\n" | "$0" -c <(printf "column = a int32, b cstr\\n") -o "$1" '
                        '&& "$0" -c <(printf "column = a int32, b cstr\\n") -r -i "$1"', BIN, path("pipe.tzl")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    check("configuration from a pipe", (p.returncode, p.stdout, p.stderr), (0, b"1,x\n", b""))
    utf16 = "\ufeffcolumn = a int32\n".encode("utf-16-le")
    cases = [
        ("UTF-16", utf16, "ERROR: conf file %s is not text: a zero byte on line 1\n"),
        ("zero byte on line 3", b"mode = csv\n# c\ncolumn = a\0 int32\n",
         "ERROR: conf file %s is not text: a zero byte on line 3\n"),
        ("a directory", None, "ERROR: Is a directory while loading conf file %s\n"),
    ]
    for name, data, err in cases:
        c = write("bin.conf", data) if data is not None else TMP
        rc, out, got = run(["-c", c, "-i", write("x.csv", "1\n"), "-o", path("bin.tzl")])
        check(name, (rc, out, got), (1, b"", err % c if "%s" in err else err))
        check(name + ": no output", os.path.exists(path("bin.tzl")), False)
    rc, _, got = run(["-c", conf("column = a int32\nno separator\n=1\n"), "-i", write("x.csv", "1\n"),
                      "-o", path("warn.tzl")])
    check("warnings end their lines", (rc, got), (0, "WARNING: conf file invalid line 2 ... ignored.\n"
                                                     "WARNING: conf file invalid line 3 ... ignored.\n"))


def test_column_definition_messages():
    """A column definition that does not parse says which word is wrong and
    why, in one line."""
    head = "ERROR: bad config value for 'column': "
    cases = [
        ("a cstring", "unknown type cstring for column a"),
        ("a int32, b INT32", "unknown type INT32 for column b"),
        ("a int32 -z -x", "unknown flag -x for column a"),
        ("a int32 b cstr", "missing comma between column a and b"),
        ("a int32, \"unit price\" double 3", "missing comma between column unit price and 3"),
        ("a int32,, b cstr", "missing name of column 2"),
        (", a int32", "missing name of column 1"),
        ("a int32,", "missing column after the last comma"),
        ("a int32, b", "missing type for column b"),
        ("a, b int32", "missing type for column a"),
        ("a int32, %s bool" % ("n" * 130), "name of column 2 is 130 bytes, longer than 127"),
        ("a int32, \"b c int32", "no closing double quote after \"b c int32"),
        ("\"a\\tb\" int", "unknown type int for column a\\tb"),
    ]
    for text, why in cases:
        rc, out, err = run(["-c", conf("column = %s\n" % text), "-i", write("x.csv", "1\n"), "-o", path("cd.tzl")])
        check("column %r" % text, (rc, out, err, os.path.exists(path("cd.tzl"))), (1, b"", head + why + "\n", False))


def test_padded_numbers():
    """Zip codes and other zero-padded numbers load as decimal (never octal)
    in every integer column, and tzl2csv prints the numbers back."""
    zips = ["00501", "00544", "00638", "01001", "08000", "99950", "-007", "0", "000", "0x1F"]
    want = ["501", "544", "638", "1001", "8000", "99950", "-7", "0", "0", "31"]
    cols = ["zip int32", "d date", "t time_millis", "ts timestamp_millis", "big int64"]
    c = conf("column = " + ", ".join(cols) + "\n")
    data = "".join(",".join([z] * len(cols)) + "\n" for z in zips)
    out = path("zips.tzl")
    rc, _, err = run(["-c", c, "-i", write("zips.csv", data), "-o", out])
    check("padded numbers load", (rc, err), (0, ""))
    p = subprocess.run([os.path.join(sys.argv[1], "tzl2csv"), out], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    header = ",".join(col.split()[0] for col in cols)
    check("padded numbers through tzl2csv", (p.returncode, p.stdout.decode(), p.stderr),
          (0, header + "\n" + "".join(",".join([w] * len(cols)) + "\n" for w in want), b""))


def test_output_is_input():
    """An output that is the input file, by whatever name, is refused before
    anything is written: the input stays as it was."""
    c = conf("column = a int32, b cstr\n")
    csv_data = "".join("%d,v%d\n" % (i, i) for i in range(3000)).encode()
    src_csv = write("same.csv", csv_data)
    src_tzl = path("same.tzl")
    rc, _, err = run(["-c", c, "-i", src_csv, "-o", src_tzl])
    check("same-file fixture", (rc, err), (0, ""))
    tzl_data = open(src_tzl, "rb").read()
    for src in (src_csv, src_tzl):
        for link in ("hard", "sym"):
            lp = src + "." + link
            if os.path.lexists(lp):
                os.unlink(lp)
            (os.link if link == "hard" else os.symlink)(src, lp)
    cases = [
        # (name, arguments, stdin path or None, stdout redirected for appending onto, file)
        ("load onto its input", ["-i", src_csv, "-o", src_csv], None, None, src_csv),
        ("load onto a hard link", ["-i", src_csv, "-o", src_csv + ".hard"], None, None, src_csv),
        ("load onto a symbolic link", ["-i", src_csv + ".sym", "-o", src_csv], None, None, src_csv),
        ("load from stdin onto it", ["-o", src_csv], src_csv, None, src_csv),
        ("load to stdout appended to it", ["-i", src_csv], None, src_csv, src_csv),
        ("print onto its input", ["-r", "-i", src_tzl, "-o", src_tzl], None, None, src_tzl),
        ("print onto a hard link", ["-r", "-i", src_tzl + ".hard", "-o", src_tzl], None, None, src_tzl),
        ("print onto a symbolic link", ["-r", "-i", src_tzl, "-o", src_tzl + ".sym"], None, None, src_tzl),
        ("print to stdout appended to it", ["-r", "-i", src_tzl], None, src_tzl, src_tzl),
    ]
    for name, args, stdin, append, victim in cases:
        before = open(victim, "rb").read()
        fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
        fout = open(append, "ab") if append else subprocess.PIPE
        try:
            p = subprocess.run([BIN, "-c", c] + args, stdin=fin, stdout=fout, stderr=subprocess.PIPE, timeout=120)
        finally:
            if stdin:
                fin.close()
            if append:
                fout.close()
        err = p.stderr.decode("latin-1")
        check(name, (p.returncode, err.count("\n"), "is the input file" in err), (1, 1, True))
        check(name + " leaves the input alone", open(victim, "rb").read() == before, True)
    check("csv input unchanged", open(src_csv, "rb").read() == csv_data, True)
    check("tzl input unchanged", open(src_tzl, "rb").read() == tzl_data, True)
    # A copy is another file: loading and printing onto it works.
    copy = write("copy.csv", csv_data)
    rc, _, err = run(["-c", c, "-i", src_csv, "-o", copy])
    check("load onto a copy", (rc, err), (0, ""))
    rc, out, err = run(["-c", c, "-r", "-i", copy])
    check("the copy was replaced", (rc, out, err), (0, csv_data, ""))


def test_stdin_stdout():
    c = conf("column = a int32, b cstr\n")
    rc, tzl, err = run(["-c", c], b"1,x\n2,y\n")
    check("stdin to stdout", (rc, err), (0, ""))
    rc, out, err = run(["-c", c, "-r"], write("s0.tzl", tzl))
    check("print from stdin", (rc, out, err), (0, b"1,x\n2,y\n", ""))
    rc, out, err = run(["-c", c, "-r", "-v", "-i", write("s.tzl", tzl)])
    check("verbose announcement", err.startswith("Calling tzl2csv %s -> /dev/stdout\nSchema: a int32, b cstr\n"
                                                 "================= tzl to csv: meta  ======================== \n"
                                                 "INFO: -- Col[0]: a int32\nINFO: -- defined by schema: a int32\n"
                                                 % path("s.tzl")), True)
    check("verbose output", (rc, out), (0, b"1,x\n2,y\n"))
    rc, out, err = run(["-c", c, "-i", write("empty.csv", "")])
    rc2, out2, err2 = run(["-c", c, "-r"], write("e0.tzl", out))
    check("empty input gives a file without rows", (rc, err, rc2, out2, err2), (0, "", 0, b"", ""))

    # Standard output redirected to a file for appending: what is there stays,
    # both for the printed text and for a tazel file written to stdout.
    tzlpath = write("s1.tzl", tzl)
    for name, args, tail in (("print", ["-c", c, "-r", "-i", tzlpath], b"1,x\n2,y\n"),
                             ("load", ["-c", c, "-i", write("s1.csv", "1,x\n2,y\n")], tzl)):
        target = write("append.out", "kept\n")
        with open(target, "ab") as f:
            p = subprocess.run([BIN] + args, stdout=f, stderr=subprocess.PIPE, timeout=120)
        with open(target, "rb") as f:
            got = f.read()
        check(name + " appends to a redirected stdout", (p.returncode, got), (0, b"kept\n" + tail))


def fresh_dir(name):
    d = path(name)
    subprocess.run(["rm", "-rf", d])
    os.makedirs(d)
    return d


def test_failed_run_keeps_earlier_output():
    """A run that fails leaves the earlier file under the output's name byte
    for byte, and nothing else beside it; one that succeeds replaces it."""
    c = conf("column = a int32, b cstr\n")
    d = fresh_dir("keep")
    out = os.path.join(d, "out.tzl")
    rc, _, err = run(["-c", c, "-i", write("k.csv", "1,one\n2,two\n"), "-o", out])
    check("earlier load", (rc, err), (0, ""))
    earlier = open(out, "rb").read()
    rows = "".join("%d,v%d\n" % (i, i) for i in range(100000))
    cases = [
        ("field that does not convert", rows + "x,y\n"),
        ("too many fields", rows + "1,2,3\n"),
        ("quote never closed", rows + "1,\"open\n2,z\n"),
        ("zero byte", "1,a\0\n"),
    ]
    for name, data in cases:
        rc, _, err = run(["-c", c, "-i", write("bad.csv", data), "-o", out])
        check(name + " fails", (rc, err.count("\n")), (1, 1))
        check(name + " keeps the earlier file", open(out, "rb").read() == earlier, True)
        check(name + " leaves nothing beside it", sorted(os.listdir(d)), ["out.tzl"])
    # -r: a file that turns out corrupt after the output was opened.
    small = os.path.join(d, "small.tzl")
    rc, _, err = run(["-c", c, "-i", write("s.csv", "1,first\n2,second\n"), "-o", small])
    cut = os.path.join(d, "cut.tzl")
    with open(cut, "wb") as f:
        f.write(open(small, "rb").read().replace(b"first\0second\0", b"first-second-", 1))
    text = os.path.join(d, "out.csv")
    write(text, "earlier text\n")
    rc, printed, err = run(["-c", c, "-r", "-i", cut, "-o", text])
    check("-r failure", (rc, err.startswith("Corrupt page")), (1, True))
    check("-r failure keeps the earlier file", open(text, "rb").read(), b"earlier text\n")
    check("-r failure leaves nothing beside it", sorted(os.listdir(d)), ["cut.tzl", "out.csv", "out.tzl", "small.tzl"])
    rc, printed, err = run(["-c", c, "-r", "-i", small, "-o", text])
    check("-r replaces the file", (rc, err, open(text, "rb").read()), (0, "", b"1,first\n2,second\n"))
    # A success replaces the file; the final file has the permissions an
    # in-place write would have given it, through a symbolic link the file
    # it names is replaced, never the link.
    os.chmod(out, 0o600)
    rc, _, err = run(["-c", c, "-i", write("k2.csv", "3,three\n"), "-o", out])
    check("replacing keeps the mode", (rc, err, stat.S_IMODE(os.stat(out).st_mode)), (0, "", 0o600))
    check("the file was replaced", open(out, "rb").read() != earlier, True)
    new = os.path.join(d, "new.tzl")
    p = subprocess.run([BIN, "-c", c, "-i", path("k2.csv"), "-o", new], stderr=subprocess.PIPE,
                       preexec_fn=lambda: os.umask(0o027), timeout=120)
    check("a new file honours the umask", (p.returncode, stat.S_IMODE(os.stat(new).st_mode)), (0, 0o640))
    link = os.path.join(d, "link.tzl")
    os.symlink("new.tzl", link)
    rc, _, err = run(["-c", c, "-i", path("k.csv"), "-o", link])
    check("through a link", (rc, err, os.readlink(link), open(new, "rb").read() == earlier), (0, "", "new.tzl", True))


def test_stop_signal_removes_temporary():
    """SIGTERM, SIGINT or SIGHUP in the middle of a load ends it by that
    signal, removes the file being written and leaves the earlier one."""
    c = conf("column = a int32, b cstr\n")
    d = fresh_dir("stop")
    out = os.path.join(d, "out.tzl")
    run(["-c", c, "-i", write("st.csv", "1,one\n"), "-o", out])
    earlier = open(out, "rb").read()
    block = "".join("%d,%s\n" % (i, "v" * 60) for i in range(2000)).encode()  # over one 64 KiB read
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        p = subprocess.Popen([BIN, "-c", c, "-o", out], stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(block)
        p.stdin.flush()
        # The temporary appears once the first block is read; the load then
        # waits for more input.
        deadline = time.time() + 30
        while len(os.listdir(d)) < 2 and time.time() < deadline:
            time.sleep(0.01)
        check("%s: temporary made" % sig.name, len(os.listdir(d)), 2)
        p.send_signal(sig)
        try:
            p.wait(timeout=30)
        finally:
            p.stdin.close()
            p.stderr.close()
        check("%s: ended by it" % sig.name, p.returncode, -sig)
        check("%s: temporary removed" % sig.name, os.listdir(d), ["out.tzl"])
        check("%s: earlier file kept" % sig.name, open(out, "rb").read() == earlier, True)


def test_output_to_pipe():
    """Outputs that are not regular files are written in place: a named pipe
    and /dev/stdout get the same bytes as a file."""
    c = conf("column = a int32, b cstr\n")
    src = write("pipe.csv", "1,x\n2,y\n")
    ref = path("pipe_ref.tzl")
    run(["-c", c, "-i", src, "-o", ref])
    want = open(ref, "rb").read()
    d = fresh_dir("fifo")
    fifo = os.path.join(d, "out.fifo")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    rc, _, err = run(["-c", c, "-i", src, "-o", fifo])
    reader.join(timeout=30)
    check("named pipe", (rc, err, got == [want]), (0, "", True))
    check("named pipe: nothing beside it", os.listdir(d), ["out.fifo"])
    rc, out, err = run(["-c", c, "-i", src, "-o", "/dev/stdout"])
    check("/dev/stdout as a pipe", (rc, err, out == want), (0, "", True))
    rc, out, err = run(["-c", c, "-r", "-i", ref, "-o", "/dev/stdout"])
    check("-r to /dev/stdout", (rc, err, out), (0, "", b"1,x\n2,y\n"))


def test_full_disk_reason():
    """A write that fails names the system's reason on the same line, in
    the middle of the load and when the file is closed."""
    if not os.path.exists("/dev/full"):
        return
    c = conf("column = a int32, b cstr\n")
    # Over 32 MiB of values: a row group is written during the load.
    big = "".join("%d,%s\n" % (i, "x" * 65536) for i in range(520))
    rc, _, err = run(["-c", c, "-i", write("full.csv", big), "-o", "/dev/full"])
    check("insert on a full disk", (rc, err), (1, "Tzl insert error on /dev/full: No space left on device\n"))
    rc, _, err = run(["-c", c, "-i", write("full1.csv", "1,x\n"), "-o", "/dev/full"])
    check("close on a full disk", (rc, err), (1, "Cannot close tzl file /dev/full: No space left on device\n"))
    # Standard output is named as the writer opens it.
    with open("/dev/full", "wb") as full:
        p = subprocess.run([BIN, "-c", c, "-i", path("full1.csv")], stdout=full, stderr=subprocess.PIPE, timeout=120)
    check("close on a full standard output", (p.returncode, p.stderr.decode()),
          (1, "Cannot close tzl file /dev/stdout: No space left on device\n"))


def test_row_over_the_writer_limit():
    """A record under the parser's 1 GiB limit whose row takes more than the
    writer's 1 GiB (a text's NUL and the int64 make the difference) is
    refused with its line and size, not a bare code."""
    c = conf("column = a cstr, b int64\n")
    d = fresh_dir("huge")
    out = os.path.join(d, "out.tzl")
    p = subprocess.Popen([BIN, "-c", c, "-o", out], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    chunk = b"x" * (1 << 20)
    try:
        p.stdin.write(b"1,2\n")
        for _ in range(1023):
            p.stdin.write(chunk)
        p.stdin.write(b"x" * ((1 << 20) - 8) + b",1\n3,4\n")
        p.stdin.close()
    except BrokenPipeError:
        pass
    err = p.stderr.read().decode("latin-1")
    p.wait(timeout=600)
    check("row over the writer's limit", (p.returncode, err),
          (1, "Tzl insert error: tzlerror -6: the row takes 1073741825 bytes, more than the 1073741824 a row "
              "may take (line 2)\n"))
    check("row over the writer's limit leaves no file", os.listdir(d), [])


def test_big_records():
    """Records across the 64 KiB read buffer."""
    B = 65536
    big = "x" * (3 * B + 17)
    cases = [
        ("field over 64 KiB", "1,%s\n2,y\n" % big, "1,%s\n2,y\n" % big),
        ("crlf split by the refill", "1," + "a" * (B - 4) + "\r\n2,b\r\n", "1," + "a" * (B - 4) + "\n2,b\n"),
        ("lf last byte after split crlf", "1," + "a" * (B - 3) + "\r\n", "1," + "a" * (B - 3) + "\n"),
        ("quoted newline across the refill", "1," + "q" * (B - 5) + ",\"x\ny\"\n2,z\n",
         None),
    ]
    for name, data, want in cases:
        if want is None:
            rc, err, printed = load_and_print("column = a int32, b cstr, c cstr\n", data, name)
            check(name, (rc, err, printed), (0, "", ("1," + "q" * (B - 5) + ",x\ny\n2,z,\n").encode()))
        else:
            rc, err, printed = load_and_print("column = a int32, b cstr\n", data, name)
            check(name, (rc, err, printed), (0, "", want.encode()))
    # Many rows: several row groups' worth of buffers and refills.
    rows = "".join("%d,%d.%02d,t%d\n" % (i, i, i % 100, i % 7) for i in range(300000))
    rc, err, printed = load_and_print("column = a int64, b dec64, c cstr -z\n", rows, "many rows")
    want = "".join("%d,%d.%02d,t%d\n" % (i, i, i % 100, i % 7) for i in range(300000))
    check("many rows", (rc, err, printed == want.encode()), (0, "", True))


def test_python_csv_writer():
    """What Python's csv module writes loads back as written."""
    rows = [["plain", "with,comma", "with \"quote\"", "multi\nline", "cr\r\nlf", " spaces ", "'single'"]]
    for dialect in ("excel", "unix"):
        buf = io.StringIO(newline="")
        w = csv.writer(buf, dialect=dialect)
        for r in rows:
            w.writerow(r)
        rc, err, printed = load_and_print("column = " + ", ".join("c%d cstr" % i for i in range(7)) + "\n",
                                          buf.getvalue(), "python csv " + dialect)
        check("python csv " + dialect, (rc, err, printed), (0, "", (",".join(rows[0]) + "\n").encode()))


def test_print_errors():
    c = conf("column = a int32, b cstr\n")
    good = path("good.tzl")
    rc, _, err = run(["-c", c, "-i", write("g.csv", "".join("%d,v%d\n" % (i, i) for i in range(5000))),
                      "-o", good])
    check("good file", (rc, err), (0, ""))
    data = open(good, "rb").read()
    rc, whole, err = run(["-c", c, "-r", "-i", good])
    check("good file prints", (rc, err, whole.count(b"\n")), (0, "", 5000))
    split = os.path.join(sys.argv[1], "tzlsplit")
    if os.path.exists(split):
        subprocess.run([split, good, path("splitdir")], check=True, timeout=60)
        rc, out, err = run(["-c", c, "-r", "-i", path("splitdir")])
        check("split directory prints like its file", (rc, err, out == whole), (0, "", True))
    rc, _, err = run(["-c", conf("column = a int32\n"), "-r", "-i", good])
    check("column count differs", (rc, err), (1, "Cannot get num of col.: 2 in the file, 1 in the configuration\n"))
    # Two columns of one name, as a file from elsewhere may have them.
    ab = path("ab.tzl")
    rc, _, err = run(["-c", conf("column = a int32, b int32\n"), "-i", write("ab.csv", "1,2\n"), "-o", ab])
    check("two-column file", (rc, err), (0, ""))
    name_b = b"b" + b"\0" * 127
    raw = open(ab, "rb").read()
    check("one name field b", raw.count(name_b), 1)
    dup = write("dup.tzl", raw.replace(name_b, b"a" + b"\0" * 127))
    rc, out, err = run(["-c", conf("column = a int32, b int32\n"), "-r", "-i", dup])
    check("two columns named a", (rc, out, err), (1, b"", "tzl_scan_add_required failed: two columns named a\n"))
    # The file that does not open, and why, on one line.
    text = write("text.tzl", "not a tazel file, but long enough for a trailer\n")
    for name, args, stdin, why in (
            ("no such file", ["-i", path("nope.tzl")], b"", path("nope.tzl") + ": No such file or directory"),
            ("not a table", ["-i", text], b"", text + ": not a tazel file"),
            ("a pipe", [], data, "/dev/stdin: the input must be a file that can be read at any offset")):
        rc, _, err = run(["-c", c, "-r"] + args, stdin=stdin)
        check(name, (rc, err), (1, "Cannot open tzl file %s\n" % why))
    rc, out, err = run(["-c", c, "-r"], stdin=good)
    check("a file as standard input prints", (rc, err, out == whole), (0, "", True))
    rc, _, err = run(["-c", c, "-r", "-i", good, "-o", path("nodir/out.csv")])
    check("unopenable output", (rc, err.count("\n"), err.startswith("Cannot open output file")), (1, 1, True))
    if os.path.exists("/dev/full"):
        rc, _, err = run(["-c", c, "-r", "-i", good, "-o", "/dev/full"])
        check("full output", (rc, err.count("\n"), err.startswith("Cannot write output file")), (1, 1, True))
    # A text without its NUL names its column, and the message comes whole,
    # newline included, however long the file's path.
    small = path("small.tzl")
    rc, _, err = run(["-c", c, "-i", write("s.csv", "1,first\n2,second\n"), "-o", small])
    check("small file", (rc, err), (0, ""))
    cut = open(small, "rb").read().replace(b"first\0second\0", b"first-second-", 1)
    for d in ("", "d" * 200):
        os.makedirs(path(d), exist_ok=True)
        p = write(os.path.join(d, "cut.tzl"), cut)
        rc, out, err = run(["-c", c, "-r", "-i", p])
        check("text without NUL, path of %d bytes" % len(p), (rc, out, err),
              (1, b"", "Corrupt page of column 1 in tzl file %s\n" % p))
    # Damaged copies: every one must end with status 0 or 1 and one line,
    # never a crash.
    damaged = []
    for cut in (0, 8, 100, len(data) // 2, len(data) - 17, len(data) - 1):
        damaged.append(("truncated at %d" % cut, data[:cut]))
    for off in range(8, len(data) - 16, max(1, (len(data) - 24) // 200)):
        b = bytearray(data)
        b[off] ^= 0xff
        damaged.append(("byte %d flipped" % off, bytes(b)))
    for name, d in damaged:
        p = write("bad.tzl", d)
        rc, out, err = run(["-c", c, "-r", "-i", p])
        if rc == 0:
            check(name + " printed", err, "")
        else:
            check(name, (rc, err.count("\n")), (1, 1))


def main():
    for t in (test_command_line, test_types_round_trip, test_pgtext, test_csv_settings, test_configuration_values,
              test_byte_order_mark, test_conversion_errors, test_bools, test_messages_stay_on_one_line,
              test_configuration_file_forms, test_column_definition_messages, test_padded_numbers, test_output_is_input,
              test_failed_run_keeps_earlier_output, test_stop_signal_removes_temporary, test_output_to_pipe,
              test_full_disk_reason, test_stdin_stdout, test_row_over_the_writer_limit, test_big_records, test_python_csv_writer, test_print_errors):
        t()
    subprocess.run(["rm", "-rf", TMP])
    if FAILS:
        print("\n".join(FAILS))
        print("%d failure(s)" % len(FAILS))
        sys.exit(1)
    print("ok")


main()
