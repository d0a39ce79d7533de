/* A whole buffer to a descriptor. */
#include "writeall.h"

#include <errno.h>
#include <unistd.h>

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
