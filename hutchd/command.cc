/* command.cc: the "sample" and "meta" commands of a POST at entity level.
 *
 * sample N: runs tzlsamp through the shell over every .tzl file of the
 * entity, its output redirected to a temporary file in tmp/, then streams
 * every column of that file as a page stream and deletes it.  Each store
 * path reaches tzlsamp as one literal word, whatever bytes it holds.
 *
 * meta: one batch of two single-row int64 pages: total rows and total row
 * groups over the entity's .tzl and .tzl.mismatch files. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "handlers.h"
#include "tzl.h"
#include "tzl_coding.h"
#include "vppath.h"

enum {
    META_PAGESZ = TZL_PAGE_HDRSZ + 8 + 1, /* header, one int64, one bitmap byte */
    TMPNAME_SZ = 100,
};

static const char* do_sample_ret(const char* err, dir_item_t* ls, char* argline) {
    dir_free(ls);
    free(argline);
    return err;
}

/* Appends s to *line; false (and *line freed) when out of memory. */
static bool line_add(char** line, const char* s) {
    size_t a = strlen(*line), b = strlen(s);
    char* p = (char*)realloc(*line, a + b + 1);
    if (!p) {
        free(*line);
        *line = NULL;
        return false;
    }
    memcpy(p + a, s, b + 1);
    *line = p;
    return true;
}

/* "tzlsamp N 'dpath/f1.tzl' ... > tmpname", every path quoted for the shell. */
static char* sample_argline(int nsamp, const char* dpath, dir_item_t* ls, const char* tmpname) {
    char* line;
    if (asprintf(&line, "tzlsamp %d", nsamp) < 0) return NULL;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (it->name[0] == '.' || !file_is_tzl(it->name)) continue;
        char* fpath;
        if (asprintf(&fpath, "%s/%s", dpath, it->name) < 0) {
            free(line);
            return NULL;
        }
        if (file_is_special(fpath)) { /* the sampler would stop at it */
            free(fpath);
            continue;
        }
        char* word = shell_quote(fpath);
        free(fpath);
        if (!word || !line_add(&line, " ") || !line_add(&line, word)) {
            free(word);
            free(line);
            return NULL;
        }
        free(word);
    }
    if (!line_add(&line, " > ") || !line_add(&line, tmpname)) return NULL;
    return line;
}

/* Streams every column of the sampler's output.  Returns null when the
 * stream ended with its end marker, else the text that ends it raw. */
static const char* sample_stream(htreply_t* reply, const char* tmpname) {
    stream_memory_keep();
    tzl_scan_t* sc;
    if (tzl_scan_open(&sc, tmpname) != TZL_OK) return NULL; /* the sampler wrote no file */
    int ncol;
    const tzl_coldef_t* coldef;
    bool ok = tzl_scan_coldef(&ncol, &coldef, sc) == TZL_OK;
    for (int c = 0; ok && c < ncol; c++) ok = tzl_scan_add_required(sc, coldef[c].name) == TZL_OK;
    if (!ok) {
        tzl_scan_close(sc);
        return NULL;
    }
    for (;;) {
        int npage;
        tzl_page_t** page;
        int rc = tzl_scan_next(sc, &npage, &page, false);
        if (rc == TZL_END) break;
        /* a sample cut short must never pass for a whole one: no end marker */
        if (rc != TZL_OK) {
            tzl_scan_close(sc);
            return HT_ERR_400;
        }
        if (!batch_send(reply, npage, page, false)) {
            tzl_scan_close(sc);
            return HT_ERR_400;
        }
    }
    tzl_scan_close(sc);
    payload_send(reply, 0);
    htreply_chunk(reply, NULL, 0);
    return NULL;
}

const char* do_sample(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 2 || strcmp(argv[0], "sample") != 0) return HT_ERR_400_CONTENT;
    errno = 0;
    long n = strtol(argv[1], NULL, 0);
    /* a size beyond int is refused, never truncated into another size */
    if (errno != 0 || n <= 0 || n > INT_MAX) return HT_ERR_400_CONTENT;

    dir_item_t* ls;
    const char* err = dir_list(&ls, dpath);
    if (err) return err;

    long rnd = random();
    unsigned clk = (unsigned)clock();
    unsigned pid = (unsigned)getpid();
    char tmpname[TMPNAME_SZ];
    snprintf(tmpname, sizeof tmpname, "tmp/%x-%x-%lx.tmp", pid, clk, rnd);

    char* argline = sample_argline((int)n, dpath, ls, tmpname);
    if (!argline) return do_sample_ret(HT_ERR_500_OOM, ls, NULL);
    if (verbose) fprintf(stderr, "do_sample: %s\n", argline);

    fflush(NULL); /* the shell's child must not repeat our buffered output */
    FILE* pp = popen(argline, "r");
    if (!pp) {
        fprintf(stderr, "popen failed\n");
        unlink(tmpname);
        return do_sample_ret(HT_ERR_500, ls, argline);
    }
    char c;
    (void)!fread(&c, 1, 1, pp); /* returns when the command ends: its output goes to the file */
    pclose(pp);                 /* its status is not consulted: the file speaks for it */

    if (htreply_status(reply, "200 OK", "Transfer-encoding: chunked",
                       "Content-type: application/octet-stream", NULL, NULL))
        err = sample_stream(reply, tmpname);
    unlink(tmpname);
    return do_sample_ret(err, ls, argline);
}

static const char* do_meta_ret(const char* err, dir_item_t* ls) {
    dir_free(ls);
    return err;
}

static void meta_page(char* p, int32_t cno, int64_t value) {
    memset(p, 0, META_PAGESZ);
    le32_store(p + 0, TZL_PAGE_MAGIC);
    le32_store(p + 4, cno);
    le32_store(p + 8, TZL_TYP_INT64);
    le32_store(p + 12, 1); /* nrow */
    le32_store(p + 20, 8); /* nmapoff */
    le32_store(p + 24, 9); /* nbyte */
    le32_store(p + 28, 9); /* zbyte */
    le64_store(p + TZL_PAGE_HDRSZ, value);
}

const char* do_meta(htreply_t* reply, const char* dpath, int argc, char** argv) {
    if (argc != 1 || strcmp(argv[0], "meta") != 0) return HT_ERR_400_CONTENT;
    dir_item_t* ls;
    const char* err = dir_list(&ls, dpath);
    if (err) return err;
    int64_t nrow = 0, nrowgroup = 0;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (it->name[0] == '.' || !(file_is_tzl(it->name) || file_is_tzl_mismatch(it->name)))
            continue;
        char* fpath;
        if (asprintf(&fpath, "%s/%s", dpath, it->name) < 0) return do_meta_ret(HT_ERR_500_OOM, ls);
        tzl_filestat_t st;
        if (!file_is_special(fpath) && tzl_filestat(&st, fpath) == TZL_OK) {
            nrow += st.nrow;
            nrowgroup += st.nrowgroup;
        }
        free(fpath);
    }
    if (!htreply_status(reply, "200 OK", "Transfer-encoding: chunked",
                        "Content-type: application/octet-stream", NULL, NULL))
        return do_meta_ret(NULL, ls);
    char rows[META_PAGESZ], groups[META_PAGESZ];
    meta_page(rows, 0, nrow);
    meta_page(groups, 1, nrowgroup);
    if (!payload_send(reply, 2 * META_PAGESZ) || !htreply_chunk(reply, rows, META_PAGESZ) ||
        !htreply_chunk(reply, groups, META_PAGESZ) || !payload_send(reply, 0))
        return do_meta_ret(HT_ERR_400, ls);
    htreply_chunk(reply, NULL, 0);
    return do_meta_ret(NULL, ls);
}
