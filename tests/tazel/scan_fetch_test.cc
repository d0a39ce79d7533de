// Fetching row groups: stored and decompressed pages, damaged chunk
// records, fragments, the scan loop, page validation.
#include <gtest/gtest.h>

#include <functional>

#include "scan_fixture.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

// A compressible int32 chunk of n rows (values i % 7, every 10th null).
Chunk big_chunk(int n, bool compress) {
    std::vector<std::optional<int32_t>> v;
    // With i % 10 == 9 as the null test, each block of ten rows holds one null, so big_chunk(3000,
    // …) has 300 nulls and its non-null values cycle through 0..6, which LZ4 shrinks well.
    for (int i = 0; i < n; i++) v.push_back(i % 10 == 9 ? std::nullopt : std::optional<int32_t>(i % 7));
    Chunk c = int32_chunk(v);
    c.compress = compress;
    return c;
}

// Builds the file, writes it under the given name and opens it. The open is checked with EXPECT,
// not ASSERT, so a failed open returns null and the caller must check the result before use.
tzl_scan_t* open_file(const TempDir& d, File& f, const char* name = "f.tzl") {
    std::string p = d / name;
    write_file(p, f.build());
    tzl_scan_t* sc = nullptr;
    EXPECT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK);
    return sc;
}

// Copies zbyte bytes, so a stored fetch gives the bytes as they lie in the file and a decompressed
// fetch gives the whole image, because there zbyte equals nbyte.
std::string page_data(const tzl_page_t* p) { return std::string(p->buf, (size_t)p->zbyte); }

TEST(ScanFetch, HandsOutStoredAndDecompressedPages) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true), coldef("b", TZL_TYP_INT32)};
    // Both columns mix compressed and raw chunks across the two row groups, so each fetch mode
    // meets both kinds of stored chunk.
    f.rowgroups = {{big_chunk(3000, true), big_chunk(3000, false)},
                   {big_chunk(2000, false), big_chunk(2000, true)}};
    std::string bytes = f.build();
    tzl_scan_t* sc = open_file(d, f);
    ASSERT_TRUE(sc);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "b"), TZL_OK);

    // Each row group is fetched twice, first as stored and then decompressed, and every header
    // field is checked against the chunk and its decoded chunk record.
    for (int64_t rg = 0; rg < 2; rg++) {
        for (bool unz : {false, true}) {
            int n = -1;
            tzl_page_t** pg = nullptr;
            ASSERT_EQ(tzl_scan_rowgroup(sc, rg, &n, &pg, unz), TZL_OK);
            ASSERT_EQ(n, 2);
            for (int c = 0; c < 2; c++) {
                const Chunk& ch = f.rowgroups[rg][c];
                const tzl_page_t* p = pg[c];
                colmeta_t cm;
                colmeta_decode(&cm, bytes.data() + f.colmeta_at(rg, c));
                EXPECT_EQ(p->magic, TZL_PAGE_MAGIC);
                EXPECT_EQ(p->cno, c);
                EXPECT_EQ(p->typ, TZL_TYP_INT32);
                EXPECT_EQ(p->nrow, ch.nrow);
                EXPECT_EQ(p->nnull, ch.nnull);
                EXPECT_EQ(p->nmapoff, ch.nmapoff);
                EXPECT_EQ(p->nbyte, (int32_t)ch.image.size());
                EXPECT_EQ(p->hash, cm.hash);
                EXPECT_EQ(p->unused, 0);
                std::string stored = bytes.substr((size_t)cm.file_offset, (size_t)cm.zbyte);
                // The hash is XXH32 with seed 0 over the stored bytes, not over the decoded image,
                // so it matches in both fetch modes.
                EXPECT_EQ((uint32_t)p->hash, XXH32(stored.data(), stored.size(), 0));
                if (unz) {
                    EXPECT_EQ(p->zbyte, p->nbyte);
                    EXPECT_EQ(page_data(p), ch.image);
                    EXPECT_EQ(tzl_page_check(p), TZL_OK);
                } else {
                    EXPECT_EQ(p->zbyte, cm.zbyte);
                    EXPECT_EQ(page_data(p), stored);
                    // Only chunks built with compress set come back shorter than their image; raw
                    // chunks keep zbyte equal to nbyte.
                    EXPECT_EQ(p->zbyte < p->nbyte, ch.compress);
                }
            }
        }
    }
    tzl_scan_close(sc);
}

TEST(ScanFetch, WalksRowGroupsInOrderThenEnds) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    for (int g = 0; g < 3; g++) f.rowgroups.push_back({int32_chunk({g, g + 1})});
    tzl_scan_t* sc = open_file(d, f);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    int n;
    tzl_page_t** pg;
    for (int g = 0; g < 3; g++) {
        // Each chunk holds {g, g + 1}, so the first value of each page gives the row group number
        // and shows that the groups come back in order.
        ASSERT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_OK);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(le32_load(pg[0]->buf), g);
    }
    // After the last group, every further call keeps returning TZL_END and clears both outputs, so
    // it does not step past the end.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_END);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(pg, nullptr);
    }
    // Indexes outside 0..2 give -1, and group 0 reports its 2 rows.
    EXPECT_EQ(tzl_scan_get_rowgroup_size(sc, -1), -1);
    EXPECT_EQ(tzl_scan_get_rowgroup_size(sc, 3), -1);
    EXPECT_EQ(tzl_scan_get_rowgroup_size(sc, 0), 2);
    tzl_scan_close(sc);
}

TEST(ScanFetch, ReturnsNoPagesWithoutRequiredColumns) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    f.rowgroups = {{int32_chunk({1})}, {int32_chunk({2})}};
    tzl_scan_t* sc = open_file(d, f);
    int n = -1;
    tzl_page_t** pg;
    for (int g = 0; g < 2; g++) {
        // With no required column, each row group still counts as one step that hands out zero
        // pages; the scan still ends after both groups.
        ASSERT_EQ(tzl_scan_next(sc, &n, &pg, false), TZL_OK);
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(tzl_scan_next(sc, &n, &pg, false), TZL_END);
    tzl_scan_close(sc);
}

TEST(ScanFetch, FragmentsPartitionTheRowGroups) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    for (int g = 0; g < 8; g++) f.rowgroups.push_back({int32_chunk({g})});
    std::string p = d / "f.tzl";
    write_file(p, f.build());
    // Fragment id of nfrag takes exactly the row groups with g % nfrag == id. For example, with
    // nfrag 3, id 1 gets groups 1, 4 and 7. With nfrag 9 there are more fragments than groups, so
    // id 8 gets none. The seen counts check that the fragments cover each group exactly once.
    for (int nfrag = 1; nfrag <= 9; nfrag++) {
        std::vector<int> seen(8, 0);
        for (int id = 0; id < nfrag; id++) {
            tzl_scan_t* sc = nullptr;
            ASSERT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK);
            ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
            ASSERT_EQ(tzl_scan_add_fragment(sc, (id + 1) % nfrag, nfrag), TZL_OK);  // replaced below
            // The test expects only this id's groups, so the later call must replace the earlier
            // fragment, not add to it.
            ASSERT_EQ(tzl_scan_add_fragment(sc, id, nfrag), TZL_OK);
            int n;
            tzl_page_t** pg;
            while (tzl_scan_next(sc, &n, &pg, true) == TZL_OK) {
                int g = le32_load(pg[0]->buf);
                EXPECT_EQ(g % nfrag, id);
                seen[g]++;
            }
            tzl_scan_close(sc);
        }
        for (int g = 0; g < 8; g++) EXPECT_EQ(seen[g], 1) << "rg " << g << " of " << nfrag << " fragments";
    }

    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK);
    // Rejected cases: zero fragments, id equal to nfrag, a negative id, a negative count, and an
    // id above the count.
    const int bad[][2] = {{0, 0}, {2, 2}, {-1, 3}, {0, -1}, {5, 3}};
    for (auto& b : bad) EXPECT_EQ(tzl_scan_add_fragment(sc, b[0], b[1]), TZL_ERR_INVAL);
    tzl_scan_close(sc);
}

TEST(ScanFetch, KeepsPagesWhenTheRowGroupIsOutOfRange) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    f.rowgroups = {{int32_chunk({41, 42})}};
    tzl_scan_t* sc = open_file(d, f);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    int n;
    tzl_page_t** pg;
    ASSERT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, true), TZL_OK);
    tzl_page_t* kept = pg[0];
    // Each out-of-range index must fail with TZL_ERR_INVAL, set n to zero and set the page array
    // to null, even though the outputs held earlier values.
    for (int64_t rg : {(int64_t)-1, (int64_t)1, INT64_MAX, INT64_MIN}) {
        int n2 = 5;
        tzl_page_t** pg2 = pg;
        EXPECT_EQ(tzl_scan_rowgroup(sc, rg, &n2, &pg2, true), TZL_ERR_INVAL);
        EXPECT_EQ(n2, 0);
        EXPECT_EQ(pg2, nullptr);
    }
    // Offset 4 is the second int32 value, so the page from the earlier good fetch still holds its
    // data after the failed calls.
    EXPECT_EQ(le32_load(kept->buf + 4), 42);  // still valid (ASan would object otherwise)
    tzl_scan_close(sc);
}

// Damaged chunk records: each changes one field of the chunk record of
// column 0 in row group 0, in a file and in the metadata of its split
// directory, and expects a result with and without decoding.  A file
// refuses at open a chunk outside its data area; a split directory, whose
// chunks live in column files of their own, opens and fails the fetch.
struct ChunkDamage {
    const char* what;
    // Added to colmeta_at(0, 0). In the cases, 0 is the 8-byte file offset, 16 is nbyte and 20 is
    // zbyte, each patched with the given width.
    int64_t field;  // offset within the chunk record
    int64_t value;
    int width;
    // Only matters for the plain file; the split directory is always expected to open.
    bool file_opens;
    int expect_stored;
    int expect_decoded;
};

TEST(ScanFetch, RefusesDamagedChunkRecords) {
    const ChunkDamage cases[] = {
        {"negative nbyte", 16, -1, 4, true, TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"negative zbyte", 20, -1, 4, false, TZL_ERR_INTERNAL, TZL_ERR_INTERNAL},
        {"raw zbyte above nbyte", 20, 0, 4, true, TZL_OK, TZL_ERR_INTERNAL},  // value set below
        {"offset past the end", 0, 1 << 30, 8, false, TZL_ERR_IO, TZL_ERR_IO},
        {"offset negative", 0, -8, 8, false, TZL_ERR_IO, TZL_ERR_IO},
        {"offset huge", 0, INT64_MAX, 8, false, TZL_ERR_IO, TZL_ERR_IO},
        {"zbyte past the end", 20, INT32_MAX, 4, false, TZL_ERR_IO, TZL_ERR_INTERNAL},
    };
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32)};
    // 24 rows: a 96-byte values area, 3 bitmap bytes; a second row group
    // behind it, so a slightly longer first chunk still lies in its file.
    std::vector<std::optional<int32_t>> v(24, 5);
    f.rowgroups = {{int32_chunk(v)}, {int32_chunk(v)}};
    const std::string good = f.build();
    write_file(d / "good.tzl", good);
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "good.tzl").c_str()), TZL_OK);
    const std::string meta = read_file(d / "s/meta.tzlx");
    // Adding this to a file offset gives the same record's position in meta.tzlx, so one patch
    // offset serves both copies.
    const int64_t in_meta = TZL_MAGIC_HEAD_SZ - f.footer_off;  // the footer follows the magic there

    for (const auto& c : cases) {
        int64_t value = c.value;
        // The chunk is stored raw with a 96-byte values area and 3 bitmap bytes, so nbyte is 99
        // and zbyte becomes 103. A stored fetch still succeeds, but decoding must fail.
        if (std::string(c.what) == "raw zbyte above nbyte") value = f.rowgroups[0][0].image.size() + 4;
        std::string s = good, m = meta;
        for (auto [bytes, at] : {std::pair<std::string*, int64_t>{&s, f.colmeta_at(0, 0) + c.field},
                                 {&m, f.colmeta_at(0, 0) + c.field + in_meta}}) {
            if (c.width == 4) patch<int32_t>(*bytes, at, (int32_t)value);
            else patch<int64_t>(*bytes, at, value);
        }
        write_file(d / "f.tzl", s);
        write_file(d / "s/meta.tzlx", m);
        // The same damage is tried on the plain file and on the split directory. Only the plain
        // file may refuse at open, and only for the cases marked as not opening.
        for (const std::string& path : {d / "f.tzl", d / "s"}) {
            const bool split = path == d / "s";
            tzl_scan_t* sc = nullptr;
            int rc = tzl_scan_open(&sc, path.c_str());
            if (!split && !c.file_opens) {
                EXPECT_EQ(rc, TZL_ERR_FORMAT) << c.what;
                continue;
            }
            ASSERT_EQ(rc, TZL_OK) << c.what << ": " << path;
            ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
            int n;
            tzl_page_t** pg;
            EXPECT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, false), c.expect_stored) << c.what << ": " << path;
            EXPECT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, true), c.expect_decoded) << c.what << ": " << path;
            // Row group 1 is undamaged and must still fetch after the failures on group 0.
            EXPECT_EQ(tzl_scan_rowgroup(sc, 1, &n, &pg, true), TZL_OK) << c.what << ": " << path;
            tzl_scan_close(sc);
        }
    }
}

TEST(ScanFetch, RefusesCompressedChunksThatDoNotDecodeExactly) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true)};
    // The damaged chunk is not the last, so a shorter zbyte leaves the
    // chunks ending where the footer starts and the file opens.
    f.rowgroups = {{big_chunk(3000, true)}, {big_chunk(10, false)}};
    std::string good = f.build();
    // This is the start of the chunk record of column 0 in row group 0; the lambdas patch nbyte at
    // +16 and zbyte at +20 and read the good values from cm.
    const int64_t rec = f.colmeta_at(0, 0);
    colmeta_t cm;
    colmeta_decode(&cm, good.data() + rec);
    // The chunk must really be compressed, or the cases would not test LZ4 decoding.
    ASSERT_LT(cm.zbyte, cm.nbyte);

    struct {
        const char* what;
        std::function<void(std::string&)> apply;
    } cases[] = {
        {"nbyte one more", [&](std::string& s) { patch<int32_t>(s, rec + 16, cm.nbyte + 1); }},
        {"nbyte one less", [&](std::string& s) { patch<int32_t>(s, rec + 16, cm.nbyte - 1); }},
        {"nbyte far too large", [&](std::string& s) { patch<int32_t>(s, rec + 16, INT32_MAX); }},
        {"zbyte one less", [&](std::string& s) { patch<int32_t>(s, rec + 20, cm.zbyte - 1); }},
        {"zbyte zero", [&](std::string& s) { patch<int32_t>(s, rec + 20, 0); }},
        {"block damaged", [&](std::string& s) { memset(&s[(size_t)cm.file_offset], 0xff, 64); }},
    };
    for (auto& c : cases) {
        std::string s = good;
        c.apply(s);
        write_file(d / "f.tzl", s);
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, (d / "f.tzl").c_str()), TZL_OK);
        ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
        int n;
        tzl_page_t** pg;
        // Each damaged block or size must be caught when the chunk is decompressed, and the fetch
        // returns TZL_ERR_INVAL.
        EXPECT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, true), TZL_ERR_INVAL) << c.what;
        tzl_scan_close(sc);
    }
}

// Flips the lowest and the highest bit of every byte in turn. A file that fails to open is
// skipped; any file that opens must survive fetching every row group in both modes.
TEST(ScanFetch, SurvivesEveryFlippedByte) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true), coldef("t", TZL_TYP_CSTR), coldef("y", TZL_TYP_BYTEA)};
    Chunk t, y;
    // The three cstr rows are "ab", "" and "xyz", each ending in a zero byte, and row 1 is null.
    // The bytea chunk below holds a 4-byte length before each value: "hi", then an empty value
    // that is null.
    t.image = std::string("ab\0\0xyz\0", 8) + null_bitmap({false, true, false});
    t.nrow = 3;
    t.nnull = 1;
    t.nmapoff = 8;
    y.image = std::string("\2\0\0\0hi\0\0\0\0", 10) + null_bitmap({false, true});
    y.nrow = 2;
    y.nnull = 1;
    y.nmapoff = 10;
    Chunk a = big_chunk(1100, true);
    f.rowgroups = {{a, t, y}, {int32_chunk({1, 2, 3}), t, y}};
    std::string good = f.build();
    std::string p = d / "f.tzl";
    for (size_t i = 0; i < good.size(); i++) {
        for (int bit : {0x01, 0x80}) {
            std::string s = good;
            s[i] ^= (char)bit;
            write_file(p, s);
            tzl_scan_t* sc = nullptr;
            if (tzl_scan_open(&sc, p.c_str()) != TZL_OK) continue;
            fetch_every_rowgroup(sc);
            tzl_scan_close(sc);
        }
    }
}

// ---- page validation ----

struct PageCase {
    const char* what;
    tzl_typ_t typ;
    std::string values;
    int32_t nrow;
    int check;
};

std::vector<char> make_page(const PageCase& c) {
    // The bitmap is all zero and takes (nrow + 7) / 8 bytes, so two int32 rows give 8 value bytes
    // plus 1 bitmap byte. The buffer has 16 spare bytes beyond the data, and fields not set here
    // stay zero.
    std::string data = c.values + std::string((size_t)(c.nrow + 7) / 8, '\0');
    std::vector<char> mem(TZL_PAGE_HDRSZ + data.size() + 16);
    tzl_page_t* p = (tzl_page_t*)mem.data();
    p->magic = TZL_PAGE_MAGIC;
    p->typ = c.typ;
    p->nrow = c.nrow;
    p->nmapoff = (int32_t)c.values.size();
    p->nbyte = p->zbyte = (int32_t)data.size();
    memcpy(p->buf, data.data(), data.size());
    return mem;
}

TEST(PageCheck, AcceptsWalkablePagesAndRefusesOthers) {
    using S = std::string;
    const PageCase cases[] = {
        {"int32 values", TZL_TYP_INT32, S(8, '\1'), 2, TZL_OK},
        {"int32 short", TZL_TYP_INT32, S(7, '\1'), 2, TZL_ERR_FORMAT},
        {"int32 long", TZL_TYP_INT32, S(12, '\1'), 2, TZL_ERR_FORMAT},
        {"date", TZL_TYP_DATE, S(4, '\0'), 1, TZL_OK},
        {"dec128", TZL_TYP_DEC128, S(32, '\0'), 2, TZL_OK},
        {"bool", TZL_TYP_BOOL, S(3, '\1'), 3, TZL_OK},
        {"no rows", TZL_TYP_INT64, S(), 0, TZL_OK},
        {"cstr", TZL_TYP_CSTR, S("ab\0\0c\0", 6), 3, TZL_OK},
        {"cstr unterminated", TZL_TYP_CSTR, S("ab\0cd", 5), 2, TZL_ERR_FORMAT},
        {"cstr too few", TZL_TYP_CSTR, S("ab\0", 3), 2, TZL_ERR_FORMAT},
        {"cstr too many", TZL_TYP_CSTR, S("a\0b\0c\0", 6), 2, TZL_ERR_FORMAT},
        {"bytea", TZL_TYP_BYTEA, S("\3\0\0\0xyz\0\0\0\0", 11), 2, TZL_OK},
        {"bytea length past the area", TZL_TYP_BYTEA, S("\4\0\0\0xyz", 7), 1, TZL_ERR_FORMAT},
        {"bytea negative length", TZL_TYP_BYTEA, S("\xff\xff\xff\xff", 4), 1, TZL_ERR_FORMAT},
        {"bytea cut length", TZL_TYP_BYTEA, S("\0\0\0\0\0\0", 6), 2, TZL_ERR_FORMAT},
        {"bytea too few", TZL_TYP_BYTEA, S("\0\0\0\0", 4), 2, TZL_ERR_FORMAT},
        {"unknown type", (tzl_typ_t)12, S(4, '\0'), 1, TZL_ERR_FORMAT},
    };
    for (const auto& c : cases) {
        auto mem = make_page(c);
        EXPECT_EQ(tzl_page_check((tzl_page_t*)mem.data()), c.check) << c.what;
    }

    // Header fields that place the null map outside the data.
    PageCase ok = {"", TZL_TYP_INT32, S(8, '\0'), 2, TZL_OK};
    struct {
        const char* what;
        std::function<void(tzl_page_t*)> apply;
    } hdr[] = {
        {"bitmap past the data", [](tzl_page_t* p) { p->nbyte = p->zbyte = 8; }},
        {"bytes after the bitmap", [](tzl_page_t* p) { p->nbyte = p->zbyte = p->nbyte + 1; }},
        {"null map offset past the data", [](tzl_page_t* p) { p->nmapoff = 100; }},
        {"negative null map offset", [](tzl_page_t* p) { p->nmapoff = -4; }},
        {"negative rows", [](tzl_page_t* p) { p->nrow = -2; }},
        {"more nulls than rows", [](tzl_page_t* p) { p->nnull = 3; }},
        {"still compressed", [](tzl_page_t* p) { p->zbyte = 5; }},
        {"bad magic", [](tzl_page_t* p) { p->magic = 0; }},
        {"row count overflowing the width", [](tzl_page_t* p) { p->nrow = INT32_MAX; }},
    };
    for (auto& h : hdr) {
        auto mem = make_page(ok);
        h.apply((tzl_page_t*)mem.data());
        EXPECT_EQ(tzl_page_check((tzl_page_t*)mem.data()), TZL_ERR_FORMAT) << h.what;
    }
}

TEST(PageHeaderImage, FieldsInOrderLittleEndian) {
    tzl_page_t h;
    h.magic = TZL_PAGE_MAGIC;
    h.cno = -1;
    h.typ = 0x10004;
    h.nrow = 1048576;
    h.nnull = 3;
    h.nmapoff = 8;
    h.nbyte = 131072;
    h.zbyte = 77;
    h.hash = (int32_t)0x89abcdef;
    h.unused = 0;
    // The buffer is one byte larger than the header and filled with 0xee, so any write past the
    // header shows.
    uint8_t out[TZL_PAGE_HDRSZ + 1];
    memset(out, 0xee, sizeof out);
    tzl_page_header_encode(out, &h);
    const uint8_t want[TZL_PAGE_HDRSZ] = {
        0x49, 0x39, 0x29, 0x19, 0xff, 0xff, 0xff, 0xff, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
        0x4d, 0x00, 0x00, 0x00, 0xef, 0xcd, 0xab, 0x89, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(out, want, TZL_PAGE_HDRSZ), 0);
    EXPECT_EQ(out[TZL_PAGE_HDRSZ], 0xee);  // nothing written past the header
}

}  // namespace
