// The POST body parser on arbitrary bytes: never reads outside the body or
// the token array, and frees everything on every path.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "postbody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    char* body = (char*)malloc(size + 1);
    memcpy(body, data, size);
    body[size] = 0;
    colname_t* col;
    cond_t* cond;
    command_t cmd;
    fragment_t frag;
    if (!parse_entity_request(&col, &cond, &cmd, &frag, body, (int)size)) {
        colname_free(col);
        cond_free(cond);
        for (int i = 0; i < cmd.argc; i++) free(cmd.argv[i]);
    }
    free(body);
    return 0;
}
