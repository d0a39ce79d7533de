/*
 * Provides the copy steps that the concatenator and the sampler share, each ending the process on
 * failure instead of returning an error. tzlcopy_coldef takes an owned copy of the first input's
 * columns, and that array drives everything after it. tzlcopy_output creates the writer's columns
 * from the array. tzlcopy_open and tzlcopy_check_inputs require the same columns by name and type
 * from each input, so pages arrive in output order. The row buffer carries each row from the
 * cursor to tzl_append.
 */
#include "tzlcopy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tzltool.h"

void tzlcopy_coldef(const char* fname, int* ret_ncol, tzl_coldef_t** ret_coldef) {
    int ncol = 0;
    const tzl_coldef_t* cd = NULL;
    tzl_scan_t* sc = tool_open_scan(fname, &ncol, &cd);
    tzl_coldef_t* copy = (tzl_coldef_t*)tool_alloc(sizeof(tzl_coldef_t) * (size_t)ncol);
    if (ncol > 0) memcpy(copy, cd, sizeof(tzl_coldef_t) * (size_t)ncol);
    for (int k = 0; k < ncol; k++) {
        // Forces a zero byte at the end of the name field, so a name that fills the field still
        // ends inside it when read as a C string.
        copy[k].name[sizeof copy[k].name - 1] = 0;
        copy[k].zflag = tool_flag(&cd[k].zflag);
        copy[k].nflag = tool_flag(&cd[k].nflag);
    }
    /* The writer refuses a repeated column name: a file with one (made
     * elsewhere) is refused for what it is, the way the other tools find
     * it, before any output exists. */
    tool_require_all(sc, fname, ncol, copy);
    // Closed only after the memcpy, because cd points into the scan's own array.
    tzl_scan_close(sc);
    *ret_ncol = ncol;
    *ret_coldef = copy;
}

tzl_t* tzlcopy_output(bool stream, int ncol, const tzl_coldef_t* coldef) {
    tzl_t* tzl = NULL;
    // Both branches write to standard output: one as a stream, the other through the
    // TZLCOPY_OUTPUT path.
    int rc = stream ? tzl_create_stream(&tzl, stdout) : tzl_create(&tzl, TZLCOPY_OUTPUT);
    if (rc != TZL_OK) tool_die("ERROR: cannot create tzl file on stdout\n");
    for (int k = 0; k < ncol; k++) {
        const tzl_coldef_t* c = &coldef[k];
        if (tzl_create_column(tzl, c->name, c->typ, c->zflag, c->nflag) != TZL_OK)
            tool_die("ERROR: tzl_create_column failed\n");
    }
    return tzl;
}

void tzlcopy_require(tzl_scan_t* sc, const char* fname, int ncol, const tzl_coldef_t* coldef,
                     const char* typlen_fmt) {
    for (int k = 0; k < ncol; k++) {
        // Requiring the columns in output order is what puts the scan's pages in that order,
        // whatever order the input uses.
        if (tzl_scan_add_required_ex(sc, coldef[k].name, coldef[k].typ) != TZL_OK)
            tool_require_failed(sc, fname, coldef[k].name, &coldef[k].typ);
        if (tzl_typlen(coldef[k].typ) == 0) {
            fprintf(stderr, typlen_fmt, (int)coldef[k].typ, fname);
            exit(1);
        }
    }
}

tzl_scan_t* tzlcopy_open(const char* fname, int ncol, const tzl_coldef_t* coldef, const char* open_fmt,
                         const char* typlen_fmt) {
    tzl_scan_t* sc = NULL;
    int rc = tzl_scan_open(&sc, fname);
    if (rc != TZL_OK) {
        fprintf(stderr, open_fmt, fname, tool_open_reason(rc, fname));
        exit(1);
    }
    tzlcopy_require(sc, fname, ncol, coldef, typlen_fmt);
    return sc;
}

void tzlcopy_check_inputs(int nfile, char* const* fname, int ncol, const tzl_coldef_t* coldef,
                          const char* open_fmt, const char* typlen_fmt) {
    // Each scan is closed at once, since only its open and its requirements are checked here; the
    // copy itself reopens the file.
    for (int f = 0; f < nfile; f++)
        tzl_scan_close(tzlcopy_open(fname[f], ncol, coldef, open_fmt, typlen_fmt));
}

void tzlcopy_rowbuf_init(tzlcopy_rowbuf_t* rb, int ncol) {
    rb->col = (tzl_colcur_t*)tool_alloc(sizeof(tzl_colcur_t) * (size_t)ncol);
    // The cursor uses rb->col, which tzlcopy_rowbuf_free releases, so the cursor cannot be used
    // after that call.
    tzl_rowcur_init(&rb->cur, rb->col, ncol);
    rb->datum = (tzl_datum_t*)tool_alloc(sizeof(tzl_datum_t) * (size_t)ncol);
    rb->isnull = (bool*)tool_alloc(sizeof(bool) * (size_t)ncol);
    memset(rb->datum, 0, sizeof(tzl_datum_t) * (size_t)ncol);
}

void tzlcopy_rowbuf_free(tzlcopy_rowbuf_t* rb) {
    free(rb->isnull);
    free(rb->datum);
    free(rb->col);
}
