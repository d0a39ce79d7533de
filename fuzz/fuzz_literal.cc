// Condition literals as the daemon parses them: text to a value of every
// column type.  The text is handed over in a buffer of exactly its length,
// so a parser that looks past its NUL is caught.  A failed conversion must
// leave the value alone; an int128 or decimal value must survive the trip
// through the library's own text form, and the bytes a value does not use
// must be zero.  Integer and floating-point literals must agree with the
// standard calls reading the whole text: accepted exactly when they use
// every character, with the same value.
//
// Input: one byte choosing the type (its low 4 bits the stored type 0..15,
// so unknown codes too; bit 4 lays a logical type over it), then the text.
#include <errno.h>
#include <math.h>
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

bool blank_first(const char* s) {
    return *s == ' ' || (unsigned char)(*s - '\t') < 5;
}

// strtoll over the whole text, in base 16 after [sign]0x, else 10.
bool ref_int(const char* s, int64_t lo, int64_t hi, int64_t* out) {
    if (blank_first(s)) return false;
    const char* p = s + (*s == '-' || *s == '+');
    int base = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
    errno = 0;
    char* end;
    long long v = strtoll(s, &end, base);
    if (end == s || *end != 0 || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void check_number(int stype, int rc, const tzl_datum_t& d, const char* s) {
    static const int64_t lo[] = {0, INT32_MIN, INT16_MIN, INT32_MIN, INT64_MIN};
    static const int64_t hi[] = {0, INT32_MAX, INT16_MAX, INT32_MAX, INT64_MAX};
    if (stype >= TZL_TYP_BOOL && stype <= TZL_TYP_INT64) {
        int64_t want = 0;
        bool ok = ref_int(s, lo[stype], hi[stype], &want);
        if (ok != (rc == TZL_OK)) abort();
        if (!ok) return;
        int64_t got = stype == TZL_TYP_BOOL ? d.b : stype == TZL_TYP_INT16 ? d.s
                      : stype == TZL_TYP_INT32 ? d.i : d.I;
        if (stype == TZL_TYP_BOOL) want = want != 0;
        if (got != want) abort();
    } else if (stype == TZL_TYP_FLOAT || stype == TZL_TYP_DOUBLE) {
        char* end;
        errno = 0;
        double want = stype == TZL_TYP_FLOAT ? strtof(s, &end) : strtod(s, &end);
        bool ok = end != s && *end == 0 && !blank_first(s) && !(want == 0 && errno) &&
                  !(isinf(want) && errno == ERANGE);
        if (ok != (rc == TZL_OK)) abort();
        double got = stype == TZL_TYP_FLOAT ? d.f : d.F;
        if (ok && memcmp(&got, &want, sizeof got) != 0 && !(isnan(got) && isnan(want))) abort();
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
    check_number(stype, rc, d, s);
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
