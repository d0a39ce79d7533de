/* The writer's statistics.  Internal.
 *
 * A chunk's minimum and maximum are positions in its column buffer (imin,
 * imax; -1 when the chunk has no non-null value that orders):
 *   - texts and decimals are placed row by row as tzl_append stores them
 *     (the trackers below, inlined into the store pass);
 *   - the other fixed-width types are found by scanning the values a
 *     stretch at a time: every SCAN_ROWS appended rows while they are
 *     still in the cache, and the rest when the chunk is flushed
 *     (tzl_stats_scan, tzl_stats_chunk).
 * At the flush the two positions become the chunk record's images, and
 * the images are merged into the column statistics.  Every comparison is
 * tzl_order.h's, the one the scanner's predicates use.
 *
 * A NaN never becomes a bound: it orders with nothing, and as a bound it
 * would make every condition on the column prune the group.
 */
#ifndef TZL_STATS_H
#define TZL_STATS_H

#include <stdint.h>
#include <string.h>

#include "tzl_order.h"
#include "tzl_writer.h"

/* Bounds of the chunk of buffer cb at its flush: finds those of a numeric
 * column, writes the chunk record's images and hasminmax, adds the null
 * count to the column statistics and the chunk record, and merges the
 * chunk's bounds into the column statistics.  TZL_OK, or TZL_ERR_INTERNAL
 * for bounds on a type without order. */
int tzl_stats_chunk(colstat_t* st, colmeta_t* cm, colbuf_t* cb);

/* Whether the bounds of buffer cb are found by tzl_stats_scan: numbers
 * with bounds. */
bool tzl_stats_scanned(const colbuf_t* cb);

/* Continues the bounds of such a buffer over the rows appended since the
 * last scan (scanned up to nrow). */
void tzl_stats_scan(colbuf_t* cb);

/* Text stored at byte offset pos of cb's buffer (dst = buf + pos). */
static inline void tzl_stats_track_cstr(colbuf_t* cb, const char* dst, int32_t pos) {
    if (cb->imin < 0) {
        cb->imin = cb->imax = pos;
    } else if (tzl_cmp_cstr(dst, cb->buf + cb->imin) < 0) {
        cb->imin = pos;
    } else if (tzl_cmp_cstr(dst, cb->buf + cb->imax) > 0) {
        cb->imax = pos;
    }
}

static inline uint64_t tzl_dec64_at(const colbuf_t* cb, int32_t pos) {
    uint64_t w;
    memcpy(&w, cb->buf + (size_t)pos * 8, 8);
    return w;
}

/* dec64 value w stored at slot pos.  Values of one sign and one exponent
 * order by their coefficients (reversed when negative), and equal
 * coefficients are equal values; a column mostly holds one scale, so while
 * both bounds share the new value's, one decoding and two integer tests
 * place it.  Any other value goes through the full comparison, and the
 * shared scale is worked out again when a bound moves. */
static inline void tzl_stats_track_dec64(colbuf_t* cb, uint64_t w, int32_t pos) {
    if (dpd_word_isnan(w)) return;
    if (cb->imin < 0) {
        cb->imin = cb->imax = pos;
        cb->dscale = tzl_dec64_scale(w);
        cb->dlo = cb->dhi = cb->dscale == TZL_DEC_NOSCALE ? 0 : tzl_dec64_coef(w);
        return;
    }
    uint64_t sc = tzl_dec64_scale(w);
    if (sc != TZL_DEC_NOSCALE && sc == cb->dscale) {
        uint64_t c = tzl_dec64_coef(w);
        bool neg = w >> 63;
        if (neg ? c > cb->dlo : c < cb->dlo) {
            cb->imin = pos;
            cb->dlo = c;
        } else if (neg ? c < cb->dhi : c > cb->dhi) {
            cb->imax = pos;
            cb->dhi = c;
        }
        return;
    }
    decDouble v, lo, hi;
    v.longs = w;
    lo.longs = tzl_dec64_at(cb, cb->imin);
    if (tzl_cmp_dec64(&v, &lo) < 0) {
        cb->imin = pos;
    } else {
        hi.longs = tzl_dec64_at(cb, cb->imax);
        if (tzl_cmp_dec64(&v, &hi) <= 0) return;
        cb->imax = pos;
    }
    uint64_t wl = tzl_dec64_at(cb, cb->imin), wh = tzl_dec64_at(cb, cb->imax);
    uint64_t sl = tzl_dec64_scale(wl);
    cb->dscale = sl == tzl_dec64_scale(wh) ? sl : TZL_DEC_NOSCALE;
    if (cb->dscale != TZL_DEC_NOSCALE) {
        cb->dlo = tzl_dec64_coef(wl);
        cb->dhi = tzl_dec64_coef(wh);
    }
}

/* dec128 value stored at slot pos (dst = its 16 bytes in the buffer). */
static inline void tzl_stats_track_dec128(colbuf_t* cb, const char* dst, int32_t pos) {
    decQuad v, lo, hi;
    memcpy(&v, dst, sizeof v);
    if (tzl_dec128_isnan(&v)) return;
    if (cb->imin < 0) {
        cb->imin = cb->imax = pos;
        return;
    }
    memcpy(&lo, cb->buf + (size_t)cb->imin * sizeof(decQuad), sizeof(decQuad));
    if (tzl_cmp_dec128(&v, &lo) < 0) {
        cb->imin = pos;
        return;
    }
    memcpy(&hi, cb->buf + (size_t)cb->imax * sizeof(decQuad), sizeof(decQuad));
    if (tzl_cmp_dec128(&v, &hi) > 0) cb->imax = pos;
}

#endif
