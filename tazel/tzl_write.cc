/* tzl_write.cc: the writer's handle, its columns and its rows.
 *
 * Rows are appended in three passes over the columns, so that a row is
 * stored whole or not at all:
 *   1. sizes: the bytes the row takes in each column; a bad value refuses
 *      the row before anything changes;
 *   2. room: the 32 MiB running total (which may close the row group) and
 *      the capacity of each column buffer; every allocation happens here;
 *   3. store: values, null bits, minimum and maximum; never allocates.
 */
#include <errno.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tzl_writer.h"

static int sp_reterr(tzl_t* sp, int err) {
    sp->drop_file = 1;
    return err;
}

static int mreterr(mpool_t* mpool, int err) {
    mpool_destroy(mpool);
    return err;
}

int colbuf_init(colbuf_t* cp, mpool_t* mpool) {
    if (cp->bufmax < 0) return TZL_ERR_INTERNAL;
    if (!cp->buf) {
        cp->buf = (char*)mpool_alloc(mpool, colbuf_blocksz(COLBUF_INITSZ));
        if (!cp->buf) return TZL_ERR_NOMEM;
        cp->bufmax = COLBUF_INITSZ;
    }
    /* Only the bytes of the buffered rows can be set: clearing those keeps
     * the whole bitmap zero without touching 128 KiB per column per group. */
    int64_t used = ((int64_t)cp->nrow + 7) / 8;
    if (used < 0 || used > NMAP_SZ) used = NMAP_SZ;
    memset(cp->nmap, 0, (size_t)used);
    cp->buftop = 0;
    cp->nrow = 0;
    cp->nnull = 0;
    cp->imin = -1;
    cp->imax = -1;
    return TZL_OK;
}

int dowrite(tzl_t* sp, const void* ptr, int64_t nb) {
    if (nb <= 0) return nb == 0 ? TZL_OK : TZL_ERR_INTERNAL;
    if (!sp->fp) {
        /* an earlier write failed and closed the stream for good */
        errno = sp->os_errno;
        return TZL_ERR_IO;
    }
    if (fwrite(ptr, (size_t)nb, 1, sp->fp) != 1) {
        sp->os_errno = errno;
        fclose(sp->fp);
        sp->fp = NULL;
        errno = sp->os_errno;
        return TZL_ERR_IO;
    }
    sp->fp_offset += nb;
    return TZL_OK;
}

/* A new writer in its own pool; the caller sets fp and fpath. */
static int writer_new(tzl_t** ret) {
    mpool_t* mp = mpool_create();
    if (!mp) return TZL_ERR_NOMEM;
    tzl_t* sp = (tzl_t*)mpool_calloc(mp, sizeof(tzl_t));
    if (!sp) return mreterr(mp, TZL_ERR_NOMEM);
    sp->mpool = mp;
    *ret = sp;
    return TZL_OK;
}

int tzl_create_stream(tzl_t** ret, FILE* fp) {
    *ret = NULL;
    if (!fp) return TZL_ERR_INVAL;
    tzl_t* sp;
    int rc = writer_new(&sp);
    if (rc) return rc;
    sp->fp = fp;
    *ret = sp;
    return TZL_OK;
}

/* Deletes the file of a path writer that did not finish it.  "/dev/stdout"
 * stands for the process's output, which callers redirect, and only a
 * regular file is ours to remove: never a device, a pipe or a symbolic
 * link such as /dev/stdout itself. */
static void remove_output(const char* fpath) {
    if (!fpath || strcmp(fpath, "/dev/stdout") == 0) return;
    struct stat st;
    if (lstat(fpath, &st) == 0 && S_ISREG(st.st_mode)) unlink(fpath);
}

/* "/dev/stdout" is written through the descriptor the process already has:
 * reopening it by name would truncate a file the shell opened for
 * appending ("tzlcat a.tzl >> x") and write at an offset of its own, over
 * what others wrote to the same standard output. */
static FILE* open_output(const char* fpath) {
    if (strcmp(fpath, "/dev/stdout") != 0) return fopen(fpath, "wb");
    int fd = dup(STDOUT_FILENO);
    if (fd < 0) return NULL;
    FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return fp;
}

int tzl_create(tzl_t** ret, const char* fpath) {
    *ret = NULL;
    if (!fpath) return TZL_ERR_INVAL;
    tzl_t* sp;
    int rc = writer_new(&sp);
    if (rc) return rc;
    /* the pool comes first: out of memory must not touch the file */
    sp->fp = open_output(fpath);
    if (!sp->fp) {
        int saved = errno;
        mpool_destroy(sp->mpool);
        errno = saved;
        return TZL_ERR_IO;
    }
    sp->fpath = mpool_strdup(sp->mpool, fpath);
    if (!sp->fpath) {
        rc = TZL_ERR_NOMEM;
        goto fail;
    }
    rc = dowrite(sp, TZL_MAGIC_HEAD, TZL_MAGIC_HEAD_SZ);
    if (rc) goto fail;
    *ret = sp;
    return TZL_OK;
fail:
    if (sp->fp) fclose(sp->fp);
    remove_output(fpath);
    mpool_destroy(sp->mpool);
    return rc;
}

/* Makes room for one more entry in the per-column arrays. */
static int grow_columns(tzl_t* sp) {
    if (sp->ncol < sp->colcap) return TZL_OK;
    if (sp->colcap > INT32_MAX / 2) return TZL_ERR_NOMEM;
    int32_t cap = sp->colcap ? sp->colcap * 2 : 8;
    void* p = mpool_realloc(sp->mpool, sp->coldef, sizeof(tzl_coldef_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->coldef = (tzl_coldef_t*)p;
    p = mpool_realloc(sp->mpool, sp->colstat, sizeof(colstat_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->colstat = (colstat_t*)p;
    p = mpool_realloc(sp->mpool, sp->colbuf, sizeof(colbuf_t*) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->colbuf = (colbuf_t**)p;
    sp->colcap = cap;
    return TZL_OK;
}

/* A failed tzl_create_column frees the writer.  A caller's stream stays
 * open for the caller; the stream of a path writer is nobody else's, so it
 * is closed (its file stays with what was written) rather than leaked. */
static int column_reterr(tzl_t* sp, int err) {
    if (sp->fpath && sp->fp) fclose(sp->fp);
    return mreterr(sp->mpool, err);
}

int tzl_create_column(tzl_t* sp, const char* name, tzl_typ_t typ, bool zflag, bool nflag) {
    if (!sp) return TZL_ERR_INVAL;
    mpool_t* mp = sp->mpool;
    int32_t styp = TZL_TYP_STORED(typ);
    if (styp < TZL_TYP_BOOL || styp > TZL_TYP_DEC128) return column_reterr(sp, TZL_ERR_TYPE);
    if (sp->nrow != 0) return column_reterr(sp, TZL_ERR_INVAL);
    if (!name || strnlen(name, sizeof sp->coldef->name) >= sizeof sp->coldef->name)
        return column_reterr(sp, TZL_ERR_INVAL);
    int rc = grow_columns(sp);
    if (rc) return column_reterr(sp, rc);

    tzl_coldef_t* cd = &sp->coldef[sp->ncol];
    memset(cd, 0, sizeof *cd);
    memcpy(cd->name, name, strlen(name));
    cd->typ = typ;
    cd->zflag = zflag;
    cd->nflag = nflag;
    memset(&sp->colstat[sp->ncol], 0, sizeof(colstat_t));

    colbuf_t* cb = (colbuf_t*)mpool_calloc(mp, sizeof(colbuf_t));
    if (!cb) return column_reterr(sp, TZL_ERR_NOMEM);
    cb->styp = styp;
    cb->width = tzl_typlen(typ);
    cb->nflag = nflag;
    rc = colbuf_init(cb, mp);
    if (rc) return column_reterr(sp, rc);
    sp->colbuf[sp->ncol] = cb;
    sp->ncol++;
    return TZL_OK;
}

/* Makes room for sz more bytes in column buffer cb; may flush the row
 * group.  Buffers grow by 1.2 times what is needed and keep their contents;
 * when a buffer cannot grow, the group is flushed and the buffer, now
 * empty, is replaced by one that holds the value. */
static int colbuf_room(tzl_t* sp, colbuf_t* cb, int64_t sz) {
    if ((int64_t)cb->bufmax - cb->buftop >= sz) return TZL_OK;
    double want = ((double)sz + (double)cb->bufmax) * 1.2;
    int32_t newsz = want > (double)(INT32_MAX - 7) ? -1 : (int32_t)want;
    bool grown = false;
    if (newsz >= 0 && cb->buftop > 0) { /* colbuf_expand */
        newsz = align8(newsz);
        if (newsz > cb->bufmax) {
            char* p = (char*)mpool_realloc(sp->mpool, cb->buf, colbuf_blocksz(newsz));
            if (p) {
                cb->buf = p;
                cb->bufmax = newsz;
                grown = true;
            }
        }
    }
    if (!grown) {
        if (cb->buftop > 0) {
            int rc = sp_flush(sp);
            if (rc) return sp_reterr(sp, rc);
            if (cb->buftop != 0) return TZL_ERR_INTERNAL;
        }
        if (sz > cb->bufmax) { /* colbuf_free_and_resize */
            if (cb->buf) mpool_free(sp->mpool, cb->buf);
            cb->bufmax = align8((int32_t)sz);
            cb->buf = (char*)mpool_alloc(sp->mpool, colbuf_blocksz(cb->bufmax));
            if (!cb->buf) {
                cb->bufmax = 0;
                return sp_reterr(sp, TZL_ERR_NOMEM);
            }
        }
    }
    if ((int64_t)cb->bufmax - cb->buftop < sz) return TZL_ERR_INTERNAL;
    return TZL_OK;
}

static inline bool dec64_isnan(const void* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return (w >> 58 & 0x1f) == 0x1f; /* combination field 11111 */
}
static inline bool dec128_isnan(const void* p) {
    uint64_t w;
    memcpy(&w, (const char*)p + 8, 8);
    return (w >> 58 & 0x1f) == 0x1f;
}

/* Minimum and maximum of a fixed-width column: the new value at slot pos
 * against the values at imin and imax.  Strict comparisons, so among equal
 * values the first keeps its place. */
template <typename T>
static inline void track(colbuf_t* cb, T v, int32_t pos) {
    if (cb->imin < 0) {
        cb->imin = cb->imax = pos;
        return;
    }
    T lo, hi;
    memcpy(&lo, cb->buf + (size_t)cb->imin * sizeof(T), sizeof(T));
    if (v < lo) {
        cb->imin = pos;
        return;
    }
    memcpy(&hi, cb->buf + (size_t)cb->imax * sizeof(T), sizeof(T));
    if (v > hi) cb->imax = pos;
}

/* strcmp, deciding most pairs of texts by their first byte without a call. */
static inline int text_cmp(const char* a, const char* b) {
    unsigned char x = (unsigned char)a[0], y = (unsigned char)b[0];
    if (x != y) return x < y ? -1 : 1;
    return x ? strcmp(a + 1, b + 1) : 0;
}

/* Stores one value of column cb (room is settled); returns TZL_OK or
 * TZL_ERR_INTERNAL. */
static inline int colbuf_add(colbuf_t* cb, const tzl_datum_t* d, bool isnull) {
    int64_t sz = cb->cursz;
    if ((int64_t)cb->bufmax - cb->buftop < sz) return TZL_ERR_INTERNAL;
    int32_t r = cb->nrow;
    char* dst = cb->buf + cb->buftop;
    int32_t top = cb->buftop;
    cb->buftop += (int32_t)sz;
    cb->nrow = r + 1;
    if (isnull) {
        cb->nmap[r >> 3] |= (uint8_t)(0x80 >> (r & 7));
        cb->nnull++;
        switch (cb->styp) {
        case TZL_TYP_DEC64: {
            uint64_t z = DEC64_ZERO_IMAGE;
            memcpy(dst, &z, 8);
            break;
        }
        case TZL_TYP_DEC128: {
            uint64_t z[2] = {0, DEC128_ZERO_HIGH};
            memcpy(dst, z, 16);
            break;
        }
        default: /* zero bytes, the empty text, a zero length */
            memset(dst, 0, (size_t)sz);
            break;
        }
        return TZL_OK;
    }
    bool minmax = !cb->nflag;
    switch (cb->styp) {
    case TZL_TYP_BOOL: {
        int8_t v;
        memcpy(&v, d->raw, 1);
        *dst = (char)v;
        if (minmax) track<int8_t>(cb, v, top);
        break;
    }
    case TZL_TYP_INT16: {
        int16_t v = d->s;
        memcpy(dst, &v, 2);
        if (minmax) track<int16_t>(cb, v, top / 2);
        break;
    }
    case TZL_TYP_INT32: {
        int32_t v = d->i;
        memcpy(dst, &v, 4);
        if (minmax) track<int32_t>(cb, v, top / 4);
        break;
    }
    case TZL_TYP_INT64: {
        int64_t v = d->I;
        memcpy(dst, &v, 8);
        if (minmax) track<int64_t>(cb, v, top / 8);
        break;
    }
    case TZL_TYP_INT128: {
        __int128 v;
        memcpy(&v, d->raw, 16);
        memcpy(dst, &v, 16);
        if (minmax) track<__int128>(cb, v, top / 16);
        break;
    }
    case TZL_TYP_FLOAT: {
        float v = d->f;
        memcpy(dst, &v, 4);
        /* a NaN orders with nothing: as a bound it would make every
         * condition on the column prune this group */
        if (minmax && !isnan(v)) track<float>(cb, v, top / 4);
        break;
    }
    case TZL_TYP_DOUBLE: {
        double v = d->F;
        memcpy(dst, &v, 8);
        if (minmax && !isnan(v)) track<double>(cb, v, top / 8);
        break;
    }
    case TZL_TYP_BYTEA: {
        int32_t len = d->a.len;
        memcpy(dst, &len, 4);
        if (len > 0) memcpy(dst + 4, d->a.ptr, (size_t)len);
        break;
    }
    case TZL_TYP_CSTR:
        memcpy(dst, d->t, (size_t)sz);
        if (minmax) {
            if (cb->imin < 0) {
                cb->imin = cb->imax = top;
            } else if (text_cmp(dst, cb->buf + cb->imin) < 0) {
                cb->imin = top;
            } else if (text_cmp(dst, cb->buf + cb->imax) > 0) {
                cb->imax = top;
            }
        }
        break;
    case TZL_TYP_DEC64: {
        memcpy(dst, d->raw, 8);
        if (minmax && !dec64_isnan(dst)) {
            int32_t pos = top / 8;
            if (cb->imin < 0) {
                cb->imin = cb->imax = pos;
            } else {
                decDouble v, lo, hi;
                memcpy(&v, dst, 8);
                memcpy(&lo, cb->buf + (size_t)cb->imin * 8, 8);
                if (tzl_dec64_cmp(&v, &lo) < 0) {
                    cb->imin = pos;
                } else {
                    memcpy(&hi, cb->buf + (size_t)cb->imax * 8, 8);
                    if (tzl_dec64_cmp(&v, &hi) > 0) cb->imax = pos;
                }
            }
        }
        break;
    }
    case TZL_TYP_DEC128: {
        memcpy(dst, d->raw, 16);
        if (minmax && !dec128_isnan(dst)) {
            int32_t pos = top / 16;
            if (cb->imin < 0) {
                cb->imin = cb->imax = pos;
            } else {
                decQuad v, lo, hi;
                memcpy(&v, dst, 16);
                memcpy(&lo, cb->buf + (size_t)cb->imin * 16, 16);
                if (tzl_dec128_cmp(&v, &lo) < 0) {
                    cb->imin = pos;
                } else {
                    memcpy(&hi, cb->buf + (size_t)cb->imax * 16, 16);
                    if (tzl_dec128_cmp(&v, &hi) > 0) cb->imax = pos;
                }
            }
        }
        break;
    }
    default:
        return TZL_ERR_INTERNAL;
    }
    return TZL_OK;
}

/* Running total and room, column by column: a row that passes the 32 MiB
 * total or finds a buffer too small may flush the group mid-row.  The sizes
 * of this row's columns before a flush that wrote a group are not counted
 * again; a flush with nothing buffered leaves the total, so the next row
 * closes the group this row starts. */
static int append_room(tzl_t* sp) {
    int rc;
    for (int32_t c = 0; c < sp->ncol; c++) {
        colbuf_t* cb = sp->colbuf[c];
        if (cb->bufmax < 0) return TZL_ERR_INTERNAL;
        int64_t total = (int64_t)sp->rgcur_nbyte + cb->cursz;
        if (total > ROWGROUP_MAXBYTE) {
            /* past the limit the exact figure no longer matters */
            sp->rgcur_nbyte = ROWGROUP_MAXBYTE + 1;
            rc = sp_flush(sp);
            if (rc) return sp_reterr(sp, rc);
        } else {
            sp->rgcur_nbyte = (int32_t)total;
        }
        rc = colbuf_room(sp, cb, cb->cursz);
        if (rc) return rc;
    }
    return TZL_OK;
}

int tzl_append(tzl_t* sp, int ndatum, const tzl_datum_t* datum, const bool* isnull) {
    if (!sp) return TZL_ERR_INVAL;
    if (sp->drop_file || sp->ncol <= 0 || ndatum != sp->ncol) return sp_reterr(sp, TZL_ERR_INVAL);
    int rc;
    if (sp->colbuf[0]->nrow >= TZL_ROWGROUP_MAXNROW) {
        rc = sp_flush(sp);
        if (rc) return sp_reterr(sp, rc);
    }
    /* 1. sizes */
    int64_t rowsz = 0;
    bool roomy = true;
    for (int32_t c = 0; c < sp->ncol; c++) {
        colbuf_t* cb = sp->colbuf[c];
        int64_t sz;
        if (cb->width > 0) {
            sz = cb->width;
        } else if (cb->styp == TZL_TYP_CSTR) {
            if (isnull[c]) {
                sz = 1;
            } else {
                if (!datum[c].t) return sp_reterr(sp, TZL_ERR_INVAL);
                sz = (int64_t)strlen(datum[c].t) + 1;
            }
        } else if (cb->styp == TZL_TYP_BYTEA) {
            if (isnull[c]) {
                sz = 4;
            } else {
                int32_t len = datum[c].a.len;
                if (len < 0 || (len > 0 && !datum[c].a.ptr)) return sp_reterr(sp, TZL_ERR_INVAL);
                sz = (int64_t)len + 4;
            }
        } else {
            return sp_reterr(sp, TZL_ERR_INVAL);
        }
        cb->cursz = sz;
        rowsz += sz;
        /* beyond this the chunk and row-group sizes of the file could not
         * be recorded: refuse the row rather than write a corrupt file */
        if (rowsz > ROW_MAXBYTE) return sp_reterr(sp, TZL_ERR_INVAL);
        roomy &= (int64_t)cb->bufmax - cb->buftop >= sz;
    }

    /* 2. running total and room.  Usually every buffer has room and the
     * row keeps the group under the limit: then no column can flush or
     * grow, and the row's sizes are added at once. */
    if (roomy && (int64_t)sp->rgcur_nbyte + rowsz <= ROWGROUP_MAXBYTE) {
        sp->rgcur_nbyte += (int32_t)rowsz;
    } else {
        rc = append_room(sp);
        if (rc) return rc;
    }

    /* 3. store */
    for (int32_t c = 0; c < sp->ncol; c++) {
        rc = colbuf_add(sp->colbuf[c], &datum[c], isnull[c]);
        if (rc) return sp_reterr(sp, rc);
    }
    sp->nrow++;
    return TZL_OK;
}

int tzl_close(tzl_t* sp) {
    if (!sp) return TZL_ERR_INVAL;
    int rc = TZL_OK;
    if (sp->drop_file) {
        /* nothing more is written; the append that dropped it failed */
    } else if (sp->ncol <= 0) {
        sp->drop_file = 1;
        rc = TZL_ERR_INVAL;
    } else {
        rc = sp_flush(sp);
        if (rc == TZL_OK && sp->fpath) rc = dofooter(sp);
    }
    if (sp->fp) {
        /* buffered bytes reach the file only here: a full disk shows up in
         * the close, and a file that lost its end must not pass as written */
        if (fclose(sp->fp) != 0 && rc == TZL_OK && !sp->drop_file) rc = TZL_ERR_IO;
        sp->fp = NULL;
    }
    if (sp->drop_file) remove_output(sp->fpath);
    mpool_destroy(sp->mpool);
    return rc;
}
