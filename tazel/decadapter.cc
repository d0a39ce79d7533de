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

static uint32_t number_is_positive(const decNumber* dn) {
    return !decNumberIsNaN(dn) && !decNumberIsNegative(dn) && !decNumberIsZero(dn);
}

static uint32_t number_is_negative(const decNumber* dn) {
    return !decNumberIsNaN(dn) && decNumberIsNegative(dn) && !decNumberIsZero(dn);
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

uint32_t decDoubleIsPositive(const decDouble* d) {
    decNumber dn;
    d64_to_number(d, &dn);
    return number_is_positive(&dn);
}

uint32_t decQuadIsPositive(const decQuad* d) {
    decNumber dn;
    d128_to_number(d, &dn);
    return number_is_positive(&dn);
}

uint32_t decDoubleIsNegative(const decDouble* d) {
    decNumber dn;
    d64_to_number(d, &dn);
    return number_is_negative(&dn);
}

uint32_t decQuadIsNegative(const decQuad* d) {
    decNumber dn;
    d128_to_number(d, &dn);
    return number_is_negative(&dn);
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
