/* Cutting the path out of a request target and decoding it.
 *
 * The target may be a plain path (/v1/db?x#f) or an absolute URL
 * (http://host:port/v1/db).  The result is a new heap string that the
 * caller free()s; null means out of memory. */
#ifndef HUTCHD_HTURL_H
#define HUTCHD_HTURL_H

#include <stddef.h>

/* The decoded path: the text before the first '?' or '#'.  When the target
 * begins with "//", or with a scheme and "://", the path starts at the
 * first '/' after those two slashes (authority skipped); otherwise at the
 * first '/'; without such a '/', at the start.  '+' becomes a space,
 * then every %XX (hex, either case) the byte it stands for, left to right,
 * never decoded twice; other '%' stay.  *ret_len gets the decoded length:
 * a decoded NUL (%00) ends the string early, and only the length shows
 * what came after it. */
char* hturl_path(const char* url, size_t* ret_len);

#endif
