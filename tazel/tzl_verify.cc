/* Checking a whole file against its records before it is
 * accepted from outside, and opening only regular files.
 *
 * The scan trusts a file's records: it sends stored pages on as they are,
 * counts rows from the records and prunes row groups by the footer's null
 * counts, minimums and maximums.  A file damaged after writing, or written
 * wrong by a faulty writer with hashes that match, would then give wrong
 * answers that look complete: a maximum below the data prunes the rows a
 * condition asks for.  tzl_verify is the one place that reads every byte of
 * a file, for callers that accept files from outside (uploads):
 *
 *   1. what tzl_scan_open checks, and the footer against its hash (files
 *      only: a split directory keeps the hash of the file it came from);
 *      then every footer field the format fixes (check_fields): section
 *      sizes exact, names terminated inside their field and unique, flags
 *      0 or 1, unused bytes and the unused part of each image zero;
 *   2. from the records alone, before any chunk is read: sizes that fit
 *      (0 <= zbyte <= nbyte, nmapoff + bitmap = nbyte), and every chunk
 *      where the writer puts it: the first at 8, each next one at the next
 *      multiple of 8 after the one before, the footer right after the last
 *      one's padding; in a split directory back to back from 0 in its
 *      column file, which ends with the last one.  So no chunk lies outside
 *      the data area or over another, no byte lies between them, and each
 *      row group's nbyte counts its chunks and their padding;
 *   3. per chunk, in file order: the stored bytes against their hash, the
 *      padding zero, a compressed chunk decoding to exactly nbyte bytes from
 *      exactly zbyte, the page check on the image, every bool 0 or 1 and
 *      every null slot the null of its type (check_slots), and its
 *      statistics against its values (check_stats);
 *   4. per column, the file statistics: the null count the sum of the
 *      chunks', the minimum and maximum the smallest and largest of theirs.
 *
 * Memory stays bounded whatever the file says: besides the footer, one
 * chunk at a time, its stored bytes and its decompressed image.  A record
 * is checked against the file before it sizes a buffer, a fixed-width
 * chunk against its rows, and a compressed chunk must be able to decode
 * to its recorded size at all.
 */
#include <errno.h>
#include <fcntl.h>
#include <lz4.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#define XXH_STATIC_LINKING_ONLY /* XXH32_state_t on the stack */
#include <xxhash.h>

#include "tzl_order.h"
#include "tzl_scan_int.h"
#include "tzl_writer.h"

/* Large enough that a read costs little next to hashing its bytes, small
 * enough that the bytes are still in the cache when they are hashed. */
static const int64_t VERIFY_PIECE = 1 << 18;

int tzl_open_regular(const char* path) {
    /* O_NONBLOCK: opening a FIFO without a writer would otherwise wait for
     * one.  Regular files ignore the flag, so it stays set. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    int saved = 0;
    if (fstat(fd, &st) != 0)
        saved = errno;
    else if (!S_ISREG(st.st_mode))
        saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (saved) {
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

/* What a column's chunks add up to, for its file statistics. */
typedef struct colsum_t {
    int64_t nnull;
    int64_t next;        /* split directory: where its next chunk must start */
    bool bounds;         /* some chunk has a minimum and maximum */
    bool lo_set, hi_set; /* lo / hi: the smallest minimum, largest maximum that is no NaN */
    bool lo_nan, hi_nan; /* some chunk's minimum / maximum is a NaN */
    tzl_datum_t lo, hi;
} colsum_t;

typedef struct verify_t {
    tzl_scan_t* sc;
    colsum_t* col; /* ncol, in the scan's pool */
    char* zbuf;    /* the stored bytes of a compressed chunk, and its padding */
    char* pbuf;    /* a page: header, then the image; a raw chunk (and its padding) is read straight into it */
    char* why;     /* the caller's: what refused the file */
    size_t whysz;  /* 0: the caller wants no reason */
    char name[TZL_WHY_NAME_MAX + 4]; /* the one name a reason shows, cut (colname) */
} verify_t;

/* Says in v->why what refused the file, one line, and returns rc. */
__attribute__((format(printf, 3, 4))) static int refuse(verify_t* v, int rc, const char* fmt, ...) {
    if (v->whysz) {
        int saved = errno; /* callers read it after TZL_ERR_IO */
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(v->why, v->whysz, fmt, ap);
        va_end(ap);
        errno = saved;
    }
    return rc;
}

/* The name of column c as a reason shows it: the scan's decoded copy,
 * which ends inside its field even where the file's does not
 * (check_fields), cut after TZL_WHY_NAME_MAX bytes with "...", so that
 * the rest of the line stays in view.  Valid until the next call; a reason
 * names one column. */
static const char* colname(verify_t* v, int64_t c) {
    const char* name = v->sc->coldef[c].name;
    const size_t n = strnlen(name, TZL_WHY_NAME_MAX + 1);
    if (n <= TZL_WHY_NAME_MAX) return name;
    memcpy(v->name, name, TZL_WHY_NAME_MAX);
    memcpy(v->name + TZL_WHY_NAME_MAX, "...", 4);
    return v->name;
}

/* A chunk's refusal: which chunk, then what. */
static int refuse_chunk(verify_t* v, int64_t g, int32_t c, const char* what) {
    return refuse(v, TZL_ERR_FORMAT, "column %s, row group %lld: %s", colname(v, c), (long long)g, what);
}

/* A column's refusal, of its definition or its file. */
static int refuse_column(verify_t* v, int64_t c, const char* what) {
    return refuse(v, TZL_ERR_FORMAT, "column %s: %s", colname(v, c), what);
}

/* A refusal of a column's statistics. */
static int refuse_colstat(verify_t* v, int64_t c, const char* what) {
    return refuse(v, TZL_ERR_FORMAT, "column %s statistics: %s", colname(v, c), what);
}

/* The reason for a failed read, or for memory. */
static int refuse_rc(verify_t* v, int rc, const char* what) {
    if (rc == TZL_ERR_NOMEM) return refuse(v, rc, "out of memory");
    if (rc == TZL_ERR_IO && errno != 0) return refuse(v, rc, "%s: %s", what, strerror(errno));
    if (rc == TZL_ERR_IO) return refuse(v, rc, "%s: the file is shorter than its records say", what);
    return refuse(v, rc, "%s", what);
}

static int verify_ret(int rc, verify_t* v) {
    int saved = errno; /* callers read it after TZL_ERR_IO */
    free(v->zbuf);
    free(v->pbuf);
    if (v->sc) tzl_scan_close(v->sc);
    errno = saved;
    return rc;
}

/* A column definition's flag as the file holds it: any byte, where a bool
 * may only hold 0 or 1. */
static bool flag_set(const bool* flag) {
    uint8_t b;
    memcpy(&b, flag, 1);
    return b != 0;
}

/* Bytes [from, to) of p are zero. */
static bool zero_bytes(const void* p, size_t from, size_t to) {
    const uint8_t* b = (const uint8_t*)p;
    for (size_t k = from; k < to; k++)
        if (b[k]) return false;
    return true;
}

/* A flag byte: a bool in the readers' structures, where any byte but 0 or
 * 1 is no value at all. */
static bool flag_byte(const void* p) {
    uint8_t b;
    memcpy(&b, p, 1);
    return b <= 1;
}

/* A statistics image as the format fixes it: without bounds all zero;
 * with them the value in the first bytes its type stores (a bool 0 or 1, a
 * text at most 40 bytes and no NUL inside them) and zero after it.  Bytes
 * that no comparison reads would otherwise carry anything. */
static bool image_sound(int32_t styp, const tzl_datum_t* img, bool has) {
    const uint8_t* b = (const uint8_t*)img;
    size_t used = 0;
    if (has) {
        switch (styp) {
        case TZL_TYP_BOOL:
            if (b[0] > 1) return false;
            used = 1;
            break;
        case TZL_TYP_CSTR: used = strnlen((const char*)b, TZL_CSTR_IMAGE_SZ); break;
        case TZL_TYP_BYTEA: return false;
        default: used = (size_t)tzl_typlen((tzl_typ_t)styp); break;
        }
    }
    return zero_bytes(b, used, sizeof *img);
}

/* Step 1, past the scan's own checks: the footer fields that no reader
 * reads but the format fixes, so that an accepted file says nothing beyond
 * its records.  Each section exactly the size of its records (no bytes
 * between them); each name NUL-terminated inside its 128 bytes, zero after
 * the NUL, and no two alike (a reader finds a column by name: the second
 * could never be asked for); flags 0 or 1; padding and unused fields
 * zero; column images sound.  Chunk records get the same in
 * check_layout. */
static int check_fields(verify_t* v) {
    tzl_scan_t* sc = v->sc;
    const schema_desc_t* h = &sc->schema;
    const int64_t ncol = h->ncol;
    if (h->coldefsz != ncol * COLDEF_SZ || h->colstatsz != ncol * COLSTAT_SZ ||
        h->rowgroupsz != h->nrowgroup * rowgroup_record_size(ncol))
        return refuse(v, TZL_ERR_FORMAT, "footer sections not the size of their records");
    for (int64_t c = 0; c < ncol; c++) {
        const char* raw = sc->schema_buf + SCHEMA_DESC_SZ + c * COLDEF_SZ;
        const size_t n = strnlen(raw, sizeof sc->coldef[c].name);
        if (n == sizeof sc->coldef[c].name)
            return refuse(v, TZL_ERR_FORMAT, "column number %lld: name without its NUL", (long long)c);
        if (!zero_bytes(raw, n, sizeof sc->coldef[c].name))
            return refuse_column(v, c, "bytes after the end of its name");
        if (!flag_byte(raw + offsetof(tzl_coldef_t, zflag)) || !flag_byte(raw + offsetof(tzl_coldef_t, nflag)))
            return refuse_column(v, c, "flag byte not 0 or 1");
        if (!zero_bytes(raw, offsetof(tzl_coldef_t, pad), COLDEF_SZ))
            return refuse_column(v, c, "padding of its definition not zero");
        const colstat_t* cs = &sc->colstat[c];
        const int32_t styp = TZL_TYP_STORED(sc->coldef[c].typ);
        if (cs->hasminmax > 1 || cs->unused1 || cs->unused2 || cs->unused3 || cs->unused4)
            return refuse_colstat(v, c, "hasminmax not 0 or 1, or unused field not zero");
        if (!image_sound(styp, &cs->minval, cs->hasminmax) || !image_sound(styp, &cs->maxval, cs->hasminmax))
            return refuse_colstat(v, c, "minimum or maximum image not sound");
    }
    for (int64_t g = 0; g < h->nrowgroup; g++) {
        rowgroup_t rg;
        rowgroup_decode(&rg, sc->rowgroup[g]);
        if (rg.unused) return refuse(v, TZL_ERR_FORMAT, "row group %lld: unused field not zero", (long long)g);
    }
    /* Repeated names: sorted, equal ones are neighbours. */
    int32_t* order = (int32_t*)mpool_alloc(sc->mpool, sizeof(int32_t) * (size_t)ncol);
    if (!order) return refuse_rc(v, TZL_ERR_NOMEM, "");
    for (int32_t c = 0; c < ncol; c++) order[c] = c;
    const tzl_coldef_t* cd = sc->coldef;
    std::sort(order, order + ncol, [cd](int32_t a, int32_t b) { return strcmp(cd[a].name, cd[b].name) < 0; });
    for (int64_t k = 1; k < ncol; k++)
        if (strcmp(cd[order[k - 1]].name, cd[order[k]].name) == 0)
            return refuse(v, TZL_ERR_FORMAT, "two columns named %s", colname(v, order[k]));
    mpool_free(sc->mpool, order);
    return TZL_OK;
}

/* Step 2: the records' sizes and places, and the largest reads they ask for:
 * *zmax for the stored bytes of a compressed chunk, *pmax for an image or a
 * raw chunk with its padding. */
static int check_layout(verify_t* v, int64_t* zmax, int64_t* pmax) {
    tzl_scan_t* sc = v->sc;
    const int64_t ncol = sc->schema.ncol;
    /* Chunks of a file lie between the header and the footer; the
     * metadata of a split directory holds no chunk at all. */
    const int64_t data_end = sc->fsize - TRAILER_SZ - sc->schema_bufsz;
    if (sc->split_mode && data_end != TZL_MAGIC_HEAD_SZ)
        return refuse(v, TZL_ERR_FORMAT, "split metadata holds bytes besides its footer");
    int64_t next = TZL_MAGIC_HEAD_SZ;
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++) {
        rowgroup_t rg;
        rowgroup_decode(&rg, sc->rowgroup[g]);
        int64_t span = 0;
        for (int32_t c = 0; c < ncol; c++) {
            colmeta_t cm;
            scan_colmeta(sc, g, c, &cm);
            /* nrow is the row group's, 1 to TZL_ROWGROUP_MAXNROW (open) */
            if (cm.zbyte < 0 || cm.nbyte < cm.zbyte || cm.nmapoff < 0 ||
                (int64_t)cm.nmapoff + (cm.nrow + 7) / 8 != cm.nbyte)
                return refuse_chunk(v, g, c, "zbyte, nbyte and nmapoff do not fit its rows");
            /* the values of a fixed width take exactly their rows' bytes, so
             * such a chunk sizes no buffer beyond 16 MiB and its bitmap */
            const int32_t w = tzl_typlen(sc->coldef[c].typ);
            if (w > 0 && cm.nmapoff != (int64_t)cm.nrow * w)
                return refuse_chunk(v, g, c, "values area not its rows times their width");
            const bool z = cm.zbyte < cm.nbyte;
            if (z && !tzl_lz4_may_yield(cm.zbyte, cm.nbyte))
                return refuse_chunk(v, g, c, "compressed size cannot decode to nbyte");
            /* the record's own fields: zflag says how the chunk is stored,
             * nflag repeats the column's, the rest is fixed */
            const int32_t styp = TZL_TYP_STORED(sc->coldef[c].typ);
            if (cm.zflag != (z ? 1 : 0)) return refuse_chunk(v, g, c, "zflag not how the chunk is stored");
            if (cm.nflag != (flag_set(&sc->coldef[c].nflag) ? 1 : 0))
                return refuse_chunk(v, g, c, "nflag not its column's");
            if (cm.unused1 || cm.hasminmax > 1 || cm.unused2 || !zero_bytes(cm.pad, 0, sizeof cm.pad))
                return refuse_chunk(v, g, c, "hasminmax not 0 or 1, or unused field or padding not zero");
            if (!image_sound(styp, &cm.minval, cm.hasminmax) || !image_sound(styp, &cm.maxval, cm.hasminmax))
                return refuse_chunk(v, g, c, "minimum or maximum image not sound");
            const int64_t padded = align8_64(cm.zbyte);
            int64_t nread = padded;
            if (sc->split_mode) {
                colsum_t* s = &v->col[c];
                if (cm.file_offset != s->next || cm.zbyte > sc->split_fsize[c] - s->next)
                    return refuse_chunk(v, g, c, "chunk not where the one before ends in its column file");
                s->next += cm.zbyte;
                nread = cm.zbyte;
            } else {
                if (cm.file_offset != next || padded > data_end - next)
                    return refuse_chunk(v, g, c, "chunk not where the one before ends");
                next += padded;
            }
            /* in the original file every chunk started at a multiple of 8 */
            span += padded;
            if (z && nread > *zmax) *zmax = nread;
            const int64_t pneed = z ? cm.nbyte : nread;
            if (pneed > *pmax) *pmax = pneed;
        }
        if (span != rg.nbyte)
            return refuse(v, TZL_ERR_FORMAT, "row group %lld: nbyte not the size of its chunks", (long long)g);
    }
    if (!sc->split_mode)
        return next == data_end ? TZL_OK : refuse(v, TZL_ERR_FORMAT, "bytes between the last chunk and the footer");
    for (int32_t c = 0; c < ncol; c++)
        if (v->col[c].next != sc->split_fsize[c])
            return refuse_column(v, c, "bytes after its last chunk in its column file");
    return TZL_OK;
}

/* ---- statistics against values ---- */

/* Counts the null rows of a bitmap of nrow rows and finds the first row
 * that is not null (nrow when none).  False when a bit of a row that does
 * not exist is set. */
static bool count_nulls(const uint8_t* map, int32_t nrow, int32_t* ret_nnull, int32_t* ret_first) {
    const int32_t nb = (nrow + 7) / 8;
    int64_t n = 0;
    int32_t k = 0;
    for (; k + 8 <= nb; k += 8) {
        uint64_t w;
        memcpy(&w, map + k, 8);
        n += __builtin_popcountll(w);
    }
    for (; k < nb; k++) n += __builtin_popcount(map[k]);
    if ((nrow & 7) != 0 && (map[nb - 1] & (0xff >> (nrow & 7))) != 0) return false;
    *ret_nnull = (int32_t)n;
    *ret_first = nrow;
    for (k = 0; k < nb; k++) {
        if (map[k] != 0xff) {
            int32_t r = k * 8 + __builtin_clz((unsigned)(uint8_t)~map[k]) - 24;
            if (r < nrow) *ret_first = r;
            break;
        }
    }
    return true;
}

/* What the non-null values of a chunk showed. */
typedef struct seen_t {
    bool ordered; /* one that orders: not a NaN */
    bool outside; /* one below the minimum or above the maximum */
    bool badnull; /* texts: a null row whose slot is not the empty text */
} seen_t;

/* The smallest and largest value that is no NaN among the values of a
 * chunk without nulls, found a stretch at a time: a raw chunk is walked a
 * piece at a time as it is read and hashed, while the piece is in the
 * cache.  As the writer finds bounds: independent lanes of selects, which
 * the compiler turns into vector minimum and maximum instructions (a
 * select keeps the old value for a NaN).  Values in the first bytes of the
 * images, as their type stores them. */
typedef struct span_t {
    bool done;  /* every value of the chunk went in */
    bool any;   /* lo and hi hold values */
    tzl_datum_t lo, hi;
} span_t;

template <typename T>
static void span_add(span_t* s, const char* p, int64_t n) {
    auto at = [p](int64_t r) {
        T x;
        memcpy(&x, p + (size_t)r * sizeof(T), sizeof(T));
        return x;
    };
    int64_t r = 0;
    if (!s->any) {
        while (r < n && !(at(r) == at(r))) r++;
        if (r == n) return;
        T x = at(r++);
        memcpy(s->lo.raw, &x, sizeof x);
        memcpy(s->hi.raw, &x, sizeof x);
        s->any = true;
    }
    T lo, hi;
    memcpy(&lo, s->lo.raw, sizeof lo);
    memcpy(&hi, s->hi.raw, sizeof hi);
    tzl_num_widen(p, r, n, &lo, &hi);
    memcpy(s->lo.raw, &lo, sizeof lo);
    memcpy(s->hi.raw, &hi, sizeof hi);
}

/* Whether the values of stored type styp go through a span: the numbers
 * of fixed width. */
static bool span_type(int32_t styp) { return styp >= TZL_TYP_BOOL && styp <= TZL_TYP_DOUBLE; }

/* Adds the whole values in nb bytes at p, of a type span_type takes. */
static void span_update(span_t* s, int32_t styp, const char* p, int64_t nb) {
    switch (styp) {
    case TZL_TYP_BOOL: span_add<uint8_t>(s, p, nb); break;
    case TZL_TYP_INT16: span_add<int16_t>(s, p, nb / 2); break;
    case TZL_TYP_INT32: span_add<int32_t>(s, p, nb / 4); break;
    case TZL_TYP_INT64: span_add<int64_t>(s, p, nb / 8); break;
    case TZL_TYP_INT128: span_add<__int128>(s, p, nb / 16); break;
    case TZL_TYP_FLOAT: span_add<float>(s, p, nb / 4); break;
    case TZL_TYP_DOUBLE: span_add<double>(s, p, nb / 8); break;
    default: break;
    }
}

/* Fixed-width numbers against bounds lo and hi, compared as tzl_order.h
 * does (a NaN is neither below nor above anything, -0 equals 0); without
 * bounds the caller passes the type's whole range.  A chunk without nulls
 * goes through its span (walked already when span->done); one with nulls
 * row by row, branch-free. */
template <typename T>
static void seen_fixed(seen_t* s, const char* val, const uint8_t* map, int32_t nrow, span_t* span, T lo, T hi) {
    if (span) {
        if (!span->done) span_add<T>(span, val, nrow);
        T mn, mx;
        memcpy(&mn, span->lo.raw, sizeof mn);
        memcpy(&mx, span->hi.raw, sizeof mx);
        s->ordered = span->any;
        s->outside = span->any && (tzl_num_lt(mn, lo) || tzl_num_lt(hi, mx));
        return;
    }
    unsigned out = 0, ord = 0;
    for (int32_t r0 = 0; r0 < nrow; r0 += 8) {
        const unsigned b = map[r0 >> 3];
        const int32_t r1 = nrow - r0 < 8 ? nrow : r0 + 8;
        for (int32_t r = r0; r < r1; r++) {
            T x;
            memcpy(&x, val + (size_t)r * sizeof(T), sizeof(T));
            const unsigned keep = !(b & (0x80u >> (r - r0)));
            out |= keep & ((unsigned)tzl_num_lt(x, lo) | (unsigned)tzl_num_lt(hi, x));
            ord |= keep & (unsigned)(x == x);
        }
    }
    s->ordered = ord != 0;
    s->outside = out != 0;
}

static inline bool row_null(const uint8_t* map, int32_t r) { return map[r >> 3] & (0x80 >> (r & 7)); }

/* dec64 values against bounds lo and hi (null: none).  Values of one sign
 * and exponent order by their coefficients, as the writer places them:
 * while a value shares the scale of both bounds two integer tests place
 * it, any other goes through the full comparison. */
static void seen_dec64(seen_t* s, const char* val, const uint8_t* map, int32_t nrow, const decDouble* lo,
                       const decDouble* hi) {
    uint64_t scale = TZL_DEC_NOSCALE, klo = 0, khi = 0;
    if (lo) {
        uint64_t sl = tzl_dec64_scale(lo->longs);
        if (sl != TZL_DEC_NOSCALE && sl == tzl_dec64_scale(hi->longs)) {
            scale = sl;
            klo = tzl_dec64_coef(lo->longs);
            khi = tzl_dec64_coef(hi->longs);
        }
    }
    for (int32_t r = 0; r < nrow; r++) {
        if (row_null(map, r)) continue;
        decDouble d;
        memcpy(&d, val + (size_t)r * 8, 8);
        if (dpd_word_isnan(d.longs)) continue;
        s->ordered = true;
        if (!lo) continue;
        if (scale != TZL_DEC_NOSCALE && tzl_dec64_scale(d.longs) == scale) {
            uint64_t k = tzl_dec64_coef(d.longs);
            bool neg = d.longs >> 63;
            if (neg ? (k > klo || k < khi) : (k < klo || k > khi)) s->outside = true;
        } else if (tzl_cmp_dec64(&d, lo) < 0 || tzl_cmp_dec64(&d, hi) > 0) {
            s->outside = true;
        }
    }
}

static void seen_dec128(seen_t* s, const char* val, const uint8_t* map, int32_t nrow, const decQuad* lo,
                        const decQuad* hi) {
    for (int32_t r = 0; r < nrow; r++) {
        if (row_null(map, r)) continue;
        decQuad d;
        memcpy(&d, val + (size_t)r * 16, 16);
        if (tzl_dec128_isnan(&d)) continue;
        s->ordered = true;
        if (lo && (tzl_cmp_dec128(&d, lo) < 0 || tzl_cmp_dec128(&d, hi) > 0)) s->outside = true;
    }
}

/* Texts against images: an image holds a text's first 40 bytes, so a value
 * is compared on those, as the predicates compare images.  The page check
 * has passed: every text ends inside the values area.  The same walk checks
 * the slots of null rows for check_slots, which would walk again. */
static void seen_cstr(seen_t* s, const char* val, const uint8_t* map, int32_t nrow, const tzl_datum_t* lo,
                      const tzl_datum_t* hi) {
    const char* p = val;
    for (int32_t r = 0; r < nrow; r++) {
        const size_t len = strlen(p);
        if (!row_null(map, r)) {
            s->ordered = true;
            if (lo && (strncmp(p, lo->raw, TZL_CSTR_IMAGE_SZ) < 0 || strncmp(p, hi->raw, TZL_CSTR_IMAGE_SZ) > 0))
                s->outside = true;
        } else if (len) {
            s->badnull = true;
        }
        p += len + 1;
    }
}

/* The values of a checked page of stored type styp against bounds lo and
 * hi (null: none).  Bool values and bounds are 0 or 1 already
 * (check_slots, image_sound). */
static seen_t seen_values(int32_t styp, const tzl_page_t* pg, const uint8_t* map, span_t* span,
                          const tzl_datum_t* lo, const tzl_datum_t* hi) {
    seen_t s = {false, false, false};
    const char* val = pg->buf;
    const int32_t n = pg->nrow;
    const __int128 i128_max = (__int128)(((unsigned __int128)1 << 127) - 1);
    switch (styp) {
    case TZL_TYP_BOOL:
        seen_fixed<uint8_t>(&s, val, map, n, span, lo ? (uint8_t)lo->raw[0] : 0, hi ? (uint8_t)hi->raw[0] : 1);
        break;
    case TZL_TYP_INT16: seen_fixed<int16_t>(&s, val, map, n, span, lo ? lo->s : INT16_MIN, hi ? hi->s : INT16_MAX); break;
    case TZL_TYP_INT32: seen_fixed<int32_t>(&s, val, map, n, span, lo ? lo->i : INT32_MIN, hi ? hi->i : INT32_MAX); break;
    case TZL_TYP_INT64: seen_fixed<int64_t>(&s, val, map, n, span, lo ? lo->I : INT64_MIN, hi ? hi->I : INT64_MAX); break;
    case TZL_TYP_INT128:
        seen_fixed<__int128>(&s, val, map, n, span, lo ? lo->L : -i128_max - 1, hi ? hi->L : i128_max);
        break;
    case TZL_TYP_FLOAT: seen_fixed<float>(&s, val, map, n, span, lo ? lo->f : -INFINITY, hi ? hi->f : INFINITY); break;
    case TZL_TYP_DOUBLE:
        seen_fixed<double>(&s, val, map, n, span, lo ? lo->F : -INFINITY, hi ? hi->F : INFINITY);
        break;
    case TZL_TYP_DEC64: seen_dec64(&s, val, map, n, lo ? &lo->dec64 : nullptr, hi ? &hi->dec64 : nullptr); break;
    case TZL_TYP_DEC128: seen_dec128(&s, val, map, n, lo ? &lo->dec128 : nullptr, hi ? &hi->dec128 : nullptr); break;
    case TZL_TYP_CSTR: seen_cstr(&s, val, map, n, lo, hi); break;
    default: break;
    }
    return s;
}

/* Reads nb bytes at off of fd into dst a piece at a time, hashing the first
 * nhash of them while they are in the cache, and with a span, adding the
 * values in its first nval bytes (of stored type styp) to it likewise.
 * Pieces are a multiple of every value width, so no value is split.  TZL_OK
 * or TZL_ERR_IO (the extent lies inside the file, so a short read means it
 * changed or failed). */
static int read_hashed(int fd, int64_t off, char* dst, int64_t nb, int64_t nhash, uint32_t* ret_hash,
                       span_t* span, int32_t styp, int64_t nval) {
    XXH32_state_t hs;
    XXH32_reset(&hs, 0);
    for (int64_t done = 0; done < nb;) {
        int64_t n = nb - done < VERIFY_PIECE ? nb - done : VERIFY_PIECE;
        int64_t got = tzl_pread_full(fd, dst + done, n, off + done);
        if (got != n) {
            if (got >= 0) errno = EIO;
            return TZL_ERR_IO;
        }
        if (done < nhash) XXH32_update(&hs, dst + done, (size_t)(nhash - done < n ? nhash - done : n));
        if (span && done < nval) span_update(span, styp, dst + done, nval - done < n ? nval - done : n);
        done += n;
    }
    *ret_hash = XXH32_digest(&hs);
    return TZL_OK;
}

/* Whether the value of row r of a fixed-width area is a NaN. */
static bool value_isnan(int32_t styp, const char* val, int32_t r) {
    int32_t w = tzl_typlen((tzl_typ_t)styp);
    if (w <= 0) return false;
    tzl_datum_t d;
    memset(&d, 0, sizeof d);
    memcpy(d.raw, val + (size_t)r * (size_t)w, (size_t)w);
    return tzl_datum_isnan(styp, &d);
}

/* Whether every null row of a packed area of T holds want.  Only the set
 * bits are visited: a chunk costs its bitmap and its nulls. */
template <typename T>
static bool null_slots_hold(const char* val, const uint8_t* map, int32_t nrow, T want) {
    const int32_t nb = (nrow + 7) / 8;
    for (int32_t k = 0; k < nb; k++) {
        for (unsigned m = map[k]; m != 0;) {
            const int32_t j = __builtin_clz(m) - 24;
            m &= ~(0x80u >> j);
            T x;
            memcpy(&x, val + ((size_t)k * 8 + (size_t)j) * sizeof(T), sizeof(T));
            if (x != want) return false;
        }
    }
    return true;
}

/* Whether every null row of a page holds its type's null. */
static bool null_slots_sound(int32_t styp, const tzl_page_t* pg, const uint8_t* map, bool texts_seen) {
    const int32_t n = pg->nrow;
    const char* v = pg->buf;
    switch (styp) {
    case TZL_TYP_BOOL: return null_slots_hold<uint8_t>(v, map, n, 0);
    case TZL_TYP_INT16: return null_slots_hold<uint16_t>(v, map, n, 0);
    case TZL_TYP_INT32:
    case TZL_TYP_FLOAT: return null_slots_hold<uint32_t>(v, map, n, 0);
    case TZL_TYP_INT64:
    case TZL_TYP_DOUBLE: return null_slots_hold<uint64_t>(v, map, n, 0);
    case TZL_TYP_INT128: return null_slots_hold<unsigned __int128>(v, map, n, 0);
    case TZL_TYP_DEC64: return null_slots_hold<uint64_t>(v, map, n, DEC64_ZERO_IMAGE);
    case TZL_TYP_DEC128:
        return null_slots_hold<unsigned __int128>(v, map, n, (unsigned __int128)DEC128_ZERO_HIGH << 64);
    case TZL_TYP_CSTR:
        if (texts_seen) return true;
        for (int32_t r = 0; r < n; r++) {
            const size_t len = strlen(v);
            if (len && row_null(map, r)) return false;
            v += len + 1;
        }
        return true;
    case TZL_TYP_BYTEA:
        for (int32_t r = 0; r < n; r++) {
            const int32_t len = le32_load(v);
            if (len && row_null(map, r)) return false;
            v += 4 + (size_t)len;
        }
        return true;
    default: return false;
    }
}

static const char* const BAD_NULL_SLOT = "a null row's slot not its type's null";

/* The slots of a page that passed the page check and whose bitmap counts
 * nnull nulls: a bool is 0 or 1 (it is read as true, yet orders above the
 * predicates' 1), and a null row holds its type's null (zero, decimal
 * zero, the empty text, length 0), so that every file says one thing for
 * a null whoever reads its slot.  Texts are left to seen_cstr when
 * texts_seen: its walk checks them.  Null when sound, else what is not. */
static const char* check_slots(int32_t styp, const tzl_page_t* pg, const uint8_t* map, int32_t nnull,
                               bool texts_seen) {
    const uint8_t* val = (const uint8_t*)pg->buf;
    const int32_t n = pg->nrow;
    if (styp == TZL_TYP_BOOL) {
        unsigned over = 0;
        for (int32_t r = 0; r < n; r++) over |= val[r] & 0xfe;
        if (over) return "a bool value not 0 or 1";
    }
    if (nnull == 0) return NULL;
    if (!null_slots_sound(styp, pg, map, texts_seen)) return BAD_NULL_SLOT;
    return NULL;
}

/* A chunk's null count and bounds against the page that passed the page
 * check, then merged into its column's sums.
 *   - nnull is the count of null bits; bits of rows that do not exist are 0.
 *   - A column with nflag, a bytea column, and a chunk without a value that
 *     orders (all null, or only NaNs) have no bounds; every other chunk
 *     has them, and every non-null value lies within them.
 *   - Bounds that are NaNs order nothing (the predicates never prune by
 *     them): they are what a writer keeps when a chunk's first non-null
 *     value is a NaN, and only then are they accepted. */
static int check_stats(verify_t* v, int64_t g, int32_t c, const colmeta_t* cm, const tzl_page_t* pg,
                       span_t* span) {
    const int32_t styp = TZL_TYP_STORED(v->sc->coldef[c].typ);
    const uint8_t* map = (const uint8_t*)pg->buf + pg->nmapoff;
    int32_t nnull, first;
    if (!count_nulls(map, pg->nrow, &nnull, &first)) return refuse_chunk(v, g, c, "null bit of a row past the last");
    if (nnull != cm->nnull) return refuse_chunk(v, g, c, "nnull not the count of its null bits");
    const bool bounded = !flag_set(&v->sc->coldef[c].nflag) && styp != TZL_TYP_BYTEA;
    const char* bad = check_slots(styp, pg, map, nnull, bounded);
    if (bad) return refuse_chunk(v, g, c, bad);
    colsum_t* s = &v->col[c];
    s->nnull += nnull;

    const bool has = cm->hasminmax != 0;
    if (!bounded) return has ? refuse_chunk(v, g, c, "minimum and maximum on a column that keeps none") : TZL_OK;
    const bool lo_nan = has && tzl_datum_isnan(styp, &cm->minval);
    const bool hi_nan = has && tzl_datum_isnan(styp, &cm->maxval);
    const bool ordered_bounds = has && !lo_nan && !hi_nan;
    seen_t seen = seen_values(styp, pg, map, nnull == 0 ? span : nullptr, ordered_bounds ? &cm->minval : nullptr,
                              ordered_bounds ? &cm->maxval : nullptr);
    if (seen.badnull) return refuse_chunk(v, g, c, BAD_NULL_SLOT);
    if (!has) return seen.ordered ? refuse_chunk(v, g, c, "no minimum and maximum over its values") : TZL_OK;
    if (!ordered_bounds) {
        if (!lo_nan || !hi_nan || first >= pg->nrow || !value_isnan(styp, pg->buf, first))
            return refuse_chunk(v, g, c, "NaN bound not over a first value that is a NaN");
    } else if (!seen.ordered) {
        return refuse_chunk(v, g, c, "minimum and maximum over no value that orders");
    } else if (seen.outside) {
        return refuse_chunk(v, g, c, "a value outside its minimum and maximum");
    }

    s->bounds = true;
    if (lo_nan) {
        s->lo_nan = true;
    } else if (!s->lo_set || tzl_image_cmp(styp, &cm->minval, &s->lo) < 0) {
        s->lo = cm->minval;
        s->lo_set = true;
    }
    if (hi_nan) {
        s->hi_nan = true;
    } else if (!s->hi_set || tzl_image_cmp(styp, &cm->maxval, &s->hi) > 0) {
        s->hi = cm->maxval;
        s->hi_set = true;
    }
    return TZL_OK;
}

/* A column bound against its chunks': a NaN when some chunk's is one (a
 * writer that met it first keeps it), else equal in value to the smallest
 * (largest) chunk bound that is no NaN. */
static bool bound_agrees(int32_t styp, const tzl_datum_t* b, bool nan_seen, bool set, const tzl_datum_t* want) {
    if (tzl_datum_isnan(styp, b)) return nan_seen;
    return set && tzl_image_cmp(styp, b, want) == 0;
}

static int check_colstats(verify_t* v) {
    tzl_scan_t* sc = v->sc;
    for (int32_t c = 0; c < sc->schema.ncol; c++) {
        const colstat_t* cs = &sc->colstat[c];
        const colsum_t* s = &v->col[c];
        const int32_t styp = TZL_TYP_STORED(sc->coldef[c].typ);
        if (cs->nnull != s->nnull)
            return refuse_colstat(v, c, "nnull not the sum of its chunks'");
        if ((cs->hasminmax != 0) != s->bounds)
            return refuse_colstat(v, c,
                                  s->bounds ? "no minimum and maximum over chunks with them"
                                            : "minimum and maximum over chunks without them");
        if (s->bounds && !(bound_agrees(styp, &cs->minval, s->lo_nan, s->lo_set, &s->lo) &&
                           bound_agrees(styp, &cs->maxval, s->hi_nan, s->hi_set, &s->hi)))
            return refuse_colstat(v, c, "minimum or maximum not its chunks'");
    }
    return TZL_OK;
}

/* Step 3 for chunk c of row group g, whose record passed check_layout. */
static int check_chunk(verify_t* v, int64_t g, int32_t c) {
    tzl_scan_t* sc = v->sc;
    colmeta_t cm;
    scan_colmeta(sc, g, c, &cm);
    const bool z = cm.zbyte < cm.nbyte;
    const int fd = sc->split_mode ? sc->split_fd[c] : sc->fd;
    const int64_t nread = sc->split_mode ? cm.zbyte : align8_64(cm.zbyte);
    tzl_page_t* pg = (tzl_page_t*)v->pbuf;
    char* dst = z ? v->zbuf : pg->buf;
    /* A raw chunk whose record counts no null is walked as it is read; the
     * count is checked against the bitmap before the walk is used. */
    const int32_t styp = TZL_TYP_STORED(sc->coldef[c].typ);
    span_t span;
    span.any = false;
    span.done = !z && cm.nnull == 0 && span_type(styp) && !flag_set(&sc->coldef[c].nflag);
    uint32_t hash;
    int rc = read_hashed(fd, cm.file_offset, dst, nread, cm.zbyte, &hash, span.done ? &span : nullptr, styp,
                         cm.nmapoff);
    if (rc != TZL_OK)
        return refuse(v, rc, "column %s, row group %lld: cannot read its chunk: %s", colname(v, c), (long long)g,
                      strerror(errno));
    if (hash != (uint32_t)cm.hash) return refuse_chunk(v, g, c, "chunk hash mismatch");
    if (!zero_bytes(dst, (size_t)cm.zbyte, (size_t)nread)) return refuse_chunk(v, g, c, "padding not zero");
    if (z && LZ4_decompress_safe(v->zbuf, pg->buf, cm.zbyte, cm.nbyte) != cm.nbyte)
        return refuse_chunk(v, g, c, "compressed chunk does not decode to nbyte bytes");

    scan_page_header(pg, sc, c, &cm, cm.nbyte);
    if (tzl_page_check(pg) != TZL_OK)
        return refuse_chunk(v, g, c, "values and null map do not fill the chunk as its rows say");
    return check_stats(v, g, c, &cm, pg, &span);
}

/* One of the 14 type codes the format knows: a stored type alone, or one
 * of the logical types over its own stored type.  Any other code has a
 * stored type a reader could step over but a meaning none can name. */
static bool type_known(tzl_typ_t typ) { return strcmp(tzl_typ_str(typ), "unknown") != 0; }

int tzl_verify_ex(const char* path, char* why, size_t whysz) {
    verify_t v = {nullptr, nullptr, nullptr, nullptr, why, why ? whysz : 0, {0}};
    if (v.whysz) why[0] = 0;
    int rc = tzl_scan_open(&v.sc, path);
    if (rc == TZL_ERR_FORMAT) return refuse(&v, rc, "bad header, trailer or footer");
    if (rc != TZL_OK) return refuse_rc(&v, rc, "cannot read the file");
    tzl_scan_t* sc = v.sc;
    const int32_t ncol = sc->schema.ncol;

    if (!sc->split_mode &&
        XXH32(sc->schema_buf, (size_t)sc->schema_bufsz, 0) != (uint32_t)sc->schema_hash)
        return verify_ret(refuse(&v, TZL_ERR_FORMAT, "footer hash mismatch"), &v);
    if (ncol < 1) return verify_ret(refuse(&v, TZL_ERR_FORMAT, "no columns"), &v);
    for (int32_t c = 0; c < ncol; c++)
        if (!type_known(sc->coldef[c].typ))
            return verify_ret(refuse(&v, TZL_ERR_FORMAT, "unknown type 0x%x of column %s",
                                     (unsigned)sc->coldef[c].typ, colname(&v, c)),
                              &v);
    if ((rc = check_fields(&v)) != TZL_OK) return verify_ret(rc, &v);
    if (!(v.col = (colsum_t*)mpool_calloc(sc->mpool, sizeof(colsum_t) * (size_t)ncol)))
        return verify_ret(refuse_rc(&v, TZL_ERR_NOMEM, ""), &v);
    if (sc->split_mode) {
        for (int32_t c = 0; c < ncol; c++)
            if ((rc = tzl_scan_open_colfile(sc, c)) != TZL_OK)
                return verify_ret(refuse(&v, rc, "column %s: cannot open its column file: %s", colname(&v, c),
                                         strerror(errno)),
                                  &v);
    }

    int64_t zmax = 0, pmax = 0;
    if ((rc = check_layout(&v, &zmax, &pmax)) != TZL_OK) return verify_ret(rc, &v);
    if (!(v.zbuf = (char*)malloc((size_t)zmax + 8)) || !(v.pbuf = (char*)malloc(TZL_PAGE_HDRSZ + (size_t)pmax + 8)))
        return verify_ret(refuse_rc(&v, TZL_ERR_NOMEM, ""), &v);
    if (sc->split_mode) {
        for (int32_t c = 0; c < ncol; c++) (void)posix_fadvise(sc->split_fd[c], 0, 0, POSIX_FADV_SEQUENTIAL);
    } else {
        (void)posix_fadvise(sc->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    /* File order (row group by row group, column by column): one pass from
     * front to back over a file. */
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++)
        for (int32_t c = 0; c < ncol; c++)
            if ((rc = check_chunk(&v, g, c)) != TZL_OK) return verify_ret(rc, &v);
    return verify_ret(check_colstats(&v), &v);
}

int tzl_verify(const char* path) { return tzl_verify_ex(path, NULL, 0); }
