/* The header image of a page for programs that pass pages
 * on, so that none of them needs the library's byte-order helpers. */
#include "tzl.h"
#include "tzl_coding.h"

void tzl_page_header_encode(uint8_t out[TZL_PAGE_HDRSZ], const tzl_page_t* page) {
    pagehdr_encode(out, page);
}
