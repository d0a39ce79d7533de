// Condition literals as the daemon parses them: text to a value of every
// column type.  The text is handed over in a buffer of exactly its length,
// so a parser that looks past its NUL is caught.  A failed conversion must
// leave the value alone; an int128 or decimal value must survive the trip
// through the library's own text form, and the bytes a value does not use
// must be zero.
//
// Input: one byte choosing the type (its low 4 bits the stored type 0..15,
// so unknown codes too; bit 4 lays a logical type over it), then the text.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"

namespace {

void check_round_trip(int stype, const tzl_datum_t& d) {
    char buf[128];
    tzl_datum_t back;
    switch (stype) {
    case TZL_TYP_INT128:
        tzl_int128_to_string(buf, d.L);
        if (strlen(buf) != 34 || tzl_int128_from_string(&back.L, buf) != TZL_OK || back.L != d.L) abort();
        break;
    case TZL_TYP_DEC64:
        tzl_dec64_to_string(buf, d.dec64);
        if (tzl_dec64_from_string(&back.dec64, buf) != TZL_OK) abort();
        if (memcmp(&back.dec64, &d.dec64, sizeof d.dec64) != 0) abort();
        break;
    case TZL_TYP_DEC128:
        tzl_dec128_to_string(buf, d.dec128);
        if (tzl_dec128_from_string(&back.dec128, buf) != TZL_OK) abort();
        if (memcmp(&back.dec128, &d.dec128, sizeof d.dec128) != 0) abort();
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int stype = data[0] & 0x0f;
    tzl_typ_t typ = (tzl_typ_t)((data[0] & 0x10 ? 0x10000 : 0) | stype);
    size_t n = size - 1;
    char* s = (char*)malloc(n + 1);
    if (!s) return 0;
    memcpy(s, data + 1, n);
    s[n] = 0;

    tzl_datum_t d;
    memset(&d, 0xa5, sizeof d);
    const tzl_datum_t untouched = d;
    int rc = tzl_datum_from_string(&d, s, typ);
    if (rc != TZL_OK) {
        if (memcmp(&d, &untouched, sizeof d) != 0) abort();
        if (rc != TZL_ERR_INVAL && rc != TZL_ERR_INTERNAL) abort();
    } else {
        if (stype < TZL_TYP_BOOL || stype > TZL_TYP_DEC128) abort();
        // The bytes past the value are zero: a datum is also compared and
        // stored as its 48-byte image.
        static const size_t used[] = {0, 1, 2, 4, 8, 16, 4, 8, 16, 8, 8, 16};
        for (size_t i = used[stype]; i < sizeof d; i++)
            if (((const unsigned char*)&d)[i] != 0) abort();
        if (stype == TZL_TYP_CSTR && d.t != s) abort();
        if (stype == TZL_TYP_BYTEA && (d.a.ptr != s || (size_t)d.a.len != strlen(s) + 1)) abort();
        check_round_trip(stype, d);
    }
    free(s);
    return 0;
}
