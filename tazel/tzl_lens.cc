/* Scan predicates, the keep rules and the fragment.
 *
 * A predicate never filters rows: it only lets the scan skip a row group
 * (or the whole file) whose statistics prove that no row can satisfy it,
 * under IEEE comparison: a NaN row matches only "not equal", a null row
 * matches no comparison.  Soundness comes first:
 *   - bounds that order nothing (a NaN minimum or maximum, which a writer
 *     may keep when a chunk's first value is a NaN) never prune;
 *   - bounds leave NaNs out and nothing records whether a chunk holds one,
 *     so "not equal" never prunes a type that has NaNs;
 *   - column bounds prune the whole file only when they cover the bounds
 *     of every chunk (tzl_colstat_covers).
 */
#include <math.h>
#include <string.h>

#include "tzl_order.h"
#include "tzl_scan_int.h"

/* Texts are compared on at most this many bytes when the literal is longer
 * than the statistics images can tell apart. */
enum { CSTR_CMP_MAX = TZL_CSTR_IMAGE_SZ - 1 };

static int find_column(tzl_scan_t* sc, const char* cname) {
    for (int32_t c = 0; c < sc->schema.ncol; c++) {
        if (strcmp(sc->coldef[c].name, cname) == 0) return c;
    }
    return -1;
}

static bool is_required(const tzl_scan_t* sc, int32_t cno) {
    for (int32_t i = 0; i < sc->nreqcol; i++) {
        if (sc->reqcol[i] == cno) return true;
    }
    return false;
}

/* Operators 1 to 8. */
static int add_one(tzl_scan_t* sc, const char* cname, int op, int narg, const tzl_datum_t* arg) {
    int cno = sc->schema.ncol > 0 ? find_column(sc, cname) : -1;
    if (cno < 0) return TZL_ERR_INVAL;
    if (!is_required(sc, cno)) return TZL_ERR_LENS;
    if (op < TZL_OP_EQ || op > TZL_OP_ISNOTNULL) return TZL_ERR_LENS;
    if (op <= TZL_OP_LE ? narg != 1 : narg != 0) return TZL_ERR_LENS;

    int stype = TZL_TYP_STORED(sc->coldef[cno].typ);
    if (stype < TZL_TYP_BOOL || stype > TZL_TYP_DEC128) return TZL_ERR_INVAL;

    lens_t ln;
    memset(&ln, 0, sizeof ln);
    ln.cno = cno;
    ln.op = op;
    if (op <= TZL_OP_LE) {
        const tzl_datum_t* d = &arg[0];
        switch (stype) {
        case TZL_TYP_BOOL: ln.val.I = (uint8_t)d->raw[0]; break;
        case TZL_TYP_INT16: ln.val.I = d->s; break;
        case TZL_TYP_INT32: ln.val.I = d->i; break;
        case TZL_TYP_INT64: ln.val.I = d->I; break;
        case TZL_TYP_INT128: ln.val.L = d->L; break;
        case TZL_TYP_FLOAT: ln.val.F = d->f; break;
        case TZL_TYP_DOUBLE: ln.val.F = d->F; break;
        case TZL_TYP_DEC64: ln.val.dec64 = d->dec64; break;
        case TZL_TYP_DEC128: ln.val.dec128 = d->dec128; break;
        case TZL_TYP_BYTEA: {
            int32_t len = d->a.len < 0 ? 0 : d->a.len;
            char* p = (char*)mpool_alloc(sc->mpool, (size_t)len);
            if (!p) return TZL_ERR_NOMEM;
            if (len) memcpy(p, d->a.ptr, (size_t)len);
            ln.val.a.ptr = p;
            ln.val.a.len = len;
            break;
        }
        case TZL_TYP_CSTR: {
            char* p = mpool_strdup(sc->mpool, d->t ? d->t : "");
            if (!p) return TZL_ERR_NOMEM;
            ln.val.t = p;
            break;
        }
        }
    }
    lens_t* grown = (lens_t*)mpool_realloc(sc->mpool, sc->lens, sizeof(lens_t) * (size_t)(sc->nlens + 1));
    if (!grown) return TZL_ERR_NOMEM;
    sc->lens = grown;
    sc->lens[sc->nlens++] = ln;
    return TZL_OK;
}

/* An in-list is pruned as >= its smallest and <= its largest literal. */
static int add_in(tzl_scan_t* sc, const char* cname, int narg, const tzl_datum_t* arg) {
    if (narg < 0) return TZL_ERR_LENS;
    if (narg == 0) {
        sc->disqualify_file = true;
        return TZL_OK;
    }
    int cno = sc->schema.ncol > 0 ? find_column(sc, cname) : -1;
    if (cno < 0) return TZL_ERR_INVAL;
    int stype = TZL_TYP_STORED(sc->coldef[cno].typ);
    if (narg > 1) {
        if (stype == TZL_TYP_BYTEA) return TZL_OK;
        if (stype < TZL_TYP_BOOL || stype > TZL_TYP_DEC128) return TZL_ERR_INVAL;
    }
    /* A NaN orders against nothing: as a bound it would prune row groups
     * that hold the list's other values.  It is left out of the bounds; a
     * list of NaNs alone sets none. */
    const tzl_datum_t* lo = nullptr;
    const tzl_datum_t* hi = nullptr;
    for (int i = 0; i < narg; i++) {
        const tzl_datum_t* d = &arg[i];
        if (tzl_datum_isnan(stype, d)) continue;
        if (!lo) {
            lo = hi = d;
        } else if (tzl_datum_cmp(stype, d, lo) < 0) {
            lo = d;
        } else if (tzl_datum_cmp(stype, d, hi) > 0) {
            hi = d;
        }
    }
    if (!lo) {
        /* Still check that the column may carry a predicate at all. */
        if (!is_required(sc, cno)) return TZL_ERR_LENS;
        return TZL_OK;
    }
    int rc = add_one(sc, cname, TZL_OP_GE, 1, lo);
    if (rc != TZL_OK) return rc;
    return add_one(sc, cname, TZL_OP_LE, 1, hi);
}

int tzl_scan_add_lens(tzl_scan_t* sc, const char* cname, int op, int narg, tzl_datum_t* arg) {
    if (op == TZL_OP_IN) return add_in(sc, cname, narg, arg);
    return add_one(sc, cname, op, narg, arg);
}

int tzl_scan_add_fragment(tzl_scan_t* scan, int id, int nfrag) {
    if (id < 0 || id >= nfrag) return TZL_ERR_INVAL;
    scan->fragid = id;
    scan->nfrag = nfrag;
    return TZL_OK;
}

/* The keep rule of operators 1 to 6, given c(v, min) and c(v, max). */
static int keep_by_cmp(int op, int vmin, int vmax) {
    switch (op) {
    case TZL_OP_EQ: return vmin >= 0 && vmax <= 0;
    case TZL_OP_NE: return !(vmin == 0 && vmax == 0);
    case TZL_OP_GT: return vmax < 0;
    case TZL_OP_GE: return vmax <= 0;
    case TZL_OP_LT: return vmin > 0;
    case TZL_OP_LE: return vmin >= 0;
    }
    return 1;
}

/* A statistics text image as a string of at most 40 bytes, whatever the
 * bytes after it hold. */
static void cstr_image(char out[TZL_CSTR_IMAGE_SZ + 1], const tzl_datum_t* d) {
    memcpy(out, d->raw, TZL_CSTR_IMAGE_SZ);
    out[TZL_CSTR_IMAGE_SZ] = 0;
}

int tzl_qualify(lens_t* ln, tzl_typ_t typ, int64_t nrow, int64_t nnull, tzl_datum_t* minval,
                tzl_datum_t* maxval) {
    if (ln->op == TZL_OP_ISNULL) return nnull != 0;
    if (ln->op == TZL_OP_ISNOTNULL) return nnull != nrow;

    /* Without a minimum and maximum nothing is compared, so a column the
     * writer keeps none for (bytea, nflag) is never pruned and never fails. */
    if (!minval || !maxval) return 1;
    int stype = TZL_TYP_STORED(typ);
    if (stype == TZL_TYP_BYTEA || stype < TZL_TYP_BOOL || stype > TZL_TYP_DEC128) return TZL_ERR_INVAL;

    /* Bounds of 1 and 1 may stand for the rows 1 and NaN, and NaN != 1. */
    const int op = ln->op;
    if (op == TZL_OP_NE && (stype == TZL_TYP_FLOAT || stype == TZL_TYP_DOUBLE || stype == TZL_TYP_DEC64 ||
                            stype == TZL_TYP_DEC128))
        return 1;

    /* Literals of the integer types are held as int64 (bool as 0..255),
     * float literals widened to double: the bounds are widened to match. */
    const int64_t I = ln->val.I;
    switch (stype) {
    case TZL_TYP_BOOL:
        return keep_by_cmp(op, tzl_cmp_num<int64_t>(I, (uint8_t)minval->raw[0]),
                           tzl_cmp_num<int64_t>(I, (uint8_t)maxval->raw[0]));
    case TZL_TYP_INT16:
        return keep_by_cmp(op, tzl_cmp_num<int64_t>(I, minval->s), tzl_cmp_num<int64_t>(I, maxval->s));
    case TZL_TYP_INT32:
        return keep_by_cmp(op, tzl_cmp_num<int64_t>(I, minval->i), tzl_cmp_num<int64_t>(I, maxval->i));
    case TZL_TYP_INT64:
        return keep_by_cmp(op, tzl_cmp_num(I, minval->I), tzl_cmp_num(I, maxval->I));
    case TZL_TYP_INT128:
        return keep_by_cmp(op, tzl_cmp_num(ln->val.L, minval->L), tzl_cmp_num(ln->val.L, maxval->L));
    case TZL_TYP_FLOAT:
    case TZL_TYP_DOUBLE: {
        double mn = stype == TZL_TYP_FLOAT ? (double)minval->f : minval->F;
        double mx = stype == TZL_TYP_FLOAT ? (double)maxval->f : maxval->F;
        if (isnan(mn) || isnan(mx)) return 1; /* bounds that order nothing */
        double v = ln->val.F;
        /* Every ordered comparison with a NaN literal is false ("not
         * equal" kept the group above). */
        if (isnan(v)) return 0;
        return keep_by_cmp(op, tzl_cmp_num(v, mn), tzl_cmp_num(v, mx));
    }
    /* Decimal comparisons count unordered as equal, so a NaN literal
     * would pass for equal to every bound: such a literal never prunes. */
    case TZL_TYP_DEC64:
        if (tzl_dec64_isnan(&ln->val.dec64)) return 1;
        if (tzl_dec64_isnan(&minval->dec64) || tzl_dec64_isnan(&maxval->dec64)) return 1;
        return keep_by_cmp(op, tzl_cmp_dec64(&ln->val.dec64, &minval->dec64),
                           tzl_cmp_dec64(&ln->val.dec64, &maxval->dec64));
    case TZL_TYP_DEC128:
        if (tzl_dec128_isnan(&ln->val.dec128)) return 1;
        if (tzl_dec128_isnan(&minval->dec128) || tzl_dec128_isnan(&maxval->dec128)) return 1;
        return keep_by_cmp(op, tzl_cmp_dec128(&ln->val.dec128, &minval->dec128),
                           tzl_cmp_dec128(&ln->val.dec128, &maxval->dec128));
    case TZL_TYP_CSTR: {
        char mn[TZL_CSTR_IMAGE_SZ + 1], mx[TZL_CSTR_IMAGE_SZ + 1];
        cstr_image(mn, minval);
        cstr_image(mx, maxval);
        const char* v = ln->val.t;
        if (strnlen(v, CSTR_CMP_MAX + 1) <= CSTR_CMP_MAX)
            return keep_by_cmp(op, tzl_cmp_cstr(v, mn), tzl_cmp_cstr(v, mx));
        /* The images hold at most 40 bytes of the texts: a longer literal
         * is only told apart on its first 39, and never strictly. */
        int vmin = strncmp(v, mn, CSTR_CMP_MAX);
        int vmax = strncmp(v, mx, CSTR_CMP_MAX);
        switch (op) {
        case TZL_OP_EQ: return vmin >= 0 && vmax <= 0;
        case TZL_OP_NE: return 1;
        case TZL_OP_GT:
        case TZL_OP_GE: return vmax <= 0;
        case TZL_OP_LT:
        case TZL_OP_LE: return vmin >= 0;
        }
        return 1;
    }
    }
    return TZL_ERR_INVAL;
}

bool tzl_colstat_covers(const tzl_scan_t* sc, int32_t cno) {
    const colstat_t* cs = &sc->colstat[cno];
    const int32_t styp = TZL_TYP_STORED(sc->coldef[cno].typ);
    if (tzl_datum_isnan(styp, &cs->minval) || tzl_datum_isnan(styp, &cs->maxval)) return false;
    for (int64_t g = 0; g < sc->schema.nrowgroup; g++) {
        colmeta_t cm;
        scan_colmeta(sc, g, cno, &cm);
        if (!cm.hasminmax) continue;
        if (tzl_datum_isnan(styp, &cm.minval) || tzl_datum_isnan(styp, &cm.maxval)) return false;
        if (tzl_image_cmp(styp, &cm.minval, &cs->minval) < 0 || tzl_image_cmp(styp, &cm.maxval, &cs->maxval) > 0)
            return false;
    }
    return true;
}
