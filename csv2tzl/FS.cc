#include "FS.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace qorm {

void OS::exit(int status) {
    ::exit(status);
}

int FS::open_file(const std::string& fn, int flags) {
    return ::open(fn.c_str(), flags, 0600);
}

void FS::close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

// Retries a read that a signal interrupted before it moved any byte: that
// is not a failure of the file.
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

} // namespace qorm
