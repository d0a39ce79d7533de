/* A file's summary and its checksum, without reading any
 * column data. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tzl_scan_int.h"

enum { HASH_PATH_MAX = 4096 };

/* The common exit of tzl_filestat: closes sc when there is one. */
static int tzl_filestat_ret(int err, tzl_scan_t* sc) {
    if (sc) tzl_scan_close(sc);
    return err;
}

int tzl_filestat(tzl_filestat_t* fstat, const char* fpath) {
    tzl_scan_t* sc = nullptr;
    int rc = tzl_scan_open(&sc, fpath);
    if (rc != TZL_OK) return rc;

    tzl_filestat_t fs;
    memset(&fs, 0, sizeof fs);
    fs.chksum = sc->schema_hash;
    fs.ncol = sc->schema.ncol;
    fs.nrow = sc->schema.nrow; /* the open has matched it with the row groups' counts */
    fs.nrowgroup = sc->schema.nrowgroup;
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++) {
        for (int32_t c = 0; c < sc->schema.ncol; c++) {
            colmeta_t cm;
            scan_colmeta(sc, g, c, &cm);
            fs.nbyte = tzl_sat_add64(fs.nbyte, cm.nbyte);
            fs.zbyte = tzl_sat_add64(fs.zbyte, cm.zbyte);
        }
    }
    *fstat = fs;
    return tzl_filestat_ret(TZL_OK, sc);
}

int tzl_get_hash(int32_t* ret_hash, const char* orig_fpath) {
    char path[HASH_PATH_MAX];
    size_t len = strlen(orig_fpath);
    if (len + 1 > sizeof path) return TZL_ERR_INTERNAL;
    memcpy(path, orig_fpath, len + 1);

    tzl_normalise_path(path);

    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        char dir[HASH_PATH_MAX];
        memcpy(dir, path, sizeof dir);
        int n = snprintf(path, sizeof path, "%s/meta.tzlx", dir);
        if (n < 0 || n >= HASH_PATH_MAX) return TZL_ERR_INTERNAL;
    }

    int fd = tzl_open_regular(path);
    FILE* fp = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!fp) {
        if (fd >= 0) close(fd);
        return TZL_ERR_IO;
    }
    /* Unread bytes stay zero and fail the magic comparison below. */
    char head[TZL_MAGIC_HEAD_SZ] = {0};
    char tbuf[TRAILER_SZ] = {0};
    size_t nh = fread(head, 1, sizeof head, fp);
    size_t nt = 0;
    /* Only the hash and the magic, the trailer's last 8 bytes, are read:
     * a file of 8 to 15 bytes still yields them. */
    if (fseeko(fp, -8, SEEK_END) == 0) nt = fread(tbuf + 8, 1, 8, fp);
    fclose(fp);
    if (nh != sizeof head || nt != 8) return TZL_ERR_FORMAT;
    trailer_t tr;
    trailer_decode(&tr, tbuf);
    if (memcmp(head, TZL_MAGIC_HEAD, TZL_MAGIC_HEAD_SZ) != 0) return TZL_ERR_FORMAT;
    if (memcmp(tr.magic, TZL_MAGIC_TAIL, 4) != 0) return TZL_ERR_FORMAT;
    *ret_hash = (int32_t)tr.footer_hash;
    return TZL_OK;
}
