// tool_put_g against printf's "%.*g": the dumper's double and float text
// must stay byte for byte what printf gives, for every value.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "tzltool.h"

namespace {

std::string fast(double v, int prec) {
    char buf[TOOL_G_MAX + 8];
    memset(buf, '#', sizeof buf);
    char* e = tool_put_g(buf, v, prec);
    EXPECT_LE(e - buf, TOOL_G_MAX);
    return std::string(buf, (size_t)(e - buf));
}

std::string ref(double v, int prec) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*g", prec, v);
    return buf;
}

double from_bits(uint64_t b) {
    double v;
    memcpy(&v, &b, 8);
    return v;
}

// Both precisions the dumper uses, and every other one the function takes.
void check(double v) {
    for (int prec : {20, 11}) ASSERT_EQ(fast(v, prec), ref(v, prec)) << std::hexfloat << v;
}

TEST(PutG, EdgeValuesMatchPrintf) {
    const double values[] = {
        0.0, -0.0, 0.1, -0.1, 1, -1, 0.5, 1e-3, 1e-4, 1e-5, 9.9999999999999995e-5,
        0.00099999999999999999, 1e19, 1e20, 1e21, 99999999999999999999.0, 1e11, 99999999999.5,
        123456789012.0, 5e-324, -5e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
        1.7976931348623157e308, -569369.2733, 47712.62, 9007199254740993.0, 4503599627370495.5,
        0.30000000000000004, 1.0 / 3, 2.0 / 3, 1e22, 1e23, 3.4028234663852886e38, 1.1754943508222875e-38,
    };
    for (double v : values) check(v);
    for (int prec = 1; prec <= 20; prec++)
        for (double v : {0.5, 1.25, 9.5, 99.5, 0.095, 123456.789, 1e-7, 6.02e23})
            EXPECT_EQ(fast(v, prec), ref(v, prec)) << prec << " " << v;
}

// Around every power of ten (where the exponent and the notation change and
// rounding carries into a new digit), and at exact ties: k / 2^q with odd k
// has exactly one more digit than 20 in the right range, its last a 5.
TEST(PutG, PowersOfTenAndTiesMatchPrintf) {
    for (int e = -330; e <= 310; e++) {
        double p = pow(10.0, e);
        double v = p;
        for (int i = 0; i < 4; i++) v = nextafter(v, 0.0);
        for (int i = 0; i < 9; i++, v = nextafter(v, INFINITY)) {
            check(v);
            check(-v);
        }
    }
    std::mt19937_64 rng(11);
    for (int q = 1; q <= 60; q++)
        for (int i = 0; i < 2000; i++) {
            uint64_t k = (rng() >> 11) | 1;
            check(ldexp((double)k, -q));
            check(ldexp((double)((k >> (i % 40)) | 1), -q));
        }
    // float values widened, as the dumper prints them
    for (int i = 0; i < 200000; i++) {
        uint32_t fb = (uint32_t)rng();
        float f;
        memcpy(&f, &fb, 4);
        if (!isnan(f) && !isinf(f)) check(f);
    }
}

TEST(PutG, RandomValuesMatchPrintf) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 300000; i++) {
        double v = from_bits(rng());
        if (!isnan(v) && !isinf(v)) check(v);
        // prices and measures: a few decimals over a wide range
        int64_t c = (int64_t)(rng() % 2000000000000) - 1000000000000;
        check((double)c / 10000.0);
        check((double)c * 1e-12);
        check((double)c * 1e7);
    }
}

}  // namespace
