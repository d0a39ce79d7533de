/* tzlsplit: splits a tazel data file into a directory of per-column files
 * and a metadata file, which every reader opens as it opens the file. */
#include <stdio.h>

#include "tzl.h"
#include "tzltool.h"

static struct {
    const char* pname;  /* argv[0] */
    const char* dname;  /* destination directory */
    const char* fname;  /* source file */
} option;

int verbose; /* number of -v given; nothing reads it */

[[noreturn]] static void usage(const char* msg) {
    tool_usage(TOOL_FRAME, msg, "Usage: %s [-v] srcfile destdir\n\n", option.pname);
}

int main(int argc, char** argv) {
    option.pname = tool_pname(argc, argv, "tzlsplit");
    int first = tool_flags_v(argc, argv, &verbose, usage);
    if (argc - first != 2) usage("bad args");
    option.fname = argv[first];
    option.dname = argv[first + 1];

    if (tzlx_split(option.dname, option.fname) != TZL_OK)
        tool_die("ERROR: error splitting the tzl file");
    return 0;
}
