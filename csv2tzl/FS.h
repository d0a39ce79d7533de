// FS.h: static file-system and process helpers of the converter.
//
// Habit: most failures print the system error through perror with the name
// of the failed call and end the process with status 1; the read and write
// loops return the negative result of the failing call instead; a few
// queries report failure through their result.
#ifndef QORM_FS_H
#define QORM_FS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace qorm {

class OS {
public:
    static int pid();
    [[noreturn]] static void exit(int status);
};

class FS {
public:
    static std::string work_dir();
    // Creates dir (mode 0700); an existing path counts as success.
    static void mkdir(const std::string& dir);
    static bool is_dir(const std::string& fn);
    // True for anything but a directory (devices and pipes included).
    static bool is_file(const std::string& fn);
    static bool file_exists(const std::string& fn);
    // A new file "./tmp.<pid>.<n>" opened read-write (0600); with unlk its
    // name is removed at once.  Returns the descriptor.
    static int open_tmp_file(bool unlk);
    // open(fn, flags, 0600): the descriptor or -1, nothing printed.
    static int open_file(const std::string& fn, int flags);
    static void close_file(int fd);
    static int unlink_file(const std::string& fn);
    static int rename_file(const std::string& fn, const std::string& tofn);
    static void lock_file(int fd);
    static bool try_lock_file(int fd);
    static void unlock_file(int fd);
    static int64_t lseek(int fd, int64_t off, int whence);
    static void prefetch(int fd, int64_t off, int64_t sz);
    // sz (0 for sz <= 0), or the negative result of the failing call.
    static int64_t pread(int fd, char* buf, int64_t sz, int64_t off);
    static int64_t pwrite(int fd, const char* buf, int64_t sz, int64_t off);
    // Reads until sz bytes arrived or the input ended: the count, 0 at the
    // end, or the negative result of a failing read (earlier bytes of the
    // call are not counted then).
    static int64_t read(int fd, char* buf, int64_t sz);
    static int64_t write(int fd, const char* buf, int64_t sz);
    static int64_t file_size(const std::string& fn);
    // The line and a "\n": its length + 1, or a negative result.
    static int64_t write_line(int fd, const std::string& line);
    // Appends the names in dir (without "." and "..") to entries, sorts the
    // whole list and returns its length; -1 when dir does not exist.
    static int lsdir(const std::string& dir, std::vector<std::string>& entries);
    static void rmdir(const std::string& dir, bool force);
};

} // namespace qorm

#endif
