// Column-definition strings of any bytes: no crash, no leak, and a
// successful parse yields only well-formed columns.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* s = (char*)malloc(size + 1);
    if (!s) return 0;
    memcpy(s, data, size);
    s[size] = 0;

    tzl_coldef_t* cd = NULL;
    int n = -1;
    int rc = tzl_coldef_parse(&cd, &n, s);
    if (rc == TZL_OK) {
        if (n < 0 || (n == 0) != (cd == NULL)) abort();
        for (int k = 0; k < n; k++) {
            if (memchr(cd[k].name, 0, sizeof cd[k].name) == NULL) abort();
            if (cd[k].name[0] == 0) abort();
            if (strcmp(tzl_typ_str(cd[k].typ), "unknown") == 0) abort();
            if (cd[k].pad[0] || cd[k].pad[1]) abort();
        }
    } else if (rc != TZL_ERR_INVAL || cd != NULL || n != 0) {
        abort();
    }
    free(cd);
    free(s);
    return 0;
}
