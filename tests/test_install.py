#!/usr/bin/env python3
"""cmake --install into a temporary DESTDIR puts every program, the library,
its public headers and the reference pages where they belong, and the
programs run by bare name from the installed bin directory.

argv: cmake, build directory, source directory, then the install
directories as configured: bin, lib, include, doc (absolute)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ("csv2tzl", "hutchd", "tzlsamp", "tzl2csv", "tzlcat", "tzlstat", "tzlcol", "tzlchksum",
            "tzlsplit")


def main():
    cmake, build, source, bindir, libdir, incdir, docdir = sys.argv[1:8]
    dest = tempfile.mkdtemp(prefix="tazel-install.")
    fails = []
    try:
        p = subprocess.run([cmake, "--install", build], env=dict(os.environ, DESTDIR=dest),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if p.returncode != 0:
            print(p.stdout.decode(errors="replace"))
            print("cmake --install failed with status %d" % p.returncode)
            sys.exit(1)

        def inst(d):
            return dest + d  # the configured directories are absolute

        for name in PROGRAMS:
            f = os.path.join(inst(bindir), name)
            if not (os.path.isfile(f) and os.access(f, os.X_OK)):
                fails.append("no program " + f)
        want = [os.path.join(inst(libdir), "libtazel.a")]
        want += [os.path.join(inst(incdir), h) for h in ("tzl.h", "mpool.h", "conf.h")]
        pages = sorted(os.path.basename(f) for f in glob.glob(os.path.join(source, "doc", "*.md")))
        want += [os.path.join(inst(docdir), n) for n in pages]
        for f in want:
            if not os.path.isfile(f):
                fails.append("not installed: " + f)
        if os.path.isdir(inst(docdir)):
            extra = sorted(set(os.listdir(inst(docdir))) - set(pages))
            if extra:
                fails.append("reference pages: unexpected %s" % extra)

        # Found through PATH, as a user (and hutchd's sample command) finds them.
        env = dict(os.environ, PATH=inst(bindir) + os.pathsep + "/usr/bin:/bin")
        p = subprocess.run(["sh", "-c", "tzlcol"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        if p.returncode != 1 or b"Usage: tzlcol [-v] filename" not in p.stderr:
            fails.append("tzlcol by bare name: status %d, %r" % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(dest, ignore_errors=True)
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("ok")


main()
