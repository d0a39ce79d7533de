/* How two values of one stored type order.  Internal.
 *
 * The writer's bounds (tzl_stats.cc), the scanner's predicates
 * (tzl_lens.cc) and the check of uploaded statistics (tzl_verify.cc) all
 * decide by these, so a minimum the writer records is a minimum the
 * predicates read the same way, and one the check accepts is one they can
 * trust.  Every comparison gives a
 * negative number, 0 or a positive number; 0 also when the two values do
 * not order at all (a NaN on either side), which is why the callers look
 * for NaN themselves wherever "unordered" must not pass for "equal".
 *
 *   bool                 its byte as an integer: the writer compares stored
 *                        bytes as signed bytes, the predicates compare
 *                        images (0 or 1) with literals 0..255
 *   int16, int32, int64  signed integers (tzl_cmp_num at any wider width
 *                        orders them the same)
 *   int128               signed 128-bit: high halves signed, low unsigned
 *   float, double        IEEE order; unordered with a NaN (0)
 *   cstr                 bytes as unsigned, as strcmp; an image holds the
 *                        first 40 bytes of the text, so images compare on
 *                        at most those (TZL_CSTR_IMAGE_SZ)
 *   dec64, dec128        by value from the densely packed bits, as
 *                        decNumber's compare: 1.5 equals 1.50, zeros of
 *                        any sign are equal, a NaN is unordered (0)
 *   bytea                no order: the writer keeps no bounds for it
 */
#ifndef TZL_ORDER_H
#define TZL_ORDER_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "decadapter.h"
#include "tzl.h"

/* Bytes of a text that a statistics image holds; bytes 40..47 of the
 * 48-byte image are always zero, so an image reads as a terminated text. */
enum { TZL_CSTR_IMAGE_SZ = 40 };

/* Integers and floating-point values of any width, in the IEEE order: a
 * NaN is neither below nor above anything.  Loops over many values test
 * tzl_num_lt alone, which compiles to one comparison. */
template <typename T>
static inline bool tzl_num_lt(T a, T b) {
    return a < b;
}
template <typename T>
static inline int tzl_cmp_num(T a, T b) {
    return (int)tzl_num_lt(b, a) - (int)tzl_num_lt(a, b);
}

/* Widens [*lo, *hi] to the values of rows [b, e) of the packed array p of
 * T, in independent lanes so that the compiler uses vector minimum and
 * maximum.  A NaN never becomes a bound (it is neither below nor above
 * anything), so *lo and *hi must be no NaN for the result to be one. */
template <typename T, typename I>
static inline void tzl_num_widen(const char* p, I b, I e, T* lo, T* hi) {
    enum { LANES = 32 / sizeof(T) > 1 ? 32 / sizeof(T) : 2 };
    T l[LANES], h[LANES];
    for (int k = 0; k < LANES; k++) l[k] = *lo, h[k] = *hi;
    I r = b;
    for (; r + LANES <= e; r += LANES) {
        T v[LANES];
        memcpy(v, p + (size_t)r * sizeof(T), sizeof v);
        for (int k = 0; k < LANES; k++) {
            l[k] = tzl_num_lt(v[k], l[k]) ? v[k] : l[k];
            h[k] = tzl_num_lt(h[k], v[k]) ? v[k] : h[k];
        }
    }
    for (; r < e; r++) {
        T v;
        memcpy(&v, p + (size_t)r * sizeof(T), sizeof v);
        l[0] = tzl_num_lt(v, l[0]) ? v : l[0];
        h[0] = tzl_num_lt(h[0], v) ? v : h[0];
    }
    T bl = l[0], bh = h[0];
    for (int k = 1; k < LANES; k++) {
        bl = tzl_num_lt(l[k], bl) ? l[k] : bl;
        bh = tzl_num_lt(bh, h[k]) ? h[k] : bh;
    }
    *lo = bl;
    *hi = bh;
}

/* Texts, as strcmp orders them; pairs that differ in their first bytes are
 * decided without a call. */
static inline int tzl_cmp_cstr(const char* a, const char* b) {
    for (int k = 0; k < 8; k++) {
        unsigned char x = (unsigned char)a[k], y = (unsigned char)b[k];
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return strcmp(a + 8, b + 8);
}

/* Inlined like the comparisons they stand for: the writer places every
 * decimal it stores with them. */
__attribute__((always_inline)) static inline int tzl_cmp_dec64(const decDouble* a, const decDouble* b) {
    return dpd64_cmp(a, b);
}
static inline int tzl_cmp_dec128(const decQuad* a, const decQuad* b) { return dpd128_cmp(a, b); }

static inline bool tzl_dec64_isnan(const decDouble* d) { return dpd_word_isnan(d->longs); }
static inline bool tzl_dec128_isnan(const decQuad* d) { return dpd_word_isnan(d->longs[1]); }

/* Sign and exponent bits of a finite dec64 word, or TZL_DEC_NOSCALE. */
static const uint64_t TZL_DEC_NOSCALE = UINT64_MAX;
static inline uint64_t tzl_dec64_scale(uint64_t w) {
    uint32_t comb = (uint32_t)(w >> 58) & 0x1f;
    if (dpd_comb_kind(comb) != DPD_FINITE) return TZL_DEC_NOSCALE;
    return (w >> 63) << 12 | (uint64_t)dpd_comb_exphi(comb) << 8 | ((w >> 50) & 0xff);
}

/* A key that orders finite dec64 coefficients as their values do: the
 * leading digit and the value 0..999 of each declet in fields of 10 bits.
 * Lookups and shifts, no multiplications; equal coefficients (non-canonical
 * declets included) give equal keys. */
static inline uint64_t tzl_dec64_coef(uint64_t w) {
    uint64_t msd = dpd_comb_msd((uint32_t)(w >> 58) & 0x1f);
    return msd << 50 | (uint64_t)dpd_take(w, 40) << 40 | (uint64_t)dpd_take(w, 30) << 30 |
           (uint64_t)dpd_take(w, 20) << 20 | (uint64_t)dpd_take(w, 10) << 10 | dpd_take(w, 0);
}

/* Order of two statistics images (48-byte value images, a text held inline)
 * of stored type styp; 0 for a type without order. */
static inline int tzl_image_cmp(int32_t styp, const tzl_datum_t* a, const tzl_datum_t* b) {
    switch (styp) {
    case TZL_TYP_BOOL: return tzl_cmp_num((uint8_t)a->raw[0], (uint8_t)b->raw[0]);
    case TZL_TYP_INT16: return tzl_cmp_num(a->s, b->s);
    case TZL_TYP_INT32: return tzl_cmp_num(a->i, b->i);
    case TZL_TYP_INT64: return tzl_cmp_num(a->I, b->I);
    case TZL_TYP_INT128: return tzl_cmp_num(a->L, b->L);
    case TZL_TYP_FLOAT: return tzl_cmp_num(a->f, b->f);
    case TZL_TYP_DOUBLE: return tzl_cmp_num(a->F, b->F);
    case TZL_TYP_CSTR: return strncmp(a->raw, b->raw, TZL_CSTR_IMAGE_SZ);
    case TZL_TYP_DEC64: return tzl_cmp_dec64(&a->dec64, &b->dec64);
    case TZL_TYP_DEC128: return tzl_cmp_dec128(&a->dec128, &b->dec128);
    default: return 0;
    }
}

/* Order of two values that a caller passes (a text by pointer, a null text
 * as the empty one), of stored type styp; 0 for a type without order. */
static inline int tzl_datum_cmp(int32_t styp, const tzl_datum_t* a, const tzl_datum_t* b) {
    switch (styp) {
    case TZL_TYP_CSTR: return tzl_cmp_cstr(a->t ? a->t : "", b->t ? b->t : "");
    case TZL_TYP_BYTEA: return 0;
    default: return tzl_image_cmp(styp, a, b);
    }
}

/* Whether a value of stored type styp is a NaN: it orders with nothing. */
static inline bool tzl_datum_isnan(int32_t styp, const tzl_datum_t* d) {
    switch (styp) {
    case TZL_TYP_FLOAT: return isnan(d->f);
    case TZL_TYP_DOUBLE: return isnan(d->F);
    case TZL_TYP_DEC64: return tzl_dec64_isnan(&d->dec64);
    case TZL_TYP_DEC128: return tzl_dec128_isnan(&d->dec128);
    default: return false;
    }
}

#endif
