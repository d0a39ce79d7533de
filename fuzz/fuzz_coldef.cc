// Column-definition strings of any bytes: no crash, no leak, a
// successful parse yields only well-formed columns, and a refusal names a
// word that lies inside the string.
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
    tzl_coldef_fault_t fault;
    int rc = tzl_coldef_parse_ex(&cd, &n, s, &fault);
    // A fault names a word inside the string and a column that exists.
    const size_t len = strlen(s);
    if (fault.kind != TZL_COLDEF_FAULT_NONE &&
        (rc != TZL_ERR_INVAL || fault.off > len || fault.len > len - fault.off || fault.column < 1 ||
         memchr(fault.name, 0, sizeof fault.name) == NULL))
        abort();
    if (rc == TZL_ERR_INVAL && fault.kind == TZL_COLDEF_FAULT_NONE) abort();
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
