// Helpers of the writer tests: rows in, and an independent decoder of the
// bytes that come out.  The decoder checks every structural rule of a file
// (offsets, padding, sizes, hashes, sums) so each test that reads a file
// back also checks those.
#ifndef TESTS_TAZEL_WRITER_UTIL_H
#define TESTS_TAZEL_WRITER_UTIL_H

#include <gtest/gtest.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "tempdir.h"
#include "tzl.h"
#include "tzl_coding.h"

namespace wt {

// Zeroing the whole datum means union bytes that a setter does not write stay zero, so byte images
// of two cells compare equal when their values do.
inline tzl_datum_t Zero() {
    tzl_datum_t d;
    memset(&d, 0, sizeof d);
    return d;
}

// A value plus a separate null flag; Append splits these into the datum array and the null array.
struct Cell {
    tzl_datum_t d;
    bool null;
};

inline Cell Null() { return {Zero(), true}; }
// Takes the raw byte instead of a bool, so a test can store a byte other than 0 or 1.
inline Cell Bool(uint8_t raw) { Cell c{Zero(), false}; c.d.raw[0] = (char)raw; return c; }
inline Cell I16(int16_t v) { Cell c{Zero(), false}; c.d.s = v; return c; }
inline Cell I32(int32_t v) { Cell c{Zero(), false}; c.d.i = v; return c; }
inline Cell I64(int64_t v) { Cell c{Zero(), false}; c.d.I = v; return c; }
inline Cell I128(__int128 v) { Cell c{Zero(), false}; c.d.L = v; return c; }
inline Cell F32(float v) { Cell c{Zero(), false}; c.d.f = v; return c; }
inline Cell F64(double v) { Cell c{Zero(), false}; c.d.F = v; return c; }
// Only the pointer is stored, so the text must outlive the call to Append that uses this cell.
inline Cell Text(const char* t) { Cell c{Zero(), false}; c.d.t = t; return c; }
inline Cell Bytes(const char* p, int32_t n) { Cell c{Zero(), false}; c.d.a.ptr = p; c.d.a.len = n; return c; }
inline Cell Dec64(const char* s) {
    Cell c{Zero(), false};
    // EXPECT rather than ASSERT because the function returns a value; on a parse failure the cell
    // keeps whatever the parser left and the test goes on.
    EXPECT_EQ(TZL_OK, tzl_dec64_from_string(&c.d.dec64, s)) << s;
    return c;
}
inline Cell Dec128(const char* s) {
    Cell c{Zero(), false};
    EXPECT_EQ(TZL_OK, tzl_dec128_from_string(&c.d.dec128, s)) << s;
    return c;
}
// Decimal NaN images, which the text parser refuses.
inline Cell Dec64NaN() { Cell c{Zero(), false}; c.d.dec64.longs = UINT64_C(0x7c00000000000000); return c; }
// Only the high word is set; the low word stays zero from Zero().
inline Cell Dec128NaN() { Cell c{Zero(), false}; c.d.dec128.longs[1] = UINT64_C(0x7c00000000000000); return c; }

// Fields are passed in this order to tzl_create_column.
struct Col {
    const char* name;
    tzl_typ_t typ;
    bool zflag;
    bool nflag;
};

// Appends one row of cells.
inline int Append(tzl_t* w, const std::vector<Cell>& row) {
    // Builds the two parallel arrays that tzl_append takes: datum i and null flag i describe
    // column i of the row. The flag array has one extra slot, so an empty row still gets an array
    // of length one.
    std::vector<tzl_datum_t> d;
    std::unique_ptr<bool[]> n(new bool[row.size() + 1]);
    for (size_t i = 0; i < row.size(); i++) {
        d.push_back(row[i].d);
        n[i] = row[i].null;
    }
    return tzl_append(w, (int)row.size(), d.data(), n.get());
}

using testfs::read_file;

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A temporary directory per test, removed with its files.
class TmpDirTest : public ::testing::Test {
  protected:
    // Removal must report 0, so a test fails if its directory could not be cleaned up.
    void TearDown() override { ASSERT_EQ(0, dir_.remove()); }
    std::string Path(const char* name) const { return dir_ / name; }

    // Makes a file of the given columns and rows; every call must succeed.
    std::string Write(const char* name, const std::vector<Col>& cols,
                      const std::vector<std::vector<Cell>>& rows) {
        // Failures here are EXPECTs, so the test continues; if tzl_create gives no handle, the
        // path is still returned and the file may not exist.
        std::string p = Path(name);
        tzl_t* w = nullptr;
        EXPECT_EQ(TZL_OK, tzl_create(&w, p.c_str()));
        if (!w) return p;
        // All columns are created before the first append.
        for (const Col& c : cols) EXPECT_EQ(TZL_OK, tzl_create_column(w, c.name, c.typ, c.zflag, c.nflag));
        for (const auto& r : rows) EXPECT_EQ(TZL_OK, Append(w, r));
        EXPECT_EQ(TZL_OK, tzl_close(w));
        return p;
    }

    testfs::TempDir dir_{"tzlwriter"};
};

// Everything Decode pulls out of one file, kept so tests can inspect groups, column chunks and
// their decompressed images.
struct Decoded {
    std::string bytes;
    schema_desc_t hd;
    std::vector<tzl_coldef_t> cols;
    std::vector<colstat_t> stats;
    std::vector<rowgroup_t> rgs;
    std::vector<std::vector<colmeta_t>> cm; // [group][column]
    trailer_t tr;
    int64_t footer_off = 0;
    std::vector<std::vector<std::string>> images; // uncompressed chunk images

    const std::string& Image(size_t g, size_t c) const { return images.at(g).at(c); }
    // An image holds the values first and the null bitmap from nmapoff on, so this returns just
    // the value bytes.
    std::string Values(size_t g, size_t c) const { return Image(g, c).substr(0, cm[g][c].nmapoff); }
};

inline bool AllZero(const void* p, size_t n) {
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// Decodes a whole file and checks its structure.  Use it inside
// ASSERT_NO_FATAL_FAILURE.
inline void Decode(const std::string& bytes, Decoded* f) {
    f->bytes = bytes;
    // The smallest file is the leading magic, one schema descriptor and the trailer.
    ASSERT_GE(bytes.size(), (size_t)(TZL_MAGIC_HEAD_SZ + SCHEMA_DESC_SZ + TRAILER_SZ));
    ASSERT_EQ(0, memcmp(bytes.data(), "TZL1IX86", 8));
    // The trailer is the last TRAILER_SZ bytes, and the footer ends right before it.
    trailer_decode(&f->tr, bytes.data() + bytes.size() - TRAILER_SZ);
    ASSERT_EQ(0, memcmp(f->tr.magic, "TZL1", 4));
    // Bounding footer_size keeps the footer from running into the 8-byte leading magic.
    ASSERT_LE(f->tr.footer_size, (int64_t)bytes.size() - TRAILER_SZ - 8);
    f->footer_off = (int64_t)bytes.size() - TRAILER_SZ - f->tr.footer_size;
    const char* ft = bytes.data() + f->footer_off;
    // The footer hash uses XXH32 with seed 0 over the footer bytes alone, not the trailer.
    EXPECT_EQ(f->tr.footer_hash, XXH32(ft, (size_t)f->tr.footer_size, 0));

    schema_desc_decode(&f->hd, ft);
    const schema_desc_t& h = f->hd;
    ASSERT_EQ(1, h.version);
    ASSERT_GE(h.ncol, 1);
    ASSERT_EQ(COLDEF_SZ * h.ncol, h.coldefsz);
    ASSERT_EQ(COLSTAT_SZ * h.ncol, h.colstatsz);
    ASSERT_EQ(h.nrowgroup * rowgroup_record_size(h.ncol), h.rowgroupsz);
    // The footer is exactly the descriptor plus the three sized sections, with nothing between or
    // after them.
    ASSERT_EQ(SCHEMA_DESC_SZ + h.coldefsz + h.colstatsz + h.rowgroupsz, f->tr.footer_size);

    // p walks the footer sections in order: column definitions, column stats, then row group
    // records.
    const char* p = ft + SCHEMA_DESC_SZ;
    for (int c = 0; c < h.ncol; c++, p += COLDEF_SZ) {
        tzl_coldef_t cd;
        coldef_decode(&cd, p);
        EXPECT_EQ(0, cd.pad[0]);
        EXPECT_EQ(0, cd.pad[1]);
        // A name must end in a NUL inside its field, and every byte after it must be zero.
        size_t n = strnlen(cd.name, sizeof cd.name);
        EXPECT_LT(n, sizeof cd.name);
        EXPECT_TRUE(AllZero(cd.name + n, sizeof cd.name - n));
        f->cols.push_back(cd);
    }
    for (int c = 0; c < h.ncol; c++, p += COLSTAT_SZ) {
        colstat_t st;
        colstat_decode(&st, p);
        // Bytes 9 to 15 of a stats record are padding; bytes 16 to 111 hold min/max and must be
        // zero when there is none.
        EXPECT_TRUE(AllZero(p + 9, 7));
        if (!st.hasminmax) {
            EXPECT_TRUE(AllZero(p + 16, 96));
        }
        f->stats.push_back(st);
    }

    // Chunks start right after the leading magic and follow one another in group order, then
    // column order.
    int64_t off = TZL_MAGIC_HEAD_SZ, nrow = 0;
    std::vector<int64_t> nnull(h.ncol, 0);
    for (int64_t g = 0; g < h.nrowgroup; g++) {
        rowgroup_t rg;
        rowgroup_decode(&rg, p);
        EXPECT_EQ(0, rg.unused);
        p += ROWGROUP_HEAD_SZ;
        ASSERT_EQ(h.ncol, rg.ncol);
        ASSERT_GE(rg.nrow, 1);
        ASSERT_LE(rg.nrow, TZL_ROWGROUP_MAXNROW);
        int64_t start = off;
        std::vector<colmeta_t> cms;
        std::vector<std::string> imgs;
        for (int c = 0; c < h.ncol; c++, p += COLMETA_SZ) {
            colmeta_t m;
            colmeta_decode(&m, p);
            EXPECT_EQ(0, m.unused1);
            EXPECT_EQ(0, m.unused2);
            EXPECT_TRUE(AllZero(m.pad, sizeof m.pad));
            // Each chunk must begin exactly where the previous padded chunk ended.
            ASSERT_EQ(off, m.file_offset) << "group " << g << " column " << c;
            ASSERT_EQ(rg.nrow, m.nrow);
            EXPECT_EQ(f->cols[c].nflag, (bool)m.nflag);
            // The image is values plus one null bit per row, rounded up to bytes; for example 10
            // rows with nmapoff 40 give nbyte 40 + 2 = 42.
            ASSERT_EQ(m.nbyte, m.nmapoff + (m.nrow + 7) / 8);
            ASSERT_GE(m.zbyte, 0);
            ASSERT_LE(m.zbyte, m.nbyte);
            // zflag is set exactly when the stored size is below the image size, and compression
            // is expected only for images of at least 4096 bytes.
            ASSERT_EQ(m.zbyte < m.nbyte, (bool)m.zflag);
            if (m.zflag) {
                EXPECT_GE(m.nbyte, 4096);
            }
            if (!m.hasminmax) {
                EXPECT_TRUE(AllZero(p + 48, 96));
            }
            ASSERT_LE(m.file_offset + m.zbyte, f->footer_off);
            const char* stored = bytes.data() + m.file_offset;
            // The chunk hash covers the stored bytes, which are compressed when zflag is set.
            EXPECT_EQ((uint32_t)m.hash, XXH32(stored, (size_t)m.zbyte, 0));
            std::string img;
            if (m.zflag) {
                img.resize((size_t)m.nbyte);
                ASSERT_EQ(m.nbyte, LZ4_decompress_safe(stored, &img[0], m.zbyte, m.nbyte));
            } else {
                img.assign(stored, (size_t)m.zbyte);
            }
            // bits of rows that do not exist are 0; null bits count nnull
            int32_t nulls = 0;
            // Bits run from the most significant bit down: row 9 is byte 1, mask 0x40. The loop
            // also visits the pad bits up to the next multiple of 8.
            for (int32_t r = 0; r < (m.nrow + 7) / 8 * 8; r++) {
                bool bit = (unsigned char)img[(size_t)(m.nmapoff + r / 8)] & (0x80 >> (r % 8));
                if (r >= m.nrow) {
                    EXPECT_FALSE(bit);
                }
                nulls += bit;
            }
            EXPECT_EQ(m.nnull, nulls);
            nnull[c] += m.nnull;
            off = m.file_offset + m.zbyte;
            // Each chunk is padded with zeros to an 8-byte boundary; for example an end at 42
            // moves on to 48, with bytes 42 to 47 zero.
            int64_t next = (off + 7) / 8 * 8;
            EXPECT_TRUE(AllZero(bytes.data() + off, (size_t)(next - off)));
            off = next;
            cms.push_back(m);
            imgs.push_back(img);
        }
        // A group's nbyte counts its chunks together with their padding.
        ASSERT_EQ(off - start, rg.nbyte);
        nrow += rg.nrow;
        f->rgs.push_back(rg);
        f->cm.push_back(cms);
        f->images.push_back(imgs);
    }
    // The last padded chunk must end exactly where the footer begins, so no bytes are left over.
    ASSERT_EQ(off, f->footer_off);
    EXPECT_EQ(h.nrow, nrow);
    // The null count of each column in the file stats must equal the sum over its chunks.
    for (int c = 0; c < h.ncol; c++) EXPECT_EQ(nnull[c], f->stats[c].nnull);
}

inline void DecodePath(const std::string& path, Decoded* f) {
    ASSERT_NO_FATAL_FAILURE(Decode(read_file(path), f));
}

// The bytes of an image as a string, for comparisons.
inline std::string Img(const tzl_datum_t& d) { return std::string(d.raw, sizeof(tzl_datum_t)); }

// Copies v's bytes to the start of a zeroed datum, matching how the setters above fill one.
template <typename T>
inline std::string ImgOf(T v) {
    tzl_datum_t d = Zero();
    memcpy(d.raw, &v, sizeof v);
    return Img(d);
}
// Text longer than the datum is cut off at its size, so no terminating NUL is then present.
inline std::string ImgText(const std::string& t) {
    tzl_datum_t d = Zero();
    memcpy(d.raw, t.data(), std::min(t.size(), sizeof d.raw));
    return Img(d);
}

} // namespace wt

#endif
