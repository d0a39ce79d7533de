/* tzlcol: lists the columns of a tazel file (or split directory), one line
 * each: number, name and type name. */
#include <stdio.h>
#include <string.h>

#include "tzl.h"
#include "tzltool.h"

int main(int argc, char** argv) {
    const char* fname = tool_one_file(argc, argv, "tzlcol");

    int ncol = 0;
    const tzl_coldef_t* coldef = NULL;
    tzl_scan_t* sc = tool_open_scan(fname, &ncol, &coldef);
    for (int k = 0; k < ncol; k++) {
        const tzl_coldef_t* cd = &coldef[k];
        printf("%d|%.*s|%s\n", k + 1, (int)strnlen(cd->name, sizeof cd->name), cd->name,
               tzl_typ_str(cd->typ));
    }
    tzl_scan_close(sc);
    tool_stdout_done();
    return 0;
}
