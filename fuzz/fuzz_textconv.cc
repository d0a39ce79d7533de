// The converter's field conversions against the standard calls they stand
// for: every short road must give exactly what strtoll, strtod or decNumber
// alone (the decimal parser without its packed road for plain text) give,
// refusals included.  A decimal also goes through the text the converter
// prints back and must come out the same.
//
// Input: one byte choosing the conversion (int16, int32, int64 ranges,
// double, dec64, dec128), then the field text, handed over in a buffer of
// exactly its length.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "TextConv.h"
#include "decadapter.h"
#include "tzl.h"

using qorm::TextConv;

namespace {

// strtoll's reading of a whole field in the converter's base: hexadecimal
// after 0x, else decimal (a leading 0 pads, it never means octal).
bool ref_int(const char* s, int64_t lo, int64_t hi, int64_t* out) {
    const char* p = s;
    while (*p == ' ' || (unsigned char)(*p - '\t') < 5) p++;
    if (*p == '-' || *p == '+') p++;
    int base = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') ? 16 : 10;
    errno = 0;
    char* end;
    long long x = strtoll(s, &end, base);
    if (end == s || *end != 0) return false;
    if (errno == ERANGE || x < lo || x > hi) return false;
    *out = x;
    return true;
}

bool ref_double(const char* s, double* out) {
    char* end;
    double d = strtod(s, &end);
    if (end == s || *end != 0) return false;
    *out = d;
    return true;
}

void check_int(const char* s, int64_t lo, int64_t hi) {
    int64_t got = 0, want = 0;
    bool ok = TextConv::to_int(s, lo, hi, &got);
    if (ok != ref_int(s, lo, hi, &want) || (ok && got != want)) abort();
}

void check_double(const char* s) {
    double got = 0, want = 0;
    bool ok = TextConv::to_double(s, &got);
    if (ok != ref_double(s, &want)) abort();
    if (ok && memcmp(&got, &want, sizeof got) != 0 && !(isnan(got) && isnan(want))) abort();
}

void check_dec64(const char* s) {
    decDouble got, want;
    bool ok = TextConv::to_dec64(s, &got);
    if (ok != (tzl_dec64_from_string_decnumber(&want, s) == TZL_OK)) abort();
    if (!ok) return;
    if (memcmp(&got, &want, sizeof got) != 0) abort();
    char buf[128];
    tzl_dec64_to_string(buf, got);
    decDouble back;
    if (!TextConv::to_dec64(buf, &back) || memcmp(&back, &got, sizeof got) != 0) abort();
}

void check_dec128(const char* s) {
    decQuad got, want;
    bool ok = TextConv::to_dec128(s, &got);
    if (ok != (tzl_dec128_from_string_decnumber(&want, s) == TZL_OK)) abort();
    if (!ok) return;
    if (memcmp(&got, &want, sizeof got) != 0) abort();
    char buf[128];
    tzl_dec128_to_string(buf, got);
    decQuad back;
    if (!TextConv::to_dec128(buf, &back) || memcmp(&back, &got, sizeof got) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t n = size - 1;
    char* s = (char*)malloc(n + 1);
    if (!s) return 0;
    memcpy(s, data + 1, n);
    s[n] = 0;
    switch (data[0] % 6) {
    case 0: check_int(s, INT16_MIN, INT16_MAX); break;
    case 1: check_int(s, INT32_MIN, INT32_MAX); break;
    case 2: check_int(s, INT64_MIN, INT64_MAX); break;
    case 3: check_double(s); break;
    case 4: check_dec64(s); break;
    case 5: check_dec128(s); break;
    }
    free(s);
    return 0;
}
