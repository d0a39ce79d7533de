/* PUT uploads one partition, DELETE removes one level of the
 * store.  An upload goes to a temporary file beside its target and moves
 * over it with one rename only when complete (and, for tazel names, only
 * when the whole file agrees with its records: tzl_verify): readers see
 * the old partition or the whole new one, and a failed upload leaves no
 * trace, not even the directories it made.  "200 OK" is sent only once the file and
 * the directory entries that name it are on disk. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "updel.h"

#include "body.h"
#include "hterr.h"
#include "htlog.h"
#include "own.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "vppath.h"

enum { PUT_COPYBUF = 8192 };

/* A stored file is streamed to clients without any further check and its
 * statistics decide which row groups a scan skips: a damaged upload, or one
 * whose hashes match records that do not describe its data, would give
 * wrong answers that look complete. */
static_assert(TZL_WHY_NAME_MAX == HT_ITEM_MAX, "the check's reason cuts a name as every refusal does");

static const char* check_tzl(const char* path) {
    char found[256];
    errno = 0;
    int rc = tzl_verify_ex(path, found, sizeof found);
    if (rc == TZL_OK) return NULL;
    /* the server failed to read back what it wrote: not the client's fault
     * (a file shorter than its own records say leaves errno 0) */
    if (rc == TZL_ERR_NOMEM || (rc == TZL_ERR_IO && errno != 0)) {
        ht_why("cannot read back %s - %s", path, found[0] ? found : ht_tzl_why(rc));
        return rc == TZL_ERR_NOMEM ? HT_ERR_500_OOM : HT_ERR_500;
    }
    if (found[0]) return ht_bad_request("not a valid tzl file: %s", found);
    return ht_bad_request("not a valid tzl file");
}

/* The directories one upload made, outermost first.  Those still recorded
 * when it goes are removed: deepest first, and only while empty, since
 * another upload may have put a file into one of them meanwhile and rmdir
 * leaves such a directory alone.  A placed upload forgets them first. */
struct made_dirs_t {
    char* path[3] = {}; /* own heap copies */
    int n = 0;
    made_dirs_t() = default;
    made_dirs_t(const made_dirs_t&) = delete;
    made_dirs_t& operator=(const made_dirs_t&) = delete;
    ~made_dirs_t() {
        for (int i = n - 1; i >= 0; i--) rmdir(path[i]);
        forget();
    }
    /* Drops the records and leaves the directories as they are. */
    void forget() {
        for (int i = 0; i < n; i++) free(path[i]);
        n = 0;
    }
};

/* base/db, base/db/schema, base/db/schema/entity, as far as missing; the
 * ones made here are recorded in made. */
static void descend_mkdir(vppath_t* vp, made_dirs_t* made) {
    const char* lvl[3] = {vp->database, vp->schema, vp->entity};
    char* path = NULL;
    for (int i = 0; i < 3 && lvl[i]; i++) {
        char* next;
        if (asprintf(&next, "%s/%s", path ? path : "base", lvl[i]) < 0) break;
        free(path);
        path = next;
        if (mkdir(path, 0700) == 0 && made->n < 3 && (made->path[made->n] = strdup(path)))
            made->n++;
    }
    free(path);
}

/* Flushes the complete temporary fp to the disk and closes it, keeping a
 * descriptor of the file in *ret_fd.  False when any step failed (nothing
 * is kept open then). */
static bool tmp_finish(FILE* fp, int* ret_fd) {
    bool ok = fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    int fd = ok ? fcntl(fileno(fp), F_DUPFD_CLOEXEC, 0) : -1;
    if (fclose(fp) != 0 || fd < 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    *ret_fd = fd;
    return true;
}

/* Copies the whole file open on from to fp. */
static bool fd_copy(int from, FILE* fp) {
    char buf[PUT_COPYBUF];
    for (off_t off = 0;;) {
        ssize_t n = pread(from, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (fwrite(buf, 1, (size_t)n, fp) != (size_t)n) return false;
        off += n;
    }
}

/* A DELETE of the entity (or a level above it) while the body arrived
 * removes the temporary with the directories.  The upload still takes
 * effect, as one that began just after the DELETE would: the client sent
 * it whole and sound, and answering with an error would only make it send
 * everything again for the same result.  Its bytes are copied from the
 * open descriptor into a new temporary, PUT_REPLACE_MAX times at most. */

/* Validates the complete temporary *tmppath (open on *fd) and renames it
 * over path.  On success the temporary's record is gone and *tmppath
 * empty; otherwise *tmppath holds what remains to be removed. */
static const char* put_place(vppath_t* vp, const char* path, upload_tmp_own* tmppath, int* fd,
                             made_dirs_t* made) {
    for (int again = 0;; again++) {
        const char* err = NULL;
        if (file_is_tzl(path) || file_is_tzl_mismatch(path)) err = check_tzl(tmppath->get());
        if (!err) {
            if (rename(tmppath->get(), path) == 0) {
                upload_tmp_done(tmppath->release());
                return NULL;
            }
            ht_why("cannot rename %s to %s - %s", tmppath->get(), path, strerror(errno));
            err = HT_ERR_500;
        }
        struct stat st;
        if (fstat(*fd, &st) != 0 || st.st_nlink > 0) return err; /* still there: a real failure */
        if (again == PUT_REPLACE_MAX) {
            ht_why("upload temporary of %s removed by deletions %d times", path, again + 1);
            return HT_ERR_500;
        }
        htlog("upload temporary removed by a deletion: writing it anew");
        /* what failed on the removed temporary is no failure of the upload */
        ht_why_clear();
        tmppath->reset();
        made->forget(); /* removed with the temporary */
        descend_mkdir(vp, made);
        char* name = upload_tmp_name(path);
        if (!name) return HT_ERR_500_OOM;
        FILE* fp = upload_tmp_open(name);
        if (!fp) {
            ht_why("cannot create %s - %s", name, strerror(errno));
            free(name); /* nothing was created */
            return HT_ERR_500;
        }
        tmppath->reset(name);
        bool copied = fd_copy(*fd, fp);
        int nfd = -1;
        if (!tmp_finish(fp, &nfd) || !copied) {
            ht_why("cannot write %s - %s", tmppath->get(), strerror(errno));
            if (nfd >= 0) close(nfd);
            return HT_ERR_500;
        }
        close(*fd);
        *fd = nfd;
    }
}

/* Flushes the directory that holds path: a rename or mkdir is durable
 * only once the directory entry is. */
static bool sync_parent(const char* path) {
    const char* slash = strrchr(path, '/');
    char* dir = slash ? strndup(path, (size_t)(slash - path)) : strdup(".");
    if (!dir) {
        ht_why("cannot sync the directory of %s - %s", path, strerror(ENOMEM));
        return false;
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (!ok) ht_why("cannot sync directory %s - %s", dir, strerror(errno));
    free(dir);
    if (fd >= 0) close(fd);
    return ok;
}

static const char* put_upload(htrequest_t* req, htreply_t* reply, made_dirs_t* made) {
    vppath_t* parsed;
    const char* err = vppath_parse(&parsed, req->url);
    if (err) return err;
    vppath_own vp(parsed);
    if (!vp->partition) return HT_ERR_400_URL;
    str_own path(vppath_join(vp.get()));
    if (!path) return HT_ERR_500_OOM;
    int64_t fsize = req->contentlength;
    if (fsize < 0) return HT_ERR_411;

    char* name = upload_tmp_name(path.get());
    if (!name) return HT_ERR_500_OOM;
    FILE* opened = upload_tmp_open(name);
    if (!opened) {
        descend_mkdir(vp.get(), made);
        if (!(opened = upload_tmp_open(name))) {
            ht_why("cannot create %s - %s", name, strerror(errno));
            free(name); /* nothing was created */
            return HT_ERR_500;
        }
    }
    /* declared in this order so the file is closed before it is removed */
    upload_tmp_own tmppath(name);
    file_own fp(opened);

    auto write_failed = [&]() {
        ht_why("cannot write %s - %s", tmppath.get(), strerror(errno));
        return HT_ERR_500;
    };
    int64_t head = req->bodysz < fsize ? req->bodysz : fsize;
    if (head > 0) {
        if (fwrite(req->body, 1, (size_t)head, fp.get()) != (size_t)head) return write_failed();
        fsize -= head;
    }
    char buf[PUT_COPYBUF];
    body_t body;
    body_begin(&body, req, reply);
    while (fsize > 0) {
        size_t want = fsize < PUT_COPYBUF ? (size_t)fsize : (size_t)PUT_COPYBUF;
        ssize_t n = body_read(&body, buf, want);
        if (n <= 0) return body_refusal(&body);
        if (fwrite(buf, 1, (size_t)n, fp.get()) != (size_t)n) return write_failed();
        fsize -= n;
    }
    int fd;
    if (!tmp_finish(fp.release(), &fd)) return write_failed();
    err = put_place(vp.get(), path.get(), &tmppath, &fd, made);
    close(fd);
    if (err) return err;
    /* The new partition is in place; until its entry (and those of the
     * directories made for it) reach the disk, a crash may lose it. */
    bool synced = sync_parent(path.get());
    for (int i = made->n - 1; i >= 0; i--) synced = sync_parent(made->path[i]) && synced;
    if (!synced) return HT_ERR_500; /* noted by sync_parent */
    made->forget(); /* they hold the new partition now: none is removed */
    return htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL) ? NULL : HT_ERR_400;
}

const char* do_put(htrequest_t* req, htreply_t* reply) {
    made_dirs_t made;
    return put_upload(req, reply, &made);
}

const char* do_delete(htrequest_t* req, htreply_t* reply) {
    vppath_t* parsed;
    const char* err = vppath_parse(&parsed, req->url);
    /* every URL this method does not serve is an invalid one to it, but
     * memory is still the server's */
    if (err) return strcmp(err, HT_ERR_500_OOM) == 0 ? err : HT_ERR_400_URL;
    vppath_own vp(parsed);
    str_own path(vppath_join(vp.get()));
    if (!path) return HT_ERR_500_OOM;
    if (verbose) htlog("  do_delete: %s", path.get());
    if (!vp->database) return HT_ERR_400_URL;
    if (dir_rmrf(path.get())) return HT_ERR_500;
    return htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL) ? NULL : HT_ERR_400;
}
