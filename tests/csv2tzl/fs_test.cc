// File-system helpers and the file reader of the converter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FS.h"
#include "FileReader.h"
#include "tempdir.h"

using qorm::FS;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(getcwd(m_oldcwd, sizeof m_oldcwd), m_oldcwd); }
    void TearDown() override {
        ASSERT_EQ(chdir(m_oldcwd), 0);
        ASSERT_EQ(m_tmp.remove(), 0);
    }
    void touch(const std::string& name) {
        int fd = open((m_dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    testfs::TempDir m_tmp{"fs_test."};
    std::string m_dir = m_tmp.path;
    char m_oldcwd[4096];
};

TEST(FsRead, FailedOpenIsNeverData) {
    char buf[16];
    EXPECT_LT(FS::read(-1, buf, sizeof buf), 0);
    qorm::FileReader r(-1);
    EXPECT_LT(r.read(buf, sizeof buf), 0);
}

TEST(FsRead, PipeDeliversThenEnds) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    char buf[64];
    qorm::FileReader r(p[0]); // closes p[0]
    EXPECT_EQ(r.read(buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(r.read(buf, sizeof buf), 0);
    EXPECT_EQ(FS::read(p[0], buf, 0), 0);
}

TEST(FsRead, FillsTheWholeBufferAcrossShortReads) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        for (int i = 0; i < 100; i++) {
            if (write(p[1], "abc", 3) != 3) _exit(1);
            usleep(100);
        }
        _exit(0);
    }
    close(p[1]);
    std::vector<char> buf(300);
    EXPECT_EQ(FS::read(p[0], buf.data(), 300), 300);
    EXPECT_EQ(FS::read(p[0], buf.data(), 300), 0);
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
}

TEST_F(TempDir, TmpFilesAreNumberedInTheWorkingDirectory) {
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    int fd0 = FS::open_tmp_file(false);
    int fd1 = FS::open_tmp_file(false);
    int fd2 = FS::open_tmp_file(true);
    std::string pid = std::to_string(getpid());
    std::vector<std::string> names;
    // The process's first calls take .0 and .1 (no other test opens temp
    // files); the third name was removed at once.
    EXPECT_EQ(FS::lsdir(".", names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"tmp." + pid + ".0", "tmp." + pid + ".1"}));
    EXPECT_EQ(FS::write(fd2, "xy", 2), 2);
    FS::close_file(fd0);
    FS::close_file(fd1);
    FS::close_file(fd2);
    FS::close_file(-1);
}

TEST_F(TempDir, ListsSortedAndAppends) {
    touch("b");
    touch("a");
    std::vector<std::string> names;
    EXPECT_EQ(FS::lsdir(m_dir, names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FS::lsdir(m_dir, names), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b", "b"}));
    EXPECT_EQ(FS::lsdir(m_dir + "/missing", names), -1);
    EXPECT_EQ(names.size(), 4u);
}

TEST_F(TempDir, RemovesDirectories) {
    std::string d = m_dir + "/d";
    FS::mkdir(d);
    FS::mkdir(d); // an existing directory is fine
    EXPECT_TRUE(FS::is_dir(d));
    FS::rmdir(d, false);
    EXPECT_FALSE(FS::file_exists(d));
    FS::rmdir(d, false); // missing: nothing happens
    FS::mkdir(d);
    int fd = FS::open_file(d + "/x", O_CREAT | O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FS::write_line(fd, "hello"), 6);
    FS::close_file(fd);
    EXPECT_EQ(FS::file_size(d + "/x"), 6);
    EXPECT_EQ(FS::file_size(d + "/nope"), -1);
    EXPECT_EXIT(FS::rmdir(d, false), ::testing::ExitedWithCode(1), "rmdir: dir not empty");
    FS::rmdir(d, true);
    EXPECT_FALSE(FS::file_exists(d));
}

TEST_F(TempDir, FileKinds) {
    touch("f");
    EXPECT_TRUE(FS::is_file(m_dir + "/f"));
    EXPECT_FALSE(FS::is_dir(m_dir + "/f"));
    EXPECT_TRUE(FS::is_file("/dev/null"));
    EXPECT_FALSE(FS::is_file(m_dir));
    EXPECT_EQ(FS::rename_file(m_dir + "/f", m_dir + "/g"), 0);
    EXPECT_EQ(FS::rename_file(m_dir + "/f", m_dir + "/g"), -1);
    EXPECT_EQ(FS::open_file(m_dir + "/f", O_RDONLY), -1);
    EXPECT_EXIT(FS::is_file(m_dir + "/f"), ::testing::ExitedWithCode(1), "stat");
    int fd = FS::open_file(m_dir + "/g", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FS::pwrite(fd, "abcdef", 6, 10), 6);
    char buf[6];
    EXPECT_EQ(FS::pread(fd, buf, 6, 10), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EXIT(FS::pread(fd, buf, 6, 14), ::testing::ExitedWithCode(1), "pread returned 0 bytes");
    EXPECT_EQ(FS::lseek(fd, 0, SEEK_END), 16);
    EXPECT_TRUE(FS::try_lock_file(fd));
    FS::unlock_file(fd);
    FS::close_file(fd);
}

} // namespace
