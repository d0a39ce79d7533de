// Configuration files: entries, comments, continuations, escapes, warnings.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "conf.h"
#include "tempdir.h"

namespace {

// Fixture giving each test a fresh temporary directory and one configuration path. load() is the
// round trip most tests use: it writes the bytes, loads them and flattens the list into strings
// that can be compared.
class ConfFile : public ::testing::Test {
protected:
    // Overwrites path_ with exactly these bytes, so each call replaces the file left by the
    // previous case.
    void write(const std::string& bytes) { testfs::write_file(path_, bytes); }
    // Loads bytes; returns the result and fills entries as (lineno key=value).
    int load(const std::string& bytes, std::vector<std::string>* entries,
             std::string* warnings = nullptr) {
        write(bytes);
        // Seeded with its own address, which is not null. Whatever lst holds afterwards is
        // therefore what conf_load stored, never a leftover nullptr.
        conf_t* lst = (conf_t*)&lst;
        // Warnings about invalid lines go to stderr. Capturing it lets a test compare them word
        // for word and otherwise keeps the test output quiet.
        testing::internal::CaptureStderr();
        int rc = conf_load(&lst, path_.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        if (warnings) *warnings = err;
        entries->clear();
        for (conf_t* e = lst; e; e = e->next)
            entries->push_back(std::to_string(e->lineno) + " " + e->key + "=" + e->value);
        // The list is freed here, so callers only ever hold the strings and never a conf_t
        // pointer.
        conf_free(lst);
        return rc;
    }
    // Member order matters: tmp_ is declared first, so it is built before dir_ and path_ read its
    // path.
    testfs::TempDir tmp_{"conf_test."};
    std::string dir_ = tmp_.path;
    std::string path_ = tmp_ / "a.conf";
};

// One table row: a label that SCOPED_TRACE shows on failure, the raw file bytes, and the expected
// entries in load() form.
struct LoadCase {
    const char* what;
    std::string file;
    std::vector<std::string> want;
};

TEST_F(ConfFile, LoadsEntries) {
    const LoadCase cases[] = {
        {"separators", "key = value\nkey:value\nkey=value\n",
         {"1 key=value", "2 key=value", "3 key=value"}},
        {"first separator wins", "a=b:c\na:b=c\n", {"1 a=b:c", "2 a=b=c"}},
        {"inner spaces kept", "my key = v w \n", {"1 my key=v w"}},
        {"comments", "  # note\n!note\nkey = v # note\n", {"3 key=v # note"}},
        {"empty value", "key=\n", {"1 key="}},
        {"duplicates in order", "k=1\nk=2\n", {"1 k=1", "2 k=2"}},
        {"tabs and carriage returns trimmed", "\tk\t=\tv\t\r\n", {"1 k=v"}},
        {"CRLF lines", "a=1\r\nb=2\r\n", {"1 a=1", "2 b=2"}},
        {"carriage return inside a line stays", "a=x\ry\n", {"1 a=x\ry"}},
        {"last line without line end", "a=1\nb=2", {"1 a=1", "2 b=2"}},
        {"empty file", "", {}},
        {"only comments and blanks", "# a\n\n   \n!b\n", {}},
        {"continuation", "k = abc \\\n   def\nn=1\n", {"1 k=abc def", "3 n=1"}},
        {"continuation over several lines", "k=a\\\nb\\\nc\n", {"1 k=abc"}},
        {"continuation ends at empty line", "k = a\\\n\nb = 2\n", {"1 k=a", "3 b=2"}},
        {"continuation ends at comment", "k = a\\\n# x\nb = 2\n", {"1 k=a", "3 b=2"}},
        {"empty line ends a value ending in an escaped backslash and a mark",
         "k=a\\\\\\\n\nb=2\n", {"1 k=a\\", "3 b=2"}},
        {"comment ends a value ending in an escaped backslash and a mark",
         "k=a\\\\\\\n#\nb=2\n", {"1 k=a\\", "3 b=2"}},
        {"continuation line is plain text", "k=a\\\nb=c\n", {"1 k=ab=c"}},
        {"continuation at end of file", "k=a\\", {"1 k=a"}},
        {"continuation at end of file with escape", "k=\\t\\", {"1 k=\t"}},
        // A backslash continues only when it is not itself escaped.
        {"escaped backslash ends the value", "k=NULL\\\\\nb=2\n", {"1 k=NULL\\", "2 b=2"}},
        {"escaped backslash, then the mark", "k=a\\\\\\\nb\n", {"1 k=a\\b"}},
        {"four backslashes end the value", "k=a\\\\\\\\\nb=2\n", {"1 k=a\\\\", "2 b=2"}},
        {"escaped backslash ends a continued value", "k=a\\\nb\\\\\nc=1\n",
         {"1 k=ab\\", "3 c=1"}},
        {"written backslash at the end", "k=a\\x5c\nj=a\\134\n", {"1 k=a\\", "2 j=a\\"}},
        {"key escapes untouched", "a\\tb=1\n", {"1 a\\tb=1"}},
        // Editors that save UTF-8 with a byte order mark put it before the
        // first key; only that one mark is not text.
        {"byte order mark before the first key", "\xef\xbb\xbfmode = pgtext\nb=2\n",
         {"1 mode=pgtext", "2 b=2"}},
        {"byte order mark before a comment", "\xef\xbb\xbf# c\nb=2\n", {"2 b=2"}},
        {"byte order mark alone", "\xef\xbb\xbf", {}},
        {"second mark is text", "\xef\xbb\xbf\xef\xbb\xbfk=1\n", {"1 \xef\xbb\xbfk=1"}},
        {"mark on a later line is text", "a=1\n\xef\xbb\xbfk=2\n", {"1 a=1", "2 \xef\xbb\xbfk=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        // ASSERT ends the test at the first case whose load returns nonzero, because its entries
        // would mean nothing.
        ASSERT_EQ(load(c.file, &got), 0);
        EXPECT_EQ(got, c.want);
    }
}

// A value continued over many lines reads back whole, also when its lines
// are runs of backslashes whose pairs reach across the joins.
TEST_F(ConfFile, LongContinuedValueReadsBackWhole) {
    // With 60000 lines the "text" case builds a 180000-byte value, far longer than any single line
    // of the file.
    const int n = 60000;
    // Each case pairs a physical line with what it contributes. For "backslashes" the line is
    // three backslashes: an escaped pair that yields one backslash, then the continuation mark.
    const struct {
        const char* what;
        std::string line;  // each continuation line, without its line end
        std::string adds;  // what each adds to the value
    } cases[] = {
        {"text", "abc\\", "abc"},
        {"backslashes", "\\\\\\", "\\"},  // an escaped backslash, then the mark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first line has nothing after "k = " but the mark, so the value is built only from
        // continuation lines. "end" has no mark and closes it.
        std::string file = "k = \\\n", want;
        for (int i = 0; i < n; i++) {
            file += c.line + "\n";
            want += c.adds;
        }
        file += "end\nnext = 1\n";
        std::vector<std::string> got;
        ASSERT_EQ(load(file, &got), 0);
        ASSERT_EQ(got.size(), 2u);
        // EXPECT_TRUE with a 40-character prefix in place of EXPECT_EQ keeps a failure from
        // printing the whole huge value.
        EXPECT_TRUE(got[0] == "1 k=" + want + "end") << got[0].substr(0, 40);
        EXPECT_EQ(got[1], std::to_string(n + 3) + " next=1");
    }
}

TEST_F(ConfFile, ConvertsEscapesInValues) {
    // Each pair is a value's raw text and the bytes it converts to. \x reads one or two hex digits
    // ("\x414" gives "A4"), octal reads up to three ("\1012" gives "A2"), and octal 777 (511)
    // keeps its low byte 0xff. An unknown escape yields its letter, and a produced zero byte ends
    // the value.
    const std::pair<const char*, std::string> cases[] = {
        {"\\t", "\t"},
        {"\\n\\r", "\n\r"},
        {"\\x41", "A"},
        {"\\x4g", std::string("\x04g")},
        {"\\xg", "xg"},
        {"\\x414", "A4"},
        {"\\101", "A"},
        {"\\1012", "A2"},
        {"\\777", "\xff"},
        {"\\8", "8"},
        {"\\q", "q"},
        {"a\\\\b", "a\\b"},
        {"\\:", ":"},
        {"\\X41", "X41"},
        {"\\N", "N"},
        {"\\x-1", "\xff"},
        {"a\\0b", "a"},
        {"\\x5c\\x41", "\\A"},  // a produced backslash starts nothing
        {"\\x5ct", "\\t"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        ASSERT_EQ(load(std::string("k=") + c.first + "\n", &got), 0) << c.first;
        ASSERT_EQ(got.size(), 1u) << c.first;
        EXPECT_EQ(got[0], "1 k=" + c.second) << c.first;
    }
}

TEST_F(ConfFile, WarnsAboutInvalidLinesOneLineEach) {
    std::vector<std::string> got;
    std::string warn;
    ASSERT_EQ(load("=v\na=1\n: v\nno separator\n  \nb=2\n", &got, &warn), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"2 a=1", "6 b=2"}));
    EXPECT_EQ(warn,
              "WARNING: conf file invalid line 1 ... ignored.\n"
              "WARNING: conf file invalid line 3 ... ignored.\n"
              "WARNING: conf file invalid line 4 ... ignored.\n");
}

// Shell scripts hand a configuration over as <(printf ...): a pipe, which
// has no size and cannot seek.
TEST_F(ConfFile, ReadsAPipeToItsEnd) {
    // The child writes the whole text into the pipe, and the parent reads the other end through
    // /dev/fd. That path has no size and cannot seek.
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    std::string text = "column = a int32\n";
    while (text.size() < 200000) text += "# padding beyond one pipe buffer\n";
    text += "last = 1";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each side closes the end it does not use. If the parent kept the write end open, the
        // pipe would never report end of file and conf_load would wait forever.
        close(fd[0]);
        size_t done = 0;
        while (done < text.size()) {
            ssize_t w = ::write(fd[1], text.data() + done, text.size() - done);
            // _exit skips gtest teardown and stdio flushing in the forked copy of the test
            // process.
            if (w <= 0) _exit(1);
            done += (size_t)w;
        }
        _exit(0);
    }
    close(fd[1]);
    conf_t* lst = nullptr;
    std::string path = "/dev/fd/" + std::to_string(fd[0]);
    EXPECT_EQ(conf_load(&lst, path.c_str()), 0);
    // The read end is closed only after loading; waitpid then reaps the child.
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_NE(conf_get(lst, "column"), nullptr);
    EXPECT_STREQ(conf_get(lst, "column")->value, "a int32");
    ASSERT_NE(conf_get(lst, "last"), nullptr);
    EXPECT_STREQ(conf_get(lst, "last")->value, "1");
    conf_free(lst);
}

// A zero byte anywhere means the file is not text; its line is told.
TEST_F(ConfFile, ZeroByteIsRefusedWithItsLine) {
    const struct {
        const char* what;
        std::string file;
        int line;
    } cases[] = {
        {"first line", std::string("a=1\0\nb=2\n", 9), 1},
        {"after the first line", std::string("a=1\nb=2\0c\nd=4\n", 14), 2},
        {"last line without line end", std::string("a=1\nb=2\nc\0", 10), 3},
        {"UTF-16 with its mark", std::string("\xff\xfek\0=\0" "1\0\n\0", 10), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file);
        // Both conf_load_ex, which also reports the zero byte's line, and plain conf_load must
        // return EINVAL and set the list to nullptr.
        conf_t* lst = (conf_t*)&lst;
        int line = -1;
        EXPECT_EQ(conf_load_ex(&lst, path_.c_str(), &line), EINVAL);
        EXPECT_EQ(lst, nullptr);
        EXPECT_EQ(line, c.line);
        // Reseeded with a non-null value so that the second call has to clear it itself.
        lst = (conf_t*)&lst;
        EXPECT_EQ(conf_load(&lst, path_.c_str()), EINVAL);
        EXPECT_EQ(lst, nullptr);
    }
    // A device of zeros has no end: it is refused at its first byte, not
    // read up to the size limit.
    conf_t* zl = (conf_t*)&zl;
    int zline = -1;
    EXPECT_EQ(conf_load_ex(&zl, "/dev/zero", &zline), EINVAL);
    EXPECT_EQ(zl, nullptr);
    EXPECT_EQ(zline, 1);
    // A valid file shows that conf_load_ex sets the line to 0 when no zero byte is found,
    // overwriting the -1 seed.
    write("a=1\n");
    conf_t* lst = nullptr;
    int line = -1;
    EXPECT_EQ(conf_load_ex(&lst, path_.c_str(), &line), 0);
    EXPECT_EQ(line, 0);
    conf_free(lst);
}

TEST_F(ConfFile, GetFindsFirstEntryCaseSensitively) {
    write("Key=0\nkey=1\nkey=2\nother=3\n");
    conf_t* lst = nullptr;
    ASSERT_EQ(conf_load(&lst, path_.c_str()), 0);
    conf_t* e = conf_get(lst, "key");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "1");
    EXPECT_EQ(e->lineno, 2);
    EXPECT_EQ(conf_get(lst, "KEY"), nullptr);
    EXPECT_EQ(conf_get(lst, "missing"), nullptr);
    // A null list is accepted: conf_get returns nullptr, and conf_free of nullptr returns without
    // effect.
    EXPECT_EQ(conf_get(nullptr, "key"), nullptr);
    conf_free(lst);
    conf_free(nullptr);
}

// Each case reseeds lst with a non-null value, then expects an errno code as the return value and
// nullptr in the list.
TEST_F(ConfFile, FailuresReturnErrnoAndNoList) {
    conf_t* lst = (conf_t*)&lst;
    EXPECT_EQ(conf_load(&lst, (dir_ + "/missing.conf").c_str()), ENOENT);
    EXPECT_EQ(lst, nullptr);

    lst = (conf_t*)&lst;
    EXPECT_EQ(conf_load(&lst, dir_.c_str()), EISDIR);
    EXPECT_EQ(lst, nullptr);

    write(std::string("a=1\0\nb=2\n", 9));
    lst = (conf_t*)&lst;
    EXPECT_EQ(conf_load(&lst, path_.c_str()), EINVAL);
    EXPECT_EQ(lst, nullptr);

    if (geteuid() != 0) {  // root reads anything
        write("a=1\n");
        // Mode 0 removes read permission, so opening the file fails with EACCES.
        chmod(path_.c_str(), 0);
        lst = (conf_t*)&lst;
        EXPECT_EQ(conf_load(&lst, path_.c_str()), EACCES);
        EXPECT_EQ(lst, nullptr);
    }
}

}  // namespace
