// Type widths and names, and text to value for every stored type.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include "tzl.h"

namespace {

// Codes above 0xffff take the width of their low half, as 0x30004 gives 8 like 4; unknown codes
// give 0, bytea -1 and cstr -2.
TEST(TypeCodes, WidthFollowsStoredType) {
    struct {
        uint32_t typ;
        int32_t len;
    } cases[] = {
        {0, 0},         {1, 1},         {2, 2},        {3, 4},        {4, 8},
        {5, 16},        {6, 4},         {7, 8},        {8, -1},       {9, -2},
        {10, 8},        {11, 16},       {12, 0},       {0xffff, 0},   {0x10003, 4},
        {0x20003, 4},   {0x30004, 8},   {0x7000b, 16}, {0x1000c, 0},  {0x70000000, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(tzl_typlen((tzl_typ_t)c.typ), c.len) << "typ 0x" << std::hex << c.typ;
}

TEST(TypeCodes, NameOnlyForTheFourteenExactCodes) {
    struct {
        uint32_t typ;
        const char* name;
    } cases[] = {
        {1, "bool"},           {2, "int16"},           {3, "int32"},
        {4, "int64"},          {5, "int128"},          {6, "float"},
        {7, "double"},         {8, "bytea"},           {9, "cstr"},
        {10, "dec64"},         {11, "dec128"},         {0x10003, "date"},
        {0x20003, "time_millis"}, {0x30004, "timestamp_millis"},
        {0, "unknown"},        {12, "unknown"},        {0x10004, "unknown"},
        {0x40003, "unknown"},  {0x1000b, "unknown"},   {0x7fffffff, "unknown"},
    };
    // Only the exact codes have names; 0x10004 is "unknown" even though its low half is int64.
    for (auto& c : cases) EXPECT_STREQ(tzl_typ_str((tzl_typ_t)c.typ), c.name) << c.typ;
}

struct IntCase {
    uint32_t typ;
    const char* text;
    int rc;
    // The expected value for a row, read back by int_of.
    int64_t want;  // compared through the member of the type
};

// Reads the member of the stored type: date and time_millis through the int32 member, int64 and
// timestamp_millis through the 64-bit one.
static int64_t int_of(const tzl_datum_t& d, uint32_t typ) {
    switch (TZL_TYP_STORED(typ)) {
    case TZL_TYP_BOOL: return d.b;
    case TZL_TYP_INT16: return d.s;
    case TZL_TYP_INT32: return d.i;
    default: return d.I;
    }
}

TEST(DatumFromString, Integers) {
    // Any nonzero number makes a bool 1, and a value outside the type is refused instead of
    // wrapping: 4294967301 is 2^32 + 5 and would wrap to 5.
    const IntCase cases[] = {
        {TZL_TYP_BOOL, "2", TZL_OK, 1},
        {TZL_TYP_BOOL, "0", TZL_OK, 0},
        {TZL_TYP_BOOL, "true", TZL_ERR_INVAL, 0},  // a number only, never a word
        {TZL_TYP_BOOL, "-1", TZL_OK, 1},
        {TZL_TYP_BOOL, "4294967296", TZL_ERR_INVAL, 0},  // would wrap to 0
        {TZL_TYP_INT16, "-32768", TZL_OK, -32768},
        {TZL_TYP_INT16, "32767", TZL_OK, 32767},
        {TZL_TYP_INT16, "0x7fff", TZL_OK, 32767},
        {TZL_TYP_INT16, "010", TZL_OK, 10},
        {TZL_TYP_INT16, "-12abc", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "32768", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "-32769", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "70000", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "4294967301", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "99999999999999999999", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "2147483647", TZL_OK, 2147483647},
        {TZL_TYP_INT32, "-2147483648", TZL_OK, INT32_MIN},
        {TZL_TYP_INT32, "0xffffff", TZL_OK, 0xffffff},
        {TZL_TYP_INT32, "abc", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "+7", TZL_OK, 7},
        {TZL_TYP_INT32, "2147483648", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "-2147483649", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "4294967301", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "0x100000000", TZL_ERR_INVAL, 0},
        {TZL_TYP_DATE, "19000", TZL_OK, 19000},
        {TZL_TYP_DATE, "4294967301", TZL_ERR_INVAL, 0},
        {TZL_TYP_TIME_MILLIS, "86399999", TZL_OK, 86399999},
        {TZL_TYP_INT64, "9223372036854775807", TZL_OK, INT64_MAX},
        {TZL_TYP_INT64, "-9223372036854775808", TZL_OK, INT64_MIN},
        {TZL_TYP_INT64, "4294967301", TZL_OK, 4294967301LL},
        {TZL_TYP_INT64, "-0x10", TZL_OK, -16},
        {TZL_TYP_INT64, "9223372036854775808", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT64, "-9223372036854775809", TZL_ERR_INVAL, 0},
        {TZL_TYP_TIMESTAMP_MILLIS, "1700000000000", TZL_OK, 1700000000000LL},
        {TZL_TYP_TIMESTAMP_MILLIS, "99999999999999999999", TZL_ERR_INVAL, 0},
        // Leading zeros pad a decimal number (zip codes); only 0x changes
        // the base.
        {TZL_TYP_INT32, "00501", TZL_OK, 501},
        {TZL_TYP_INT32, "00638", TZL_OK, 638},
        {TZL_TYP_INT32, "-007", TZL_OK, -7},
        {TZL_TYP_INT32, "+0009", TZL_OK, 9},
        {TZL_TYP_INT32, "0X1f", TZL_OK, 31},
        {TZL_TYP_INT32, "-0x10", TZL_OK, -16},
        {TZL_TYP_INT32, "0000000000000000000000002147483647", TZL_OK, INT32_MAX},
        {TZL_TYP_INT32, "0002147483648", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "0032767", TZL_OK, 32767},
        {TZL_TYP_INT16, "0032768", TZL_ERR_INVAL, 0},
        {TZL_TYP_BOOL, "08", TZL_OK, 1},
        {TZL_TYP_BOOL, "000", TZL_OK, 0},
        {TZL_TYP_DATE, "020240101", TZL_OK, 20240101},
        {TZL_TYP_INT64, "-0000000000000000000000009223372036854775808", TZL_OK, INT64_MIN},
        {TZL_TYP_INT64, "00000000000000000000000009223372036854775808", TZL_ERR_INVAL, 0},
        {TZL_TYP_TIMESTAMP_MILLIS, "01700000000000", TZL_OK, 1700000000000LL},
        // A literal is the number and nothing else: a shorter number read
        // out of it would prune row groups that hold matching rows.
        {TZL_TYP_INT32, "3e3", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT64, "1.0", TZL_ERR_INVAL, 0},
        {TZL_TYP_DATE, "2024-12-31", TZL_ERR_INVAL, 0},
        {TZL_TYP_TIMESTAMP_MILLIS, "1700000000000ms", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, "5 ", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT16, " 5", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "\t-0x10", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "0x", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "-", TZL_ERR_INVAL, 0},
        {TZL_TYP_INT32, "0x1g", TZL_ERR_INVAL, 0},
        {TZL_TYP_BOOL, "1x", TZL_ERR_INVAL, 0},
        {TZL_TYP_BOOL, "", TZL_ERR_INVAL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tzl_typ_str((tzl_typ_t)c.typ)) + " '" + c.text + "'");
        tzl_datum_t d;
        // Filling with 0x5a shows both whether a failed parse left the datum untouched and whether
        // a good one zeroed the bytes past the value.
        memset(&d, 0x5a, sizeof d);
        tzl_datum_t before = d;
        ASSERT_EQ(tzl_datum_from_string(&d, c.text, (tzl_typ_t)c.typ), c.rc);
        if (c.rc != TZL_OK) {
            EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << "datum changed on failure";
            continue;
        }
        EXPECT_EQ(int_of(d, c.typ), c.want);
        // The bytes past the value are zero.
        int32_t w = tzl_typlen((tzl_typ_t)c.typ);
        for (size_t k = (size_t)w; k < sizeof d; k++)
            ASSERT_EQ(((unsigned char*)&d)[k], 0) << "byte " << k;
    }
}

TEST(DatumFromString, FloatingPoint) {
    tzl_datum_t d;
    ASSERT_EQ(tzl_datum_from_string(&d, "1.5", TZL_TYP_FLOAT), TZL_OK);
    EXPECT_EQ(d.f, 1.5f);
    ASSERT_EQ(tzl_datum_from_string(&d, "-2.25e10", TZL_TYP_DOUBLE), TZL_OK);
    EXPECT_EQ(d.F, -2.25e10);
    ASSERT_EQ(tzl_datum_from_string(&d, "0", TZL_TYP_DOUBLE), TZL_OK);
    EXPECT_EQ(d.F, 0.0);
}

// A literal beyond the type's range once became an infinity, and "f > 1e39"
// then skipped the rows holding +inf.  Texts that round to the largest
// finite value, name an infinity or give a subnormal stay accepted.
TEST(DatumFromString, FloatingPointOutOfRangeIsRefused) {
    const double inf = HUGE_VAL;
    // A finite text that rounds to an infinity or a nonzero text that underflows to zero is
    // refused; a named infinity, an exact zero and the smallest subnormal are accepted.
    struct {
        uint32_t typ;
        const char* text;
        bool ok;
        double want;
    } cases[] = {
        {TZL_TYP_FLOAT, "1e39", false, 0},
        {TZL_TYP_FLOAT, "-1e39", false, 0},
        {TZL_TYP_FLOAT, "1e50", false, 0},
        {TZL_TYP_FLOAT, "3.4028236e38", false, 0},  // past the midpoint to 2^128
        {TZL_TYP_FLOAT, "0x1p128", false, 0},
        {TZL_TYP_FLOAT, "1e-50", false, 0},         // underflows to zero
        {TZL_TYP_FLOAT, "-1e-50", false, 0},
        {TZL_TYP_FLOAT, "3.4028235e38", true, (double)FLT_MAX},
        {TZL_TYP_FLOAT, "-3.4028235e38", true, -(double)FLT_MAX},
        {TZL_TYP_FLOAT, "1e38", true, (double)1e38f},
        {TZL_TYP_FLOAT, "1e-45", true, (double)1e-45f},  // the smallest subnormal
        {TZL_TYP_FLOAT, "0e-999", true, 0},
        {TZL_TYP_FLOAT, "1e309", false, 0},
        {TZL_TYP_FLOAT, "inf", true, inf},
        {TZL_TYP_FLOAT, "Infinity", true, inf},
        {TZL_TYP_FLOAT, "-inf", true, -inf},
        {TZL_TYP_DOUBLE, "1e309", false, 0},
        {TZL_TYP_DOUBLE, "-1e309", false, 0},
        {TZL_TYP_DOUBLE, "1e400", false, 0},
        {TZL_TYP_DOUBLE, "0x1p1024", false, 0},
        {TZL_TYP_DOUBLE, "1e-400", false, 0},
        {TZL_TYP_DOUBLE, "1e39", true, 1e39},
        {TZL_TYP_DOUBLE, "1.7976931348623157e308", true, DBL_MAX},
        {TZL_TYP_DOUBLE, "4.9e-324", true, 4.9e-324},  // the smallest subnormal
        {TZL_TYP_DOUBLE, "inf", true, inf},
        {TZL_TYP_DOUBLE, "-Infinity", true, -inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tzl_typ_str((tzl_typ_t)c.typ)) + " '" + c.text + "'");
        tzl_datum_t d;
        memset(&d, 0x5a, sizeof d);
        tzl_datum_t before = d;
        int rc = tzl_datum_from_string(&d, c.text, (tzl_typ_t)c.typ);
        if (!c.ok) {
            EXPECT_EQ(rc, TZL_ERR_INVAL);
            EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
            continue;
        }
        ASSERT_EQ(rc, TZL_OK);
        // Float results are widened to double, where the float values compare exactly.
        EXPECT_EQ(c.typ == TZL_TYP_FLOAT ? (double)d.f : d.F, c.want);
    }
    tzl_datum_t d;
    // A NaN text is accepted.
    ASSERT_EQ(tzl_datum_from_string(&d, "nan", TZL_TYP_FLOAT), TZL_OK);
    EXPECT_TRUE(isnan(d.f));
}

// The whole text must be the number: no blanks before or after and no trailing characters, while
// hexadecimal floats and exponents are accepted.
TEST(DatumFromString, FloatingPointIsReadWhole) {
    struct {
        const char* text;
        bool ok;
        double want;
    } cases[] = {
        {"0x1p4", true, 16.0},
        {"-0", true, -0.0},
        {"1e3", true, 1000.0},
        {"x", false, 0},
        {"", false, 0},
        {"1.5x", false, 0},
        {"1.5 ", false, 0},
        {" 1.5", false, 0},
        {"1e", false, 0},
        {"1,5", false, 0},
        {"2024-12-31", false, 0},
    };
    for (const auto& c : cases) {
        // Each case is run for both float and double.
        for (uint32_t typ : {TZL_TYP_FLOAT, TZL_TYP_DOUBLE}) {
            SCOPED_TRACE(std::string(tzl_typ_str((tzl_typ_t)typ)) + " '" + c.text + "'");
            tzl_datum_t d;
            memset(&d, 0x5a, sizeof d);
            tzl_datum_t before = d;
            int rc = tzl_datum_from_string(&d, c.text, (tzl_typ_t)typ);
            if (!c.ok) {
                EXPECT_EQ(rc, TZL_ERR_INVAL);
                EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
                continue;
            }
            ASSERT_EQ(rc, TZL_OK);
            EXPECT_EQ(typ == TZL_TYP_FLOAT ? (double)d.f : d.F, c.want);
        }
    }
    tzl_datum_t d;
    ASSERT_EQ(tzl_datum_from_string(&d, "nan", TZL_TYP_DOUBLE), TZL_OK);
    EXPECT_TRUE(isnan(d.F));
    ASSERT_EQ(tzl_datum_from_string(&d, "-inf", TZL_TYP_FLOAT), TZL_OK);
    EXPECT_TRUE(isinf(d.f) && d.f < 0);
}

// Byte strings and texts are not copied: the datum points into the input, so the input must
// outlive the datum.
TEST(DatumFromString, TextPointsIntoInput) {
    const char* word = "hello";
    tzl_datum_t d;
    ASSERT_EQ(tzl_datum_from_string(&d, word, TZL_TYP_BYTEA), TZL_OK);
    EXPECT_EQ(d.a.ptr, word);
    // The length counts the terminating NUL, so "" gives 1.
    EXPECT_EQ(d.a.len, 6);  // the terminating NUL is part of the byte string
    ASSERT_EQ(tzl_datum_from_string(&d, word, TZL_TYP_CSTR), TZL_OK);
    EXPECT_EQ(d.t, word);
    ASSERT_EQ(tzl_datum_from_string(&d, "", TZL_TYP_BYTEA), TZL_OK);
    EXPECT_EQ(d.a.len, 1);
}

TEST(DatumFromString, DecimalsAndInt128) {
    tzl_datum_t d;
    ASSERT_EQ(tzl_datum_from_string(&d, "123.45", TZL_TYP_DEC64), TZL_OK);
    EXPECT_EQ(d.dec64.longs, 0x22300000000049c5ULL);
    ASSERT_EQ(tzl_datum_from_string(&d, "1", TZL_TYP_DEC128), TZL_OK);
    // For "1" the low word of the 128-bit decimal is 1.
    EXPECT_EQ(d.dec128.longs[1], 0x2208000000000000ULL);
    EXPECT_EQ(d.dec128.longs[0], 1ULL);
    // An int128 is read only as 0x and exactly 32 hex digits; here the high 16 give 1 and the low
    // 16 all ones, so the value is 2^64 + (2^64 - 1).
    ASSERT_EQ(tzl_datum_from_string(&d, "0x0000000000000001ffffffffffffffff", TZL_TYP_INT128),
              TZL_OK);
    EXPECT_TRUE(d.L == (((__int128)1 << 64) | 0xffffffffffffffffULL));

    tzl_datum_t before;
    memset(&before, 0x33, sizeof before);
    d = before;
    // Decimal and int128 failures return TZL_ERR_INTERNAL; seventeen digits are refused for dec64.
    EXPECT_EQ(tzl_datum_from_string(&d, "12345678901234567", TZL_TYP_DEC64), TZL_ERR_INTERNAL);
    EXPECT_EQ(tzl_datum_from_string(&d, "1.2.3", TZL_TYP_DEC128), TZL_ERR_INTERNAL);
    // Plain decimal digits are not accepted for int128.
    EXPECT_EQ(tzl_datum_from_string(&d, "12", TZL_TYP_INT128), TZL_ERR_INTERNAL);
    // exactly 0x and 32 digits: nothing after them, no sign or blank inside
    EXPECT_EQ(tzl_datum_from_string(&d, "0x00000000000000000000000000000001x", TZL_TYP_INT128),
              TZL_ERR_INTERNAL);
    EXPECT_EQ(tzl_datum_from_string(&d, "0x-000000000000001ffffffffffffffff", TZL_TYP_INT128),
              TZL_ERR_INTERNAL);
    EXPECT_EQ(tzl_datum_from_string(&d, "0x0000000000000000 000000000000001", TZL_TYP_INT128),
              TZL_ERR_INTERNAL);
    // None of the failed calls changed the datum.
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0);
}

// A decimal literal beyond the format's exponent range must not turn into
// an infinity or a zero that prunes as a bound; the exponent folded into
// the coefficient, or a zero's exponent clamped, keeps the value exact.
TEST(DatumFromString, DecimalOutOfRangeIsRefused) {
    // dec64 accepts 1E+384 and 1E-398 but refuses one step beyond; dec128 accepts those and
    // refuses 1E+6145 and 1E-6177; zeros with any exponent and infinity are accepted by both.
    struct {
        const char* text;
        int rc64, rc128;
    } cases[] = {
        {"9.999999999999999E+384", TZL_OK, TZL_OK},
        {"1E+384", TZL_OK, TZL_OK},
        {"1E+385", TZL_ERR_INTERNAL, TZL_OK},
        {"-1E+385", TZL_ERR_INTERNAL, TZL_OK},
        {"1E+6145", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"1E-398", TZL_OK, TZL_OK},
        {"1E-399", TZL_ERR_INTERNAL, TZL_OK},
        {"1E-6177", TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"0E+999", TZL_OK, TZL_OK},
        {"0E-99999", TZL_OK, TZL_OK},
        {"-Infinity", TZL_OK, TZL_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tzl_datum_t d;
        EXPECT_EQ(tzl_datum_from_string(&d, c.text, TZL_TYP_DEC64), c.rc64);
        EXPECT_EQ(tzl_datum_from_string(&d, c.text, TZL_TYP_DEC128), c.rc128);
    }
}

TEST(DatumFromString, UnknownStoredTypeIsRefused) {
    tzl_datum_t d;
    // Stored type 0 or 12 is unknown, including in 0x1000c, whose stored part is 12.
    for (uint32_t typ : {0u, 12u, 0x1000cu, 0xffffu})
        EXPECT_EQ(tzl_datum_from_string(&d, "1", (tzl_typ_t)typ), TZL_ERR_INVAL) << typ;
    // High bits do not matter: a logical type over int16 parses as int16.
    ASSERT_EQ(tzl_datum_from_string(&d, "300", (tzl_typ_t)0x50002), TZL_OK);
    // 300 fits in int16, so it is read into the int16 member.
    EXPECT_EQ(d.s, 300);
}

}  // namespace
