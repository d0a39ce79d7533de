// The POST body parser on arbitrary bytes: never reads outside the body or
// the token array, frees everything on every path, and hands on only
// conditions in the shape their operator takes and fragments that name one;
// a refusal, which may show what the client sent, stays one short line of
// printable ASCII fit for a status line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "postbody.h"
#include "tzl.h"

// Whether c has as many literals as the operator the scan reads in it takes.
static bool cond_sound(const cond_t* c) {
    switch (cond_op(c->op)) {
    case TZL_OP_ISNULL:
    case TZL_OP_ISNOTNULL: return c->narg == 0;
    case TZL_OP_IN:
    case 0: return true;  // in: any count; no operator: the scan refuses it
    default: return c->narg == 1 && c->arg;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    char* body = (char*)malloc(size + 1);
    memcpy(body, data, size);
    body[size] = 0;
    colname_t* col;
    cond_t* cond;
    command_t cmd;
    fragment_t frag;
    const char* err = parse_entity_request(&col, &cond, &cmd, &frag, body, (int)size);
    if (err) {
        size_t n = strlen(err);
        if (n > 400) __builtin_trap();
        for (size_t i = 0; i < n; i++)
            if ((unsigned char)err[i] < 0x20 || (unsigned char)err[i] > 0x7e) __builtin_trap();
    } else {
        for (const cond_t* c = cond; c; c = c->next)
            if (!cond_sound(c)) __builtin_trap();
        if (!(frag.id == 0 && frag.nfrag == 0) && !(0 <= frag.id && frag.id < frag.nfrag)) __builtin_trap();
        colname_free(col);
        cond_free(cond);
        for (int i = 0; i < cmd.argc; i++) free(cmd.argv[i]);
    }
    free(body);
    return 0;
}
