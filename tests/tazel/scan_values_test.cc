// Files made by the writer read back through the scanner: decompressed
// pages hold exactly the written values, stored pages the stored bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan_fixture.h"
#include "tzl_scan_int.h"
#include "writer_util.h"

namespace {

using wt::Cell;

// The bytes a cell occupies in a values area.
std::string encode(tzl_typ_t typ, const Cell& c) {
    // A null dec64 cell is expected as these eight fixed bytes rather than eight zeros, so the
    // writer must emit exactly this pattern for a null decimal or the values-area comparison
    // fails.
    static const std::string dec64_zero("\0\0\0\0\0\0\x38\x22", 8);
    static const std::string dec128_zero = std::string(12, '\0') + std::string("\0\0\x08\x22", 4);
    int stored = TZL_TYP_STORED(typ);
    // Text occupies its characters plus a terminating NUL; a null text cell is a single NUL byte,
    // so it still takes space in the values area.
    if (stored == TZL_TYP_CSTR) return c.null ? std::string(1, '\0') : std::string(c.d.t) + '\0';
    if (stored == TZL_TYP_BYTEA) {
        // A byte string is a 4-byte length in host byte order followed by its bytes; a null one is
        // a zero length with no bytes after it.
        int32_t n = c.null ? 0 : c.d.a.len;
        return std::string((const char*)&n, 4) + (c.null ? "" : std::string(c.d.a.ptr, (size_t)n));
    }
    if (c.null && stored == TZL_TYP_DEC64) return dec64_zero;
    if (c.null && stored == TZL_TYP_DEC128) return dec128_zero;
    // Every other type takes tzl_typlen bytes copied from the raw datum, and a null takes that
    // many zero bytes, so for example a null int32 still occupies 4 bytes.
    int w = tzl_typlen(typ);
    return c.null ? std::string((size_t)w, '\0') : std::string(c.d.raw, (size_t)w);
}

class ScanValues : public wt::TmpDirTest {};

TEST_F(ScanValues, PagesHoldTheWrittenValues) {
    const std::vector<wt::Col> cols = {
        {"b", TZL_TYP_BOOL, true, false},      {"s", TZL_TYP_INT16, false, false},
        {"i", TZL_TYP_INT32, true, false},     {"I", TZL_TYP_INT64, false, true},
        {"L", TZL_TYP_INT128, true, false},    {"f", TZL_TYP_FLOAT, false, false},
        {"F", TZL_TYP_DOUBLE, true, false},    {"a", TZL_TYP_BYTEA, false, false},
        {"t", TZL_TYP_CSTR, true, false},      {"d", TZL_TYP_DEC64, false, false},
        {"D", TZL_TYP_DEC128, true, false},    {"dt", TZL_TYP_DATE, false, false},
        {"tm", TZL_TYP_TIME_MILLIS, true, false}, {"ts", TZL_TYP_TIMESTAMP_MILLIS, false, false},
    };
    static const char* texts[] = {"", "alpha", "a somewhat longer text value of more than forty bytes", "z"};
    static const char bytes[] = "b\0y\0tes";
    std::vector<std::vector<Cell>> rows;
    // 5000 rows in one row group, with values chosen so each column varies and some compress.
    for (int r = 0; r < 5000; r++) {
        std::vector<Cell> row;
        row.push_back(wt::Bool(r % 3 == 0));
        row.push_back(wt::I16((int16_t)(r % 50 - 25)));
        row.push_back(wt::I32(r / 10));
        row.push_back(wt::I64((int64_t)r * 1000000007));
        // Multiplying by 2^70 puts the values in the high half of the 128-bit integer, so both
        // halves are checked.
        row.push_back(wt::I128(-(__int128)r * ((__int128)1 << 70)));
        row.push_back(wt::F32((float)(r % 8) / 4));
        row.push_back(wt::F64(r % 2 ? -1.5 : 1e300));
        // Lengths 0 to 7 over a buffer with embedded NULs, so the length prefix and not a
        // terminator bounds each value.
        row.push_back(wt::Bytes(bytes, r % 8));
        row.push_back(wt::Text(texts[r % 4]));
        row.push_back(wt::Dec64(r % 2 ? "1.50" : "-7"));
        row.push_back(wt::Dec128("12345678901234567890"));
        row.push_back(wt::I32(19000 + r % 3));
        row.push_back(wt::I32(r % 86400000));
        row.push_back(wt::I64(1700000000000 + r));
        // Cell c of row r is null when (r + c) % 11 == 0, so each column gets nulls at a different
        // offset: row 0 in column 0, row 10 in column 1, row 9 in column 2.
        for (size_t c = 0; c < row.size(); c++)
            if ((r + (int)c) % 11 == 0) row[c] = wt::Null();
        rows.push_back(row);
    }
    std::string path = Write("v.tzl", cols, rows);
    std::string file = wt::read_file(path);

    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_OK);
    // Required in reverse order: pages follow the order required.
    for (size_t c = cols.size(); c-- > 0;) ASSERT_EQ(tzl_scan_add_required(sc, cols[c].name), TZL_OK);
    int n;
    tzl_page_t** pg;

    // The last argument asks for decompressed pages, so each buffer can be compared with the
    // encoded values directly.
    ASSERT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, true), TZL_OK);
    ASSERT_EQ(n, (int)cols.size());
    int ncompressed = 0;
    for (int k = 0; k < n; k++) {
        // Page k belongs to column cols.size() - 1 - k because columns were required last first; k
        // = 0 is the "ts" column, number 13.
        size_t c = cols.size() - 1 - (size_t)k;
        const tzl_page_t* p = pg[k];
        SCOPED_TRACE(cols[c].name);
        ASSERT_EQ(p->cno, (int)c);
        ASSERT_EQ(p->typ, cols[c].typ);
        ASSERT_EQ(p->nrow, 5000);
        std::string values;
        std::vector<bool> isnull;
        for (auto& row : rows) {
            values += encode(cols[c].typ, row[c]);
            isnull.push_back(row[c].null);
        }
        EXPECT_EQ(p->nnull, (int32_t)std::count(isnull.begin(), isnull.end(), true));
        // nmapoff is the length of the values area, where the null bitmap starts.
        EXPECT_EQ(p->nmapoff, (int32_t)values.size());
        // A decompressed page's stored and decompressed sizes agree.
        EXPECT_EQ(p->zbyte, p->nbyte);
        // The buffer is the values area immediately followed by the null bitmap built from the
        // same null flags.
        EXPECT_EQ(std::string(p->buf, (size_t)p->nbyte), values + scanfx::null_bitmap(isnull));
        EXPECT_EQ(tzl_page_check(p), TZL_OK);
    }

    // Stored pages: the bytes at the recorded offset, and their hash.
    ASSERT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, false), TZL_OK);
    for (int k = 0; k < n; k++) {
        const tzl_page_t* p = pg[k];
        colmeta_t cm;
        scan_colmeta(sc, 0, p->cno, &cm);
        // A stored page's bytes are the file's bytes at the column's recorded offset, for its
        // recorded stored length.
        EXPECT_EQ(std::string(p->buf, (size_t)p->zbyte), file.substr((size_t)cm.file_offset, (size_t)cm.zbyte));
        // The page hash is XXH32 with seed 0 over the stored bytes.
        EXPECT_EQ((uint32_t)p->hash, XXH32(p->buf, (size_t)p->zbyte, 0));
        if (p->zbyte < p->nbyte) ncompressed++;
    }
    // Without at least one smaller stored page the checks above would never have covered a
    // compressed chunk.
    EXPECT_GE(ncompressed, 1) << "the fixture should hold compressed chunks";
    tzl_scan_close(sc);
}

}  // namespace
