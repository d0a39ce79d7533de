/* Opening a tazel file or split directory, choosing columns,
 * closing.
 *
 * The open reads three things: the 8-byte header, the 16-byte trailer and
 * the footer.  Every size taken from the file is checked before it sizes an
 * allocation: the footer must lie inside the file before its buffer is
 * made, and the sections and row-group records must fill the footer
 * exactly (checked without overflow) before anything sized by the
 * row-group or column count is allocated.  The row-group records must also
 * hold exactly the rows the header counts, 1 to TZL_ROWGROUP_MAXNROW each,
 * and a file's chunks must lie between its header and its footer and end,
 * padded, where the footer starts.
 *
 * tzl_scan_open: read_footer (bytes in) -> load_footer (checks, views)
 * -> alloc_scan_state (working arrays).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tzl_scan_int.h"

int64_t tzl_pread_full(int fd, void* buf, int64_t nb, int64_t off) {
    int64_t got = 0;
    while (got < nb) {
        ssize_t r = pread(fd, (char*)buf + got, (size_t)(nb - got), (off_t)(off + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
    }
    return got;
}

/* Reads exactly nb bytes at off from sc->fd.  A failure or a short read
 * saves errno in os_errno, closes fd (fd = -1) and returns TZL_ERR_IO. */
static int tzl_doread(tzl_scan_t* sc, void* ptr, int64_t nb, int64_t off) {
    int64_t got = tzl_pread_full(sc->fd, ptr, nb, off);
    if (got == nb) return TZL_OK;
    sc->os_errno = got < 0 ? errno : 0;
    close(sc->fd);
    sc->fd = -1;
    errno = sc->os_errno;
    return TZL_ERR_IO;
}

void tzl_normalise_path(char* p) {
    char* w = p;
    for (const char* r = p; *r; r++) {
        if (*r == '/' && w > p && w[-1] == '/') continue;
        *w++ = *r;
    }
    *w = 0;
    if (w > p && w[-1] == '/') w[-1] = 0;
}

/* Checks that the footer's sections and row-group records fill it exactly
 * and returns its row-group count through *nrg.  All in 64 bits: the
 * counts are checked against the bytes that remain before they are
 * multiplied. */
static int check_footer_layout(const schema_desc_t* h, int64_t footer_size, int64_t* nrg) {
    int64_t ncol = h->ncol;
    if ((int64_t)h->coldefsz < ncol * COLDEF_SZ) return TZL_ERR_FORMAT;
    if ((int64_t)h->colstatsz < ncol * COLSTAT_SZ) return TZL_ERR_FORMAT;
    int64_t rest = footer_size - SCHEMA_DESC_SZ - h->coldefsz - h->colstatsz;
    if (rest < 0) return TZL_ERR_FORMAT;
    int64_t rgsz = rowgroup_record_size(ncol);
    if (h->nrowgroup > rest / rgsz || h->nrowgroup * rgsz != rest) return TZL_ERR_FORMAT;
    /* Row-group numbers travel as 32-bit integers. */
    if (h->nrowgroup > INT32_MAX) return TZL_ERR_FORMAT;
    *nrg = h->nrowgroup;
    return TZL_OK;
}

/* Checks every row-group record against the footer header: its own column
 * count must be the header's, it must hold 1 to TZL_ROWGROUP_MAXNROW rows,
 * each of its chunk records must count the same rows, and together the groups must hold exactly the header's row count.  File
 * statistics and the daemon's row counts take that count without fetching
 * a row, so a false one would pass for data that is not there.  The sum
 * cannot overflow: at most INT32_MAX groups of at most 2^20 rows. */
static int check_rowgroups(const schema_desc_t* h, const char* rgbase, int64_t nrg) {
    int64_t rgsz = rowgroup_record_size(h->ncol);
    int64_t nrow = 0;
    for (int64_t g = 0; g < nrg; g++) {
        rowgroup_t rg;
        rowgroup_decode(&rg, rgbase + g * rgsz);
        if (rg.ncol != h->ncol) return TZL_ERR_FORMAT;
        if (rg.nrow < 1 || rg.nrow > TZL_ROWGROUP_MAXNROW) return TZL_ERR_FORMAT;
        /* The daemon streams pages as stored and counts rows from these
         * records: a chunk of another length would pass unnoticed there. */
        const char* cm = rgbase + g * rgsz;
        for (int64_t c = 0; c < h->ncol; c++)
            if (le32_load(cm + colmeta_offset(c) + offsetof(colmeta_t, nrow)) != rg.nrow) return TZL_ERR_FORMAT;
        nrow += rg.nrow;
    }
    return nrow == h->nrow ? TZL_OK : TZL_ERR_FORMAT;
}

/* Checks that a file's chunks end where its footer begins: the writer
 * pads the last chunk to an 8-byte offset and writes the footer right
 * after it (right after the header when there is no chunk).  Offsets count
 * from the start of the file, so a table appended to other bytes (a
 * program's output redirected with >>) would otherwise read those bytes as
 * its values.  Computed without overflow from offsets taken from the file. */
static int check_data_end(const tzl_scan_t* sc, int64_t nrg) {
    const int64_t footer_start = sc->fsize - TRAILER_SZ - sc->schema_bufsz;
    int64_t end = TZL_MAGIC_HEAD_SZ;
    for (int64_t g = 0; g < nrg; g++) {
        for (int32_t c = 0; c < sc->schema.ncol; c++) {
            colmeta_t cm;
            colmeta_decode(&cm, sc->rowgroup[g] + colmeta_offset(c));
            if (cm.file_offset < TZL_MAGIC_HEAD_SZ || cm.zbyte < 0 || cm.file_offset > footer_start - cm.zbyte)
                return TZL_ERR_FORMAT;
            int64_t e = align8_64(cm.file_offset + cm.zbyte);
            if (e > end) end = e;
        }
    }
    return end == footer_start ? TZL_OK : TZL_ERR_FORMAT;
}

/* Reads the header magic, the trailer and the footer of the open sc->fd:
 * fills fsize, schema_buf, schema_bufsz and schema_hash.  TZL_ERR_IO
 * (errno set, 0 for a file too short), TZL_ERR_FORMAT for a wrong magic or
 * a footer length below 8, TZL_ERR_NOMEM. */
static int read_footer(tzl_scan_t* sc) {
    char head[TZL_MAGIC_HEAD_SZ];
    char tbuf[TRAILER_SZ];
    trailer_t tr;
    int rc;

    if ((rc = tzl_doread(sc, head, sizeof head, 0)) != TZL_OK) return rc;
    if (memcmp(head, TZL_MAGIC_HEAD, TZL_MAGIC_HEAD_SZ) != 0) return TZL_ERR_FORMAT;

    int64_t end = lseek(sc->fd, 0, SEEK_END);
    if (end < TRAILER_SZ) {
        if (end >= 0) errno = 0;
        return TZL_ERR_IO;
    }
    sc->fsize = end;
    if ((rc = tzl_doread(sc, tbuf, TRAILER_SZ, end - TRAILER_SZ)) != TZL_OK) return rc;
    trailer_decode(&tr, tbuf);
    if (memcmp(tr.magic, TZL_MAGIC_TAIL, 4) != 0) return TZL_ERR_FORMAT;
    if (tr.footer_size < 8) return TZL_ERR_FORMAT;
    /* The footer must start inside the file before its buffer is sized by
     * a length that came from the file. */
    if (tr.footer_size > end - TRAILER_SZ) {
        errno = 0;
        return TZL_ERR_IO;
    }
    sc->schema_bufsz = tr.footer_size;
    sc->schema_hash = (int32_t)tr.footer_hash;
    if (!(sc->schema_buf = (char*)mpool_alloc(sc->mpool, (size_t)tr.footer_size))) return TZL_ERR_NOMEM;
    return tzl_doread(sc, sc->schema_buf, tr.footer_size, end - TRAILER_SZ - tr.footer_size);
}

/* Checks the footer in schema_buf and sets the views of it: the decoded
 * header, column definitions and statistics, and the row-group record
 * pointers.  Nothing past the header is read before the layout check has
 * shown that it lies inside the footer.  TZL_ERR_FORMAT or TZL_ERR_NOMEM. */
static int load_footer(tzl_scan_t* sc, int64_t* ret_nrg) {
    mpool_t* mp = sc->mpool;
    int64_t nrg = 0;
    int rc;

    if (sc->schema_bufsz < SCHEMA_DESC_SZ) return TZL_ERR_FORMAT;
    schema_desc_decode(&sc->schema, sc->schema_buf);
    if (sc->schema.version != TZL_FOOTER_VERSION) return TZL_ERR_FORMAT;
    if (sc->schema.ncol < 0 || sc->schema.nrowgroup < 0) return TZL_ERR_FORMAT;
    if ((rc = check_footer_layout(&sc->schema, sc->schema_bufsz, &nrg)) != TZL_OK) return rc;
    const int64_t ncol = sc->schema.ncol;
    const char* rgbase = sc->schema_buf + SCHEMA_DESC_SZ + sc->schema.coldefsz + sc->schema.colstatsz;
    if ((rc = check_rowgroups(&sc->schema, rgbase, nrg)) != TZL_OK) return rc;

    int64_t rgsz = rowgroup_record_size(ncol);
    if (!(sc->rowgroup = (char**)mpool_alloc(mp, sizeof(char*) * (size_t)nrg))) return TZL_ERR_NOMEM;
    for (int64_t g = 0; g < nrg; g++) sc->rowgroup[g] = (char*)rgbase + g * rgsz;

    if (!(sc->coldef = (tzl_coldef_t*)mpool_alloc(mp, sizeof(tzl_coldef_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
    if (!(sc->colstat = (colstat_t*)mpool_alloc(mp, sizeof(colstat_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
    for (int64_t c = 0; c < ncol; c++) {
        coldef_decode(&sc->coldef[c], sc->schema_buf + SCHEMA_DESC_SZ + c * COLDEF_SZ);
        /* A name is at most 127 bytes: a damaged record must not make
         * callers read past it. */
        sc->coldef[c].name[sizeof sc->coldef[c].name - 1] = 0;
        colstat_decode(&sc->colstat[c],
                       sc->schema_buf + SCHEMA_DESC_SZ + sc->schema.coldefsz + c * COLSTAT_SZ);
    }
    *ret_nrg = nrg;
    return TZL_OK;
}

/* The working arrays of a scan, sized by the checked footer. */
static int alloc_scan_state(tzl_scan_t* sc, int64_t nrg) {
    mpool_t* mp = sc->mpool;
    const int64_t ncol = sc->schema.ncol;
    if (sc->split_mode) {
        if (!(sc->split_fd = (int32_t*)mpool_alloc(mp, sizeof(int32_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
        if (!(sc->split_fsize = (int64_t*)mpool_calloc(mp, sizeof(int64_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
        for (int64_t c = 0; c < ncol; c++) sc->split_fd[c] = -1;
    }
    if (!(sc->reqcol = (int32_t*)mpool_alloc(mp, sizeof(int32_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
    if (!(sc->page = (tzl_page_t**)mpool_calloc(mp, sizeof(tzl_page_t*) * (size_t)(ncol + 1)))) return TZL_ERR_NOMEM;
    if (!(sc->qualify_index = (int32_t*)mpool_alloc(mp, sizeof(int32_t) * (size_t)nrg))) return TZL_ERR_NOMEM;
    if (!(sc->page_blk = (char**)mpool_calloc(mp, sizeof(char*) * (size_t)ncol))) return TZL_ERR_NOMEM;
    if (!(sc->page_blksz = (int64_t*)mpool_calloc(mp, sizeof(int64_t) * (size_t)ncol))) return TZL_ERR_NOMEM;
    if (!(sc->loc = (tzl_chunkloc_t*)mpool_calloc(mp, sizeof(tzl_chunkloc_t) * (size_t)(ncol + 1)))) return TZL_ERR_NOMEM;
    if (!(sc->per_rowgroup_mpool = mpool_create())) return TZL_ERR_NOMEM;
    return TZL_OK;
}

int tzl_scan_open(tzl_scan_t** ret, const char* orig_fpath) {
    int rc = TZL_ERR_NOMEM;
    int saved;
    tzl_scan_t* sc = nullptr;
    struct stat st;
    int64_t nrg = 0;
    const char* path;

    mpool_t* mp = mpool_create();
    if (!mp) return TZL_ERR_NOMEM;
    sc = (tzl_scan_t*)mpool_calloc(mp, sizeof *sc);
    if (!sc) goto fail;
    sc->mpool = mp;
    sc->fd = -1;
    if (!(sc->fpath = mpool_strdup(mp, orig_fpath))) goto fail;
    tzl_normalise_path(sc->fpath);

    path = sc->fpath;
    if (stat(sc->fpath, &st) == 0 && S_ISDIR(st.st_mode)) {
        sc->split_mode = true;
        size_t len = strlen(sc->fpath);
        if (len > INT32_MAX - 30) { rc = TZL_ERR_INTERNAL; goto fail; }
        sc->split_pathsz = (int32_t)len + 30;
        if (!(sc->split_path = (char*)mpool_alloc(mp, sc->split_pathsz))) goto fail;
        snprintf(sc->split_path, sc->split_pathsz, "%s/meta.tzlx", sc->fpath);
        path = sc->split_path;
    }
    if ((sc->fd = tzl_open_regular(path)) < 0) { rc = TZL_ERR_IO; goto fail; }

    if ((rc = read_footer(sc)) != TZL_OK) goto fail;
    if ((rc = load_footer(sc, &nrg)) != TZL_OK) goto fail;
    /* a split directory keeps its chunks in column files of their own */
    if (!sc->split_mode && (rc = check_data_end(sc, nrg)) != TZL_OK) goto fail;
    if ((rc = alloc_scan_state(sc, nrg)) != TZL_OK) goto fail;

    *ret = sc;
    return TZL_OK;

fail:
    saved = errno; /* callers tell a missing file by ENOENT after TZL_ERR_IO */
    if (sc && sc->fd >= 0) close(sc->fd);
    mpool_destroy(mp);
    errno = saved;
    return rc;
}

int tzl_scan_coldef(int* ret_ncol, const tzl_coldef_t** ret_coldef, tzl_scan_t* sc) {
    *ret_ncol = sc->schema.ncol;
    *ret_coldef = sc->coldef;
    return TZL_OK;
}

int tzl_scan_get_ncol(tzl_scan_t* sc, int* ncol) {
    *ncol = sc->schema.ncol;
    return TZL_OK;
}

static int add_required(tzl_scan_t* sc, const char* cname, bool check_typ, tzl_typ_t typ) {
    if (sc->nlens != 0 || sc->started) return TZL_ERR_INVAL;
    if (sc->schema.ncol <= 0) return TZL_ERR_INVAL;
    int32_t cno = -1;
    for (int32_t c = 0; c < sc->schema.ncol; c++) {
        if (strcmp(sc->coldef[c].name, cname) == 0) { cno = c; break; }
    }
    if (cno < 0) return TZL_ERR_INVAL;
    if (check_typ && sc->coldef[cno].typ != typ) return TZL_ERR_INVAL;
    for (int32_t i = 0; i < sc->nreqcol; i++) {
        if (sc->reqcol[i] == cno) return TZL_ERR_INVAL;
    }
    sc->reqcol[sc->nreqcol++] = cno;
    return TZL_OK;
}

int tzl_scan_add_required(tzl_scan_t* scan, const char* cname) {
    return add_required(scan, cname, false, (tzl_typ_t)0);
}

int tzl_scan_add_required_ex(tzl_scan_t* scan, const char* cname, tzl_typ_t typ) {
    return add_required(scan, cname, true, typ);
}

int tzl_scan_open_colfile(tzl_scan_t* sc, int32_t cno) {
    if (sc->split_fd[cno] >= 0) return TZL_OK;
    snprintf(sc->split_path, sc->split_pathsz, "%s/%d.tzlx", sc->fpath, cno);
    int fd = tzl_open_regular(sc->split_path);
    if (fd < 0) return TZL_ERR_IO;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return TZL_ERR_IO;
    }
    sc->split_fd[cno] = fd;
    sc->split_fsize[cno] = end;
    return TZL_OK;
}

int tzl_scan_close(tzl_scan_t* scan) {
    if (scan->fd >= 0) close(scan->fd);
    if (scan->split_mode && scan->split_fd) {
        for (int32_t c = 0; c < scan->schema.ncol; c++) {
            if (scan->split_fd[c] >= 0) close(scan->split_fd[c]);
        }
    }
    if (scan->per_rowgroup_mpool) mpool_destroy(scan->per_rowgroup_mpool);
    mpool_destroy(scan->mpool);
    return TZL_OK;
}
