/* Log lines with their control bytes escaped. */
#include "htlog.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "charclass.h"
#include "writeall.h"

enum { LINE_ON_STACK = 512 };

static void htlog_text(const char* text, int n) {
    /* each byte takes at most four ("\xHH"), plus the line end */
    char* out = (char*)malloc(4 * (size_t)n + 1);
    if (out) {
        char* w = out;
        for (int i = 0; i < n; i++) {
            unsigned char c = (unsigned char)text[i];
            if (is_control_byte(c))
                w = hex_escape(w, c);
            else
                *w++ = (char)c;
        }
        *w++ = '\n';
        /* past stdio, whose buffer would split a long line into pieces
         * that another child's line could come between */
        fflush(stderr);
        (void)write_all(fileno(stderr), out, (size_t)(w - out));
        free(out);
    } else {
        for (int i = 0; i < n; i++) {
            unsigned char c = (unsigned char)text[i];
            if (is_control_byte(c))
                fprintf(stderr, "\\x%02x", c);
            else
                fputc(c, stderr);
        }
        fputc('\n', stderr);
        fflush(stderr);
    }
}

/* errno survives: callers log a failure and then still report it. */
void htlog(const char* fmt, ...) {
    int saved = errno;
    char small[LINE_ON_STACK];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n >= 0 && (size_t)n < sizeof small) {
        htlog_text(small, n);
    } else if (n >= 0) {
        char* text = (char*)malloc((size_t)n + 1);
        if (text) {
            va_start(ap, fmt);
            vsnprintf(text, (size_t)n + 1, fmt, ap);
            va_end(ap);
            htlog_text(text, n);
            free(text);
        }
    }
    errno = saved;
}
