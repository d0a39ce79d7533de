/* tzl2csv: prints one tazel file (or split directory) as comma-separated
 * text: a header line of column names, then one line per row, with every
 * column in file order or with the columns of a -c list in its order. */
#include <ctype.h>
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

/* Output.  Rows are put together in one large buffer that goes to stdout
 * in big pieces: a stdio call or a printf per field cost more than the text
 * itself.  Whatever is in the buffer is handed to stdout before any message
 * that ends the process, so the text written so far is all there, as it
 * would be with plain stdio. */
static char obuf[1 << 20];
static char* op = obuf;
static char* const oend = obuf + sizeof obuf;

/* Room for a separator and the text of any fixed-width value: the longest
 * is a dec128 (42 characters); a double takes at most 27. */
#define FIELD_MAX 64
static_assert(FIELD_MAX > TOOL_G_MAX + 1, "a double and its separator fit");

static void out_flush(void) {
    if (op > obuf) fwrite(obuf, 1, (size_t)(op - obuf), stdout);
    op = obuf;
}

[[noreturn]] static void out_die_corrupt(void) {
    out_flush();
    tool_corrupt();
}

/* Makes room for n bytes (n <= sizeof obuf) and returns where they go. */
static inline char* out_room(size_t n) {
    if ((size_t)(oend - op) < n) out_flush();
    return op;
}

/* Any number of bytes, in pieces when they are more than the buffer. */
static void out_bytes(const char* s, size_t n) {
    if ((size_t)(oend - op) >= n) {
        memcpy(op, s, n);
        op += n;
        return;
    }
    while (n > 0) {
        if (op == oend) out_flush();
        size_t k = (size_t)(oend - op) < n ? (size_t)(oend - op) : n;
        memcpy(op, s, k);
        op += k;
        s += k;
        n -= k;
    }
}

/* Whether a field must be quoted: it holds a byte below 0x20 or at or
 * above 0x80, a double quote or a comma.  Eight bytes at a time. */
static inline bool needs_quote(const char* s, size_t n) {
    const uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
    size_t i = 0;
    for (;;) {
        uint64_t w;
        if (n - i >= 8) {
            memcpy(&w, s + i, 8);
        } else {
            if (i == n) return false;
            w = 0x6161616161616161ULL;  /* 'a' never needs quoting */
            memcpy(&w, s + i, n - i);
        }
        /* High bit of a byte set for each byte < 0x20, == '"' or == ',' (as
         * a zero byte after xor), or >= 0x80; exact, no borrow escapes a
         * byte whose own high bit decides. */
        uint64_t lo = (w - ones * 0x20) & ~w;
        uint64_t q = w ^ (ones * '"');
        uint64_t c = w ^ (ones * ',');
        uint64_t hit = lo | ((q - ones) & ~q) | ((c - ones) & ~c) | w;
        if (hit & high) return true;
        if (n - i <= 8) return false;
        i += 8;
    }
}

/* One CSV field by the quoting rule: inside double quotes, with quotes
 * doubled, when it needs quoting; else as it is. */
static void put_field(const char* s, size_t n) {
    if (!needs_quote(s, n)) {
        out_bytes(s, n);
        return;
    }
    out_bytes("\"", 1);
    for (;;) {
        const char* q = (const char*)memchr(s, '"', n);
        if (!q) break;
        out_bytes(s, (size_t)(q - s) + 1);  /* up to and with the quote */
        out_bytes("\"", 1);                 /* ... and its double */
        n -= (size_t)(q - s) + 1;
        s = q + 1;
    }
    out_bytes(s, n);
    out_bytes("\"", 1);
}

static const char hexd[] = "0123456789abcdef";

static const uint64_t pow10_64[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL};

/* Signed decimal, as "%ld". */
static inline char* put_int(char* p, int64_t v) {
    uint64_t u = (uint64_t)v;
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    /* digits from the bit length (log10 2 ~ 1233 / 4096), one short at
     * most, then one comparison */
    int nd = (64 - __builtin_clzll(u | 1)) * 1233 >> 12;
    nd += nd < 20 && u >= pow10_64[nd];
    nd += nd == 0;
    char* e = p + nd;
    char* q = e;
    while (u >= 100) {
        const unsigned r = (unsigned)(u % 100);
        u /= 100;
        q -= 2;
        memcpy(q, tool_dig2 + 2 * r, 2);
    }
    if (u >= 10) {
        q -= 2;
        memcpy(q, tool_dig2 + 2 * u, 2);
    } else {
        *--q = (char)('0' + u);
    }
    return e;
}

/* "NaN", "Infinity", "-Infinity", else the characters of printf's "%.*g"
 * with precision prec. */
static inline char* put_double(char* p, double v, int prec) {
    if (isnan(v)) {
        memcpy(p, "NaN", 3);
        return p + 3;
    }
    if (isinf(v)) {
        if (v < 0) {
            memcpy(p, "-Infinity", 9);
            return p + 9;
        }
        memcpy(p, "Infinity", 8);
        return p + 8;
    }
    return tool_put_g(p, v, prec);
}

/* Writes the separator (sep) and the text of one value: s points at it in
 * the page, span is its size there.  The type was checked by the caller. */
static inline void put_value(uint32_t styp, const char* s, int32_t span, bool isnull, bool sep) {
    char* p = out_room(FIELD_MAX);
    if (sep) *p++ = ',';
    if (isnull) {
        memcpy(p, "(null)", 6);
        op = p + 6;
        return;
    }
    switch (styp) {
    case TZL_TYP_BOOL: *p++ = *s ? 't' : 'f'; break;
    case TZL_TYP_INT16: { int16_t v; memcpy(&v, s, 2); p = put_int(p, v); break; }
    case TZL_TYP_INT32: { int32_t v; memcpy(&v, s, 4); p = put_int(p, v); break; }
    case TZL_TYP_INT64: { int64_t v; memcpy(&v, s, 8); p = put_int(p, v); break; }
    case TZL_TYP_INT128: {
        /* "0x" and 32 hex digits, most significant byte (the last) first */
        *p++ = '0';
        *p++ = 'x';
        for (int i = 15; i >= 0; i--) {
            unsigned char b = (unsigned char)s[i];
            *p++ = hexd[b >> 4];
            *p++ = hexd[b & 15];
        }
        break;
    }
    case TZL_TYP_FLOAT: { float v; memcpy(&v, s, 4); p = put_double(p, v, 11); break; }
    case TZL_TYP_DOUBLE: { double v; memcpy(&v, s, 8); p = put_double(p, v, 20); break; }
    case TZL_TYP_DEC64: { decDouble d; memcpy(&d, s, 8); p += tzl_dec64_to_text(p, d); break; }
    case TZL_TYP_DEC128: { decQuad d; memcpy(&d, s, 16); p += tzl_dec128_to_text(p, d); break; }
    case TZL_TYP_CSTR:
        op = p;
        put_field(s, (size_t)span - 1);
        return;
    case TZL_TYP_BYTEA: {
        *p++ = '\\';
        *p++ = 'x';
        op = p;
        /* in blocks, so a byte string of any size fits the buffer */
        const unsigned char* b = (const unsigned char*)s + 4;
        size_t n = (size_t)span - 4;
        while (n > 0) {
            size_t k = n < 4096 ? n : 4096;
            p = out_room(2 * k);
            for (size_t i = 0; i < k; i++) {
                *p++ = hexd[b[i] >> 4];
                *p++ = hexd[b[i] & 15];
            }
            op = p;
            b += k;
            n -= k;
        }
        return;
    }
    }
    op = p;
}

/* Whether s has the shape of a position, digits or 0x and hex digits,
 * with a value too large for 64 bits: still a position, and one past any
 * column, rather than a name that happens to be all digits. */
static bool beyond_int64(const char* s) {
    const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* p = hex ? s + 2 : s;
    if (!*p) return false;
    for (const char* q = p; *q; q++) {
        if (!(hex ? isxdigit((unsigned char)*q) : isdigit((unsigned char)*q))) return false;
    }
    int64_t v;
    /* the shape holds: only the range can have refused it */
    return tzl_int_from_text(&v, s, 0, INT64_MAX, TZL_NUM_HEX) != TZL_OK;
}

/* The names to print: every column, or the -c items resolved (a positive
 * number is a 1-based position, anything else a name). */
static void extract_required(tzl_scan_t* sc, int ncol, const tzl_coldef_t* coldef, int* ret_nreq,
                             char*** ret_req) {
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
            /* Only an item that is a number as a whole is a position
             * ("010" is 10, "2b" a name); kept in 64 bits, a huge number is
             * a bad position, not some other position after truncation. */
            int64_t pos;
            if (tzl_int_from_text(&pos, option.req[i], 1, INT64_MAX, TZL_NUM_HEX) == TZL_OK) {
                if (pos > ncol)
                    tool_die("ERROR: position %ld is not valid; max is %d\n", (long)pos, ncol);
                name = coldef[pos - 1].name;
                /* The scan finds a column by its name, so the first of two
                 * of one name: a later one's position would print the
                 * first one's values under its own header. */
                for (int64_t k = 0; k < pos - 1; k++) {
                    if (strcmp(coldef[k].name, name) == 0) tool_require_failed(sc, NULL, name, NULL);
                }
            } else if (beyond_int64(option.req[i])) {
                tool_die("ERROR: position %s is not valid; max is %d\n", option.req[i], ncol);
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
    extract_required(sc, ncol, coldef, &nreq, &req);

    /* Every column is settled before the header starts, so a refused one
     * leaves standard output empty. */
    for (int i = 0; i < nreq; i++) {
        if (tzl_scan_add_required(sc, req[i]) != TZL_OK) tool_require_failed(sc, NULL, req[i], NULL);
    }
    for (int i = 0; i < nreq; i++) {
        if (i) out_bytes(",", 1);
        put_field(req[i], strlen(req[i]));
    }
    out_bytes("\n", 1);

    tzl_colcur_t* col = (tzl_colcur_t*)tool_alloc(sizeof(tzl_colcur_t) * (size_t)nreq);
    tzl_rowcur_t cur;
    uint32_t* styp = (uint32_t*)tool_alloc(sizeof(uint32_t) * (size_t)nreq);
    tzl_rowcur_init(&cur, col, nreq);
    for (;;) {
        int npage = 0;
        tzl_page_t** page = NULL;
        int rc = tzl_scan_next(sc, &npage, &page, true);
        if (rc == TZL_END) break;
        /* every check below may end the process: the rows so far go first */
        out_flush();
        if (rc != TZL_OK) tool_die("ERROR: tzl_scan_next failed\n");
        for (int k = 0; k < npage; k++) {
            if (tzl_typlen((tzl_typ_t)page[k]->typ) == 0)
                tool_die("ERROR: unknown type %d\n", page[k]->typ);
        }
        int32_t nrow = tool_rows_start(&cur, nreq, npage, page);
        for (int k = 0; k < nreq; k++) styp[k] = TZL_TYP_STORED((tzl_typ_t)page[k]->typ);
        for (int32_t r = 0; r < nrow; r++) {
            for (int k = 0; k < nreq; k++) {
                const char* v;
                bool isnull;
                int32_t span = tzl_rowcur_take(&cur, k, &v, &isnull);
                if (span < 0) out_die_corrupt();
                put_value(styp[k], v, span, isnull, k > 0);
            }
            *out_room(1) = '\n';
            op++;
        }
    }
    out_flush();
    tzl_scan_close(sc);
    tool_stdout_done();
    for (int i = 0; i < nreq; i++) free(req[i]);
    free(req);
    free(col);
    free(styp);
    for (int i = 0; i < option.nreq; i++) free(option.req[i]);
    return 0;
}
