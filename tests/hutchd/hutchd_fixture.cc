// hutchd_fixture: writes small tazel files for the daemon's tests.
//
//   hutchd_fixture OUT 'coldefs'        rows from stdin, one per line,
//                                       fields split at '|', \N for null
//   hutchd_fixture OUT --gen NROW       columns id int64, k int32 (id % 1000),
//                                       name cstr ("n<id>"), v double (id / 4.0);
//                                       every 10th k is null
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "../fixture_rows.h"
#include "tzl.h"

// Reports which library call failed and its code, then returns 1, which main passes on as the exit
// status.
static int fail(const char* what, int rc) {
    fprintf(stderr, "hutchd_fixture: %s failed (%d)\n", what, rc);
    return 1;
}

// Builds nrow rows with columns id, k, name and v. For i = 19 this gives id 19, k 19 marked null
// because 19 % 10 == 9, name "n19" and v 4.75.
static int gen(const char* out, long nrow) {
    tzl_t* w;
    int rc = tzl_create(&w, out);
    if (rc) return fail("tzl_create", rc);
    if ((rc = tzl_create_column(w, "id", TZL_TYP_INT64, false, false)) ||
        (rc = tzl_create_column(w, "k", TZL_TYP_INT32, false, false)) ||
        (rc = tzl_create_column(w, "name", TZL_TYP_CSTR, false, false)) ||
        (rc = tzl_create_column(w, "v", TZL_TYP_DOUBLE, false, false)))
        return fail("tzl_create_column", rc);
    char name[32];
    tzl_datum_t d[4];
    bool isnull[4] = {false, false, false, false};
    for (long i = 0; i < nrow; i++) {
        // Every datum is zeroed per row, so no union member set for an earlier row carries over.
        memset(d, 0, sizeof d);
        d[0].I = i;
        d[1].i = (int32_t)(i % 1000);
        // Only k's null flag changes; the other three stay false for every row.
        isnull[1] = i % 10 == 9;
        snprintf(name, sizeof name, "n%ld", i);
        // name is one buffer that is rewritten for each row.
        d[2].t = name;
        d[3].F = (double)i / 4.0;
        if ((rc = tzl_append(w, 4, d, isnull))) return fail("tzl_append", rc);
    }
    if ((rc = tzl_close(w))) return fail("tzl_close", rc);
    return 0;
}

static int from_rows(const char* out, const char* defs) {
    tzl_coldef_t* cdef;
    int ncol;
    int rc = tzl_coldef_parse(&cdef, &ncol, defs);
    if (rc) return fail("tzl_coldef_parse", rc);
    tzl_t* w;
    if ((rc = tzl_create(&w, out))) return fail("tzl_create", rc);
    for (int c = 0; c < ncol; c++)
        if ((rc = tzl_create_column(w, cdef[c].name, cdef[c].typ, cdef[c].zflag, cdef[c].nflag)))
            return fail("tzl_create_column", rc);
    // One datum and one null flag per column, reused for every row.
    std::vector<tzl_datum_t> d((size_t)ncol);
    std::unique_ptr<bool[]> isnull(new bool[(size_t)ncol]);
    char line[65536];
    // fgets returns a line longer than the buffer in pieces, and each piece is handled as a row of
    // its own.
    while (fgets(line, sizeof line, stdin)) {
        // strcspn returns the full length when there is no newline, so a last line without one is
        // left as it is.
        line[strcspn(line, "\n")] = 0;
        std::vector<std::string> field = fixture_rows::split(line, '|');
        if ((int)field.size() != ncol) {
            fprintf(stderr, "hutchd_fixture: row has %zu fields, want %d\n", field.size(), ncol);
            return 1;
        }
        for (int c = 0; c < ncol; c++) {
            // Only a field that is exactly \N is null, and field_datum then gets nullptr instead
            // of text.
            isnull[c] = field[c] == "\\N";
            if ((rc = fixture_rows::field_datum(&d[c], cdef[c].typ, isnull[c] ? nullptr : &field[c])))
                return fail("tzl_datum_from_string", rc);
        }
        if ((rc = tzl_append(w, ncol, d.data(), isnull.get()))) return fail("tzl_append", rc);
    }
    free(cdef);
    if ((rc = tzl_close(w))) return fail("tzl_close", rc);
    return 0;
}

int main(int argc, char** argv) {
    // NROW is read with strtol in base 10; text that is no number reads as 0, giving a file with
    // columns but no rows.
    if (argc == 4 && strcmp(argv[2], "--gen") == 0) return gen(argv[1], strtol(argv[3], NULL, 10));
    if (argc == 3) return from_rows(argv[1], argv[2]);
    fprintf(stderr, "usage: hutchd_fixture OUT 'coldefs' < rows | OUT --gen NROW\n");
    // Exit status 2 marks a usage error, apart from 1 for a failed call.
    return 2;
}
