// FS.cc: file-system and process helpers.
#include "FS.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace qorm {

static std::atomic<uint64_t> g_tmp_file_counter{0};

int OS::pid() {
    return int(getpid());
}

void OS::exit(int status) {
    ::exit(status);
}

std::string FS::work_dir() {
    return ".";
}

void FS::mkdir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        perror("mkdir");
        OS::exit(1);
    }
}

static struct stat stat_or_exit(const std::string& fn) {
    struct stat st;
    if (::stat(fn.c_str(), &st) != 0) {
        perror("stat");
        OS::exit(1);
    }
    return st;
}

bool FS::is_dir(const std::string& fn) {
    return S_ISDIR(stat_or_exit(fn).st_mode);
}

bool FS::is_file(const std::string& fn) {
    return !S_ISDIR(stat_or_exit(fn).st_mode);
}

bool FS::file_exists(const std::string& fn) {
    return access(fn.c_str(), F_OK) == 0;
}

int FS::open_tmp_file(bool unlk) {
    uint64_t n = g_tmp_file_counter.fetch_add(1);
    std::string fn = work_dir() + "/tmp." + std::to_string(OS::pid()) + "." + std::to_string(n);
    int fd = ::open(fn.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        perror("open");
        OS::exit(1);
    }
    if (unlk && ::unlink(fn.c_str()) != 0) {
        perror("unlink");
        OS::exit(1);
    }
    return fd;
}

int FS::open_file(const std::string& fn, int flags) {
    return ::open(fn.c_str(), flags, 0600);
}

void FS::close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

int FS::unlink_file(const std::string& fn) {
    if (::unlink(fn.c_str()) != 0) {
        perror("unlink");
        OS::exit(1);
    }
    return 0;
}

int FS::rename_file(const std::string& fn, const std::string& tofn) {
    return ::rename(fn.c_str(), tofn.c_str());
}

void FS::lock_file(int fd) {
    if (flock(fd, LOCK_EX) != 0) {
        perror("flock");
        OS::exit(1);
    }
}

bool FS::try_lock_file(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) fprintf(stderr, "Warning: try_lock_file failed\n");
    return false;
}

void FS::unlock_file(int fd) {
    if (flock(fd, LOCK_UN) != 0) {
        perror("flock");
        OS::exit(1);
    }
}

int64_t FS::lseek(int fd, int64_t off, int whence) {
    off_t r = ::lseek(fd, off_t(off), whence);
    if (r < 0) {
        perror("lseek");
        OS::exit(1);
    }
    return int64_t(r);
}

void FS::prefetch(int fd, int64_t off, int64_t sz) {
    (void)posix_fadvise(fd, off_t(off), off_t(sz), POSIX_FADV_WILLNEED);
}

// The loops below retry a call that a signal interrupted before it moved
// any byte: that is not a failure of the file.

int64_t FS::pread(int fd, char* buf, int64_t sz, int64_t off) {
    int64_t done = 0;
    while (done < sz) {
        ssize_t r = ::pread(fd, buf + done, size_t(sz - done), off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return r;
        if (r == 0) {
            fprintf(stderr, "pread returned 0 bytes\n");
            OS::exit(1);
        }
        done += r;
    }
    return sz > 0 ? sz : 0;
}

int64_t FS::pwrite(int fd, const char* buf, int64_t sz, int64_t off) {
    int64_t done = 0;
    while (done < sz) {
        ssize_t r = ::pwrite(fd, buf + done, size_t(sz - done), off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return r;
        done += r;
    }
    return sz > 0 ? sz : 0;
}

int64_t FS::read(int fd, char* buf, int64_t sz) {
    int64_t done = 0;
    while (done < sz) {
        ssize_t r = ::read(fd, buf + done, size_t(sz - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return r;
        if (r == 0) break;
        done += r;
    }
    return done;
}

int64_t FS::write(int fd, const char* buf, int64_t sz) {
    int64_t done = 0;
    while (done < sz) {
        ssize_t r = ::write(fd, buf + done, size_t(sz - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return r;
        done += r;
    }
    return sz > 0 ? sz : 0;
}

int64_t FS::file_size(const std::string& fn) {
    struct stat st;
    if (::stat(fn.c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t FS::write_line(int fd, const std::string& line) {
    int64_t r = write(fd, line.data(), int64_t(line.size()));
    if (r < 0) return r;
    for (;;) {
        ssize_t n = ::write(fd, "\n", 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return n;
        if (n == 1) break;
    }
    return int64_t(line.size()) + 1;
}

int FS::lsdir(const std::string& dir, std::vector<std::string>& entries) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT) return -1;
        perror("opendir");
        OS::exit(1);
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(name);
    }
    closedir(d);
    std::sort(entries.begin(), entries.end());
    return int(entries.size());
}

void FS::rmdir(const std::string& dir, bool force) {
    std::vector<std::string> entries;
    if (lsdir(dir, entries) < 0) return;
    if (!entries.empty() && !force) {
        fprintf(stderr, "rmdir: dir not empty\n");
        OS::exit(1);
    }
    for (const std::string& name : entries) unlink_file(dir + "/" + name);
    if (::rmdir(dir.c_str()) != 0) {
        perror("rmdir");
        OS::exit(1);
    }
}

} // namespace qorm
