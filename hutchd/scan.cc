/* A POST without command: the entity's files as a page stream.
 * Row-group pruning (conditions, fragment) happens inside the library; the
 * stream itself is pagestream.cc's. */
#include <stdlib.h>
#include <string.h>

#include "scan.h"

#include "hterr.h"
#include "htlog.h"
#include "hutchd.h"
#include "own.h"
#include "pagestream.h"
#include "tzl.h"
#include "vppath.h"

/* Row counts only, from the file's statistics: its data is never read. */
static const char* scan_count(htreply_t* reply, const char* fpath) {
    tzl_filestat_t st;
    int rc = tzl_filestat(&st, fpath);
    if (rc != TZL_OK) return pagestream_file_failure(NULL, rc);
    return pagestream_count(reply, st.nrow);
}

static bool requested(const colname_t* colname, const char* name) {
    for (; colname; colname = colname->next)
        if (strcmp(colname->name, name) == 0) return true;
    return false;
}

/* Turns the condition c with the operator op into a predicate of the
 * scan, by the type its column col has in this file.  The body's reader
 * let through only as many literals as op takes. */
static const char* add_cond(tzl_scan_t* sc, const tzl_coldef_t* col, const cond_t* c, int op,
                            const colname_t* colname) {
    heap_own<tzl_datum_t> val(
        c->narg > 0 ? (tzl_datum_t*)malloc(sizeof(tzl_datum_t) * (size_t)c->narg) : NULL);
    if (c->narg > 0 && !val) return HT_ERR_500_OOM;
    for (int i = 0; i < c->narg; i++) {
        int rc = tzl_datum_from_string(&val.get()[i], c->arg[i], col->typ);
        if (rc == TZL_ERR_NOMEM) return HT_ERR_500_OOM;
        if (rc != TZL_OK)
            return ht_bad_request("invalid literal \"%s\" for %s column %s", ht_item(c->arg[i]),
                                  tzl_typ_str(col->typ), ht_item(c->colname));
    }
    int rc = tzl_scan_add_lens(sc, c->colname, op, c->narg, val.get());
    if (rc == TZL_ERR_NOMEM) return HT_ERR_500_OOM;
    if (rc == TZL_OK) return NULL;
    if (!requested(colname, c->colname))
        return ht_bad_request("condition column %s not requested", ht_item(c->colname));
    return ht_bad_request("column %s of type %s takes no condition", ht_item(c->colname),
                          tzl_typ_str(col->typ));
}

/* Requires the columns and turns each condition into a predicate, by the
 * type the column has in this file. */
static const char* start_scan_file(scan_own* ret_sc, const char* fpath, colname_t* colname,
                                   cond_t* cond, fragment_t* frag) {
    tzl_scan_t* opened;
    int rc = tzl_scan_open(&opened, fpath);
    if (rc != TZL_OK) return pagestream_file_failure(NULL, rc);
    scan_own sc(opened);
    int ncol;
    const tzl_coldef_t* coldef;
    if (tzl_scan_coldef(&ncol, &coldef, sc.get()) != TZL_OK) {
        ht_why("its columns do not read");
        return HT_ERR_500;
    }
    auto find = [&](const char* name) {
        int cno = 0;
        while (cno < ncol && strcmp(coldef[cno].name, name) != 0) cno++;
        return cno;
    };
    for (colname_t* c = colname; c; c = c->next) {
        if (tzl_scan_add_required(sc.get(), c->name) == TZL_OK) continue;
        if (find(c->name) == ncol) return ht_bad_request("no column %s", ht_item(c->name));
        return ht_bad_request("column %s requested twice", ht_item(c->name));
    }
    for (cond_t* c = cond; c; c = c->next) {
        int op = cond_op(c->op);
        if (!op) return ht_bad_request("unknown operator %s", ht_item(c->op));
        int cno = find(c->colname);
        if (cno == ncol) return ht_bad_request("no column %s", ht_item(c->colname));
        const char* err = add_cond(sc.get(), &coldef[cno], c, op, colname);
        if (err) return err;
    }
    if (frag->nfrag != 0 && tzl_scan_add_fragment(sc.get(), frag->id, frag->nfrag) != TZL_OK)
        return ht_bad_request("invalid fragment [%d, %d]", frag->id, frag->nfrag);
    *ret_sc = std::move(sc);
    return NULL;
}

/* Sends every qualifying row group of one file as a batch. */
static const char* scan_file(htreply_t* reply, const char* fpath, colname_t* colname, cond_t* cond,
                             fragment_t* frag) {
    scan_own sc;
    const char* err = start_scan_file(&sc, fpath, colname, cond, frag);
    if (err) return err;
    return pagestream_scan(reply, sc.get(), true);
}

const char* do_scan(htreply_t* reply, const char* dpath, colname_t* colname, cond_t* cond,
                    fragment_t* frag) {
    dir_item_t* listed;
    const char* err = dir_list(&listed, dpath);
    if (err) return err;
    dir_list_own ls(listed);
    bool countonly = !colname && !cond;
    for (dir_item_t* it = ls.get(); it; it = it->next) {
        if (it->name[0] == '.' || !file_is_tzl(it->name)) continue;
        if (verbose) htlog("  do_scan: scanning %s/%s", dpath, it->name);
        char* joined;
        if (asprintf(&joined, "%s/%s", dpath, it->name) < 0) return HT_ERR_500_OOM;
        str_own fpath(joined);
        if (file_is_special(fpath.get())) continue;
        err = countonly ? scan_count(reply, fpath.get())
                        : scan_file(reply, fpath.get(), colname, cond, frag);
        if (err) return pagestream_failed(reply, fpath.get(), err);
    }
    return pagestream_end(reply) ? NULL : HT_ERR_400;
}
