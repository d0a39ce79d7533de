/* Fetching row groups as pages, and the scan loop.
 *
 * Each page of a fetch is one block of the per-row-group pool, a 40-byte
 * header and the data; compressed input goes through one more block.  The
 * blocks are reused by the next fetch of an existing row group
 * (growing when it needs more), so a long scan holds one row group's pages
 * at a time and allocates nothing per fetch once it has seen its largest
 * row group.  A located fetch fills only the headers and hands out where
 * each chunk's stored bytes lie instead of reading them.
 *
 * Chunk records come from the file: before a record sizes an allocation its
 * stored bytes must lie inside the file (a read would come up short anyway),
 * and a compressed chunk must be able to decode to its recorded size at
 * all.  Decoding uses the bounded LZ4 decoder, which reads only the stored
 * bytes and writes only the recorded size.
 */
#include <errno.h>
#include <fcntl.h>
#include <lz4.h>
#include <string.h>

#include "tzl_scan_int.h"

/* Row groups this many places ahead in the qualifying list are announced to
 * the kernel while the caller works on the current one. */
enum { READAHEAD_DISTANCE = 5 };

static void fadvise(int fd, int64_t off, int len) {
    (void)posix_fadvise(fd, (off_t)off, (off_t)len, POSIX_FADV_WILLNEED);
}

int64_t tzl_scan_get_rowgroup_size(tzl_scan_t* scan, int64_t rg) {
    if (rg < 0 || rg >= scan->schema.nrowgroup) return -1;
    rowgroup_t r;
    rowgroup_decode(&r, scan->rowgroup[rg]);
    return r.nrow;
}

/* Descriptor and size of the file that holds column cno's chunks. */
static int chunk_source(tzl_scan_t* sc, int32_t cno, int* fd, int64_t* fsize) {
    if (!sc->split_mode) {
        if (sc->fd < 0) return TZL_ERR_IO;
        *fd = sc->fd;
        *fsize = sc->fsize;
        return TZL_OK;
    }
    /* Column files open on first need, so fetching by number works before
     * (or without) any tzl_scan_next. */
    int rc = tzl_scan_open_colfile(sc, cno);
    if (rc != TZL_OK) {
        sc->os_errno = errno;
        return rc;
    }
    *fd = sc->split_fd[cno];
    *fsize = sc->split_fsize[cno];
    return TZL_OK;
}

static int read_chunk(tzl_scan_t* sc, int fd, void* dst, int32_t nb, int64_t off) {
    int64_t got = tzl_pread_full(fd, dst, nb, off);
    if (got == nb) return TZL_OK;
    sc->os_errno = got < 0 ? errno : 0;
    return TZL_ERR_IO;
}

/* Makes *blk (a block of mp with room for *cap bytes) hold at least need
 * bytes.  Its contents are not kept: every fetch rewrites them. */
static int ensure_block(mpool_t* mp, char** blk, int64_t* cap, int64_t need) {
    if (need <= *cap && *blk) return TZL_OK;
    /* Chunks of one column differ a little from row group to row group:
     * growing with some headroom keeps a scan from reallocating on every
     * slightly larger one. */
    int64_t want = need + need / 8;
    if (*blk) mpool_free(mp, *blk);
    *blk = nullptr;
    *cap = 0;
    if (!(*blk = (char*)mpool_alloc(mp, (size_t)want))) {
        if (!(*blk = (char*)mpool_alloc(mp, (size_t)need))) return TZL_ERR_NOMEM;
        want = need;
    }
    *cap = want;
    return TZL_OK;
}


/* How a fetch treats the chunks: read as stored, read and decompressed, or
 * only located (headers and places, no data). */
enum fetch_mode_t { FETCH_STORED, FETCH_INFLATE, FETCH_LOCATE };

static int fetch_rowgroup(tzl_scan_t* scan, int64_t rg, int* ret_ncol, tzl_page_t*** ret_page,
                          fetch_mode_t mode) {
    bool uncompress = mode == FETCH_INFLATE;
    *ret_ncol = 0;
    *ret_page = nullptr;
    if (rg < 0 || rg >= scan->schema.nrowgroup) return TZL_ERR_INVAL;

    /* The pages of the previous fetch die here, also when this one fails.
     * Their memory is kept: a scan reuses one row group's worth of blocks
     * instead of allocating (and faulting in) fresh ones per fetch. */
    mpool_t* pmp = scan->per_rowgroup_mpool;
    memset(scan->page, 0, sizeof(tzl_page_t*) * (size_t)(scan->schema.ncol + 1));

    /* First every record is checked and the fetch's memory sized, then
     * the chunks are read. */
    int64_t zmax = 0;
    for (int32_t i = 0; i < scan->nreqcol; i++) {
        int32_t cno = scan->reqcol[i];
        colmeta_t cm;
        scan_colmeta(scan, rg, cno, &cm);
        if (cm.nbyte < 0 || cm.zbyte < 0) return TZL_ERR_INTERNAL;
        bool inflate = uncompress && cm.zbyte < cm.nbyte;
        if (uncompress && cm.zbyte > cm.nbyte) return TZL_ERR_INTERNAL;
        int fd;
        int64_t fsize;
        int rc = chunk_source(scan, cno, &fd, &fsize);
        if (rc != TZL_OK) return rc;
        if (cm.file_offset < 0 || cm.file_offset > fsize || cm.zbyte > fsize - cm.file_offset) {
            scan->os_errno = 0;
            return TZL_ERR_IO; /* the read would come up short */
        }
        if (inflate && !tzl_lz4_may_yield(cm.zbyte, cm.nbyte)) return TZL_ERR_INVAL;
        int64_t need = TZL_PAGE_HDRSZ;
        if (mode != FETCH_LOCATE) need += uncompress ? cm.nbyte : cm.zbyte;
        if ((rc = ensure_block(pmp, &scan->page_blk[i], &scan->page_blksz[i], need)) != TZL_OK) return rc;
        if (inflate && cm.zbyte > zmax) zmax = cm.zbyte;
    }
    int rc;
    if (zmax > 0 && (rc = ensure_block(pmp, &scan->zbuf, &scan->zbufsz, zmax)) != TZL_OK) return rc;

    for (int32_t i = 0; i < scan->nreqcol; i++) {
        int32_t cno = scan->reqcol[i];
        colmeta_t cm;
        scan_colmeta(scan, rg, cno, &cm);
        bool inflate = uncompress && cm.zbyte < cm.nbyte;
        tzl_page_t* pg = (tzl_page_t*)scan->page_blk[i];
        scan_page_header(pg, scan, cno, &cm, cm.zbyte);
        scan->page[i] = pg;

        int fd = scan->split_mode ? scan->split_fd[cno] : scan->fd;
        if (mode == FETCH_LOCATE) {
            scan->loc[i].fd = fd;
            scan->loc[i].unused = 0;
            scan->loc[i].offset = cm.file_offset;
            continue;
        }
        if (!inflate) {
            if ((rc = read_chunk(scan, fd, pg->buf, cm.zbyte, cm.file_offset)) != TZL_OK) return rc;
            continue;
        }
        if ((rc = read_chunk(scan, fd, scan->zbuf, cm.zbyte, cm.file_offset)) != TZL_OK) return rc;
        if (LZ4_decompress_safe(scan->zbuf, pg->buf, cm.zbyte, cm.nbyte) != cm.nbyte) return TZL_ERR_INVAL;
        pg->zbyte = cm.nbyte;
    }

    *ret_ncol = scan->nreqcol;
    *ret_page = scan->page;
    return TZL_OK;
}

int tzl_scan_rowgroup(tzl_scan_t* scan, int64_t rg, int* ret_ncol, tzl_page_t*** ret_page,
                      bool uncompress) {
    return fetch_rowgroup(scan, rg, ret_ncol, ret_page, uncompress ? FETCH_INFLATE : FETCH_STORED);
}

/* Tests every predicate against the file statistics.  1: the file may hold
 * a matching row; 0: it cannot; < 0: an error. */
static int qualify_file(tzl_scan_t* sc) {
    for (int32_t k = 0; k < sc->nlens; k++) {
        lens_t* ln = &sc->lens[k];
        colstat_t* cs = &sc->colstat[ln->cno];
        bool mm = cs->hasminmax != 0;
        int r = tzl_qualify(ln, sc->coldef[ln->cno].typ, sc->schema.nrow, cs->nnull,
                        mm ? &cs->minval : nullptr, mm ? &cs->maxval : nullptr);
        /* Writer-made column bounds always cover their chunks, so this
         * costs a pass over the records only where a file would be skipped. */
        if (r == 0 && mm && ln->op <= TZL_OP_LE && !tzl_colstat_covers(sc, ln->cno)) r = 1;
        if (r <= 0) return r;
    }
    return 1;
}

static int qualify_rowgroup(tzl_scan_t* sc, int64_t rg) {
    for (int32_t k = 0; k < sc->nlens; k++) {
        lens_t* ln = &sc->lens[k];
        colmeta_t cm;
        scan_colmeta(sc, rg, ln->cno, &cm);
        bool mm = cm.hasminmax != 0;
        int r = tzl_qualify(ln, sc->coldef[ln->cno].typ, cm.nrow, cm.nnull, mm ? &cm.minval : nullptr,
                        mm ? &cm.maxval : nullptr);
        if (r <= 0) return r;
    }
    return 1;
}

static int start_scan(tzl_scan_t* sc) {
    if (sc->disqualify_file) return TZL_END;
    int r = qualify_file(sc);
    if (r < 0) return r;
    if (r == 0) return TZL_END;
    if (sc->split_mode) {
        for (int32_t i = 0; i < sc->nreqcol; i++) {
            if (tzl_scan_open_colfile(sc, sc->reqcol[i]) != TZL_OK) {
                sc->os_errno = errno;
                return TZL_ERR_IO;
            }
        }
    }
    sc->qualify_top = 0;
    for (int64_t rg = 0; rg < sc->schema.nrowgroup; rg++) {
        if (sc->nfrag != 0 && (int32_t)rg % sc->nfrag != sc->fragid) continue;
        r = qualify_rowgroup(sc, rg);
        if (r < 0) return r;
        if (r == 1) sc->qualify_index[sc->qualify_top++] = (int32_t)rg;
    }
    sc->qualify_cur = 0;
    sc->started = true;
    return TZL_OK;
}

static int scan_next(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page, fetch_mode_t mode) {
    *ret_ncol = 0;
    *ret_page = nullptr;
    if (!scan->started) {
        int rc = start_scan(scan);
        if (rc != TZL_OK) return rc;
    }
    if (scan->qualify_cur >= scan->qualify_top) return TZL_END;
    int32_t at = scan->qualify_cur++;
    int rc = fetch_rowgroup(scan, scan->qualify_index[at], ret_ncol, ret_page, mode);
    if (rc != TZL_OK) return rc;

    if (at + READAHEAD_DISTANCE < scan->qualify_top) {
        int32_t ahead = scan->qualify_index[at + READAHEAD_DISTANCE];
        for (int32_t i = 0; i < scan->nreqcol; i++) {
            int32_t cno = scan->reqcol[i];
            colmeta_t cm;
            scan_colmeta(scan, ahead, cno, &cm);
            int fd = scan->split_mode ? scan->split_fd[cno] : scan->fd;
            if (fd >= 0) fadvise(fd, cm.file_offset, cm.zbyte);
        }
    }
    return TZL_OK;
}

/* ---- page validation ---- */

int tzl_page_check(const tzl_page_t* page) {
    if (!page || page->magic != TZL_PAGE_MAGIC) return TZL_ERR_FORMAT;
    const int64_t nrow = page->nrow, nbyte = page->nbyte, nmapoff = page->nmapoff;
    /* Only decompressed data can be walked. */
    if (page->zbyte != page->nbyte) return TZL_ERR_FORMAT;
    if (nrow < 0 || nbyte < 0 || nmapoff < 0) return TZL_ERR_FORMAT;
    if (page->nnull < 0 || page->nnull > nrow) return TZL_ERR_FORMAT;
    /* The null map ends the data exactly: bytes after it would be no row's,
     * so sizes that leave some are a record that does not fit its chunk. */
    if (nmapoff > nbyte || (nrow + 7) / 8 != nbyte - nmapoff) return TZL_ERR_FORMAT;

    int32_t w = tzl_typlen((tzl_typ_t)page->typ);
    if (w > 0) return nmapoff == nrow * w ? TZL_OK : TZL_ERR_FORMAT;

    const char* p = page->buf;
    const char* end = page->buf + nmapoff;
    int64_t n = 0;
    if (w == -2) { /* cstr: NUL-terminated values */
        while (p < end) {
            const char* z = (const char*)memchr(p, 0, (size_t)(end - p));
            if (!z) return TZL_ERR_FORMAT;
            p = z + 1;
            if (++n > nrow) return TZL_ERR_FORMAT;
        }
    } else if (w == -1) { /* bytea: 32-bit length, then the bytes */
        while (p < end) {
            if (end - p < 4) return TZL_ERR_FORMAT;
            int32_t len = le32_load(p);
            p += 4;
            if (len < 0 || len > end - p) return TZL_ERR_FORMAT;
            p += len;
            if (++n > nrow) return TZL_ERR_FORMAT;
        }
    } else {
        return TZL_ERR_FORMAT;
    }
    return n == nrow ? TZL_OK : TZL_ERR_FORMAT;
}

int tzl_scan_next(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page, bool uncompress) {
    return scan_next(scan, ret_ncol, ret_page, uncompress ? FETCH_INFLATE : FETCH_STORED);
}

int tzl_scan_next_located(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page,
                          tzl_chunkloc_t** ret_loc) {
    *ret_loc = nullptr;
    int rc = scan_next(scan, ret_ncol, ret_page, FETCH_LOCATE);
    if (rc == TZL_OK) *ret_loc = scan->loc;
    return rc;
}
