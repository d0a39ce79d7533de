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

/* The same bounds for a chunk without nulls, in two passes that set the
 * same positions: the lowest and highest values first, in a loop of
 * selects that the compiler turns into vector minimum and maximum
 * instructions (each select keeps the old bound for a NaN, as the strict
 * test above does), then the first row equal to each.  The first row equal
 * to the minimum is the row where the strict test last moved it: a later
 * equal value (-0 after +0) never moves a bound. */
template <typename T>
static void scan_bounds_dense(colbuf_t* cb) {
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
    for (int32_t r = r0 + 1; r < n; r++) {
        T v = at(r);
        lo = tzl_num_lt(v, lo) ? v : lo;
        hi = tzl_num_lt(hi, v) ? v : hi;
    }
    int32_t ilo = -1, ihi = -1;
    for (int32_t r = r0; r < n && (ilo < 0 || ihi < 0); r++) {
        T v = at(r);
        /* neither below nor above the bound: equal to it (a NaN is unequal
         * to both, and neither bound is a NaN) */
        if (ilo < 0 && !tzl_num_lt(v, lo) && !tzl_num_lt(lo, v) && v == v) ilo = r;
        if (ihi < 0 && !tzl_num_lt(v, hi) && !tzl_num_lt(hi, v) && v == v) ihi = r;
    }
    cb->imin = ilo;
    cb->imax = ihi;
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

