// Opening files and split directories: every format check, path handling,
// column selection.
#include <errno.h>
#include <gtest/gtest.h>

#include <functional>

#include "scan_fixture.h"
#include "tzl_scan_int.h"

using namespace scanfx;

namespace {

// Two int32 columns a and b, two row groups.
File two_by_two() {
    // b is a date column written with int32 chunks; group 0 has three rows and group 1 has one.
    File f;
    f.cols = {coldef("a", TZL_TYP_INT32), coldef("b", TZL_TYP_DATE)};
    f.rowgroups = {{int32_chunk({1, 2, std::nullopt}), int32_chunk({10, 20, 30})},
                   {int32_chunk({3}), int32_chunk({std::nullopt})}};
    return f;
}

// Writes the bytes over f.tzl and opens them. On success the scan goes to the caller or is closed;
// on failure the out pointer must still be null.
int open_bytes(const TempDir& d, const std::string& bytes, tzl_scan_t** sc = nullptr) {
    std::string p = d / "f.tzl";
    write_file(p, bytes);
    tzl_scan_t* s = nullptr;
    int rc = tzl_scan_open(&s, p.c_str());
    if (rc == TZL_OK) {
        if (sc) *sc = s;
        else tzl_scan_close(s);
    } else {
        EXPECT_EQ(s, nullptr);
    }
    return rc;
}

// apply damages the built bytes; the File is passed along for the offsets the builder recorded,
// such as footer_off.
struct Corruption {
    const char* what;
    std::function<void(File&, std::string&)> apply;
    int expect;
};

TEST(ScanOpen, RefusesCorruptFilesWithTheirCode) {
    // The footer length is an int64 stored 16 bytes before the end.
    const int64_t footer_size_at = -16;  // from the end
    // The offset of that length field within the current bytes.
    auto trailer = [](std::string& s) { return (int64_t)s.size() + footer_size_at; };
    // Footer fields patched below: version at footer_off, ncol at +4, nrowgroup at +16, coldefsz
    // at +24 and colstatsz at +28. For two columns a coldefsz of 272 is accepted, while 271 and
    // 280 are refused. Lengths that point before byte 0 or past the file are TZL_ERR_IO, and
    // lengths that are merely inconsistent are TZL_ERR_FORMAT.
    const Corruption cases[] = {
        {"empty file", [](File&, std::string& s) { s.clear(); }, TZL_ERR_IO},
        {"7 bytes", [](File&, std::string& s) { s.resize(7); }, TZL_ERR_IO},
        {"header only", [](File&, std::string& s) { s.resize(8); }, TZL_ERR_IO},
        {"15 bytes", [](File&, std::string& s) { s.resize(15); }, TZL_ERR_IO},
        {"8 bytes of another file", [](File&, std::string& s) { s = "TZL2IX86"; }, TZL_ERR_FORMAT},
        {"header magic", [](File&, std::string& s) { s[4] = 'J'; }, TZL_ERR_FORMAT},
        {"trailer magic", [](File&, std::string& s) { s[s.size() - 1] = '2'; }, TZL_ERR_FORMAT},
        {"footer length 7", [=](File&, std::string& s) { patch<int64_t>(s, trailer(s), 7); }, TZL_ERR_FORMAT},
        {"footer length negative", [=](File&, std::string& s) { patch<int64_t>(s, trailer(s), -100); }, TZL_ERR_FORMAT},
        {"footer before byte 0", [=](File&, std::string& s) { patch<int64_t>(s, trailer(s), (int64_t)s.size() - 15); }, TZL_ERR_IO},
        {"footer length huge", [=](File&, std::string& s) { patch<int64_t>(s, trailer(s), INT64_MAX); }, TZL_ERR_IO},
        {"footer shorter than its header", [=](File&, std::string& s) { patch<int64_t>(s, trailer(s), 39); }, TZL_ERR_FORMAT},
        {"version 2", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off, 2); }, TZL_ERR_FORMAT},
        {"negative ncol", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 4, -1); }, TZL_ERR_FORMAT},
        {"ncol one more", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 4, 3); }, TZL_ERR_FORMAT},
        {"ncol huge", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 4, INT32_MAX); }, TZL_ERR_FORMAT},
        {"negative nrowgroup", [](File& f, std::string& s) { patch<int64_t>(s, f.footer_off + 16, -1); }, TZL_ERR_FORMAT},
        {"nrowgroup one more", [](File& f, std::string& s) { patch<int64_t>(s, f.footer_off + 16, 3); }, TZL_ERR_FORMAT},
        {"nrowgroup one less", [](File& f, std::string& s) { patch<int64_t>(s, f.footer_off + 16, 1); }, TZL_ERR_FORMAT},
        {"nrowgroup overflowing", [](File& f, std::string& s) { patch<int64_t>(s, f.footer_off + 16, INT64_MAX / 100); }, TZL_ERR_FORMAT},
        {"nrowgroup huge", [](File& f, std::string& s) { patch<int64_t>(s, f.footer_off + 16, INT64_MAX); }, TZL_ERR_FORMAT},
        {"coldefsz too small", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 24, 136 * 2 - 1); }, TZL_ERR_FORMAT},
        {"coldefsz too large", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 24, 136 * 2 + 8); }, TZL_ERR_FORMAT},
        {"coldefsz negative", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 24, INT32_MIN); }, TZL_ERR_FORMAT},
        {"colstatsz too small", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 28, 112 * 2 - 1); }, TZL_ERR_FORMAT},
        {"colstatsz huge", [](File& f, std::string& s) { patch<int32_t>(s, f.footer_off + 28, INT32_MAX); }, TZL_ERR_FORMAT},
        {"row-group record with another ncol",
         [](File& f, std::string& s) { patch<int32_t>(s, f.rowgroups_off() + rowgroup_record_size(2) + 8, 1); },
         TZL_ERR_FORMAT},
        {"chunk record with another row count",
         [](File& f, std::string& s) {
             // Row group 1's record for column 1 claims 12345 rows, while the row group holds 1.
             patch<int32_t>(s, f.rowgroups_off() + rowgroup_record_size(2) + colmeta_offset(1) + 8, 12345);
         },
         TZL_ERR_FORMAT},
        // Chunks outside the data area, or not ending where the footer starts.
        {"table after another table", [](File&, std::string& s) { s = two_by_two().build() + s; }, TZL_ERR_FORMAT},
        {"bytes before the footer", [](File& f, std::string& s) { s.insert((size_t)f.footer_off, 8, '\0'); },
         TZL_ERR_FORMAT},
        {"chunk over the header", [](File& f, std::string& s) { patch<int64_t>(s, f.colmeta_at(0, 0), 0); },
         TZL_ERR_FORMAT},
        {"chunk offset negative", [](File& f, std::string& s) { patch<int64_t>(s, f.colmeta_at(0, 0), -8); },
         TZL_ERR_FORMAT},
        {"chunk at the footer", [](File& f, std::string& s) { patch<int64_t>(s, f.colmeta_at(0, 0), f.footer_off); },
         TZL_ERR_FORMAT},
        {"chunk offset huge", [](File& f, std::string& s) { patch<int64_t>(s, f.colmeta_at(0, 0), INT64_MAX); },
         TZL_ERR_FORMAT},
        {"chunk size negative", [](File& f, std::string& s) { patch<int32_t>(s, f.colmeta_at(0, 0) + 20, -1); },
         TZL_ERR_FORMAT},
        {"chunk size past the footer",
         [](File& f, std::string& s) { patch<int32_t>(s, f.colmeta_at(0, 0) + 20, INT32_MAX); }, TZL_ERR_FORMAT},
        {"last chunk ends short of the footer",
         [](File& f, std::string& s) { patch<int32_t>(s, f.colmeta_at(1, 1) + 20, 0); }, TZL_ERR_FORMAT},
    };
    // One directory for all cases; open_bytes overwrites f.tzl each time.
    TempDir d;
    for (const auto& c : cases) {
        // A fresh File per case, so the offsets that apply uses match the undamaged build.
        File f = two_by_two();
        std::string s = f.build();
        c.apply(f, s);
        EXPECT_EQ(open_bytes(d, s), c.expect) << c.what;
    }
}

// Row counts that the row groups do not bear out.  Each file is written
// whole by the builder, so its footer hash matches and only the counts are
// wrong; the open, the file statistics and a split directory's metadata
// must all refuse it.
TEST(ScanOpen, RefusesRowCountsTheRowGroupsDoNotHold) {
    // One int32 column with row groups of the given sizes, every value 7.
    auto groups_of = [](std::vector<int32_t> sizes) {
        File f;
        f.cols = {coldef("a", TZL_TYP_INT32)};
        for (int32_t n : sizes) f.rowgroups.push_back({int32_chunk(std::vector<std::optional<int32_t>>(n, 7))});
        return f;
    };
    struct Case {
        const char* what;
        File file;
        int expect;
    } cases[] = {
        {"true counts", groups_of({1000, 3}), TZL_OK},
        {"full row group", groups_of({TZL_ROWGROUP_MAXNROW}), TZL_OK},
        {"footer claims INT64_MAX rows", groups_of({1000}), TZL_ERR_FORMAT},
        {"footer claims one row more", groups_of({1000, 3}), TZL_ERR_FORMAT},
        {"footer claims one row less", groups_of({1000, 3}), TZL_ERR_FORMAT},
        {"rows without row groups", groups_of({}), TZL_ERR_FORMAT},
        {"row group of 0 rows", groups_of({5, 0}), TZL_ERR_FORMAT},
        {"row group of 1,048,577 rows", groups_of({TZL_ROWGROUP_MAXNROW + 1}), TZL_ERR_FORMAT},
    };
    // These overrides, written into the footer by build, make cases 2 to 5 wrong: 1000 rows are
    // held but INT64_MAX claimed, 1003 are held but 1004 or 1002 claimed, and none are held but 1
    // claimed.
    cases[2].file.nrow = INT64_MAX;
    cases[3].file.nrow = 1004;
    cases[4].file.nrow = 1002;
    cases[5].file.nrow = 1;

    TempDir d;
    // A split directory whose meta.tzlx holds the same bytes.
    ASSERT_EQ(mkdir((d / "split").c_str(), 0700), 0);
    for (auto& c : cases) {
        std::string s = c.file.build();
        int64_t held = 0;
        // The true row count, summed over column 0's chunks, which filestat must report.
        for (auto& g : c.file.rowgroups) held += g[0].nrow;
        write_file(d / "f.tzl", s);
        write_file(d / "split/meta.tzlx", s);  // a split directory's metadata has the file's layout
        // The same bytes, opened as a file and as a split directory, must give the same code from
        // both tzl_scan_open and tzl_filestat.
        for (std::string p : {d / "f.tzl", d / "split"}) {
            tzl_scan_t* sc = nullptr;
            int rc = tzl_scan_open(&sc, p.c_str());
            EXPECT_EQ(rc, c.expect) << c.what << ": " << p;
            if (rc == TZL_OK) tzl_scan_close(sc);
            tzl_filestat_t fs;
            // The 0x5a fill shows whether a failed tzl_filestat wrote into fs.
            memset(&fs, 0x5a, sizeof fs);
            rc = tzl_filestat(&fs, p.c_str());
            EXPECT_EQ(rc, c.expect) << c.what << ": filestat of " << p;
            if (rc == TZL_OK) EXPECT_EQ(fs.nrow, held) << c.what;
            else EXPECT_EQ(fs.nrow, 0x5a5a5a5a5a5a5a5a) << c.what;  // left alone
        }
    }
}

TEST(ScanOpen, RefusesEveryTruncation) {
    TempDir d;
    File f = two_by_two();
    std::string s = f.build();
    // Every proper prefix, from 0 bytes to one short of the whole, must fail with TZL_ERR_IO or
    // TZL_ERR_FORMAT.
    for (size_t n = 0; n < s.size(); n++) {
        int rc = open_bytes(d, s.substr(0, n));
        EXPECT_TRUE(rc == TZL_ERR_IO || rc == TZL_ERR_FORMAT) << n << " bytes: " << rc;
    }
    EXPECT_EQ(open_bytes(d, s), TZL_OK);
}

TEST(ScanOpen, AcceptsAFileWithoutRowGroups) {
    TempDir d;
    File f;
    f.cols = {coldef("x", TZL_TYP_INT32)};
    std::string s = f.build();
    // Pins the size of this layout, with one column and no row groups, that the open below has to
    // accept.
    ASSERT_EQ(s.size(), 312u);
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, s, &sc), TZL_OK);
    int ncol = -1;
    tzl_scan_get_ncol(sc, &ncol);
    EXPECT_EQ(ncol, 1);
    ASSERT_EQ(tzl_scan_add_required(sc, "x"), TZL_OK);
    int n;
    tzl_page_t** pg;
    // The scan ends at once, and the size query for row group 0 returns -1 because there is none.
    EXPECT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_END);
    EXPECT_EQ(tzl_scan_get_rowgroup_size(sc, 0), -1);
    tzl_scan_close(sc);
}

TEST(ScanOpen, IgnoresDamageOutsideTheCheckedFields) {
    TempDir d;
    File f = two_by_two();
    std::string s = f.build();
    // A statistics byte and a chunk hash: the footer hash no longer matches.
    s[(size_t)f.footer_off + SCHEMA_DESC_SZ + 2 * COLDEF_SZ + 20] ^= 0x5a;
    // Neither this statistics byte nor this byte of the chunk record is among the fields open
    // checks, so the open still returns TZL_OK.
    s[(size_t)f.colmeta_at(1, 1) + 32] ^= 0x01;
    EXPECT_EQ(open_bytes(d, s), TZL_OK);
}

TEST(ScanOpen, ReportsMissingFilesWithEnoent) {
    TempDir d;
    tzl_scan_t* sc = nullptr;
    // Cleared first, so the ENOENT seen afterwards is known to come from the open.
    errno = 0;
    EXPECT_EQ(tzl_scan_open(&sc, (d / "nope.tzl").c_str()), TZL_ERR_IO);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A directory without meta.tzlx also reports ENOENT.
    EXPECT_EQ(tzl_scan_open(&sc, d.path.c_str()), TZL_ERR_IO);  // directory without meta.tzlx
    EXPECT_EQ(errno, ENOENT);
    // Neither failed open set the out pointer.
    EXPECT_EQ(sc, nullptr);
}

TEST(ScanOpen, RefusesAPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    File f = two_by_two();
    std::string s = f.build();
    ASSERT_EQ(write(p[1], s.data(), s.size()), (ssize_t)s.size());
    close(p[1]);
    // The pipe holds a complete valid image, but opening it through its /proc path is still
    // refused with TZL_ERR_IO.
    std::string path = "/proc/self/fd/" + std::to_string(p[0]);
    tzl_scan_t* sc = nullptr;
    EXPECT_EQ(tzl_scan_open(&sc, path.c_str()), TZL_ERR_IO);
    close(p[0]);
}

TEST(ScanOpen, NormalisesSlashesInThePath) {
    TempDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0700), 0);
    File f = two_by_two();
    write_file(d / "sub/f.tzl", f.build());
    for (std::string p : {d.path + "//sub///f.tzl", d.path + "/sub/f.tzl"}) {
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK) << p;
        // Repeated slashes are collapsed in the stored path, and the file is not opened in split
        // mode.
        EXPECT_STREQ(sc->fpath, (d.path + "/sub/f.tzl").c_str());
        EXPECT_FALSE(sc->split_mode);
        tzl_scan_close(sc);
    }
    // A directory with meta.tzlx is opened through it, with or without one
    // trailing slash.
    File meta;
    meta.cols = {coldef("m", TZL_TYP_INT64)};
    write_file(d / "sub/meta.tzlx", meta.build());
    for (std::string p : {d.path + "/sub", d.path + "/sub/", d.path + "//sub//"}) {
        tzl_scan_t* sc = nullptr;
        ASSERT_EQ(tzl_scan_open(&sc, p.c_str()), TZL_OK) << p;
        EXPECT_TRUE(sc->split_mode);
        // The stored path is the directory's, with its trailing and repeated slashes removed; the
        // column definitions come from meta.tzlx.
        EXPECT_STREQ(sc->fpath, (d.path + "/sub").c_str());
        EXPECT_STREQ(sc->coldef[0].name, "m");
        tzl_scan_close(sc);
    }
}

TEST(ScanOpen, LeavesNoDescriptorBehindOnFailure) {
    TempDir d;
    File f = two_by_two();
    std::string s = f.build();
    // A damaged trailer makes each open fail with TZL_ERR_FORMAT.
    s[s.size() - 1] = 'X';
    int before = count_fds();
    // Five failures in a row, so a descriptor left open by each one would show in count_fds.
    for (int i = 0; i < 5; i++) EXPECT_EQ(open_bytes(d, s), TZL_ERR_FORMAT);
    EXPECT_EQ(count_fds(), before);
}

TEST(ScanColumns, ReturnsColumnDefinitionsInFileOrder) {
    TempDir d;
    File f = two_by_two();
    f.cols[1].nflag = true;
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    ASSERT_EQ(tzl_scan_coldef(&ncol, &cd, sc), TZL_OK);
    ASSERT_EQ(ncol, 2);
    EXPECT_STREQ(cd[0].name, "a");
    EXPECT_EQ(cd[0].typ, TZL_TYP_INT32);
    EXPECT_STREQ(cd[1].name, "b");
    EXPECT_EQ(cd[1].typ, TZL_TYP_DATE);
    // The nflag set on b before building is read back.
    EXPECT_TRUE(cd[1].nflag);
    tzl_scan_close(sc);
}

TEST(ScanColumns, KeepsAnUnterminatedNameInsideItsField) {
    TempDir d;
    File f = two_by_two();
    // Fills the whole name field with 'n' and no NUL.
    memset(f.cols[0].name, 'n', sizeof f.cols[0].name);
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    // The scan's copy stops at 127 characters, so the name stays terminated within its field.
    EXPECT_EQ(strlen(sc->coldef[0].name), 127u);
    tzl_scan_close(sc);
}

TEST(ScanColumns, RequiresColumnsByNameAndType) {
    TempDir d;
    File f = two_by_two();
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    EXPECT_EQ(tzl_scan_add_required(sc, "c"), TZL_ERR_INVAL);
    // Names match case-sensitively, so "A" does not find column a.
    EXPECT_EQ(tzl_scan_add_required(sc, "A"), TZL_ERR_INVAL);
    // The _ex form also checks the stored type: b is a date column, so asking for int32 is
    // refused.
    EXPECT_EQ(tzl_scan_add_required_ex(sc, "b", TZL_TYP_INT32), TZL_ERR_INVAL);
    EXPECT_EQ(tzl_scan_add_required_ex(sc, "b", TZL_TYP_DATE), TZL_OK);
    EXPECT_EQ(tzl_scan_add_required(sc, "b"), TZL_ERR_INVAL);  // twice
    EXPECT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);

    // Pages come in the order required.
    int n;
    tzl_page_t** pg;
    ASSERT_EQ(tzl_scan_next(sc, &n, &pg, true), TZL_OK);
    ASSERT_EQ(n, 2);
    // b was required first, so its page comes first even though it is column 1 in the file.
    EXPECT_EQ(pg[0]->cno, 1);
    EXPECT_EQ(pg[0]->typ, TZL_TYP_DATE);
    EXPECT_EQ(pg[1]->cno, 0);
    // Started: no more columns.
    tzl_scan_close(sc);

    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    ASSERT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    tzl_datum_t v{};
    v.i = 1;
    ASSERT_EQ(tzl_scan_add_lens(sc, "a", TZL_OP_EQ, 1, &v), TZL_OK);
    // Once a predicate has been added, no further column can be required.
    EXPECT_EQ(tzl_scan_add_required(sc, "b"), TZL_ERR_INVAL);
    tzl_scan_close(sc);
}

TEST(ScanColumns, RequiresOnlyTheFirstOfTwoEqualNames) {
    TempDir d;
    File f = two_by_two();
    f.cols[1] = coldef("a", TZL_TYP_INT32);
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    EXPECT_EQ(tzl_scan_add_required(sc, "a"), TZL_OK);
    // The second call finds the same first column, already required, and is refused instead of
    // moving on to column 1.
    EXPECT_EQ(tzl_scan_add_required(sc, "a"), TZL_ERR_INVAL);
    // The required column is 0, the first of the two named a.
    EXPECT_EQ(sc->reqcol[0], 0);
    tzl_scan_close(sc);
}

TEST(ScanColumns, RefusesColumnsOfAFileWithoutColumns) {
    TempDir d;
    File f;
    tzl_scan_t* sc = nullptr;
    ASSERT_EQ(open_bytes(d, f.build(), &sc), TZL_OK);
    // With no columns, any name is unknown, the empty one included.
    EXPECT_EQ(tzl_scan_add_required(sc, ""), TZL_ERR_INVAL);
    tzl_datum_t v{};
    EXPECT_EQ(tzl_scan_add_lens(sc, "", TZL_OP_EQ, 1, &v), TZL_ERR_INVAL);
    int n;
    tzl_page_t** pg;
    // A file without columns scans straight to TZL_END.
    EXPECT_EQ(tzl_scan_next(sc, &n, &pg, false), TZL_END);
    tzl_scan_close(sc);
}

}  // namespace
