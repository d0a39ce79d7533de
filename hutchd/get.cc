/* GET answers the store's structure and file metadata in JSON:
 * sub-directory names at the root, database and schema levels, files with
 * their statistics at entity level, columns and checksum of a partition.
 * Names are written as JSON strings: '"' and '\' escaped, bytes below 0x20
 * as JSON escapes, every other byte as it is. */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "get.h"

#include "hterr.h"
#include "htlimits.h"
#include "htlog.h"
#include "own.h"
#include "tzl.h"
#include "vppath.h"

/* A growing text, freed with the buffer; ok turns false for good when
 * memory runs out. */
struct jbuf_t {
    char* p = nullptr;
    size_t len = 0, cap = 0;
    bool ok = true;
    jbuf_t() = default;
    jbuf_t(const jbuf_t&) = delete;
    jbuf_t& operator=(const jbuf_t&) = delete;
    ~jbuf_t() { free(p); }
};

static bool jbuf_reserve(jbuf_t* b, size_t more) {
    if (!b->ok) return false;
    if (b->len + more + 1 <= b->cap) return true;
    size_t cap = b->cap ? b->cap : 256;
    while (cap < b->len + more + 1) cap *= 2;
    char* p = (char*)realloc(b->p, cap);
    if (!p) return b->ok = false;
    b->p = p;
    b->cap = cap;
    return true;
}

static void jbuf_add(jbuf_t* b, const char* s, size_t n) {
    if (!jbuf_reserve(b, n)) return;
    memcpy(b->p + b->len, s, n);
    b->len += n;
    b->p[b->len] = 0;
}

static void jbuf_puts(jbuf_t* b, const char* s) { jbuf_add(b, s, strlen(s)); }

static void jbuf_printf(jbuf_t* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void jbuf_printf(jbuf_t* b, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    if (n < 0 || !jbuf_reserve(b, (size_t)n)) {
        b->ok = false;
        return;
    }
    va_start(ap, fmt);
    vsnprintf(b->p + b->len, (size_t)n + 1, fmt, ap);
    va_end(ap);
    b->len += (size_t)n;
}

/* s as the inside of a JSON string. */
static void jbuf_escaped(jbuf_t* b, const char* s) {
    for (const char* run = s;; s++) {
        unsigned char c = (unsigned char)*s;
        if (c != 0 && c >= 0x20 && c != '"' && c != '\\') continue;
        jbuf_add(b, run, (size_t)(s - run));
        if (c == 0) return;
        char esc[8];
        switch (c) {
        case '"': jbuf_puts(b, "\\\""); break;
        case '\\': jbuf_puts(b, "\\\\"); break;
        case '\b': jbuf_puts(b, "\\b"); break;
        case '\f': jbuf_puts(b, "\\f"); break;
        case '\n': jbuf_puts(b, "\\n"); break;
        case '\r': jbuf_puts(b, "\\r"); break;
        case '\t': jbuf_puts(b, "\\t"); break;
        default:
            snprintf(esc, sizeof esc, "\\u%04x", c);
            jbuf_puts(b, esc);
        }
        run = s + 1;
    }
}

static bool istmp(const char* name) { return name_ends_with(name, strlen(name), ".tmp"); }

static const char* send_json(htreply_t* reply, jbuf_t* b) {
    if (!b->ok) return HT_ERR_500_OOM;
    return htreply_json(reply, b->p, (int)b->len) ? NULL : HT_ERR_400;
}

/* Names of the sub-directories of a directory level. */
static const char* get_dir(htreply_t* reply, const char* path) {
    dir_item_t* listed;
    const char* err = dir_list(&listed, path);
    if (err) return err;
    dir_list_own ls(listed);
    jbuf_t b;
    jbuf_puts(&b, "[");
    const char* sep = "";
    for (dir_item_t* it = ls.get(); it; it = it->next) {
        if (it->name[0] == '.' || istmp(it->name)) continue;
        char* sub;
        if (asprintf(&sub, "%s/%s", path, it->name) < 0) return HT_ERR_500_OOM;
        if (!dir_exists(str_own(sub).get())) continue;
        jbuf_puts(&b, sep);
        jbuf_puts(&b, "\"");
        jbuf_escaped(&b, it->name);
        jbuf_puts(&b, "\"");
        sep = ",";
    }
    jbuf_puts(&b, "]");
    return send_json(reply, &b);
}

/* Every entry of an entity that opens as a tazel file, with its totals. */
static const char* get_entity(htreply_t* reply, const char* path) {
    dir_item_t* listed;
    const char* err = dir_list(&listed, path);
    if (err) return err;
    dir_list_own ls(listed);
    jbuf_t b;
    jbuf_puts(&b, "[");
    const char* sep = "";
    for (dir_item_t* it = ls.get(); it; it = it->next) {
        if (it->name[0] == '.' || istmp(it->name)) continue;
        char* fpath;
        if (asprintf(&fpath, "%s/%s", path, it->name) < 0) return HT_ERR_500_OOM;
        /* anything the library does not open as a file (a FIFO too:
         * refused without waiting) is left out */
        tzl_filestat_t st;
        int rc = tzl_filestat(&st, fpath);
        free(fpath);
        if (rc != TZL_OK) continue;
        jbuf_printf(&b, "%s {\"name\": \"", sep);
        jbuf_escaped(&b, it->name);
        jbuf_printf(&b,
                    "\", \"chksum\": %d, \"ncol\": %d, \"nrow\": %ld, \"nrowgroup\": %ld,"
                    "\"nbyte\": %ld, \"zbyte\": %ld}",
                    st.chksum, st.ncol, (long)st.nrow, (long)st.nrowgroup, (long)st.nbyte,
                    (long)st.zbyte);
        sep = ",";
    }
    jbuf_puts(&b, "]\n");
    return send_json(reply, &b);
}

/* Column list and checksum of one partition. */
static const char* get_partition(htreply_t* reply, const char* path) {
    tzl_filestat_t st;
    int rc = tzl_filestat(&st, path);
    if (rc == TZL_ERR_IO && errno == ENOENT) return HT_ERR_404;
    tzl_scan_t* opened = NULL;
    if (rc == TZL_OK) rc = tzl_scan_open(&opened, path);
    if (rc != TZL_OK) {
        ht_why("%s: %s", path, ht_tzl_why(rc));
        return HT_ERR_500;
    }
    scan_own sc(opened);
    int ncol;
    const tzl_coldef_t* coldef;
    if (tzl_scan_coldef(&ncol, &coldef, sc.get()) != TZL_OK) {
        ht_why("%s: its columns do not read", path);
        return HT_ERR_500;
    }
    jbuf_t b;
    jbuf_puts(&b, "{\"column\":[");
    for (int c = 0; c < ncol; c++) {
        size_t start = b.len;
        jbuf_printf(&b, "%s{\"cno\": %d, \"typ\": \"%s\", \"name\": \"", c ? "," : "", c,
                    tzl_typ_str(coldef[c].typ));
        jbuf_escaped(&b, coldef[c].name);
        jbuf_puts(&b, "\"}");
        if (b.ok && b.len - start >= COLITEM_MAX) {
            ht_why("%s: column %d takes %d bytes or more to list", path, c, COLITEM_MAX);
            return HT_ERR_500;
        }
    }
    jbuf_printf(&b, "], \"chksum\": %d}", st.chksum);
    return send_json(reply, &b);
}

const char* do_get(htrequest_t* req, htreply_t* reply) {
    vppath_t* parsed;
    const char* err = vppath_parse(&parsed, req->url);
    if (err) return err;
    vppath_own vp(parsed);
    str_own path(vppath_join(vp.get()));
    if (!path) return HT_ERR_500_OOM;
    if (verbose) htlog("  do_get: %s", path.get());
    if (vp->partition) return get_partition(reply, path.get());
    if (vp->entity) return get_entity(reply, path.get());
    return get_dir(reply, path.get());
}
