// URL to store path: never a crash, and every path produced stays below
// base/ with no empty, hidden, "." or ".." component and no control byte.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "vppath.h"

static void check_store_path(const char* path) {
    for (const unsigned char* p = (const unsigned char*)path; *p; p++)
        if (*p < 0x20 || *p == 0x7f) abort();
    if (strcmp(path, "base/") == 0) return;
    if (strncmp(path, "base/", 5) != 0) abort();
    int levels = 0;
    for (const char* p = path + 5;;) {
        const char* slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        if (n == 0 || p[0] == '.') abort();
        if (++levels > 4) abort();
        if (!slash) break;
        p = slash + 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url((const char*)data, size);   // the request holds NUL-terminated text
    vppath_t* vp = nullptr;
    if (!vppath_parse(&vp, url.c_str())) {
        char* path = vppath_join(vp);
        if (!path) abort();
        check_store_path(path);
        free(path);
        vppath_free(vp);
    } else if (vp) {
        abort();
    }
    return 0;
}
