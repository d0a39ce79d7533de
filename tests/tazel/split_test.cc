// Split directories: making them, and scanning them as files.
#include <errno.h>
#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

// Three columns (one compressed), three row groups, nulls.
File sample() {
    // Row group g has 1500 + g rows; only column "a" is written compressed.
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32, true), coldef("b", TZL_TYP_INT32), coldef("c", TZL_TYP_DATE)};
    for (int g = 0; g < 3; g++) {
        std::vector<std::optional<int32_t>> big;
        // Column "a" is null every fifth row and otherwise i % 11 + g.
        for (int i = 0; i < 1500 + g; i++) big.push_back(i % 5 ? std::optional<int32_t>(i % 11 + g) : std::nullopt);
        Chunk z = int32_chunk(big);
        z.compress = true;
        // Column "b" holds g * 100 in every row but the first, which is null: 0, 100 and 200 for
        // the three groups, so a bound on "b" can prune whole groups.
        std::vector<std::optional<int32_t>> small(big.size(), g * 100);
        small[0] = std::nullopt;
        // Column "c" holds -g throughout, so group 2 reads as -2.
        f.rowgroups.push_back({z, int32_chunk(small), int32_chunk(std::vector<std::optional<int32_t>>(big.size(), -g))});
    }
    return f;
}

// Every page of a full scan, header and data, as one string per row group.
// located: the pages of located fetches, their data read from the places
// the fetch gives.
std::vector<std::string> dump(const std::string& path, bool unz, const char* pred_col = nullptr, int32_t pred = 0,
                              bool located = false) {
    std::vector<std::string> out;
    tzl_scan_t* sc = nullptr;
    EXPECT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_OK) << path;
    if (!sc) return out;
    int ncol;
    const tzl_coldef_t* cd;
    tzl_scan_coldef(&ncol, &cd, sc);
    // All columns are required last first, so page order differs from column order.
    for (int c = ncol - 1; c >= 0; c--) EXPECT_EQ(tzl_scan_add_required(sc, cd[c].name), TZL_OK);
    if (pred_col) {
        // The bound goes in the int32 member; with TZL_OP_GE and one value it keeps groups whose
        // "b" can reach pred.
        tzl_datum_t v{};
        v.i = pred;
        EXPECT_EQ(tzl_scan_add_lens(sc, pred_col, TZL_OP_GE, 1, &v), TZL_OK);
    }
    int n, rc;
    tzl_page_t** pg;
    tzl_chunkloc_t* loc;
    // Scans until a status other than TZL_OK, which must be TZL_END, so an error in mid-scan also
    // fails the test.
    while ((rc = located ? tzl_scan_next_located(sc, &n, &pg, &loc) : tzl_scan_next(sc, &n, &pg, unz)) == TZL_OK) {
        std::string s;
        for (int k = 0; k < n; k++) {
            if (!located) {
                // Header and data are taken as one block starting at the page, which relies on the
                // data following the header directly in memory.
                s.append((const char*)pg[k], TZL_PAGE_HDRSZ + (size_t)pg[k]->zbyte);
                continue;
            }
            // For a located fetch only the header comes from the page; the data is read with pread
            // from the descriptor and offset the fetch returned, so a wrong location shows up as
            // different bytes.
            s.append((const char*)pg[k], TZL_PAGE_HDRSZ);
            std::string data((size_t)pg[k]->zbyte, '\0');
            EXPECT_EQ(pread(loc[k].fd, &data[0], data.size(), loc[k].offset), (ssize_t)data.size());
            s += data;
        }
        out.push_back(s);
    }
    EXPECT_EQ(rc, TZL_END);
    tzl_scan_close(sc);
    return out;
}

// memcmp compares every byte of the structs, padding included.
bool filestat_equal(const tzl_filestat_t& a, const tzl_filestat_t& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(Split, ScansLikeItsFile) {
    TempDir d;
    File f = sample();
    std::string bytes = f.build();
    write_file(d / "f.tzl", bytes);
    // The destination's parents do not exist yet, and the trailing slash must be accepted.
    const std::string dir = d / "out/deeper/split/";  // missing parents, trailing slash
    ASSERT_EQ(tzlx_split(dir.c_str(), (d / "f.tzl").c_str()), TZL_OK);

    // One file per column holding its stored chunks back to back.
    for (int c = 0; c < 3; c++) {
        // Column files are named by column number and hold that column's stored chunks of all row
        // groups in order.
        std::string col = read_file(d / ("out/deeper/split/" + std::to_string(c) + ".tzlx"));
        std::string expect;
        for (int g = 0; g < 3; g++) {
            colmeta_t cm;
            // colmeta_at gives where group g's metadata for column c is encoded inside the built
            // file.
            colmeta_decode(&cm, bytes.data() + f.colmeta_at(g, c));
            expect += bytes.substr((size_t)cm.file_offset, (size_t)cm.zbyte);
        }
        EXPECT_EQ(col, expect) << "column " << c;
    }
    struct stat st;
    ASSERT_EQ(stat((d / "out/deeper/split").c_str(), &st), 0);
    // The split directory is created with mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The temporary metadata file must not be left behind after a successful split.
    EXPECT_NE(stat((d / "out/deeper/split/meta.tzlx.tmp").c_str(), &st), 0);

    const std::string file = d / "f.tzl", split = d / "out/deeper/split";
    for (bool unz : {false, true}) EXPECT_EQ(dump(file, unz), dump(split, unz));
    // With b >= 100, group 0 (all b = 0) is pruned and groups 1 and 2 remain.
    EXPECT_EQ(dump(file, true, "b", 100).size(), 2u);
    EXPECT_EQ(dump(file, true, "b", 100), dump(split, true, "b", 100));
    // a located fetch places every stored page where its bytes are, in
    // each column file of a split directory too, and prunes alike
    for (const std::string& path : {file, split}) {
        // A located fetch returns the same headers and bytes as a plain stored scan of the source
        // file, with and without pruning.
        EXPECT_EQ(dump(path, false, nullptr, 0, true), dump(file, false)) << path;
        EXPECT_EQ(dump(path, false, "b", 100, true), dump(file, false, "b", 100)) << path;
    }

    tzl_filestat_t a, b;
    ASSERT_EQ(tzl_filestat(&a, file.c_str()), TZL_OK);
    ASSERT_EQ(tzl_filestat(&b, split.c_str()), TZL_OK);
    // The file statistics of a split directory are byte-for-byte those of its source.
    EXPECT_TRUE(filestat_equal(a, b));
    int32_t ha, hb;
    ASSERT_EQ(tzl_get_hash(&ha, file.c_str()), TZL_OK);
    // The hash is also accepted for a directory path with a trailing slash.
    ASSERT_EQ(tzl_get_hash(&hb, (split + "/").c_str()), TZL_OK);
    EXPECT_EQ(ha, hb);
}

TEST(Split, FetchesByNumberBeforeAnyScanNext) {
    TempDir d;
    File f = sample();
    write_file(d / "f.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    for (const std::string& p : {d / "f.tzl", d / "s"}) {
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK);
        ASSERT_EQ(tzl_scan_add_required(sc, "c"), TZL_OK);
        ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
        int n;
        tzl_page_t** pg;
        // Fetching group 2 by number works without a prior tzl_scan_next; pages come in required
        // order, "c" then "a".
        ASSERT_EQ(tzl_scan_rowgroup(sc, 2, &n, &pg, true), TZL_OK) << p;
        ASSERT_EQ(n, 2);
        // Column "c" in group 2 holds -2, and column "a" there has 1500 + 2 rows.
        EXPECT_EQ(le32_load(pg[0]->buf), -2);
        EXPECT_EQ(pg[1]->nrow, 1502);
        EXPECT_EQ(tzl_page_check(pg[1]), TZL_OK);
        tzl_scan_close(sc);
    }
}

// A file with columns but no row groups splits into empty column files and a metadata file equal
// to the whole source.
TEST(Split, SplitsAFileWithoutRows) {
    TempDir d;
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32), coldef("b", TZL_TYP_CSTR)};
    write_file(d / "f.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    EXPECT_EQ(read_file(d / "s/0.tzlx"), "");
    EXPECT_EQ(read_file(d / "s/1.tzlx"), "");
    EXPECT_EQ(read_file(d / "s/meta.tzlx"), read_file(d / "f.tzl"));
    EXPECT_TRUE(dump(d / "s", true).empty());
}

// A second split into the same directory replaces the first, even with a different column count.
TEST(Split, ReplacesAnEarlierSplit) {
    TempDir d;
    File f = sample();
    write_file(d / "f.tzl", f.build());
    File g;
    g.cols = {coldef("x", TZL_TYP_INT32)};
    // One row group of one column holding the single value 42.
    g.rowgroups = {{int32_chunk({42})}};
    write_file(d / "g.tzl", g.build());

    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "g.tzl").c_str()), TZL_OK);
    EXPECT_EQ(dump(d / "s", true), dump(d / "g.tzl", true));
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    EXPECT_EQ(dump(d / "s", true), dump(d / "f.tzl", true));
}

TEST(Split, AFailedSplitLeavesNothingThatOpens) {
    TempDir d;
    File f = sample();
    std::string bytes = f.build();
    write_file(d / "f.tzl", bytes);
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);

    // The last column file cannot be written: the split fails after the
    // old metadata is gone and the first column files are rewritten.
    write_file(d / "g.tzl", bytes);
    // Replacing 2.tzlx with a directory makes writing the last column file fail with TZL_ERR_IO.
    ASSERT_EQ(unlink((d / "s/2.tzlx").c_str()), 0);
    ASSERT_EQ(mkdir((d / "s/2.tzlx").c_str(), 0700), 0);
    EXPECT_EQ(tzlx_split((d / "s").c_str(), (d / "g.tzl").c_str()), TZL_ERR_IO);

    tzl_scan_t* sc = nullptr;
    errno = 0;
    // After the failure the metadata file is absent, so opening the directory fails with ENOENT
    // rather than reading mixed column files.
    EXPECT_EQ(tzl_scan_open(&sc, (d / "s").c_str()), TZL_ERR_IO);
    EXPECT_EQ(errno, ENOENT);
    struct stat st;
    EXPECT_NE(stat((d / "s/meta.tzlx.tmp").c_str(), &st), 0);
}

TEST(Split, RefusesBadSourcesAndDestinations) {
    TempDir d;
    File f = sample();
    write_file(d / "f.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    write_file(d / "junk", "not a tazel file");
    File dup;
    dup.cols = {coldef("a", TZL_TYP_INT32), coldef("a", TZL_TYP_INT32)};
    write_file(d / "dup.tzl", dup.build());

    // Each case gives the destination, the source and the status tzlx_split must return.
    struct {
        const char* what;
        std::string dpath, src;
        int expect;
    } cases[] = {
        {"split directory as source", d / "t", d / "s", TZL_ERR_INVAL},
        {"missing source", d / "t", d / "missing.tzl", TZL_ERR_IO},
        {"not a tazel file", d / "t", d / "junk", TZL_ERR_FORMAT},
        {"two columns of one name", d / "t", d / "dup.tzl", TZL_ERR_INVAL},
        {"empty destination", "", d / "f.tzl", TZL_ERR_IO},
        {"destination is a file", d / "junk", d / "f.tzl", TZL_ERR_IO},
    };
    for (auto& c : cases) EXPECT_EQ(tzlx_split(c.dpath.c_str(), c.src.c_str()), c.expect) << c.what;
    // A destination that is a regular file is refused and that file is left as it was.
    EXPECT_EQ(read_file(d / "junk"), "not a tazel file");
    // None of the refused calls altered the earlier split in "s".
    EXPECT_EQ(dump(d / "s", true), dump(d / "f.tzl", true));  // untouched
}

TEST(Split, NeverOverwritesItsSource) {
    TempDir d;
    File f = sample();
    std::string bytes = f.build();
    ASSERT_EQ(mkdir((d / "s").c_str(), 0700), 0);
    // Each name is one the split would write into its destination; a source stored under that name
    // inside the destination must be refused and left unchanged.
    for (const char* name : {"0.tzlx", "2.tzlx", "meta.tzlx", "meta.tzlx.tmp"}) {
        write_file(d / "s" + "/" + name, bytes);
        EXPECT_EQ(tzlx_split((d / "s").c_str(), (d / "s/" + name).c_str()), TZL_ERR_INVAL) << name;
        EXPECT_EQ(read_file(d / "s/" + name), bytes) << name;
        // Removed before the next name, so only one such file is present at a time.
        unlink((d / "s/" + name).c_str());
    }
}

TEST(Split, ReportsMissingColumnFilesWithoutLeakingDescriptors) {
    TempDir d;
    File f = sample();
    write_file(d / "f.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    ASSERT_EQ(unlink((d / "s/2.tzlx").c_str()), 0);

    // Descriptors counted before any scan; each round must give back all it opened.
    int before = count_fds();
    for (int round = 0; round < 3; round++) {
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, (d / "s").c_str()), TZL_OK);
        for (const char* c : {"a", "b", "c"}) ASSERT_EQ(tzl_scan_add_required(sc, c), TZL_OK);
        int n;
        tzl_page_t** pg;
        // Column file 2 is missing, so fetching a row group requiring all three columns fails with
        // TZL_ERR_IO.
        EXPECT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_ERR_IO);
        EXPECT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_ERR_IO);  // retried: no descriptor opened twice
        // Fetching by number fails the same way.
        EXPECT_EQ(tzl_scan_rowgroup(sc, 0, &n, &pg, true), TZL_ERR_IO);
        tzl_scan_close(sc);
    }
    EXPECT_EQ(count_fds(), before);
}

TEST(Split, OpensNoColumnFileWhenTheFileIsPruned) {
    TempDir d;
    File f = sample();
    write_file(d / "f.tzl", f.build());
    ASSERT_EQ(tzlx_split((d / "s").c_str(), (d / "f.tzl").c_str()), TZL_OK);
    // With every column file removed, any attempt to read a column would fail.
    for (int c = 0; c < 3; c++) unlink((d / "s/" + std::to_string(c) + ".tzlx").c_str());
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(tzl_scan_open(&sc, (d / "s").c_str()), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "b"), TZL_OK);
    tzl_datum_t v{};
    v.i = 1000;
    // b > 1000 rules out all three groups, whose b values are at most 200, so the scan ends with
    // TZL_END without opening a column file.
    ASSERT_EQ(tzl_scan_add_lens(sc, "b", TZL_OP_GT, 1, &v), TZL_OK);
    int n;
    tzl_page_t** pg;
    EXPECT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_END);
    tzl_scan_close(sc);
}

}  // namespace
