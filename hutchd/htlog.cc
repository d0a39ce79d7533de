/* Log lines with their control bytes and backslashes escaped. */
#include "htlog.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "charclass.h"
#include "writeall.h"

enum { LINE_ON_STACK = 512 };

/* c at w as the log shows it: a byte of a shown text (see htlog.h) keeps
 * its backslash, which already begins an escape.  Returns the end. */
static char* log_byte(char* w, unsigned char c, bool shown) {
    if (shown && !is_control_byte(c)) {
        *w = (char)c;
        return w + 1;
    }
    return show_byte(w, c, false);
}

/* Writes the n bytes of text escaped, then the shown texts (see htlog.h),
 * and the line end. */
static void htlog_text(const char* text, int n, const char* const* shown) {
    /* each byte takes at most four ("\xHH"), plus the line end */
    size_t size = 4 * (size_t)n + 1;
    for (const char* const* s = shown; s && *s; s++) size += 4 * strlen(*s);
    char* out = (char*)malloc(size);
    char* w = out;
    /* without memory for the line, byte by byte through stdio */
    auto put = [&](char c, bool as_shown) {
        if (out) {
            w = log_byte(w, (unsigned char)c, as_shown);
        } else {
            char e[4];
            fwrite(e, 1, (size_t)(log_byte(e, (unsigned char)c, as_shown) - e), stderr);
        }
    };
    for (int i = 0; i < n; i++) put(text[i], false);
    for (const char* const* s = shown; s && *s; s++)
        for (const char* p = *s; *p; p++) put(*p, true);
    if (out) {
        *w++ = '\n';
        /* past stdio, whose buffer would split a long line into pieces
         * that another child's line could come between */
        fflush(stderr);
        (void)write_all(fileno(stderr), out, (size_t)(w - out));
        free(out);
    } else {
        fputc('\n', stderr);
        fflush(stderr);
    }
}

/* Formats fmt with ap and writes it as htlog_text does.  errno survives:
 * callers log a failure and then still report it. */
static void htlog_va(const char* const* shown, const char* fmt, va_list ap) {
    int saved = errno;
    char small[LINE_ON_STACK];
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    if (n >= 0 && (size_t)n < sizeof small) {
        htlog_text(small, n, shown);
    } else if (n >= 0) {
        char* text = (char*)malloc((size_t)n + 1);
        if (text) {
            vsnprintf(text, (size_t)n + 1, fmt, again);
            htlog_text(text, n, shown);
            free(text);
        }
    }
    va_end(again);
    errno = saved;
}

void htlog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    htlog_va(nullptr, fmt, ap);
    va_end(ap);
}

void htlog_shown(const char* const* shown, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    htlog_va(shown, fmt, ap);
    va_end(ap);
}
