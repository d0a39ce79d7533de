#include "tzlwalk.h"

#include "tzltool.h"

void walk_corrupt(void) {
    tool_die("ERROR: page is corrupted\n");
}

int32_t walk_start(walkcol_t* col, int ncol, int npage, tzl_page_t* const* page) {
    if (npage == 0) tool_die("ERROR: internal error: npage == 0\n");
    if (npage != ncol) tool_die("ERROR: internal error: npage != ncol\n");
    int32_t nrow = page[0]->nrow;
    for (int k = 0; k < ncol; k++) {
        const tzl_page_t* p = page[k];
        if (p->nbyte != p->zbyte) tool_die("ERROR: page should not be compressed\n");
        if (tzl_page_check(p) != TZL_OK) walk_corrupt();
        /* The page check vouches for each page alone; the walk also needs
         * the pages to agree on the rows and the bitmap to cover them. */
        int32_t width = tzl_typlen((tzl_typ_t)p->typ);
        if (p->nrow != nrow || nrow < 0 || width == 0 || p->nmapoff < 0 ||
            p->nmapoff > p->nbyte || ((int64_t)nrow + 7) / 8 > (int64_t)p->nbyte - p->nmapoff)
            walk_corrupt();
        col[k].val = p->buf;
        col[k].nmap = (const uint8_t*)p->buf + p->nmapoff;
        col[k].width = width;
        col[k].cur = 0;
        col[k].end = p->nmapoff;
    }
    return nrow;
}

void walk_skip(walkcol_t* col, int ncol, int32_t from, int32_t to) {
    int32_t n = to - from;
    if (n <= 0) return;
    for (int k = 0; k < ncol; k++) {
        walkcol_t* c = &col[k];
        if (c->width > 0) {
            /* Fixed widths jump straight to the row. */
            int64_t off = (int64_t)c->cur + (int64_t)n * c->width;
            if (off > c->end) walk_corrupt();
            c->cur = (int32_t)off;
        } else {
            for (int32_t i = 0; i < n; i++) c->cur += walk_span(c);
        }
    }
}

void walk_gather(walkcol_t* col, int ncol, int32_t r, tzl_datum_t* datum, bool* isnull) {
    for (int k = 0; k < ncol; k++) {
        walkcol_t* c = &col[k];
        const char* p = c->val + c->cur;
        int32_t span = walk_span(c);
        isnull[k] = walk_isnull(c, r);
        if (c->width == 1) {
            /* Only bool is one byte wide; the writer takes it as a bool,
             * so a stray byte value becomes plain true. */
            datum[k].raw[0] = p[0] != 0;
        } else if (c->width > 0) {
            memcpy(datum[k].raw, p, (size_t)c->width);
        } else if (c->width == -2) {
            datum[k].t = p;
        } else {
            datum[k].a.ptr = p + 4;
            datum[k].a.len = span - 4;
        }
        c->cur += span;
    }
}
