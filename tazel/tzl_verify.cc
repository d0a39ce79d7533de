/* tzl_verify.cc: checking a file's stored hashes against its bytes, and
 * opening only regular files.
 *
 * The scan trusts the hashes it is given: it sends stored pages on as they
 * are and prunes row groups by the footer's minimums and maximums.  A file
 * whose footer or chunks were damaged after writing would then give wrong
 * answers that look complete.  tzl_verify is the one place that recomputes
 * the hashes, for callers that accept files from outside (uploads).
 *
 * Memory stays bounded whatever the file says: every chunk is hashed
 * through one buffer of at most VERIFY_BUFSZ bytes, and a chunk's extent
 * is checked against the size of the file that holds it before any byte
 * of it is read.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_STATIC_LINKING_ONLY /* XXH32_state_t on the stack */
#include <xxhash.h>

#include "tzl_scan_int.h"

/* Large enough that a read costs little next to hashing its bytes, small
 * enough that the bytes are still in the cache when they are hashed. */
static const int64_t VERIFY_BUFSZ = 1 << 18;

int tzl_open_regular(const char* path) {
    /* O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
     * one.  Regular files ignore the flag, so it stays set. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int saved = 0;
    if (fstat(fd, &st) != 0)
        saved = errno;
    else if (!S_ISREG(st.st_mode))
        saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (saved) {
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

/* Hashes nb bytes at off of fd through buf (bufsz bytes) and compares the
 * result with want.  TZL_OK, TZL_ERR_FORMAT on a mismatch, TZL_ERR_IO when
 * the bytes cannot be read (the extent was checked against the file size,
 * so a short read means the file changed or failed). */
static int verify_extent(int fd, int64_t off, int64_t nb, uint32_t want, char* buf, int64_t bufsz) {
    XXH32_state_t hs;
    XXH32_reset(&hs, 0);
    for (int64_t done = 0; done < nb;) {
        int64_t n = nb - done < bufsz ? nb - done : bufsz;
        int64_t got = tzl_pread_full(fd, buf, n, off + done);
        if (got != n) {
            if (got >= 0) errno = EIO;
            return TZL_ERR_IO;
        }
        XXH32_update(&hs, buf, (size_t)n);
        done += n;
    }
    return XXH32_digest(&hs) == want ? TZL_OK : TZL_ERR_FORMAT;
}

static int verify_ret(int rc, tzl_scan_t* sc, char* buf) {
    int saved = errno; /* callers read it after TZL_ERR_IO */
    free(buf);
    if (sc) tzl_scan_close(sc);
    errno = saved;
    return rc;
}

int tzl_verify(const char* path) {
    tzl_scan_t* sc = nullptr;
    int rc = tzl_scan_open(&sc, path);
    if (rc != TZL_OK) return rc;

    /* A split directory's footer has other chunk offsets than the file it
     * came from but keeps that file's footer hash (its checksum), so only
     * a file's footer can be compared with its hash. */
    if (!sc->split_mode &&
        XXH32(sc->schema_buf, (size_t)sc->schema_bufsz, 0) != (uint32_t)sc->schema_hash)
        return verify_ret(TZL_ERR_FORMAT, sc, nullptr);

    /* Chunks of a file lie between the header and the footer. */
    const int64_t data_end = sc->fsize - TRAILER_SZ - sc->schema_bufsz;
    const int64_t ncol = sc->schema.ncol;
    const int64_t nrg = sc->schema.nrowgroup;

    int64_t largest = 0;
    for (int64_t g = 0; g < nrg; g++) {
        for (int32_t c = 0; c < ncol; c++) {
            colmeta_t cm;
            scan_colmeta(sc, g, c, &cm);
            if (cm.zbyte < 0 || cm.nbyte < cm.zbyte || cm.file_offset < 0)
                return verify_ret(TZL_ERR_FORMAT, sc, nullptr);
            if (cm.zbyte > largest) largest = cm.zbyte;
        }
    }
    int64_t bufsz = largest < VERIFY_BUFSZ ? largest : VERIFY_BUFSZ;
    char* buf = nullptr;
    if (bufsz > 0 && !(buf = (char*)malloc((size_t)bufsz))) return verify_ret(TZL_ERR_NOMEM, sc, nullptr);
    if (!sc->split_mode) (void)posix_fadvise(sc->fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    /* File order (row group by row group, column by column): one pass from
     * front to back over a file. */
    for (int64_t g = 0; g < nrg; g++) {
        for (int32_t c = 0; c < ncol; c++) {
            colmeta_t cm;
            scan_colmeta(sc, g, c, &cm);
            int fd = sc->fd;
            int64_t lo = TZL_MAGIC_HEAD_SZ, hi = data_end;
            if (sc->split_mode) {
                if ((rc = tzl_scan_open_colfile(sc, c)) != TZL_OK) return verify_ret(rc, sc, buf);
                fd = sc->split_fd[c];
                lo = 0;
                hi = sc->split_fsize[c];
            }
            if (cm.file_offset < lo || cm.file_offset > hi || cm.zbyte > hi - cm.file_offset)
                return verify_ret(TZL_ERR_FORMAT, sc, buf);
            rc = verify_extent(fd, cm.file_offset, cm.zbyte, (uint32_t)cm.hash, buf, bufsz);
            if (rc != TZL_OK) return verify_ret(rc, sc, buf);
        }
    }
    return verify_ret(TZL_OK, sc, buf);
}
