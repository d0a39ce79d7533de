/* tzlstat: prints the column, row and row-group counts of a tazel file (or
 * split directory) and the uncompressed and stored bytes of each column,
 * summed from the headers of the pages as stored. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"
#include "tzltool.h"

/* Reads every row group as stored and prints the report.  A fetch that
 * fails is an error: a report of the groups before it would pass for the
 * whole file. */
static void scan(tzl_scan_t* sc, int ncol, const tzl_coldef_t* coldef) {
    int64_t* nbyte = (int64_t*)tool_alloc(sizeof(int64_t) * (size_t)ncol);
    int64_t* zbyte = (int64_t*)tool_alloc(sizeof(int64_t) * (size_t)ncol);
    memset(nbyte, 0, sizeof(int64_t) * (size_t)ncol);
    memset(zbyte, 0, sizeof(int64_t) * (size_t)ncol);
    int64_t nrow = 0, nrowgroup = 0, tot_nbyte = 0, tot_zbyte = 0;
    for (;;) {
        int npage = 0;
        tzl_page_t** page = NULL;
        int rc = tzl_scan_next(sc, &npage, &page, false);
        if (rc == TZL_END) break;
        if (rc != TZL_OK) tool_die("ERROR: tzl_scan_next failed\n");
        if (npage == 0) tool_die("ERROR: internal error: npage == 0\n");
        if (npage != ncol) tool_die("ERROR: internal error: npage != ncol\n");
        nrowgroup++;
        nrow = tzl_sat_add64(nrow, page[0]->nrow);
        for (int k = 0; k < ncol; k++) {
            nbyte[k] = tzl_sat_add64(nbyte[k], page[k]->nbyte);
            zbyte[k] = tzl_sat_add64(zbyte[k], page[k]->zbyte);
            tot_nbyte = tzl_sat_add64(tot_nbyte, page[k]->nbyte);
            tot_zbyte = tzl_sat_add64(tot_zbyte, page[k]->zbyte);
        }
    }
    printf("#col: %d\n", ncol);
    printf("#row: %ld\n", (long)nrow);
    printf("#rowgroup: %ld\n", (long)nrowgroup);
    for (int k = 0; k < ncol; k++) {
        const tzl_coldef_t* c = &coldef[k];
        printf("\tcol %d: %.*s %s", k + 1, (int)strnlen(c->name, sizeof c->name), c->name,
               tzl_typ_str(c->typ));
        bool zflag = tool_flag(&c->zflag);
        if (zflag) printf(" -z");
        if (tool_flag(&c->nflag)) printf(" -n");
        if (zflag) printf(" %ld zbyte", (long)zbyte[k]);
        printf(" %ld nbyte\n", (long)nbyte[k]);
    }
    printf("\ttotal: %ld zbyte, %ld nbyte\n", (long)tot_zbyte, (long)tot_nbyte);
    free(nbyte);
    free(zbyte);
}

int main(int argc, char** argv) {
    const char* fname = tool_one_file(argc, argv, "tzlstat");

    int ncol = 0;
    const tzl_coldef_t* coldef = NULL;
    tzl_scan_t* sc = tool_open_scan(fname, &ncol, &coldef);
    tool_require_all(sc, NULL, ncol, coldef);
    scan(sc, ncol, coldef);
    tzl_scan_close(sc);
    tool_stdout_done();
    return 0;
}
