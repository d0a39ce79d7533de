// The writer, checked on the bytes it produces.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sys/wait.h>

#include <limits>
#include <random>

#include "writer_util.h"

using namespace wt;

namespace {

// The fixture adds nothing to TmpDirTest and only gives the tests below their own suite name.
class Writer : public TmpDirTest {};

// Each byte becomes two lowercase hex digits and a space, for example "\x07\x40" becomes "07 40 ".
// Failed comparisons then print readable bytes.
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
        o += ' ';
    }
    return o;
}

// ---- exact layouts ----

TEST_F(Writer, FileWithoutRowsIsMagicFooterAndTrailer) {
    // With no rows the file holds the 8-byte head, a footer of 288 bytes starting right at offset
    // 8, and a 16-byte trailer: 8 + 288 + 16 = 312.
    std::string p = Write("e.tzl", {{"a", TZL_TYP_INT32, false, false}}, {});
    std::string b = read_file(p);
    ASSERT_EQ(312u, b.size());
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(Decode(b, &f));
    EXPECT_EQ(288, f.tr.footer_size);
    EXPECT_EQ(8, f.footer_off);
    EXPECT_EQ(0, f.hd.nrow);
    EXPECT_EQ(0, f.hd.nrowgroup);
    EXPECT_EQ(0, f.hd.rowgroupsz);
    EXPECT_EQ(0, f.stats[0].nnull);
    EXPECT_EQ(0, f.stats[0].hasminmax);
    EXPECT_STREQ("a", f.cols[0].name);
    EXPECT_EQ(TZL_TYP_INT32, f.cols[0].typ);
    // the header fields at their offsets
    const char* ft = b.data() + 8;
    // The footer begins at offset 8, and these fixed values sit at offsets 0, 4, 24 and 28 within
    // it.
    EXPECT_EQ(1, le32_load(ft));
    EXPECT_EQ(1, le32_load(ft + 4));
    EXPECT_EQ(136, le32_load(ft + 24));
    EXPECT_EQ(112, le32_load(ft + 28));
    // The trailer begins at 312 - 16 = 296. It holds the footer size as a 64-bit value and ends
    // with the four bytes "TZL1" at 308.
    EXPECT_EQ(288, le64_load(b.data() + 296));
    EXPECT_EQ(0, memcmp(b.data() + 308, "TZL1", 4));
}

TEST_F(Writer, SevenAndNullGiveTheKnownBytes) {
    std::string p = Write("s.tzl", {{"a", TZL_TYP_INT32, false, false}}, {{I32(7)}, {Null()}});
    std::string b = read_file(p);
    ASSERT_EQ(488u, b.size());
    // The chunk right after the head holds 7 as 4 little-endian bytes, a zeroed 4-byte slot for
    // the null row, the bitmap byte 0x40 and 7 zero bytes of padding. The file adds a 448-byte
    // footer and the 16-byte trailer: 8 + 16 + 448 + 16 = 488.
    EXPECT_EQ(Hex(std::string("\x07\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\0", 16)), Hex(b.substr(8, 16)));
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(Decode(b, &f));
    EXPECT_EQ(448, f.tr.footer_size);
    ASSERT_EQ(1u, f.rgs.size());
    EXPECT_EQ(16, f.rgs[0].nbyte);
    EXPECT_EQ(2, f.rgs[0].nrow);
    const colmeta_t& m = f.cm[0][0];
    // The chunk starts right after the head. Its bitmap follows the two 4-byte slots at offset 8,
    // which makes nbyte 9. zbyte is also 9 because the chunk is stored raw.
    EXPECT_EQ(8, m.file_offset);
    EXPECT_EQ(2, m.nrow);
    EXPECT_EQ(1, m.nnull);
    EXPECT_EQ(8, m.nmapoff);
    EXPECT_EQ(9, m.nbyte);
    EXPECT_EQ(9, m.zbyte);
    EXPECT_EQ(0, m.zflag);
    EXPECT_EQ(1, m.hasminmax);
    // Both bounds are 7: the zero in the null row's slot does not count as a value.
    EXPECT_EQ(ImgOf<int32_t>(7), Img(m.minval));
    EXPECT_EQ(ImgOf<int32_t>(7), Img(m.maxval));
    EXPECT_EQ(1, f.stats[0].hasminmax);
    EXPECT_EQ(1, f.stats[0].nnull);
    EXPECT_EQ(ImgOf<int32_t>(7), Img(f.stats[0].minval));
    EXPECT_EQ(ImgOf<int32_t>(7), Img(f.stats[0].maxval));
}

// A 127-byte name, the largest accepted (128 is refused further down), and an empty name both come
// back unchanged. So do a type value with high bits set and both flags.
TEST_F(Writer, ColumnDefinitionKeepsFullTypeAndFlags) {
    std::string name127(127, 'n');
    std::string p = Write("d.tzl",
                          {{name127.c_str(), (tzl_typ_t)0x50003, true, true},
                           {"", TZL_TYP_TIMESTAMP_MILLIS, false, false},
                           {"y", TZL_TYP_BYTEA, true, false}},
                          {{I32(-1), I64(5), Bytes("ab", 2)}});
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
    EXPECT_EQ(name127, f.cols[0].name);
    EXPECT_EQ(0x50003, (int)f.cols[0].typ);
    EXPECT_TRUE(f.cols[0].zflag);
    EXPECT_TRUE(f.cols[0].nflag);
    EXPECT_STREQ("", f.cols[1].name);
    EXPECT_EQ(TZL_TYP_TIMESTAMP_MILLIS, f.cols[1].typ);
    // An int32 of -1 is stored as four 0xff bytes. The TIMESTAMP_MILLIS column takes the 64-bit
    // value 5 as 8 little-endian bytes.
    EXPECT_EQ(Hex(std::string("\xff\xff\xff\xff", 4)), Hex(f.Values(0, 0)));
    EXPECT_EQ(Hex(std::string("\x05\0\0\0\0\0\0\0", 8)), Hex(f.Values(0, 1)));
}

// Value and null-slot encoding of every stored type.
TEST_F(Writer, ValuesAndNullSlotsOfEveryType) {
    struct Case {
        tzl_typ_t typ;
        Cell value;
        std::string bytes; // the value's slot
        std::string null;  // a null row's slot
    };
    // Every byte of the 128-bit value differs, so the expected image shows the little-endian
    // order: the low half comes first, with each half's bytes reversed.
    __int128 big = ((__int128)0x0102030405060708 << 64) | 0x1112131415161718;
    std::string i128("\x18\x17\x16\x15\x14\x13\x12\x11\x08\x07\x06\x05\x04\x03\x02\x01", 16);
    // A null slot takes the same width as a value slot and is zeroed. The exceptions: a bytea null
    // is a zero 4-byte length, a cstr null is a single NUL, and the decimal nulls carry the same
    // image as the decimal zero value rather than zero bytes.
    const Case cases[] = {
        {TZL_TYP_BOOL, Bool(1), std::string("\x01", 1), std::string(1, '\0')},
        {TZL_TYP_INT16, I16(-2), "\xfe\xff", std::string(2, '\0')},
        {TZL_TYP_INT32, I32(0x01020304), "\x04\x03\x02\x01", std::string(4, '\0')},
        {TZL_TYP_DATE, I32(1), std::string("\x01\0\0\0", 4), std::string(4, '\0')},
        {TZL_TYP_INT64, I64(-1), std::string(8, '\xff'), std::string(8, '\0')},
        {TZL_TYP_INT128, I128(big), i128, std::string(16, '\0')},
        {TZL_TYP_FLOAT, F32(1.0f), std::string("\0\0\x80\x3f", 4), std::string(4, '\0')},
        {TZL_TYP_DOUBLE, F64(-2.0), std::string("\0\0\0\0\0\0\0\xc0", 8), std::string(8, '\0')},
        {TZL_TYP_BYTEA, Bytes("a\0b", 3), std::string("\x03\0\0\0a\0b", 7), std::string(4, '\0')},
        {TZL_TYP_CSTR, Text("hi"), std::string("hi\0", 3), std::string(1, '\0')},
        {TZL_TYP_DEC64, Dec64("0"), std::string("\0\0\0\0\0\0\x38\x22", 8),
         std::string("\0\0\0\0\0\0\x38\x22", 8)},
        {TZL_TYP_DEC128, Dec128("0"), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x08\x22", 16),
         std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x08\x22", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tzl_typ_str(c.typ));
        // The rows are value, null, value, so the stored values are the three slots in that order.
        std::string p = Write("v.tzl", {{"c", c.typ, false, false}}, {{c.value}, {Null()}, {c.value}});
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        EXPECT_EQ(Hex(c.bytes + c.null + c.bytes), Hex(f.Values(0, 0)));
        // The image ends with the bitmap byte. With only row 1 null it is 0x40, the same byte as
        // in the two-row test above.
        EXPECT_EQ(0x40, (unsigned char)f.Image(0, 0).back());
    }
}

// ---- stored form ----

// Data that LZ4 compresses to exactly `need` bytes within an image of n
// bytes (one bytea row: 4-byte length, data, 1 bitmap byte): random bytes
// followed by zeros, the random part sized by search.
bool FindData(int32_t n, int32_t need, std::string* data) {
    // The generator is seeded with the target size, so each target gets its own repeatable random
    // bytes.
    std::mt19937 rng(need);
    std::string rnd(n, '\0');
    for (char& ch : rnd) ch = (char)rng();
    std::string img, dst(LZ4_compressBound(n), '\0');
    // Each prefix length k is tried from 0 up, with the rest of the n - 5 data bytes filled with
    // 'z'. The first k whose image compresses to exactly `need` bytes is kept.
    for (int32_t k = 0; k < n - 5; k++) {
        std::string d = rnd.substr(0, k) + std::string(n - 5 - k, 'z');
        int32_t len = n - 5;
        // The image is laid out as one bytea row: a 4-byte length, n - 5 data bytes and one bitmap
        // byte, which adds up to exactly n bytes. For n = 5000 that is 4995 data bytes.
        img = std::string((const char*)&len, 4) + d + std::string(1, '\0');
        int got = LZ4_compress_default(img.data(), &dst[0], n, (int)dst.size());
        if (got == need) {
            // precondition of the test: the bounded call agrees
            if (LZ4_compress_default(img.data(), &dst[0], n, need) != need) return false;
            if (LZ4_compress_default(img.data(), &dst[0], n, need - 1) != 0) return false;
            *data = d;
            return true;
        }
    }
    // No prefix length gave the exact size, and the caller's ASSERT_TRUE stops the test.
    return false;
}

TEST_F(Writer, CompressionFollowsSizeAndBound) {
    // A cstr of 4093 'a' plus its NUL and one bitmap byte makes a 4095-byte chunk. The 4094
    // version makes 4096.
    std::string a4093(4093, 'a'), a4094(4094, 'a');
    std::string need4000, need4001, need2504, need2505, need2500;
    // On 5000-byte images: 4000 and 4001 bytes straddle 80%. 2500, 2504 and 2505 test 50%, which
    // is 2500, and its next multiple of 8, 2504.
    ASSERT_TRUE(FindData(5000, 4000, &need4000));
    ASSERT_TRUE(FindData(5000, 4001, &need4001));
    ASSERT_TRUE(FindData(5000, 2504, &need2504));
    ASSERT_TRUE(FindData(5000, 2505, &need2505));
    ASSERT_TRUE(FindData(5000, 2500, &need2500));
    struct Case {
        const char* what;
        tzl_typ_t typ;
        const std::string* v;
        bool zflag;
        bool compressed;
    };
    // Chunks under 4096 bytes stay raw. With zflag a block is kept if it is at most 80% of the
    // image, 4000 of 5000. Without zflag the bound is half the image raised to the next multiple
    // of 8, so 2504 is kept and 2505 is not.
    const Case cases[] = {
        {"4095-byte chunk stays raw", TZL_TYP_CSTR, &a4093, true, false},
        {"4096-byte chunk of a zflag column", TZL_TYP_CSTR, &a4094, true, true},
        {"highly compressible without zflag", TZL_TYP_CSTR, &a4094, false, true},
        {"zflag: block fits 80%", TZL_TYP_BYTEA, &need4000, true, true},
        {"zflag: block 1 byte over 80%", TZL_TYP_BYTEA, &need4001, true, false},
        {"no zflag: block fits 50% raised to 8", TZL_TYP_BYTEA, &need2504, false, true},
        {"no zflag: block just fits 50%", TZL_TYP_BYTEA, &need2500, false, true},
        {"no zflag: block past 50% raised to 8", TZL_TYP_BYTEA, &need2505, false, false},
        {"zflag: between 50% and 80%", TZL_TYP_BYTEA, &need2505, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Texts go through c_str, so the 'a' strings carry no inner NUL. Byte strings take their
        // length from size().
        Cell v = c.typ == TZL_TYP_CSTR ? Text(c.v->c_str()) : Bytes(c.v->data(), (int32_t)c.v->size());
        std::string p = Write("z.tzl", {{"c", c.typ, c.zflag, false}}, {{v}});
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        const colmeta_t& m = f.cm[0][0];
        EXPECT_EQ(c.compressed, (bool)m.zflag);
        // A compressed chunk is marked both by its zflag and by zbyte being smaller than nbyte. A
        // raw chunk has neither.
        EXPECT_EQ(c.compressed, m.zbyte < m.nbyte);
        // Whatever each chunk ended up as, the column definition keeps the zflag that was asked
        // for.
        EXPECT_EQ(c.zflag, f.cols[0].zflag); // the definition keeps the preference
        int32_t len = (int32_t)c.v->size();
        // Decoded values must match the input in stored form: a cstr with its trailing NUL, a
        // bytea behind its 4-byte length.
        std::string expect = c.typ == TZL_TYP_CSTR ? *c.v + std::string(1, '\0')
                                                   : std::string((const char*)&len, 4) + *c.v;
        EXPECT_TRUE(f.Values(0, 0) == expect);
    }
}

// A chunk of 9 bytes is followed by 7 zero bytes; the next chunk of the row
// group starts at the following multiple of 8, and so does the next group.
TEST_F(Writer, ChunksArePaddedToMultiplesOfEight) {
    std::vector<std::vector<Cell>> rows;
    // Chunk a is 2 int32 slots plus 1 bitmap byte, 9 bytes, padded to 16, so b starts at 24. Chunk
    // b is "abcd", NUL, an empty text's NUL and a bitmap byte, 7 bytes, padded to 8, so c starts
    // at 32. Chunk c is 2 bool bytes plus the bitmap, 3 bytes.
    std::string p = Write("pad.tzl",
                          {{"a", TZL_TYP_INT32, false, false},
                           {"b", TZL_TYP_CSTR, false, false},
                           {"c", TZL_TYP_BOOL, false, false}},
                          {{I32(1), Text("abcd"), Bool(1)}, {Null(), Text(""), Null()}});
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
    EXPECT_EQ(8, f.cm[0][0].file_offset);
    EXPECT_EQ(9, f.cm[0][0].zbyte);
    EXPECT_EQ(24, f.cm[0][1].file_offset);
    EXPECT_EQ(7, f.cm[0][1].zbyte);
    EXPECT_EQ(32, f.cm[0][2].file_offset);
    EXPECT_EQ(3, f.cm[0][2].zbyte);
    // The group's nbyte counts the padded sizes, 16 + 8 + 8 = 32.
    EXPECT_EQ(32, f.rgs[0].nbyte);
}

// ---- row groups ----

TEST_F(Writer, RowLimitSplitsGroupsAndFooterGrows) {
    // One row more than a group holds gives groups of TZL_ROWGROUP_MAXNROW rows and 1 row. Column
    // b has zflag and column c has nflag.
    std::string p = Path("rows.tzl");
    tzl_t* w;
    ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_INT32, false, false));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "b", TZL_TYP_BOOL, true, false));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "c", TZL_TYP_CSTR, false, true));
    tzl_datum_t d[3];
    bool n[3] = {false, false, false};
    memset(d, 0, sizeof d);
    d[2].t = "t";
    for (int32_t r = 0; r < TZL_ROWGROUP_MAXNROW + 1; r++) {
        d[0].i = r;
        d[1].b = r & 1;
        // Every row whose index divides by 3 is null in column b, from row 0 to the last row.
        n[1] = r % 3 == 0;
        ASSERT_EQ(TZL_OK, tzl_append(w, 3, d, n));
    }
    ASSERT_EQ(TZL_OK, tzl_close(w));
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
    ASSERT_EQ(2, f.hd.nrowgroup);
    EXPECT_EQ(TZL_ROWGROUP_MAXNROW, f.rgs[0].nrow);
    EXPECT_EQ(1, f.rgs[1].nrow);
    // With two groups and three columns the footer is 1680 bytes, against 448 for one column and
    // one group.
    EXPECT_EQ(1680, f.tr.footer_size);
    // Column a holds the row index, so the file-wide bounds run from 0 to TZL_ROWGROUP_MAXNROW.
    // The single row of the second group gives that chunk its minimum.
    EXPECT_EQ(ImgOf<int32_t>(0), Img(f.stats[0].minval));
    EXPECT_EQ(ImgOf<int32_t>(TZL_ROWGROUP_MAXNROW), Img(f.stats[0].maxval));
    EXPECT_EQ(ImgOf<int32_t>(TZL_ROWGROUP_MAXNROW), Img(f.cm[1][0].minval));
    // In a full group's chunk, the part of the image after nmapoff is 131072 bytes.
    EXPECT_EQ(131072u, f.Image(0, 0).size() - f.cm[0][0].nmapoff);
    EXPECT_EQ((TZL_ROWGROUP_MAXNROW + 2) / 3, f.stats[1].nnull);
    // Column c has nflag and gets no bounds, even though every row holds "t".
    EXPECT_FALSE(f.stats[2].hasminmax);
}

// Returns the row count of each row group, in file order.
std::vector<int32_t> GroupRows(const Decoded& f) {
    std::vector<int32_t> v;
    for (const rowgroup_t& g : f.rgs) v.push_back(g.nrow);
    return v;
}

// Long texts close groups by the 32 MiB running total: the row that passes
// it starts the next group, uncounted.
TEST_F(Writer, LongTextsSplitGroupsBySize) {
    // Each row is a 1 MiB text plus its NUL. 31 rows stay under 32 MiB, and the 32nd would pass
    // it, so it opens group two without counting toward that group's total. It and 31 more rows
    // fill group two with 32 rows, and the last 70 - 63 = 7 rows make group three.
    std::string mib(1 << 20, 'x');
    std::vector<std::vector<Cell>> rows(70, {Text(mib.c_str())});
    std::string p = Write("long.tzl", {{"t", TZL_TYP_CSTR, false, true}}, rows);
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
    EXPECT_EQ((std::vector<int32_t>{31, 32, 7}), GroupRows(f));
}

TEST_F(Writer, RowOver32MiBStandsAlone) {
    std::string huge((32 << 20) + 100, 'h');
    std::string half(20 << 20, 'q');
    struct Case {
        const char* what;
        std::vector<Col> cols;
        std::vector<std::vector<Cell>> rows;
        std::vector<int32_t> groups;
    };
    // A row over 32 MiB gets a group to itself. In the middle case, "a" closes as a group of 1,
    // and the huge row opens the next group uncounted, so "c" joins it. In the two-column case,
    // the first row's 40 MiB passes the limit between its two values and it still stays whole.
    const Case cases[] = {
        {"first row alone",
         {{"t", TZL_TYP_CSTR, false, false}},
         {{Text(huge.c_str())}, {Text("b")}, {Text("c")}},
         {1, 2}},
        {"huge row in the middle",
         {{"t", TZL_TYP_CSTR, false, false}},
         {{Text("a")}, {Text(huge.c_str())}, {Text("c")}},
         {1, 2}},
        {"limit passed mid-row",
         {{"a", TZL_TYP_CSTR, false, false}, {"b", TZL_TYP_CSTR, false, false}},
         {{Text(half.c_str()), Text(half.c_str())}, {Text(half.c_str()), Text(half.c_str())}, {Text("x"), Text("y")}},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = Write("big.tzl", c.cols, c.rows);
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        EXPECT_EQ(c.groups, GroupRows(f));
    }
}

// ---- statistics ----

struct StatCase {
    const char* what;
    Col col;
    std::vector<Cell> values;
    // When hasminmax is false, min and max are left empty, and both images are expected to be all
    // zero bytes.
    bool hasminmax;
    std::string min, max;
    int64_t nnull;
};

TEST_F(Writer, ChunkStatisticsOfEveryType) {
    const __int128 two64 = (__int128)1 << 64;
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    std::string a50(50, 'a'), b39(39, 'b');
    decDouble d150, d15;
    tzl_dec64_from_string(&d150, "1.50");
    tzl_dec64_from_string(&d15, "1.5");
    tzl_datum_t q = Zero(), q10 = Zero();
    tzl_dec128_from_string(&q.dec128, "-1");
    tzl_dec128_from_string(&q10.dec128, "1E+10");
    // The first bool case expects the stored byte images 0 and 1 as bounds even though a 2 was
    // passed in. int128 bounds compare the low halves unsigned. NaN values, bytea columns and
    // nflag columns give no bounds, and a column of NaNs or nulls alone gives none. Equal values,
    // such as 0.0 and -0.0 or 1.50 and 1.5, keep the image of the first one. Texts are compared
    // and stored cut at 40 bytes.
    const StatCase cases[] = {
        {"bool as byte", {"c", TZL_TYP_BOOL, false, false}, {Bool(2), Null(), Bool(0)}, true,
         ImgOf<uint8_t>(0), ImgOf<uint8_t>(1), 1},
        {"int16", {"c", TZL_TYP_INT16, false, false}, {I16(-5), I16(3), Null(), I16(-7)}, true,
         ImgOf<int16_t>(-7), ImgOf<int16_t>(3), 1},
        {"int64 extremes", {"c", TZL_TYP_INT64, false, false}, {I64(0), I64(INT64_MAX), I64(INT64_MIN)}, true,
         ImgOf<int64_t>(INT64_MIN), ImgOf<int64_t>(INT64_MAX), 0},
        {"int128 sign", {"c", TZL_TYP_INT128, false, false}, {I128(1), I128(-1), I128(two64)}, true,
         ImgOf<__int128>(-1), ImgOf<__int128>(two64), 0},
        {"int128 low halves unsigned", {"c", TZL_TYP_INT128, false, false}, {I128(0x7fffffffffffffff), I128((__int128)UINT64_MAX)}, true,
         ImgOf<__int128>(0x7fffffffffffffff), ImgOf<__int128>((__int128)UINT64_MAX), 0},
        {"float NaN first is left out", {"c", TZL_TYP_FLOAT, false, false}, {F32(fnan), F32(1.5f), F32(-2.0f)}, true,
         ImgOf<float>(-2.0f), ImgOf<float>(1.5f), 0},
        {"float only NaN", {"c", TZL_TYP_FLOAT, false, false}, {F32(fnan), Null(), F32(fnan)}, false, "", "", 1},
        {"double NaN inside", {"c", TZL_TYP_DOUBLE, false, false}, {F64(3), F64(dnan), F64(-INFINITY)}, true,
         ImgOf<double>(-INFINITY), ImgOf<double>(3), 0},
        {"double zeros: the first keeps its place", {"c", TZL_TYP_DOUBLE, false, false}, {F64(0.0), F64(-0.0), F64(1)}, true,
         ImgOf<double>(0.0), ImgOf<double>(1), 0},
        {"double negative zero after a null", {"c", TZL_TYP_DOUBLE, false, false}, {Null(), F64(-0.0), F64(0.0)}, true,
         ImgOf<double>(-0.0), ImgOf<double>(-0.0), 1},
        {"double only NaN, no null", {"c", TZL_TYP_DOUBLE, false, false}, {F64(dnan), F64(dnan)}, false, "", "", 0},
        {"double zeros at the top: the first keeps its place", {"c", TZL_TYP_DOUBLE, false, false},
         {F64(-1), F64(-0.0), F64(0.0), F64(dnan)}, true, ImgOf<double>(-1), ImgOf<double>(-0.0), 0},
        {"bool bytes compare signed", {"c", TZL_TYP_BOOL, false, false}, {Bool(0), Bool(200)}, true,
         ImgOf<uint8_t>(1), ImgOf<uint8_t>(0), 0},
        {"int32 nulls around the bounds", {"c", TZL_TYP_INT32, false, false}, {Null(), I32(4), Null(), I32(-4), Null()}, true,
         ImgOf<int32_t>(-4), ImgOf<int32_t>(4), 3},
        {"cstr cut at 40", {"c", TZL_TYP_CSTR, false, false}, {Text(b39.c_str()), Text(a50.c_str()), Text("c")}, true,
         ImgText(a50), ImgText("c"), 0},
        {"cstr empty text is a value", {"c", TZL_TYP_CSTR, false, false}, {Text("x"), Text(""), Null()}, true,
         ImgText(""), ImgText("x"), 1},
        {"bytea keeps none", {"c", TZL_TYP_BYTEA, false, false}, {Bytes("z", 1), Bytes("a", 1)}, false, "", "", 0},
        {"nflag keeps none", {"c", TZL_TYP_INT32, false, true}, {I32(1), Null(), I32(2)}, false, "", "", 1},
        {"all null", {"c", TZL_TYP_INT32, false, false}, {Null(), Null()}, false, "", "", 2},
        {"dec64 equal values keep the first", {"c", TZL_TYP_DEC64, false, false}, {Dec64("1.50"), Dec64("1.5"), Dec64("1.2")}, true,
         ImgOf(Dec64("1.2").d.dec64), ImgOf(d150), 0},
        {"dec64 NaN left out", {"c", TZL_TYP_DEC64, false, false}, {Dec64NaN(), Dec64("-3"), Dec64("7")}, true,
         ImgOf(Dec64("-3").d.dec64), ImgOf(Dec64("7").d.dec64), 0},
        {"dec64 only NaN", {"c", TZL_TYP_DEC64, false, false}, {Dec64NaN()}, false, "", "", 0},
        {"dec128", {"c", TZL_TYP_DEC128, false, false}, {Dec128NaN(), Dec128("1E+10"), Dec128("-1"), Dec128("0")}, true,
         ImgOf(q.dec128), ImgOf(q10.dec128), 0},
        {"dec128 only NaN", {"c", TZL_TYP_DEC128, false, false}, {Dec128NaN(), Null()}, false, "", "", 1},
    };
    // The images expected when there are no bounds: a whole datum of zero bytes.
    std::string zero(sizeof(tzl_datum_t), '\0');
    for (const StatCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<Cell>> rows;
        // Each value becomes a row of a one-column file, so all values land in one chunk.
        for (const Cell& v : c.values) rows.push_back({v});
        std::string p = Write("st.tzl", {c.col}, rows);
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        const colmeta_t& m = f.cm[0][0];
        const colstat_t& s = f.stats[0];
        EXPECT_EQ(c.nnull, m.nnull);
        EXPECT_EQ(c.nnull, s.nnull);
        EXPECT_EQ(c.hasminmax, (bool)m.hasminmax);
        EXPECT_EQ(c.hasminmax, (bool)s.hasminmax);
        EXPECT_EQ(Hex(c.hasminmax ? c.min : zero), Hex(Img(m.minval)));
        EXPECT_EQ(Hex(c.hasminmax ? c.max : zero), Hex(Img(m.maxval)));
        EXPECT_EQ(Hex(c.hasminmax ? c.min : zero), Hex(Img(s.minval)));
        EXPECT_EQ(Hex(c.hasminmax ? c.max : zero), Hex(Img(s.maxval)));
    }
}

// A small repeatable generator for the random-run tests below.
struct XorShift {
    uint64_t seed;
    // The usual 13, 7, 17 xorshift steps. A zero seed would stay zero forever, so both tests below
    // seed with nonzero constants.
    uint64_t operator()() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    }
};

// The bounds of dec64 chunks on random runs: mostly one sign and one
// exponent (the common case the writer takes a short way for), with other
// cohorts of the same values, zeros of both signs, infinities, NaNs, nulls
// and any bits now and then.  Expected: the first lowest and first highest
// value by tzl_dec64_cmp, row by row.
TEST_F(Writer, Dec64BoundsMatchRowByRowComparison) {
    XorShift rnd{0x2545f4914f6cdd1dULL};
    // 8 files of 48 columns and 60 rows each.
    const int NCOL = 48, NROW = 60;
    for (int file = 0; file < 8; file++) {
        std::vector<std::string> names;
        for (int c = 0; c < NCOL; c++) names.push_back("d" + std::to_string(c));
        std::vector<Col> cols;
        for (int c = 0; c < NCOL; c++) cols.push_back(Col{names[c].c_str(), TZL_TYP_DEC64, false, false});
        std::vector<std::vector<Cell>> rows(NROW, std::vector<Cell>(NCOL));
        for (int c = 0; c < NCOL; c++) {
            // Per column: 0 keeps every value positive, 1 keeps every value negative, and 2 picks
            // the sign row by row from bit 0.
            int sign = (int)(rnd() % 3);  // +, - or either
            int exp = -(int)(rnd() % 4);
            for (int r = 0; r < NROW; r++) {
                uint64_t x = rnd();
                char text[64];
                bool neg = sign == 2 ? (x & 1) : sign == 1;
                // Coefficients stay below 1000 when bit 1 is set and below 10^11 otherwise, so
                // both short and long coefficients occur.
                long long coef = (long long)((x >> 8) % (x & 2 ? 1000 : 100000000000ULL));
                int e = exp;
                // About one row in 11 gets its coefficient times 10 and its exponent minus 1, the
                // same value in another representation.
                if (x % 11 == 0) {  // the same value in another cohort
                    coef *= 10;
                    e -= 1;
                }
                snprintf(text, sizeof text, "%s%lldE%d", neg ? "-" : "", coef, e);
                Cell cell = Dec64(text);
                // Each of the first five remainders of 53 replaces the value: a null, a NaN, an
                // infinity of either sign, a zero of either sign, or a fully random bit pattern.
                switch (x % 53) {
                case 0: cell = Null(); break;
                case 1: cell = Dec64NaN(); break;
                case 2: cell = Dec64(x & 4 ? "-Inf" : "Inf"); break;
                case 3: cell = Dec64(x & 4 ? "-0" : "0E-3"); break;
                case 4: cell.d.dec64.longs = rnd(); break;
                default: break;
                }
                rows[r][c] = cell;
            }
        }
        std::string p = Write("d64.tzl", cols, rows);
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        for (int c = 0; c < NCOL; c++) {
            int lo = -1, hi = -1;
            for (int r = 0; r < NROW; r++) {
                const decDouble* v = &rows[r][c].d.dec64;
                // Nulls, and values whose five bits from bit 58 up are all set, are left out of
                // the expected bounds.
                if (rows[r][c].null || ((v->longs >> 58) & 0x1f) == 0x1f) continue;
                if (lo < 0) {
                    lo = hi = r;
                } else if (tzl_dec64_cmp(v, &rows[lo][c].d.dec64) < 0) {
                    lo = r;
                } else if (tzl_dec64_cmp(v, &rows[hi][c].d.dec64) > 0) {
                    hi = r;
                }
            }
            const colmeta_t& m = f.cm[0][c];
            // Bounds exist exactly when at least one row was counted.
            ASSERT_EQ(lo >= 0, (bool)m.hasminmax) << "file " << file << " column " << c;
            if (lo < 0) continue;
            ASSERT_EQ(Hex(ImgOf(rows[lo][c].d.dec64)), Hex(Img(m.minval))) << "file " << file << " column " << c;
            ASSERT_EQ(Hex(ImgOf(rows[hi][c].d.dec64)), Hex(Img(m.maxval))) << "file " << file << " column " << c;
        }
    }
}

// The bounds of numeric chunks on random runs of several thousand rows, with
// and without nulls: few distinct values so that bounds repeat, runs that
// drift up or down so that the bounds lie late as well as early, zeros of
// both signs, infinities and NaNs.  Expected: the first lowest and
// first highest value by the strict numeric order, row by row.
TEST_F(Writer, NumericBoundsMatchRowByRowComparison) {
    XorShift rnd{0x9e3779b97f4a7c15ULL};
    // These specials replace about one row in 97 of the float columns. The last one, NaN, is also
    // used to fill rows on its own.
    const double specials[] = {0.0, -0.0, INFINITY, -INFINITY, std::numeric_limits<double>::quiet_NaN()};
    // Bounds are found a stretch of rows at a time while rows come: the
    // rows span several stretches, and the files include nulls that first
    // appear after rows without any, and NaNs filling the first stretches.
    const int NROW = 9333;
    for (int file = 0; file < 24; file++) {
        // drift is -1 for files 0-7, 0 for 8-15 and +1 for 16-23. It makes values fall, stay level
        // or rise through the file.
        const int drift = file / 8 - 1;
        // Nulls never appear when null_from is NROW, appear from the first row when it is 0, and
        // first appear at row 5000 otherwise.
        const int null_from = file % 3 == 0 ? NROW : file % 3 == 1 ? 0 : 5000;
        // With nan_share 4, about a quarter of the rows are NaN (x % 4 == 1). With 1000 only about
        // one in a thousand is.
        const int nan_share = file % 4 < 2 ? 4 : 1000; // some runs with many NaNs
        // One file in five also has NaN in its first 8500 rows, so the early stretches hold no
        // bound at all.
        const int nan_until = file % 5 == 4 ? 8500 : 0;
        // A lift of 1000 puts every value above zero. A null slot's zero counted as a value would
        // then show up as a wrong minimum.
        const int lift = file % 2 ? 1000 : 0; // the zero of a null slot below every value
        std::vector<Col> cols = {{"d", TZL_TYP_DOUBLE, false, false}, {"f", TZL_TYP_FLOAT, false, false},
                                 {"i", TZL_TYP_INT32, false, false}, {"l", TZL_TYP_INT64, false, false}};
        std::vector<std::vector<Cell>> rows(NROW, std::vector<Cell>(cols.size()));
        for (int r = 0; r < NROW; r++) {
            uint64_t x = rnd();
            // Values are whole steps of 0.25 from 41 choices plus the drift and lift, so equal
            // values are common and the tie rule is exercised.
            double v = x % 97 == 0 ? specials[(x >> 8) % 5] : (double)((int64_t)((x >> 16) % 41) - 20 + drift * r / 64 + lift) / 4;
            if (x % nan_share == 1 || r < nan_until) v = specials[4];
            rows[r][0] = F64(v);
            rows[r][1] = F32((float)v);
            rows[r][2] = I32((int32_t)((x >> 24) % 97) - 48 + drift * r / 32 + lift);
            rows[r][3] = I64((int64_t)(x >> 1) % 1000 * (x & 1 ? -1 : 1) + drift * r + 10 * lift);
            // Each column draws its own null decision from a different bit of x, from bit 40 up,
            // about one row in 13, once null_from is reached.
            for (size_t c = 0; c < cols.size(); c++)
                if (r >= null_from && (x >> (40 + c)) % 13 == 0) rows[r][c] = Null();
        }
        std::string p = Write("num.tzl", cols, rows);
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(p, &f));
        for (size_t c = 0; c < cols.size(); c++) {
            auto val = [&](int r) -> double {
                const tzl_datum_t& d = rows[r][c].d;
                return c == 0 ? d.F : c == 1 ? (double)d.f : c == 2 ? (double)d.i : (double)d.I;
            };
            int lo = -1, hi = -1;
            for (int r = 0; r < NROW; r++) {
                // Nulls and NaNs are skipped. Only the float columns can be NaN.
                if (rows[r][c].null || isnan(val(r))) continue;
                if (lo < 0) {
                    lo = hi = r;
                } else if (val(r) < val(lo)) {
                    lo = r;
                } else if (val(hi) < val(r)) {
                    hi = r;
                }
            }
            const colmeta_t& m = f.cm[0][c];
            ASSERT_EQ(lo >= 0, (bool)m.hasminmax) << "file " << file << " column " << c;
            if (lo < 0) continue;
            // Only the type's own width is compared: 8 bytes for double and int64, 4 for float and
            // int32.
            const size_t w = c == 0 || c == 3 ? 8 : 4;
            EXPECT_EQ(Hex(std::string(rows[lo][c].d.raw, w)), Hex(Img(m.minval).substr(0, w))) << "file " << file << " column " << c;
            EXPECT_EQ(Hex(std::string(rows[hi][c].d.raw, w)), Hex(Img(m.maxval).substr(0, w))) << "file " << file << " column " << c;
        }
    }
}

// Column statistics merged over several chunks; each chunk is one row
// group, its interesting value first and nulls filling the group.
TEST_F(Writer, ColumnStatisticsMergeChunks) {
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    std::string p40(40, 'p');
    std::string p40b = p40 + "b", p40a = p40 + "a", o45(45, 'o');
    decDouble d15, d150, d2;
    tzl_dec64_from_string(&d15, "1.5");
    tzl_dec64_from_string(&d150, "1.50");
    tzl_dec64_from_string(&d2, "2");
    struct Case {
        const char* what;
        Col col;
        std::vector<Cell> chunks; // one value per chunk
        bool hasminmax;
        std::string min, max;
    };
    // An all-null chunk and a NaN-only chunk carry no bounds and leave the merge unchanged,
    // whichever side they are on. Equal decimals keep the earlier chunk's image. Texts equal in
    // their first 40 bytes compare equal, so the first one's cut image stays the maximum, and the
    // 45 'o' text becomes the minimum.
    const Case cases[] = {
        {"int128 across chunks", {"c", TZL_TYP_INT128, false, false}, {I128(5), I128(-3), I128((__int128)1 << 70)}, true,
         ImgOf<__int128>(-3), ImgOf<__int128>((__int128)1 << 70)},
        {"all-null chunk leaves bounds", {"c", TZL_TYP_INT32, false, false}, {I32(4), Null(), I32(9)}, true,
         ImgOf<int32_t>(4), ImgOf<int32_t>(9)},
        {"NaN chunk first", {"c", TZL_TYP_FLOAT, false, false}, {F32(fnan), F32(1.0f)}, true,
         ImgOf<float>(1.0f), ImgOf<float>(1.0f)},
        {"NaN chunk last", {"c", TZL_TYP_FLOAT, false, false}, {F32(2.0f), F32(fnan)}, true,
         ImgOf<float>(2.0f), ImgOf<float>(2.0f)},
        {"equal decimals keep the first image", {"c", TZL_TYP_DEC64, false, false}, {Dec64("1.5"), Dec64("1.50"), Dec64("2")}, true,
         ImgOf(d15), ImgOf(d2)},
        {"texts equal in 40 bytes keep the first", {"c", TZL_TYP_CSTR, false, false}, {Text(p40b.c_str()), Text(p40a.c_str()), Text(o45.c_str())}, true,
         ImgText(o45), ImgText(p40)},
        {"nflag over chunks", {"c", TZL_TYP_INT64, false, true}, {I64(1), I64(2)}, false, "", ""},
    };
    std::string zero(sizeof(tzl_datum_t), '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("merge.tzl");
        tzl_t* w;
        ASSERT_EQ(TZL_OK, tzl_create(&w, path.c_str()));
        ASSERT_EQ(TZL_OK, tzl_create_column(w, c.col.name, c.col.typ, c.col.zflag, c.col.nflag));
        // Every other row is a zero datum flagged null.
        tzl_datum_t nd = Zero();
        bool yes = true;
        int64_t nulls = 0;
        for (const Cell& v : c.chunks) {
            ASSERT_EQ(TZL_OK, tzl_append(w, 1, &v.d, &v.null));
            nulls += v.null;
            // The chunk's value goes first, then TZL_ROWGROUP_MAXNROW - 1 nulls fill its group
            // exactly, so the next value opens a new group. The nulls are added to the expected
            // column null count.
            for (int32_t r = 1; r < TZL_ROWGROUP_MAXNROW; r++) ASSERT_EQ(TZL_OK, tzl_append(w, 1, &nd, &yes));
            nulls += TZL_ROWGROUP_MAXNROW - 1;
        }
        ASSERT_EQ(TZL_OK, tzl_close(w));
        Decoded f;
        ASSERT_NO_FATAL_FAILURE(DecodePath(path, &f));
        // One row group per listed value.
        ASSERT_EQ((int64_t)c.chunks.size(), f.hd.nrowgroup);
        const colstat_t& s = f.stats[0];
        EXPECT_EQ(nulls, s.nnull);
        EXPECT_EQ(c.hasminmax, (bool)s.hasminmax);
        EXPECT_EQ(Hex(c.hasminmax ? c.min : zero), Hex(Img(s.minval)));
        EXPECT_EQ(Hex(c.hasminmax ? c.max : zero), Hex(Img(s.maxval)));
    }
}

// ---- stream form ----

TEST_F(Writer, StreamFormIsTheFileWithoutHeadAndFooter) {
    // Texts of 20 MiB mixed with short ones make the writer close groups by size, so the file gets
    // more than two row groups to compare.
    std::string big(20 << 20, 'r');
    std::vector<Col> cols = {{"a", TZL_TYP_INT64, true, false}, {"t", TZL_TYP_CSTR, false, false}};
    std::vector<std::vector<Cell>> rows;
    for (int i = 0; i < 5; i++) {
        rows.push_back({I64(i), Text(i % 2 ? big.c_str() : "short")});
        rows.push_back({Null(), Text(i % 2 ? "s" : big.c_str())});
    }
    std::string file = Write("f.tzl", cols, rows);
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(DecodePath(file, &f));
    ASSERT_GT(f.hd.nrowgroup, 2);

    std::string sp = Path("s.bin");
    FILE* fp = fopen(sp.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    // The descriptor is taken before the writer gets the stream, so it can be checked after
    // tzl_close.
    int fd = fileno(fp);
    tzl_t* w;
    ASSERT_EQ(TZL_OK, tzl_create_stream(&w, fp));
    for (const Col& c : cols) ASSERT_EQ(TZL_OK, tzl_create_column(w, c.name, c.typ, c.zflag, c.nflag));
    for (const auto& r : rows) ASSERT_EQ(TZL_OK, Append(w, r));
    ASSERT_EQ(TZL_OK, tzl_close(w));
    errno = 0;
    // fcntl failing with EBADF shows the descriptor was closed by tzl_close.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)); // the writer closed the stream
    EXPECT_EQ(EBADF, errno);
    std::string s = read_file(sp);
    // The stream holds exactly the file's bytes from offset 8 up to the footer: the same chunks
    // and padding, without the head, footer and trailer.
    EXPECT_TRUE(s == f.bytes.substr(8, (size_t)f.footer_off - 8)) << s.size();
}

TEST_F(Writer, StreamWithoutRowsWritesNothing) {
    std::string sp = Path("s.bin");
    FILE* fp = fopen(sp.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    tzl_t* w;
    ASSERT_EQ(TZL_OK, tzl_create_stream(&w, fp));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_INT32, false, false));
    ASSERT_EQ(TZL_OK, tzl_close(w));
    // A stream with a column but no rows stays empty, while the file form writes 312 bytes.
    EXPECT_EQ("", read_file(sp));
}

// ---- failures ----

TEST_F(Writer, CreateOnMissingDirectoryFailsWithoutFile) {
    // w starts non-null, so the check below shows that a failed create sets it to null.
    tzl_t* w = (tzl_t*)this;
    std::string p = Path("no/such.tzl");
    EXPECT_EQ(TZL_ERR_IO, tzl_create(&w, p.c_str()));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, w);
}

TEST_F(Writer, FailedColumnFreesWriterAndLeavesMagic) {
    std::string n128(128, 'n');
    struct Case {
        const char* what;
        const char* name;
        int typ;
        bool after_row;
        int rc;
    };
    // Types 0 and 12 are refused, and so is 12 with high bits above it. A name of 128 bytes is
    // refused, as is a name already used and any column added after a row.
    const Case cases[] = {
        {"type 0", "a", 0, false, TZL_ERR_TYPE},
        {"type 12", "a", 12, false, TZL_ERR_TYPE},
        {"type 12 under a logical type", "a", 0x1000c, false, TZL_ERR_TYPE},
        {"128-character name", n128.c_str(), TZL_TYP_INT32, false, TZL_ERR_INVAL},
        {"the name of an earlier column", "first", TZL_TYP_CSTR, false, TZL_ERR_INVAL},
        {"column after a row", "a", TZL_TYP_INT32, true, TZL_ERR_INVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = Path("col.tzl");
        tzl_t* w;
        ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
        ASSERT_EQ(TZL_OK, tzl_create_column(w, "first", TZL_TYP_INT32, false, false));
        if (c.after_row) {
            ASSERT_EQ(TZL_OK, Append(w, {I32(1)}));
        }
        // After a refused column the handle is freed, and the file keeps only the 8 bytes written
        // at create.
        EXPECT_EQ(c.rc, tzl_create_column(w, c.name, (tzl_typ_t)c.typ, false, false));
        // the handle is gone; the file keeps what was written
        EXPECT_EQ("TZL1IX86", read_file(p));
    }
}

// Names are kept by a hash: among many columns a repeat of any one is
// found, whatever the names share, and names that differ only in a byte
// (or are empty once) are distinct.
TEST_F(Writer, RepeatedNameAmongManyColumnsIsRefused) {
    // The names differ only by a trailing space ("a" and "a "), by case ("a" and "A"), or are
    // empty. With the 600 numbered names, 605 columns are accepted before each repeat is tried.
    std::vector<std::string> names = {"", "a", "a ", "A", std::string(127, 'n')};
    for (int k = 0; k < 600; k++) names.push_back("col" + std::to_string(k));
    // The repeats cover the empty name, a name differing only by a space, the first and last
    // numbered names and the 127-byte name.
    for (const std::string& again : {std::string(""), std::string("a "), std::string("col0"),
                                     std::string("col599"), std::string(127, 'n')}) {
        SCOPED_TRACE("again: '" + again + "'");
        std::string p = Path("many.tzl");
        tzl_t* w;
        ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
        for (const std::string& n : names)
            ASSERT_EQ(TZL_OK, tzl_create_column(w, n.c_str(), TZL_TYP_INT32, false, false));
        EXPECT_EQ(TZL_ERR_INVAL, tzl_create_column(w, again.c_str(), TZL_TYP_INT32, false, false));
    }
}

TEST_F(Writer, FailedAppendDropsWriterAndItsFile) {
    std::string n = "abc";
    struct Case {
        const char* what;
        std::vector<Col> cols;
        std::vector<Cell> bad;
    };
    // tiny only supplies a pointer. The byte-string cases differ in the length they claim.
    static const char tiny[4] = {0};
    const Case cases[] = {
        {"one value too few", {{"a", TZL_TYP_INT32, false, false}, {"b", TZL_TYP_INT32, false, false}}, {I32(1)}},
        {"one value too many", {{"a", TZL_TYP_INT32, false, false}}, {I32(1), I32(2)}},
        {"negative byte-string length", {{"a", TZL_TYP_BYTEA, false, false}}, {Bytes(tiny, -1)}},
        {"byte string past the file's sizes", {{"a", TZL_TYP_BYTEA, false, false}}, {Bytes(tiny, INT32_MAX)}},
        {"row past the file's sizes",
         {{"a", TZL_TYP_BYTEA, false, false}, {"b", TZL_TYP_BYTEA, false, false}},
         {Bytes(tiny, 600 << 20), Bytes(tiny, 600 << 20)}},
        {"text without pointer", {{"a", TZL_TYP_CSTR, false, false}}, {Text(nullptr)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = Path("drop.tzl");
        tzl_t* w;
        ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
        std::vector<Cell> good;
        for (const Col& col : c.cols) {
            ASSERT_EQ(TZL_OK, tzl_create_column(w, col.name, col.typ, false, false));
            good.push_back(col.typ == TZL_TYP_BYTEA ? Bytes("x", 1) : col.typ == TZL_TYP_CSTR ? Text("x") : I32(1));
        }
        // A good row goes in first, so the file already holds data when the bad row is refused.
        ASSERT_EQ(TZL_OK, Append(w, good));
        EXPECT_EQ(TZL_ERR_INVAL, Append(w, c.bad));
        // After a refused row the writer takes nothing more. tzl_close still returns TZL_OK and
        // removes the file.
        EXPECT_EQ(TZL_ERR_INVAL, Append(w, good)); // dropped for good
        EXPECT_EQ(TZL_OK, tzl_close(w));
        EXPECT_FALSE(Exists(p));
    }
}

TEST_F(Writer, WriterWithoutColumns) {
    std::string p = Path("nocol.tzl");
    tzl_t* w;
    ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
    EXPECT_EQ(TZL_ERR_INVAL, tzl_close(w));
    EXPECT_FALSE(Exists(p));

    ASSERT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
    // Appending to a writer without columns is refused even with zero values. It drops the writer
    // like any failed append, so close succeeds and no file is left.
    EXPECT_EQ(TZL_ERR_INVAL, tzl_append(w, 0, nullptr, nullptr));
    tzl_datum_t d = Zero();
    bool no = false;
    EXPECT_EQ(TZL_ERR_INVAL, tzl_append(w, 1, &d, &no));
    EXPECT_EQ(TZL_OK, tzl_close(w));
    EXPECT_FALSE(Exists(p));
}

// A full disk shows up when the buffered bytes go out; the writer reports
// it instead of a file that was never completely written.
TEST_F(Writer, FullDeviceIsAnError) {
    tzl_t* w;
    // Creating on /dev/full succeeds because the bytes are buffered. The failure only shows when
    // close writes them out.
    ASSERT_EQ(TZL_OK, tzl_create(&w, "/dev/full"));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_INT32, false, false));
    ASSERT_EQ(TZL_OK, Append(w, {I32(1)}));
    EXPECT_EQ(TZL_ERR_IO, tzl_close(w));
    EXPECT_TRUE(Exists("/dev/full"));

    FILE* fp = fopen("/dev/full", "wb");
    ASSERT_NE(nullptr, fp);
    ASSERT_EQ(TZL_OK, tzl_create_stream(&w, fp));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_INT32, false, false));
    ASSERT_EQ(TZL_OK, Append(w, {I32(1)}));
    EXPECT_EQ(TZL_ERR_IO, tzl_close(w));

    // a write that fails during the appends drops the writer
    ASSERT_EQ(TZL_OK, tzl_create(&w, "/dev/full"));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_CSTR, false, false));
    // Texts of 20 MiB fill a group by the second row, so its chunk goes out during an append and
    // fails there. At most four appends are tried.
    std::string big(20 << 20, 'b');
    int rc = TZL_OK;
    for (int i = 0; i < 4 && rc == TZL_OK; i++) rc = Append(w, {Text(big.c_str())});
    EXPECT_EQ(TZL_ERR_IO, rc);
    // Once dropped by the failed write, the writer refuses further rows and closes with TZL_OK.
    // /dev/full itself stays.
    EXPECT_EQ(TZL_ERR_INVAL, Append(w, {Text("x")}));
    EXPECT_EQ(TZL_OK, tzl_close(w));
    EXPECT_TRUE(Exists("/dev/full"));
}

// Runs body in a child whose standard output is the file out (2: it could
// not be opened); status gets the child's exit code, body's return value.
template <typename F>
void InChildWritingTo(const std::string& out, int* status, F body) {
    // Pending output is flushed before fork, so the child cannot inherit and print it a second
    // time.
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child's standard output, descriptor 1, becomes the file. Exit code 2 reports that
        // this setup failed.
        if (fd < 0 || dup2(fd, 1) < 0) _exit(2);
        // _exit ends the child without running the parent's exit handlers or flushing inherited
        // stdio buffers.
        _exit(body());
    }
    int st;
    ASSERT_EQ(pid, waitpid(pid, &st, 0));
    // A child killed by a signal fails here instead of producing a meaningless status.
    ASSERT_TRUE(WIFEXITED(st));
    *status = WEXITSTATUS(st);
}

// What the writer deletes: only the regular file it made, never
// "/dev/stdout" (callers write whole files through it) nor what a link
// leads to.
TEST_F(Writer, DroppedWriterNeverRemovesStdoutOrLinks) {
    std::string out = Path("out.bin");
    int status = -1;
    // Exit codes 3 to 7 name the step that failed. The zero-value append to a one-column writer is
    // refused and drops the writer, which must not remove /dev/stdout.
    ASSERT_NO_FATAL_FAILURE(InChildWritingTo(out, &status, [] {
        tzl_t* w;
        if (tzl_create(&w, "/dev/stdout") != TZL_OK) return 3;
        if (tzl_create_column(w, "a", TZL_TYP_INT32, false, false) != TZL_OK) return 4;
        if (tzl_append(w, 0, nullptr, nullptr) != TZL_ERR_INVAL) return 5;
        if (tzl_close(w) != TZL_OK) return 6;
        return Exists("/dev/stdout") ? 0 : 7;
    }));
    EXPECT_EQ(0, status);
    // The redirected output keeps the 8 bytes tzl_create wrote before the writer was dropped.
    EXPECT_EQ("TZL1IX86", read_file(out));

    // The link points at a target that does not exist. After the drop the link itself must still
    // exist.
    std::string target = Path("target.tzl"), link = Path("link.tzl");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    tzl_t* w;
    ASSERT_EQ(TZL_OK, tzl_create(&w, link.c_str()));
    ASSERT_EQ(TZL_OK, tzl_create_column(w, "a", TZL_TYP_INT32, false, false));
    EXPECT_EQ(TZL_ERR_INVAL, tzl_append(w, 0, nullptr, nullptr));
    EXPECT_EQ(TZL_OK, tzl_close(w));
    EXPECT_TRUE(Exists(link));
}

TEST_F(Writer, WholeFileThroughStdout) {
    std::string out = Path("out.tzl");
    int status = -1;
    ASSERT_NO_FATAL_FAILURE(InChildWritingTo(out, &status, [] {
        tzl_t* w;
        if (tzl_create(&w, "/dev/stdout") != TZL_OK) return 3;
        if (tzl_create_column(w, "a", TZL_TYP_INT32, false, false) != TZL_OK) return 4;
        tzl_datum_t d = Zero();
        bool n = false;
        d.i = 7;
        if (tzl_append(w, 1, &d, &n) != TZL_OK) return 5;
        n = true;
        if (tzl_append(w, 1, &d, &n) != TZL_OK) return 5;
        return tzl_close(w) == TZL_OK ? 0 : 6;
    }));
    EXPECT_EQ(0, status);
    std::string b = read_file(out);
    // The same two rows as the seven-and-null test give the same 488 bytes when written through
    // /dev/stdout into a regular file.
    EXPECT_EQ(488u, b.size());
    Decoded f;
    ASSERT_NO_FATAL_FAILURE(Decode(b, &f));
}

} // namespace
