/* The writer's handle, its columns and its rows.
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
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include "tzl_stats.h"
#include "tzl_writer.h"

static int sp_reterr(tzl_t* sp, int err) {
    sp->drop_file = 1;
    return err;
}

static int mreterr(mpool_t* mpool, int err) {
    mpool_destroy(mpool);
    return err;
}

int tzl_colbuf_init(colbuf_t* cp, mpool_t* mpool) {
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
    cp->scanned = 0;
    return TZL_OK;
}

int tzl_dowrite(tzl_t* sp, const void* ptr, int64_t nb) {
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
    rc = tzl_dowrite(sp, TZL_MAGIC_HEAD, TZL_MAGIC_HEAD_SZ);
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
    p = mpool_realloc(sp->mpool, sp->varcol, sizeof(int32_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->varcol = (int32_t*)p;
    p = mpool_realloc(sp->mpool, sp->copycol, sizeof(int32_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->copycol = (int32_t*)p;
    p = mpool_realloc(sp->mpool, sp->deccol, sizeof(int32_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->deccol = (int32_t*)p;
    p = mpool_realloc(sp->mpool, sp->scancol, sizeof(int32_t) * (size_t)cap);
    if (!p) return TZL_ERR_NOMEM;
    sp->scancol = (int32_t*)p;
    sp->colcap = cap;
    return TZL_OK;
}

/* The slot of nameslot where name is, or where it would go (-1 there). */
static uint32_t name_slot(const int32_t* slot, int32_t cap, const tzl_coldef_t* coldef, const char* name) {
    const uint32_t mask = (uint32_t)cap - 1;
    uint32_t i = XXH32(name, strlen(name), 0) & mask;
    while (slot[i] >= 0 && strcmp(coldef[slot[i]].name, name) != 0) i = (i + 1) & mask;
    return i;
}

/* Whether a column of this name exists already. */
static bool name_taken(const tzl_t* sp, const char* name) {
    return sp->namecap > 0 && sp->nameslot[name_slot(sp->nameslot, sp->namecap, sp->coldef, name)] >= 0;
}

/* Enters column c, whose definition is in place, into nameslot; grows the
 * table first to keep it at most half full. */
static int name_add(tzl_t* sp, int32_t c) {
    if ((int64_t)(c + 1) * 2 > sp->namecap) {
        if (sp->namecap > (1 << 29)) return TZL_ERR_NOMEM;
        const int32_t cap = sp->namecap ? sp->namecap * 2 : 16;
        int32_t* slot = (int32_t*)mpool_alloc(sp->mpool, sizeof(int32_t) * (size_t)cap);
        if (!slot) return TZL_ERR_NOMEM;
        memset(slot, 0xff, sizeof(int32_t) * (size_t)cap);
        for (int32_t k = 0; k < c; k++) slot[name_slot(slot, cap, sp->coldef, sp->coldef[k].name)] = k;
        if (sp->nameslot) mpool_free(sp->mpool, sp->nameslot);
        sp->nameslot = slot;
        sp->namecap = cap;
    }
    sp->nameslot[name_slot(sp->nameslot, sp->namecap, sp->coldef, sp->coldef[c].name)] = c;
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
    /* Readers find a column by its name: a second one of the same name
     * could never be asked for, and tools that require every column by
     * name fail on it. */
    if (name_taken(sp, name)) return column_reterr(sp, TZL_ERR_INVAL);
    int rc = grow_columns(sp);
    if (rc) return column_reterr(sp, rc);

    tzl_coldef_t* cd = &sp->coldef[sp->ncol];
    memset(cd, 0, sizeof *cd);
    memcpy(cd->name, name, strlen(name));
    cd->typ = typ;
    cd->zflag = zflag;
    cd->nflag = nflag;
    if ((rc = name_add(sp, sp->ncol)) != TZL_OK) return column_reterr(sp, rc);
    memset(&sp->colstat[sp->ncol], 0, sizeof(colstat_t));

    colbuf_t* cb = (colbuf_t*)mpool_calloc(mp, sizeof(colbuf_t));
    if (!cb) return column_reterr(sp, TZL_ERR_NOMEM);
    cb->styp = styp;
    cb->width = tzl_typlen(typ);
    cb->nflag = nflag;
    cb->cursz = cb->width;  /* stays so for a fixed-width column */
    if (styp == TZL_TYP_CSTR)
        cb->store = nflag ? STORE_TEXT : STORE_CSTR;
    else if (styp == TZL_TYP_BYTEA)
        cb->store = STORE_BYTEA;
    else if (styp == TZL_TYP_DEC64 && !nflag)
        cb->store = STORE_DEC64;
    else if (styp == TZL_TYP_DEC128 && !nflag)
        cb->store = STORE_DEC128;
    else
        cb->store = STORE_COPY;
    rc = tzl_colbuf_init(cb, mp);
    if (rc) return column_reterr(sp, rc);
    sp->colbuf[sp->ncol] = cb;
    if (cb->width < 0)
        sp->varcol[sp->nvarcol++] = sp->ncol;
    else
        sp->fixed_rowsz += cb->width;
    if (cb->store == STORE_COPY)
        sp->copycol[sp->ncopycol++] = sp->ncol;
    else if (cb->store == STORE_DEC64 || cb->store == STORE_DEC128)
        sp->deccol[sp->ndeccol++] = sp->ncol;
    if (tzl_stats_scanned(cb)) sp->scancol[sp->nscancol++] = sp->ncol;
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
            int rc = tzl_sp_flush(sp);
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

/* Copies a text of sz bytes, its terminator included.  Most texts in a
 * table are short: two overlapping word copies move them without a call,
 * and never read or write outside the sz bytes. */
static inline void copy_text(char* dst, const char* src, int64_t sz) {
    if (sz >= 8 && sz <= 16) {
        uint64_t a, b;
        memcpy(&a, src, 8);
        memcpy(&b, src + sz - 8, 8);
        memcpy(dst, &a, 8);
        memcpy(dst + sz - 8, &b, 8);
    } else if (sz >= 4 && sz < 8) {
        uint32_t a, b;
        memcpy(&a, src, 4);
        memcpy(&b, src + sz - 4, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + sz - 4, &b, 4);
    } else {
        memcpy(dst, src, (size_t)sz);
    }
}

/* Stores a null of column cb (room is settled): its bit, and in its slot
 * the zero of the type, the empty text or a zero length. */
static void colbuf_add_null(colbuf_t* cb) {
    int32_t r = cb->nrow;
    int64_t top = cb->buftop;
    char* dst = cb->buf + top;
    cb->buftop = top + cb->cursz;
    cb->nrow = r + 1;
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
    default:
        memset(dst, 0, (size_t)cb->cursz);
        break;
    }
}

/* Stores one non-null value of a column copied as it is (room is settled).
 * Every member of a datum starts at its first byte, so the stored bytes of
 * any fixed-width value are its first width bytes: one 16-byte copy serves
 * them all.  What lands past the value, at most 15 bytes, stays inside the
 * block (NMAP_SZ bytes beyond bufmax) and is overwritten by the next value
 * or the bitmap.  Numbers get their bounds at the flush (tzl_stats_chunk). */
static inline void colbuf_add_copy(colbuf_t* cb, const tzl_datum_t* d) {
    int64_t top = cb->buftop;
    memcpy(cb->buf + top, d->raw, 16);
    cb->buftop = top + cb->width;
    cb->nrow++;
}

/* Stores one non-null decimal that keeps bounds (room is settled). */
static inline void colbuf_add_dec(colbuf_t* cb, const tzl_datum_t* d) {
    int64_t top = cb->buftop;
    char* dst = cb->buf + top;
    memcpy(dst, d->raw, 16);
    cb->nrow++;
    if (cb->store == STORE_DEC64) {
        cb->buftop = top + 8;
        uint64_t w;
        memcpy(&w, d->raw, 8);
        tzl_stats_track_dec64(cb, w, (int32_t)(top / 8));
    } else {
        cb->buftop = top + 16;
        tzl_stats_track_dec128(cb, dst, (int32_t)(top / 16));
    }
}

/* Stores one non-null text or byte string (room is settled); returns
 * TZL_OK or TZL_ERR_INTERNAL. */
static inline int colbuf_add_var(colbuf_t* cb, const tzl_datum_t* d) {
    int64_t top = cb->buftop;
    char* dst = cb->buf + top;
    /* Room is settled (the size pass, append_room); a variable-size value,
     * which could run far past the block, is checked again. */
    int64_t sz = cb->cursz;
    if (sz > (int64_t)cb->bufmax - top) return TZL_ERR_INTERNAL;
    cb->buftop = top + sz;
    cb->nrow++;
    switch (cb->store) {
    case STORE_CSTR:
        copy_text(dst, d->t, sz);
        /* a byte offset, below bufmax */
        tzl_stats_track_cstr(cb, dst, (int32_t)top);
        return TZL_OK;
    case STORE_TEXT:
        copy_text(dst, d->t, sz);
        return TZL_OK;
    case STORE_BYTEA: {
        int32_t len = d->a.len;
        memcpy(dst, &len, 4);
        if (len > 0) memcpy(dst + 4, d->a.ptr, (size_t)len);
        return TZL_OK;
    }
    default:
        return TZL_ERR_INTERNAL;
    }
}

/* Running total and room, column by column: a row that passes the 32 MiB
 * total or finds a buffer too small may flush the group mid-row.  The sizes
 * of this row's columns before a flush that wrote a group are not counted
 * again; a flush with nothing buffered leaves the total, so the next row
 * closes the group this row starts. */
__attribute__((noinline, cold)) static int append_room(tzl_t* sp) {
    int rc;
    for (int32_t c = 0; c < sp->ncol; c++) {
        colbuf_t* cb = sp->colbuf[c];
        if (cb->bufmax < 0) return TZL_ERR_INTERNAL;
        int64_t total = (int64_t)sp->rgcur_nbyte + cb->cursz;
        if (total > ROWGROUP_MAXBYTE) {
            /* past the limit the exact figure no longer matters */
            sp->rgcur_nbyte = ROWGROUP_MAXBYTE + 1;
            rc = tzl_sp_flush(sp);
            if (rc) return sp_reterr(sp, rc);
        } else {
            sp->rgcur_nbyte = (int32_t)total;
        }
        rc = colbuf_room(sp, cb, cb->cursz);
        if (rc) return rc;
    }
    return TZL_OK;
}

/* Rows that fit in every fixed-width column buffer now. */
static int64_t fixed_room(const tzl_t* sp) {
    int64_t rows = INT64_MAX;
    for (int32_t c = 0; c < sp->ncol; c++) {
        const colbuf_t* cb = sp->colbuf[c];
        if (cb->width <= 0) continue;
        int64_t n = ((int64_t)cb->bufmax - cb->buftop) / cb->width;
        if (n < rows) rows = n;
    }
    return rows;
}

/* At the first row, whose sizes are known (cursz): gives each column the
 * buffer that a full row group of rows like it needs, so that the first
 * group is not built by growing and copying.  A group holds at most
 * TZL_ROWGROUP_MAXNROW rows and, with the 32 MiB total, at most one row
 * more than that total allows, so all buffers together stay near one row
 * group.  Later rows of other sizes still grow a buffer as before; a
 * buffer that cannot be had now keeps its size. */
static void presize(tzl_t* sp, int64_t rowsz) {
    int64_t rows = TZL_ROWGROUP_MAXNROW;
    if (rowsz > 0 && ROWGROUP_MAXBYTE / rowsz + 1 < rows) rows = ROWGROUP_MAXBYTE / rowsz + 1;
    for (int32_t c = 0; c < sp->ncol; c++) {
        colbuf_t* cb = sp->colbuf[c];
        if (cb->buftop != 0) continue;
        int64_t want = rows * cb->cursz;
        if (want <= cb->bufmax || want > ROW_MAXBYTE) continue;
        want = align8((int32_t)want);
        char* p = (char*)mpool_alloc(sp->mpool, colbuf_blocksz((int32_t)want));
        if (!p) continue;
        mpool_free(sp->mpool, cb->buf);
        cb->buf = p;
        cb->bufmax = (int32_t)want;
    }
}

/* Sizes of the row: a fixed-width column's is its width, set once in
 * cursz; only texts and byte strings are measured, into their cursz.  Sets
 * *ret_rowsz to the row's total and *ret_roomy to whether every measured
 * column's buffer holds its value now.  A missing value or a row too large
 * to record is refused with TZL_ERR_INVAL (through sp_reterr). */
static inline int measure_row(tzl_t* sp, const tzl_datum_t* datum, const bool* isnull,
                              int64_t* ret_rowsz, bool* ret_roomy) {
    colbuf_t* const* colbuf = sp->colbuf;
    int64_t rowsz = sp->fixed_rowsz;
    bool roomy = true;
    for (int32_t k = 0; k < sp->nvarcol; k++) {
        int32_t c = sp->varcol[k];
        colbuf_t* cb = colbuf[c];
        int64_t sz;
        if (cb->styp == TZL_TYP_CSTR) {
            if (isnull[c]) {
                sz = 1;
            } else {
                if (!datum[c].t) return sp_reterr(sp, TZL_ERR_INVAL);
                sz = (int64_t)strlen(datum[c].t) + 1;
            }
        } else {
            if (isnull[c]) {
                sz = 4;
            } else {
                int32_t len = datum[c].a.len;
                if (len < 0 || (len > 0 && !datum[c].a.ptr)) return sp_reterr(sp, TZL_ERR_INVAL);
                sz = (int64_t)len + 4;
            }
        }
        cb->cursz = sz;
        rowsz += sz;
        /* beyond this the chunk and row-group sizes of the file could not
         * be recorded: refuse the row rather than write a corrupt file */
        if (rowsz > ROW_MAXBYTE) return sp_reterr(sp, TZL_ERR_INVAL);
        roomy &= (int64_t)cb->bufmax - cb->buftop >= sz;
    }
    *ret_rowsz = rowsz;
    *ret_roomy = roomy;
    return TZL_OK;
}

/* Stores the row (room is settled), one loop per kind of column; a row's
 * columns are independent of each other, so their order does not matter. */
static inline int store_row(tzl_t* sp, const tzl_datum_t* datum, const bool* isnull) {
    colbuf_t* const* colbuf = sp->colbuf;
    const int32_t* cols = sp->copycol;
    for (int32_t k = 0, n = sp->ncopycol; k < n; k++) {
        int32_t c = cols[k];
        if (isnull[c])
            colbuf_add_null(colbuf[c]);
        else
            colbuf_add_copy(colbuf[c], &datum[c]);
    }
    cols = sp->deccol;
    for (int32_t k = 0, n = sp->ndeccol; k < n; k++) {
        int32_t c = cols[k];
        if (isnull[c])
            colbuf_add_null(colbuf[c]);
        else
            colbuf_add_dec(colbuf[c], &datum[c]);
    }
    cols = sp->varcol;
    for (int32_t k = 0, n = sp->nvarcol; k < n; k++) {
        int32_t c = cols[k];
        if (isnull[c]) {
            colbuf_add_null(colbuf[c]);
        } else {
            int rc = colbuf_add_var(colbuf[c], &datum[c]);
            if (rc) return sp_reterr(sp, rc);
        }
    }
    return TZL_OK;
}

int tzl_append(tzl_t* sp, int ndatum, const tzl_datum_t* datum, const bool* isnull) {
    if (!sp) return TZL_ERR_INVAL;
    if (sp->drop_file || sp->ncol <= 0 || ndatum != sp->ncol) return sp_reterr(sp, TZL_ERR_INVAL);
    int rc;
    if (sp->colbuf[0]->nrow >= TZL_ROWGROUP_MAXNROW) {
        rc = tzl_sp_flush(sp);
        if (rc) return sp_reterr(sp, rc);
    }
    int64_t rowsz;
    bool roomy;
    rc = measure_row(sp, datum, isnull, &rowsz, &roomy);
    if (rc) return rc;
    if (sp->nrow == 0) {
        presize(sp, rowsz);
        roomy = false; /* settled again below, with the new buffers */
    }
    if (sp->fixed_rows <= 0) sp->fixed_rows = fixed_room(sp);
    roomy &= sp->fixed_rows > 0;

    /* Usually every buffer has room and the row keeps the group under the
     * limit: then no column can flush or grow, and the row's sizes are
     * added at once. */
    if (roomy && (int64_t)sp->rgcur_nbyte + rowsz <= ROWGROUP_MAXBYTE) {
        sp->rgcur_nbyte += (int32_t)rowsz;
    } else {
        rc = append_room(sp);
        if (rc) return rc;
    }
    rc = store_row(sp, datum, isnull);
    if (rc) return rc;
    sp->fixed_rows--;
    sp->nrow++;
    if (--sp->scan_left <= 0) {
        /* bounds of the values just stored, while they are in the cache */
        sp->scan_left = SCAN_ROWS;
        for (int32_t k = 0; k < sp->nscancol; k++) tzl_stats_scan(sp->colbuf[sp->scancol[k]]);
    }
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
        rc = tzl_sp_flush(sp);
        if (rc == TZL_OK && sp->fpath) rc = tzl_dofooter(sp);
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
