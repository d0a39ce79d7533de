/* updel.cc: PUT uploads one partition, DELETE removes one level of the
 * store.  An upload goes to a temporary file beside its target and moves
 * over it with one rename only when complete (and, for tazel names, only
 * when its footer and every chunk match their hashes): readers see the old
 * partition or the whole new one, and a failed upload leaves no trace, not
 * even the directories it made.  "200 OK" is sent only once the file and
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
#include "tmpfiles.h"
#include "tzl.h"
#include "vppath.h"

enum { PUT_COPYBUF = 8192 };

static const char* do_put_err(const char* err, char* path, char* tmppath, vppath_t* vp, FILE* fp) {
    if (fp) fclose(fp);
    free(path);
    upload_tmp_remove(tmppath);
    vppath_free(vp);
    return err;
}

/* A stored file is streamed to clients without any further check and its
 * statistics decide which row groups a scan skips: a damaged upload would
 * give wrong answers that look complete, so every hash must match. */
static const char* check_tzl(const char* path) {
    errno = 0;
    int rc = tzl_verify(path);
    if (rc == TZL_OK) return NULL;
    /* the server failed to read back what it wrote: not the client's fault
     * (a file shorter than its own records say leaves errno 0) */
    if (rc == TZL_ERR_NOMEM) return HT_ERR_500_OOM;
    if (rc == TZL_ERR_IO && errno != 0) return HT_ERR_500;
    return HT_ERR_400;
}

/* The directories one upload made, outermost first; a failed upload
 * removes them again. */
typedef struct made_dirs_t {
    char* path[3]; /* own heap copies */
    int n;
} made_dirs_t;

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

/* Deepest first, and only while empty: another upload may have put a file
 * into one of them meanwhile, and rmdir leaves such a directory alone. */
static void made_dirs_remove(made_dirs_t* made) {
    for (int i = made->n - 1; i >= 0; i--) rmdir(made->path[i]);
}

static void made_dirs_free(made_dirs_t* made) {
    for (int i = 0; i < made->n; i++) free(made->path[i]);
    made->n = 0;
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
 * freed (null); otherwise *tmppath is what remains to be removed. */
static const char* put_place(vppath_t* vp, const char* path, char** tmppath, int* fd,
                             made_dirs_t* made) {
    for (int again = 0;; again++) {
        const char* err = NULL;
        if (file_is_tzl(path) || file_is_tzl_mismatch(path)) err = check_tzl(*tmppath);
        if (!err) {
            if (rename(*tmppath, path) == 0) {
                upload_tmp_done(*tmppath);
                *tmppath = NULL;
                return NULL;
            }
            err = HT_ERR_500;
        }
        struct stat st;
        if (fstat(*fd, &st) != 0 || st.st_nlink > 0) return err; /* still there: a real failure */
        if (again == PUT_REPLACE_MAX) return HT_ERR_500;
        htlog("upload temporary removed by a deletion: writing it anew");
        upload_tmp_remove(*tmppath);
        made_dirs_free(made); /* removed with the temporary */
        descend_mkdir(vp, made);
        if (!(*tmppath = upload_tmp_name(path))) return HT_ERR_500_OOM;
        FILE* fp = upload_tmp_open(*tmppath);
        if (!fp) {
            free(*tmppath);
            *tmppath = NULL;
            return HT_ERR_500;
        }
        bool copied = fd_copy(*fd, fp);
        int nfd = -1;
        if (!tmp_finish(fp, &nfd) || !copied) {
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
    if (!dir) return false;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

static const char* put_upload(htrequest_t* req, htreply_t* reply, made_dirs_t* made) {
    vppath_t* vp;
    const char* err = vppath_parse(&vp, req->url);
    if (err) return err;
    if (!vp->partition) return do_put_err(HT_ERR_400_URL, NULL, NULL, vp, NULL);
    char* path = vppath_join(vp);
    if (!path) return do_put_err(HT_ERR_500_OOM, NULL, NULL, vp, NULL);
    int64_t fsize = req->contentlength;
    if (fsize < 0) return do_put_err(HT_ERR_411, path, NULL, vp, NULL);

    char* tmppath = upload_tmp_name(path);
    if (!tmppath) return do_put_err(HT_ERR_500_OOM, path, NULL, vp, NULL);
    FILE* fp = upload_tmp_open(tmppath);
    if (!fp) {
        descend_mkdir(vp, made);
        if (!(fp = upload_tmp_open(tmppath))) {
            free(tmppath);  /* nothing was created */
            return do_put_err(HT_ERR_500, path, NULL, vp, NULL);
        }
    }

    int64_t head = req->bodysz < fsize ? req->bodysz : fsize;
    if (head > 0) {
        if (fwrite(req->body, 1, (size_t)head, fp) != (size_t)head)
            return do_put_err(HT_ERR_500, path, tmppath, vp, fp);
        fsize -= head;
    }
    char buf[PUT_COPYBUF];
    body_t body;
    body_begin(&body, req, reply);
    while (fsize > 0) {
        size_t want = fsize < PUT_COPYBUF ? (size_t)fsize : (size_t)PUT_COPYBUF;
        ssize_t n = body_read(&body, buf, want);
        if (n <= 0) return do_put_err(HT_ERR_400, path, tmppath, vp, fp);
        if (fwrite(buf, 1, (size_t)n, fp) != (size_t)n)
            return do_put_err(HT_ERR_500, path, tmppath, vp, fp);
        fsize -= n;
    }
    int fd;
    if (!tmp_finish(fp, &fd)) return do_put_err(HT_ERR_500, path, tmppath, vp, NULL);
    err = put_place(vp, path, &tmppath, &fd, made);
    close(fd);
    if (err) return do_put_err(err, path, tmppath, vp, NULL);
    /* The new partition is in place; until its entry (and those of the
     * directories made for it) reach the disk, a crash may lose it. */
    bool synced = sync_parent(path);
    for (int i = made->n - 1; i >= 0; i--) synced = sync_parent(made->path[i]) && synced;
    if (!synced) return do_put_err(HT_ERR_500, path, NULL, vp, NULL);
    htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL);
    return do_put_err(NULL, path, NULL, vp, NULL);
}

const char* do_put(htrequest_t* req, htreply_t* reply) {
    made_dirs_t made = {{NULL, NULL, NULL}, 0};
    const char* err = put_upload(req, reply, &made);
    if (err) made_dirs_remove(&made);
    made_dirs_free(&made);
    return err;
}

static const char* do_delete_err(const char* err, char* path, vppath_t* vp) {
    free(path);
    vppath_free(vp);
    return err;
}

const char* do_delete(htrequest_t* req, htreply_t* reply) {
    vppath_t* vp;
    if (vppath_parse(&vp, req->url)) return HT_ERR_400_URL;
    char* path = vppath_join(vp);
    if (!path) return do_delete_err(HT_ERR_500_OOM, NULL, vp);
    if (verbose) htlog("  do_delete: %s", path);
    if (!vp->database) return do_delete_err(HT_ERR_400_URL, path, vp);
    if (dir_rmrf(path)) return do_delete_err(HT_ERR_500, path, vp);
    htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL);
    return do_delete_err(NULL, path, vp);
}
