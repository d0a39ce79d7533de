/* Formatted refusals and the log note of a request (hterr.h). */
#include "hterr.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "charclass.h"
#include "tzl.h"

/* Bytes of a formatted refusal, its NUL included: with the rest of the
 * status block (1000 bytes) it leaves ample room for the header lines. */
enum { REFUSAL_SZ = 400 };
/* Bytes of a request's log note, its NUL included: two paths and a reason. */
enum { NOTE_SZ = 2 * 4096 + 256 };

static const char PREFIX[] = "400 Bad Request - ";
static const char CUT[] = "...";

/* Appends the n bytes of text to out at *w as show_byte shows them (high
 * as there), as many as end by room, none of them split; whether all fit. */
static bool show_fitting(char* out, size_t* w, size_t room, const char* text, size_t n, bool high) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (*w + (shown_escaped(c, high) ? 4 : 1) > room) return false;
        *w = (size_t)(show_byte(out + *w, c, high) - out);
    }
    return true;
}

const char* ht_bad_request(const char* fmt, ...) {
    static char out[REFUSAL_SZ];
    char text[REFUSAL_SZ];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    size_t len = n < 0 ? 0 : (size_t)n < sizeof text ? (size_t)n : sizeof text - 1;
    bool cut = n >= 0 && (size_t)n >= sizeof text;
    memcpy(out, PREFIX, sizeof PREFIX - 1);
    size_t w = sizeof PREFIX - 1;
    /* room is left for "..." and the NUL */
    if (!show_fitting(out, &w, sizeof out - sizeof CUT, text, len, true)) cut = true;
    if (cut) {
        memcpy(out + w, CUT, sizeof CUT - 1);
        w += sizeof CUT - 1;
    }
    out[w] = '\0';
    return out;
}

const char* ht_item(const char* s) {
    enum { SLOTS = 4 };
    static char slot[SLOTS][HT_ITEM_MAX + sizeof CUT];
    static int next;
    if (strnlen(s, HT_ITEM_MAX + 1) <= HT_ITEM_MAX) return s;
    char* p = slot[next];
    next = (next + 1) % SLOTS;
    memcpy(p, s, HT_ITEM_MAX);
    memcpy(p + HT_ITEM_MAX, CUT, sizeof CUT);
    return p;
}

const char* ht_reason(const char* status) {
    const char* dash = strstr(status, " - ");
    return dash ? dash + 3 : status;
}

const char* ht_tzl_why(int rc) {
    int e = errno;
    switch (rc) {
    case TZL_ERR_FORMAT: return "not a tazel file";
    case TZL_ERR_NOMEM: return strerror(ENOMEM);
    /* errno 0: the file ends before its own records say */
    case TZL_ERR_IO: return e != 0 ? strerror(e) : "shorter than its records say";
    case TZL_ERR_TYPE: return "a column type the library does not know";
    default: return "data that does not agree with its records";
    }
}

/* The note, in the form the log shows it. */
static char note[NOTE_SZ];

/* Appends raw to note[*len..] as the log shows it, as much as fits. */
static void note_show(size_t* len, const char* raw) {
    (void)show_fitting(note, len, sizeof note - 1, raw, strlen(raw), false);
    note[*len] = '\0';
}

void ht_why(const char* fmt, ...) {
    int saved = errno;
    char text[NOTE_SZ];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
    size_t len = 0;
    note_show(&len, text);
    errno = saved;
}

void ht_why_at(const char* path, const char* shown) {
    int saved = errno;
    char text[NOTE_SZ];  /* shown may be the note itself */
    size_t n = strnlen(shown, sizeof text - 1);
    memcpy(text, shown, n);
    text[n] = '\0';
    size_t len = 0;
    note_show(&len, path);
    note_show(&len, ": ");
    size_t k = n < sizeof note - 1 - len ? n : sizeof note - 1 - len;
    /* every backslash of a shown text begins an escape: none is split */
    if (k < n)
        for (size_t j = 1; j <= 3 && j <= k; j++)
            if (text[k - j] == '\\') {
                k -= j;
                break;
            }
    memcpy(note + len, text, k);
    note[len + k] = '\0';
    errno = saved;
}

const char* ht_why_text(void) { return note[0] ? note : nullptr; }

void ht_why_clear(void) { note[0] = '\0'; }
