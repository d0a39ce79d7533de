// Preloaded into hutchd by a test: a write() of more than one byte to a
// regular file fails with EINTR every other call, as a signal may make it
// fail, and otherwise takes at most 7 bytes, as a nearly full disk may.
// Sockets and pipes are left alone.
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    static bool interrupt;
    struct stat st;
    if (n > 1 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        interrupt = !interrupt;
        if (interrupt) {
            errno = EINTR;
            return -1;
        }
        if (n > 7) n = 7;
    }
    return syscall(SYS_write, fd, buf, n);
}
