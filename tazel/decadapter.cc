// The decDouble / decQuad calls over decNumber and its densely packed codecs.
#define DECNUMDIGITS 34
#include <decNumber.h>

#include "decadapter.h"

#include <string.h>

#include <array>

static_assert(sizeof(decDouble) == 8, "decimal64 image");
static_assert(sizeof(decQuad) == 16, "decimal128 image");

// libdecnumber exports these codecs without declaring them in a header.
// The structs only fix the image sizes; the codecs read and write bytes.
struct dpd64_image {
    uint8_t bytes[8];
};
struct dpd128_image {
    uint8_t bytes[16];
};
extern "C" {
dpd64_image* __dpd64FromNumber(dpd64_image* d, const decNumber* dn, decContext* set);
decNumber* __dpd64ToNumber(const dpd64_image* d, decNumber* dn);
dpd128_image* __dpd128FromNumber(dpd128_image* d, const decNumber* dn, decContext* set);
decNumber* __dpd128ToNumber(const dpd128_image* d, decNumber* dn);
}

static void d64_to_number(const decDouble* d, decNumber* dn) {
    dpd64_image img;
    memcpy(img.bytes, d->bytes, sizeof img.bytes);
    __dpd64ToNumber(&img, dn);
}

static void d64_from_number(decDouble* d, const decNumber* dn, decContext* set) {
    dpd64_image img;
    __dpd64FromNumber(&img, dn, set);
    memcpy(d->bytes, img.bytes, sizeof img.bytes);
}

static void d128_to_number(const decQuad* d, decNumber* dn) {
    dpd128_image img;
    memcpy(img.bytes, d->bytes, sizeof img.bytes);
    __dpd128ToNumber(&img, dn);
}

static void d128_from_number(decQuad* d, const decNumber* dn, decContext* set) {
    dpd128_image img;
    __dpd128FromNumber(&img, dn, set);
    memcpy(d->bytes, img.bytes, sizeof img.bytes);
}

decDouble* tzl_decdouble_from_string(decDouble* r, const char* s, decContext* set) {
    decNumber dn;
    // The context has the format's digits and exponent range, so the number
    // is already rounded and clamped to fit; the encoder then only packs it.
    decNumberFromString(&dn, s, set);
    d64_from_number(r, &dn, set);
    return r;
}

decQuad* tzl_decquad_from_string(decQuad* r, const char* s, decContext* set) {
    decNumber dn;
    decNumberFromString(&dn, s, set);
    d128_from_number(r, &dn, set);
    return r;
}

char* tzl_decdouble_to_string(const decDouble* d, char* s) {
    decNumber dn;
    d64_to_number(d, &dn);
    return decNumberToString(&dn, s);
}

char* tzl_decquad_to_string(const decQuad* d, char* s) {
    decNumber dn;
    d128_to_number(d, &dn);
    return decNumberToString(&dn, s);
}

decDouble* tzl_decdouble_compare(decDouble* r, const decDouble* a, const decDouble* b,
                            decContext* set) {
    decNumber na, nb, nr;
    d64_to_number(a, &na);
    d64_to_number(b, &nb);
    decNumberCompare(&nr, &na, &nb, set);
    d64_from_number(r, &nr, set);
    return r;
}

decQuad* tzl_decquad_compare(decQuad* r, const decQuad* a, const decQuad* b, decContext* set) {
    decNumber na, nb, nr;
    d128_to_number(a, &na);
    d128_to_number(b, &nb);
    decNumberCompare(&nr, &na, &nb, set);
    d128_from_number(r, &nr, set);
    return r;
}

// The declet table, made at compile time from the IEEE 754 decoding.  Bits
// of a declet, high to low: p q r s t u v w x y.  With v = 0 the digits are
// pqr stu wxy; otherwise wx (and, for wx = 11, st) say which digits are
// 8 or 9 (100 plus one bit) and which take pq or st as their high bits.
// The 24 declets with v w x s t all 1 and pq not 00 read as pq = 00.
static constexpr std::array<uint16_t, 1024> make_declets() {
    std::array<uint16_t, 1024> v{};
    for (int d = 0; d < 1024; d++) {
        int p = d >> 9 & 1, q = d >> 8 & 1, r = d >> 7 & 1, s = d >> 6 & 1;
        int t = d >> 5 & 1, u = d >> 4 & 1, w = d >> 2 & 1, x = d >> 1 & 1, y = d & 1;
        int pq = p << 2 | q << 1, st = s << 2 | t << 1;
        int d1 = 0, d2 = 0, d3 = 0;
        if (!(d >> 3 & 1)) {
            d1 = pq | r, d2 = st | u, d3 = w << 2 | x << 1 | y;
        } else if (!w && !x) {
            d1 = pq | r, d2 = st | u, d3 = 8 + y;
        } else if (!w) {
            d1 = pq | r, d2 = 8 + u, d3 = st | y;
        } else if (!x) {
            d1 = 8 + r, d2 = st | u, d3 = pq | y;
        } else if (!s && !t) {
            d1 = 8 + r, d2 = 8 + u, d3 = pq | y;
        } else if (!s) {
            d1 = 8 + r, d2 = pq | u, d3 = 8 + y;
        } else if (!t) {
            d1 = pq | r, d2 = 8 + u, d3 = 8 + y;
        } else {
            d1 = 8 + r, d2 = 8 + u, d3 = 8 + y;
        }
        v[d] = (uint16_t)(d1 * 100 + d2 * 10 + d3);
    }
    return v;
}

constexpr std::array<uint16_t, 1024> tzl_dpd_declet = make_declets();
static_assert(tzl_dpd_declet[0x3ff] == 999 && tzl_dpd_declet[0x16e] == 888 && tzl_dpd_declet[0x0f3] == 173,
              "declet table");

// The other way: three digits into their canonical declet.  The digits'
// high bits (a for the hundreds, e for the tens, i for the units) say which
// of them are 8 or 9; those keep only their low bit and the code in v w x
// (and s t when two or more are large) tells where the others' bits went.
static constexpr uint16_t encode_declet(uint32_t v) {
    uint32_t d2 = v / 100, d1 = v / 10 % 10, d0 = v % 10;
    uint32_t a = d2 >> 3, e = d1 >> 3, i = d0 >> 3;
    uint32_t b = (d2 >> 2) & 1, c = (d2 >> 1) & 1, d = d2 & 1;
    uint32_t f = (d1 >> 2) & 1, g = (d1 >> 1) & 1, h = d1 & 1;
    uint32_t j = (d0 >> 2) & 1, k = (d0 >> 1) & 1, m = d0 & 1;
    uint32_t r = 0;
    switch ((a << 2) | (e << 1) | i) {
    case 0: r = (b << 9) | (c << 8) | (d << 7) | (f << 6) | (g << 5) | (h << 4) | (j << 2) | (k << 1) | m; break;
    case 1: r = (b << 9) | (c << 8) | (d << 7) | (f << 6) | (g << 5) | (h << 4) | 0x8 | m; break;
    case 2: r = (b << 9) | (c << 8) | (d << 7) | (j << 6) | (k << 5) | (h << 4) | 0xa | m; break;
    case 4: r = (j << 9) | (k << 8) | (d << 7) | (f << 6) | (g << 5) | (h << 4) | 0xc | m; break;
    case 6: r = (j << 9) | (k << 8) | (d << 7) | (h << 4) | 0xe | m; break;
    case 5: r = (f << 9) | (g << 8) | (d << 7) | (1 << 5) | (h << 4) | 0xe | m; break;
    case 3: r = (b << 9) | (c << 8) | (d << 7) | (1 << 6) | (h << 4) | 0xe | m; break;
    case 7: r = (d << 7) | (1 << 6) | (1 << 5) | (h << 4) | 0xe | m; break;
    }
    return (uint16_t)r;
}

static constexpr std::array<uint16_t, 1000> make_encoder() {
    std::array<uint16_t, 1000> t{};
    for (uint32_t v = 0; v < 1000; v++) t[v] = encode_declet(v);
    return t;
}

constexpr std::array<uint16_t, 1000> tzl_dpd_encode = make_encoder();

// Each canonical declet reads back as the value it was made from.
static constexpr bool encoder_inverts_decoder() {
    for (uint32_t v = 0; v < 1000; v++)
        if (tzl_dpd_declet[tzl_dpd_encode[v]] != v) return false;
    return true;
}
static_assert(encoder_inverts_decoder(), "declet encoder");

// Sign, class and zero straight from the bits (a declet stands for 000 only
// when all its bits are zero): no decoding at all.
static inline void d64_bits(const decDouble* d, uint32_t* sign, uint32_t* kind, bool* zero) {
    uint64_t w = d->longs;
    uint32_t comb = (uint32_t)(w >> 58) & 0x1f;
    *sign = (uint32_t)(w >> 63);
    *kind = dpd_comb_kind(comb);
    *zero = *kind == DPD_FINITE && dpd_comb_msd(comb) == 0 && (w & ((1ULL << 50) - 1)) == 0;
}

static inline void d128_bits(const decQuad* d, uint32_t* sign, uint32_t* kind, bool* zero) {
    uint64_t hi = d->longs[1], lo = d->longs[0];
    uint32_t comb = (uint32_t)(hi >> 58) & 0x1f;
    *sign = (uint32_t)(hi >> 63);
    *kind = dpd_comb_kind(comb);
    *zero = *kind == DPD_FINITE && dpd_comb_msd(comb) == 0 &&
            (hi & ((1ULL << 46) - 1)) == 0 && lo == 0;
}

uint32_t tzl_decdouble_is_positive(const decDouble* d) {
    uint32_t sign, kind;
    bool zero;
    d64_bits(d, &sign, &kind, &zero);
    return !sign && !zero && kind != DPD_NAN;
}

uint32_t tzl_decquad_is_positive(const decQuad* d) {
    uint32_t sign, kind;
    bool zero;
    d128_bits(d, &sign, &kind, &zero);
    return !sign && !zero && kind != DPD_NAN;
}

uint32_t tzl_decdouble_is_negative(const decDouble* d) {
    uint32_t sign, kind;
    bool zero;
    d64_bits(d, &sign, &kind, &zero);
    return sign && !zero && kind != DPD_NAN;
}

uint32_t tzl_decquad_is_negative(const decQuad* d) {
    uint32_t sign, kind;
    bool zero;
    d128_bits(d, &sign, &kind, &zero);
    return sign && !zero && kind != DPD_NAN;
}

decDouble* tzl_decdouble_zero(decDouble* d) {
    d->longs = 0x2238000000000000ULL;  // sign 0, exponent 0 (bias 398), coefficient 0
    return d;
}

decQuad* tzl_decquad_zero(decQuad* d) {
    d->longs[0] = 0;
    d->longs[1] = 0x2208000000000000ULL;  // exponent 0 (bias 6176)
    return d;
}
