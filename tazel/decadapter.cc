// The decDouble / decQuad calls over decNumber and its densely packed codecs.
#define DECNUMDIGITS 34
#include <decNumber.h>

#include "decadapter.h"

#include <string.h>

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

decDouble* decDoubleFromString(decDouble* r, const char* s, decContext* set) {
    decNumber dn;
    // The context has the format's digits and exponent range, so the number
    // is already rounded and clamped to fit; the encoder then only packs it.
    decNumberFromString(&dn, s, set);
    d64_from_number(r, &dn, set);
    return r;
}

decQuad* decQuadFromString(decQuad* r, const char* s, decContext* set) {
    decNumber dn;
    decNumberFromString(&dn, s, set);
    d128_from_number(r, &dn, set);
    return r;
}

char* decDoubleToString(const decDouble* d, char* s) {
    decNumber dn;
    d64_to_number(d, &dn);
    return decNumberToString(&dn, s);
}

char* decQuadToString(const decQuad* d, char* s) {
    decNumber dn;
    d128_to_number(d, &dn);
    return decNumberToString(&dn, s);
}

decDouble* decDoubleCompare(decDouble* r, const decDouble* a, const decDouble* b,
                            decContext* set) {
    decNumber na, nb, nr;
    d64_to_number(a, &na);
    d64_to_number(b, &nb);
    decNumberCompare(&nr, &na, &nb, set);
    d64_from_number(r, &nr, set);
    return r;
}

decQuad* decQuadCompare(decQuad* r, const decQuad* a, const decQuad* b, decContext* set) {
    decNumber na, nb, nr;
    d128_to_number(a, &na);
    d128_to_number(b, &nb);
    decNumberCompare(&nr, &na, &nb, set);
    d128_from_number(r, &nr, set);
    return r;
}

// Sign, class and zero read straight from the bits, with no decoding: the
// writer's statistics ask these after every comparison.
//   bit 63 (127): sign; bits 62..58 (126..122): combination field G0..G4;
//   G0G1G2G3 = 1111: Infinity (G4 = 0) or NaN (G4 = 1); otherwise the
//   leading digit is 8 + G4 when G0G1 = 11, else G2G3G4; the coefficient
//   continuation is the low 50 (110) bits, in declets, and a declet stands
//   for 000 only when all its bits are zero.
static inline bool comb_is_special(uint32_t comb) { return (comb >> 1) == 0xf; }
static inline bool comb_is_nan(uint32_t comb) { return comb == 0x1f; }
static inline bool comb_lead_is_zero(uint32_t comb) {
    return (comb >> 3) != 3 && (comb & 7) == 0;
}

static inline void d64_bits(const decDouble* d, uint32_t* sign, uint32_t* comb, bool* zero) {
    uint64_t w = d->longs;
    *sign = (uint32_t)(w >> 63);
    *comb = (uint32_t)(w >> 58) & 0x1f;
    *zero = !comb_is_special(*comb) && comb_lead_is_zero(*comb) &&
            (w & ((1ULL << 50) - 1)) == 0;
}

static inline void d128_bits(const decQuad* d, uint32_t* sign, uint32_t* comb, bool* zero) {
    uint64_t hi = d->longs[1], lo = d->longs[0];
    *sign = (uint32_t)(hi >> 63);
    *comb = (uint32_t)(hi >> 58) & 0x1f;
    *zero = !comb_is_special(*comb) && comb_lead_is_zero(*comb) &&
            (hi & ((1ULL << 46) - 1)) == 0 && lo == 0;
}

uint32_t decDoubleIsPositive(const decDouble* d) {
    uint32_t sign, comb;
    bool zero;
    d64_bits(d, &sign, &comb, &zero);
    return !sign && !zero && !comb_is_nan(comb);
}

uint32_t decQuadIsPositive(const decQuad* d) {
    uint32_t sign, comb;
    bool zero;
    d128_bits(d, &sign, &comb, &zero);
    return !sign && !zero && !comb_is_nan(comb);
}

uint32_t decDoubleIsNegative(const decDouble* d) {
    uint32_t sign, comb;
    bool zero;
    d64_bits(d, &sign, &comb, &zero);
    return sign && !zero && !comb_is_nan(comb);
}

uint32_t decQuadIsNegative(const decQuad* d) {
    uint32_t sign, comb;
    bool zero;
    d128_bits(d, &sign, &comb, &zero);
    return sign && !zero && !comb_is_nan(comb);
}

decDouble* decDoubleZero(decDouble* d) {
    d->longs = 0x2238000000000000ULL;  // sign 0, exponent 0 (bias 398), coefficient 0
    return d;
}

decQuad* decQuadZero(decQuad* d) {
    d->longs[0] = 0;
    d->longs[1] = 0x2208000000000000ULL;  // exponent 0 (bias 6176)
    return d;
}
