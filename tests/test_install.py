#!/usr/bin/env python3
"""cmake --install into a temporary DESTDIR puts every program, the library,
its public headers and the reference pages where they belong, and the
programs run by bare name from the installed bin directory.  A program
built against an install under a temporary --prefix with nothing but the
line the README shows links and runs.

argv: cmake, C++ compiler, build directory, source directory, then the
install directories as configured: bin, lib, include, doc (absolute), and
the library directory relative to the prefix."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Exercises what a program pulls in from the library's own dependencies:
# LZ4 (a compressible column), XXH32 (the verify pass) and decNumber (a
# decimal with an exponent), and uses all three installed headers.
PROGRAM = r"""
#include <tazel/conf.h>
#include <tazel/mpool.h>
#include <tazel/tzl.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    conf_t* conf = nullptr;
    if (conf_load(&conf, argv[1]) != 0 || !conf_get(conf, "rows")) return 3;
    int64_t nrow;
    if (tzl_int_from_text(&nrow, conf_get(conf, "rows")->value, 1, 1000000, 0) != TZL_OK) return 3;
    conf_free(conf);

    tzl_t* w = nullptr;
    if (tzl_create(&w, argv[2]) != TZL_OK) return 4;
    if (tzl_create_column(w, "n", TZL_TYP_INT64, true, false) != TZL_OK) return 4;
    if (tzl_create_column(w, "d", TZL_TYP_DEC64, false, false) != TZL_OK) return 4;
    tzl_datum_t v[2] = {};
    const bool isnull[2] = {false, false};
    if (tzl_dec64_from_string(&v[1].dec64, "25E-1") != TZL_OK) return 4;
    for (int64_t i = 0; i < nrow; i++) {
        v[0].I = i % 7;
        if (tzl_append(w, 2, v, isnull) != TZL_OK) return 4;
    }
    if (tzl_close(w) != TZL_OK || tzl_verify(argv[2]) != TZL_OK) return 5;

    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, argv[2]) != TZL_OK) return 6;
    int npage;
    tzl_page_t** page;
    if (tzl_scan_add_required(sc, "n") != TZL_OK || tzl_scan_add_required(sc, "d") != TZL_OK ||
        tzl_scan_rowgroup(sc, 0, &npage, &page, false) != TZL_OK)
        return 6;
    const bool compressed = page[0]->zbyte < page[0]->nbyte;
    if (tzl_scan_rowgroup(sc, 0, &npage, &page, true) != TZL_OK) return 6;
    tzl_colcur_t col[2];
    tzl_rowcur_t cur;
    tzl_rowcur_init(&cur, col, 2);
    if (tzl_rowcur_start(&cur, npage, page) != TZL_OK) return 6;
    int64_t sum = 0;
    decDouble last = {};
    for (int32_t r = 0; r < cur.nrow; r++) {
        tzl_datum_t d[2];
        bool null[2];
        if (tzl_rowcur_gather(&cur, d, null) != TZL_OK) return 6;
        sum += d[0].I;
        last = d[1].dec64;
    }
    char text[TZL_DEC64_STRLEN];
    tzl_dec64_to_string(text, last);
    std::printf("rows %d compressed %d sum %lld last %s\n", cur.nrow, compressed, (long long)sum, text);
    tzl_scan_close(sc);

    mpool_t* mp = mpool_create();
    if (!mp || !mpool_strdup(mp, text)) return 7;
    mpool_destroy(mp);
    return 0;
}
"""
# The line the README shows; CXX is the compiler the library was built with.
BUILD_LINE = '"$CXX" prog.cc $(pkg-config --cflags --libs tazel) -o prog'

PROGRAMS = ("csv2tzl", "hutchd", "tzlsamp", "tzl2csv", "tzlcat", "tzlstat", "tzlcol", "tzlchksum",
            "tzlsplit")


# The programs of the reference pages: a page shows a program's source after
# "<!-- program: NAME -->" (```cpp), the lines that build and run it after
# "<!-- program build -->" (```sh, with g++ standing for the compiler) and
# what they print after "<!-- program output -->" (```text).
DOC_MARK = re.compile(r"^<!--\s*program(?::\s*(\S+)|\s+(build|output))\s*-->\s*$")


def doc_programs(source):
    """[(page, {file name: text}, build script, output)] of every page that
    shows a program."""
    found = []
    for page in sorted(glob.glob(os.path.join(source, "doc", "*.md"))):
        with open(page, encoding="utf-8") as f:
            lines = f.read().split("\n")
        files, script, output = {}, None, None
        for i, line in enumerate(lines):
            m = DOC_MARK.match(line)
            if not m:
                continue
            want = "cpp" if m.group(1) else ("sh" if m.group(2) == "build" else "text")
            if i + 1 >= len(lines) or lines[i + 1] != "```" + want:
                raise AssertionError("%s:%d: a program mark needs a ```%s block" % (page, i + 1, want))
            end = lines.index("```", i + 2)
            text = "\n".join(lines[i + 2:end]) + "\n"
            if m.group(1):
                files[m.group(1)] = text
            elif m.group(2) == "build":
                script = text
            else:
                output = text
        if files or script or output:
            if not (files and script and output):
                raise AssertionError("%s: a program needs its source, build and output blocks" % page)
            found.append((page, files, script, output))
    return found


def run_doc_programs(source, prefix, env):
    fails = []
    for page, files, script, output in doc_programs(source):
        work = tempfile.mkdtemp(prefix="doc-program.", dir=prefix)
        for name, text in files.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        script = re.sub(r"^g\+\+ ", '"$CXX" ', script, flags=re.M)
        p = subprocess.run(["sh", "-e", "-c", script], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        got = p.stdout.decode(errors="replace")
        if p.returncode != 0 or got != output:
            fails.append("%s: the program's build and run ended with status %d and printed:\n%s"
                         % (os.path.relpath(page, source), p.returncode, got))
    return fails


def main():
    cmake, cxx, build, source, bindir, libdir, incdir, docdir, rel_libdir = sys.argv[1:10]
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
        want += [os.path.join(inst(incdir), "tazel", h) for h in ("tzl.h", "mpool.h", "conf.h")]
        want.append(os.path.join(inst(libdir), "pkgconfig", "tazel.pc"))
        pages = sorted(os.path.basename(f) for f in glob.glob(os.path.join(source, "doc", "*.md")))
        want += [os.path.join(inst(docdir), n) for n in pages]
        for f in want:
            if not os.path.isfile(f):
                fails.append("not installed: " + f)
        if os.path.isdir(inst(docdir)):
            extra = sorted(set(os.listdir(inst(docdir))) - set(pages))
            if extra:
                fails.append("reference pages: unexpected %s" % extra)
        # other packages' headers of these names live at the top of include/
        for h in ("tzl.h", "mpool.h", "conf.h"):
            if os.path.exists(os.path.join(inst(incdir), h)):
                fails.append("header outside include/tazel: " + h)

        # Found through PATH, as a user (and hutchd's sample command) finds them.
        env = dict(os.environ, PATH=inst(bindir) + os.pathsep + "/usr/bin:/bin")
        p = subprocess.run(["sh", "-c", "tzlcol"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        if p.returncode != 1 or b"Usage: tzlcol [-v] filename" not in p.stderr:
            fails.append("tzlcol by bare name: status %d, %r" % (p.returncode, p.stderr))
    finally:
        shutil.rmtree(dest, ignore_errors=True)
    fails += build_against_prefix(cmake, cxx, build, rel_libdir, source)
    if fails:
        print("\n".join(fails))
        sys.exit(1)
    print("ok")


def build_against_prefix(cmake, cxx, build, rel_libdir, source):
    prefix = tempfile.mkdtemp(prefix="tazel-prefix.")
    try:
        p = subprocess.run([cmake, "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        if p.returncode != 0:
            return ["cmake --install --prefix: status %d\n%s"
                    % (p.returncode, p.stdout.decode(errors="replace"))]
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        with open(os.path.join(work, "prog.cc"), "w") as f:
            f.write(PROGRAM)
        with open(os.path.join(work, "prog.conf"), "w") as f:
            f.write("rows = 10000\n")
        pcdir = rel_libdir if os.path.isabs(rel_libdir) else os.path.join(prefix, rel_libdir)
        env = dict(os.environ, CXX=cxx, PKG_CONFIG_PATH=os.path.join(pcdir, "pkgconfig"))
        p = subprocess.run(["sh", "-c", BUILD_LINE], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        if p.returncode != 0:
            return ["%s: status %d\n%s" % (BUILD_LINE, p.returncode, p.stdout.decode(errors="replace"))]
        p = subprocess.run(["./prog", "prog.conf", "t.tzl"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        # 10000 rows of i % 7: 1428 full cycles of 21, then 0..3
        want = b"rows 10000 compressed 1 sum 29994 last 2.5\n"
        if p.returncode != 0 or p.stdout != want:
            return ["program: status %d, %r, %r" % (p.returncode, p.stdout, p.stderr)]
        return run_doc_programs(source, prefix, env)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


main()
