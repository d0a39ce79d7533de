/* tzlsamp: writes a random sample of the rows of one or more tazel files,
 * with the columns of the first, to standard output: a whole tazel file,
 * or with -d only its row-group data (the stream form).
 *
 * Rows are numbered globally across the inputs (file after file, row group
 * after row group).  The candidates are drawn from the row counts of the
 * file statistics, sorted and made distinct, then one ascending sweep
 * fetches only the row groups that hold a candidate. */
#include <getopt.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "tzl.h"
#include "tzlcopy.h"
#include "tzltool.h"

static struct {
    int verbose;   /* number of -v given */
    int dataonly;  /* 1 after -d: stream form */
    int nsamp;     /* requested sample size */
    const char* pname; /* argv[0] */
    int nfile;     /* number of input files */
    char** fname;  /* the input files, pointing into argv */
} option;

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME_SAMP, msg,
               "USAGE: %s [-vd] num_samples file1.tzl [file2.tzl ...]\n\n"
               "\t-v: verbose\n"
               "\t-d: data-only; skip headers/footers.\n"
               "\n",
               option.pname);
}

/* clock() alone is nearly the same at every start, so every run would draw
 * the same sample; the time of day and the process id make runs differ. */
static unsigned seed_value(void) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    uint64_t x = (uint64_t)clock();
    x ^= (uint64_t)tv.tv_sec * 0x9e3779b97f4a7c15ull;
    x ^= (uint64_t)tv.tv_usec << 20;
    x ^= (uint64_t)getpid() << 40;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return (unsigned)(x ^ (x >> 32));
}

/* random() yields 31 bits; three draws cover any 64-bit total. */
static uint64_t random64(void) {
    return ((uint64_t)random() << 62) ^ ((uint64_t)random() << 31) ^ (uint64_t)random();
}

/* A pseudo-random number in [0, m), m > 0. */
static int64_t draw_below(int64_t m) {
    return (int64_t)(random64() % (uint64_t)m);
}

static int int64cmp(const void* p1, const void* p2) {
    int64_t a = *(const int64_t*)p1, b = *(const int64_t*)p2;
    return a < b ? -1 : a > b ? 1 : 0;
}

/* Draws the candidates; *ret_nread is the number of files, from the
 * first, that the sweep will open to reach the last of them. */
static void get_candidates(int* ret_ncand, int64_t** ret_cand, int* ret_nread, int nfile,
                           char** fname, int nsamp) {
    int64_t total = 0;
    int64_t* nrow = (int64_t*)tool_alloc(sizeof(int64_t) * (size_t)nfile);
    for (int f = 0; f < nfile; f++) {
        tzl_filestat_t st;
        int rc = tzl_filestat(&st, fname[f]);
        if (rc != TZL_OK || st.nrow < 0 || st.nrow > INT64_MAX - total) {
            fprintf(stderr, "ERROR: tzl_filestat failed for %s: %s\n", fname[f],
                    rc != TZL_OK ? tool_open_reason(rc, fname[f]) : "row count out of range");
            exit(-1);
        }
        total += st.nrow;
        nrow[f] = st.nrow;
    }
    int n = total < nsamp ? (int)total : nsamp;
    int64_t* cand = (int64_t*)tool_alloc(sizeof(int64_t) * (size_t)n);

    if (n > 0 && total / 4 <= n) {
        /* A dense sample: select each row with the probability of the
         * places left, which yields n distinct rows in order at once,
         * where random draws would collide again and again. */
        int64_t need = n;
        int i = 0;
        for (int64_t row = 0; row < total && need > 0; row++) {
            if (draw_below(total - row) < need) {
                cand[i++] = row;
                need--;
            }
        }
    } else {
        for (int i = 0; i < n; i++) cand[i] = draw_below(total);
    }

    qsort(cand, (size_t)n, sizeof *cand, int64cmp);
    /* Equal neighbours move up by one (wrapping at the total) until all
     * differ; n <= total, so this ends. */
    if (n > 1) {
        for (;;) {
            bool replaced = false;
            for (int i = 1; i < n; i++) {
                if (cand[i] == cand[i - 1]) {
                    cand[i] = (cand[i - 1] + 1) % total;
                    replaced = true;
                }
            }
            if (!replaced) break;
            qsort(cand, (size_t)n, sizeof *cand, int64cmp);
        }
    }

    if (option.verbose && n > 0) {
        for (int i = 0; i < n; i++) {
            fprintf(stderr, "%ld ", (long)cand[i]);
            if ((i + 1) % 10 == 0 || i == n - 1) fputc('\n', stderr);
        }
    }
    int nread = 0;
    if (n > 0)
        for (int64_t end = 0; nread < nfile && end <= cand[n - 1]; nread++) end += nrow[nread];
    free(nrow);
    *ret_ncand = n;
    *ret_cand = cand;
    *ret_nread = nread;
}

static const char OPEN_FMT[] = "ERROR: cannot scan file %s: %s\n";
static const char TYPLEN_FMT[] = "ERROR: tzl_typlen failed on type %d for file %s\n";

static void sweep(tzl_t* tzl, int ncol, const tzl_coldef_t* coldef, int ncand,
                  const int64_t* cand) {
    if (ncand == 0) return;
    tzlcopy_rowbuf_t rb;
    tzlcopy_rowbuf_init(&rb, ncol);

    int64_t base = 0; /* global number of the first row of the current group */
    int pos = 0;      /* next candidate to write */
    for (int f = 0; f < option.nfile && pos < ncand; f++) {
        const char* fname = option.fname[f];
        tzl_scan_t* sc = tzlcopy_open(fname, ncol, coldef, OPEN_FMT, TYPLEN_FMT);
        for (int64_t rg = 0; pos < ncand; rg++) {
            int64_t size = tzl_scan_get_rowgroup_size(sc, rg);
            if (size == -1) break;
            if (size < 0 || size > INT64_MAX - base)
                tool_die("ERROR: cannot scan rowgroup %ld in file %s", (long)rg, fname);
            if (base <= cand[pos] && cand[pos] - base < size) {
                int npage = 0;
                tzl_page_t** page = NULL;
                if (tzl_scan_rowgroup(sc, rg, &npage, &page, true) != TZL_OK)
                    tool_die("ERROR: cannot scan rowgroup %ld in file %s", (long)rg, fname);
                int32_t nrow = tool_rows_start(&rb.cur, ncol, npage, page);
                /* The candidates were placed by the directory's row counts;
                 * a page that disagrees would misplace every later one. */
                if (nrow != size) tool_corrupt();
                while (pos < ncand && cand[pos] - base < size) {
                    int32_t r = (int32_t)(cand[pos] - base);
                    if (tzl_rowcur_skip(&rb.cur, r) != TZL_OK ||
                        tzl_rowcur_gather(&rb.cur, rb.datum, rb.isnull) != TZL_OK)
                        tool_corrupt();
                    int arc = tzl_append(tzl, ncol, rb.datum, rb.isnull);
                    if (arc != TZL_OK) tool_writer_failed("tzl_append", TZLCOPY_OUTPUT, arc);
                    pos++;
                }
            }
            base += size;
        }
        tzl_scan_close(sc);
    }
    tzlcopy_rowbuf_free(&rb);
}

int main(int argc, char** argv) {
    srandom(seed_value());
    option.pname = tool_pname(argc, argv, "tzlsamp");
    int c;
    while ((c = getopt(argc, argv, "vd")) != -1) {
        switch (c) {
        case 'v': option.verbose++; break;
        case 'd': option.dataonly = 1; break;
        default: usage("ERROR: bad flag");
        }
    }
    if (optind >= argc) usage("ERROR: missing num_samples");
    /* The whole operand, decimal or 0x: text after the number, or a count
     * beyond the 32-bit range, is refused rather than read as another count. */
    int64_t nsamp;
    static_assert(INT_MAX == 2147483647, "the message states the range");
    if (tzl_int_from_text(&nsamp, argv[optind], 1, INT_MAX, TZL_NUM_HEX) != TZL_OK)
        usage("ERROR: invalid num_samples: must be a whole number from 1 to 2147483647");
    option.nsamp = (int)nsamp;
    optind++;
    if (optind >= argc) usage("ERROR: specify at least one file");
    option.nfile = argc - optind;
    option.fname = argv + optind;

    int ncol = 0;
    tzl_coldef_t* coldef = NULL;
    tzlcopy_coldef(option.fname[0], &ncol, &coldef);

    /* Everything that can refuse an input comes before the output exists:
     * the statistics of every file, then the columns of every later file
     * the sweep will read, so one that does not fit stops the run with
     * nothing written. */
    int ncand = 0, nread = 0;
    int64_t* cand = NULL;
    get_candidates(&ncand, &cand, &nread, option.nfile, option.fname, option.nsamp);
    if (nread > 1) tzlcopy_check_inputs(nread - 1, option.fname + 1, ncol, coldef, OPEN_FMT, TYPLEN_FMT);
    tzl_t* tzl = tzlcopy_output(option.dataonly != 0, ncol, coldef);
    sweep(tzl, ncol, coldef, ncand, cand);

    int crc = tzl_close(tzl);
    if (crc != TZL_OK) tool_writer_failed("tzl_close", TZLCOPY_OUTPUT, crc);
    free(coldef);
    free(cand);
    return 0;
}
