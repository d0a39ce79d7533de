// Request-target parts and their decoding.
#include "hturl.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "charclass.h"

static char* dup_range(const char* b, const char* e) {
    size_t n = (size_t)(e - b);
    char* s = (char*)malloc(n + 1);
    if (!s) return nullptr;
    memcpy(s, b, n);
    s[n] = '\0';
    return s;
}

// In place: '+' first, so an escaped "%2B" survives as '+'; escapes are
// decoded in one left-to-right pass, so "%2541" gives "%41", not "A".
// Returns the decoded length, which counts what follows a decoded NUL.
static size_t decode(char* s) {
    for (char* p = s; *p; p++)
        if (*p == '+') *p = ' ';
    char* w = s;
    for (const char* r = s; *r;) {
        int hi, lo;
        if (r[0] == '%' && (hi = hex_digit((unsigned char)r[1])) >= 0 &&
            (lo = hex_digit((unsigned char)r[2])) >= 0) {
            *w++ = (char)(hi << 4 | lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
    return (size_t)(w - s);
}

// Length of a scheme followed by ':' at the start of url (letter, then
// letters, digits, '+', '-', '.'), or 0 when there is none.
static size_t scheme_len(const char* url, const char* end) {
    const char* p = url;
    if (p == end || !isalpha((unsigned char)*p)) return 0;
    while (p < end && (isalnum((unsigned char)*p) || *p == '+' || *p == '-' || *p == '.')) p++;
    return p < end && *p == ':' ? (size_t)(p + 1 - url) : 0;
}

// The path part ends at the first '?' or '#'.  An authority is skipped
// only where one can stand: at the very start ("//host/...") or right
// after a scheme ("http://host/...").  A "//" further on is an empty level
// of the path itself; were it taken for an authority, "/v1/a//x/v1/b"
// would address database b under a URL that names a.
char* hturl_path(const char* url, size_t* ret_len) {
    const char* end = url + strcspn(url, "?#");
    const char* from = url + scheme_len(url, end);
    if (end - from >= 2 && from[0] == '/' && from[1] == '/')
        from += 2;
    else
        from = url;
    const char* start = url;
    const char* slash = (const char*)memchr(from, '/', (size_t)(end - from));
    if (slash) start = slash;
    char* s = dup_range(start, end);
    if (s) *ret_len = decode(s);
    return s;
}
