// Decimal text from the stored bits (tzl_dec64_to_text, tzl_dec128_to_text)
// against the decNumber printer (tzl_dec64_to_string, tzl_dec128_to_string),
// which stays the reference: the same characters for every bit pattern.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>

#include "tzl.h"

namespace {

std::string fast64(decDouble d) {
    char buf[TZL_DEC64_TEXT_MAX + 8];
    memset(buf, '#', sizeof buf);
    int32_t n = tzl_dec64_to_text(buf, d);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, TZL_DEC64_TEXT_MAX);
    EXPECT_EQ(buf[TZL_DEC64_TEXT_MAX], '#');  // nothing written past the bound
    return std::string(buf, (size_t)(n > 0 ? n : 0));
}

std::string ref64(decDouble d) {
    char buf[128];
    tzl_dec64_to_string(buf, d);
    return buf;
}

std::string fast128(decQuad d) {
    char buf[TZL_DEC128_TEXT_MAX + 8];
    memset(buf, '#', sizeof buf);
    int32_t n = tzl_dec128_to_text(buf, d);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, TZL_DEC128_TEXT_MAX);
    EXPECT_EQ(buf[TZL_DEC128_TEXT_MAX], '#');
    return std::string(buf, (size_t)(n > 0 ? n : 0));
}

std::string ref128(decQuad d) {
    char buf[128];
    tzl_dec128_to_string(buf, d);
    return buf;
}

decDouble bits64(uint64_t w) {
    decDouble d;
    d.longs = w;
    return d;
}

decQuad bits128(uint64_t hi, uint64_t lo) {
    decQuad d;
    d.longs[1] = hi;
    d.longs[0] = lo;
    return d;
}

// Texts on both sides of every switch of the printer: plain against
// exponent form (exponent above 0, adjusted exponent below -6), points
// inside and before the digits, zeros of every scale, the format limits.
const char* const kTexts[] = {
    "0", "-0", "0.0", "0E+3", "0E-6", "0E-7", "-0E-400", "0.000000", "1", "-1", "1.50",
    "123.45", "0.001", "0.000001", "0.0000001", "0.00000123", "0.0000012", "1E+1", "10",
    "1.0E+1", "12E-8", "123456789E-14", "123456789E-15", "9999999999999999",
    "-9999999999999999E-20", "1E+369", "9.999999999999999E+384", "1E-383", "1E-398",
    "Infinity", "-Infinity", "NaN", "-NaN", "sNaN", "-sNaN", "NaN123", "sNaN999999999999999",
    "8888888888888888", "9898989898989898E-5", "-0.5", "47712.62", "-205025.34",
};

TEST(DecimalTextFast, KnownTextsMatchDecNumber) {
    for (const char* t : kTexts) {
        decDouble d;
        tzl_dec64_from_string(&d, t);  // a value the format rounds is still a value
        EXPECT_EQ(fast64(d), ref64(d)) << t;
        decQuad q;
        tzl_dec128_from_string(&q, t);
        EXPECT_EQ(fast128(q), ref128(q)) << t;
    }
    decQuad q;
    tzl_dec128_from_string(&q, "-1234567890123456789012345678901234E-6176");
    EXPECT_EQ(fast128(q), ref128(q));
    tzl_dec128_from_string(&q, "9.999999999999999999999999999999999E+6144");
    EXPECT_EQ(fast128(q), ref128(q));
}

// Patterns no parser makes: payloads under infinities, NaNs with their
// exponent bits set, leading digits 8 and 9, the 24 non-canonical declets,
// exponents at the top of the field.
TEST(DecimalTextFast, HandMadePatternsMatchDecNumber) {
    const uint64_t words[] = {
        0x7800000000000000ULL, 0xf800000000000000ULL, 0x7803ffffffffffffULL,
        0x7c00000000000000ULL, 0xfc00000000000001ULL, 0x7e00000000000000ULL,
        0x7fffffffffffffffULL, 0xffffffffffffffffULL, 0x7c03ffffffffffffULL,
        0x6c00000000000000ULL, 0x6fffffffffffffffULL, 0x77fc000000000000ULL,
        0x6bffffffffffffffULL, 0x00000000000003ffULL, 0x000000000000016eULL,
        0x0000000000000000ULL, 0x8000000000000000ULL, 0x5fffffffffffffffULL,
        0x2238000000000000ULL | 0x3ff, 0x2238000000000000ULL | (0x3ffULL << 40),
    };
    for (uint64_t w : words) {
        EXPECT_EQ(fast64(bits64(w)), ref64(bits64(w))) << std::hex << w;
        decQuad q = bits128(w, w * 0x9e3779b97f4a7c15ULL);
        EXPECT_EQ(fast128(q), ref128(q)) << std::hex << w;
        q = bits128(w, 0);
        EXPECT_EQ(fast128(q), ref128(q)) << std::hex << w;
    }
    for (int dec = 0; dec < 1024; dec++) {  // every declet in every position
        for (int shift = 0; shift <= 40; shift += 10) {
            uint64_t w = 0x2230000000000000ULL | (uint64_t)dec << shift;
            EXPECT_EQ(fast64(bits64(w)), ref64(bits64(w))) << std::hex << w;
        }
        decQuad q = bits128(0x2200000000000000ULL | (uint64_t)dec << 6, (uint64_t)dec << 50);
        EXPECT_EQ(fast128(q), ref128(q));
        q = bits128(0x2200000000000000ULL | (uint64_t)(dec >> 4), (uint64_t)(dec & 15) << 60);
        EXPECT_EQ(fast128(q), ref128(q));  // the declet across the two words
    }
}

// Random bit patterns cover every field at once; random short
// coefficients with exponents near the plain-form limits cover the
// values a column really holds.
TEST(DecimalTextFast, RandomPatternsMatchDecNumber) {
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 300000; i++) {
        uint64_t w = rng();
        ASSERT_EQ(fast64(bits64(w)), ref64(bits64(w))) << std::hex << w;
        decQuad q = bits128(rng(), w);
        ASSERT_EQ(fast128(q), ref128(q)) << std::hex << q.longs[1] << " " << q.longs[0];
    }
    char text[64];
    for (int i = 0; i < 300000; i++) {
        uint64_t x = rng();
        int ndig = 1 + (int)(x % 20);
        int exp = (int)((x >> 8) % 40) - 30;
        uint64_t coef = rng() % 10000000000000000000ULL;
        std::string c = std::to_string(coef).substr(0, (size_t)ndig);
        snprintf(text, sizeof text, "%s%sE%d", (x >> 40) & 1 ? "-" : "", c.c_str(), exp);
        decDouble d;
        tzl_dec64_from_string(&d, text);
        ASSERT_EQ(fast64(d), ref64(d)) << text;
        decQuad q;
        tzl_dec128_from_string(&q, text);
        ASSERT_EQ(fast128(q), ref128(q)) << text;
    }
}

}  // namespace
