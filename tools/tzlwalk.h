/* tzlwalk.h: the page row walk of the file tools.
 *
 * A row group fetched with decompression comes back as one page per
 * required column; a page's data is the values of all its rows back to
 * back, then the null bitmap at offset nmapoff:
 *
 *   fixed width w > 0   w bytes per row
 *   cstr   (width -2)   the text and its NUL
 *   bytea  (width -1)   int32 length (little-endian), then that many bytes
 *
 * A null row still holds a slot (zero, "" or length 0), so every row is
 * stepped over, null or not.  The walk keeps one cursor per page and moves
 * all of them row by row; rows are visited in ascending order only.
 *
 * Nothing from the file is trusted: walk_start runs the scanner's page
 * check over every page and checks what the walk itself relies on (equal
 * row counts, the bitmap inside the data), and every step is bounded by
 * the end of the values area.  Any failure ends the process with
 * "ERROR: page is corrupted" (status 1), never with a read past the page.
 */
#ifndef TZLWALK_H
#define TZLWALK_H

#include <stdint.h>
#include <string.h>

#include "tzl.h"
#include "tzl_coding.h"

typedef struct walkcol_t {
    const char* val;      /* values area: the page's data */
    const uint8_t* nmap;  /* null bitmap, (nrow + 7) / 8 bytes */
    int32_t width;        /* tzl_typlen: > 0 fixed, -1 bytea, -2 cstr */
    int32_t cur;          /* offset in val of the current row's value */
    int32_t end;          /* size of the values area (nmapoff) */
} walkcol_t;

/* Ends the process with "ERROR: page is corrupted\n", status 1. */
[[noreturn]] void walk_corrupt(void);

/* Sets up col[0..ncol) over the pages of one fetch and puts every cursor
 * on row 0.  npage must equal ncol, and every page must be decompressed
 * and pass tzl_page_check with the row count of the first page; otherwise
 * the process ends with "ERROR: internal error: npage == 0\n",
 * "ERROR: internal error: npage != ncol\n", "ERROR: page should not be
 * compressed\n" or "ERROR: page is corrupted\n".  Returns the row count. */
int32_t walk_start(walkcol_t* col, int ncol, int npage, tzl_page_t* const* page);

/* Byte length of the value at the cursor; ends the process when it would
 * run past the values area. */
static inline int32_t walk_span(const walkcol_t* c) {
    const char* p = c->val + c->cur;
    int32_t room = c->end - c->cur;
    if (c->width > 0) {
        if (c->width > room) walk_corrupt();
        return c->width;
    }
    if (c->width == -2) {
        const char* z = (const char*)memchr(p, 0, (size_t)room);
        if (!z) walk_corrupt();
        return (int32_t)(z - p) + 1;
    }
    if (room < 4) walk_corrupt();
    int32_t len = le32_load(p);
    if (len < 0 || len > room - 4) walk_corrupt();
    return 4 + len;
}

/* Whether row r is null in this page. */
static inline bool walk_isnull(const walkcol_t* c, int32_t r) {
    return (c->nmap[r >> 3] & (0x80 >> (r & 7))) != 0;
}

/* Moves every cursor from row `from` to row `to` (from <= to), stepping
 * over the rows in between. */
void walk_skip(walkcol_t* col, int ncol, int32_t from, int32_t to);

/* Gathers row r, whose values are at the cursors, into datum[] and
 * isnull[] (as tzl_append takes them) and moves the cursors to row r + 1.
 * Fixed-width values are copied into the first w bytes of their datum;
 * texts and byte strings point into the pages, so the datums are good
 * until the next fetch.  Bytes of a datum beyond its value are left as
 * they were: zero them once when the array is made. */
void walk_gather(walkcol_t* col, int ncol, int32_t r, tzl_datum_t* datum, bool* isnull);

#endif
