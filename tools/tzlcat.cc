/* tzlcat: writes the rows of one or more tazel files, file after file, as
 * one new tazel file with the first file's columns on standard output.
 * Rows are decoded and appended again, so the output's row groups,
 * compression and statistics are the writer's own; a later file may hold
 * the columns in another order and beside others, but each by name with
 * the identical type. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"
#include "tzlcopy.h"
#include "tzltool.h"

static struct {
    int verbose;   /* number of -v given; nothing reads it */
    const char* pname; /* argv[0] */
    int nfile;     /* number of operands */
    char** fname;  /* the operands, pointing into argv */
} option;

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] file1.tzl [file2.tzl ...]\n\n", option.pname);
}

static const char OPEN_FMT[] = "ERROR: cannot open scan on %s: %s\n";
static const char TYPLEN_FMT[] = "ERROR: tzl_typlen failed on typ %d for file %s\n";

/* Appends every row of fname to the writer. */
static void cat(tzl_t* tzl, const char* fname, int ncol, const tzl_coldef_t* coldef) {
    tzl_scan_t* sc = tzlcopy_open(fname, ncol, coldef, OPEN_FMT, TYPLEN_FMT);

    tzlcopy_rowbuf_t rb;
    tzlcopy_rowbuf_init(&rb, ncol);
    for (;;) {
        int npage = 0;
        tzl_page_t** page = NULL;
        int rc = tzl_scan_next(sc, &npage, &page, true);
        if (rc == TZL_END) break;
        if (rc != TZL_OK) tool_die("ERROR: tzl_scan_next failed\n");
        int32_t nrow = tool_rows_start(&rb.cur, ncol, npage, page);
        for (int32_t r = 0; r < nrow; r++) {
            if (tzl_rowcur_gather(&rb.cur, rb.datum, rb.isnull) != TZL_OK) tool_corrupt();
            int arc = tzl_append(tzl, ncol, rb.datum, rb.isnull);
            if (arc != TZL_OK) tool_writer_failed("tzl_append", TZLCOPY_OUTPUT, arc);
        }
    }
    tzlcopy_rowbuf_free(&rb);
    tzl_scan_close(sc);
}

int main(int argc, char** argv) {
    option.pname = tool_pname(argc, argv, "tzlcat");
    int first = tool_flags_v(argc, argv, &option.verbose, usage);
    if (first >= argc) usage("missing file name");
    option.nfile = argc - first;
    option.fname = argv + first;

    int ncol = 0;
    tzl_coldef_t* coldef = NULL;
    tzlcopy_coldef(option.fname[0], &ncol, &coldef);
    /* An operand that does not fit stops the run before its first row:
     * otherwise every row before it would be written, and left behind. */
    tzlcopy_check_inputs(option.nfile, option.fname, ncol, coldef, OPEN_FMT, TYPLEN_FMT);
    tzl_t* tzl = tzlcopy_output(false, ncol, coldef);
    for (int f = 0; f < option.nfile; f++) cat(tzl, option.fname[f], ncol, coldef);
    int crc = tzl_close(tzl);
    if (crc != TZL_OK) tool_writer_failed("tzl_close", TZLCOPY_OUTPUT, crc);
    free(coldef);
    return 0;
}
