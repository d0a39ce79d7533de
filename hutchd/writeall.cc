/* A whole buffer to a descriptor, or a full one from it. */
#include "writeall.h"

#include <errno.h>
#include <unistd.h>

// Each pass writes what remains from c. A write that takes nothing ends the loop, since retrying
// it would spin forever.
bool write_all(int fd, const void* p, size_t n) {
    const char* c = (const char*)p;
    while (n > 0) {
        ssize_t w = write(fd, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = 0;
            return false;
        }
        c += w;
        n -= (size_t)w;
    }
    return true;
}

size_t read_full(int fd, void* p, size_t n) {
    char* c = (char*)p;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, c + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got;
        // Clearing errno here keeps a leftover EINTR from an earlier retried read from looking
        // like a failure when the input simply ended short.
        if (r == 0) {
            errno = 0;
            return got;
        }
        got += (size_t)r;
    }
    return got;
}
