// URL levels, store paths and directory helpers.
#include "vppath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

namespace {

// Exact text vppath_parse returns for a path it refuses as malformed or unsafe; the tests compare
// the whole string, so changing the wording breaks them.
const char* const URL = "400 Bad Request - invalid url";
// Returned when the path parses but its first level is not "v1". The comparison is case-sensitive,
// so "/V1/db" fails here too.
const char* const VERSION = "400 Bad Request - invalid version";

// One table row: the URL to parse, the error expected (null for success), and the path vppath_join
// must build when parsing succeeds.
struct PathCase {
    const char* url;
    const char* err;      // null: parses, and joins to `joined`
    const char* joined;
};

// The rows show what joining does. The query and fragment are dropped. Percent escapes and '+' are
// decoded before names are checked, so "%2e%2e" is refused as "..". A decoded '/' may split one
// level only if no decoded segment is refused. A scheme and authority at the front are skipped.
const PathCase kPaths[] = {
    {"/v1", nullptr, "base/"},
    {"/v1/", nullptr, "base/"},
    {"/v1/db", nullptr, "base/db"},
    {"/v1/db/", nullptr, "base/db"},
    {"/v1/db/s", nullptr, "base/db/s"},
    {"/v1/db/s/e", nullptr, "base/db/s/e"},
    {"/v1/db/s/e/", nullptr, "base/db/s/e"},
    {"/v1/db/s/e/p", nullptr, "base/db/s/e/p"},
    {"/v1/db/s/e/p.tzl?x=1#f", nullptr, "base/db/s/e/p.tzl"},
    {"/v1/db/s/e/p/", URL, nullptr},
    {"/v1/db/s/e/p/q", URL, nullptr},
    {"/v2/db/s/e/p/q/r", URL, nullptr},   // too many components wins over the version
    {"/v1//s", URL, nullptr},
    {"/v1/db//", URL, nullptr},
    {"/v1/.hidden", URL, nullptr},
    {"/v1/db/..", URL, nullptr},
    {"/v1/db/.", URL, nullptr},
    {"/v1/db/s/e/.p.tmp", URL, nullptr},
    {"/v1/%2e%2e/x", URL, nullptr},
    {"/v1/db/%2E%2E", URL, nullptr},
    {"/v1/a%2F..%2Fb", URL, nullptr},
    // a decoded control byte would cut a name short or name nothing meant
    {"/v1/db%00/../x", URL, nullptr},
    {"/v1/%00", URL, nullptr},
    {"/v1/victim%00zz/s/e", URL, nullptr},
    {"/v1/a/s/e/p.tzl%00.txt", URL, nullptr},
    {"/v1/a%0ab", URL, nullptr},
    {"/v1/a%1F", URL, nullptr},
    {"/v1/a%7f", URL, nullptr},
    {"/v1/a\tb", URL, nullptr},
    {"/v2/a%01", URL, nullptr},
    {"/v1/a%20%7e%c3%bc", nullptr, "base/a ~\xc3\xbc"},
    {"/v2/db", VERSION, nullptr},
    {"/V1/db", VERSION, nullptr},
    {"", VERSION, nullptr},
    {"/", VERSION, nullptr},
    {"//", VERSION, nullptr},
    {"abc", URL, nullptr},
    {"v1/db", VERSION, nullptr},
    {"x/v1", nullptr, "base/"},
    {"/v1/my+db", nullptr, "base/my db"},
    {"/v1/my%20db", nullptr, "base/my db"},
    {"/v1/a%2Fb", nullptr, "base/a/b"},
    {"http://host:8080/v1/db", nullptr, "base/db"},
    {"//host/v1/db", nullptr, "base/db"},
    // a "//" inside the path is an empty level, never an authority
    {"/v1/a//x/v1/b", URL, nullptr},
    {"/v1/a//v1/b", URL, nullptr},
    {"/v1/s//x", URL, nullptr},
    {"/v1/a/b//c", URL, nullptr},
};

TEST(StorePath, ParsesAndJoinsTableOfUrls) {
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.url);
        // Seeded with a non-null junk pointer, so the null check on failure proves that
        // vppath_parse cleared the pointer rather than leaving it untouched.
        vppath_t* vp = reinterpret_cast<vppath_t*>(1);
        const char* err = vppath_parse(&vp, c.url);
        if (c.err) {
            EXPECT_STREQ(err, c.err);
            EXPECT_EQ(vp, nullptr);
            continue;
        }
        ASSERT_EQ(err, nullptr) << err;
        ASSERT_NE(vp, nullptr);
        // The joined string comes back allocated, is released with free(), and is independent of
        // vp, which is released separately with vppath_free.
        char* joined = vppath_join(vp);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.joined);
        free(joined);
        vppath_free(vp);
    }
}

// A level longer than a file name can be names nothing the store holds:
// refused as the client's, at every level, before the file system fails it.
TEST(StorePath, RefusesLevelLongerThanAFileName) {
    // level picks which of the four levels (database, schema, entity, partition) carries the long
    // name; the levels before it are "x". For example, level 2 with length 256 builds "/v1/x/x/"
    // followed by 256 'n's. A length of 255 must pass and 256 must fail.
    for (int level = 0; level < 4; level++) {
        for (size_t len : {255, 256}) {
            std::string url = "/v1";
            for (int i = 0; i <= level; i++) url += "/" + (i == level ? std::string(len, 'n') : "x");
            SCOPED_TRACE(url);
            vppath_t* vp = nullptr;
            const char* err = vppath_parse(&vp, url.c_str());
            if (len == 255) {
                EXPECT_EQ(err, nullptr);
                // Only the 255-byte case allocated anything, so only it is freed.
                vppath_free(vp);
            } else {
                EXPECT_STREQ(err, URL);
            }
        }
    }
}

// Levels fill from database downward, and those the URL lacks stay null. The last call checks that
// vppath_free accepts null.
TEST(StorePath, FillsLevelsFromTheTop) {
    vppath_t* vp = nullptr;
    ASSERT_EQ(vppath_parse(&vp, "/v1/d/s/e/p"), nullptr);
    EXPECT_STREQ(vp->database, "d");
    EXPECT_STREQ(vp->schema, "s");
    EXPECT_STREQ(vp->entity, "e");
    EXPECT_STREQ(vp->partition, "p");
    vppath_free(vp);
    ASSERT_EQ(vppath_parse(&vp, "/v1/d/s"), nullptr);
    EXPECT_STREQ(vp->schema, "s");
    EXPECT_EQ(vp->entity, nullptr);
    EXPECT_EQ(vp->partition, nullptr);
    vppath_free(vp);
    vppath_free(nullptr);
}

// The matching is exact and case-sensitive. ".tzl" alone counts as a data file, but "tzl.mismatch"
// does not count as a mismatch file, because the dot before "tzl" is required. Both functions
// return 1 or 0.
TEST(FileName, TellsDataFilesApart) {
    struct {
        const char* name;
        int tzl, mismatch;
    } cases[] = {
        {"p.tzl", 1, 0},      {".tzl", 1, 0},         {"base/d/s/e/p.tzl", 1, 0},
        {"p.TZL", 0, 0},      {"p.tzlx", 0, 0},       {"p.tzl.mismatch", 0, 1},
        {".tzl.mismatch", 0, 1}, {"tzl.mismatch", 0, 0}, {"p.tzl.tmp", 0, 0},
        {"tzl", 0, 0},        {"", 0, 0},             {"q.sql", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_is_tzl(c.name), c.tzl);
        EXPECT_EQ(file_is_tzl_mismatch(c.name), c.mismatch);
    }
}

// Each test gets a fresh directory from mkdtemp. TearDown removes it with dir_rmrf and also checks
// that the removal succeeded.
class Dirs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/vppath_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { EXPECT_EQ(dir_rmrf(root_.c_str()), nullptr); }
    std::string P(const std::string& rel) { return root_ + "/" + rel; }
    // The temporary ofstream is closed at the end of the statement, which leaves a one-byte file,
    // or truncates an existing one.
    void Touch(const std::string& rel) { std::ofstream(P(rel)) << "x"; }
    bool Exists(const std::string& rel) {
        struct stat st;
        // lstat, so a symlink counts as existing in its own right, whatever its target is.
        return lstat(P(rel).c_str(), &st) == 0;
    }
    // A set, so the tests do not depend on listing order. dir_list reports "." and "..", and
    // hidden entries as well.
    std::set<std::string> Names(const std::string& rel) {
        dir_item_t* lst = nullptr;
        EXPECT_EQ(dir_list(&lst, P(rel).c_str()), nullptr);
        std::set<std::string> names;
        for (dir_item_t* it = lst; it; it = it->next) names.insert(it->name);
        dir_free(lst);
        return names;
    }
    std::string root_;
};

TEST_F(Dirs, CreatesTestsAndListsDirectories) {
    EXPECT_FALSE(dir_exists(P("a").c_str()));
    EXPECT_TRUE(dir_create(P("a").c_str(), 0700));
    EXPECT_TRUE(dir_exists(P("a").c_str()));
    // Creating a directory that already exists returns false.
    EXPECT_FALSE(dir_create(P("a").c_str(), 0700));
    EXPECT_EQ(Names("a"), (std::set<std::string>{".", ".."}));
    Touch("a/f.tzl");
    Touch("a/.hidden");
    EXPECT_EQ(Names("a"), (std::set<std::string>{".", "..", "f.tzl", ".hidden"}));
    // dir_exists is false for a regular file, not only for a missing path.
    EXPECT_FALSE(dir_exists(P("a/f.tzl").c_str()));

    // The junk seed shows that a failed listing resets the output to null.
    dir_item_t* lst = reinterpret_cast<dir_item_t*>(1);
    EXPECT_STREQ(dir_list(&lst, P("missing").c_str()), "404 Not Found");
    EXPECT_EQ(lst, nullptr);
    // Listing a regular file fails as 404, the same as a missing path.
    EXPECT_STREQ(dir_list(&lst, P("a/f.tzl").c_str()), "404 Not Found");
    dir_free(nullptr);
}

TEST_F(Dirs, ListingThatRunsOutOfDescriptorsIsTheServersFailure) {
    ASSERT_TRUE(dir_create(P("a").c_str(), 0700));
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor. Lowering the soft limit to that number means the
    // next open needs a descriptor at or above the limit and fails. For example, with 0 to 2 open,
    // lowest is 3 and only descriptors 0 to 2 are allowed.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit none = old;
    none.rlim_cur = (rlim_t)lowest;  // the next open finds no descriptor
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    dir_item_t* lst = nullptr;
    const char* err = dir_list(&lst, P("a").c_str());
    // The limit is restored before any check, because a failing ASSERT returns early and would
    // leave the process without descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // Running out of descriptors is reported as the server's fault (500), not as a missing
    // directory (404).
    EXPECT_STREQ(err, "500 Internal Server Error");
    EXPECT_EQ(lst, nullptr);
}

TEST_F(Dirs, RemovesTreesFilesAndLinksButNotLinkTargets) {
    ASSERT_TRUE(dir_create(P("keep").c_str(), 0700));
    Touch("keep/target");
    ASSERT_TRUE(dir_create(P("t").c_str(), 0700));
    ASSERT_TRUE(dir_create(P("t/d").c_str(), 0700));
    ASSERT_TRUE(dir_create(P("t/d/e").c_str(), 0700));
    Touch("t/d/e/p.tzl");
    Touch("t/d/.hidden");
    ASSERT_EQ(symlink(P("keep").c_str(), P("t/d/link").c_str()), 0);
    ASSERT_EQ(symlink(P("keep/target").c_str(), P("t/flink").c_str()), 0);

    // Removal deletes the links but does not follow them, so the files they point to survive.
    EXPECT_EQ(dir_rmrf(P("t").c_str()), nullptr);
    EXPECT_FALSE(Exists("t"));
    EXPECT_TRUE(Exists("keep/target"));

    Touch("single");
    EXPECT_EQ(dir_rmrf(P("single").c_str()), nullptr);
    EXPECT_FALSE(Exists("single"));

    ASSERT_EQ(symlink(P("keep").c_str(), P("dlink").c_str()), 0);
    EXPECT_EQ(dir_rmrf(P("dlink").c_str()), nullptr);
    EXPECT_FALSE(Exists("dlink"));
    EXPECT_TRUE(Exists("keep/target"));

    // A path that does not exist counts as already removed, not as an error.
    EXPECT_EQ(dir_rmrf(P("missing").c_str()), nullptr);
    // A path below a file names nothing that could be removed.
    EXPECT_STREQ(dir_rmrf(P("keep/target/below").c_str()), "error while rm -rf");
    EXPECT_TRUE(Exists("keep/target"));
}

TEST_F(Dirs, ReportsATreeThatCannotBeRemoved) {
    // Root ignores the permission bits that make this tree unremovable, so the test cannot fail
    // the removal as root.
    if (geteuid() == 0) GTEST_SKIP() << "root removes anything";
    ASSERT_TRUE(dir_create(P("ro").c_str(), 0700));
    ASSERT_TRUE(dir_create(P("ro/sub").c_str(), 0700));
    Touch("ro/sub/f");
    // With mode 0500 on ro/sub, its entry f cannot be unlinked, so the removal must stop and
    // report an error.
    ASSERT_EQ(chmod(P("ro/sub").c_str(), 0500), 0);
    EXPECT_STREQ(dir_rmrf(P("ro").c_str()), "error while rm -rf");
    EXPECT_TRUE(Exists("ro/sub/f"));
    // Write permission is restored so that TearDown can remove the tree.
    ASSERT_EQ(chmod(P("ro/sub").c_str(), 0700), 0);
}

}  // namespace
