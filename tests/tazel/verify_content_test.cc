// Verifying a file's records against its bytes: every file the writer makes
// passes, and files whose hashes match but whose layout, chunks or
// statistics do not (a faulty writer's) are refused.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "raw_file.h"
#include "scan_fixture.h"
#include "writer_util.h"

namespace {

using scanfx::Raw;
using scanfx::TempDir;
using wt::Cell;
using wt::Col;

// ---- writer-made files ----

struct Rng {
    // Whole state of the xorshift generator. A state of zero would stay zero on every step, so the
    // test seeds it with a nonzero constant.
    uint64_t s;
    // Each call applies the shift-and-xor steps 13, 7 and 17 to the state and returns the new
    // state. With a fixed seed the sequence is the same on every run, so a failing "file N" trace
    // can be reproduced.
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Remainder of the next draw, in 0..n-1. n must not be zero.
    uint64_t below(uint64_t n) { return next() % n; }
};

// Fourteen types. The random test picks among them with "% 14", so that count must change with
// this list.
const tzl_typ_t ALL_TYPES[] = {
    TZL_TYP_BOOL,  TZL_TYP_INT16, TZL_TYP_INT32, TZL_TYP_INT64, TZL_TYP_INT128,
    TZL_TYP_FLOAT, TZL_TYP_DOUBLE, TZL_TYP_BYTEA, TZL_TYP_CSTR, TZL_TYP_DEC64,
    TZL_TYP_DEC128, TZL_TYP_DATE, TZL_TYP_TIME_MILLIS, TZL_TYP_TIMESTAMP_MILLIS,
};

// Values a column of one type is drawn from: the edges of each type (NaN,
// signed zeros, infinities, extremes, texts around the 40 bytes an image
// keeps, decimals of other scales and any bits) mixed with ordinary ones.
// Texts live in the generator so that cells can point at them.
struct ValueGen {
    // Every draw, including the choice between edge and ordinary values, comes from this one
    // generator, so values depend on the order of calls.
    Rng rng;
    // One entry for each text or byte-string cell drawn. Cells keep raw pointers into these
    // strings, so the vector must not reallocate once pointers are taken; the caller reserves room
    // first.
    std::vector<std::string> texts;
    int sign = 0;      // of ordinary decimals: -1 negative, else not
    bool plain = false;  // ordinary values only: decimals of one sign and exponent


    // Draws x once for the value. Unless plain is set, it also draws the kind: 0 (one time in
    // four) takes an edge value from the type's table, 1 gives the decimals any bits, and 2 or 3
    // give ordinary values. The switch is on the stored part of the type, so any type whose stored
    // part matches a case is drawn as that case.
    Cell value(tzl_typ_t typ) {
        const uint64_t x = rng.next();
        const int edge = plain ? 3 : (int)rng.below(4);  // 0: an edge value, else ordinary
        switch (TZL_TYP_STORED(typ)) {
        // Only the low bit is used, so bools are 0 or 1.
        case TZL_TYP_BOOL: return wt::Bool((uint8_t)(x & 1));
        case TZL_TYP_INT16: {
            const int16_t e[] = {INT16_MIN, INT16_MAX, 0, -1};
            // An edge value is picked from the four by x % 4. An ordinary value is x cut to its
            // low 16 bits, so any int16 may come out.
            return wt::I16(edge == 0 ? e[x % 4] : (int16_t)x);
        }
        case TZL_TYP_INT32: {
            const int32_t e[] = {INT32_MIN, INT32_MAX, 0, -1};
            // Ordinary int32 values stay in -1000..999. For example, x % 2000 = 5 gives -995.
            return wt::I32(edge == 0 ? e[x % 4] : (int32_t)(x % 2000) - 1000);
        }
        case TZL_TYP_INT64: {
            const int64_t e[] = {INT64_MIN, INT64_MAX, 0, -1};
            // Ordinary int64 values are the whole 64 bits of x, of either sign.
            return wt::I64(edge == 0 ? e[x % 4] : (int64_t)x);
        }
        case TZL_TYP_INT128: {
            // Built through the unsigned type so that no shift runs into the sign bit. -max - 1 is
            // then the smallest __int128.
            const __int128 max = (__int128)(((unsigned __int128)1 << 127) - 1);
            // UINT64_MAX as an __int128 is a positive value whose high 64 bits are zero, just past
            // the int64 range.
            const __int128 e[] = {-max - 1, max, (__int128)UINT64_MAX, -1};
            // An ordinary value puts x in the high half and a second draw in the low half, so this
            // case takes one extra draw from rng.
            return wt::I128(edge == 0 ? e[x % 4] : (__int128)((unsigned __int128)x << 64 | rng.next()));
        }
        case TZL_TYP_FLOAT: {
            // Eight edges: NaN, both zeros, both infinities, a subnormal (FLT_MIN / 4) and both
            // finite extremes. They are picked by x % 8.
            const float e[] = {NAN, -0.0f, 0.0f, INFINITY, -INFINITY, FLT_MIN / 4, -FLT_MAX, FLT_MAX};
            // Ordinary floats are multiples of 1/8 in -1250..1249.875, which the type holds
            // exactly. For example, x % 20000 = 3 gives (3 - 10000) / 8 = -1249.625.
            return wt::F32(edge == 0 ? e[x % 8] : (float)((int64_t)(x % 20000) - 10000) / 8);
        }
        case TZL_TYP_DOUBLE: {
            const double e[] = {NAN, -0.0, 0.0, INFINITY, -INFINITY, DBL_MIN / 4, -DBL_MAX, DBL_MAX};
            // Same scheme as float, over the double edges.
            return wt::F64(edge == 0 ? e[x % 8] : (double)((int64_t)(x % 20000) - 10000) / 8);
        }
        case TZL_TYP_CSTR: {
            // lengths around 40, bytes above 0x7f (compared unsigned), a
            // shared prefix so that images cut at 40 bytes tie
            size_t len = edge == 0 ? 38 + x % 6 : x % 12;
            // An edge text starts with 38 'p's and is 38..43 bytes long, so its 40-byte image
            // either holds all of it or cuts it. Texts that share the prefix tie on the image.
            // Ordinary texts are 0..11 bytes.
            std::string t = edge == 0 ? std::string(38, 'p') : std::string();
            while (t.size() < len) t += (char)(1 + rng.below(255));
            t.resize(len);
            // The caller finds this text as texts.size() - 1, right after the call.
            texts.push_back(t);
            // Placeholder. The pointer cannot be set yet, because the vector may still be growing
            // while the pool is filled.
            return wt::Text(nullptr);  // pointed at its text by the caller
        }
        case TZL_TYP_BYTEA: {
            std::string t;
            // Zero to eight bytes of any value, NUL included. The length goes in the cell and is
            // not found by a terminator.
            for (size_t n = x % 9; n > 0; n--) t += (char)rng.below(256);
            texts.push_back(t);
            return wt::Bytes(nullptr, (int32_t)t.size());
        }
        case TZL_TYP_DEC64: {
            // Eight edge decimals: equal values with different exponents, both zeros, both
            // infinities, and a small negative.
            const char* e[] = {"1.5", "1.50", "-0", "0", "1E+3", "-Infinity", "Infinity", "-0.001"};
            // x % 9 == 8 gives NaN, otherwise e[x % 8]. For example, x = 17 gives NaN, and x = 16
            // gives e[0], "1.5".
            if (edge == 0) return x % 9 == 8 ? wt::Dec64NaN() : wt::Dec64(e[x % 8]);
            if (edge == 1) {  // any bits: other cohorts, non-canonical declets
                // Starts from a valid dec64 cell so that every field other than the bits is set as
                // for the type.
                Cell c = wt::Dec64("0");
                c.d.dec64.longs = rng.next();
                return c;
            }
            // Ordinary decimals always have two digits after the point, so they share one
            // exponent. The column's sign is applied to all of them.
            char buf[40];
            // For example, sign -1, x % 10000 = 42 and a draw of 7 give "-42.07".
            snprintf(buf, sizeof buf, "%s%lld.%02d", sign < 0 ? "-" : "", (long long)(x % 10000),
                     (int)(rng.below(100)));
            return wt::Dec64(buf);
        }
        case TZL_TYP_DEC128: {
            const char* e[] = {"1.5", "1.50", "-0", "1E+6000", "-Infinity", "0.000000000000000000000000000001"};
            // Seven edge choices: x % 7 == 6 gives NaN, otherwise e[x % 6].
            if (edge == 0) return x % 7 == 6 ? wt::Dec128NaN() : wt::Dec128(e[x % 6]);
            if (edge == 1) {
                Cell c = wt::Dec128("0");
                // Both 64-bit words are random, so any 128-bit pattern may be stored.
                c.d.dec128.longs[0] = rng.next();
                c.d.dec128.longs[1] = rng.next();
                return c;
            }
            char buf[40];
            // Three fractional digits. For example, x % 1000000 = 123456 and a draw of 5 give
            // "123456.005".
            snprintf(buf, sizeof buf, "%s%lld.%03d", sign < 0 ? "-" : "", (long long)(x % 1000000),
                     (int)(rng.below(1000)));
            return wt::Dec128(buf);
        }
        }
        // Reached only for a stored type that no case above handles.
        return wt::Null();
    }
};

// Fixture that supplies the temporary directory with Write and Path.
class VerifyWritten : public wt::TmpDirTest {};

// Random tables of every type, flag, null rate and size the writer meets,
// also runs of one value (compressed chunks): the verification must accept
// each file the writer makes, and the split directory made of it.
TEST_F(VerifyWritten, AcceptsEveryFileTheWriterMakes) {
    // Fixed seed, so all 120 files are the same on every run. Texts start empty, with the defaults
    // for sign and plain.
    ValueGen gen{{0x9e3779b97f4a7c15ULL}, {}};
    // Zero rows and the single row are edge sizes; 5000 rows gives larger chunks.
    const int nrows[] = {0, 1, 7, 64, 300, 5000};
    // Null rates run from none to every row, so columns of all nulls are also written.
    const double null_rate[] = {0, 0.05, 0.5, 1};
    // A fresh table is drawn for each file. The trace names the file number on failure.
    for (int file = 0; file < 120; file++) {
        SCOPED_TRACE("file " + std::to_string(file));
        // One to five columns.
        const int ncol = 1 + (int)gen.rng.below(5);
        std::vector<Col> cols;
        std::vector<double> nulls;
        std::vector<int> runs;  // 0: every row drawn, else a pool of that many values
        std::vector<std::string> names;
        // All names are built before any Col takes a c_str pointer to them, so pushing a name can
        // no longer move an earlier name's buffer.
        for (int c = 0; c < ncol; c++) names.push_back("c" + std::to_string(c));
        for (int c = 0; c < ncol; c++) {
            // The type goes round the list by file * 5 + c. For example, file 3, column 1 gives 16
            // % 14 = 2, INT32. Over the files every type meets every column position. The third
            // field is set in half the columns and the fourth in a quarter.
            cols.push_back({names[c].c_str(), ALL_TYPES[(file * 5 + c) % 14], gen.rng.below(2) == 0,
                            gen.rng.below(4) == 0});
            nulls.push_back(null_rate[gen.rng.below(4)]);
            // About one column in three draws every row from a pool of 1..3 values, which gives
            // long runs of repeats.
            runs.push_back(gen.rng.below(3) == 0 ? 1 + (int)gen.rng.below(3) : 0);
        }
        const int nrow = nrows[gen.rng.below(6)];
        gen.texts.clear();
        // Room for one text per cell, plus at most 3 pool texts per column for up to 5 columns,
        // which is below 64. No pointer taken into texts is moved later.
        gen.texts.reserve((size_t)nrow * (size_t)ncol + 64);
        std::vector<std::vector<Cell>> pool(ncol);
        // Index in texts of each pool value's text. It is read only for text and byte-string
        // columns.
        std::vector<std::vector<size_t>> pool_text(ncol);
        std::vector<int> signs;
        std::vector<bool> plain;
        for (int c = 0; c < ncol; c++) {
            // Sign and plain are fixed per column, so a plain column's ordinary decimals all share
            // one sign and one exponent.
            signs.push_back(gen.rng.below(2) ? -1 : 1);
            plain.push_back(gen.rng.below(3) == 0);
        }
        // Pools are drawn before any row, and their texts stay in texts for the whole file.
        for (int c = 0; c < ncol; c++)
            for (int k = 0; k < runs[c]; k++) {
                // The generator is shared by all columns, so the column's settings are restored
                // before each draw.
                gen.sign = signs[c];
                gen.plain = plain[c];
                pool[c].push_back(gen.value(cols[c].typ));
                pool_text[c].push_back(gen.texts.size() - 1);
            }
        std::vector<std::vector<Cell>> rows((size_t)nrow, std::vector<Cell>((size_t)ncol));
        for (int r = 0; r < nrow; r++) {
            for (int c = 0; c < ncol; c++) {
                Cell v;
                size_t text;
                // A pool column copies one of its few values. A cell copy shares the text pointer,
                // so each repeat points at the pool's single string.
                if (runs[c]) {
                    size_t k = gen.rng.below((uint64_t)runs[c]);
                    v = pool[c][k];
                    text = pool_text[c][k];
                } else {
                    gen.sign = signs[c];
                    gen.plain = plain[c];
                    v = gen.value(cols[c].typ);
                    // The text just pushed by value() belongs to this cell.
                    text = gen.texts.size() - 1;
                }
                int st = TZL_TYP_STORED(cols[c].typ);
                // Now that texts will no longer grow past its reserve, the placeholder is pointed
                // at its string.
                if (st == TZL_TYP_CSTR) v.d.t = gen.texts[text].c_str();
                if (st == TZL_TYP_BYTEA) v.d.a.ptr = gen.texts[text].data();
                // below(1000) is 0..999, so rate 0 never nulls, rate 1 always does, and rate 0.05
                // nulls on draws 0..49, that is 50 in 1000.
                if ((double)gen.rng.below(1000) < nulls[c] * 1000) v = wt::Null();
                rows[r][c] = v;
            }
        }
        // The same file name each time; every round replaces the last file.
        std::string p = Write("w.tzl", cols, rows);
        // The file as written must pass before it is split.
        ASSERT_EQ(TZL_OK, tzl_verify(p.c_str()));
        std::string d = Path("w.split");
        // The split directory made from the file must pass too.
        ASSERT_EQ(TZL_OK, tzlx_split(d.c_str(), p.c_str()));
        ASSERT_EQ(TZL_OK, tzl_verify(d.c_str()));
        // Removed so that the next round splits into an empty path again.
        ASSERT_EQ(0, system(("rm -rf '" + d + "'").c_str()));
    }
}

// Chunks whose bounds take a rule of their own: NaNs first, inside or
// alone, signed zeros, infinities, decimals equal in value, texts cut at
// 40 bytes and bytes above 0x7f, extremes of every integer.
TEST_F(VerifyWritten, AcceptsChunksOfEdgeValues) {
    // Kept in variables so each case can pass the same NaN into its cells.
    const float fnan = NAN;
    const double dnan = NAN;
    // Largest __int128, built through the unsigned type so no shift reaches the sign bit.
    const __int128 i128max = (__int128)(((unsigned __int128)1 << 127) - 1);
    // a50 and a41 share their first 40 bytes, so their images tie, while b39 fits whole. These
    // three test how bounds on cut texts are judged.
    std::string a50(50, 'a'), b39(39, 'b'), a41(41, 'a');
    struct Case {
        const char* what;
        Col col;
        std::vector<Cell> values;
    } cases[] = {
        {"float only NaN", {"c", TZL_TYP_FLOAT, false, false}, {wt::F32(fnan), wt::Null(), wt::F32(fnan)}},
        {"double only NaN, no null", {"c", TZL_TYP_DOUBLE, false, false}, {wt::F64(dnan), wt::F64(dnan)}},
        {"float NaN first", {"c", TZL_TYP_FLOAT, false, false}, {wt::F32(fnan), wt::F32(1.5f), wt::F32(-2)}},
        {"double NaN inside", {"c", TZL_TYP_DOUBLE, false, false}, {wt::F64(3), wt::F64(dnan), wt::F64(-INFINITY)}},
        {"double zeros", {"c", TZL_TYP_DOUBLE, false, false}, {wt::F64(0.0), wt::F64(-0.0), wt::F64(1)}},
        {"double negative zero after a null", {"c", TZL_TYP_DOUBLE, false, false},
         {wt::Null(), wt::F64(-0.0), wt::F64(0.0)}},
        {"double infinities", {"c", TZL_TYP_DOUBLE, false, false}, {wt::F64(INFINITY), wt::F64(-INFINITY)}},
        {"double NaN with nflag", {"c", TZL_TYP_DOUBLE, false, true}, {wt::F64(dnan), wt::F64(1)}},
        {"dec64 only NaN", {"c", TZL_TYP_DEC64, false, false}, {wt::Dec64NaN(), wt::Null()}},
        {"dec64 NaN first", {"c", TZL_TYP_DEC64, false, false}, {wt::Dec64NaN(), wt::Dec64("-3"), wt::Dec64("7")}},
        {"dec64 equal values", {"c", TZL_TYP_DEC64, false, false},
         {wt::Dec64("1.50"), wt::Dec64("1.5"), wt::Dec64("1.2"), wt::Dec64("1.20")}},
        {"dec64 signed zeros", {"c", TZL_TYP_DEC64, false, false}, {wt::Dec64("-0"), wt::Dec64("0"), wt::Dec64("-0.00")}},
        {"dec64 infinities", {"c", TZL_TYP_DEC64, false, false}, {wt::Dec64("Infinity"), wt::Dec64("-Infinity")}},
        {"dec128 only NaN", {"c", TZL_TYP_DEC128, false, false}, {wt::Dec128NaN(), wt::Null()}},
        {"dec128 NaN first", {"c", TZL_TYP_DEC128, false, false},
         {wt::Dec128NaN(), wt::Dec128("1E+10"), wt::Dec128("-1"), wt::Dec128("0")}},
        {"cstr cut at 40", {"c", TZL_TYP_CSTR, false, false},
         {wt::Text(b39.c_str()), wt::Text(a50.c_str()), wt::Text(a41.c_str()), wt::Text("c")}},
        {"cstr empty text", {"c", TZL_TYP_CSTR, false, false}, {wt::Text("x"), wt::Text(""), wt::Null()}},
        {"cstr high bytes", {"c", TZL_TYP_CSTR, false, false}, {wt::Text("\xff"), wt::Text("\x01"), wt::Text("\x80" "a")}},
        {"bool", {"c", TZL_TYP_BOOL, false, false}, {wt::Bool(1), wt::Null(), wt::Bool(0)}},
        {"int16 extremes", {"c", TZL_TYP_INT16, false, false}, {wt::I16(INT16_MAX), wt::I16(INT16_MIN)}},
        {"int64 extremes", {"c", TZL_TYP_INT64, false, false}, {wt::I64(INT64_MAX), wt::I64(INT64_MIN)}},
        {"int128 extremes", {"c", TZL_TYP_INT128, false, false},
         {wt::I128(-i128max - 1), wt::I128(i128max), wt::I128((__int128)UINT64_MAX)}},
        {"all null", {"c", TZL_TYP_INT32, false, false}, {wt::Null(), wt::Null()}},
        {"bytea", {"c", TZL_TYP_BYTEA, false, false}, {wt::Bytes("", 0), wt::Bytes("\0z", 2), wt::Null()}},
    };
    // Each case is written as a single column, one row per value, and must be accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<Cell>> rows;
        for (const Cell& v : c.values) rows.push_back({v});
        EXPECT_EQ(TZL_OK, tzl_verify(Write("e.tzl", {c.col}, rows).c_str()));
    }
    // and a file without rows
    EXPECT_EQ(TZL_OK, tzl_verify(Write("none.tzl", {{"c", TZL_TYP_DEC64, false, false}}, {}).c_str()));
}

// Several row groups, the first chunks of their columns compressed, and
// the same as a split directory.
TEST_F(VerifyWritten, AcceptsFilesOfSeveralRowGroups) {
    // Rows of about 300 KB of text, so that 250 of them take at least three row groups, as
    // asserted below.
    std::string big(300000, 'b');
    std::vector<std::vector<Cell>> rows;
    for (int r = 0; r < 250; r++) {
        // Sets the first 250 bytes to 'c'. The texts are copied only after this loop, so each one
        // carries all of them.
        big[(size_t)r] = 'c';
        // The text cell is a placeholder until the texts exist. k cycles 0, 1, 2, and every fifth
        // row of v is null.
        rows.push_back({wt::Text(nullptr), wt::I32(r % 3), r % 5 ? wt::F64(r / 2.0) : wt::Null()});
    }
    // All copies are made before any pointer is taken, so none of them moves afterwards.
    std::vector<std::string> texts(250, big);
    for (int r = 0; r < 250; r++) {
        // Only the first byte differs, cycling A..Z. Most of each text repeats, which lets the
        // text chunks compress.
        texts[r][0] = (char)('A' + r % 26);
        rows[r][0].d.t = texts[r].c_str();
    }
    std::string p = Write("big.tzl", {{"t", TZL_TYP_CSTR, true, false}, {"k", TZL_TYP_INT32, false, false},
                                      {"v", TZL_TYP_DOUBLE, false, false}},
                          rows);
    tzl_filestat_t st;
    ASSERT_EQ(TZL_OK, tzl_filestat(&st, p.c_str()));
    // Several row groups are needed for the check across groups to be exercised.
    ASSERT_GE(st.nrowgroup, 3);
    // Fewer stored bytes than raw bytes shows that some chunk was compressed.
    ASSERT_LT(st.zbyte, st.nbyte);
    EXPECT_EQ(TZL_OK, tzl_verify(p.c_str()));
    // The split directory of a file with several row groups must also pass.
    ASSERT_EQ(TZL_OK, tzlx_split(Path("big.split").c_str(), p.c_str()));
    EXPECT_EQ(TZL_OK, tzl_verify(Path("big.split").c_str()));
}

// ---- files that hash correctly and lie ----

enum { ID, A, B, T, C, N, Y, Q, D, F };

// One row group of 40 rows: id 1..40, two equal int32 columns with nulls,
// texts with nulls, long texts stored compressed, an nflag column, byte
// strings and decimals with nulls, bools, and doubles with their bounds
// amid the rows.
class VerifyForged : public wt::TmpDirTest {
  protected:
    std::string Base() {
        // The cells point into these strings.
        std::vector<std::string> texts;
        // Exactly two texts per row for 40 rows. With room for all 80 reserved, no push moves a
        // string a cell already points at.
        texts.reserve(80);  // the cells point into it
        std::vector<std::vector<Cell>> rows;
        for (int r = 0; r < 40; r++) {
            char buf[32];
            // A short tag such as "t07" for row 7.
            snprintf(buf, sizeof buf, "t%02d", r);
            texts.push_back(buf);
            const char* tt = texts.back().c_str();
            // 200 'x's and the tag: long and repetitive, so the "c" column compresses. All 40-byte
            // images of these texts are the same run of 'x's.
            texts.push_back(std::string(200, 'x') + buf);
            const char* ct = texts.back().c_str();
            // Null when r % 7 == 3 (rows 3, 10, 17, 24, 31 and 38), otherwise r * 3 - 50, in
            // -50..67. Columns a and b get the same cell, so their chunks are byte for byte the
            // same.
            Cell a = r % 7 == 3 ? wt::Null() : wt::I32(r * 3 - 50);
            // buf is reused only after its tag was copied into texts, so the cells keep the tag.
            // This gives decimals such as "7.07", all with two fractional digits.
            snprintf(buf, sizeof buf, "%d.%02d", r, r);
            // Rows 6, 19 and 32 are null in both y and d.
            const bool n13 = r % 13 == 6;
            // t is null where r % 11 == 5 (rows 5, 16, 27 and 38). y holds the tag's 3 bytes. 17
            // shares no factor with 40, so f takes each quarter from 0 to 9.75 once: the largest
            // (9.75) is at row 2 and the smallest (0) at row 35.
            rows.push_back({wt::I64(r + 1), a, a, r % 11 == 5 ? wt::Null() : wt::Text(tt), wt::Text(ct),
                            wt::I32(r), n13 ? wt::Null() : wt::Bytes(tt, 3), wt::Bool((uint8_t)(r % 2)),
                            n13 ? wt::Null() : wt::Dec64(buf), wt::F64((r * 17 + 5) % 40 / 4.0)});
        }
        std::string p = Write("base.tzl", {{"id", TZL_TYP_INT64, false, false},
                                           {"a", TZL_TYP_INT32, false, false},
                                           {"b", TZL_TYP_INT32, false, false},
                                           {"t", TZL_TYP_CSTR, false, false},
                                           {"c", TZL_TYP_CSTR, true, false},
                                           {"n", TZL_TYP_INT32, false, true},
                                           {"y", TZL_TYP_BYTEA, false, false},
                                           {"q", TZL_TYP_BOOL, false, false},
                                           {"d", TZL_TYP_DEC64, false, false},
                                           {"f", TZL_TYP_DOUBLE, false, false}},
                              rows);
        // The forgeries work on the bytes, so the fixture returns the file's contents, not its
        // path.
        return scanfx::read_file(p);
    }

    // Writes the forged bytes to one fixed path and returns only the code tzl_verify gives.
    int Verify(const std::string& bytes) {
        std::string p = Path("v.tzl");
        // The same path is rewritten for each forgery, so the last bytes written are what is
        // verified.
        scanfx::write_file(p, bytes);
        return tzl_verify(p.c_str());
    }

    // As Verify, with the reason it gives.
    int Verify(const std::string& bytes, std::string* why) {
        std::string p = Path("v.tzl");
        scanfx::write_file(p, bytes);
        char buf[512];
        // The reason is kept so each forgery can be tied to the exact check that refused it, not
        // merely to some refusal.
        int rc = tzl_verify_ex(p.c_str(), buf, sizeof buf);
        *why = buf;
        return rc;
    }
};

// A named change to a good file, and the reason verification must give for refusing it.
struct Forgery {
    const char* what;
    std::function<void(Raw&)> apply;
    const char* why;  // the reason tzl_verify_ex gives

    // Returns a copy with its reason set, so the helpers below can leave the reason null and have
    // it added in line.
    Forgery says(const char* reason) const {
        Forgery f = *this;
        f.why = reason;
        return f;
    }
};

// Lowers the maximum of chunk (0, c) and of its column to the chunk's
// minimum, or raises the minimum to the maximum: bounds that leave values
// out, whatever the type.
void squeeze(Raw& r, int c, bool max) {
    // Chunk and column statistics get the same bound, so their agreement still holds and only the
    // bounds-against-values check can refuse the file.
    colmeta_t m = r.cm(0, c);
    colstat_t s = r.cs(c);
    if (max) {
        // With several distinct values, a maximum equal to the minimum must leave some value above
        // it.
        m.maxval = s.maxval = m.minval;
    } else {
        m.minval = s.minval = m.maxval;
    }
    r.cm(0, c, m);
    r.cs(c, s);
}

// Forgeries that read one record of the base file, change it and write it
// back: chunk record (0, c), the statistics of column c, the two together,
// the first row-group record, the definition of column c.
template <typename R>
Forgery edit(const char* what, std::function<int64_t(const Raw&)> at, std::function<void(R&)> set) {
    return {what,
            [at, set](Raw& r) {
                // The offset is computed on each access, and the record is read as R, changed and
                // written back in place. The file length stays the same.
                R x = r.get<R>(at(r));
                set(x);
                r.put(at(r), x);
            },
            nullptr};
}
Forgery on_chunk(const char* what, int c, std::function<void(colmeta_t&)> set) {
    return edit<colmeta_t>(what, [c](const Raw& r) { return r.cm_at(0, c); }, set);
}
Forgery on_colstat(const char* what, int c, std::function<void(colstat_t&)> set) {
    return edit<colstat_t>(what, [c](const Raw& r) { return r.cs_at(c); }, set);
}
Forgery on_both(const char* what, int c, std::function<void(colmeta_t&, colstat_t&)> set) {
    return {what,
            [c, set](Raw& r) {
                // Both records change inside one callback, so the forgery can keep them consistent
                // with each other, or break them together.
                colmeta_t m = r.cm(0, c);
                colstat_t s = r.cs(c);
                set(m, s);
                r.cm(0, c, m);
                r.cs(c, s);
            },
            nullptr};
}
Forgery on_rowgroup(const char* what, std::function<void(rowgroup_t&)> set) {
    return edit<rowgroup_t>(what, [](const Raw& r) { return r.rg_at(0); }, set);
}
Forgery on_coldef(const char* what, int c, std::function<void(tzl_coldef_t&)> set) {
    return edit<tzl_coldef_t>(what, [c](const Raw& r) { return r.cd_at(c); }, set);
}

// Three int32 rows, 7, null and -2, built byte by byte.
scanfx::File three_rows() {
    // A file with one column and one row group, built by the scanfx model rather than by the
    // writer.
    scanfx::File f;
    f.cols = {scanfx::coldef("a", TZL_TYP_INT32)};
    f.rowgroups = {{scanfx::int32_chunk({7, std::nullopt, -2})}};
    return f;
}

// Parses the bytes into a model, applies the change and rebuilds them. The first test asserts that
// rebuilding the base unchanged gives the same bytes, so a rebuild differs only by the change.
void rebuild(Raw& r, const std::function<void(scanfx::File&)>& change) {
    scanfx::File f = r.model();
    change(f);
    r.b = f.build();
}

// Puts v into the minimum or maximum of chunk (0, c) and of its column.
template <typename T>
void set_bound(Raw& r, int c, bool max, T v) {
    // Chunk and column both receive the bound, so they agree with each other.
    colmeta_t m = r.cm(0, c);
    colstat_t s = r.cs(c);
    tzl_datum_t& dm = max ? m.maxval : m.minval;
    tzl_datum_t& ds = max ? s.maxval : s.minval;
    // Zeroed first, so any bytes past the value's size are zero. A nonzero byte there would be
    // refused for another reason.
    memset(&dm, 0, sizeof dm);
    memcpy(&dm, &v, sizeof v);
    ds = dm;
    r.cm(0, c, m);
    r.cs(c, s);
}

// Byte offset of row `row` in the values area of a cstr or bytea image.
size_t var_slot(const std::string& image, bool text, int row) {
    // Row r's slot starts after the r slots before it. Null rows also have slots, which the
    // null-slot forgeries depend on.
    size_t p = 0;
    for (int r = 0; r < row; r++) {
        if (text) {
            // A text slot ends at its NUL, so the next one starts one byte after it.
            p = image.find('\0', p) + 1;
        } else {
            int32_t len;
            // A byte-string slot is a 4-byte length and then that many bytes. For example, lengths
            // 3 and 0 put row 2 at 4 + 3 + 4 + 0 = 11.
            memcpy(&len, image.data() + p, 4);
            p += 4 + (size_t)len;
        }
    }
    return p;
}

// Makes column c one that keeps no minimum and maximum, as a writer
// would have made it.
void keep_no_bounds(scanfx::File& f, int c) {
    // The column's nflag, every chunk's hasminmax and bounds, and the column statistics all change
    // together. The first test shows that this file verifies, so a forgery built on top of it
    // fails only for its own change.
    f.cols[c].nflag = true;
    for (auto& g : f.rowgroups) {
        g[c].hasminmax = false;
        g[c].minval = g[c].maxval = tzl_datum_t{};
    }
    f.stats[c].hasminmax = 0;
    f.stats[c].minval = f.stats[c].maxval = tzl_datum_t{};
}

// The name field of column c, as the footer holds it.
char* name_field(Raw& r, int c) { return &r.b[(size_t)r.cd_at(c)]; }

// Checks the ground that each forgery below relies on.
TEST_F(VerifyForged, TheBaseFileAndItsModelAreSound) {
    Raw r{Base()};
    ASSERT_EQ(TZL_OK, Verify(r.b));
    // The LZ4 forgeries need a compressed chunk in column c.
    ASSERT_LT(r.cm(0, C).zbyte, r.cm(0, C).nbyte);  // a compressed chunk to damage
    ASSERT_EQ(r.b, r.model().build());  // rebuilt as the writer wrote it
    // The hand-built three-row file must itself pass, or the null-bit forgery built from it would
    // prove nothing.
    ASSERT_EQ(TZL_OK, Verify(three_rows().build()));
    // Bases for the forgeries of columns without bounds.
    for (int c : {Q, T}) {  // the base of the forgeries of columns without bounds
        Raw k{Base()};
        rebuild(k, [c](scanfx::File& f) { keep_no_bounds(f, c); });
        EXPECT_EQ(TZL_OK, Verify(k.b)) << "column " << c;
    }
}

TEST_F(VerifyForged, RefusesFilesWhoseHashesMatchButWhoseContentsDoNot) {
    // Every case changes one thing in a file that verifies. Hashes are redone after the change, so
    // only the content checks can refuse it, and each must give its exact reason.
    const Forgery cases[] = {
        // chunks that cannot be read as recorded
        {"an LZ4 block that does not decode",
         [](Raw& r) {
             colmeta_t m = r.cm(0, C);
             memset(&r.b[(size_t)m.file_offset], 0xff, 8);  // a literal run far past the block
         },
         "column c, row group 0: compressed chunk does not decode to nbyte bytes"},
        on_chunk("an LZ4 block that decodes to a byte less than recorded", C,
                 [](colmeta_t& m) {
                     // Raising nbyte and nmapoff together keeps the layout in step, so the
                     // shortfall shows only when the block is decoded.
                     m.nbyte++;
                     m.nmapoff++;
                 })
            .says("column c, row group 0: compressed chunk does not decode to nbyte bytes"),
        on_chunk("a moved null map", A, [](colmeta_t& m) { m.nmapoff -= 4; })
            .says("column a, row group 0: zbyte, nbyte and nmapoff do not fit its rows"),
        {"a null map moved forward, the chunk shortened with it",
         [](Raw& r) {
             // The rebuild recomputes the record, so sizes and offsets agree with the image.
             rebuild(r, [](scanfx::File& f) {
                 scanfx::Chunk& k = f.rowgroups[0][A];
                 // Drops the last 4-byte value before the null map: 39 int32 slots for 40 rows.
                 k.image.erase((size_t)k.nmapoff - 4, 4);
                 // Moving nmapoff along keeps the chunk self-consistent, so only the width rule is
                 // broken.
                 k.nmapoff -= 4;
             });
         },
         "column a, row group 0: values area not its rows times their width"},
        {"bytes after the null map",
         [](Raw& r) { rebuild(r, [](scanfx::File& f) { f.rowgroups[0][A].image += '\0'; }); },
         "column a, row group 0: zbyte, nbyte and nmapoff do not fit its rows"},
        {"a text without its NUL",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 scanfx::Chunk& k = f.rowgroups[0][T];
                 // The byte before the null map is the last text's NUL.
                 k.image[(size_t)k.nmapoff - 1] = 'z';
             });
         },
         "column t, row group 0: values and null map do not fill the chunk as its rows say"},
        {"a byte string longer than its area",
         [](Raw& r) { rebuild(r, [](scanfx::File& f) { f.rowgroups[0][Y].image[3] = 0x7f; }); },
         "column y, row group 0: values and null map do not fill the chunk as its rows say"},
        on_coldef("a column type of another width", A, [](tzl_coldef_t& d) { d.typ = TZL_TYP_INT64; })
            .says("column a, row group 0: values area not its rows times their width"),
        on_coldef("an unknown column type", A, [](tzl_coldef_t& d) { d.typ = (tzl_typ_t)12; })
            .says("unknown type 0xc of column a"),
        // a stored type the format knows under a logical type it does not:
        // a reader could step over the values but not say what they are
        on_coldef("logical type 1 over double", F, [](tzl_coldef_t& d) { d.typ = (tzl_typ_t)0x10007; })
            .says("unknown type 0x10007 of column f"),
        on_coldef("logical type 4 over double", F, [](tzl_coldef_t& d) { d.typ = (tzl_typ_t)0x40007; })
            .says("unknown type 0x40007 of column f"),
        on_coldef("logical type 0x7fff over cstr", T, [](tzl_coldef_t& d) { d.typ = (tzl_typ_t)0x7fff0009; })
            .says("unknown type 0x7fff0009 of column t"),
        on_coldef("the date logical type over int64", ID, [](tzl_coldef_t& d) { d.typ = (tzl_typ_t)0x10004; })
            .says("unknown type 0x10004 of column id"),
        {"a row group of 40 rows claiming 41",
         [](Raw& r) { rebuild(r, [](scanfx::File& f) { for (auto& k : f.rowgroups[0]) k.nrow = 41; }); },
         "column id, row group 0: zbyte, nbyte and nmapoff do not fit its rows"},
        {"41 rows claimed over 40 values and a longer null map",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 for (auto& k : f.rowgroups[0]) {
                     k.nrow = 41;
                     k.image += '\0';
                 }
             });
         },
         "column id, row group 0: values area not its rows times their width"},
        // where the chunks lie
        {"two chunk records pointing at the same bytes",
         [](Raw& r) {
             colmeta_t a = r.cm(0, A), b = r.cm(0, B);
             // a and b hold the same values, so their images are equal. Pointing b at a's bytes
             // reads correctly, and only the layout rule catches it.
             ASSERT_EQ(r.image(0, A), r.image(0, B));
             b.file_offset = a.file_offset;
             r.cm(0, B, b);
         },
         "column b, row group 0: chunk not where the one before ends"},
        on_chunk("a chunk 8 bytes further on", ID, [](colmeta_t& m) { m.file_offset += 8; })
            .says("column id, row group 0: chunk not where the one before ends"),
        {"bytes between the last chunk and the footer",
         [](Raw& r) { r.b.insert((size_t)r.footer(), 8, '\0'); },
         "bad header, trailer or footer"},
        {"a padding byte that is not zero",
         [](Raw& r) {
             colmeta_t m = r.cm(0, Q);  // 40 bool bytes and 5 of bitmap, 3 of padding
             // Bool bytes and bitmap end short of an 8-byte boundary, so a padding byte exists to
             // spoil.
             ASSERT_NE(0, m.zbyte % 8);
             r.b[(size_t)(m.file_offset + m.zbyte)] = 1;
         },
         "column q, row group 0: padding not zero"},
        on_rowgroup("a row group's size not its chunks'", [](rowgroup_t& g) { g.nbyte += 8; })
            .says("row group 0: nbyte not the size of its chunks"),
        // statistics that do not describe the values
        on_chunk("a null count of 0 over a chunk with nulls", A, [](colmeta_t& m) { m.nnull = 0; })
            .says("column a, row group 0: nnull not the count of its null bits"),
        on_both("a null count of 0 over a chunk with nulls, in the column too", A,
                [](colmeta_t& m, colstat_t& s) {
                    // The column count drops by the same amount, so the column still equals the
                    // sum of its chunks.
                    s.nnull -= m.nnull;
                    m.nnull = 0;
                })
            .says("column a, row group 0: nnull not the count of its null bits"),
        {"a null bit for a row that does not exist",
         [](Raw& r) {
             scanfx::File f = three_rows();
             // Only rows 0..2 exist, so any bit above them in the last map byte is a null bit past
             // the end.
             f.rowgroups[0][0].image.back() |= 0x01;  // row 7 of 3, counted
             // The count follows the extra bit, so nnull and the bits agree.
             f.rowgroups[0][0].nnull++;
             r.b = f.build();
         },
         "column a, row group 0: null bit of a row past the last"},
        on_colstat("a column null count that is not its chunks'", A, [](colstat_t& s) { s.nnull++; })
            .says("column a statistics: nnull not the sum of its chunks'"),
        {"a maximum below the data: a condition id >= 20 would skip the group", [](Raw& r) { set_bound<int64_t>(r, ID, true, 19); },
         "column id, row group 0: a value outside its minimum and maximum"},
        {"an int32 maximum below the data", [](Raw& r) { squeeze(r, A, true); },
         "column a, row group 0: a value outside its minimum and maximum"},
        {"an int32 minimum above the data", [](Raw& r) { squeeze(r, A, false); },
         "column a, row group 0: a value outside its minimum and maximum"},
        {"a text maximum below the data", [](Raw& r) { squeeze(r, T, true); },
         "column t, row group 0: a value outside its minimum and maximum"},
        {"a text minimum above the data", [](Raw& r) { squeeze(r, T, false); },
         "column t, row group 0: a value outside its minimum and maximum"},
        {"a long text maximum below the data, on the 40 bytes an image keeps",
         [](Raw& r) {
             // Every text of column c starts with 200 'x's, so its image is 40 'x's. Forty bytes
             // ending in 'w' is below all of them.
             struct { char raw[40]; } img;
             memset(img.raw, 'x', sizeof img.raw);
             img.raw[39] = 'w';
             set_bound(r, C, true, img);
         },
         "column c, row group 0: a value outside its minimum and maximum"},
        {"a decimal maximum below the data", [](Raw& r) { squeeze(r, D, true); },
         "column d, row group 0: a value outside its minimum and maximum"},
        {"a decimal minimum above the data", [](Raw& r) { squeeze(r, D, false); },
         "column d, row group 0: a value outside its minimum and maximum"},
        {"a decimal maximum of another exponent below the data",
         [](Raw& r) {
             decDouble d;
             // "19.3" has one fractional digit where the data have two, and it lies below the
             // largest value, 39.39.
             ASSERT_EQ(TZL_OK, tzl_dec64_from_string(&d, "19.3"));
             set_bound(r, D, true, d);
         },
         "column d, row group 0: a value outside its minimum and maximum"},
        {"a double maximum below the largest value, amid the rows", [](Raw& r) { set_bound<double>(r, F, true, 9.5); },
         "column f, row group 0: a value outside its minimum and maximum"},
        {"a double minimum above the smallest value, amid the rows", [](Raw& r) { set_bound<double>(r, F, false, 0.25); },
         "column f, row group 0: a value outside its minimum and maximum"},
        {"a bool maximum of 0 over trues", [](Raw& r) { squeeze(r, Q, true); },
         "column q, row group 0: a value outside its minimum and maximum"},
        {"a bool byte 2 under a maximum of 2",
         [](Raw& r) {
             // A bool byte of 2 under a maximum of 2, so the bounds cover the data. The maximum
             // itself is refused first, in the column statistics.
             rebuild(r, [](scanfx::File& f) { f.rowgroups[0][Q].image[1] = 2; });
             set_bound<uint8_t>(r, Q, true, 2);
         },
         "column q statistics: minimum or maximum image not sound"},
        on_both("a chunk without bounds over values", A,
                [](colmeta_t& m, colstat_t& s) {
                    // Both bounds are cleared, so the records are those of a chunk without bounds,
                    // except that the column keeps none only by flag.
                    m.hasminmax = s.hasminmax = 0;
                    memset(&m.minval, 0, 2 * sizeof(tzl_datum_t));
                    memset(&s.minval, 0, 2 * sizeof(tzl_datum_t));
                })
            .says("column a, row group 0: no minimum and maximum over its values"),
        on_both("bounds on an nflag column", N,
                [](colmeta_t& m, colstat_t& s) {
                    // n holds 0..39. The minimum image stays zero, so bounds of 0 and 39 cover
                    // every value, and only the rule against bounds on an nflag column refuses the
                    // file.
                    m.hasminmax = s.hasminmax = 1;
                    m.maxval.i = s.maxval.i = 39;
                })
            .says("column n, row group 0: minimum and maximum on a column that keeps none"),
        {"an nflag byte of 32 over a column with bounds",
         [](Raw& r) {
             char flag = 32;
             // Written into the footer bytes at nflag's offset, so the one byte holds 32.
             memcpy(&r.b[(size_t)(r.cd_at(A) + offsetof(tzl_coldef_t, nflag))], &flag, 1);
         },
         "column a: flag byte not 0 or 1"},
        on_both("bounds on a bytea column", Y, [](colmeta_t& m, colstat_t& s) { m.hasminmax = s.hasminmax = 1; })
            .says("column y statistics: minimum or maximum image not sound"),
        {"NaN bounds over a first value that is no NaN",
         [](Raw& r) {
             // Row 0 of f is 1.25, so NaN bounds are not over a first NaN.
             set_bound<double>(r, F, false, NAN);
             set_bound<double>(r, F, true, NAN);
         },
         "column f, row group 0: NaN bound not over a first value that is a NaN"},
        on_colstat("a column maximum above every chunk's", ID, [](colstat_t& s) { s.maxval.I = 41; })
            .says("column id statistics: minimum or maximum not its chunks'"),
        on_colstat("a column maximum below a chunk's", ID, [](colstat_t& s) { s.maxval.I = 39; })
            .says("column id statistics: minimum or maximum not its chunks'"),
        on_colstat("a column without bounds over chunks with them", ID, [](colstat_t& s) { s.hasminmax = 0; })
            .says("column id statistics: minimum or maximum image not sound"),
        {"a file without columns",
         [](Raw& r) {
             // An empty model builds a file with no columns.
             scanfx::File f;
             r.b = f.build();
         },
         "no columns"},
        // footer fields that no reader reads but the format fixes
        {"a column definition section longer than its records",
         [](Raw& r) {
             // A zeroed definition record is inserted after the last one. The trailer's footer
             // size and the header's coldefsz grow by one record, so the footer still parses, but
             // ncol no longer matches the section.
             schema_desc_t h = r.hd();
             trailer_t tr;
             trailer_decode(&tr, r.b.data() + r.b.size() - TRAILER_SZ);
             r.b.insert((size_t)r.cd_at(h.ncol), COLDEF_SZ, '\0');
             tr.footer_size += COLDEF_SZ;
             trailer_encode(&r.b[r.b.size() - TRAILER_SZ], &tr);
             h.coldefsz += COLDEF_SZ;
             r.put(r.footer(), h);
         },
         "footer sections not the size of their records"},
        {"a rowgroupsz that is not the records' size",
         [](Raw& r) {
             schema_desc_t h = r.hd();
             // Grows only the recorded section size, not the records it describes.
             h.rowgroupsz += 8;
             r.put(r.footer(), h);
         },
         "footer sections not the size of their records"},
        {"a name of 128 bytes without its NUL", [](Raw& r) { memset(name_field(r, T), 'x', 128); },
         "column number 3: name without its NUL"},
        {"a byte after the NUL of a name", [](Raw& r) { name_field(r, T)[5] = 'z'; },
         "column t: bytes after the end of its name"},
        {"two columns of one name", [](Raw& r) { name_field(r, B)[0] = 'a'; },
         "two columns named a"},
        {"two columns of one name, far apart", [](Raw& r) { memcpy(name_field(r, F), "id", 3); },
         "two columns named id"},
        {"a zflag byte of 2 in a column definition",
         [](Raw& r) { r.b[(size_t)(r.cd_at(A) + offsetof(tzl_coldef_t, zflag))] = 2; },
         "column a: flag byte not 0 or 1"},
        {"a padding byte of a column definition",
         [](Raw& r) { r.b[(size_t)(r.cd_at(A) + offsetof(tzl_coldef_t, pad) + 1)] = 1; },
         "column a: padding of its definition not zero"},
        on_colstat("an unused byte of column statistics", A, [](colstat_t& s) { s.unused3 = 1; })
            .says("column a statistics: hasminmax not 0 or 1, or unused field not zero"),
        on_colstat("an unused field of column statistics", A, [](colstat_t& s) { s.unused4 = 1; })
            .says("column a statistics: hasminmax not 0 or 1, or unused field not zero"),
        on_rowgroup("an unused field of a row-group record", [](rowgroup_t& g) { g.unused = 1; })
            .says("row group 0: unused field not zero"),
        on_chunk("an unused byte of a chunk record", A, [](colmeta_t& m) { m.unused1 = 1; })
            .says("column a, row group 0: hasminmax not 0 or 1, or unused field or padding not zero"),
        on_chunk("an unused field of a chunk record", A, [](colmeta_t& m) { m.unused2 = 1; })
            .says("column a, row group 0: hasminmax not 0 or 1, or unused field or padding not zero"),
        on_chunk("a padding byte of a chunk record", A, [](colmeta_t& m) { m.pad[3] = 1; })
            .says("column a, row group 0: hasminmax not 0 or 1, or unused field or padding not zero"),
        on_chunk("a raw chunk marked compressed", A, [](colmeta_t& m) { m.zflag = 1; })
            .says("column a, row group 0: zflag not how the chunk is stored"),
        on_chunk("a compressed chunk marked raw", C, [](colmeta_t& m) { m.zflag = 0; })
            .says("column c, row group 0: zflag not how the chunk is stored"),
        on_chunk("a chunk's nflag not its column's", A, [](colmeta_t& m) { m.nflag = 1; })
            .says("column a, row group 0: nflag not its column's"),
        on_chunk("a chunk's hasminmax byte of 2", A, [](colmeta_t& m) { m.hasminmax = 2; })
            .says("column a, row group 0: hasminmax not 0 or 1, or unused field or padding not zero"),
        on_chunk("a byte past the value of a chunk minimum", ID, [](colmeta_t& m) { m.minval.raw[8] = 1; })
            .says("column id, row group 0: minimum or maximum image not sound"),
        on_colstat("a byte past the value of a column maximum", ID, [](colstat_t& s) { s.maxval.raw[20] = 1; })
            .says("column id statistics: minimum or maximum image not sound"),
        on_chunk("a byte past the end of a text image", T, [](colmeta_t& m) { m.minval.raw[10] = 'q'; })
            .says("column t, row group 0: minimum or maximum image not sound"),
        on_chunk("a byte in the last 8 bytes of a text image", C,
                 [](colmeta_t& m) { ((char*)&m.maxval)[44] = 'x'; })
            .says("column c, row group 0: minimum or maximum image not sound"),
        on_chunk("an image without bounds that is not zero", N, [](colmeta_t& m) { m.minval.raw[0] = 1; })
            .says("column n, row group 0: minimum or maximum image not sound"),
        {"a bool maximum of 2 over values of 0 and 1", [](Raw& r) { set_bound<uint8_t>(r, Q, true, 2); },
         "column q statistics: minimum or maximum image not sound"},
        // slots that read as something else than their rows say
        {"a bool byte 2 in a column that keeps no bounds",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 keep_no_bounds(f, Q);
                 f.rowgroups[0][Q].image[1] = 2;
             });
         },
         "column q, row group 0: a bool value not 0 or 1"},
        {"an int32 null slot that is not zero",
         [](Raw& r) { rebuild(r, [](scanfx::File& f) { f.rowgroups[0][A].image[3 * 4] = 5; }); },
         "column a, row group 0: a null row's slot not its type's null"},
        {"a dec64 null slot of zero bytes",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) { memset(&f.rowgroups[0][D].image[6 * 8], 0, 8); });
         },
         "column d, row group 0: a null row's slot not its type's null"},
        {"a text null slot that is not empty",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 scanfx::Chunk& k = f.rowgroups[0][T];
                 k.image.insert(var_slot(k.image, true, 5), "z");
                 k.nmapoff++;
             });
         },
         "column t, row group 0: a null row's slot not its type's null"},
        {"a text null slot that is not empty, in a column that keeps no bounds",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 keep_no_bounds(f, T);
                 scanfx::Chunk& k = f.rowgroups[0][T];
                 k.image.insert(var_slot(k.image, true, 16), "z");
                 k.nmapoff++;
             });
         },
         "column t, row group 0: a null row's slot not its type's null"},
        {"a byte-string null slot with a length",
         [](Raw& r) {
             rebuild(r, [](scanfx::File& f) {
                 scanfx::Chunk& k = f.rowgroups[0][Y];
                 k.image.replace(var_slot(k.image, false, 6), 4, std::string("\x01\0\0\0z", 5));
                 k.nmapoff++;
             });
         },
         "column y, row group 0: a null row's slot not its type's null"},
    };
    // Built once. Each case works on its own copy.
    const std::string good = Base();
    for (const Forgery& c : cases) {
        SCOPED_TRACE(c.what);
        Raw r{good};
        c.apply(r);
        // An ASSERT inside a forgery returns only from its lambda, so the test stops here instead
        // of verifying a half-made file.
        if (::testing::Test::HasFatalFailure()) return;
        // New hashes over the forged bytes, so the hash check passes and a content check has to
        // find the fault.
        r.rehash();
        std::string why;
        EXPECT_EQ(TZL_ERR_FORMAT, Verify(r.b, &why));
        // The exact reason tells which check refused the file, so one check cannot pass in place
        // of another.
        EXPECT_EQ(why, c.why);
    }
}

// NaN bounds are what a writer keeps that compares every value with the
// first: accepted only over a first value that is a NaN, for chunk and
// column alike; and an all-NaN chunk may have none.
TEST_F(VerifyForged, NaNBoundsOnlyOverAFirstNaN) {
    // The first value is a NaN, so NaN bounds are allowed here.
    std::string p = Write("nan.tzl", {{"f", TZL_TYP_FLOAT, false, false}},
                          {{wt::F32(NAN)}, {wt::F32(2)}, {wt::Null()}, {wt::F32(-1)}});
    Raw r{scanfx::read_file(p)};
    ASSERT_EQ(TZL_OK, Verify(r.b));
    // Setting both bounds to NaN matches what a writer comparing against the first value would
    // keep.
    set_bound<float>(r, 0, false, NAN);
    set_bound<float>(r, 0, true, NAN);
    r.rehash();
    EXPECT_EQ(TZL_OK, Verify(r.b));
    // A NaN minimum paired with a maximum of 2 is no such writer's bounds, so the file is refused.
    set_bound<float>(r, 0, true, 2.0f);  // one NaN bound alone
    r.rehash();
    EXPECT_EQ(TZL_ERR_FORMAT, Verify(r.b));

    // Only a NaN and a null: no ordered value to bound.
    p = Write("nan2.tzl", {{"f", TZL_TYP_FLOAT, false, false}}, {{wt::F32(NAN)}, {wt::Null()}});
    Raw only{scanfx::read_file(p)};
    ASSERT_EQ(TZL_OK, Verify(only.b));
    // Bounds of 1.0 describe no value that the chunk holds.
    set_bound<float>(only, 0, false, 1.0f);  // bounds of no ordered value
    set_bound<float>(only, 0, true, 1.0f);
    colmeta_t m = only.cm(0, 0);
    colstat_t s = only.cs(0);
    // hasminmax is set in both records so that the bounds count.
    m.hasminmax = s.hasminmax = 1;
    only.cm(0, 0, m);
    only.cs(0, s);
    only.rehash();
    EXPECT_EQ(TZL_ERR_FORMAT, Verify(only.b));
}

// A split directory is laid out otherwise: back to back in each column
// file, nothing but the footer in its metadata.
TEST_F(VerifyForged, RefusesSplitDirectoriesWithBytesOutsideTheirChunks) {
    std::string p = Path("base.tzl");
    scanfx::write_file(p, Base());
    std::string d = Path("s");
    ASSERT_EQ(TZL_OK, tzlx_split(d.c_str(), p.c_str()));
    ASSERT_EQ(TZL_OK, tzl_verify(d.c_str()));
    // A column file of the split directory; its chunks must lie back to back with nothing after
    // them.
    std::string col = scanfx::read_file(d + "/1.tzlx");
    // Eight zero bytes after the last chunk must be refused.
    scanfx::write_file(d + "/1.tzlx", col + std::string(8, '\0'));
    EXPECT_EQ(TZL_ERR_FORMAT, tzl_verify(d.c_str()));
    // Put back, so the metadata forgery is the only fault.
    scanfx::write_file(d + "/1.tzlx", col);
    std::string meta = scanfx::read_file(d + "/meta.tzlx");
    // Eight zero bytes inserted after the first 8 bytes of the metadata, which may hold nothing
    // but the footer.
    scanfx::write_file(d + "/meta.tzlx", meta.substr(0, 8) + std::string(8, '\0') + meta.substr(8));
    EXPECT_EQ(TZL_ERR_FORMAT, tzl_verify(d.c_str()));
}

}  // namespace
