/* Splitting a tazel data file into a directory of per-column
 * files.
 *
 * Directory layout:
 *   <n>.tzlx    the stored chunks of column n, one per row group, back to
 *               back, exactly as stored in the data file (no padding)
 *   meta.tzlx   "TZL1IX86" | the data file's footer, with every chunk
 *               record's file_offset rewritten to the chunk's offset in its
 *               column file | footer length int64 | the data file's footer
 *               hash | "TZL1"
 *
 * meta.tzlx is what makes the directory open as a table, so it is removed
 * before any column file is rewritten and reappears (written under a
 * temporary name, then renamed) only once every column file is complete: a
 * split that fails part way leaves a directory that does not open, never
 * one that opens with old metadata over new chunks.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tzl_scan_int.h"

typedef struct tzlx_split_t {
    tzl_scan_t* sc;              /* scan of the data file */
    const tzl_coldef_t* coldef;  /* its column definitions */
    char* buf;                   /* chunk copy buffer, system heap */
    int64_t bufsz;
    FILE** fp;                   /* ncol + 1 entries: open streams form a prefix */
    char* tmp_path;              /* meta.tzlx.tmp once created, removed on failure */
} tzlx_split_t;

/* The common exit: closes the open streams, the scan and the buffer. */
static int tzlx_split_ret(int ret, tzlx_split_t* sp) {
    int saved = errno;
    if (sp->fp) {
        for (int i = 0; sp->fp[i]; i++) fclose(sp->fp[i]);
    }
    if (ret != TZL_OK && sp->tmp_path) unlink(sp->tmp_path);
    if (sp->sc) tzl_scan_close(sp->sc);
    free(sp->buf);
    errno = saved;
    return ret;
}

/* mkdir -p with mode 0700; the last level must exist afterwards. */
static int make_dirs(const char* dpath) {
    char* p = strdup(dpath);
    if (!p) return TZL_ERR_IO;
    size_t len = strlen(p);
    if (len > 0 && p[len - 1] == '/') p[len - 1] = 0;
    for (char* s = p; *s; s++) {
        if (*s != '/' || s == p) continue;
        *s = 0;
        (void)mkdir(p, 0700);
        *s = '/';
    }
    int rc = (mkdir(p, 0700) == 0 || errno == EEXIST) ? TZL_OK : TZL_ERR_IO;
    free(p);
    return rc;
}

static bool same_file(const char* path, const struct stat* src) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_dev == src->st_dev && st.st_ino == src->st_ino;
}

static bool write_all(FILE* fp, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, fp) == n; }

/* Splitting a file into the directory that holds it under one of the
 * output names would truncate the source before it is read: TZL_ERR_INVAL
 * when an output path (path is scratch of pathsz bytes) is the source. */
static int refuse_source_as_output(const tzlx_split_t* sp, int ncol, const char* dpath, char* path,
                                   size_t pathsz, const char* meta_path, const char* tmp_path) {
    struct stat src;
    if (fstat(sp->sc->fd, &src) != 0) return TZL_ERR_IO;
    if (same_file(meta_path, &src) || same_file(tmp_path, &src)) return TZL_ERR_INVAL;
    for (int c = 0; c < ncol; c++) {
        snprintf(path, pathsz, "%s/%d.tzlx", dpath, c);
        if (same_file(path, &src)) return TZL_ERR_INVAL;
    }
    return TZL_OK;
}

/* Copies every chunk, as stored, to the end of its column's stream and
 * points the chunk's record in the footer image at its new offset. */
static int copy_chunks(tzlx_split_t* sp, int ncol) {
    tzl_scan_t* sc = sp->sc;
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++) {
        for (int c = 0; c < ncol; c++) {
            colmeta_t cm;
            scan_colmeta(sc, g, c, &cm);
            if (cm.zbyte < 0) return TZL_ERR_INTERNAL;
            if (cm.file_offset < 0 || cm.file_offset > sc->fsize || cm.zbyte > sc->fsize - cm.file_offset)
                return TZL_ERR_IO; /* the file is shorter than the record says */
            if (cm.zbyte > sp->bufsz) {
                char* grown = (char*)realloc(sp->buf, (size_t)cm.zbyte);
                if (!grown) return TZL_ERR_NOMEM;
                sp->buf = grown;
                sp->bufsz = cm.zbyte;
            }
            if (tzl_pread_full(sc->fd, sp->buf, cm.zbyte, cm.file_offset) != cm.zbyte) return TZL_ERR_IO;
            off_t pos = ftello(sp->fp[c]);
            if (pos < 0) return TZL_ERR_IO;
            le64_store(sc->rowgroup[g] + colmeta_offset(c), (int64_t)pos);
            if (!write_all(sp->fp[c], sp->buf, (size_t)cm.zbyte)) return TZL_ERR_IO;
        }
    }
    return TZL_OK;
}

/* Closes the column streams from the last, so the open ones stay a prefix. */
static int close_columns(tzlx_split_t* sp, int ncol) {
    for (int c = ncol - 1; c >= 0; c--) {
        FILE* fp = sp->fp[c];
        sp->fp[c] = nullptr;
        if (fclose(fp) != 0) return TZL_ERR_IO;
    }
    return TZL_OK;
}

/* Writes meta.tzlx under tmp_path, then renames it into place. */
static int write_meta(tzlx_split_t* sp, char* tmp_path, const char* meta_path) {
    tzl_scan_t* sc = sp->sc;
    FILE* mf = fopen(tmp_path, "wb");
    if (!mf) return TZL_ERR_IO;
    sp->tmp_path = tmp_path;
    char trailer[TRAILER_SZ];
    trailer_t tr;
    tr.footer_size = sc->schema_bufsz;
    tr.footer_hash = (uint32_t)sc->schema_hash;
    memcpy(tr.magic, TZL_MAGIC_TAIL, 4);
    trailer_encode(trailer, &tr);
    bool ok = write_all(mf, TZL_MAGIC_HEAD, TZL_MAGIC_HEAD_SZ) &&
              write_all(mf, sc->schema_buf, (size_t)sc->schema_bufsz) && write_all(mf, trailer, sizeof trailer);
    if (fclose(mf) != 0) ok = false;
    if (!ok) return TZL_ERR_IO;
    if (rename(tmp_path, meta_path) != 0) return TZL_ERR_IO;
    sp->tmp_path = nullptr;
    return TZL_OK;
}

int tzlx_split(const char* dpath, const char* fname) {
    tzlx_split_t sp;
    memset(&sp, 0, sizeof sp);
    int rc;

    if ((rc = tzl_scan_open(&sp.sc, fname)) != TZL_OK) return tzlx_split_ret(rc, &sp);
    tzl_scan_t* sc = sp.sc;
    /* The chunks of a split directory are in its column files, not behind
     * the scan's descriptor: only a data file can be split. */
    if (sc->split_mode) return tzlx_split_ret(TZL_ERR_INVAL, &sp);
    int ncol = 0;
    tzl_scan_coldef(&ncol, &sp.coldef, sc);
    for (int c = 0; c < ncol; c++) {
        if ((rc = tzl_scan_add_required(sc, sp.coldef[c].name)) != TZL_OK) return tzlx_split_ret(rc, &sp);
    }

    if ((rc = make_dirs(dpath)) != TZL_OK) return tzlx_split_ret(rc, &sp);

    size_t pathsz = strlen(dpath) + 30;
    sp.fp = (FILE**)mpool_calloc(sc->mpool, sizeof(FILE*) * (size_t)(ncol + 1));
    char* path = (char*)mpool_alloc(sc->mpool, pathsz);
    char* meta_path = (char*)mpool_alloc(sc->mpool, pathsz);
    char* tmp_path = (char*)mpool_alloc(sc->mpool, pathsz);
    if (!sp.fp || !path || !meta_path || !tmp_path) return tzlx_split_ret(TZL_ERR_NOMEM, &sp);
    snprintf(meta_path, pathsz, "%s/meta.tzlx", dpath);
    snprintf(tmp_path, pathsz, "%s/meta.tzlx.tmp", dpath);
    if ((rc = refuse_source_as_output(&sp, ncol, dpath, path, pathsz, meta_path, tmp_path)) != TZL_OK)
        return tzlx_split_ret(rc, &sp);

    if (unlink(meta_path) != 0 && errno != ENOENT) return tzlx_split_ret(TZL_ERR_IO, &sp);
    for (int c = 0; c < ncol; c++) {
        snprintf(path, pathsz, "%s/%d.tzlx", dpath, c);
        if (!(sp.fp[c] = fopen(path, "wb"))) return tzlx_split_ret(TZL_ERR_IO, &sp);
    }
    if ((rc = copy_chunks(&sp, ncol)) != TZL_OK || (rc = close_columns(&sp, ncol)) != TZL_OK)
        return tzlx_split_ret(rc, &sp);
    return tzlx_split_ret(write_meta(&sp, tmp_path, meta_path), &sp);
}
