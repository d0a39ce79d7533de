#include "tzltool.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void tool_usage(const char* frame, const char* msg, const char* text, const char* pname) {
    fprintf(stderr, frame, msg);
    fprintf(stderr, text, pname);
    exit(1);
}

void tool_die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    exit(1);
}

void* tool_alloc(size_t n) {
    void* p = malloc(n ? n : 1);
    if (!p) tool_die("ERROR: out of memory\n");
    return p;
}

void tool_stdout_done(void) {
    if (fflush(stdout) != 0 || ferror(stdout)) tool_die("ERROR: cannot write to stdout\n");
}
