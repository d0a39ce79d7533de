// Verifying stored hashes, and refusing files that are not regular files.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scan_fixture.h"

using namespace scanfx;

namespace {

// Two columns, two row groups; column a's chunks are stored compressed.
File sample() {
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true), coldef("b", TZL_TYP_INT32)};
    for (int g = 0; g < 2; g++) {
        std::vector<std::optional<int32_t>> big, small;
        for (int i = 0; i < 1200; i++) big.push_back(i % 7 ? std::optional<int32_t>(i % 13 + g) : std::nullopt);
        for (int i = 0; i < 1200; i++) small.push_back(i * 3 + g);
        Chunk z = int32_chunk(big);
        z.compress = true;
        f.rowgroups.push_back({z, int32_chunk(small)});
    }
    return f;
}

int verify_bytes(const TempDir& d, const std::string& bytes) {
    std::string p = d / "v.tzl";
    write_file(p, bytes);
    return tzl_verify(p.c_str());
}

void flip(std::string& s, int64_t at, int bit) { s[(size_t)at] = (char)(s[(size_t)at] ^ (1 << bit)); }

TEST(Verify, AcceptsAnIntactFileAndItsSplitDirectory) {
    TempDir d;
    File f = sample();
    std::string bytes = f.build();
    EXPECT_EQ(verify_bytes(d, bytes), TZL_OK);
    ASSERT_EQ(tzlx_split((d / "split").c_str(), (d / "v.tzl").c_str()), TZL_OK);
    EXPECT_EQ(tzl_verify((d / "split").c_str()), TZL_OK);

    File empty;
    empty.cols = {coldef("a", TZL_TYP_INT32)};
    EXPECT_EQ(verify_bytes(d, empty.build()), TZL_OK);
}

// The scan accepts most of these flips (statistics, sizes, hashes are not
// checked by its open), and a flipped minimum would prune the wrong row
// groups; only the footer hash tells them apart.
TEST(Verify, RefusesEveryBitFlipInFooterAndTrailer) {
    TempDir d;
    File f = sample();
    const std::string good = f.build();
    for (int64_t at = f.footer_off; at < (int64_t)good.size(); at++) {
        for (int bit = 0; bit < 8; bit++) {
            std::string bad = good;
            flip(bad, at, bit);
            int rc = verify_bytes(d, bad);
            ASSERT_TRUE(rc == TZL_ERR_FORMAT || rc == TZL_ERR_IO) << "byte " << at << " bit " << bit << ": " << rc;
        }
    }
}

TEST(Verify, RefusesAFlippedByteInAnyChunk) {
    TempDir d;
    File f = sample();
    const std::string good = f.build();
    for (size_t g = 0; g < f.chunk_off.size(); g++) {
        for (size_t c = 0; c < f.chunk_off[g].size(); c++) {
            colmeta_t cm;
            colmeta_decode(&cm, good.data() + f.colmeta_at((int64_t)g, (int64_t)c));
            for (int64_t at : {cm.file_offset, cm.file_offset + cm.zbyte / 2, cm.file_offset + cm.zbyte - 1}) {
                std::string bad = good;
                flip(bad, at, 3);
                EXPECT_EQ(verify_bytes(d, bad), TZL_ERR_FORMAT) << "rg " << g << " col " << c << " at " << at;
            }
        }
    }
}

TEST(Verify, RefusesAChunkInAColumnFileOfASplitDirectory) {
    TempDir d;
    File f = sample();
    write_file(d / "v.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "split").c_str(), (d / "v.tzl").c_str()), TZL_OK);
    std::string col = read_file(d / "split/1.tzlx");
    flip(col, (int64_t)col.size() - 1, 0);
    write_file(d / "split/1.tzlx", col);
    EXPECT_EQ(tzl_verify((d / "split").c_str()), TZL_ERR_FORMAT);
    ASSERT_EQ(unlink((d / "split/1.tzlx").c_str()), 0);
    EXPECT_EQ(tzl_verify((d / "split").c_str()), TZL_ERR_IO);
}

// A chunk record that points outside the data area, in a footer whose hash
// was made to match: refused before anything is read there.
TEST(Verify, RefusesChunksOutsideTheDataArea) {
    TempDir d;
    File f = sample();
    const std::string good = f.build();
    struct Case {
        const char* what;
        int64_t off;
        int32_t zbyte;
    } cases[] = {
        {"into the header", 0, 16},
        {"into the footer", f.footer_off, 16},
        {"past the end", (int64_t)good.size() + 8, 16},
        {"negative offset", -8, 16},
        {"negative size", 8, -1},
        {"size beyond the file", 8, INT32_MAX},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        char* rec = &bad[(size_t)f.colmeta_at(1, 1)];
        colmeta_t cm;
        colmeta_decode(&cm, rec);
        cm.file_offset = c.off;
        cm.zbyte = c.zbyte;
        if (cm.nbyte < cm.zbyte) cm.nbyte = cm.zbyte;
        colmeta_encode(rec, &cm);
        le32_store(&bad[bad.size() - 8], (int32_t)XXH32(bad.data() + f.footer_off, (size_t)f.footer_size, 0));
        EXPECT_EQ(verify_bytes(d, bad), TZL_ERR_FORMAT) << c.what;
    }
}

TEST(Verify, RefusesEveryTruncation) {
    TempDir d;
    File f = sample();
    const std::string good = f.build();
    for (size_t n = 0; n < good.size(); n++) {
        int rc = verify_bytes(d, good.substr(0, n));
        ASSERT_TRUE(rc == TZL_ERR_FORMAT || rc == TZL_ERR_IO) << "length " << n << ": " << rc;
    }
}

// The reason names what failed and where; a sound file gets none, and a
// short buffer a cut one.  A name in it is cut to its first 64 bytes.
TEST(Verify, SaysWhyItRefuses) {
    TempDir d;
    File f = sample();
    const std::string good = f.build();
    colmeta_t cm;
    colmeta_decode(&cm, good.data() + f.colmeta_at(1, 1));
    std::string chunk = good, footer = good;
    flip(chunk, cm.file_offset + 4, 0);
    flip(footer, f.footer_off + 40, 0);  // the first name: a field the open does not read
    const std::string longest(127, 'n'), shown = std::string(64, 'n') + "...";
    File named = f;  // the same chunks: the record of b stays where it was
    named.cols[1] = coldef(longest.c_str(), TZL_TYP_INT32);
    std::string long_chunk = named.build();
    flip(long_chunk, cm.file_offset + 4, 0);
    File twins;
    twins.cols = {coldef(longest.c_str(), TZL_TYP_INT32), coldef(longest.c_str(), TZL_TYP_INT64)};
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file at all
        int rc;
        std::string why;
    } cases[] = {
        {"sound", good, TZL_OK, ""},
        {"a chunk flipped", chunk, TZL_ERR_FORMAT, "column b, row group 1: chunk hash mismatch"},
        {"a chunk of a long name flipped", long_chunk, TZL_ERR_FORMAT,
         "column " + shown + ", row group 1: chunk hash mismatch"},
        {"two columns of a long name", twins.build(), TZL_ERR_FORMAT, "two columns named " + shown},
        {"the footer flipped", footer, TZL_ERR_FORMAT, "footer hash mismatch"},
        {"not a table", std::string(64, 'x'), TZL_ERR_FORMAT, "bad header, trailer or footer"},
        {"too short", good.substr(0, 12), TZL_ERR_IO,
         "cannot read the file: the file is shorter than its records say"},
        {"missing", "", TZL_ERR_IO, "cannot read the file: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string p = d / "w.tzl";
        unlink(p.c_str());
        if (!c.bytes.empty()) write_file(p, c.bytes);
        char why[200];
        memset(why, 'z', sizeof why);
        EXPECT_EQ(tzl_verify_ex(p.c_str(), why, sizeof why), c.rc) << c.what;
        EXPECT_STREQ(why, c.why.c_str()) << c.what;
        EXPECT_EQ(tzl_verify(p.c_str()), c.rc) << c.what;
    }
    std::string p = d / "w.tzl";
    write_file(p, footer);
    char cut[8];
    EXPECT_EQ(tzl_verify_ex(p.c_str(), cut, sizeof cut), TZL_ERR_FORMAT);
    EXPECT_STREQ(cut, "footer ");
    EXPECT_EQ(tzl_verify_ex(p.c_str(), nullptr, 0), TZL_ERR_FORMAT);
}

// Opening a FIFO for reading waits for a writer; none of the readers may.
TEST(NonRegularFile, IsRefusedWithoutWaiting) {
    TempDir d;
    std::string fifo = d / "x.tzl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    tzl_scan_t* sc = nullptr;
    EXPECT_EQ(tzl_scan_open(&sc, fifo.c_str()), TZL_ERR_IO);
    EXPECT_EQ(sc, nullptr);
    tzl_filestat_t st;
    EXPECT_EQ(tzl_filestat(&st, fifo.c_str()), TZL_ERR_IO);
    EXPECT_NE(errno, ENOENT);  // exists: not to be reported as missing
    int32_t h;
    EXPECT_EQ(tzl_get_hash(&h, fifo.c_str()), TZL_ERR_IO);
    EXPECT_EQ(tzl_verify(fifo.c_str()), TZL_ERR_IO);

    // the same inside a split directory: its metadata, then a column file
    File f = sample();
    write_file(d / "v.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "split").c_str(), (d / "v.tzl").c_str()), TZL_OK);
    ASSERT_EQ(unlink((d / "split/0.tzlx").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "split/0.tzlx").c_str(), 0600), 0);
    ASSERT_EQ(tzl_scan_open(&sc, (d / "split").c_str()), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    int n;
    tzl_page_t** pg;
    EXPECT_EQ(tzl_scan_next(sc, &n, &pg, false), TZL_ERR_IO);
    tzl_scan_close(sc);
    ASSERT_EQ(unlink((d / "split/meta.tzlx").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "split/meta.tzlx").c_str(), 0600), 0);
    EXPECT_EQ(tzl_scan_open(&sc, (d / "split").c_str()), TZL_ERR_IO);
}

}  // namespace
