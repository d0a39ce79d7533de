/* tzl_stats.cc: a chunk's bounds at its flush, its statistics images and
 * their merge into the column statistics.  The bounds of texts and decimals
 * were placed row by row (tzl_stats.h); the other fixed-width types are
 * found here in one pass, which costs less than a comparison per append.
 */
#include <math.h>
#include <string.h>

#include <type_traits>

#include "tzl_stats.h"

/* Bounds of a numeric column, found when its chunk is flushed: one pass over
 * the values in row order, skipping nulls and NaNs (a NaN orders with
 * nothing: as a bound it would make every condition on the column prune the
 * group), with strict comparisons so that among equal values (+0 and -0)
 * the first keeps its place.  A tight loop over the finished buffer costs
 * less than a comparison in every append. */
template <typename T, bool Nulls>
static void scan_bounds(colbuf_t* cb) {
    int32_t n = cb->nrow, ilo = -1, ihi = -1, r = 0;
    const char* p = cb->buf;
    T lo{}, hi{};
    for (; r < n && ilo < 0; r++) {
        if (Nulls && (cb->nmap[r >> 3] & (0x80 >> (r & 7)))) continue;
        memcpy(&lo, p + (size_t)r * sizeof(T), sizeof(T));
        if constexpr (std::is_floating_point<T>::value) {
            if (isnan(lo)) continue;
        }
        hi = lo;
        ilo = ihi = r;
    }
    for (; r < n; r++) {
        if (Nulls && (cb->nmap[r >> 3] & (0x80 >> (r & 7)))) continue;
        T v;
        memcpy(&v, p + (size_t)r * sizeof(T), sizeof(T));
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

/* The same bounds for a chunk without nulls, block by block: the lowest and
 * highest value of a block come from independent lanes of selects, which
 * the compiler turns into vector minimum and maximum instructions (a select
 * keeps the old bound for a NaN, as the strict test above does).  A block
 * moves a bound only when it holds a value strictly beyond it, so the block
 * kept for each bound is the first holding a value equal to it; the first
 * equal row in that block is the row the row-by-row test would keep (a
 * later equal value, -0 after +0, never moves a bound). */
template <typename T>
static void scan_bounds_dense(colbuf_t* cb) {
    enum { LANES = 32 / sizeof(T) > 1 ? 32 / sizeof(T) : 2, BLOCK = 1024 };
    const int32_t n = cb->nrow;
    const char* p = cb->buf;
    auto at = [p](int32_t r) {
        T v;
        memcpy(&v, p + (size_t)r * sizeof(T), sizeof(T));
        return v;
    };
    int32_t r0 = 0;
    if constexpr (std::is_floating_point<T>::value) {
        while (r0 < n && isnan(at(r0))) r0++;
    }
    cb->imin = cb->imax = -1;
    if (r0 >= n) return;
    T lo = at(r0), hi = lo;
    int32_t blo = r0, bhi = r0; /* first row of the block kept for each bound */
    for (int32_t b = r0; b < n; b += BLOCK) {
        const int32_t e = n - b < BLOCK ? n : b + BLOCK;
        T l[LANES], h[LANES];
        for (int k = 0; k < LANES; k++) l[k] = h[k] = lo;
        int32_t r = b;
        for (; r + LANES <= e; r += LANES) {
            T v[LANES];
            memcpy(v, p + (size_t)r * sizeof(T), sizeof v);
            for (int k = 0; k < LANES; k++) {
                l[k] = tzl_num_lt(v[k], l[k]) ? v[k] : l[k];
                h[k] = tzl_num_lt(h[k], v[k]) ? v[k] : h[k];
            }
        }
        for (; r < e; r++) {
            T v = at(r);
            l[0] = tzl_num_lt(v, l[0]) ? v : l[0];
            h[0] = tzl_num_lt(h[0], v) ? v : h[0];
        }
        T bl = l[0], bh = h[0];
        for (int k = 1; k < LANES; k++) {
            bl = tzl_num_lt(l[k], bl) ? l[k] : bl;
            bh = tzl_num_lt(bh, h[k]) ? h[k] : bh;
        }
        if (tzl_num_lt(bl, lo)) {
            lo = bl;
            blo = b;
        }
        if (tzl_num_lt(hi, bh)) {
            hi = bh;
            bhi = b;
        }
    }
    /* neither below nor above the bound: equal to it (a NaN is unequal to
     * both, and neither bound is a NaN) */
    auto first_equal = [&](int32_t b, T x) {
        for (int32_t r = b; r < n; r++) {
            T v = at(r);
            if (!tzl_num_lt(v, x) && !tzl_num_lt(x, v) && v == v) return r;
        }
        return (int32_t)-1;
    };
    cb->imin = first_equal(blo, lo);
    cb->imax = first_equal(bhi, hi);
}

template <typename T>
static void scan_bounds(colbuf_t* cb) {
    if (cb->nnull)
        scan_bounds<T, true>(cb);
    else
        scan_bounds_dense<T>(cb);
}

/* Sets imin and imax of a numeric column from its buffered rows, as a
 * comparison per appended row would have set them; other columns keep
 * theirs. */
static void numeric_bounds(colbuf_t* cb) {
    if (cb->nflag) return;
    switch (cb->styp) {
    case TZL_TYP_BOOL: scan_bounds<int8_t>(cb); break;
    case TZL_TYP_INT16: scan_bounds<int16_t>(cb); break;
    case TZL_TYP_INT32: scan_bounds<int32_t>(cb); break;
    case TZL_TYP_INT64: scan_bounds<int64_t>(cb); break;
    case TZL_TYP_INT128: scan_bounds<__int128>(cb); break;
    case TZL_TYP_FLOAT: scan_bounds<float>(cb); break;
    case TZL_TYP_DOUBLE: scan_bounds<double>(cb); break;
    default: break; /* tracked as rows come */
    }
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
    numeric_bounds(cb);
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

