// Configuration files of any bytes, loaded from a temporary file: no crash,
// no leak, every entry is well formed, and a file is refused as not text
// exactly when it holds a zero byte.
#include <errno.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "conf.h"

static char g_path[] = "/tmp/fuzz_conf.XXXXXX";
static int g_null = -1;

static void remove_file(void) { unlink(g_path); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int fd = mkstemp(g_path);
    if (fd < 0) abort();
    close(fd);
    atexit(remove_file);
    // The loader warns on stderr for every bad line; that output is muted
    // during each load, so sanitizer reports go to a copy of the real stderr.
    int err = dup(2);
    if (err < 0) abort();
    __sanitizer_set_report_fd((void*)(intptr_t)err);
    g_null = open("/dev/null", O_WRONLY);
    if (g_null < 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(g_path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    fflush(stderr);
    int saved = dup(2);
    dup2(g_null, 2);
    conf_t* lst = (conf_t*)&lst;
    int zero_line = -1;
    int rc = conf_load_ex(&lst, g_path, &zero_line);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);

    // A zero byte, and only that, refuses the file, naming its line.
    const uint8_t* zero = size ? (const uint8_t*)memchr(data, 0, size) : NULL;
    if ((rc == EINVAL) != (zero != NULL)) abort();
    if (zero) {
        int line = 1;
        for (const uint8_t* p = data; p < zero; p++) line += *p == '\n';
        if (zero_line != line) abort();
    } else if (zero_line != 0) {
        abort();
    }
    if (rc != 0) {
        if (lst != NULL) abort();
        return 0;
    }
    int last = 0;
    for (conf_t* e = lst; e; e = e->next) {
        if (!e->key || !e->value || e->key[0] == 0) abort();
        if (e->lineno <= last) abort();
        last = e->lineno;
        conf_t* g = conf_get(lst, e->key);
        if (!g || strcmp(g->key, e->key) != 0 || g->lineno > e->lineno) abort();
    }
    conf_free(lst);
    return 0;
}
