// Integer text is read whole or refused, whatever the caller's flags.
#include <gtest/gtest.h>
#include <stdint.h>

#include "tzl.h"

namespace {

// All three flags at once, so the refusals of exponents, fractions, dates and words below cannot
// come from a missing flag.
constexpr unsigned kAll = TZL_NUM_SIGN | TZL_NUM_HEX | TZL_NUM_BLANK;

TEST(IntFromText, ReadsWholeTextOrRefuses) {
    struct {
        const char* text;
        unsigned flags;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", 0, true, 0},
        {"010", 0, true, 10},              // leading zeros pad, never octal
        {"00000000000000000000000042", 0, true, 42},
        {"9223372036854775807", 0, true, INT64_MAX},
        {"9223372036854775808", 0, false, 0},
        {"99999999999999999999999999", 0, false, 0},
        {"", 0, false, 0},
        {"5abc", 0, false, 0},
        {"5 ", 0, false, 0},
        {" 5", 0, false, 0},
        {" 5", TZL_NUM_BLANK, true, 5},
        {"+5", 0, false, 0},
        {"-5", 0, false, 0},
        {"+5", TZL_NUM_SIGN, true, 5},
        {"-5", TZL_NUM_SIGN, true, -5},
        {"-", TZL_NUM_SIGN, false, 0},
        {"--5", TZL_NUM_SIGN, false, 0},
        {"-9223372036854775808", TZL_NUM_SIGN, true, INT64_MIN},
        {"-9223372036854775809", TZL_NUM_SIGN, false, 0},
        {"0x10", 0, false, 0},
        {"0x10", TZL_NUM_HEX, true, 16},
        {"0XfF", TZL_NUM_HEX, true, 255},
        {"0x", TZL_NUM_HEX, false, 0},
        {"0xg", TZL_NUM_HEX, false, 0},
        {"-0x10", kAll, true, -16},
        {"0x7fffffffffffffff", TZL_NUM_HEX, true, INT64_MAX},
        {"0x8000000000000000", TZL_NUM_HEX, false, 0},
        {"3e3", kAll, false, 0},
        {"1.0", kAll, false, 0},
        {"2024-12-31", kAll, false, 0},
        {"abc", kAll, false, 0},
    };
    for (auto& c : cases) {
        // 77 matches no expected value, so any write by a failing parse shows up as a mismatch.
        int64_t v = 77;
        // The range spans all of int64, so here only syntax and overflow can refuse:
        // 9223372036854775808 is INT64_MAX + 1.
        int rc = tzl_int_from_text(&v, c.text, INT64_MIN, INT64_MAX, c.flags);
        EXPECT_EQ(rc == TZL_OK, c.ok) << '"' << c.text << "\" flags " << c.flags;
        EXPECT_EQ(v, c.ok ? c.value : 77) << '"' << c.text << '"';   // untouched on failure
    }
}

// Both bounds are allowed values: 65535 passes with max 65535 and 65536 fails, 0 fails against min
// 1, and -32769 is one below INT16_MIN.
TEST(IntFromText, RangeIsInclusive) {
    int64_t v = 0;
    EXPECT_EQ(tzl_int_from_text(&v, "65535", 0, 65535, 0), TZL_OK);
    EXPECT_EQ(v, 65535);
    // Out-of-range text gives TZL_ERR_INVAL, the same code as the null arguments below.
    EXPECT_EQ(tzl_int_from_text(&v, "65536", 0, 65535, 0), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_int_from_text(&v, "0", 1, 10, 0), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_int_from_text(&v, "-32769", INT16_MIN, INT16_MAX, TZL_NUM_SIGN), TZL_ERR_INVAL);
    // A null output or a null text is refused with an error code rather than used.
    EXPECT_EQ(tzl_int_from_text(nullptr, "1", 0, 1, 0), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_int_from_text(&v, nullptr, 0, 1, 0), TZL_ERR_INVAL);
}

}  // namespace
