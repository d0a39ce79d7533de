/* A row group goes out (chunks, statistics, records), and at
 * the end the footer and trailer.
 *
 * A chunk is stored LZ4-compressed only when that pays: never under
 * CHUNK_ZMIN bytes; for a column that prefers compression when the block
 * fits in 80% of the image, otherwise only when it fits in 50%.  Each bound
 * is truncated to whole bytes and raised to a multiple of 8.
 */
#include <lz4.h>
#include <string.h>
#define XXH_STATIC_LINKING_ONLY /* XXH32_state_t on the stack */
#include <xxhash.h>

#include "tzl_stats.h"
#include "tzl_writer.h"

enum { WRITE_PIECE = 256 * 1024 }; /* well inside the L2 cache */

char* tzl_ensure_space(mpool_t* mpool, char** pbuf, int32_t* psz, int32_t newsz) {
    if (*psz >= newsz) return *pbuf;
    /* the old contents are not needed: free first, never copy */
    if (*pbuf) mpool_free(mpool, *pbuf);
    *pbuf = (char*)mpool_alloc(mpool, (size_t)(newsz > 0 ? newsz : 0));
    *psz = *pbuf ? newsz : 0;
    return *pbuf;
}

/* align8 of the fraction frac of n, the product truncated to whole bytes. */
static int32_t zbound(int32_t n, double frac) { return align8((int32_t)(frac * (double)n)); }

/* Writes one chunk of column c at the current offset and fills its record. */
static int flush_chunk(tzl_t* sp, int32_t c, colmeta_t* cm, int32_t nrow) {
    colbuf_t* cb = sp->colbuf[c];
    const tzl_coldef_t* cd = &sp->coldef[c];
    if (cb->nrow != nrow) return TZL_ERR_INTERNAL;
    if (nrow > TZL_ROWGROUP_MAXNROW) return TZL_ERR_INTERNAL;
    int32_t nb_nmap = align8(nrow) / 8;
    if ((int64_t)cb->buftop + nb_nmap > INT32_MAX) return TZL_ERR_INTERNAL;
    int32_t nb_total = cb->buftop + nb_nmap;

    cm->file_offset = sp->fp_offset;
    cm->nrow = nrow;
    cm->zflag = cd->zflag;
    cm->nflag = cd->nflag;
    cm->nmapoff = cb->buftop;
    cm->nbyte = nb_total;

    int rc = tzl_stats_chunk(&sp->colstat[c], cm, cb);
    if (rc) return rc;

    /* the chunk image: the bitmap goes into the spare tail of the value
     * block, right after the values (buftop <= bufmax, nb_nmap <= NMAP_SZ) */
    if (cb->buftop > cb->bufmax || nb_nmap > NMAP_SZ) return TZL_ERR_INTERNAL;
    char* src = cb->buf;
    memcpy(src + cb->buftop, cb->nmap, (size_t)nb_nmap);

    zbuf_t* z = &sp->zbuf;

    int32_t zbyte = 0;
    if (nb_total >= CHUNK_ZMIN) {
        int32_t bound = zbound(nb_total, cm->zflag ? 0.8 : 0.5);
        if (!tzl_ensure_space(sp->mpool, &z->dst, &z->dstsz, bound) || z->dstsz < bound)
            return TZL_ERR_INTERNAL;
        zbyte = LZ4_compress_default(src, z->dst, nb_total, bound);
    }
    const char* out;
    if (zbyte > 0) {
        cm->zflag = 1;
        out = z->dst;
    } else {
        cm->zflag = 0;
        zbyte = nb_total;
        out = src;
    }
    if (zbyte < 0 || zbyte > cm->nbyte) return TZL_ERR_INTERNAL;
    cm->zbyte = zbyte;
    /* Hashed and written a piece at a time, so that the write copies bytes
     * the hash has just brought into the cache rather than a multi-megabyte
     * chunk read from memory a second time.  Same bytes, same hash. */
    XXH32_state_t hs;
    XXH32_reset(&hs, 0);
    for (int32_t off = 0; off < zbyte; off += WRITE_PIECE) {
        int32_t n = zbyte - off < WRITE_PIECE ? zbyte - off : WRITE_PIECE;
        XXH32_update(&hs, out + off, (size_t)n);
        rc = tzl_dowrite(sp, out + off, n);
        if (rc) return rc;
    }
    cm->hash = (int32_t)XXH32_digest(&hs);

    rc = tzl_colbuf_init(cb, sp->mpool);
    if (rc) return rc;
    static const char zeros[8] = {0};
    return tzl_dowrite(sp, zeros, (8 - (sp->fp_offset & 7)) & 7);
}

int tzl_sp_flush(tzl_t* sp) {
    int64_t start = sp->fp_offset;
    if (sp->ncol <= 0) return TZL_ERR_INVAL;
    int32_t nrow = sp->colbuf[0]->nrow;
    if (nrow == 0) return TZL_OK;
    if (start % 8 != 0) return TZL_ERR_INTERNAL;

    if (sp->nrowgroup >= sp->rgcap) {
        int64_t cap = sp->rgcap ? sp->rgcap * 2 : 16;
        void* p = mpool_realloc(sp->mpool, sp->rowgroup, sizeof(rowgroup_t*) * (size_t)cap);
        if (!p) return TZL_ERR_NOMEM;
        sp->rowgroup = (rowgroup_t**)p;
        sp->rgcap = cap;
    }
    rowgroup_t* rg = (rowgroup_t*)mpool_calloc(sp->mpool, (size_t)rowgroup_record_size(sp->ncol));
    if (!rg) return TZL_ERR_NOMEM;
    rg->nrow = nrow;
    rg->ncol = sp->ncol;
    colmeta_t* cm = rowgroup_colmeta(rg);
    for (int32_t c = 0; c < sp->ncol; c++) {
        int rc = flush_chunk(sp, c, &cm[c], nrow);
        if (rc) {
            mpool_free(sp->mpool, rg);
            return rc;
        }
    }
    rg->nbyte = (int32_t)(sp->fp_offset - start);
    sp->rowgroup[sp->nrowgroup++] = rg;
    sp->rgcur_nbyte = 0;
    return TZL_OK;
}

int64_t tzl_make_footer(char* buf_orig, int32_t ncol, const tzl_coldef_t* coldef,
                        const colstat_t* colstat, int64_t nrow, int64_t nrowgroup,
                        rowgroup_t* const* rowgroup) {
    int64_t rgsz = rowgroup_record_size(ncol);
    int64_t size = SCHEMA_DESC_SZ + (int64_t)(COLDEF_SZ + COLSTAT_SZ) * ncol + nrowgroup * rgsz;
    if (!buf_orig) return size;

    char* p = buf_orig;
    schema_desc_t hd;
    memset(&hd, 0, sizeof hd);
    hd.version = TZL_FOOTER_VERSION;
    hd.ncol = ncol;
    hd.nrow = nrow;
    hd.nrowgroup = nrowgroup;
    hd.coldefsz = COLDEF_SZ * ncol;
    hd.colstatsz = COLSTAT_SZ * ncol;
    hd.rowgroupsz = nrowgroup * rgsz;
    schema_desc_encode(p, &hd);
    p += SCHEMA_DESC_SZ;
    for (int32_t c = 0; c < ncol; c++, p += COLDEF_SZ) coldef_encode(p, &coldef[c]);
    for (int32_t c = 0; c < ncol; c++, p += COLSTAT_SZ) colstat_encode(p, &colstat[c]);
    for (int64_t g = 0; g < nrowgroup; g++) {
        rowgroup_encode(p, rowgroup[g]);
        p += ROWGROUP_HEAD_SZ;
        const colmeta_t* cm = rowgroup_colmeta(rowgroup[g]);
        for (int32_t c = 0; c < ncol; c++, p += COLMETA_SZ) colmeta_encode(p, &cm[c]);
    }
    return size;
}

int tzl_dofooter(tzl_t* sp) {
    int64_t size = tzl_make_footer(NULL, sp->ncol, sp->coldef, sp->colstat, sp->nrow,
                                   sp->nrowgroup, sp->rowgroup);
    char* buf = (char*)mpool_calloc(sp->mpool, (size_t)size);
    if (!buf) return TZL_ERR_NOMEM;
    tzl_make_footer(buf, sp->ncol, sp->coldef, sp->colstat, sp->nrow, sp->nrowgroup, sp->rowgroup);
    int rc = tzl_dowrite(sp, buf, size);
    if (rc == TZL_OK) {
        trailer_t tr;
        tr.footer_size = size;
        tr.footer_hash = XXH32(buf, (size_t)size, 0);
        memcpy(tr.magic, TZL_MAGIC_TAIL, 4);
        char img[TRAILER_SZ];
        trailer_encode(img, &tr);
        rc = tzl_dowrite(sp, img, TRAILER_SZ);
    }
    mpool_free(sp->mpool, buf);
    return rc;
}
