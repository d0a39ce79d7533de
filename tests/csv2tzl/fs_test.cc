// The converter's read loop and its file reader.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FS.h"
#include "FileReader.h"

using qorm::FS;

namespace {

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

} // namespace
