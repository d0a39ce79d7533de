// Decimal text, decimal comparison and 128-bit integer text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "decadapter.h"
#include "tzl.h"

namespace {

decDouble d64(const char* s) {
    decDouble d;
    EXPECT_EQ(tzl_dec64_from_string(&d, s), TZL_OK) << s;
    return d;
}

decQuad d128(const char* s) {
    decQuad d;
    EXPECT_EQ(tzl_dec128_from_string(&d, s), TZL_OK) << s;
    return d;
}

TEST(DecimalText, KnownEncodingsAreStoredLittleEndian) {
    struct {
        const char* text;
        uint64_t bits;
    } cases[] = {
        {"1", 0x2238000000000001ULL},
        {"0", 0x2238000000000000ULL},
        {"-1", 0xa238000000000001ULL},
        {"123.45", 0x22300000000049c5ULL},
    };
    for (auto& c : cases) {
        decDouble d = d64(c.text);
        EXPECT_EQ(d.longs, c.bits) << c.text;
        uint8_t le[8];
        for (int k = 0; k < 8; k++) le[k] = (uint8_t)(c.bits >> (8 * k));
        EXPECT_EQ(memcmp(d.bytes, le, 8), 0) << c.text;
    }
    decQuad q = d128("1");
    const uint8_t want[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x22};
    EXPECT_EQ(memcmp(q.bytes, want, 16), 0);
}

TEST(DecimalText, ZeroMatchesParsedZero) {
    decDouble z;
    decDoubleZero(&z);
    EXPECT_EQ(z.longs, d64("0").longs);
    const uint8_t zb[8] = {0, 0, 0, 0, 0, 0, 0x38, 0x22};
    EXPECT_EQ(memcmp(z.bytes, zb, 8), 0);
    decQuad zq;
    decQuadZero(&zq);
    decQuad pq = d128("0");
    EXPECT_EQ(memcmp(zq.bytes, pq.bytes, 16), 0);
    EXPECT_EQ(zq.words[3], 0x22080000u);
}

struct ParseCase {
    const char* text;
    int rc64;
    int rc128;
};

TEST(DecimalText, ParseAcceptsExactTextOnly) {
    const ParseCase cases[] = {
        {"1.50", TZL_OK, TZL_OK},
        {"-0", TZL_OK, TZL_OK},
        {"1e3", TZL_OK, TZL_OK},
        {"9999999999999999", TZL_OK, TZL_OK},
        // exact, though decNumber raises Rounded, Clamped or Subnormal
        {"10000000000000000", TZL_OK, TZL_OK},
        {"1E+384", TZL_OK, TZL_OK},
        {"0E+999", TZL_OK, TZL_OK},
        {"1E-390", TZL_OK, TZL_OK},
        {"0E-999", TZL_OK, TZL_OK},
        {"1E+6144", TZL_ERR_INTERNAL, TZL_OK},
        // inexact, out of range or not a number
        {"12345678901234567", TZL_ERR_INTERNAL, TZL_OK},
        {"1.000000000000000001", TZL_ERR_INTERNAL, TZL_OK},
        {"1234567890123456789012345678901234", TZL_ERR_INTERNAL, TZL_OK},
        {"12345678901234567890123456789012345", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1E+385", TZL_ERR_INTERNAL, TZL_OK},
        {"1E-399", TZL_ERR_INTERNAL, TZL_OK},
        {"1E+6145", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1E-6177", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {" 1", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1 ", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"abc", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1..2", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"0x10", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1E+", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1E+999999999999", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1e-2147483648", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"0E+9999999999999", TZL_OK, TZL_OK},
        {"NaN1234567890123456", TZL_ERR_INTERNAL, TZL_OK},  // payload too long for dec64
        {".5", TZL_OK, TZL_OK},
        // special values
        {"Infinity", TZL_OK, TZL_OK},
        {"-inf", TZL_OK, TZL_OK},
        {"NaN", TZL_OK, TZL_OK},
        {"-sNaN", TZL_OK, TZL_OK},
    };
    for (const auto& c : cases) {
        decDouble d;
        decQuad q;
        EXPECT_EQ(tzl_dec64_from_string(&d, c.text), c.rc64) << "dec64 '" << c.text << "'";
        EXPECT_EQ(tzl_dec128_from_string(&q, c.text), c.rc128) << "dec128 '" << c.text << "'";
    }
    // Texts far longer than any format holds.
    std::string ones = "1" + std::string(5000, '0');
    decDouble d;
    decQuad q;
    EXPECT_EQ(tzl_dec64_from_string(&d, ones.c_str()), TZL_ERR_INTERNAL);
    EXPECT_EQ(tzl_dec128_from_string(&q, ones.c_str()), TZL_OK);  // 1E+5000, exact
    std::string tiny = "0." + std::string(3000, '0') + "1";
    EXPECT_EQ(tzl_dec64_from_string(&d, tiny.c_str()), TZL_ERR_INTERNAL);
    EXPECT_EQ(tzl_dec128_from_string(&q, tiny.c_str()), TZL_OK);
}

TEST(DecimalText, PrintsScientificForm) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1.50", "1.50"},         {"-0", "-0"},
        {"123.45", "123.45"},     {"1e3", "1E+3"},
        {"0.000001", "0.000001"}, {"1E-7", "1E-7"},
        {"10000000000000000", "1.000000000000000E+16"},
        {"0E+999", "0E+369"},     {"-Inf", "-Infinity"},
        {"nan", "NaN"},           {"-0.000001234567890123456", "-0.000001234567890123456"},
    };
    for (auto& c : cases) {
        char buf[128];
        EXPECT_EQ(tzl_dec64_to_string(buf, d64(c.in)), TZL_OK);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char buf[128];
    tzl_dec128_to_string(buf, d128("-1234567890123456789012345678901234E-6176"));
    EXPECT_STREQ(buf, "-1.234567890123456789012345678901234E-6143");
}

TEST(DecimalText, PrintedTextFitsTheDocumentedBuffers) {
    // Longest forms: all digits behind "0.00000", and the largest exponents.
    char buf[128];
    memset(buf, 'x', sizeof buf);
    tzl_dec64_to_string(buf, d64("-0.000001234567890123456"));
    EXPECT_LE(strlen(buf) + 1, (size_t)25);
    tzl_dec64_to_string(buf, d64("-1234567890123456E-398"));
    EXPECT_LE(strlen(buf) + 1, (size_t)25);
    tzl_dec128_to_string(buf, d128("-0.000001234567890123456789012345678901234"));
    EXPECT_LE(strlen(buf) + 1, (size_t)43);
    tzl_dec128_to_string(buf, d128("-1234567890123456789012345678901234E-6176"));
    EXPECT_LE(strlen(buf) + 1, (size_t)43);

    // Any 8 or 16 bytes, as a corrupt file may hold, print within bounds.
    srand(7);
    for (int n = 0; n < 20000; n++) {
        decDouble d;
        decQuad q;
        for (auto& b : d.bytes) b = (uint8_t)rand();
        for (auto& b : q.bytes) b = (uint8_t)rand();
        tzl_dec64_to_string(buf, d);
        ASSERT_LT(strlen(buf), (size_t)25);
        tzl_dec128_to_string(buf, q);
        ASSERT_LT(strlen(buf), (size_t)43);
    }
}

// Sign and zero as the printed text shows them.
static void expect_class_from_text(const char* text, uint32_t pos, uint32_t neg) {
    bool minus = text[0] == '-';
    bool nan = strstr(text, "NaN") != nullptr;
    bool zero = !nan && !strstr(text, "Infinity");
    for (const char* p = text; *p && *p != 'E'; p++)
        if (*p >= '1' && *p <= '9') zero = false;
    EXPECT_EQ(pos, (uint32_t)(!minus && !zero && !nan)) << text;
    EXPECT_EQ(neg, (uint32_t)(minus && !zero && !nan)) << text;
}

TEST(DecimalSign, AgreesWithTheValueForAnyBits) {
    const char* texts[] = {"0", "-0", "0E+369", "-0E-398", "1", "-1", "1E-398", "-Inf",
                           "Inf", "NaN", "-NaN", "sNaN", "-sNaN5", "9.999999999999999E+384",
                           "8000000000000000", "-9000000000000000"};
    char buf[64];
    for (const char* t : texts) {
        decDouble d = d64(t);
        tzl_dec64_to_string(buf, d);
        expect_class_from_text(buf, decDoubleIsPositive(&d), decDoubleIsNegative(&d));
        decQuad q = d128(t);
        tzl_dec128_to_string(buf, q);
        expect_class_from_text(buf, decQuadIsPositive(&q), decQuadIsNegative(&q));
    }
    srand(11);
    for (int n = 0; n < 20000; n++) {
        decDouble d;
        decQuad q;
        for (auto& b : d.bytes) b = (uint8_t)rand();
        for (auto& b : q.bytes) b = (uint8_t)rand();
        // Sparse patterns reach zero coefficients and the 8/9 leading digits.
        if (n % 2) {
            d.longs &= 0xfc00000000000000ULL | (uint64_t)(rand() % 4);
            q.longs[1] &= 0xfc00000000000000ULL;
            q.longs[0] &= (uint64_t)(rand() % 4);
        }
        tzl_dec64_to_string(buf, d);
        expect_class_from_text(buf, decDoubleIsPositive(&d), decDoubleIsNegative(&d));
        tzl_dec128_to_string(buf, q);
        expect_class_from_text(buf, decQuadIsPositive(&q), decQuadIsNegative(&q));
        if (HasFailure()) return;
    }
}

TEST(DecimalText, RoundTripsThroughText) {
    const char* texts[] = {"1.50", "-123456789.0123456", "9.999999999999999E+384", "1E-398",
                           "-0E-5", "42"};
    for (const char* t : texts) {
        char buf[128];
        decDouble a = d64(t);
        tzl_dec64_to_string(buf, a);
        decDouble b = d64(buf);
        EXPECT_EQ(a.longs, b.longs) << t << " -> " << buf;
    }
}

TEST(DecimalCompare, OrdersValuesAndTreatsNaNAsUnordered) {
    struct {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"1.5", "1.50", 0},     {"1", "2", -1},        {"2", "1", 1},
        {"-1", "1", -1},        {"0", "-0", 0},        {"1E+3", "999", 1},
        {"-Inf", "-1E+384", -1}, {"Inf", "Inf", 0},    {"NaN", "1", 0},
        {"1", "NaN", 0},        {"sNaN", "1", 0},      {"NaN", "NaN", 0},
        {"1E-398", "0", 1},
    };
    for (auto& c : cases) {
        decDouble a = d64(c.a), b = d64(c.b);
        EXPECT_EQ(tzl_dec64_cmp(&a, &b), c.want) << c.a << " vs " << c.b;
        decQuad qa = d128(c.a), qb = d128(c.b);
        EXPECT_EQ(tzl_dec128_cmp(&qa, &qb), c.want) << c.a << " vs " << c.b << " (dec128)";
    }
    decQuad big = d128("12345678901234567890"), bigger = d128("12345678901234567891");
    EXPECT_EQ(tzl_dec128_cmp(&big, &bigger), -1);
}

TEST(Int128Text, PrintsAndParsesHexForm) {
    struct {
        __int128 v;
        const char* text;
    } cases[] = {
        {0, "0x00000000000000000000000000000000"},
        {1, "0x00000000000000000000000000000001"},
        {-1, "0xffffffffffffffffffffffffffffffff"},
        {(__int128)1 << 64, "0x00000000000000010000000000000000"},
        {(__int128)(((unsigned __int128)1) << 127), "0x80000000000000000000000000000000"},
        {(__int128)0x0123456789abcdefLL << 64 | 0xfedcba9876543210ULL,
         "0x0123456789abcdeffedcba9876543210"},
    };
    for (auto& c : cases) {
        char buf[35];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(tzl_int128_to_string(buf, c.v), TZL_OK);
        EXPECT_STREQ(buf, c.text);
        __int128 back = 7;
        EXPECT_EQ(tzl_int128_from_string(&back, c.text), TZL_OK) << c.text;
        EXPECT_TRUE(back == c.v) << c.text;
    }
}

TEST(Int128Text, ParseRules) {
    struct {
        const char* text;
        int rc;
    } cases[] = {
        {"0Xffffffffffffffffffffffffffffffff", TZL_OK},
        {"0x00000000000000000000000000000001trailing", TZL_OK},
        {"0x0000000000000000000000000000000", TZL_ERR_INTERNAL},  // 33 characters
        {"", TZL_ERR_INTERNAL},
        {"0", TZL_ERR_INTERNAL},
        {"1x00000000000000000000000000000000", TZL_ERR_INTERNAL},
        {"00000000000000000000000000000000000", TZL_ERR_INTERNAL},
        {"0x0000000000000000000000000000000g", TZL_ERR_INTERNAL},
        {"0xg0000000000000000000000000000000", TZL_ERR_INTERNAL},
        {"0x00000000 00000000000000000000000", TZL_ERR_INTERNAL},
    };
    for (auto& c : cases) {
        __int128 v;
        EXPECT_EQ(tzl_int128_from_string(&v, c.text), c.rc) << "'" << c.text << "'";
    }
    __int128 v;
    ASSERT_EQ(tzl_int128_from_string(&v, "0X00000000000000000000000000000010"), TZL_OK);
    EXPECT_TRUE(v == 16);
}

}  // namespace
