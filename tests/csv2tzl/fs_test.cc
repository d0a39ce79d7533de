// The converter's read loop, its file reader, and its output's commit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FS.h"
#include "FileReader.h"
#include "OutputFile.h"

using qorm::FS;

namespace {

// -1 is the descriptor a failed open leaves. Both the plain read and a FileReader built on it must
// give a negative count, never 0, which would read as an empty input.
TEST(FsRead, FailedOpenIsNeverData) {
    char buf[16];
    EXPECT_LT(FS::read(-1, buf, sizeof buf), 0);
    qorm::FileReader r(-1);
    EXPECT_LT(r.read(buf, sizeof buf), 0);
}

TEST(FsRead, PipeDeliversThenEnds) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The writer end is closed after the ten bytes, so the reader meets end of input once it has
    // drained them.
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    char buf[64];
    qorm::FileReader r(p[0]); // closes p[0]
    EXPECT_EQ(r.read(buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Once the ten bytes are taken, the next read gives 0, the end of input.
    EXPECT_EQ(r.read(buf, sizeof buf), 0);
    // A zero-byte request gives 0 even on the descriptor the reader has already closed.
    EXPECT_EQ(FS::read(p[0], buf, 0), 0);
}

TEST(FsRead, FillsTheWholeBufferAcrossShortReads) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The child writes 100 pieces of three bytes with a pause after each. The parent's single
    // request for 300 bytes therefore meets many short reads and must keep reading until 100 × 3 =
    // 300 bytes are in.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        for (int i = 0; i < 100; i++) {
            if (write(p[1], "abc", 3) != 3) _exit(1);
            usleep(100);
        }
        // _exit keeps the child from running the test framework's exit handlers a second time.
        _exit(0);
    }
    close(p[1]);
    std::vector<char> buf(300);
    EXPECT_EQ(FS::read(p[0], buf.data(), 300), 300);
    // The parent closed its writer end and the child's closes when it exits, so this read waits
    // for end of input and gives 0.
    EXPECT_EQ(FS::read(p[0], buf.data(), 300), 0);
    close(p[0]);
    int st;
    // Reaping the child keeps it from lingering after the test.
    waitpid(pid, &st, 0);
}

} // namespace

namespace {

// "<missing>" stands for a file that cannot be opened, so any comparison with expected content
// fails visibly.
std::string read_all(const std::string& p) {
    std::string s;
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// A stop signal that arrives once the new file has its name must not turn
// a finished run into a failed one: the output is complete and in place.
TEST(OutputFileCommit, StopSignalAfterTheRenameEndsTheRunWell) {
    // mkdtemp fills in the X's with a fresh directory, so the entry count below sees only this
    // test's files.
    char dir[] = "/tmp/outputfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out.tzl";
    FILE* f = fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The old content differs from "new", so an output left unrenamed would show in the
    // comparison.
    fputs("old", f);
    fclose(f);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child opens the output, writes "new", commits, and only then raises the signal. Exit
        // code 2 marks a step that failed before the signal.
        if (pid == 0) {
            qorm::OutputFile of(out.c_str());
            if (of.fd() < 0 || write(of.fd(), "new", 3) != 3 || !of.commit()) _exit(2);
            // With the default action this signal would kill the child. The check below requires a
            // normal exit with status 0 once commit has returned true.
            raise(sig);
            _exit(0);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // Death by the signal, or any non-zero code, counts as the signal turning a finished
        // output into a failure.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
        EXPECT_EQ(read_all(out), "new");
        DIR* d = opendir(dir);
        ASSERT_NE(d, nullptr);
        int n = 0;
        // Every entry but . and .. is counted, and exactly one, the output itself, must remain.
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
        closedir(d);
        EXPECT_EQ(n, 1) << "a temporary is left beside the output";
        // Resetting the file to "old" makes the next signal's round prove its own rename.
        f = fopen(out.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("old", f);
        fclose(f);
    }
    unlink(out.c_str());
    rmdir(dir);
}

} // namespace
