// The converter's process exit and the input file calls it makes.
//
// Habit: the read loop returns the negative result of the failing call
// instead of printing; open reports failure through its result.
#ifndef QORM_FS_H
#define QORM_FS_H

#include <stdint.h>

#include <string>

namespace qorm {

class OS {
public:
    [[noreturn]] static void exit(int status);
};

class FS {
public:
    // open(fn, flags, 0600): the descriptor or -1, nothing printed.
    static int open_file(const std::string& fn, int flags);
    static void close_file(int fd);
    // Reads until sz bytes arrived or the input ended: the count, 0 at the
    // end, or the negative result of a failing read (earlier bytes of the
    // call are not counted then).
    static int64_t read(int fd, char* buf, int64_t sz);
};

} // namespace qorm

#endif
