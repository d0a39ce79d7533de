// Text of dec64, dec128 and int128 values, and decimal comparison.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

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

// Ordering straight from the bits, with decNumber's results (decDoubleCompare
// and its sign): a NaN on either side is unordered (0), zeros are equal
// whatever their sign and exponent, and finite values compare by value, so
// 1.5 equals 1.50.  Coefficients are exact integers (below 10^16 and 10^34),
// and lining up two exponents scales only where the product cannot pass the
// other coefficient without being detected.

static constexpr uint64_t k_pow10_64[16] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL};

static constexpr std::array<unsigned __int128, 34> make_pow10_128() {
    std::array<unsigned __int128, 34> p{};
    unsigned __int128 v = 1;
    for (int k = 0; k < 34; k++, v *= 10) p[k] = v;
    return p;
}
static constexpr std::array<unsigned __int128, 34> k_pow10_128 = make_pow10_128();

static inline const uint64_t& pow10_of(uint64_t, int k) { return k_pow10_64[k]; }
static inline const unsigned __int128& pow10_of(unsigned __int128, int k) { return k_pow10_128[k]; }

/* Order of the magnitudes c1 x 10^e1 and c2 x 10^e2, both coefficients
 * non-zero and below 10^ndig. */
template <typename C>
static inline int magnitude_cmp(C c1, int32_t e1, C c2, int32_t e2, int ndig) {
    if (e1 == e2) return c1 < c2 ? -1 : c1 > c2;
    int flip = 1;
    if (e1 < e2) {  // let side 1 have the larger exponent
        C tc = c1;
        c1 = c2;
        c2 = tc;
        int32_t te = e1;
        e1 = e2;
        e2 = te;
        flip = -1;
    }
    int32_t diff = e1 - e2;
    // c1 >= 1, so c1 x 10^diff >= 10^ndig > c2 once diff reaches ndig, and
    // a product past the type's range is past c2 too
    C scaled;
    if (diff >= ndig || __builtin_mul_overflow(c1, pow10_of(c1, diff), &scaled)) return flip;
    return scaled > c2 ? flip : scaled < c2 ? -flip : 0;
}

template <typename U>
static inline int unpacked_cmp(const U& a, const U& b, int ndig) {
    if (a.kind == DPD_NAN || b.kind == DPD_NAN) return 0;
    // a signed rank: -1 negative, 0 zero, 1 positive; infinities are
    // decided below by kind before any coefficient is looked at
    int ra = a.kind == DPD_INF || a.coef != 0 ? (a.sign ? -1 : 1) : 0;
    int rb = b.kind == DPD_INF || b.coef != 0 ? (b.sign ? -1 : 1) : 0;
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    int mag;
    if (a.kind == DPD_INF || b.kind == DPD_INF)
        mag = (a.kind == DPD_INF) - (b.kind == DPD_INF);
    else
        mag = magnitude_cmp(a.coef, a.bexp, b.coef, b.bexp, ndig);
    return ra < 0 ? -mag : mag;
}

int tzl_dec64_cmp(const decDouble* a, const decDouble* b) {
    // the same bits: the same value, or the same NaN; either way 0
    uint64_t wa = a->longs, wb = b->longs;
    if (wa == wb) return 0;
    // A column mostly holds one scale: finite values of one sign and one
    // exponent order by their coefficients (zeros too, -0 against -5 as
    // well), with no need to decode them whole.
    uint32_t ca = (uint32_t)(wa >> 58) & 0x1f, cb = (uint32_t)(wb >> 58) & 0x1f;
    if (dpd_comb_kind(ca) == DPD_FINITE && dpd_comb_kind(cb) == DPD_FINITE &&
        (wa >> 63) == (wb >> 63) && dpd_comb_exphi(ca) == dpd_comb_exphi(cb) &&
        ((wa ^ wb) >> 50 & 0xff) == 0) {
        int c = dpd64_coef_cmp(wa, wb);
        return (wa >> 63) ? -c : c;
    }
    dpd64_t x, y;
    dpd64_unpack(a, &x);
    dpd64_unpack(b, &y);
    return unpacked_cmp(x, y, 16);
}

int tzl_dec128_cmp(const decQuad* a, const decQuad* b) {
    if (a->longs[0] == b->longs[0] && a->longs[1] == b->longs[1]) return 0;
    uint64_t ha = a->longs[1], hb = b->longs[1];
    uint32_t ca = (uint32_t)(ha >> 58) & 0x1f, cb = (uint32_t)(hb >> 58) & 0x1f;
    if (dpd_comb_kind(ca) == DPD_FINITE && dpd_comb_kind(cb) == DPD_FINITE &&
        (ha >> 63) == (hb >> 63) && dpd_comb_exphi(ca) == dpd_comb_exphi(cb) &&
        ((ha ^ hb) >> 46 & 0xfff) == 0) {
        int c = dpd128_coef_cmp(a, b);
        return (ha >> 63) ? -c : c;
    }
    dpd128_t x, y;
    dpd128_unpack(a, &x);
    dpd128_unpack(b, &y);
    return unpacked_cmp(x, y, 34);
}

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
