// File statistics and the checksum.
#include <errno.h>
#include <gtest/gtest.h>

#include "scan_fixture.h"

using namespace scanfx;

namespace {

// The expected sizes are read back from the file's own chunk records. The second group adds 2 rows
// to the first group's 2000, giving nrow 2002.
TEST(FileStat, SumsTheChunkSizes) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true), coldef("b", TZL_TYP_INT32)};
    std::vector<std::optional<int32_t>> many(2000, 3);
    Chunk z = int32_chunk(many);
    z.compress = true;
    f.rowgroups = {{z, int32_chunk(many)}, {int32_chunk({1, std::nullopt}), int32_chunk({2, 3})}};
    std::string s = f.build();
    write_file(d / "f.tzl", s);

    int64_t nbyte = 0, zbyte = 0;
    for (int g = 0; g < 2; g++)
        for (int c = 0; c < 2; c++) {
            colmeta_t cm;
            colmeta_decode(&cm, s.data() + f.colmeta_at(g, c));
            nbyte += cm.nbyte;
            zbyte += cm.zbyte;
        }
    ASSERT_LT(zbyte, nbyte);

    tzl_filestat_t fs;
    // The result is filled with 0x55 first, so any field the call leaves unset shows as a
    // mismatch.
    memset(&fs, 0x55, sizeof fs);
    ASSERT_EQ(tzl_filestat(&fs, (d / "f.tzl").c_str()), TZL_OK);
    EXPECT_EQ(fs.ncol, 2);
    EXPECT_EQ(fs.nrow, 2002);
    EXPECT_EQ(fs.nrowgroup, 2);
    EXPECT_EQ(fs.nbyte, nbyte);
    EXPECT_EQ(fs.zbyte, zbyte);
    trailer_t tr;
    trailer_decode(&tr, s.data() + s.size() - TRAILER_SZ);
    // The checksum is the trailer's footer hash, which is XXH32 with seed 0 over the footer bytes.
    EXPECT_EQ((uint32_t)fs.chksum, tr.footer_hash);
    EXPECT_EQ((uint32_t)fs.chksum, XXH32(s.data() + f.footer_off, (size_t)f.footer_size, 0));

    // tzl_get_hash must give the same value as tzl_filestat.
    int32_t h = 0;
    ASSERT_EQ(tzl_get_hash(&h, (d / "f.tzl").c_str()), TZL_OK);
    EXPECT_EQ(h, fs.chksum);
}

// Files made by the writer: a tiny one whose every byte is known, and one
// of several full row groups.
TEST(FileStat, ReportsWriterMadeFiles) {
    TempDir d;
    const std::string tiny = d / "tiny.tzl";
    tzl_t* w = nullptr;
    ASSERT_EQ(tzl_create(&w, tiny.c_str()), TZL_OK);
    ASSERT_EQ(tzl_create_column(w, "v", TZL_TYP_INT32, false, false), TZL_OK);
    tzl_datum_t v[1] = {};
    v[0].i = 7;
    bool isnull[2] = {false, true};
    ASSERT_EQ(tzl_append(w, 1, v, &isnull[0]), TZL_OK);
    ASSERT_EQ(tzl_append(w, 1, v, &isnull[1]), TZL_OK);
    ASSERT_EQ(tzl_close(w), TZL_OK);
    std::string s = read_file(tiny);
    ASSERT_EQ(s.size(), 488u);
    tzl_filestat_t fs;
    ASSERT_EQ(tzl_filestat(&fs, tiny.c_str()), TZL_OK);
    EXPECT_EQ(fs.ncol, 1);
    EXPECT_EQ(fs.nrow, 2);
    EXPECT_EQ(fs.nrowgroup, 1);
    // The 2 int32 values take 8 bytes and the bitmap 1 byte, giving nbyte 9; stored raw, zbyte is
    // also 9.
    EXPECT_EQ(fs.nbyte, 9);
    EXPECT_EQ(fs.zbyte, 9);
    // The footer of this file is the 448 bytes starting at offset 24.
    EXPECT_EQ((uint32_t)fs.chksum, XXH32(s.data() + 24, 448, 0));

    const std::string big = d / "big.tzl";
    ASSERT_EQ(tzl_create(&w, big.c_str()), TZL_OK);
    for (const char* c : {"a", "b", "c"}) ASSERT_EQ(tzl_create_column(w, c, TZL_TYP_INT32, false, false), TZL_OK);
    uint32_t x = 1;
    bool nonull[3] = {false, false, false};
    for (int r = 0; r < 2500000; r++) {
        tzl_datum_t row[3] = {};
        for (auto& cell : row) {
            x = x * 1664525u + 1013904223u;  // incompressible
            cell.i = (int32_t)x;
        }
        ASSERT_EQ(tzl_append(w, 3, row, nonull), TZL_OK);
    }
    ASSERT_EQ(tzl_close(w), TZL_OK);
    ASSERT_EQ(tzl_filestat(&fs, big.c_str()), TZL_OK);
    EXPECT_EQ(fs.ncol, 3);
    EXPECT_EQ(fs.nrow, 2500000);
    EXPECT_EQ(fs.nrowgroup, 3);
    // Row groups hold 1048576 rows each, so 2,500,000 rows make two full groups and a last group
    // of 402848. Per column, nbyte is 4 bytes per row plus bitmaps of 131072 bytes for each full
    // group and 50356 bytes for the last.
    const int64_t last = 2500000 - 2 * 1048576;
    EXPECT_EQ(fs.nbyte, 3 * (2500000 * 4 + 2 * 131072 + (last + 7) / 8));
    EXPECT_EQ(fs.zbyte, fs.nbyte);
}

TEST(FileStat, ReportsAFileWithoutRows) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    std::string s = f.build();
    write_file(d / "f.tzl", s);
    tzl_filestat_t fs;
    ASSERT_EQ(tzl_filestat(&fs, (d / "f.tzl").c_str()), TZL_OK);
    EXPECT_EQ(fs.ncol, 1);
    EXPECT_EQ(fs.nrow, 0);
    EXPECT_EQ(fs.nrowgroup, 0);
    EXPECT_EQ(fs.nbyte, 0);
    EXPECT_EQ(fs.zbyte, 0);
    // With no chunks, the footer starts right after the 8-byte head magic.
    EXPECT_EQ((uint32_t)fs.chksum, XXH32(s.data() + 8, 288, 0));
}

TEST(FileStat, FailsLikeTheOpenAndLeavesTheResultAlone) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    f.rowgroups = {{int32_chunk({1})}};
    std::string s = f.build();
    // The first field of the footer is the version, so this makes the file unreadable to the open.
    patch<int32_t>(s, f.footer_off, 2);  // version 2
    write_file(d / "v2.tzl", s);

    tzl_filestat_t fs, orig;
    memset(&fs, 0x55, sizeof fs);
    orig = fs;
    EXPECT_EQ(tzl_filestat(&fs, (d / "v2.tzl").c_str()), TZL_ERR_FORMAT);
    errno = 0;
    EXPECT_EQ(tzl_filestat(&fs, (d / "missing.tzl").c_str()), TZL_ERR_IO);
    EXPECT_EQ(errno, ENOENT);
    // Neither failure, format or missing file, may write into the result.
    EXPECT_EQ(memcmp(&fs, &orig, sizeof fs), 0);

    // The hash only needs the two magics.
    int32_t h = 7;
    // The hash is read even though the version is refused.
    ASSERT_EQ(tzl_get_hash(&h, (d / "v2.tzl").c_str()), TZL_OK);
    trailer_t tr;
    trailer_decode(&tr, s.data() + s.size() - TRAILER_SZ);
    EXPECT_EQ((uint32_t)h, tr.footer_hash);
}

TEST(GetHash, RefusesWhatIsNotATazelFile) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    std::string good = f.build();
    struct {
        const char* what;
        std::string bytes;
        int expect;
    } cases[] = {
        {"empty", "", TZL_ERR_FORMAT},
        {"header only", "TZL1IX86", TZL_ERR_FORMAT},
        {"header magic", "XZL1" + good.substr(4), TZL_ERR_FORMAT},
        {"trailer magic", good.substr(0, good.size() - 1) + "2", TZL_ERR_FORMAT},
        {"twelve bytes", "TZL1IX86TZL1", TZL_OK},
        {"good", good, TZL_OK},
    };
    for (auto& c : cases) {
        write_file(d / "f", c.bytes);
        int32_t h = 0;
        EXPECT_EQ(tzl_get_hash(&h, (d / "f").c_str()), c.expect) << c.what;
    }
    int32_t h = 0;
    EXPECT_EQ(tzl_get_hash(&h, (d / "missing").c_str()), TZL_ERR_IO);
    EXPECT_EQ(tzl_get_hash(&h, d.path.c_str()), TZL_ERR_IO);  // directory without meta.tzlx
    std::string longp(4096, 'x');
    // A path of 4096 characters is refused as TZL_ERR_INTERNAL. One of 4095 characters passes that
    // limit and then fails to open, giving TZL_ERR_IO.
    EXPECT_EQ(tzl_get_hash(&h, longp.c_str()), TZL_ERR_INTERNAL);
    std::string fits = "/" + std::string(4094, 'x');
    EXPECT_EQ(tzl_get_hash(&h, fits.c_str()), TZL_ERR_IO);
    // Slashes are normalised as by the open.
    write_file(d / "g.tzl", good);
    EXPECT_EQ(tzl_get_hash(&h, (d.path + "//g.tzl").c_str()), TZL_OK);
}

}  // namespace
