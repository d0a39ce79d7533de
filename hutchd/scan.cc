/* scan.cc: the page stream of a scan.  Pages travel as the file stores
 * them: the server never decompresses or decodes a value, and each page
 * goes from the scan's row-group memory to the socket in one gather write.
 * Row-group pruning (conditions, fragment) happens inside the library. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "handlers.h"
#include "tzl.h"
#include "tzl_coding.h"
#include "vppath.h"

/* A count page covers at most one row group's worth of rows, so its null
 * bitmap never exceeds this. */
enum { COUNT_MAXDATA = (TZL_ROWGROUP_MAXNROW + 7) / 8 };

static const char* start_scan_file_err(const char* err, tzl_scan_t* sc) {
    if (sc) tzl_scan_close(sc);
    return err;
}

static const char* do_scan_err(const char* err, dir_item_t* ls, char* fpath, tzl_scan_t* sc) {
    if (sc) tzl_scan_close(sc);
    dir_free(ls);
    free(fpath);
    return err;
}

/* Operator words: the symbols byte for byte, the words in any case. */
static int scan_op(const char* w) {
    static const struct {
        const char* word;
        int op;
    } sym[] = {{"==", TZL_OP_EQ}, {"!=", TZL_OP_NE}, {">", TZL_OP_GT},
               {">=", TZL_OP_GE}, {"<", TZL_OP_LT},  {"<=", TZL_OP_LE}};
    for (const auto& s : sym)
        if (strcmp(w, s.word) == 0) return s.op;
    if (strcasecmp(w, "isnull") == 0) return TZL_OP_ISNULL;
    if (strcasecmp(w, "isnotnull") == 0) return TZL_OP_ISNOTNULL;
    if (strcasecmp(w, "in") == 0) return TZL_OP_IN;
    return 0;
}

/* Row counts only: per run of up to one row group's rows, a payload header
 * and one page of column -1 whose data is an all-zero null bitmap. */
static const char* scan_count(htreply_t* reply, const char* fpath) {
    tzl_filestat_t st;
    if (tzl_filestat(&st, fpath) != TZL_OK) return HT_ERR_500;
    if (st.nrow <= 0) return NULL;
    char* page = (char*)calloc(1, TZL_PAGE_HDRSZ + COUNT_MAXDATA);
    if (!page) return HT_ERR_500;
    le32_store(page + 0, TZL_PAGE_MAGIC);
    le32_store(page + 4, -1);
    for (int64_t left = st.nrow; left > 0;) {
        int32_t r = left > TZL_ROWGROUP_MAXNROW ? TZL_ROWGROUP_MAXNROW : (int32_t)left;
        int32_t nb = (r + 7) / 8;
        le32_store(page + 12, r);
        le32_store(page + 24, nb);
        le32_store(page + 28, nb);
        if (!payload_send(reply, TZL_PAGE_HDRSZ + nb) ||
            !htreply_chunk(reply, page, TZL_PAGE_HDRSZ + nb)) {
            free(page);
            return HT_ERR_400;
        }
        left -= r;
    }
    free(page);
    return NULL;
}

/* Requires the columns and turns each condition into a predicate, by the
 * type the column has in this file. */
static const char* start_scan_file(tzl_scan_t** ret_sc, const char* fpath, colname_t* colname,
                                   cond_t* cond, fragment_t* frag) {
    *ret_sc = NULL;
    tzl_scan_t* sc;
    if (tzl_scan_open(&sc, fpath) != TZL_OK) return HT_ERR_500;
    int ncol;
    const tzl_coldef_t* coldef;
    if (tzl_scan_coldef(&ncol, &coldef, sc) != TZL_OK) return start_scan_file_err(HT_ERR_500, sc);
    for (colname_t* c = colname; c; c = c->next)
        if (tzl_scan_add_required(sc, c->name) != TZL_OK) return start_scan_file_err(HT_ERR_400, sc);
    for (cond_t* c = cond; c; c = c->next) {
        int op = scan_op(c->op);
        if (!op) return start_scan_file_err(HT_ERR_400, sc);
        int cno = 0;
        while (cno < ncol && strcmp(coldef[cno].name, c->colname) != 0) cno++;
        if (cno == ncol) return start_scan_file_err(HT_ERR_400, sc);
        tzl_datum_t* val = NULL;
        if (c->narg > 0 && !(val = (tzl_datum_t*)malloc(sizeof *val * (size_t)c->narg)))
            return start_scan_file_err(HT_ERR_500_OOM, sc);
        int rc = TZL_OK;
        for (int i = 0; i < c->narg && rc == TZL_OK; i++)
            rc = tzl_datum_from_string(&val[i], c->arg[i], coldef[cno].typ);
        if (rc == TZL_OK) rc = tzl_scan_add_lens(sc, c->colname, op, c->narg, val);
        free(val);
        if (rc != TZL_OK) return start_scan_file_err(HT_ERR_400, sc);
    }
    if (frag->nfrag != 0 && tzl_scan_add_fragment(sc, frag->id, frag->nfrag) != TZL_OK)
        return start_scan_file_err(HT_ERR_400, sc);
    *ret_sc = sc;
    return NULL;
}

/* Sends every qualifying row group of one file as a batch. */
static const char* scan_file(htreply_t* reply, const char* fpath, colname_t* colname, cond_t* cond,
                             fragment_t* frag) {
    tzl_scan_t* sc;
    const char* err = start_scan_file(&sc, fpath, colname, cond, frag);
    if (err) return err;
    for (;;) {
        int npage;
        tzl_page_t** page;
        int rc = tzl_scan_next(sc, &npage, &page, false);
        if (rc == TZL_END) break;
        if (rc != TZL_OK) return start_scan_file_err(HT_ERR_400, sc);
        if (!batch_send(reply, npage, page, true)) return start_scan_file_err(HT_ERR_400, sc);
    }
    tzl_scan_close(sc);
    return NULL;
}

const char* do_scan(htreply_t* reply, const char* dpath, colname_t* colname, cond_t* cond,
                    fragment_t* frag) {
    stream_memory_keep();
    dir_item_t* ls;
    const char* err = dir_list(&ls, dpath);
    if (err) return err;
    bool countonly = !colname && !cond;
    for (dir_item_t* it = ls; it; it = it->next) {
        if (it->name[0] == '.' || !file_is_tzl(it->name)) continue;
        if (verbose) fprintf(stderr, "  do_scan: scanning %s/%s\n", dpath, it->name);
        char* fpath;
        if (asprintf(&fpath, "%s/%s", dpath, it->name) < 0) return do_scan_err(HT_ERR_500_OOM, ls, NULL, NULL);
        if (file_is_special(fpath)) {
            free(fpath);
            continue;
        }
        err = countonly ? scan_count(reply, fpath) : scan_file(reply, fpath, colname, cond, frag);
        if (err) return do_scan_err(err, ls, fpath, NULL);
        free(fpath);
    }
    payload_send(reply, 0);
    htreply_chunk(reply, NULL, 0);
    return do_scan_err(NULL, ls, NULL, NULL);
}
