// Preloaded into hutchd by a test: writing to a regular file whose path
// holds "/nospace/" fails with ENOSPC, as on a full disk, whether by
// write() or through a stdio stream (whose own writes stay inside the C
// library).  Every other write is left alone.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static bool on_full_disk(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof path - 1);
    if (len <= 0) return false;
    path[len] = '\0';
    return strstr(path, "/nospace/") != nullptr;
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    if (n > 0 && on_full_disk(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return syscall(SYS_write, fd, buf, n);
}

extern "C" size_t fwrite(const void* buf, size_t size, size_t n, FILE* fp) {
    using fwrite_t = size_t (*)(const void*, size_t, size_t, FILE*);
    static fwrite_t real = (fwrite_t)dlsym(RTLD_NEXT, "fwrite");
    if (size > 0 && n > 0 && on_full_disk(fileno(fp))) {
        errno = ENOSPC;
        return 0;
    }
    return real(buf, size, n, fp);
}
