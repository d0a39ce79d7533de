#include "tzltool.h"

#include <errno.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>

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

void tool_writer_failed(const char* call, const char* fname, int rc) {
    const int err = errno;
    if (rc == TZL_ERR_IO && err != 0)
        tool_die("ERROR: %s failed on %s: %s\n", call, fname, strerror(err));
    if (rc == TZL_ERR_NOMEM) tool_die("ERROR: %s failed on %s: %s\n", call, fname, strerror(ENOMEM));
    tool_die("ERROR: %s failed on %s: tzlerror %d\n", call, fname, rc);
}

const char* tool_shown(const char* s) {
    const size_t len = strlen(s);
    const size_t room = tzl_escape_controls(NULL, 0, s, len) + 1;
    char* out = (char*)tool_alloc(room);
    tzl_escape_controls(out, room, s, len);
    return out;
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

static const char* one_file_pname;

[[noreturn]] static void one_file_usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] filename\n\n", one_file_pname);
}

const char* tool_one_file(int argc, char** argv, const char* name) {
    one_file_pname = tool_pname(argc, argv, name);
    int verbose = 0; /* accepted and ignored */
    int first = tool_flags_v(argc, argv, &verbose, one_file_usage);
    if (argc - first < 1) one_file_usage("ERROR: missing filename");
    if (argc - first > 1) one_file_usage("ERROR: only one file allowed");
    return argv[first];
}

const char* tool_open_reason(int rc, const char* fname) {
    const int err = errno;
    static char other[32];
    struct stat st;
    switch (rc) {
    case TZL_ERR_FORMAT:
        return "not a tazel file";
    case TZL_ERR_NOMEM:
        return strerror(ENOMEM);
    case TZL_ERR_IO:
        /* Every read of a scan is at an offset it chooses: a pipe (a
         * command's output through /dev/stdin) or a device cannot serve
         * that, and the library refuses it before it reads. */
        if (stat(fname, &st) == 0) {
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                return "the input must be a file that can be read at any offset";
            if (err == ENOENT && S_ISDIR(st.st_mode)) return "not a split directory (no meta.tzlx)";
        }
        /* errno 0: the file ends before its own records say */
        return err != 0 ? strerror(err) : "not a tazel file";
    default:
        snprintf(other, sizeof other, "tzlerror %d", rc);
        return other;
    }
}

[[noreturn]] void tool_require_failed(tzl_scan_t* sc, const char* fname, const char* name,
                                      const tzl_typ_t* typ) {
    int ncol = 0;
    const tzl_coldef_t* cd = NULL;
    if (tzl_scan_coldef(&ncol, &cd, sc) != TZL_OK || !cd) ncol = 0;
    int nsame = 0;
    const tzl_coldef_t* first = NULL;
    for (int k = 0; k < ncol; k++) {
        if (strcmp(cd[k].name, name) != 0) continue;
        if (!first) first = &cd[k];
        nsame++;
    }
    fprintf(stderr, "ERROR: tzl_scan_add_required failed");
    if (fname) fprintf(stderr, " on %s", fname);
    /* Two of one name come first: the scan can only ever find the first,
     * whatever its type, so that is the reason, not the type. */
    const char* shown = tool_shown(name);
    if (nsame == 0) tool_die(": no column %s\n", shown);
    if (nsame > 1) tool_die(": two columns named %s\n", shown);
    if (typ && first->typ != *typ)
        tool_die(": column %s is %s, not %s\n", shown, tzl_typ_str(first->typ), tzl_typ_str(*typ));
    tool_die(": column %s is listed twice\n", shown);
}

void tool_require_all(tzl_scan_t* sc, const char* fname, int ncol, const tzl_coldef_t* coldef) {
    for (int k = 0; k < ncol; k++)
        if (tzl_scan_add_required(sc, coldef[k].name) != TZL_OK)
            tool_require_failed(sc, fname, coldef[k].name, NULL);
}

tzl_scan_t* tool_open_scan(const char* fname, int* ret_ncol, const tzl_coldef_t** ret_coldef) {
    tzl_scan_t* sc = NULL;
    int rc = tzl_scan_open(&sc, fname);
    if (rc != TZL_OK) tool_die("ERROR: cannot open scan on %s: %s\n", fname, tool_open_reason(rc, fname));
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

/* "%.*g" text of doubles.  The dumper prints one per row, and printf's
 * exact conversion (multi-precision arithmetic for every value) would be
 * most of its time.  For the magnitudes data mostly has, v x 10^s, with s
 * chosen so the result has prec digits before the point, is exact in 128
 * bits: v = m x 2^e with m below 2^53, and m x 10^s stays below 2^127 for
 * s <= 22.  Dropping the -e low bits then rounds exactly, ties to even as
 * printf does in the default rounding mode.  Other values (tiny, huge,
 * subnormal) go through to_chars, which gives printf's characters too. */
static constexpr unsigned __int128 g_pow10(int k) {
    unsigned __int128 v = 1;
    while (k-- > 0) v *= 10;
    return v;
}
static constexpr unsigned __int128 g_pow10_tab[23] = {
    g_pow10(0),  g_pow10(1),  g_pow10(2),  g_pow10(3),  g_pow10(4),  g_pow10(5),
    g_pow10(6),  g_pow10(7),  g_pow10(8),  g_pow10(9),  g_pow10(10), g_pow10(11),
    g_pow10(12), g_pow10(13), g_pow10(14), g_pow10(15), g_pow10(16), g_pow10(17),
    g_pow10(18), g_pow10(19), g_pow10(20), g_pow10(21), g_pow10(22)};

const char tool_dig2[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* The 8 decimal digits of u < 10^8, leading zeros kept, at p: four
 * independent pairs rather than one long chain of divisions. */
static inline void g_put8(char* p, uint32_t u) {
    const uint32_t a = u / 10000, b = u % 10000;
    memcpy(p, tool_dig2 + 2 * (a / 100), 2);
    memcpy(p + 2, tool_dig2 + 2 * (a % 100), 2);
    memcpy(p + 4, tool_dig2 + 2 * (b / 100), 2);
    memcpy(p + 6, tool_dig2 + 2 * (b % 100), 2);
}

/* The 10 digits of u < 10^10 (n == 10) or 11 of u < 10^11 (n == 11). */
static inline void g_put_hi(char* p, uint64_t u, int n) {
    uint32_t top = (uint32_t)(u / 100000000);
    if (n == 11) {
        *p++ = (char)('0' + top / 100);
        top %= 100;
    }
    memcpy(p, tool_dig2 + 2 * top, 2);
    g_put8(p + 2, (uint32_t)(u % 100000000));
}

/* The prec significant digits of |v| (normal, not zero), rounded, into
 * dig, and the decimal exponent of the first into *ret_x; false when v is
 * out of the exact range. */
static bool g_digits(double v, int prec, char* dig, int* ret_x) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    const int be = (int)(bits >> 52) & 0x7ff;
    const uint64_t m = (bits & ((UINT64_C(1) << 52) - 1)) | (UINT64_C(1) << 52);
    const int e2 = be - 1075;
    /* 2^b <= |v| < 2^(b+1): the exponent is floor(b log10 2) or one more */
    const int b = be - 1023;
    const int x0 = (b * 78913) >> 18;
    for (int x = x0; x <= x0 + 1; x++) {
        const int s = prec - 1 - x;
        if (s < 0 || s > 22) return false;
        const unsigned __int128 n = (unsigned __int128)m * g_pow10_tab[s];
        unsigned __int128 d;
        bool up = false;
        if (e2 >= 0) {
            if (e2 >= 64 || (n >> (127 - e2)) != 0) return false;
            d = n << e2;
        } else {
            const int q = -e2;
            if (q >= 128) return false;
            d = n >> q;
            const unsigned __int128 rem = n - (d << q), half = (unsigned __int128)1 << (q - 1);
            up = rem > half || (rem == half && (d & 1));
        }
        if (d >= g_pow10_tab[prec]) continue; /* the exponent is x + 1 */
        if (d < g_pow10_tab[prec - 1]) return false; /* never: x0 is a lower bound */
        d += up;
        int xr = x;
        if (d == g_pow10_tab[prec]) { /* 99..9 rounded up */
            d = g_pow10_tab[prec - 1];
            xr++;
        }
        if (prec == 20) {
            /* d < 10^20 passes 2^64; d / 10^10 is (d >> 10) / 5^10, and
             * d >> 10 fits 64 bits */
            const uint64_t hi = (uint64_t)(d >> 10) / 9765625;
            g_put_hi(dig, hi, 10);
            g_put_hi(dig + 10, (uint64_t)(d - (unsigned __int128)hi * 10000000000ULL), 10);
        } else if (prec == 11) {
            g_put_hi(dig, (uint64_t)d, 11);
        } else {
            uint64_t u = (uint64_t)d; /* below 10^19 */
            for (int k = prec - 1; k >= 0; k--, u /= 10) dig[k] = (char)('0' + u % 10);
        }
        *ret_x = xr;
        return true;
    }
    return false;
}

char* tool_put_g(char* p, double v, int prec) {
    char dig[20];
    int x;
    if (v == 0 || prec < 1 || prec > 20 || !g_digits(v, prec, dig, &x))
        return std::to_chars(p, p + TOOL_G_MAX, v, std::chars_format::general, prec).ptr;
    if (std::signbit(v)) *p++ = '-';
    int last = prec; /* digits up to the last that is not a trailing zero */
    while (last > 1 && dig[last - 1] == '0') last--;
    if (x < -4 || x >= prec) { /* exponent form: d.ddd e+XX */
        *p++ = dig[0];
        if (last > 1) {
            *p++ = '.';
            memcpy(p, dig + 1, (size_t)(last - 1));
            p += last - 1;
        }
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        unsigned ax = (unsigned)(x < 0 ? -x : x);
        if (ax >= 100) *p++ = (char)('0' + ax / 100);
        memcpy(p, tool_dig2 + 2 * (ax % 100), 2);
        return p + 2;
    }
    if (x >= 0) { /* x + 1 digits before the point */
        memcpy(p, dig, (size_t)x + 1);
        p += x + 1;
        if (last > x + 1) {
            *p++ = '.';
            memcpy(p, dig + x + 1, (size_t)(last - x - 1));
            p += last - x - 1;
        }
        return p;
    }
    *p++ = '0';
    *p++ = '.';
    for (int k = -1; k > x; k--) *p++ = '0';
    memcpy(p, dig, (size_t)last);
    return p + last;
}
