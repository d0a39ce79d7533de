/* updel.cc: PUT uploads one partition, DELETE removes one level of the
 * store.  An upload goes to a temporary file beside its target and moves
 * over it with one rename only when complete (and, for tazel names, only
 * when it opens as a tazel file): readers see the old partition or the
 * whole new one, and a failed upload leaves no trace. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "handlers.h"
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

static const char* check_tzl(const char* path) {
    tzl_scan_t* sc;
    if (tzl_scan_open(&sc, path) != TZL_OK) return HT_ERR_400;
    tzl_scan_close(sc);
    return NULL;
}

/* base/db, base/db/schema, base/db/schema/entity, as far as missing. */
static void descend_mkdir(vppath_t* vp) {
    const char* lvl[3] = {vp->database, vp->schema, vp->entity};
    char* path = NULL;
    for (int i = 0; i < 3 && lvl[i]; i++) {
        char* next;
        if (asprintf(&next, "%s/%s", path ? path : "base", lvl[i]) < 0) break;
        free(path);
        path = next;
        mkdir(path, 0700);
    }
    free(path);
}

const char* do_put(htrequest_t* req, htreply_t* reply) {
    vppath_t* vp;
    const char* err = vppath_parse(&vp, req->url);
    if (err) return err;
    if (!vp->partition) return do_put_err(HT_ERR_400_URL, NULL, NULL, vp, NULL);
    char* path = vppath_join(vp);
    if (!path) return do_put_err(HT_ERR_500_OOM, NULL, NULL, vp, NULL);
    int64_t fsize = req->contentlength;
    if (fsize < 0) return do_put_err(HT_ERR_400_NOCONTENT, path, NULL, vp, NULL);

    char* tmppath = upload_tmp_name(path);
    if (!tmppath) return do_put_err(HT_ERR_500_OOM, path, NULL, vp, NULL);
    FILE* fp = upload_tmp_open(tmppath);
    if (!fp) {
        descend_mkdir(vp);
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
    while (fsize > 0) {
        size_t want = fsize < PUT_COPYBUF ? (size_t)fsize : (size_t)PUT_COPYBUF;
        ssize_t n = body_read(req->fd, buf, want);
        if (n <= 0) return do_put_err(HT_ERR_400, path, tmppath, vp, fp);
        if (fwrite(buf, 1, (size_t)n, fp) != (size_t)n)
            return do_put_err(HT_ERR_500, path, tmppath, vp, fp);
        fsize -= n;
    }
    int rc = fclose(fp);
    fp = NULL;
    if (rc != 0) return do_put_err(HT_ERR_500, path, tmppath, vp, NULL);

    if ((file_is_tzl(path) || file_is_tzl_mismatch(path)) && (err = check_tzl(tmppath)))
        return do_put_err(err, path, tmppath, vp, NULL);
    if (rename(tmppath, path) != 0) return do_put_err(HT_ERR_500, path, tmppath, vp, NULL);
    upload_tmp_done(tmppath);
    htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL);
    return do_put_err(NULL, path, NULL, vp, NULL);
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
    if (verbose) fprintf(stderr, "  do_delete: %s\n", path);
    if (!vp->database) return do_delete_err(HT_ERR_400_URL, path, vp);
    if (dir_rmrf(path)) return do_delete_err(HT_ERR_500, path, vp);
    htreply_status(reply, "200 OK", NULL, NULL, NULL, NULL);
    return do_delete_err(NULL, path, vp);
}
