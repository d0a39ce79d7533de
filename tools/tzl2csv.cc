/* tzl2csv: prints one tazel file (or split directory) as comma-separated
 * text: a header line of column names, then one line per row, with every
 * column in file order or with the columns of a -c list in its order. */
#include <getopt.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"
#include "tzltool.h"

#define MAXREQ 100

static struct {
    const char* pname; /* argv[0] */
    char* fname;        /* the file operand */
    char* clist;        /* the last -c argument */
    char* req[MAXREQ];  /* the items of the -c list, each an allocated copy */
    int nreq;           /* number of items */
    int verbose;        /* number of -v given; nothing reads it */
} option;

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] [-c column-list] file.tzl\n\n", option.pname);
}

static char* xstrndup(const char* s, size_t n) {
    char* p = strndup(s, n);
    if (!p) tool_die("ERROR: out of memory\n");
    return p;
}

/* Splits the -c list at commas; empty items vanish. */
static void split_clist(const char* list) {
    const char* p = list;
    while (*p) {
        const char* e = strchr(p, ',');
        size_t len = e ? (size_t)(e - p) : strlen(p);
        if (len > 0) {
            if (option.nreq == MAXREQ) usage("-c list is too long; capped at 100.");
            option.req[option.nreq++] = xstrndup(p, len);
        }
        p += len;
        if (*p == ',') p++;
    }
}

/* One CSV field by the quoting rule: inside double quotes, with quotes
 * doubled, when it holds a control byte, a byte >= 0x80, a quote or a
 * comma; else as it is. */
static int pstr(const char* str) {
    const unsigned char* s = (const unsigned char*)str;
    bool quote = false;
    for (const unsigned char* q = s; *q; q++) {
        if (*q < 0x20 || *q >= 0x80 || *q == '"' || *q == ',') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        fputs(str, stdout);
        return 0;
    }
    putchar_unlocked('"');
    for (; *s; s++) {
        if (*s == '"') putchar_unlocked('"');
        putchar_unlocked(*s);
    }
    putchar_unlocked('"');
    return 0;
}

static void pint(int64_t v) {
    char buf[24];
    char* e = buf + sizeof buf;
    char* p = e;
    uint64_t u = v < 0 ? -(uint64_t)v : (uint64_t)v;
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    fwrite(p, 1, (size_t)(e - p), stdout);
}

static void pfloat(double v, int prec) {
    if (isnan(v))
        fputs("NaN", stdout);
    else if (isinf(v))
        fputs(v < 0 ? "-Infinity" : "Infinity", stdout);
    else
        printf("%.*g", prec, v);
}

/* Writes the text of the value s (span bytes in the page) of type typ.
 * The type was checked by the caller. */
static void pdatum(tzl_typ_t typ, const char* s, int32_t span, bool isnull) {
    static const char hex[] = "0123456789abcdef";
    if (isnull) {
        fputs("(null)", stdout);
        return;
    }
    switch (TZL_TYP_STORED(typ)) {
    case TZL_TYP_BOOL: pstr(*s ? "t" : "f"); break;
    case TZL_TYP_INT16: { int16_t v; memcpy(&v, s, 2); pint(v); break; }
    case TZL_TYP_INT32: { int32_t v; memcpy(&v, s, 4); pint(v); break; }
    case TZL_TYP_INT64: { int64_t v; memcpy(&v, s, 8); pint(v); break; }
    case TZL_TYP_INT128: {
        uint32_t w[4];
        memcpy(w, s, 16);
        printf("0x%08x%08x%08x%08x", w[3], w[2], w[1], w[0]);
        break;
    }
    case TZL_TYP_FLOAT: { float v; memcpy(&v, s, 4); pfloat(v, 11); break; }
    case TZL_TYP_DOUBLE: { double v; memcpy(&v, s, 8); pfloat(v, 20); break; }
    case TZL_TYP_BYTEA: {
        putchar_unlocked('\\');
        putchar_unlocked('x');
        for (int32_t i = 4; i < span; i++) {
            unsigned char b = (unsigned char)s[i];
            putchar_unlocked(hex[b >> 4]);
            putchar_unlocked(hex[b & 15]);
        }
        break;
    }
    case TZL_TYP_CSTR: pstr(s); break;
    case TZL_TYP_DEC64: {
        char buf[TZL_DEC64_STRLEN];
        decDouble d;
        memcpy(&d, s, 8);
        tzl_dec64_to_string(buf, d);
        fputs(buf, stdout);
        break;
    }
    case TZL_TYP_DEC128: {
        char buf[TZL_DEC128_STRLEN];
        decQuad d;
        memcpy(&d, s, 16);
        tzl_dec128_to_string(buf, d);
        fputs(buf, stdout);
        break;
    }
    }
}

/* The names to print: every column, or the -c items resolved (a positive
 * number is a 1-based position, anything else a name). */
static void extract_required(int ncol, const tzl_coldef_t* coldef, int* ret_nreq, char*** ret_req) {
    int nreq = option.nreq ? option.nreq : ncol;
    char** req = (char**)tool_alloc(sizeof(char*) * (size_t)nreq);
    for (int i = 0; i < nreq; i++) {
        /* A file's name fills at most its 128-byte field; an item is
         * taken whole, so a long one never matches by its prefix. */
        const char* name;
        size_t max = sizeof coldef[0].name - 1;
        if (option.nreq == 0) {
            name = coldef[i].name;
        } else {
            /* Kept as a long: a huge number is a bad position, not some
             * other position after truncation. */
            long pos = strtol(option.req[i], NULL, 0);
            if (pos > 0) {
                if (pos > ncol) tool_die("ERROR: position %ld is not valid; max is %d\n", pos, ncol);
                name = coldef[pos - 1].name;
            } else {
                name = option.req[i];
                max = strlen(name);
            }
        }
        req[i] = xstrndup(name, max);
    }
    *ret_nreq = nreq;
    *ret_req = req;
}

int main(int argc, char** argv) {
    option.pname = tool_pname(argc, argv, "tzl2csv");
    int c;
    while ((c = getopt(argc, argv, "vc:")) != -1) {
        switch (c) {
        case 'v': option.verbose++; break;
        case 'c': option.clist = optarg; break;
        default: usage("bad flag");
        }
    }
    if (optind >= argc) usage("ERROR: missing file name");
    if (argc - optind > 1) usage("ERROR: only one file allowed");
    option.fname = argv[optind];
    if (option.clist) split_clist(option.clist);

    int ncol = 0;
    const tzl_coldef_t* coldef = NULL;
    tzl_scan_t* sc = tool_open_scan(option.fname, &ncol, &coldef);

    int nreq = 0;
    char** req = NULL;
    extract_required(ncol, coldef, &nreq, &req);

    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    for (int i = 0; i < nreq; i++) {
        if (i) putchar_unlocked(',');
        pstr(req[i]);
        if (tzl_scan_add_required(sc, req[i]) != TZL_OK) {
            fflush(stdout);
            tool_die("ERROR: tzl_scan_add_required failed\n");
        }
    }
    putchar_unlocked('\n');

    tzl_colcur_t* col = (tzl_colcur_t*)tool_alloc(sizeof(tzl_colcur_t) * (size_t)nreq);
    tzl_rowcur_t cur;
    tzl_rowcur_init(&cur, col, nreq);
    for (;;) {
        int npage = 0;
        tzl_page_t** page = NULL;
        int rc = tzl_scan_next(sc, &npage, &page, true);
        if (rc == TZL_END) break;
        if (rc != TZL_OK) {
            fflush(stdout);
            tool_die("ERROR: tzl_scan_next failed\n");
        }
        for (int k = 0; k < npage; k++) {
            if (tzl_typlen((tzl_typ_t)page[k]->typ) == 0) {
                fflush(stdout);
                tool_die("ERROR: unknown type %d\n", page[k]->typ);
            }
        }
        int32_t nrow = tool_rows_start(&cur, nreq, npage, page);
        for (int32_t r = 0; r < nrow; r++) {
            for (int k = 0; k < nreq; k++) {
                const char* v;
                bool isnull;
                int32_t span = tzl_rowcur_take(&cur, k, &v, &isnull);
                if (span < 0) tool_corrupt();
                if (k) putchar_unlocked(',');
                pdatum((tzl_typ_t)page[k]->typ, v, span, isnull);
            }
            putchar_unlocked('\n');
        }
    }
    tzl_scan_close(sc);
    tool_stdout_done();
    for (int i = 0; i < nreq; i++) free(req[i]);
    free(req);
    free(col);
    for (int i = 0; i < option.nreq; i++) free(option.req[i]);
    return 0;
}
