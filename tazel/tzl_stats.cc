/* A chunk's bounds at its flush, its statistics images and
 * their merge into the column statistics.  The bounds of texts and decimals
 * were placed row by row (tzl_stats.h); the other fixed-width types are
 * found here by scanning stretches of values, which costs less than a
 * comparison per append.
 */
#include <math.h>
#include <string.h>

#include <type_traits>

#include "tzl_stats.h"

/* Bounds of a numeric column, found a stretch of rows at a time: while
 * rows are appended (tzl_stats_scan, every SCAN_ROWS rows, over values
 * still in the cache) and for the rest when the chunk is flushed.  Each
 * stretch continues the bounds at imin and imax exactly as a comparison per
 * row would: in row order, skipping nulls and NaNs (a NaN orders with
 * nothing: as a bound it would make every condition on the column prune
 * the group), with strict comparisons so that among equal values (+0 and
 * -0) the first keeps its place. */
template <typename T>
static inline T value_at(const char* p, int32_t r) {
    T v;
    memcpy(&v, p + (size_t)r * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
static inline bool is_nan(T v) {
    if constexpr (std::is_floating_point<T>::value)
        return isnan(v);
    else
        return false;
}

/* Rows r0..r1-1 of a buffer with nulls, one by one. */
template <typename T>
static void scan_rows(colbuf_t* cb, int32_t r, int32_t r1) {
    const char* p = cb->buf;
    for (; r < r1 && cb->imin < 0; r++) {
        if (cb->nmap[r >> 3] & (0x80 >> (r & 7))) continue;
        if (is_nan(value_at<T>(p, r))) continue;
        cb->imin = cb->imax = r;
    }
    if (r >= r1) return;
    T lo = value_at<T>(p, cb->imin), hi = value_at<T>(p, cb->imax);
    int32_t ilo = cb->imin, ihi = cb->imax;
    for (; r < r1; r++) {
        if (cb->nmap[r >> 3] & (0x80 >> (r & 7))) continue;
        T v = value_at<T>(p, r);
        /* a NaN is neither lower nor higher: it falls through both tests */
        if (tzl_num_lt(v, lo)) {
            lo = v;
            ilo = r;
        } else if (tzl_num_lt(hi, v)) {
            hi = v;
            ihi = r;
        }
    }
    cb->imin = ilo;
    cb->imax = ihi;
}

/* The same for rows without nulls, block by block: the lowest and highest
 * value of a block come from independent lanes of selects, which the
 * compiler turns into vector minimum and maximum instructions (a select
 * keeps the old bound for a NaN, as the strict test does).  A block moves
 * a bound only when it holds a value strictly beyond it, and then the bound
 * goes to the block's first row equal to that value: the row the row-by-row
 * test would keep (a later equal value, -0 after +0, never moves a bound). */
template <typename T>
static void scan_dense(colbuf_t* cb, int32_t r0, int32_t r1) {
    enum { BLOCK = 1024 };
    const char* p = cb->buf;
    if (cb->imin < 0) {
        while (r0 < r1 && is_nan(value_at<T>(p, r0))) r0++;
        if (r0 >= r1) return;
        cb->imin = cb->imax = r0++;
    }
    T lo = value_at<T>(p, cb->imin), hi = value_at<T>(p, cb->imax);
    /* neither below nor above x: equal to it (a NaN is unequal to both,
     * and x is no NaN); the block holds such a row */
    auto first_equal = [p](int32_t b, int32_t e, T x) {
        for (int32_t r = b; r < e; r++) {
            T v = value_at<T>(p, r);
            if (!tzl_num_lt(v, x) && !tzl_num_lt(x, v) && v == v) return r;
        }
        return (int32_t)-1;
    };
    for (int32_t b = r0; b < r1; b += BLOCK) {
        const int32_t e = r1 - b < BLOCK ? r1 : b + BLOCK;
        T bl = lo, bh = hi;
        tzl_num_widen(p, b, e, &bl, &bh);
        if (tzl_num_lt(bl, lo)) {
            lo = bl;
            cb->imin = first_equal(b, e, bl);
        }
        if (tzl_num_lt(hi, bh)) {
            hi = bh;
            cb->imax = first_equal(b, e, bh);
        }
    }
}

template <typename T>
static void scan_bounds(colbuf_t* cb) {
    int32_t r0 = cb->scanned, r1 = cb->nrow;
    if (r0 >= r1) return;
    /* nnull counts the nulls of all buffered rows: none there, none in
     * the stretch */
    if (cb->nnull)
        scan_rows<T>(cb, r0, r1);
    else
        scan_dense<T>(cb, r0, r1);
    cb->scanned = r1;
}

void tzl_stats_scan(colbuf_t* cb) {
    switch (cb->styp) {
    case TZL_TYP_BOOL: scan_bounds<int8_t>(cb); break;
    case TZL_TYP_INT16: scan_bounds<int16_t>(cb); break;
    case TZL_TYP_INT32: scan_bounds<int32_t>(cb); break;
    case TZL_TYP_INT64: scan_bounds<int64_t>(cb); break;
    case TZL_TYP_INT128: scan_bounds<__int128>(cb); break;
    case TZL_TYP_FLOAT: scan_bounds<float>(cb); break;
    case TZL_TYP_DOUBLE: scan_bounds<double>(cb); break;
    default: break;
    }
}

/* Whether the bounds of a column are found by scanning its values rather
 * than placed row by row: numbers with bounds. */
bool tzl_stats_scanned(const colbuf_t* cb) {
    return !cb->nflag && cb->styp != TZL_TYP_BYTEA && cb->styp != TZL_TYP_CSTR &&
           cb->styp != TZL_TYP_DEC64 && cb->styp != TZL_TYP_DEC128;
}

/* The image of the value at position pos of a buffer: the stored bytes in a
 * zeroed 48-byte datum; a bool as 0 or 1, a text cut to 40 bytes. */
static int value_image(tzl_datum_t* img, const colbuf_t* cb, int32_t pos) {
    memset(img, 0, sizeof *img);
    const char* p;
    switch (cb->styp) {
    case TZL_TYP_BOOL:
        img->raw[0] = cb->buf[pos] != 0;
        return TZL_OK;
    case TZL_TYP_CSTR:
        p = cb->buf + pos;
        memcpy(img->raw, p, strnlen(p, TZL_CSTR_IMAGE_SZ));
        return TZL_OK;
    case TZL_TYP_INT16:
    case TZL_TYP_INT32:
    case TZL_TYP_INT64:
    case TZL_TYP_INT128:
    case TZL_TYP_FLOAT:
    case TZL_TYP_DOUBLE:
    case TZL_TYP_DEC64:
    case TZL_TYP_DEC128:
        memcpy(img->raw, cb->buf + (size_t)pos * (size_t)cb->width, (size_t)cb->width);
        return TZL_OK;
    default: /* bytea keeps no bounds */
        return TZL_ERR_INTERNAL;
    }
}

int tzl_stats_chunk(colstat_t* st, colmeta_t* cm, colbuf_t* cb) {
    if (tzl_stats_scanned(cb)) tzl_stats_scan(cb);
    st->nnull += cb->nnull;
    if (cb->imin >= 0) {
        bool first = !st->hasminmax;
        st->hasminmax = 1;
        cm->hasminmax = 1;
        int rc = value_image(&cm->minval, cb, cb->imin);
        if (rc == TZL_OK) rc = value_image(&cm->maxval, cb, cb->imax);
        if (rc) return rc;
        if (first) {
            st->minval = cm->minval;
            st->maxval = cm->maxval;
        } else {
            if (tzl_image_cmp(cb->styp, &cm->minval, &st->minval) < 0) st->minval = cm->minval;
            if (tzl_image_cmp(cb->styp, &cm->maxval, &st->maxval) > 0) st->maxval = cm->maxval;
        }
    }
    cm->nnull = cb->nnull;
    return TZL_OK;
}

