/* The row cursor over the pages of one fetch.
 *
 * Every page is checked whole before the first value is read, so a started
 * cursor can only fail when its caller steps past the last row.  Each step
 * still bounds itself by the values area: it costs a comparison, and a
 * caller's slip then ends in a status instead of a read past the page.
 */
#include <string.h>

#include "tzl.h"

/* A step past a page: the status keeps the first error. */
static int past_page(tzl_rowcur_t* cur) {
    tzl_rowcur_fail(cur, TZL_ERR_FORMAT);
    return TZL_ERR_FORMAT;
}

/* Leaves page cursors from..ncap with no value to take: an empty values
 * area over a real (empty) string, so even a bounded search is given a
 * valid pointer. */
static void empty_from(tzl_rowcur_t* cur, int from) {
    for (int k = from; k < cur->ncap; k++) {
        tzl_colcur_t* c = &cur->col[k];
        c->val = "";
        c->nmap = (const uint8_t*)c->val;
        c->width = -2;
        c->off = c->end = c->row = 0;
    }
}

void tzl_rowcur_init(tzl_rowcur_t* cur, tzl_colcur_t* col, int ncap) {
    cur->col = col;
    cur->ncap = ncap > 0 ? ncap : 0;
    cur->npage = 0;
    cur->nrow = 0;
    cur->badpage = -1;
    cur->status = TZL_OK;
    empty_from(cur, 0);
}

int tzl_rowcur_start(tzl_rowcur_t* cur, int npage, tzl_page_t* const* page) {
    cur->npage = 0;
    cur->nrow = 0;
    cur->badpage = -1;
    if (npage < 0 || npage > cur->ncap || (npage > 0 && !page)) {
        empty_from(cur, 0);
        return cur->status = TZL_ERR_INVAL;
    }
    int32_t nrow = npage > 0 && page[0] ? page[0]->nrow : 0;
    for (int k = 0; k < npage; k++) {
        const tzl_page_t* p = page[k];
        /* The page check vouches for each page alone; reading rows across
         * pages also needs them to agree on the row count. */
        if (!p || tzl_page_check(p) != TZL_OK || p->nrow != nrow) {
            cur->badpage = k;
            empty_from(cur, 0);
            return cur->status = TZL_ERR_FORMAT;
        }
        tzl_colcur_t* c = &cur->col[k];
        c->val = p->buf;
        c->nmap = (const uint8_t*)p->buf + p->nmapoff;
        c->width = tzl_typlen((tzl_typ_t)p->typ);
        c->off = 0;
        c->end = p->nmapoff;
        c->row = 0;
    }
    empty_from(cur, npage);
    cur->npage = npage;
    cur->nrow = nrow;
    return cur->status = TZL_OK;
}

int tzl_rowcur_skip(tzl_rowcur_t* cur, int32_t row) {
    if (row < 0 || row > cur->nrow) return TZL_ERR_INVAL;
    for (int k = 0; k < cur->npage; k++)
        if (cur->col[k].row > row) return TZL_ERR_INVAL;
    for (int k = 0; k < cur->npage; k++) {
        tzl_colcur_t* c = &cur->col[k];
        if (c->width > 0) {
            /* Fixed widths jump straight to the row. */
            int64_t off = (int64_t)c->off + (int64_t)(row - c->row) * c->width;
            if (off > c->end) return past_page(cur);
            c->off = (int32_t)off;
            c->row = row;
            continue;
        }
        for (; c->row < row; c->row++) {
            int32_t span = tzl_colcur_span(c);
            if (span < 0) return past_page(cur);
            c->off += span;
        }
    }
    return TZL_OK;
}

int tzl_rowcur_gather(tzl_rowcur_t* cur, tzl_datum_t* datum, bool* isnull) {
    for (int k = 0; k < cur->npage; k++) {
        const char* p;
        int32_t span = tzl_rowcur_take(cur, k, &p, &isnull[k]);
        if (span < 0) return TZL_ERR_FORMAT; /* k < npage: the page ran out */
        int32_t w = cur->col[k].width;
        if (w == 1) {
            /* Only bool is one byte wide; the writer takes it as a bool,
             * so a stray byte value becomes plain true. */
            datum[k].raw[0] = p[0] != 0;
        } else if (w > 0) {
            memcpy(datum[k].raw, p, (size_t)w);
        } else if (w == -2) {
            datum[k].t = p;
        } else {
            datum[k].a.ptr = p + 4;
            datum[k].a.len = span - 4;
        }
    }
    return TZL_OK;
}
