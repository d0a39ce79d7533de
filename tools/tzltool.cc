#include "tzltool.h"

#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

const char* tool_pname(int argc, char** argv, const char* name) {
    return argc > 0 && argv[0] && argv[0][0] ? argv[0] : name;
}

void tool_usage(const char* frame, const char* msg, const char* text, const char* pname) {
    fprintf(stderr, frame, msg);
    fprintf(stderr, text, pname);
    exit(1);
}

void tool_die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    exit(1);
}

void tool_corrupt(void) {
    tool_die("ERROR: page is corrupted\n");
}

int32_t tool_rows_start(tzl_rowcur_t* cur, int ncol, int npage, tzl_page_t* const* page) {
    if (npage == 0) tool_die("ERROR: internal error: npage == 0\n");
    if (npage != ncol) tool_die("ERROR: internal error: npage != ncol\n");
    if (tzl_rowcur_start(cur, npage, page) != TZL_OK) {
        /* The cursor refuses compressed pages with the corrupt ones; the
         * message tells them apart. */
        int k = cur->badpage;
        if (k >= 0 && page[k] && page[k]->nbyte != page[k]->zbyte)
            tool_die("ERROR: page should not be compressed\n");
        tool_corrupt();
    }
    return cur->nrow;
}

void* tool_alloc(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) tool_die("ERROR: out of memory\n");
    return p;
}

void tool_stdout_done(void) {
    if (fflush(stdout) != 0 || ferror(stdout)) tool_die("ERROR: cannot write to stdout\n");
}

int tool_flags_v(int argc, char** argv, int* verbose, void (*usage)(const char* msg)) {
    int c;
    while ((c = getopt(argc, argv, "v")) != -1) {
        if (c == 'v')
            (*verbose)++;
        else
            usage("bad flag");
    }
    return optind;
}

char* tool_one_file(int argc, char** argv, int* verbose, void (*usage)(const char* msg)) {
    int first = tool_flags_v(argc, argv, verbose, usage);
    if (argc - first != 1) usage("ERROR: missing filename");
    return argv[first];
}

tzl_scan_t* tool_open_scan(const char* fname, int* ret_ncol, const tzl_coldef_t** ret_coldef) {
    tzl_scan_t* sc = NULL;
    if (tzl_scan_open(&sc, fname) != TZL_OK) tool_die("ERROR: cannot open scan on %s\n", fname);
    if (ret_coldef) {
        int ncol = 0;
        const tzl_coldef_t* coldef = NULL;
        if (tzl_scan_coldef(&ncol, &coldef, sc) != TZL_OK || ncol < 0 || (ncol > 0 && !coldef))
            tool_die("ERROR: cannot retrieve coldef\n");
        *ret_ncol = ncol;
        *ret_coldef = coldef;
    }
    return sc;
}
