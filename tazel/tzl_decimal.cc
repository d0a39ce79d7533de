// Text of dec64, dec128 and int128 values, and decimal comparison.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decadapter.h"
#include "tzl.h"

// decNumber's core raises these on conversions that are exact (a 17-digit
// integer ending in zeros, a large exponent folded into the coefficient, a
// small but representable value), so they alone do not make text invalid.
// Anything else (syntax, inexact, overflow, underflow) does.
static const uint32_t DEC_EXACT_FLAGS = DEC_Rounded | DEC_Clamped | DEC_Subnormal;

int tzl_dec64_to_string(char* buf, decDouble d) {
    decDoubleToString(&d, buf);
    return TZL_OK;
}

int tzl_dec128_to_string(char* buf, decQuad d) {
    decQuadToString(&d, buf);
    return TZL_OK;
}

int tzl_dec64_from_string(decDouble* d, const char* buf) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL64);
    decDoubleFromString(d, buf, &ctx);
    return (decContextGetStatus(&ctx) & ~DEC_EXACT_FLAGS) ? TZL_ERR_INTERNAL : TZL_OK;
}

int tzl_dec128_from_string(decQuad* d, const char* buf) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL128);
    decQuadFromString(d, buf, &ctx);
    return (decContextGetStatus(&ctx) & ~DEC_EXACT_FLAGS) ? TZL_ERR_INTERNAL : TZL_OK;
}

int tzl_dec64_cmp(const decDouble* a, const decDouble* b) { return dpd64_cmp(a, b); }

int tzl_dec128_cmp(const decQuad* a, const decQuad* b) { return dpd128_cmp(a, b); }

int tzl_int128_to_string(char* buf, __int128 i) {
    unsigned __int128 u = (unsigned __int128)i;
    snprintf(buf, 35, "0x%016" PRIx64 "%016" PRIx64, (uint64_t)(u >> 64), (uint64_t)u);
    return TZL_OK;
}

// One 16-digit half; false unless the conversion uses all 16 characters.
static bool int128_half(uint64_t* out, const char* s) {
    char tmp[17];
    memcpy(tmp, s, 16);
    tmp[16] = 0;
    char* end = NULL;
    errno = 0;
    unsigned long long v = strtoull(tmp, &end, 16);
    if (end != tmp + 16) return false;
    *out = v;
    return true;
}

int tzl_int128_from_string(__int128* p, const char* buf) {
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return TZL_ERR_INTERNAL;
    if (strnlen(buf, 34) < 34) return TZL_ERR_INTERNAL;
    uint64_t hi, lo;
    if (!int128_half(&hi, buf + 2)) return TZL_ERR_INTERNAL;
    *p = (__int128)((unsigned __int128)hi << 64);
    if (!int128_half(&lo, buf + 18)) return TZL_ERR_INTERNAL;
    *p = (__int128)(((unsigned __int128)hi << 64) | lo);
    return TZL_OK;
}
