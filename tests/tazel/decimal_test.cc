// Decimal text, decimal comparison and 128-bit integer text.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "decadapter.h"
#include "tzl.h"

namespace {

// Parses text into a dec64 and fails the test, non-fatally, if the reader rejects it. d128 does
// the same for dec128, so tables can build operands inline.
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

// Each value is checked both as the 64-bit word longs and as raw bytes. The bytes must run least
// significant first, whatever the host's byte order.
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
        // For 0x2238000000000001, le becomes 01 00 00 00 00 00 38 22.
        for (int k = 0; k < 8; k++) le[k] = (uint8_t)(c.bits >> (8 * k));
        EXPECT_EQ(memcmp(d.bytes, le, 8), 0) << c.text;
    }
    decQuad q = d128("1");
    // Across the 16 dec128 bytes the same order holds: the coefficient's low byte comes first and
    // the high word's top bytes last.
    const uint8_t want[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x22};
    EXPECT_EQ(memcmp(q.bytes, want, 16), 0);
}

TEST(DecimalText, ZeroMatchesParsedZero) {
    decDouble z;
    // The zero constructors must produce exactly the bits of parsed "0". For dec128, the top
    // 32-bit word is also pinned to 0x22080000.
    tzl_decdouble_zero(&z);
    EXPECT_EQ(z.longs, d64("0").longs);
    const uint8_t zb[8] = {0, 0, 0, 0, 0, 0, 0x38, 0x22};
    EXPECT_EQ(memcmp(z.bytes, zb, 8), 0);
    decQuad zq;
    tzl_decquad_zero(&zq);
    decQuad pq = d128("0");
    EXPECT_EQ(memcmp(zq.bytes, pq.bytes, 16), 0);
    EXPECT_EQ(zq.words[3], 0x22080000u);
}

// Expected return codes for one text: rc64 from the dec64 reader, which holds 16 digits, and rc128
// from the dec128 reader, which holds 34.
struct ParseCase {
    const char* text;
    int rc64;
    int rc128;
};

TEST(DecimalText, ParseAcceptsExactTextOnly) {
    // A text is accepted only when it converts exactly and in range. "12345678901234567" has 17
    // digits, one more than dec64 holds, so only dec128 takes it. "10000000000000000" passes both,
    // because its last zero moves into the exponent without loss.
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

// Plain decimal text is packed by the library itself; decNumber converts
// every other shape.  Both roads must give the same result and the same
// bits, on the shapes near the edge of the plain one and on many random
// plain decimals of every length.
TEST(DecimalText, PackedTextMatchesDecNumberBitForBit) {
    // Hand-picked shapes around the plain-decimal road: signs, leading zeros, lone points, 17 to
    // 19 digits, exponents, special values and malformed strings that both roads must treat alike.
    std::vector<std::string> texts = {
        "0", "-0", "+0", "1", "-1", "+7", "010", "08", "00", "007", "0x1F", " 12", "12 ", "1.5", "1e3",
        "1E-3", "-", "+", "x", "", ".5", "5.", ".", "-.5", "1.", "0.000", "-0.0", "123.456", "1,5",
        "inf", "-Infinity", "nan", "12.340", "-99.99", "9999999999999999", "99999999999999999",
        "1234567890123456.7", "123456789012345678", "1234567890123456789", "-000.00100",
        "00000000000000000000012.5", "0.0000000000000000000001", "1234567890.1234567",
        "0.0000000000000000000000000000000000000001", "0.00000000000000000000000000000000000000001",
        "0.000000000000000000000000000000000000000000001", "8000000000000000", "9000000000000000.0"};
    for (int v = 0; v < 1000; v++) texts.push_back(std::to_string(v));  // every declet
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; i++) {
        // A random right shift spreads m over every magnitude from 0 up to 20 digits, rather than
        // mostly full-width values.
        uint64_t m = rng() >> (rng() % 64);
        int scale = (int)(rng() % 20);
        std::string digits = std::to_string(m);
        if (rng() % 4 == 0) digits.insert(0, std::string(rng() % 4, '0'));
        if (scale > 0) {
            // Pads with zeros so at least one digit precedes the point. "5" with scale 3 becomes
            // "0005", then "0.005".
            if ((int)digits.size() <= scale) digits.insert(0, (size_t)(scale + 1 - (int)digits.size()), '0');
            digits.insert(digits.size() - (size_t)scale, ".");
        }
        if (rng() % 3 == 0) digits.insert(0, rng() % 2 ? "-" : "+");
        texts.push_back(digits);
    }
    for (const std::string& t : texts) {
        decDouble want64, got64;
        // Both outputs are zeroed first so the bit comparison does not depend on earlier stack
        // contents.
        memset(&want64, 0, sizeof want64);
        memset(&got64, 0, sizeof got64);
        int rc64 = tzl_dec64_from_string_decnumber(&want64, t.c_str());
        // ASSERT stops at the first text whose acceptance differs between the roads; bit
        // comparisons after that would mislead.
        ASSERT_EQ(tzl_dec64_from_string(&got64, t.c_str()), rc64) << t;
        if (rc64 == TZL_OK) {
            EXPECT_EQ(got64.longs, want64.longs) << t;
        }
        decQuad want128, got128;
        memset(&want128, 0, sizeof want128);
        memset(&got128, 0, sizeof got128);
        int rc128 = tzl_dec128_from_string_decnumber(&want128, t.c_str());
        ASSERT_EQ(tzl_dec128_from_string(&got128, t.c_str()), rc128) << t;
        if (rc128 == TZL_OK) {
            // dec128 is compared as its two 64-bit halves, low word first.
            EXPECT_EQ(got128.longs[0], want128.longs[0]) << t;
            EXPECT_EQ(got128.longs[1], want128.longs[1]) << t;
        }
    }
}

// "1e3" prints as "1E+3", and "10000000000000000" keeps 16 digits with exponent +16. "0E+999"
// prints as "0E+369": parsing stores a zero's exponent at 369, the dec64 maximum.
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
    // The 34-digit coefficient at exponent -6176 prints with one digit before the point, so the
    // shown exponent is -6176 + 33 = -6143.
    tzl_dec128_to_string(buf, d128("-1234567890123456789012345678901234E-6176"));
    EXPECT_STREQ(buf, "-1.234567890123456789012345678901234E-6143");
}

TEST(DecimalText, PrintedTextFitsTheDocumentedBuffers) {
    // Longest forms: all digits behind "0.00000", and the largest exponents.
    char buf[128];
    memset(buf, 'x', sizeof buf);
    tzl_dec64_to_string(buf, d64("-0.000001234567890123456"));
    // strlen + 1 counts the terminator, so each longest form must fit the documented size
    // including it.
    EXPECT_LE(strlen(buf) + 1, (size_t)TZL_DEC64_STRLEN);
    tzl_dec64_to_string(buf, d64("-1234567890123456E-398"));
    EXPECT_LE(strlen(buf) + 1, (size_t)TZL_DEC64_STRLEN);
    tzl_dec128_to_string(buf, d128("-0.000001234567890123456789012345678901234"));
    EXPECT_LE(strlen(buf) + 1, (size_t)TZL_DEC128_STRLEN);
    tzl_dec128_to_string(buf, d128("-1234567890123456789012345678901234E-6176"));
    EXPECT_LE(strlen(buf) + 1, (size_t)TZL_DEC128_STRLEN);

    // Any 8 or 16 bytes, as a corrupt file may hold, print within bounds.
    srand(7);
    // Random bytes include non-canonical coefficients and special encodings that no parse
    // produces. The strict < bound again leaves room for the terminator.
    for (int n = 0; n < 20000; n++) {
        decDouble d;
        decQuad q;
        for (auto& b : d.bytes) b = (uint8_t)rand();
        for (auto& b : q.bytes) b = (uint8_t)rand();
        tzl_dec64_to_string(buf, d);
        ASSERT_LT(strlen(buf), (size_t)TZL_DEC64_STRLEN);
        tzl_dec128_to_string(buf, q);
        ASSERT_LT(strlen(buf), (size_t)TZL_DEC128_STRLEN);
    }
}

// Sign and zero as the printed text shows them.
static void expect_class_from_text(const char* text, uint32_t pos, uint32_t neg) {
    // The expected class comes from the printed text alone. A leading '-' gives the sign, and
    // "NaN" means neither positive nor negative. A finite value is zero unless a digit 1 to 9
    // appears before any 'E', so "0E+369" counts as zero and "-1E-398" as negative.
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
        // pos and neg are the library's flags: for "-0" both must be 0, for "-Inf" only neg.
        expect_class_from_text(buf, tzl_decdouble_is_positive(&d), tzl_decdouble_is_negative(&d));
        decQuad q = d128(t);
        tzl_dec128_to_string(buf, q);
        expect_class_from_text(buf, tzl_decquad_is_positive(&q), tzl_decquad_is_negative(&q));
    }
    srand(11);
    for (int n = 0; n < 20000; n++) {
        decDouble d;
        decQuad q;
        for (auto& b : d.bytes) b = (uint8_t)rand();
        for (auto& b : q.bytes) b = (uint8_t)rand();
        // Sparse patterns reach zero coefficients and the 8/9 leading digits.
        if (n % 2) {
            // The mask keeps the sign and the five-bit combination field plus a random 0 to 3 in
            // the lowest bits. The coefficient is therefore zero or tiny under every leading-digit
            // and special code.
            d.longs &= 0xfc00000000000000ULL | (uint64_t)(rand() % 4);
            q.longs[1] &= 0xfc00000000000000ULL;
            q.longs[0] &= (uint64_t)(rand() % 4);
        }
        tzl_dec64_to_string(buf, d);
        expect_class_from_text(buf, tzl_decdouble_is_positive(&d), tzl_decdouble_is_negative(&d));
        tzl_dec128_to_string(buf, q);
        expect_class_from_text(buf, tzl_decquad_is_positive(&q), tzl_decquad_is_negative(&q));
        // Returns at the first failing pattern, not after 20000 repeated messages.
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
        // Printing and parsing again must give back identical bits, so the text keeps the cohort:
        // "1.50" must not return as "1.5".
        EXPECT_EQ(a.longs, b.longs) << t << " -> " << buf;
    }
}

// Ordering is by value: "1.5" equals "1.50" and "0" equals "-0". Any NaN, quiet or signalling,
// compares as 0 against anything.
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
    // These 20-digit values exceed dec64's 16 digits and differ only in their last digit, so they
    // are checked in dec128 alone.
    EXPECT_EQ(tzl_dec128_cmp(&big, &bigger), -1);
}

// The comparison reads the bits itself; decNumber's compare is the reference
// it must agree with on every input, canonical or not.
int reference_cmp(const decDouble* a, const decDouble* b) {
    // Runs decNumber's compare under the format's default context and reduces its result to -1, 0
    // or 1 by sign. A NaN result is neither positive nor negative, so unordered pairs map to 0, as
    // the fast compare reports them.
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL64);
    decDouble r;
    tzl_decdouble_compare(&r, a, b, &ctx);
    return tzl_decdouble_is_positive(&r) ? 1 : tzl_decdouble_is_negative(&r) ? -1 : 0;
}

int reference_cmp(const decQuad* a, const decQuad* b) {
    decContext ctx;
    decContextDefault(&ctx, DEC_INIT_DECIMAL128);
    decQuad r;
    tzl_decquad_compare(&r, a, b, &ctx);
    return tzl_decquad_is_positive(&r) ? 1 : tzl_decquad_is_negative(&r) ? -1 : 0;
}

std::string hex_of(const decDouble& d) {
    char buf[32];
    // Prints the raw word so a failing pair shows its exact bits. The dec128 form puts the high
    // word first, reading as one 128-bit number.
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)d.longs);
    return buf;
}

std::string hex_of(const decQuad& q) {
    char buf[40];
    snprintf(buf, sizeof buf, "%016llx%016llx", (unsigned long long)q.longs[1],
             (unsigned long long)q.longs[0]);
    return buf;
}

// Both orders of a pair, and each value against itself.
template <typename D, typename F>
void expect_same_order(const D& a, const D& b, F fast) {
    // The reversed pair catches a result that is not antisymmetric. The value against itself must
    // match the reference too, which is 0 for every input.
    const D* pairs[3][2] = {{&a, &b}, {&b, &a}, {&a, &a}};
    for (auto& p : pairs) {
        int want = reference_cmp(p[0], p[1]);
        int got = fast(p[0], p[1]);
        ASSERT_EQ(got, want) << hex_of(*p[0]) << " vs " << hex_of(*p[1]);
    }
}

TEST(DecimalCompare, MatchesDecNumberForEveryDecletPair) {
    // Every declet, the 24 non-canonical ones included, in the lowest place
    // of the coefficient and, for dec128, also in the place that straddles
    // its two words; the second value with exponent 0 and with exponent -1.
    for (uint64_t x = 0; x < 1024; x++) {
        for (uint64_t y = 0; y < 1024; y++) {
            decDouble a, b[2];
            // Same high bits as parsed "1" in KnownEncodings, so x fills the lowest declet of a
            // value with exponent 0.
            a.longs = 0x2238000000000000ULL | x;
            b[0].longs = 0x2238000000000000ULL | y;
            b[1].longs = 0x2234000000000000ULL | y;
            decQuad qa, qb[2];
            // x's upper six bits go to the bottom of the high word, and its low four bits go to
            // the top of the low word on the next line. The straddling declet is thus split
            // exactly at the word boundary.
            qa.longs[1] = 0x2208000000000000ULL | x >> 4;
            qa.longs[0] = x << 60 | x;  // declets 6 and 0
            qb[0].longs[1] = 0x2208000000000000ULL | y >> 4;
            qb[1].longs[1] = 0x2207c00000000000ULL | y >> 4;
            qb[0].longs[0] = qb[1].longs[0] = y << 60 | y;
            for (int e = 0; e < 2; e++) {
                // ASSERT stops at the first mismatch; a broken declet would otherwise report up to
                // a million failures.
                ASSERT_EQ(tzl_dec64_cmp(&a, &b[e]), reference_cmp(&a, &b[e]))
                    << hex_of(a) << " vs " << hex_of(b[e]);
                ASSERT_EQ(tzl_dec128_cmp(&qa, &qb[e]), reference_cmp(&qa, &qb[e]))
                    << hex_of(qa) << " vs " << hex_of(qb[e]);
            }
        }
    }
}

// Random pairs: TZL_DEC_CMP_ROUNDS rounds (a quick run by default; set it high
// for a long local run).
long cmp_rounds() {
    // An unset variable gives 20000 rounds. Text that atol cannot convert gives 0, which runs
    // none.
    const char* s = getenv("TZL_DEC_CMP_ROUNDS");
    return s ? atol(s) : 20000;
}

struct Rng {
    uint64_t s;
    // splitmix64 gives the same sequence for a seed on every platform, so a failing round
    // reproduces from the fixed seed.
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Returns 0 to n-1 by modulo; n must be positive.
    int below(int n) { return (int)(next() % (uint64_t)n); }
};

// A random coefficient of up to ndig digits, as text without leading zeros
// ("0" for none).
std::string random_digits(Rng& r, int ndig) {
    // The drawn length is 0 to ndig, and leading zeros are stripped afterwards. The coefficient
    // may therefore be shorter than drawn, and an empty or all-zero draw gives "0".
    int n = r.below(ndig + 1);
    std::string s;
    for (int k = 0; k < n; k++) s += (char)('0' + r.below(10));
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

// A pair of "nice" values in text: nearby exponents, often the same value
// in two cohorts (digits followed by zeros, with the exponent lowered to
// match), zeros of any sign and exponent, infinities and NaNs now and then.
void nice_pair(Rng& r, int ndig, int emin, int emax, std::string* ta, std::string* tb) {
    std::string da = random_digits(r, ndig);
    int ea = emin + r.below(emax - emin + 1);
    // One time in four the exponent lands within 40 of either end of the given range, to reach its
    // edges.
    if (r.below(4) == 0) ea = r.below(2) ? emin + r.below(40) : emax - r.below(40);
    std::string db;
    int eb;
    switch (r.below(4)) {
    case 0: {  // the same value, another cohort
        // For example, da "123" with ndig 16 leaves room 13. k=2 gives db "12300" with eb = ea -
        // 2: the same value in another cohort.
        int room = ndig - (int)da.size();
        int k = room > 0 ? r.below(room + 1) : 0;
        db = da == "0" ? "0" : da + std::string((size_t)k, '0');
        eb = ea - k;
        break;
    }
    case 1:  // a close coefficient, same exponent
        db = random_digits(r, ndig);
        if (da.size() > 1 && r.below(2)) db = da.substr(0, da.size() - 1) + (char)('0' + r.below(10));
        eb = ea;
        break;
    default:  // nearby exponent
        db = random_digits(r, ndig);
        // eb lands between ea - ndig - 2 and ea + ndig + 2, so the two magnitudes often overlap.
        eb = ea + r.below(2 * ndig + 5) - ndig - 2;
        break;
    }
    const char* specials[] = {"Inf", "-Inf", "NaN", "-NaN", "sNaN", "NaN12"};
    // Each side draws its own sign. A special replaces each side one time in 16, so both are
    // special in about one pair in 256.
    auto sign = [&]() { return r.below(2) ? "-" : ""; };
    *ta = sign() + da + "E" + std::to_string(ea);
    *tb = sign() + db + "E" + std::to_string(eb);
    if (r.below(16) == 0) *ta = specials[r.below(6)];
    if (r.below(16) == 0) *tb = specials[r.below(6)];
}

TEST(DecimalCompare, MatchesDecNumberOnRandomPairs) {
    Rng r{20240611};
    long rounds = cmp_rounds();
    for (long n = 0; n < rounds; n++) {
        // any bits, as a corrupt file may hold them; half the time the second
        // value is the first with a few bits changed
        decDouble a, b;
        a.longs = r.next();
        // Half the time b is a with two bits flipped, or a itself if the same bit is drawn twice.
        // Near-identical encodings like these are rare among fully random pairs.
        b.longs = r.below(2) ? r.next() : a.longs ^ (1ULL << r.below(64)) ^ (1ULL << r.below(64));
        expect_same_order(a, b, tzl_dec64_cmp);
        decQuad qa, qb;
        qa.longs[0] = r.next();
        qa.longs[1] = r.next();
        qb = qa;
        if (r.below(2)) {
            qb.longs[0] = r.next();
            qb.longs[1] = r.next();
        } else {
            qb.longs[r.below(2)] ^= 1ULL << r.below(64);
        }
        expect_same_order(qa, qb, tzl_dec128_cmp);

        std::string ta, tb;
        decContext ctx;
        // The context-based parser converts the texts, and its status is not checked, so whatever
        // value results is compared. The ranges are 16 digits with exponents -398 to 369 for
        // dec64, and 34 digits with -6176 to 6111 for dec128.
        nice_pair(r, 16, -398, 369, &ta, &tb);
        decContextDefault(&ctx, DEC_INIT_DECIMAL64);
        tzl_decdouble_from_string(&a, ta.c_str(), &ctx);
        tzl_decdouble_from_string(&b, tb.c_str(), &ctx);
        expect_same_order(a, b, tzl_dec64_cmp);
        nice_pair(r, 34, -6176, 6111, &ta, &tb);
        decContextDefault(&ctx, DEC_INIT_DECIMAL128);
        tzl_decquad_from_string(&qa, ta.c_str(), &ctx);
        tzl_decquad_from_string(&qb, tb.c_str(), &ctx);
        expect_same_order(qa, qb, tzl_dec128_cmp);
        // ASSERT inside expect_same_order leaves only that helper. This check ends the whole loop
        // at the first mismatch.
        if (HasFatalFailure()) return;
    }
}

// The text is "0x" plus 32 lowercase hex digits of the two's-complement bits: -1 is all f, and the
// minimum is 8 followed by zeros. Parsing must give the same value back.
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
        // Sized by TZL_INT128_STRLEN, so the text and its terminator must fit that buffer.
        char buf[TZL_INT128_STRLEN];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(tzl_int128_to_string(buf, c.v), TZL_OK);
        EXPECT_STREQ(buf, c.text);
        // Seeded with 7, which matches no case, so a parse that writes nothing cannot pass.
        __int128 back = 7;
        EXPECT_EQ(tzl_int128_from_string(&back, c.text), TZL_OK) << c.text;
        EXPECT_TRUE(back == c.v) << c.text;
    }
}

TEST(Int128Text, ParseRules) {
    struct {
        const char* text;
        // Parsing needs "0x" or "0X" and then exactly 32 hex digits. Anything after them is
        // ignored, as "trailing" shows; a short run, a space or a non-hex digit fails.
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
    // An uppercase prefix ending in "10" gives 16, so the digits are read as hex with the last one
    // least significant.
    ASSERT_EQ(tzl_int128_from_string(&v, "0X00000000000000000000000000000010"), TZL_OK);
    EXPECT_TRUE(v == 16);
}

}  // namespace
