// Configuration files: "key = value" or "key: value", one entry per line.
//
// The whole file is read into one buffer and cut into lines in place; each
// entry copies its key and value out of it.  A value ending in a backslash
// that is not itself escaped continues on the next line; finished values
// have their escapes converted.
#include "conf.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Files are held whole; within this size every line number fits an int.
#define CONF_MAX_FILE ((int64_t)INT32_MAX - 2)

// Trims spaces, tabs and carriage returns at both ends, in place.
static char* strip(char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r') s++;
    char* e = s + strlen(s);
    while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) *--e = 0;
    return s;
}

// sscanf(p, fmt, v, used) == 1, for the conversions "%2x%n" and "%3o%n",
// read from a copy of the few bytes that the number can take: sscanf
// measures its whole input first, so a long value of many escapes would
// cost the square of its length.  The blanks that the conversion skips
// before the number are stepped over here, as the conversion would.
static bool scan_number(const char* p, const char* fmt, unsigned* v, int* used) {
    const char* q = p;
    while (*q && isspace((unsigned char)*q)) q++;
    if (*q != '+' && *q != '-' && !isxdigit((unsigned char)*q)) return false;  // no number
    char win[8];  // the number's sign, base prefix and digits, and more
    size_t n = strnlen(q, sizeof win - 1);
    memcpy(win, q, n);
    win[n] = 0;
    int u = 0;
    if (sscanf(win, fmt, v, &u) != 1) return false;
    *used = (int)(q - p) + u;
    return true;
}

// Converts the escapes of a value in place and returns s.  The numeric forms
// are read with the scanf conversions "%2x" and "%3o", which is what makes
// '\x4g' a 4 followed by 'g' and '\777' the byte 0xff.
static char* unescape(char* s) {
    char* w = s;
    const char* r = s;
    while (*r) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        char c = r[1];
        unsigned v;
        int used = 0;
        char out;
        if (c == 0) {  // a lone backslash at the end is dropped
            r++;
            continue;
        } else if (c == 'n') {
            out = '\n';
            r += 2;
        } else if (c == 'r') {
            out = '\r';
            r += 2;
        } else if (c == 't') {
            out = '\t';
            r += 2;
        } else if (c == 'x') {
            if (scan_number(r + 2, "%2x%n", &v, &used)) {
                out = (char)(v & 0xff);
                r += 2 + used;
            } else {
                out = 'x';
                r += 2;
            }
        } else if (scan_number(r + 1, "%3o%n", &v, &used)) {
            out = (char)(v & 0xff);
            r += 1 + used;
        } else {
            out = c;
            r += 2;
        }
        *w++ = out;
        if (out == 0) return s;  // a NUL escape ends the value
    }
    *w = 0;
    return s;
}

void conf_free(conf_t* lst) {
    while (lst) {
        conf_t* next = lst->next;
        free(lst->key);
        free(lst->value);
        free(lst);
        lst = next;
    }
}

conf_t* conf_get(conf_t* lst, const char* key) {
    for (; lst; lst = lst->next)
        if (lst->key && strcmp(lst->key, key) == 0) return lst;
    return NULL;
}

// Reads the whole file into a malloc'd buffer and appends a line feed and a
// NUL.  A pipe or a terminal has no size to go by: every input is read
// until it ends, a regular file's size only sizing the first buffer.
// Reading stops at a zero byte, which conf_load_ex refuses: *ret_zero points
// at it, else is null.  0 or an errno value.
static int read_file(char** ret_buf, const char** ret_zero, const char* fname) {
    int fd = open(fname, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    char* buf = NULL;
    const char* zero = NULL;
    int64_t got = 0;
    int64_t room;  // bytes the buffer holds for data: all but the two appended
    struct stat st;
    if (fstat(fd, &st) != 0) goto fail;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        goto fail;
    }
    if (S_ISREG(st.st_mode) && st.st_size > CONF_MAX_FILE) {
        errno = EFBIG;
        goto fail;
    }
    // One byte more than the size, so the read that finds the end needs no
    // larger buffer.
    room = S_ISREG(st.st_mode) ? (int64_t)st.st_size + 1 : 4096;
    if (!(buf = (char*)malloc((size_t)room + 2))) {
        errno = ENOMEM;
        goto fail;
    }
    for (;;) {
        if (got == room) {
            if (room > CONF_MAX_FILE) break;  // more than the limit: refused below
            int64_t nroom = room > (CONF_MAX_FILE + 1) / 2 ? CONF_MAX_FILE + 1 : 2 * room;
            char* nbuf = (char*)realloc(buf, (size_t)nroom + 2);
            if (!nbuf) {
                errno = ENOMEM;
                goto fail;
            }
            buf = nbuf;
            room = nroom;
        }
        ssize_t r = read(fd, buf + got, (size_t)(room - got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) goto fail;
        if (r == 0) break;
        // A zero byte already refuses the file: a device or a pipe of
        // binary data (/dev/zero) need not be read up to the size limit.
        zero = (const char*)memchr(buf + got, 0, (size_t)r);
        got += r;
        if (zero) break;
    }
    if (got > CONF_MAX_FILE) {
        errno = EFBIG;
        goto fail;
    }
    close(fd);
    buf[got] = '\n';  // so the last line ends like every other
    buf[got + 1] = 0;
    *ret_buf = buf;
    *ret_zero = zero;
    return 0;
fail:
    err = errno;
    close(fd);
    free(buf);
    return err;
}

static void warn_line(int lineno) {
    fprintf(stderr, "WARNING: conf file invalid line %d ... ignored.\n", lineno);
}

// The entry whose value continues on the next line.  Its value's length,
// room and closing run of backslashes are kept, so that each line costs
// only its own length: a value continued over many lines is neither
// measured nor copied nor scanned again whole for each of them.
struct open_value {
    conf_t* e;   // null when no value continues
    size_t len;  // strlen(e->value)
    size_t room; // bytes allocated for e->value
    size_t run;  // backslashes that e->value ends with
};

// The backslashes that the n bytes of s end with.
static size_t backslash_run(const char* s, size_t n) {
    size_t run = 0;
    while (run < n && s[n - 1 - run] == '\\') run++;
    return run;
}

// Removes a trailing continuation backslash; true when there was one.  A
// run of backslashes at the end pairs up into escaped ones from its start,
// so only an odd run leaves a mark: "NULL\\" is a value ending in one
// backslash, not a value that swallows the next line.  The run counts
// across the lines joined so far.
static bool chop_continuation(open_value* o) {
    if (o->run % 2 == 0) return false;
    o->e->value[--o->len] = 0;
    o->run--;
    return true;
}

// Makes e, a new entry, the open one when its value continues; else
// converts its escapes.
static void open_or_finish(open_value* o, conf_t* e) {
    o->e = e;
    o->len = strlen(e->value);
    o->room = o->len + 1;
    o->run = backslash_run(e->value, o->len);
    if (!chop_continuation(o)) {
        unescape(e->value);
        o->e = NULL;
    }
}

// Appends the n bytes of text to the open value, growing its room by
// doubling; false when out of memory.
static bool value_append(open_value* o, const char* text, size_t n) {
    if (n == 0) return true;
    if (o->len + n + 1 > o->room) {
        size_t room = 2 * o->room > o->len + n + 1 ? 2 * o->room : o->len + n + 1;
        char* v = (char*)realloc(o->e->value, room);
        if (!v) return false;
        o->e->value = v;
        o->room = room;
    }
    memcpy(o->e->value + o->len, text, n + 1);
    size_t run = backslash_run(text, n);
    o->run = run == n ? o->run + n : run;
    o->len += n;
    return true;
}

// Cuts buf, text that ends in a line feed and a NUL, into lines in place:
// (*ret_line)[k] is line k + 1, without its line feed.  0 or ENOMEM; the
// array is malloc'd.
static int split_lines(char* buf, char*** ret_line, int64_t* ret_nline) {
    int64_t nline = 0;
    for (const char* p = buf; *p; p++) nline += *p == '\n';
    char** line = (char**)malloc((size_t)nline * sizeof *line);
    if (!line) return ENOMEM;
    char* p = buf;
    for (int64_t k = 0; k < nline; k++) {
        line[k] = p;
        p = strchr(p, '\n');
        *p++ = 0;
    }
    *ret_line = line;
    *ret_nline = nline;
    return 0;
}

// A continuation line is plain text: its ':' and '=' separate nothing.  An
// empty or comment line always ends the value: otherwise the next entry
// would be swallowed into it.  Clears o->e when the value ends; false when
// out of memory.
static bool continue_value(open_value* o, const char* s) {
    if (!value_append(o, s, strlen(s))) return false;
    if (*s == 0 || !chop_continuation(o)) {
        unescape(o->e->value);
        o->e = NULL;
    }
    return true;
}

// Reads the entry on line s (stripped, not empty) into a new entry linked
// at **tail, or warns that the line holds none.  *ret is the entry, NULL
// after a warning; false when out of memory (the entry, if linked, is
// freed with the list).
static bool add_entry(conf_t*** tail, char* s, int lineno, conf_t** ret) {
    *ret = NULL;
    char* sep = strpbrk(s, ":=");
    if (!sep) {
        warn_line(lineno);
        return true;
    }
    *sep = 0;
    char* key = strip(s);
    char* value = strip(sep + 1);
    if (*key == 0) {
        warn_line(lineno);
        return true;
    }
    conf_t* e = (conf_t*)calloc(1, sizeof *e);
    if (!e) return false;
    e->lineno = lineno;
    **tail = e;  // linked first, so a failed copy below is freed with the list
    *tail = &e->next;
    if (!(e->key = strdup(key)) || !(e->value = strdup(value))) return false;
    *ret = e;
    return true;
}

int conf_load(conf_t** lst, const char* fname) {
    return conf_load_ex(lst, fname, NULL);
}

int conf_load_ex(conf_t** lst, const char* fname, int* ret_zero_line) {
    *lst = NULL;
    if (ret_zero_line) *ret_zero_line = 0;
    char* buf = NULL;
    const char* zero = NULL;
    int err = read_file(&buf, &zero, fname);
    if (err) return err;
    // A zero byte means the file is not text (UTF-16, a binary picked by
    // mistake): reading on would load a part of it as if that were all.
    if (zero) {
        if (ret_zero_line) {
            int line = 1;
            for (const char* p = buf; p < zero; p++) line += *p == '\n';
            *ret_zero_line = line;
        }
        free(buf);
        return EINVAL;
    }
    // Some editors save UTF-8 with a byte order mark: left in, it would
    // become part of the first key, which then matches nothing.
    char* text = strncmp(buf, "\xef\xbb\xbf", 3) == 0 ? buf + 3 : buf;
    char** line = NULL;
    int64_t nline = 0;
    if ((err = split_lines(text, &line, &nline)) != 0) {
        free(buf);
        return err;
    }

    conf_t* head = NULL;
    conf_t** tail = &head;
    open_value cont = {NULL, 0, 0, 0};  // the entry whose value continues
    for (int64_t k = 0; k < nline; k++) {
        char* s = strip(line[k]);
        if (*s == '#' || *s == '!') *s = 0;  // comment
        if (cont.e) {
            if (!continue_value(&cont, s)) goto nomem;
            continue;
        }
        if (*s == 0) continue;
        conf_t* e;
        if (!add_entry(&tail, s, (int)(k + 1), &e)) goto nomem;
        if (e) open_or_finish(&cont, e);
    }
    if (cont.e) unescape(cont.e->value);

    free(line);
    free(buf);
    *lst = head;
    return 0;
nomem:
    conf_free(head);
    free(line);
    free(buf);
    return ENOMEM;
}
