// Predicates: adding them, in-list bounds, the keep rules per type, and
// pruning at file and row-group level.
#include <gtest/gtest.h>
#include <math.h>

#include "scan_fixture.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

const double kNaN = std::nan("");

// Each builder zero-fills the datum and then sets one member, so the bytes past the value stay
// zero.
tzl_datum_t i64(int64_t v) { tzl_datum_t d{}; d.I = v; return d; }
tzl_datum_t i32(int32_t v) { tzl_datum_t d{}; d.i = v; return d; }
tzl_datum_t i16(int16_t v) { tzl_datum_t d{}; d.s = v; return d; }
tzl_datum_t i128(__int128 v) { tzl_datum_t d{}; d.L = v; return d; }
tzl_datum_t flt(float v) { tzl_datum_t d{}; d.f = v; return d; }
tzl_datum_t dbl(double v) { tzl_datum_t d{}; d.F = v; return d; }
// A boolean lives in the first byte only; the char cast lets values such as 200 or 255 be stored
// as that byte.
tzl_datum_t boolean(int v) { tzl_datum_t d{}; d.raw[0] = (char)v; return d; }
// Copies at most 40 bytes; strncpy pads a shorter string with NUL but writes no terminator for a
// string of 40 bytes or more, as img(k40) shows.
tzl_datum_t img(const char* s) { tzl_datum_t d{}; strncpy(d.raw, s, 40); return d; }
// A decimal64 of one digit 0..9 at exponent 0 (its densely packed form is
// the digit itself under the zero's combination field).
tzl_datum_t d64(int digit) { tzl_datum_t d{}; d.dec64.longs = 0x2238000000000000ull | (uint64_t)digit; return d; }
// Sets only the high word; every case that needs a decimal64 NaN, in the statistics or in an
// in-list, uses this datum.
tzl_datum_t d64nan() { tzl_datum_t d{}; d.dec64.longs = 0x7c00000000000000ull; return d; }
// The decimal128 form keeps its fixed pattern in the high word longs[1] and the digit in the low
// word longs[0]; the cases rely on d128(a) ordering below d128(b) when a < b.
tzl_datum_t d128(int digit) { tzl_datum_t d{}; d.dec128.longs[1] = 0x2208000000000000ull; d.dec128.longs[0] = (uint64_t)digit; return d; }
tzl_datum_t d128nan() { tzl_datum_t d{}; d.dec128.longs[1] = 0x7c00000000000000ull; return d; }

// The literal as tzl_scan_add_lens normalises it.
lensval_t lit_i(int64_t v) { lensval_t l{}; l.I = v; return l; }
// Float and double literals are both held as a double in F (AddLens stores 1.5f as val.F == 1.5),
// so float cases build their literals with lit_f too.
lensval_t lit_f(double v) { lensval_t l{}; l.F = v; return l; }
lensval_t lit_l(__int128 v) { lensval_t l{}; l.L = v; return l; }
// Stores the pointer only, so the string must outlive every case that uses it; this is why k45a
// and k40 are file-scope strings.
lensval_t lit_t(const char* v) { lensval_t l{}; l.t = v; return l; }
// Decimal literals reuse the datum builders, so a literal and the statistics it is compared with
// share one encoding.
lensval_t lit_d64(int digit) { lensval_t l{}; l.dec64 = d64(digit).dec64; return l; }
lensval_t lit_d128(int digit) { lensval_t l{}; l.dec128 = d128(digit).dec128; return l; }

// One tzl_qualify call: op and v form the predicate, typ is the column type, min and max are the
// statistics (passed as null when hasminmax is false), and nrow and nnull are the counts. keep is
// the expected result: 1 keeps, 0 prunes, anything else is an error code.
struct KeepCase {
    const char* what;
    tzl_typ_t typ;
    int op;
    lensval_t v;
    bool hasminmax;
    tzl_datum_t min, max;
    int64_t nrow, nnull;
    int keep;
};

// Longer than a 40-byte image, and its first 39 bytes match k40, so only byte 40 ('z' against 'a')
// and the bytes after it set its order against k40.
const std::string k45a = std::string(39, 'k') + "zzzzzz";  // 45 characters
// Exactly fills an image, so img(k40) holds no terminator.
const std::string k40 = std::string(39, 'k') + "a";          // a 40-byte image

// Each row shows a decision that a maintainer can check against the keep rules, together with the
// statistics that lead to it.
TEST(Qualify, FollowsTheKeepRulesOfEveryType) {
    // Worked rows: "gt max" prunes because no value in 5..10 exceeds 10. "ne constant" prunes only
    // because min == max == 7. "int128 sign" keeps 0 inside -1..2^64, so the high half must be
    // compared signed. "int128 low half unsigned" prunes 2^64+1 above a max of 2^64. "isnull on
    // bytea" prunes from nnull == 0 alone, without statistics. The unordered types 0 and 12, and
    // bytea with statistics, return TZL_ERR_INVAL rather than a keep decision.
    const KeepCase cases[] = {
        // Operators, on int32 statistics 5..10.
        {"eq below", TZL_TYP_INT32, TZL_OP_EQ, lit_i(4), true, i32(5), i32(10), 4, 0, 0},
        {"eq min", TZL_TYP_INT32, TZL_OP_EQ, lit_i(5), true, i32(5), i32(10), 4, 0, 1},
        {"eq max", TZL_TYP_INT32, TZL_OP_EQ, lit_i(10), true, i32(5), i32(10), 4, 0, 1},
        {"eq above", TZL_TYP_INT32, TZL_OP_EQ, lit_i(11), true, i32(5), i32(10), 4, 0, 0},
        {"ne inside", TZL_TYP_INT32, TZL_OP_NE, lit_i(7), true, i32(5), i32(10), 4, 0, 1},
        {"ne constant", TZL_TYP_INT32, TZL_OP_NE, lit_i(7), true, i32(7), i32(7), 4, 0, 0},
        {"ne other constant", TZL_TYP_INT32, TZL_OP_NE, lit_i(8), true, i32(7), i32(7), 4, 0, 1},
        {"gt max", TZL_TYP_INT32, TZL_OP_GT, lit_i(10), true, i32(5), i32(10), 4, 0, 0},
        {"gt below max", TZL_TYP_INT32, TZL_OP_GT, lit_i(9), true, i32(5), i32(10), 4, 0, 1},
        {"ge max", TZL_TYP_INT32, TZL_OP_GE, lit_i(10), true, i32(5), i32(10), 4, 0, 1},
        {"ge above", TZL_TYP_INT32, TZL_OP_GE, lit_i(11), true, i32(5), i32(10), 4, 0, 0},
        {"lt min", TZL_TYP_INT32, TZL_OP_LT, lit_i(5), true, i32(5), i32(10), 4, 0, 0},
        {"lt above min", TZL_TYP_INT32, TZL_OP_LT, lit_i(6), true, i32(5), i32(10), 4, 0, 1},
        {"le min", TZL_TYP_INT32, TZL_OP_LE, lit_i(5), true, i32(5), i32(10), 4, 0, 1},
        {"le below", TZL_TYP_INT32, TZL_OP_LE, lit_i(4), true, i32(5), i32(10), 4, 0, 0},
        {"no statistics", TZL_TYP_INT32, TZL_OP_EQ, lit_i(99), false, {}, {}, 4, 0, 1},
        {"isnull without nulls", TZL_TYP_INT32, TZL_OP_ISNULL, {}, true, i32(5), i32(10), 4, 0, 0},
        {"isnull with nulls", TZL_TYP_INT32, TZL_OP_ISNULL, {}, true, i32(5), i32(10), 4, 1, 1},
        {"isnotnull all null", TZL_TYP_INT32, TZL_OP_ISNOTNULL, {}, false, {}, {}, 4, 4, 0},
        {"isnotnull some", TZL_TYP_INT32, TZL_OP_ISNOTNULL, {}, false, {}, {}, 4, 3, 1},
        {"isnull on bytea", TZL_TYP_BYTEA, TZL_OP_ISNULL, {}, false, {}, {}, 4, 0, 0},
        // Widths and signs.
        {"bool", TZL_TYP_BOOL, TZL_OP_EQ, lit_i(1), true, boolean(0), boolean(0), 4, 0, 0},
        {"bool 255", TZL_TYP_BOOL, TZL_OP_LE, lit_i(255), true, boolean(0), boolean(1), 4, 0, 1},
        {"int16 negative", TZL_TYP_INT16, TZL_OP_LT, lit_i(-300), true, i16(-300), i16(-1), 4, 0, 0},
        {"int16 negative keep", TZL_TYP_INT16, TZL_OP_LT, lit_i(-299), true, i16(-300), i16(-1), 4, 0, 1},
        {"date over int32", TZL_TYP_DATE, TZL_OP_GT, lit_i(-1), true, i32(-5), i32(-2), 4, 0, 0},
        {"int64 extremes", TZL_TYP_INT64, TZL_OP_GT, lit_i(INT64_MAX - 1), true, i64(INT64_MIN), i64(INT64_MAX), 4, 0, 1},
        {"timestamp", TZL_TYP_TIMESTAMP_MILLIS, TZL_OP_GE, lit_i(INT64_MIN), true, i64(INT64_MIN), i64(0), 4, 0, 1},
        {"int128 sign", TZL_TYP_INT128, TZL_OP_EQ, lit_l(0), true, i128(-1), i128((__int128)1 << 64), 4, 0, 1},
        {"int128 low half unsigned", TZL_TYP_INT128, TZL_OP_GT, lit_l(((__int128)1 << 64) + 1), true, i128(-1),
         i128((__int128)1 << 64), 4, 0, 0},
        {"int128 negative", TZL_TYP_INT128, TZL_OP_LT, lit_l(-((__int128)1 << 70)), true, i128(-((__int128)1 << 70)), i128(3), 4, 0, 0},
        // Floating point.
        {"float", TZL_TYP_FLOAT, TZL_OP_EQ, lit_f(2.5), true, flt(1.5f), flt(2.5f), 4, 0, 1},
        {"float above", TZL_TYP_FLOAT, TZL_OP_GE, lit_f(2.75), true, flt(1.5f), flt(2.5f), 4, 0, 0},
        {"double", TZL_TYP_DOUBLE, TZL_OP_LT, lit_f(-1e300), true, dbl(-1e300), dbl(1e300), 4, 0, 0},
        {"double infinities", TZL_TYP_DOUBLE, TZL_OP_GT, lit_f(1e308), true, dbl(-INFINITY), dbl(INFINITY), 4, 0, 1},
        {"nan literal eq", TZL_TYP_DOUBLE, TZL_OP_EQ, lit_f(kNaN), true, dbl(1), dbl(2), 4, 0, 0},
        {"nan literal gt", TZL_TYP_DOUBLE, TZL_OP_GT, lit_f(kNaN), true, dbl(1), dbl(2), 4, 0, 0},
        {"nan literal ne", TZL_TYP_DOUBLE, TZL_OP_NE, lit_f(kNaN), true, dbl(1), dbl(1), 4, 0, 1},
        {"nan literal without statistics", TZL_TYP_DOUBLE, TZL_OP_EQ, lit_f(kNaN), false, {}, {}, 4, 0, 1},
        // A NaN in the statistics orders nothing: keep.
        {"nan double max", TZL_TYP_DOUBLE, TZL_OP_GT, lit_f(5), true, dbl(1), dbl(kNaN), 4, 0, 1},
        {"nan double min", TZL_TYP_DOUBLE, TZL_OP_LT, lit_f(5), true, dbl(kNaN), dbl(9), 4, 0, 1},
        {"nan float both", TZL_TYP_FLOAT, TZL_OP_EQ, lit_f(5), true, flt(NAN), flt(NAN), 4, 0, 1},
        {"nan dec64", TZL_TYP_DEC64, TZL_OP_GT, lit_d64(5), true, d64nan(), d64nan(), 4, 0, 1},
        {"nan dec128", TZL_TYP_DEC128, TZL_OP_LE, lit_d128(1), true, d128(3), d128nan(), 4, 0, 1},
        // Decimals.
        {"dec64 inside", TZL_TYP_DEC64, TZL_OP_EQ, lit_d64(3), true, d64(1), d64(5), 4, 0, 1},
        {"dec64 above", TZL_TYP_DEC64, TZL_OP_GT, lit_d64(5), true, d64(1), d64(5), 4, 0, 0},
        {"dec128 below", TZL_TYP_DEC128, TZL_OP_LT, lit_d128(1), true, d128(1), d128(5), 4, 0, 0},
        {"dec128 inside", TZL_TYP_DEC128, TZL_OP_NE, lit_d128(1), true, d128(1), d128(5), 4, 0, 1},
        // Bounds leave NaNs out: 1..1 may hold a NaN, which is != 1.
        {"ne float constant", TZL_TYP_FLOAT, TZL_OP_NE, lit_f(1), true, flt(1), flt(1), 4, 0, 1},
        {"ne double constant", TZL_TYP_DOUBLE, TZL_OP_NE, lit_f(1), true, dbl(1), dbl(1), 4, 0, 1},
        {"ne dec64 constant", TZL_TYP_DEC64, TZL_OP_NE, lit_d64(1), true, d64(1), d64(1), 4, 0, 1},
        {"ne dec128 constant", TZL_TYP_DEC128, TZL_OP_NE, lit_d128(1), true, d128(1), d128(1), 4, 0, 1},
        // Text, compared against 40-byte images.
        {"cstr inside", TZL_TYP_CSTR, TZL_OP_EQ, lit_t("banana"), true, img("apple"), img("melon"), 4, 0, 1},
        {"cstr above", TZL_TYP_CSTR, TZL_OP_EQ, lit_t("zebra"), true, img("apple"), img("melon"), 4, 0, 0},
        {"cstr gt max", TZL_TYP_CSTR, TZL_OP_GT, lit_t("melon"), true, img("apple"), img("melon"), 4, 0, 0},
        {"cstr gt prefix", TZL_TYP_CSTR, TZL_OP_GT, lit_t("m"), true, img("apple"), img("melon"), 4, 0, 1},
        {"cstr empty", TZL_TYP_CSTR, TZL_OP_LT, lit_t(""), true, img(""), img("x"), 4, 0, 0},
        {"cstr ne constant", TZL_TYP_CSTR, TZL_OP_NE, lit_t("same"), true, img("same"), img("same"), 4, 0, 0},
        {"cstr long literal gt keeps", TZL_TYP_CSTR, TZL_OP_GT, lit_t(k45a.c_str()), true, img("a"), img(k40.c_str()), 4, 0, 1},
        {"cstr long literal lt prunes", TZL_TYP_CSTR, TZL_OP_LT, lit_t(k45a.c_str()), true, img("l"), img("z"), 4, 0, 0},
        {"cstr long literal ne", TZL_TYP_CSTR, TZL_OP_NE, lit_t(k45a.c_str()), true, img(k40.c_str()), img(k40.c_str()), 4, 0, 1},
        {"cstr long literal eq", TZL_TYP_CSTR, TZL_OP_EQ, lit_t(k45a.c_str()), true, img("a"), img("b"), 4, 0, 0},
        // No order to compare with.
        {"bytea with statistics", TZL_TYP_BYTEA, TZL_OP_EQ, {}, true, {}, {}, 4, 0, TZL_ERR_INVAL},
        {"bytea without statistics", TZL_TYP_BYTEA, TZL_OP_EQ, {}, false, {}, {}, 4, 0, 1},
        {"type 0", (tzl_typ_t)0, TZL_OP_EQ, lit_i(1), true, {}, {}, 4, 0, TZL_ERR_INVAL},
        {"type 12", (tzl_typ_t)12, TZL_OP_EQ, lit_i(1), true, {}, {}, 4, 0, TZL_ERR_INVAL},
    };
    // A fresh zeroed lens per case; only op and val are set, so every other field of the predicate
    // is zero.
    for (const auto& c : cases) {
        lens_t ln{};
        ln.op = c.op;
        ln.val = c.v;
        // Copies into locals so the call gets addresses of mutable data; null pointers stand for a
        // chunk without min/max, and the no-statistics rows expect those to be kept.
        tzl_datum_t mn = c.min, mx = c.max;
        int r = tzl_qualify(&ln, c.typ, c.nrow, c.nnull, c.hasminmax ? &mn : nullptr, c.hasminmax ? &mx : nullptr);
        // The case name goes into the failure message, so a failing row is identified among the
        // many rows.
        EXPECT_EQ(r, c.keep) << c.what;
    }
}

// A literal shorter than both bounds still has to be compared, even though neither image holds a
// NUL.
TEST(Qualify, ReadsATextImageWithoutATerminatorOnlyToItsEnd) {
    tzl_datum_t mn, mx;
    memset(&mn, 'q', sizeof mn);  // no NUL in all 48 bytes
    memset(&mx, 'q', sizeof mx);
    lens_t ln{};
    ln.op = TZL_OP_EQ;
    ln.val.t = "q";
    // "q" orders below the min image of repeated 'q', so EQ prunes and the expected result is 0.
    EXPECT_EQ(tzl_qualify(&ln, TZL_TYP_CSTR, 1, 0, &mn, &mx), 0);
}

// ---- adding predicates ----

struct Opened {
    // Members are destroyed in reverse order after the destructor body runs, so the scan is closed
    // before TempDir removes the file.
    TempDir d;
    tzl_scan_t* sc = nullptr;
    // Builds the File image, writes it as f.tzl and opens it; sc starts null, so the destructor
    // skips the close when the open never set it.
    explicit Opened(File f) {
        write_file(d / "f.tzl", f.build());
        EXPECT_EQ(tzl_scan_open(&sc, (d / "f.tzl").c_str()), TZL_OK);
    }
    ~Opened() { if (sc) tzl_scan_close(sc); }
};

// One column per type, plus the unordered type 12 as x and an int32 column u that the tests leave
// unrequired. Column numbers follow the list, from b at 0 to D at 10, and the cno checks rely on
// that order.
File all_types() {
    File f;
    f.cols = {coldef("b", TZL_TYP_BOOL),    coldef("s", TZL_TYP_INT16),  coldef("i", TZL_TYP_INT32),
              coldef("I", TZL_TYP_INT64),   coldef("L", TZL_TYP_INT128), coldef("f", TZL_TYP_FLOAT),
              coldef("F", TZL_TYP_DOUBLE),  coldef("y", TZL_TYP_BYTEA),  coldef("t", TZL_TYP_CSTR),
              coldef("d", TZL_TYP_DEC64),   coldef("D", TZL_TYP_DEC128), coldef("x", (tzl_typ_t)12),
              coldef("u", TZL_TYP_INT32)};
    return f;
}

// Every refused predicate must leave the scan as it was: nothing is stored and the file is not
// marked for pruning.
TEST(AddLens, RefusesBadPredicatesWithTheirCode) {
    Opened o(all_types());
    tzl_scan_t* sc = o.sc;
    // u is left out on purpose, while x is required, so "unknown type" is refused for its type and
    // not for being unrequired.
    for (const char* c : {"b", "s", "i", "I", "L", "f", "F", "y", "t", "d", "D", "x"})
        ASSERT_EQ(tzl_scan_add_required(sc, c), TZL_OK) << c;
    // The same two int32 literals serve every case; narg decides how many of them are read.
    tzl_datum_t v[2] = {i32(1), i32(2)};
    struct {
        const char* what;
        const char* col;
        int op, narg, expect;
    } cases[] = {
        {"unknown column", "nope", TZL_OP_EQ, 1, TZL_ERR_INVAL},
        {"unknown column, in-list", "nope", TZL_OP_IN, 2, TZL_ERR_INVAL},
        {"column not required", "u", TZL_OP_EQ, 1, TZL_ERR_LENS},
        {"column not required, in-list", "u", TZL_OP_IN, 2, TZL_ERR_LENS},
        {"operator 0", "i", 0, 1, TZL_ERR_LENS},
        {"operator 10", "i", 10, 1, TZL_ERR_LENS},
        {"eq without literal", "i", TZL_OP_EQ, 0, TZL_ERR_LENS},
        {"lt with two", "i", TZL_OP_LT, 2, TZL_ERR_LENS},
        {"isnull with one", "i", TZL_OP_ISNULL, 1, TZL_ERR_LENS},
        {"negative in-list", "i", TZL_OP_IN, -1, TZL_ERR_LENS},
        {"unknown type", "x", TZL_OP_EQ, 1, TZL_ERR_INVAL},
        {"unknown type, in-list", "x", TZL_OP_IN, 2, TZL_ERR_INVAL},
    };
    // In these cases a missing column gives TZL_ERR_INVAL even for an in-list, an unrequired
    // column or a wrong operator or argument count gives TZL_ERR_LENS, and a required column of
    // unknown type gives TZL_ERR_INVAL.
    for (auto& c : cases) EXPECT_EQ(tzl_scan_add_lens(sc, c.col, c.op, c.narg, v), c.expect) << c.what;
    // Not one of the twelve refusals stored a predicate.
    EXPECT_EQ(sc->nlens, 0);
    EXPECT_FALSE(sc->disqualify_file);
}

TEST(AddLens, NormalisesLiteralsByStoredType) {
    Opened o(all_types());
    tzl_scan_t* sc = o.sc;
    for (const char* c : {"b", "s", "i", "I", "L", "f", "F", "y", "t", "d", "D"}) ASSERT_EQ(tzl_scan_add_required(sc, c), TZL_OK);
    char text[] = "hello";
    char bytes[] = {'a', 0, 'b'};
    tzl_datum_t args[11];
    // With 0x77 in every unused byte, a read past a value's own width would change the stored
    // literal; the bool check, which expects 200, shows that only one byte is read, and read
    // unsigned.
    memset(args, 0x77, sizeof args);  // bytes beyond each value are noise
    // Read back as 200 and not -56, so the bool byte is taken as unsigned.
    args[0].raw[0] = (char)200;
    args[1].s = -2;
    args[2].i = -3;
    args[3].I = -4;
    args[4].L = -5;
    args[5].f = 1.5f;
    args[6].F = -2.25;
    // The embedded NUL means the bytea literal must be carried by its length and not by strlen.
    args[7].a.ptr = bytes;
    args[7].a.len = 3;
    args[8].t = text;
    args[9].dec64 = d64(7).dec64;
    args[10].dec128 = d128(8).dec128;
    const char* cols[] = {"b", "s", "i", "I", "L", "f", "F", "y", "t", "d", "D"};
    // Each EQ adds one predicate in call order, so lens[k] belongs to cols[k].
    for (int k = 0; k < 11; k++) ASSERT_EQ(tzl_scan_add_lens(sc, cols[k], TZL_OP_EQ, 1, &args[k]), TZL_OK) << cols[k];
    // A null literal array is accepted when narg is 0.
    ASSERT_EQ(tzl_scan_add_lens(sc, "i", TZL_OP_ISNULL, 0, nullptr), TZL_OK);
    // Overwriting the caller's buffers after the calls shows that the text and bytea literals were
    // copied: the predicates still hold "hello" and "a\0b".
    text[0] = 'j';
    bytes[0] = 'z';
    ASSERT_EQ(sc->nlens, 12);
    // Every integer width is widened into val.I with its sign kept (int16 -2 reads back as -2),
    // and int128 goes to val.L.
    EXPECT_EQ(sc->lens[0].val.I, 200);
    EXPECT_EQ(sc->lens[1].val.I, -2);
    EXPECT_EQ(sc->lens[2].val.I, -3);
    EXPECT_EQ(sc->lens[3].val.I, -4);
    EXPECT_TRUE(sc->lens[4].val.L == -5);
    EXPECT_EQ(sc->lens[5].val.F, 1.5);
    EXPECT_EQ(sc->lens[6].val.F, -2.25);
    EXPECT_EQ(sc->lens[7].val.a.len, 3);
    EXPECT_EQ(std::string(sc->lens[7].val.a.ptr, 3), std::string("a\0b", 3));
    EXPECT_STREQ(sc->lens[8].val.t, "hello");
    EXPECT_EQ(sc->lens[9].val.dec64.longs, d64(7).dec64.longs);
    EXPECT_EQ(sc->lens[10].val.dec128.longs[1], d128(8).dec128.longs[1]);
    EXPECT_EQ(sc->lens[11].op, TZL_OP_ISNULL);
    // The ISNULL predicate carries a zeroed literal.
    EXPECT_EQ(sc->lens[11].val.I, 0);
    // cno holds the column's index in the file, from 0 for b to 10 for D.
    for (int k = 0; k < 11; k++) EXPECT_EQ(sc->lens[k].cno, k);
}

// nlens is 2 when the list becomes a GE lo and LE hi pair, and 0 when the list adds nothing.
struct InCase {
    const char* what;
    const char* col;
    std::vector<tzl_datum_t> args;
    int nlens;  // predicates added
    tzl_datum_t lo, hi;
};

TEST(AddLens, TurnsInListsIntoTwoBounds) {
    // Example: int64 {3, 9, 1} becomes GE 1 and LE 9. NaN entries are skipped when the bounds are
    // chosen, so {NaN, 5, 2, NaN} gives 2..5 and a list of only NaNs adds no predicate at all. A
    // bytea list adds nothing either.
    const InCase cases[] = {
        {"int64", "I", {i64(3), i64(9), i64(1)}, 2, i64(1), i64(9)},
        {"int16", "s", {i16(-1), i16(5)}, 2, i16(-1), i16(5)},
        {"one literal", "i", {i32(4)}, 2, i32(4), i32(4)},
        {"ties keep the first", "i", {i32(4), i32(4)}, 2, i32(4), i32(4)},
        {"bool", "b", {boolean(1), boolean(0)}, 2, boolean(0), boolean(1)},
        {"int128", "L", {i128(5), i128(-((__int128)1 << 80)), i128((__int128)1 << 90)}, 2,
         i128(-((__int128)1 << 80)), i128((__int128)1 << 90)},
        {"double skips NaN", "F", {dbl(kNaN), dbl(5), dbl(2), dbl(kNaN)}, 2, dbl(2), dbl(5)},
        {"float skips NaN", "f", {flt(3), flt(NAN), flt(-1)}, 2, flt(-1), flt(3)},
        {"only NaN sets no bound", "F", {dbl(kNaN), dbl(kNaN)}, 0, {}, {}},
        {"one NaN sets no bound", "F", {dbl(kNaN)}, 0, {}, {}},
        {"dec64", "d", {d64(1), d64(5)}, 2, d64(1), d64(5)},
        {"dec64 skips NaN", "d", {d64nan(), d64(5), d64(1)}, 2, d64(1), d64(5)},
        {"dec128", "D", {d128(9), d128(2)}, 2, d128(2), d128(9)},
        {"bytea adds nothing", "y", {tzl_datum_t{}, tzl_datum_t{}}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        // A fresh file and scan per case, so the in-list bounds always land at lens[0] and
        // lens[1].
        Opened o(all_types());
        tzl_scan_t* sc = o.sc;
        // Return codes are ignored here; every name listed exists in all_types.
        for (const char* col : {"b", "s", "i", "I", "L", "f", "F", "y", "t", "d", "D"}) tzl_scan_add_required(sc, col);
        std::vector<tzl_datum_t> args = c.args;
        ASSERT_EQ(tzl_scan_add_lens(sc, c.col, TZL_OP_IN, (int)args.size(), args.data()), TZL_OK) << c.what;
        ASSERT_EQ(sc->nlens, c.nlens) << c.what;
        if (c.nlens == 0) continue;
        EXPECT_EQ(sc->lens[0].op, TZL_OP_GE) << c.what;
        EXPECT_EQ(sc->lens[1].op, TZL_OP_LE) << c.what;
        // The bounds equal the expected literals as a one-literal predicate
        // normalises them.
        tzl_datum_t lo = c.lo, hi = c.hi;
        // The expected bounds go through the one-literal EQ path into lens[2] and lens[3]; memcmp
        // over the whole lensval_t requires both paths to fill every byte the same way.
        ASSERT_EQ(tzl_scan_add_lens(sc, c.col, TZL_OP_EQ, 1, &lo), TZL_OK);
        ASSERT_EQ(tzl_scan_add_lens(sc, c.col, TZL_OP_EQ, 1, &hi), TZL_OK);
        EXPECT_EQ(memcmp(&sc->lens[0].val, &sc->lens[2].val, sizeof(lensval_t)), 0) << c.what << " lower bound";
        EXPECT_EQ(memcmp(&sc->lens[1].val, &sc->lens[3].val, sizeof(lensval_t)), 0) << c.what << " upper bound";
    }
}

TEST(AddLens, TextInListBoundsAreCopies) {
    Opened o(all_types());
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "t"), TZL_OK);
    char m[] = "m", b[] = "b", z[] = "z";
    tzl_datum_t args[3];
    args[0].t = m;
    args[1].t = b;
    args[2].t = z;
    // b and z are the least and greatest of m, b and z.
    ASSERT_EQ(tzl_scan_add_lens(sc, "t", TZL_OP_IN, 3, args), TZL_OK);
    // Overwriting the chosen buffers shows that the stored bounds are copies and not the caller's
    // pointers.
    b[0] = z[0] = '?';
    ASSERT_EQ(sc->nlens, 2);
    EXPECT_STREQ(sc->lens[0].val.t, "b");
    EXPECT_STREQ(sc->lens[1].val.t, "z");
}

TEST(AddLens, AnEmptyInListPrunesTheWholeFile) {
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    f.rowgroups = {{int32_chunk({1})}};
    Opened o(f);
    ASSERT_EQ(tzl_scan_add_required(o.sc, "a"), TZL_OK);
    // With narg 0 even an unknown column is accepted: an empty IN matches no row, so the scan ends
    // without returning a row group. With narg 2 the same column name is refused.
    EXPECT_EQ(tzl_scan_add_lens(o.sc, "not a column", TZL_OP_IN, 0, nullptr), TZL_OK);
    int n;
    tzl_page_t** pg;
    EXPECT_EQ(tzl_scan_next(o.sc, &n, &pg, true), TZL_END);
    // The end holds on a repeated call.
    EXPECT_EQ(tzl_scan_next(o.sc, &n, &pg, true), TZL_END);
    // Fetching by number ignores predicates.
    EXPECT_EQ(tzl_scan_rowgroup(o.sc, 0, &n, &pg, true), TZL_OK);
}

// ---- pruning during a scan ----

std::vector<int> scan_rowgroups(tzl_scan_t* sc, int* rc_out = nullptr) {
    // Pulls row groups until a code other than TZL_OK and records the first 32-bit value of the
    // last page. Callers require column a last, and in numbered() that value is the row group's
    // index.
    std::vector<int> got;
    int n, rc;
    tzl_page_t** pg;
    while ((rc = tzl_scan_next(sc, &n, &pg, false)) == TZL_OK) got.push_back(le32_load(pg[n - 1]->buf));
    // Receives the code that stopped the loop, so callers can tell a normal TZL_END from an error.
    if (rc_out) *rc_out = rc;
    return got;
}

// Column a holds the row group's number in every row; column v the values.
File numbered(const std::vector<std::vector<std::optional<int32_t>>>& groups) {
    // v is column 0 and a is column 1.
    File f;
    f.cols = {coldef("v", TZL_TYP_INT32), coldef("a", TZL_TYP_INT32)};
    for (size_t g = 0; g < groups.size(); g++) {
        // One entry per row of the group, each equal to the group's index g.
        std::vector<std::optional<int32_t>> num(groups[g].size(), (int32_t)g);
        f.rowgroups.push_back({int32_chunk(groups[g]), int32_chunk(num)});
    }
    return f;
}

// v spans 1..5, 12..20, and a null with 10. For GT 10, group 0 is pruned by its max of 5 and group
// 2 by its max of 10, since 10 > 10 fails, leaving only group 1.
TEST(ScanPruning, KeepsOnlyRowGroupsThatMayMatch) {
    Opened o(numbered({{1, 5}, {12, 20}, {std::nullopt, 10}}));
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    tzl_datum_t v = i32(10);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_GT, 1, &v), TZL_OK);
    EXPECT_EQ(scan_rowgroups(sc), std::vector<int>({1}));
}

TEST(ScanPruning, CombinesPredicatesAndFragments) {
    // The predicates GE 2 and LT 5 keep groups 1, 2 and 3 (v of 2, 3 and 4) and the all-null group
    // 5, which has no statistics. The fragment (1, 2) then leaves 1, 3 and 5 of those.
    Opened o(numbered({{1}, {2}, {3}, {4}, {5}, {std::nullopt}}));
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    tzl_datum_t lo = i32(2), hi = i32(5);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_GE, 1, &lo), TZL_OK);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_LT, 1, &hi), TZL_OK);
    ASSERT_EQ(tzl_scan_add_fragment(sc, 1, 2), TZL_OK);
    EXPECT_EQ(scan_rowgroups(sc), std::vector<int>({1, 3, 5}));  // 5: all null, no statistics
}

TEST(ScanPruning, EndsAtOnceWhenTheFileStatisticsExclude) {
    // No value exceeds 10 in any group, so the file-level check ends the scan before a row group
    // is started, and started stays false.
    Opened o(numbered({{1, 5}, {9}}));
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    tzl_datum_t v = i32(10);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_GT, 1, &v), TZL_OK);
    int rc;
    EXPECT_TRUE(scan_rowgroups(sc, &rc).empty());
    EXPECT_EQ(rc, TZL_END);
    EXPECT_FALSE(sc->started);
}

TEST(ScanPruning, NullPredicatesUseTheCounts) {
    // Group 0 has no nulls and fails ISNULL; group 2 is all null and fails ISNOTNULL. Both
    // predicates must hold, so only group 1, with one null and one value, is returned.
    Opened o(numbered({{1, 2}, {std::nullopt, 3}, {std::nullopt, std::nullopt}}));
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_ISNULL, 0, nullptr), TZL_OK);
    ASSERT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_ISNOTNULL, 0, nullptr), TZL_OK);
    EXPECT_EQ(scan_rowgroups(sc), std::vector<int>({1}));
}

TEST(ScanPruning, NeverPrunesColumnsWithoutStatistics) {
    // v gets nflag and loses min/max in every chunk; with literal 1000, each operator would prune
    // both groups (values up to 20) if statistics were present.
    File f = numbered({{1, 5}, {12, 20}});
    f.cols[0].nflag = true;
    for (auto& g : f.rowgroups) g[0].hasminmax = false;
    Opened o(f);
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    // Relies on the operator codes from TZL_OP_EQ to TZL_OP_LE being consecutive.
    for (int op = TZL_OP_EQ; op <= TZL_OP_LE; op++) {
        tzl_datum_t v = i32(1000);
        ASSERT_EQ(tzl_scan_add_lens(sc, "v", op, 1, &v), TZL_OK);
    }
    EXPECT_EQ(scan_rowgroups(sc), std::vector<int>({0, 1}));
}

TEST(ScanPruning, KeepsRowGroupsWhoseStatisticsAreNaN) {
    // A chunk whose first value is a NaN keeps NaN as its minimum and
    // maximum although it also holds 10.
    File f;
    f.cols = {coldef("x", TZL_TYP_DOUBLE), coldef("a", TZL_TYP_INT32)};
    Chunk x;
    double vals[] = {kNaN, 10.0};
    x.image.append((const char*)vals, sizeof vals);
    // Two 8-byte doubles fill bytes 0..15, so the null map starts at 16; the single zero byte that
    // follows is the map for the two rows.
    x.nmapoff = 16;
    x.image += '\0';
    x.nrow = 2;
    x.hasminmax = true;
    x.minval = dbl(kNaN);
    x.maxval = dbl(kNaN);
    f.rowgroups = {{x, int32_chunk({0, 0})}};
    // The file-level bounds of x are NaN too, so neither the file nor the chunk can be pruned on
    // them; cs[1], for column a, stays zeroed.
    colstat_t cs[2] = {};
    cs[0].hasminmax = 1;
    cs[0].minval = dbl(kNaN);
    cs[0].maxval = dbl(kNaN);
    f.stats = {cs[0], cs[1]};
    Opened o(f);
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "x"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    tzl_datum_t v = dbl(5.0);
    ASSERT_EQ(tzl_scan_add_lens(sc, "x", TZL_OP_GT, 1, &v), TZL_OK);
    // Group 0 is returned although GT 5 is checked against bounds that order nothing.
    EXPECT_EQ(scan_rowgroups(sc), std::vector<int>({0}));
}

// A double chunk of the given values (nullopt: null) with the bounds given.
Chunk double_chunk(const std::vector<std::optional<double>>& v, tzl_datum_t mn, tzl_datum_t mx) {
    // Writes 8 bytes per row (0.0 for a null) and then the null map, counting nulls in nnull. The
    // bounds come from the caller and are not computed, so a test can give bounds that disagree
    // with the values.
    Chunk c;
    std::vector<bool> isnull;
    for (auto& x : v) {
        double val = x.value_or(0);
        c.image.append((const char*)&val, 8);
        isnull.push_back(!x);
        c.nnull += !x;
    }
    c.nrow = (int32_t)v.size();
    // The map starts right after the value area, at 8 bytes per row.
    c.nmapoff = (int32_t)c.image.size();
    c.image += null_bitmap(isnull);
    c.hasminmax = true;
    c.minval = mn;
    c.maxval = mx;
    return c;
}

// File-level column statistics with the given bounds; nnull is zero unless the caller sets it.
colstat_t bounds(tzl_datum_t mn, tzl_datum_t mx) {
    colstat_t cs{};
    cs.hasminmax = 1;
    cs.minval = mn;
    cs.maxval = mx;
    return cs;
}

// Column bounds taken from the ordered chunk bounds alone say nothing of a
// chunk whose bounds are NaN (it holds NaN and 100 here), nor of a chunk
// whose bounds lie outside them: such a file is not skipped on them.
TEST(ScanPruning, ColumnBoundsThatMissAChunkDoNotSkipTheFile) {
    // Chunk 0 holds NaN and 100 under NaN bounds, and chunk 1 holds 1, a null and 3 under 1..3.
    // The file bounds of 1..3 would exclude GT 50, yet the 100 in chunk 0 must still be reached.
    File nanfirst;
    nanfirst.cols = {coldef("x", TZL_TYP_DOUBLE), coldef("a", TZL_TYP_INT32)};
    nanfirst.rowgroups = {{double_chunk({kNaN, 100.0}, dbl(kNaN), dbl(kNaN)), int32_chunk({0, 0})},
                          {double_chunk({1.0, std::nullopt, 3.0}, dbl(1), dbl(3)), int32_chunk({1, 1, 1})}};
    nanfirst.stats = {bounds(dbl(1), dbl(3)), colstat_t{}};
    nanfirst.stats[0].nnull = 1;
    // The same chunks, but the file bounds are NaN instead of 1..3.
    File nancol = nanfirst;
    nancol.stats[0] = bounds(dbl(kNaN), dbl(kNaN));
    nancol.stats[0].nnull = 1;
    // Chunk 0 holds 100 but the file bounds claim 1..3, so skipping the file on them would lose
    // chunk 0.
    File outside = numbered({{100}, {1, 3}});
    outside.stats = {bounds(i32(1), i32(3)), colstat_t{}};
    // As an in-list, {100, 200} becomes GE 100 and LE 200: chunk 1 (1..3) fails GE 100 and only
    // chunk 0 is kept. For "lt" 2, chunk 1 keeps through its min of 1 and chunk 0 through its NaN
    // bounds.
    const double big[] = {100, 200};

    struct {
        const char* what;
        File* f;
        int op;
        std::vector<tzl_datum_t> args;
        std::vector<int> want;
    } cases[] = {
        {"gt", &nanfirst, TZL_OP_GT, {dbl(50)}, {0}},
        {"eq", &nanfirst, TZL_OP_EQ, {dbl(100)}, {0}},
        {"ge", &nanfirst, TZL_OP_GE, {dbl(100)}, {0}},
        {"in", &nanfirst, TZL_OP_IN, {dbl(big[0]), dbl(big[1])}, {0}},
        {"lt", &nanfirst, TZL_OP_LT, {dbl(2)}, {0, 1}},
        {"gt, NaN column bounds", &nancol, TZL_OP_GT, {dbl(50)}, {0}},
        {"eq, NaN column bounds", &nancol, TZL_OP_EQ, {dbl(100)}, {0}},
        {"int32 chunk outside", &outside, TZL_OP_GT, {i32(50)}, {0}},
        {"int32 chunk outside, eq", &outside, TZL_OP_EQ, {i32(100)}, {0}},
    };
    for (auto& c : cases) {
        // Labels every failure inside this iteration with the case name.
        SCOPED_TRACE(c.what);
        Opened o(*c.f);
        tzl_scan_t* sc = o.sc;
        // Column 0 is x in the double files and v in the int32 one, so the name is read from the
        // opened scan.
        const char* col = sc->coldef[0].name;
        ASSERT_EQ(tzl_scan_add_required(sc, col), TZL_OK);
        ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
        std::vector<tzl_datum_t> args = c.args;
        ASSERT_EQ(tzl_scan_add_lens(sc, col, c.op, (int)args.size(), args.data()), TZL_OK);
        EXPECT_EQ(scan_rowgroups(sc), c.want);
    }
}

TEST(ScanPruning, PassesOnAPredicateThatCannotCompare) {
    File f = numbered({{1}, {2}});
    // The chunks still carry min/max from int32_chunk.
    f.cols[0].typ = (tzl_typ_t)12;  // statistics present, type without order
    Opened o(f);
    tzl_scan_t* sc = o.sc;
    ASSERT_EQ(tzl_scan_add_required(sc, "v"), TZL_OK);
    // A predicate on such a column cannot be added...
    tzl_datum_t v = i32(1);
    EXPECT_EQ(tzl_scan_add_lens(sc, "v", TZL_OP_EQ, 1, &v), TZL_ERR_INVAL);
    // ...but a bytea predicate can, and it fails the scan when the file
    // holds statistics for it.
    File g = numbered({{1}, {2}});
    // The int32 chunks keep their min/max under a bytea type; tzl_qualify answers TZL_ERR_INVAL
    // for bytea with statistics, and tzl_scan_next passes that code on.
    g.cols[0].typ = TZL_TYP_BYTEA;
    Opened p(g);
    ASSERT_EQ(tzl_scan_add_required(p.sc, "v"), TZL_OK);
    tzl_datum_t b{};
    b.a.ptr = "x";
    b.a.len = 1;
    ASSERT_EQ(tzl_scan_add_lens(p.sc, "v", TZL_OP_EQ, 1, &b), TZL_OK);
    int n;
    tzl_page_t** pg;
    EXPECT_EQ(tzl_scan_next(p.sc, &n, &pg, false), TZL_ERR_INVAL);

    // The fragment applies first: row groups outside it are not tested.
    g.rowgroups[1][0].hasminmax = false;
    Opened q(g);
    ASSERT_EQ(tzl_scan_add_required(q.sc, "v"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_lens(q.sc, "v", TZL_OP_EQ, 1, &b), TZL_OK);
    ASSERT_EQ(tzl_scan_add_fragment(q.sc, 1, 2), TZL_OK);
    EXPECT_EQ(tzl_scan_next(q.sc, &n, &pg, false), TZL_OK);
    EXPECT_EQ(tzl_scan_next(q.sc, &n, &pg, false), TZL_END);
}

}  // namespace
