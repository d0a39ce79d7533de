/* tzlchksum: prints the checksum of a tazel file (or split directory): the
 * hash of its footer, in lower-case hexadecimal. */
#include <stdint.h>
#include <stdio.h>

#include "tzl.h"
#include "tzltool.h"

static struct {
    const char* pname;  /* argv[0] */
    int verbose;        /* number of -v given; nothing reads it */
    const char* fname;  /* the operand */
} option;

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] filename\n\n", option.pname);
}

int main(int argc, char** argv) {
    option.pname = tool_pname(argc, argv, "tzlchksum");
    option.fname = tool_one_file(argc, argv, &option.verbose, usage);

    tzl_filestat_t st;
    if (tzl_filestat(&st, option.fname) != TZL_OK) tool_die("ERROR: cannot stat %s\n", option.fname);
    printf("%x\n", (unsigned)st.chksum);
    tool_stdout_done();
    return 0;
}
