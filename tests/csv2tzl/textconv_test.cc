// Text-to-number conversions of the converter: the same results as the
// standard calls they stand for, on tables of tricky texts and on many
// random plain decimals.  Decimals are the library's own conversion and are
// tested with it.
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "TextConv.h"

using qorm::TextConv;

namespace {

// The definition: strtoll in base 16 when the number (after blanks and
// sign) starts with 0x or 0X, else in base 10; whole text consumed, no
// overflow, inside [lo, hi].
bool ref_int(const char* s, int64_t lo, int64_t hi, int64_t* out) {
    // k skips the six blanks strtoll skips and one sign, so it lands on the first digit. For
    // example, " -0x10" gives k = 2 and base 16.
    size_t k = strspn(s, " \t\n\v\f\r");
    if (s[k] == '-' || s[k] == '+') k++;
    // The base is picked by hand, not with base 0, because base 0 would read "010" as octal 8;
    // here it is decimal 10.
    int base = s[k] == '0' && (s[k + 1] == 'x' || s[k + 1] == 'X') ? 16 : 10;
    // strtoll sets ERANGE on overflow but leaves errno untouched on success, so errno must be
    // cleared first.
    errno = 0;
    char* end;
    long long v = strtoll(s, &end, base);
    // The text is refused for trailing text ("12 "), for no digits at all ("-", "x"), for "0x",
    // where strtoll stops at the x, for overflow, and for a value outside [lo, hi].
    if (*end != 0 || end == s || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ref_double(const char* s, double* out) {
    char* end;
    // end == s catches texts such as "." or "x", for which strtod returns 0 without reading
    // anything.
    double d = strtod(s, &end);
    if (*end != 0 || end == s) return false;
    *out = d;
    return true;
}

// The texts gather sizes at each width's edge, leading zeros, hex forms, blanks on either side,
// signs alone, infinities, NaN, hex floats, integers just past 2^53, and values at and beyond the
// largest double.
std::vector<std::string> tricky_texts() {
    return {"0", "-0", "+0", "1", "-1", "+7", "010", "08", "0x1F", "0X1f", "-0x10", " 12", "\t12", "12 ", "1.5",
            "1e3", "1E-3", "-", "+", "x", "0x", "00", "007", "32767", "32768", "-32768", "-32769", "70000",
            "65535", "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807",
            "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "99999999999999999999",
            "123456789012345678", "1234567890123456789", "0.1", "-0.0", ".5", "5.", ".", "-.5", "1.", "0.000",
            "123.456", "1e40", "-1e400", "1e-400", "inf", "-Infinity", "nan", "NAN(123)", "0x1p3", "1,5",
            "4503599627370496.5", "9007199254740993", "9007199254740992", "0.30000000000000004",
            "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
            "00000000000",
            "1234567890.1234567", "0.0000000000000000000001", "12.340", "-99.99", "1.7976931348623157e308",
            "0.000000000000000000000000000000000000000000001", "9999999999999999", "99999999999999999",
            "1234567890123456.7", "00000000000000000000012.5", "-000.00100", "00501", "-007", "+0010",
            "0000000000000000000000009223372036854775807", "-00000000000000000000009223372036854775809",
            "\v\f\r\n010", "0x", "00x1", "0x-5", "-0X7fff", " 0x08", "0b1"};
}

TEST(TextConv, IntegersMatchStrtollWithinEachRange) {
    struct Range {
        int64_t lo, hi;
    };
    // There are three ranges, for 16-, 32- and 64-bit columns. The same text may pass one range
    // and fail another; "32768", for example, fits only the wider two.
    std::vector<Range> ranges = {{INT16_MIN, INT16_MAX}, {INT32_MIN, INT32_MAX}, {INT64_MIN, INT64_MAX}};
    std::vector<std::string> texts = tricky_texts();
    std::mt19937_64 rng(5);
    for (int i = 0; i < 3000; i++) {
        // A random right shift of 0 to 62 bits gives every magnitude, from full 64-bit values down
        // to 0 or -1, since the shift keeps the sign. The fixed seed makes runs repeatable.
        int64_t v = int64_t(rng()) >> (rng() % 63);
        texts.push_back(std::to_string(v));
    }
    for (const Range& r : ranges) {
        for (const std::string& t : texts) {
            int64_t want = 0, got = 0;
            bool ok = ref_int(t.c_str(), r.lo, r.hi, &want);
            // Acceptance is compared for every text. The value is compared only when the reference
            // accepts.
            EXPECT_EQ(TextConv::to_int(t.c_str(), r.lo, r.hi, &got), ok) << t << " hi " << r.hi;
            if (ok) {
                EXPECT_EQ(got, want) << t;
            }
        }
    }
}

// Padded numbers (zip codes, ids) are decimal, whatever the number of
// leading zeros; only a 0x prefix changes the base.
TEST(TextConv, LeadingZerosAreDecimal) {
    // Rejected cases carry a want of 0 that is never compared.
    struct {
        const char* text;
        int64_t lo, hi;
        bool ok;
        int64_t want;
    } cases[] = {
        {"00501", INT32_MIN, INT32_MAX, true, 501},
        {"00544", INT32_MIN, INT32_MAX, true, 544},
        {"00638", INT32_MIN, INT32_MAX, true, 638},
        {"08", INT16_MIN, INT16_MAX, true, 8},
        {"010", INT16_MIN, INT16_MAX, true, 10},
        {"-007", INT16_MIN, INT16_MAX, true, -7},
        {"+0099", INT64_MIN, INT64_MAX, true, 99},
        {"000", INT16_MIN, INT16_MAX, true, 0},
        {"-00", INT16_MIN, INT16_MAX, true, 0},
        {" 0012", INT32_MIN, INT32_MAX, true, 12},
        {"000000000000000000000000000032767", INT16_MIN, INT16_MAX, true, 32767},
        {"0000000000000000000001234567890123456789", INT64_MIN, INT64_MAX, true, 1234567890123456789},
        {"0x1F", INT16_MIN, INT16_MAX, true, 31},
        {"0X1f", INT16_MIN, INT16_MAX, true, 31},
        {"-0x10", INT16_MIN, INT16_MAX, true, -16},
        {" +0x7fffffff", INT32_MIN, INT32_MAX, true, INT32_MAX},
        // range and shape are still checked
        {"70000", INT16_MIN, INT16_MAX, false, 0},
        {"0032768", INT16_MIN, INT16_MAX, false, 0},
        {"-0000000000000000000000000009223372036854775809", INT64_MIN, INT64_MAX, false, 0},
        {"0x8000", INT16_MIN, INT16_MAX, false, 0},
        {"0x", INT16_MIN, INT16_MAX, false, 0},
        {"00x1", INT16_MIN, INT16_MAX, false, 0},
        {"0012 ", INT16_MIN, INT16_MAX, false, 0},
        {"0o17", INT16_MIN, INT16_MAX, false, 0},
    };
    for (const auto& c : cases) {
        // got starts at -12345, so an accepted text that never writes the output shows as a
        // mismatch.
        int64_t got = -12345;
        EXPECT_EQ(TextConv::to_int(c.text, c.lo, c.hi, &got), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(got, c.want) << "'" << c.text << "'";
        }
    }
}

TEST(TextConv, DoublesMatchStrtodBitForBit) {
    std::vector<std::string> texts = tricky_texts();
    std::mt19937_64 rng(6);
    char buf[64];
    for (int i = 0; i < 20000; i++) {
        // The shift gives m a random number of significant bits, so the texts range from 1 to 20
        // digits.
        uint64_t m = rng() >> (rng() % 64);
        int scale = int(rng() % 25);
        std::string digits = std::to_string(m);
        if (scale > 0) {
            // Digits no longer than the scale get zeros in front, leaving one digit before the
            // point. For example, m = 7 and scale = 3 turn "7" into "0007" and then "0.007".
            if (int(digits.size()) <= scale) digits.insert(0, size_t(scale + 1 - int(digits.size())), '0');
            digits.insert(digits.size() - size_t(scale), ".");
        }
        if (rng() % 2) digits.insert(0, "-");
        texts.push_back(digits);
        // %.17g prints enough digits to round-trip a double, so these texts carry long mantissas
        // that need exact rounding.
        snprintf(buf, sizeof buf, "%.17g", double(rng() % 1000000) / 997.0);
        texts.push_back(buf);
    }
    for (const std::string& t : texts) {
        double want = 0, got = 0;
        bool ok = ref_double(t.c_str(), &want);
        // ASSERT ends the test at the first disagreement over acceptance, rather than piling up
        // failures over thousands of texts.
        ASSERT_EQ(TextConv::to_double(t.c_str(), &got), ok) << t;
        if (ok) {
            // memcmp compares bit patterns. That tells -0.0 from 0.0 and matches a NaN with an
            // identical NaN, both of which == would get wrong.
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << " " << got << " " << want;
        }
    }
}

} // namespace
