/* Decimal64 / decimal128 operations on the stored encoding.
 *
 * The installed decNumber offers only its general decNumber type; its public
 * decimal64/decimal128 helpers produce the binary-integer encoding, while
 * tazel files hold the densely packed one.  This module gives the library
 * the small vocabulary it needs on decDouble / decQuad values, each call
 * converting through a decNumber with the densely packed codecs that
 * decNumber exports, and the library's own tables for the densely packed
 * bits: the decoder that lets the hot paths (sign tests, ordering) skip
 * decNumber altogether, and the encoder behind the fast road of
 * tzl_dec64_from_string / tzl_dec128_from_string.
 *
 * Every name here carries the library's prefix: a decNumber build that has
 * its own decDouble / decQuad modules defines decDoubleFromString and kin,
 * and the two must link side by side.
 *
 * Contexts come from decContextDefault(&ctx, DEC_INIT_DECIMAL64) or
 * (&ctx, DEC_INIT_DECIMAL128); the calls raise their conditions in ctx's
 * status exactly as decNumber does (read them with decContextGetStatus).
 * Values are read and written as they are stored: no alignment required
 * beyond the union's own.
 */
#ifndef TZL_DECADAPTER_H
#define TZL_DECADAPTER_H

#include <stdint.h>

#include <array>

#include <decContext.h>

#include "tzl.h"

/* Parses s (decNumber's text rules: no white space, E or e exponents,
 * Infinity/Inf/NaN/sNaN).  *r is always written: the rounded, clamped
 * result, or a quiet NaN with DEC_Conversion_syntax.  Returns r. */
decDouble* tzl_decdouble_from_string(decDouble* r, const char* s, decContext* set);
decQuad* tzl_decquad_from_string(decQuad* r, const char* s, decContext* set);

/* Text to value through decNumber alone, under the format's default
 * context, with the library's rule of what counts as exact: TZL_OK or
 * TZL_ERR_INTERNAL, *d written in every case.  tzl_dec64_from_string and
 * tzl_dec128_from_string pack plain decimal text themselves and come here
 * for every other shape; the two roads must give the same bits. */
int tzl_dec64_from_string_decnumber(decDouble* d, const char* s);
int tzl_dec128_from_string_decnumber(decQuad* d, const char* s);

/* Scientific string form into s (TZL_DEC64_STRLEN / TZL_DEC128_STRLEN
 * bytes).  Returns s. */
char* tzl_decdouble_to_string(const decDouble* d, char* s);
char* tzl_decquad_to_string(const decQuad* d, char* s);

/* *r = -1, 0 or 1 as a is less than, equal to or greater than b; a NaN
 * when either is a NaN (an sNaN also raises DEC_Invalid_operation).
 * Returns r.  Through decNumber, at about 100 ns a call: tzl_dec64_cmp and
 * tzl_dec128_cmp order values from the bits instead, and are tested
 * against these. */
decDouble* tzl_decdouble_compare(decDouble* r, const decDouble* a, const decDouble* b,
                            decContext* set);
decQuad* tzl_decquad_compare(decQuad* r, const decQuad* a, const decQuad* b, decContext* set);

/* Reading the stored bits directly, without decNumber.  A decimal64
 * (decimal128) word, from its top bit down:
 *   1 bit          sign
 *   5 bits         combination field G0..G4: 1111x a special value (G4 0
 *                  Infinity, 1 NaN, quiet or signalling); 11xxx the
 *                  exponent's high bits are G2G3 and the leading digit is
 *                  8 + G4; otherwise the high bits are G0G1 and the leading
 *                  digit G2G3G4
 *   8 (12) bits    the rest of the biased exponent
 *   50 (110) bits  5 (11) declets of three digits each, most significant
 *                  first
 * The 24 declets that IEEE 754 leaves non-canonical read as their canonical
 * twins, as decNumber reads them; so a coefficient never exceeds the
 * format's digits and no value needs a "too large" rule. */
enum { DPD_FINITE = 0, DPD_INF = 1, DPD_NAN = 2 };

/* Value 0..999 of every 10-bit declet: the decoder's table. */
extern const std::array<uint16_t, 1024> tzl_dpd_declet;
/* The canonical declet of every value 0..999: the encoder's table. */
extern const std::array<uint16_t, 1000> tzl_dpd_encode;

static inline uint32_t dpd_comb_kind(uint32_t comb) {
    return (comb >> 1) != 0xf ? DPD_FINITE : (comb & 1) ? DPD_NAN : DPD_INF;
}

/* Whether the decimal whose most significant 64-bit word is w is a NaN,
 * quiet or signalling: it orders against nothing. */
static inline bool dpd_word_isnan(uint64_t w) {
    return dpd_comb_kind((uint32_t)(w >> 58) & 0x1f) == DPD_NAN;
}
/* Leading digit and exponent high bits of a finite value's field. */
static inline uint32_t dpd_comb_msd(uint32_t comb) {
    return (comb >> 3) == 3 ? 8 + (comb & 1) : comb & 7;
}
static inline uint32_t dpd_comb_exphi(uint32_t comb) {
    return (comb >> 3) == 3 ? (comb >> 1) & 3 : comb >> 3;
}

typedef struct dpd64_t {
    uint32_t sign;  /* 1: minus sign, whatever the kind */
    uint32_t kind;  /* DPD_FINITE, DPD_INF or DPD_NAN; the rest is finite only */
    int32_t bexp;   /* biased exponent, 0..767 (bias 398) */
    uint64_t coef;  /* coefficient, below 10^16 */
} dpd64_t;

typedef struct dpd128_t {
    uint32_t sign;
    uint32_t kind;
    int32_t bexp;            /* 0..12287 (bias 6176) */
    unsigned __int128 coef;  /* below 10^34 */
} dpd128_t;

/* The three digits of the declet at bit `shift` of w. */
static inline uint64_t dpd_take(uint64_t w, int shift) {
    return tzl_dpd_declet[(w >> shift) & 0x3ff];
}

static inline void dpd64_unpack(const decDouble* d, dpd64_t* u) {
    uint64_t w = d->longs;
    uint32_t comb = (uint32_t)(w >> 58) & 0x1f;
    u->sign = (uint32_t)(w >> 63);
    u->kind = dpd_comb_kind(comb);
    u->bexp = (int32_t)(dpd_comb_exphi(comb) << 8 | ((w >> 50) & 0xff));
    /* two independent halves of 7 and 9 digits: a short multiply chain */
    uint64_t top = (dpd_comb_msd(comb) * 1000 + dpd_take(w, 40)) * 1000 + dpd_take(w, 30);
    uint64_t bot = (dpd_take(w, 20) * 1000 + dpd_take(w, 10)) * 1000 + dpd_take(w, 0);
    u->coef = top * 1000000000 + bot;
}

static inline void dpd128_unpack(const decQuad* d, dpd128_t* u) {
    uint64_t hi = d->longs[1], lo = d->longs[0];
    uint32_t comb = (uint32_t)(hi >> 58) & 0x1f;
    u->sign = (uint32_t)(hi >> 63);
    u->kind = dpd_comb_kind(comb);
    u->bexp = (int32_t)(dpd_comb_exphi(comb) << 12 | ((hi >> 46) & 0xfff));
    /* leading digit and declets 10..6 (16 digits), then declets 5..0 (18
     * digits): each part fits 64 bits, and is made of two independent
     * pieces.  Declet 6 straddles the words. */
    uint64_t t1 = (dpd_comb_msd(comb) * 1000 + dpd_take(hi, 36)) * 1000 + dpd_take(hi, 26);
    uint64_t t2 = ((dpd_take(hi, 16) * 1000 + dpd_take(hi, 6)) * 1000 +
                   dpd_take(hi << 4 | lo >> 60, 0));
    uint64_t b1 = (dpd_take(lo, 50) * 1000 + dpd_take(lo, 40)) * 1000 + dpd_take(lo, 30);
    uint64_t b2 = (dpd_take(lo, 20) * 1000 + dpd_take(lo, 10)) * 1000 + dpd_take(lo, 0);
    uint64_t top = t1 * 1000000000 + t2, bot = b1 * 1000000000 + b2;
    u->coef = (unsigned __int128)top * UINT64_C(1000000000000000000) + bot;
}

/* Order of the coefficients of two finite values (-1, 0, 1), read without
 * decoding them whole: the leading digits, then only the highest declet
 * whose bits differ (declets above it are bit for bit the same); a
 * non-canonical declet that equals its twin passes on to the next one. */
__attribute__((always_inline)) static inline int dpd64_coef_cmp(uint64_t a, uint64_t b) {
    uint32_t ma = dpd_comb_msd((uint32_t)(a >> 58) & 0x1f);
    uint32_t mb = dpd_comb_msd((uint32_t)(b >> 58) & 0x1f);
    if (ma != mb) return ma < mb ? -1 : 1;
    uint64_t x = (a ^ b) & ((UINT64_C(1) << 50) - 1);
    while (x) {
        int shift = (63 - __builtin_clzll(x)) / 10 * 10;
        uint32_t va = dpd_take(a, shift), vb = dpd_take(b, shift);
        if (va != vb) return va < vb ? -1 : 1;
        x &= (UINT64_C(1) << shift) - 1;
    }
    return 0;
}

static inline int dpd128_coef_cmp(const decQuad* a, const decQuad* b) {
    uint32_t ma = dpd_comb_msd((uint32_t)(a->longs[1] >> 58) & 0x1f);
    uint32_t mb = dpd_comb_msd((uint32_t)(b->longs[1] >> 58) & 0x1f);
    if (ma != mb) return ma < mb ? -1 : 1;
    unsigned __int128 wa = (unsigned __int128)a->longs[1] << 64 | a->longs[0];
    unsigned __int128 wb = (unsigned __int128)b->longs[1] << 64 | b->longs[0];
    unsigned __int128 x = (wa ^ wb) & (((unsigned __int128)1 << 110) - 1);
    while (x) {
        uint64_t xh = (uint64_t)(x >> 64), xl = (uint64_t)x;
        int top = xh ? 127 - __builtin_clzll(xh) : 63 - __builtin_clzll(xl);
        int shift = top / 10 * 10;
        uint32_t va = tzl_dpd_declet[(size_t)(wa >> shift) & 0x3ff];
        uint32_t vb = tzl_dpd_declet[(size_t)(wb >> shift) & 0x3ff];
        if (va != vb) return va < vb ? -1 : 1;
        x &= ((unsigned __int128)1 << shift) - 1;
    }
    return 0;
}

/* dpd64_cmp / dpd128_cmp: -1, 0 or 1, the order decNumber's compare gives
 * (tzl_decdouble_compare and the sign of its result), straight from the bits: a
 * NaN on either side is unordered (0), zeros are equal whatever their sign
 * and exponent, and finite values compare by value, so 1.5 equals 1.50.
 * Coefficients are exact integers (below 10^16 and 10^34), and lining up two
 * exponents scales only where the product cannot pass the other coefficient
 * without being detected.  tzl_dec64_cmp and tzl_dec128_cmp are these; the
 * writer inlines them. */

static constexpr uint64_t dpd_pow10_64[16] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL};

static constexpr std::array<unsigned __int128, 34> dpd_make_pow10_128() {
    std::array<unsigned __int128, 34> p{};
    unsigned __int128 v = 1;
    for (int k = 0; k < 34; k++, v *= 10) p[k] = v;
    return p;
}
static constexpr std::array<unsigned __int128, 34> dpd_pow10_128 = dpd_make_pow10_128();

static inline const uint64_t& dpd_pow10_of(uint64_t, int k) { return dpd_pow10_64[k]; }
static inline const unsigned __int128& dpd_pow10_of(unsigned __int128, int k) { return dpd_pow10_128[k]; }

/* Order of the magnitudes c1 x 10^e1 and c2 x 10^e2, both coefficients
 * non-zero and below 10^ndig. */
template <typename C>
static inline int dpd_magnitude_cmp(C c1, int32_t e1, C c2, int32_t e2, int ndig) {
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
    if (diff >= ndig || __builtin_mul_overflow(c1, dpd_pow10_of(c1, diff), &scaled)) return flip;
    return scaled > c2 ? flip : scaled < c2 ? -flip : 0;
}

template <typename U>
static inline int dpd_unpacked_cmp(const U& a, const U& b, int ndig) {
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
        mag = dpd_magnitude_cmp(a.coef, a.bexp, b.coef, b.bexp, ndig);
    return ra < 0 ? -mag : mag;
}

__attribute__((always_inline)) static inline int dpd64_cmp(const decDouble* a, const decDouble* b) {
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
    return dpd_unpacked_cmp(x, y, 16);
}

static inline int dpd128_cmp(const decQuad* a, const decQuad* b) {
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
    return dpd_unpacked_cmp(x, y, 34);
}

/* 1 when d is greater than zero (or +Infinity), else 0; NaNs are neither. */
uint32_t tzl_decdouble_is_positive(const decDouble* d);
uint32_t tzl_decquad_is_positive(const decQuad* d);
/* 1 when d is less than zero (or -Infinity), else 0; -0 is not negative. */
uint32_t tzl_decdouble_is_negative(const decDouble* d);
uint32_t tzl_decquad_is_negative(const decQuad* d);

/* Sets *d to +0E+0 and returns d. */
decDouble* tzl_decdouble_zero(decDouble* d);
decQuad* tzl_decquad_zero(decQuad* d);

#endif
