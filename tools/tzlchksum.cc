/* tzlchksum: prints the checksum of a tazel file (or split directory): the
 * hash of its footer, in lower-case hexadecimal. */
#include <stdint.h>
#include <stdio.h>

#include "tzl.h"
#include "tzltool.h"

int main(int argc, char** argv) {
    const char* fname = tool_one_file(argc, argv, "tzlchksum");

    tzl_filestat_t st;
    if (tzl_filestat(&st, fname) != TZL_OK) tool_die("ERROR: cannot stat %s\n", fname);
    printf("%x\n", (unsigned)st.chksum);
    tool_stdout_done();
    return 0;
}
