// Text of dec64, dec128 and int128 values, and decimal comparison.  Plain
// decimal text is packed here directly; every other shape goes through
// decNumber.
#include <errno.h>
#include <inttypes.h>
#include <stddef.h>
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
    tzl_decdouble_to_string(&d, buf);
    return TZL_OK;
}

int tzl_dec128_to_string(char* buf, decQuad d) {
    tzl_decquad_to_string(&d, buf);
    return TZL_OK;
}

int tzl_dec64_from_string_decnumber(decDouble* d, const char* s) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL64);
    tzl_decdouble_from_string(d, s, &ctx);
    return (decContextGetStatus(&ctx) & ~DEC_EXACT_FLAGS) ? TZL_ERR_INTERNAL : TZL_OK;
}

int tzl_dec128_from_string_decnumber(decQuad* d, const char* s) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL128);
    tzl_decquad_from_string(d, s, &ctx);
    return (decContextGetStatus(&ctx) & ~DEC_EXACT_FLAGS) ? TZL_ERR_INTERNAL : TZL_OK;
}

static inline bool is_digit(char c) { return (unsigned char)(c - '0') < 10; }

/* Such a value is exact in either decimal format, needs no rounding, and
 * its exponent (-40..0) lies in every format's range, so it can be packed
 * directly; the converter's doubles take the same road. */
bool tzl_plain_decimal(const char* s, int maxdig, bool* neg, uint64_t* coef, int* scale) {
    /* One test per digit; the counts come from the positions afterwards.
     * A run too long for 64 bits wraps v, but such a run has more than
     * maxdig significant digits and is refused. */
    const char* p = s;
    *neg = false;
    if (*p == '-' || *p == '+') {
        *neg = *p == '-';
        p++;
    }
    if (!is_digit(*p)) return false;
    while (*p == '0') p++;
    const char* d0 = p;
    uint64_t v = 0;
    unsigned d;
    while ((d = (unsigned char)(*p - '0')) < 10) {
        v = v * 10 + d;
        p++;
    }
    ptrdiff_t ndig = p - d0;
    ptrdiff_t frac = 0;
    if (*p == '.') {
        const char* f0 = ++p;
        /* after a zero integer part the fraction's leading zeros are not
         * significant either */
        if (ndig == 0)
            while (*p == '0') p++;
        const char* f1 = p;
        while ((d = (unsigned char)(*p - '0')) < 10) {
            v = v * 10 + d;
            p++;
        }
        frac = p - f0;
        if (frac == 0) return false;
        ndig += p - f1;
    }
    if (*p != 0 || ndig > maxdig || frac > 40) return false;
    *coef = v;
    *scale = (int)frac;
    return true;
}

/* decimal64: sign, 5-bit combination (the exponent's top 2 bits and the
 * leading digit), 8 more exponent bits, five declets; exponent bias 398.
 * Up to 16 digits: the leading digit 0..9 and five declets. */
static bool dec64_from_plain(decDouble* d, const char* s) {
    bool neg;
    uint64_t coef;
    int scale;
    if (!tzl_plain_decimal(s, 16, &neg, &coef, &scale)) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 5; i++) {
        bits |= (uint64_t)tzl_dpd_encode[coef % 1000] << (10 * i);
        coef /= 1000;
    }
    uint64_t lead = coef;
    uint64_t e = (uint64_t)(398 - scale);
    uint64_t comb = lead < 8 ? ((e >> 8) << 3) | lead : (0x18 | ((e >> 8) << 1) | (lead & 1));
    bits |= (e & 0xff) << 50;
    bits |= comb << 58;
    if (neg) bits |= (uint64_t)1 << 63;
    d->longs = bits;
    return true;
}

/* decimal128, for up to 18 digits: six declets in the low word, the other
 * five and the leading digit 0.  Exponent bias 6176, 12 continuation bits;
 * the combination field holds only the exponent's top 2 bits. */
static bool dec128_from_plain(decQuad* d, const char* s) {
    bool neg;
    uint64_t coef;
    int scale;
    if (!tzl_plain_decimal(s, 18, &neg, &coef, &scale)) return false;
    uint64_t lo = 0;
    for (int i = 0; i < 6; i++) {
        lo |= (uint64_t)tzl_dpd_encode[coef % 1000] << (10 * i);
        coef /= 1000;
    }
    uint64_t e = (uint64_t)(6176 - scale);
    uint64_t hi = ((e >> 12) << 3) << 58;
    hi |= (e & 0xfff) << 46;
    if (neg) hi |= (uint64_t)1 << 63;
    d->longs[0] = lo;
    d->longs[1] = hi;
    return true;
}

int tzl_dec64_from_string(decDouble* d, const char* buf) {
    if (dec64_from_plain(d, buf)) return TZL_OK;
    return tzl_dec64_from_string_decnumber(d, buf);
}

int tzl_dec128_from_string(decQuad* d, const char* buf) {
    if (dec128_from_plain(d, buf)) return TZL_OK;
    return tzl_dec128_from_string_decnumber(d, buf);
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
