/* Registering temporaries for removal on a stop signal,
 * upload temporaries with their records, and the start-up sweep. */
#include "tmpfiles.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "htlog.h"
#include "tzl.h"
#include "vppath.h"
#include "writeall.h"

/* An upload temporary and its record, and a sample output: three at most
 * at once in one process; one spare. */
enum { TMPF_NSLOT = 4, HEX_MAX = 16 };

static char slot_path[TMPF_NSLOT][TMPF_PATHSZ];
static volatile sig_atomic_t slot_used[TMPF_NSLOT];

int tmpf_register(const char* path) {
    size_t len = strlen(path);
    if (len >= TMPF_PATHSZ) return -1;
    for (int i = 0; i < TMPF_NSLOT; i++) {
        if (slot_used[i]) continue;
        memcpy(slot_path[i], path, len + 1);
        /* the handler must never see the flag before the whole path */
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot_used[i] = 1;
        return i;
    }
    return -1;
}

void tmpf_forget(int slot) {
    if (slot >= 0 && slot < TMPF_NSLOT) slot_used[slot] = 0;
}

static void on_stop(int sig) {
    int saved = errno;
    for (int i = 0; i < TMPF_NSLOT; i++)
        if (slot_used[i]) unlink(slot_path[i]);
    errno = saved;
    /* the disposition is back to the default (SA_RESETHAND): the signal
     * ends the process once the handler returns */
    raise(sig);
}

void tmpf_catch_signals(void) { tzl_catch_stop_signals(on_stop); }

/* n bytes at s are three groups of 1 to 16 lower-case hex digits joined
 * by '-': the numbers the names above are made of. */
static bool hex3(const char* s, size_t n) {
    int group = 0;
    size_t run = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == '-') {
            if (run == 0 || ++group > 2) return false;
            run = 0;
        } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            if (++run > HEX_MAX) return false;
        } else {
            return false;
        }
    }
    return group == 2 && run > 0;
}

/* The path an upload record may name: base/db/schema/entity/.<hex3>.tmp,
 * no level empty or hidden; anything else is not ours to remove. */
static bool upload_path_ok(const char* p, size_t n) {
    if (n < 5 || memcmp(p, "base/", 5) != 0 || memchr(p, 0, n)) return false;
    const char* s = p + 5;
    const char* end = p + n;
    for (int level = 0; level < 3; level++) {
        const char* slash = (const char*)memchr(s, '/', (size_t)(end - s));
        if (!slash || slash == s || *s == '.') return false;
        s = slash + 1;
    }
    size_t len = (size_t)(end - s);
    if (memchr(s, '/', len) || len < 6 || *s != '.' || !name_ends_with(s, len, ".tmp")) return false;
    return hex3(s + 1, len - 5);
}

static void sweep_remove(const char* path) {
    if (unlink(path) == 0) htlog("removed leftover temporary file %s", path);
}

/* Creates path exclusively (mode 0600, for reading and writing) and locks
 * it.  The sweep of a starting daemon may remove the name between the two
 * steps; the file then has no link left and is given up (errno EAGAIN):
 * the caller may create it again.  On a file system without locks the
 * file is used unlocked, and the sweep cannot tell it from a leftover. */
static int create_locked(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

/* Opens a tmp/ entry of one of our forms for the sweep and takes its lock.
 * Returns the descriptor (lock held), -1 when the entry cannot be opened
 * (then it is no file a live process holds), or -2 when a live process
 * holds its lock. */
static int sweep_lock(const char* path) {
    /* O_NONBLOCK: a FIFO planted under such a name must not stop the start */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return -2;
    }
    return fd;
}

/* Removes the upload temporary that the record open on fd names. */
static void sweep_record(int fd) {
    char buf[TMPF_PATHSZ];
    struct stat st;
    ssize_t n = -1;
    /* a record is one path: anything larger was not written by us */
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (off_t)sizeof buf)
        n = read(fd, buf, sizeof buf - 1);
    if (n <= 0) return;
    buf[n] = 0;
    if (upload_path_ok(buf, (size_t)n)) sweep_remove(buf);
}

void tmpf_sweep(void) {
    DIR* d = opendir(TMPF_DIR);
    if (!d) return;
    char path[sizeof(TMPF_DIR) + 256 + 1];
    while (struct dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        bool put = name_ends_with(e->d_name, n, ".put");
        if (!(put || name_ends_with(e->d_name, n, ".tmp")) || !hex3(e->d_name, n - 4)) continue;
        snprintf(path, sizeof path, "%s/%s", TMPF_DIR, e->d_name);
        int fd = sweep_lock(path);
        if (fd == -2) continue; /* its owner is alive */
        /* removed while the lock is ours: an owner that was just about to
         * lock it finds the name gone and makes another */
        if (put && fd >= 0) sweep_record(fd);
        sweep_remove(path);
        if (fd >= 0) close(fd);
    }
    closedir(d);
}

/* n bytes from the system's random source. */
static bool random_fill(void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom((char*)buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

int tmpf_sample_create(char* buf, size_t bufsz, int* ret_slot) {
    /* a name already taken (by chance, or planted) or swept away between
     * creation and lock: another name */
    for (int tries = 0; tries < 8; tries++) {
        unsigned long long rnd[2];
        if (!random_fill(rnd, sizeof rnd)) return -1;
        snprintf(buf, bufsz, TMPF_DIR "/%x-%llx-%llx.tmp", (unsigned)getpid(), rnd[0], rnd[1]);
        /* registered before it exists, so a stop signal never misses it */
        int slot = tmpf_register(buf);
        if (slot < 0) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = create_locked(buf);
        if (fd >= 0) {
            *ret_slot = slot;
            return fd;
        }
        int e = errno;
        tmpf_forget(slot);
        errno = e;
        if (e != EEXIST && e != EAGAIN) return -1;
    }
    return -1;
}

/* Upload state of this process: one upload at a time. */
static int up_tmp_slot = -1;
static int up_rec_slot = -1;
static int up_rec_fd = -1; /* holds the record's lock */
static char up_rec[TMPF_PATHSZ];

char* upload_tmp_name(const char* path) {
    /* pid: uploads running at once; counter: one process's uploads in turn
     * (a daemon started with -n); time: a pid used again later */
    static unsigned count;
    const char* slash = strrchr(path, '/');
    int dirlen = slash ? (int)(slash - path) : 1;
    const char* dir = slash ? path : ".";
    char* name;
    if (asprintf(&name, "%.*s/.%x-%lx-%x.tmp", dirlen, dir, (unsigned)getpid(),
                 (unsigned long)time(NULL), count++) < 0)
        return NULL;
    return name;
}

/* Removes the record (still locked, so no sweep takes it meanwhile), then
 * drops its lock and forgets both slots. */
static void upload_forget(void) {
    if (up_rec_slot >= 0) unlink(up_rec);
    if (up_rec_fd >= 0) close(up_rec_fd);
    up_rec_fd = -1;
    tmpf_forget(up_tmp_slot);
    tmpf_forget(up_rec_slot);
    up_tmp_slot = up_rec_slot = -1;
}

/* Writes the record of tmppath into tmp/ and keeps it locked; false when
 * it cannot. */
static bool record_write(const char* tmppath) {
    const char* base = strrchr(tmppath, '/');
    base = base ? base + 1 : tmppath;
    size_t n = strlen(base);
    if (n < 6 || base[0] != '.' || !name_ends_with(base, n, ".tmp")) return false;
    snprintf(up_rec, sizeof up_rec, "%s/%.*s.put", TMPF_DIR, (int)(n - 5), base + 1);
    if ((up_rec_slot = tmpf_register(up_rec)) < 0) return false;
    /* a starting daemon's sweep may take the name once, between creation
     * and lock; it runs once per start */
    for (int tries = 0; tries < 3 && up_rec_fd < 0; tries++) {
        up_rec_fd = create_locked(up_rec);
        if (up_rec_fd < 0 && errno != EAGAIN) break;
    }
    if (up_rec_fd < 0) {
        /* not ours: whatever holds the name stays */
        tmpf_forget(up_rec_slot);
        up_rec_slot = -1;
        return false;
    }
    /* a record cut short would name another path to the next sweep */
    return write_all(up_rec_fd, tmppath, strlen(tmppath));
}

FILE* upload_tmp_open(const char* tmppath) {
    FILE* fp = NULL;
    if (record_write(tmppath) && (up_tmp_slot = tmpf_register(tmppath)) >= 0) {
        /* readable too: the upload may need to copy it (updel.cc) */
        int fd = open(tmppath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 && !(fp = fdopen(fd, "wb"))) {
            int e = errno;
            close(fd);
            unlink(tmppath);
            errno = e;
        }
    }
    if (!fp) {
        int e = errno; /* the caller tells why */
        upload_forget();
        errno = e;
    }
    return fp;
}

void upload_tmp_remove(char* tmppath) {
    if (!tmppath) return;
    unlink(tmppath);
    upload_forget();
    free(tmppath);
}

void upload_tmp_done(char* tmppath) {
    upload_forget();
    free(tmppath);
}
