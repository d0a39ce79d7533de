/* tzlchksum: prints the checksum of a tazel file (or split directory): the
 * hash of its footer, in lower-case hexadecimal. */
#include <stdint.h>
#include <stdio.h>

#include "tzl.h"
#include "tzltool.h"

int main(int argc, char** argv) {
    const char* fname = tool_one_file(argc, argv, "tzlchksum");

    tzl_filestat_t st;
    int rc = tzl_filestat(&st, fname);
    if (rc != TZL_OK) tool_die("ERROR: cannot stat %s: %s\n", fname, tool_open_reason(rc, fname));
    printf("%x\n", (unsigned)st.chksum);
    tool_stdout_done();
    return 0;
}
