// Column-definition strings: "name type [-z] [-n], name type ...".
//
// The string is first cut into words (white space separates, a comma is a
// word of its own, double quotes keep white space and commas inside one
// word, no escapes), then the words are read column by column: a name, a
// type, any flags; a "," word closes a column.
#include <stdlib.h>
#include <string.h>

#include "tzl.h"

typedef struct {
    char** word;  // copies, each NUL-terminated; owned
    size_t* off;  // where each word stands in the string, for a fault report
    int nword;
    int cap;
    const char* base;  // the string being split
} words_t;

static void words_free(words_t* w) {
    for (int k = 0; k < w->nword; k++) free(w->word[k]);
    free(w->word);
    free(w->off);
    w->word = NULL;
    w->off = NULL;
    w->nword = w->cap = 0;
}

// Appends a copy of bufsz bytes of buf as a new word; false when out of memory.
static bool splitstring_add(words_t* w, const char* buf, size_t bufsz) {
    if (w->nword == w->cap) {
        if (w->cap > (1 << 29)) return false;
        int ncap = w->cap ? w->cap * 2 : 16;
        char** nw = (char**)realloc(w->word, (size_t)ncap * sizeof *nw);
        if (!nw) return false;
        w->word = nw;
        size_t* no = (size_t*)realloc(w->off, (size_t)ncap * sizeof *no);
        if (!no) return false;
        w->off = no;
        w->cap = ncap;
    }
    char* copy = (char*)malloc(bufsz + 1);
    if (!copy) return false;
    memcpy(copy, buf, bufsz);
    copy[bufsz] = 0;
    w->off[w->nword] = (size_t)(buf - w->base);
    w->word[w->nword++] = copy;
    return true;
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int splitstring_err(words_t* w, int rc) {
    words_free(w);
    return rc;
}

// The columns the words make: one more than their commas.
static int count_columns(const words_t* w) {
    int ncol = 1;
    for (int k = 0; k < w->nword; k++) ncol += strcmp(w->word[k], ",") == 0;
    return ncol;
}

// Cuts s into words.  TZL_OK, TZL_ERR_INVAL for an unterminated quote
// (said in *fault, null allowed), TZL_ERR_NOMEM; on failure w is emptied.
static int splitstring(words_t* w, const char* s, tzl_coldef_fault_t* fault) {
    enum { DULL, IN_WORD, IN_STRING } state = DULL;
    w->base = s;
    const char* start = NULL;
    const char* p = s;
    while (*p) {
        char c = *p;
        switch (state) {
        case DULL:
            if (is_space(c)) {
                p++;
            } else if (c == ',') {
                if (!splitstring_add(w, p, 1)) return splitstring_err(w, TZL_ERR_NOMEM);
                p++;
            } else if (c == '"') {
                start = ++p;
                state = IN_STRING;
            } else {
                start = p++;
                state = IN_WORD;
            }
            break;
        case IN_WORD:
            if (is_space(c) || c == ',') {
                // The separator is handled again in DULL: a comma becomes a word.
                if (!splitstring_add(w, start, (size_t)(p - start)))
                    return splitstring_err(w, TZL_ERR_NOMEM);
                state = DULL;
            } else {
                p++;
            }
            break;
        case IN_STRING:
            if (c == '"') {
                if (!splitstring_add(w, start, (size_t)(p - start)))
                    return splitstring_err(w, TZL_ERR_NOMEM);
                state = DULL;
            }
            p++;
            break;
        }
    }
    if (state == IN_STRING) {
        if (fault) {
            fault->kind = TZL_COLDEF_FAULT_QUOTE;
            fault->column = count_columns(w);
            fault->off = (size_t)(start - s);
            fault->len = (size_t)(p - start);
        }
        return splitstring_err(w, TZL_ERR_INVAL);
    }
    if (state == IN_WORD && !splitstring_add(w, start, (size_t)(p - start)))
        return splitstring_err(w, TZL_ERR_NOMEM);
    return TZL_OK;
}

static const struct {
    const char* name;
    tzl_typ_t typ;
} TYPE_WORDS[] = {
    {"bool", TZL_TYP_BOOL},
    {"int16", TZL_TYP_INT16},
    {"int32", TZL_TYP_INT32},
    {"int64", TZL_TYP_INT64},
    {"int128", TZL_TYP_INT128},
    {"float", TZL_TYP_FLOAT},
    {"double", TZL_TYP_DOUBLE},
    {"bytea", TZL_TYP_BYTEA},
    {"cstr", TZL_TYP_CSTR},
    {"timestamp_millis", TZL_TYP_TIMESTAMP_MILLIS},
    {"date", TZL_TYP_DATE},
    {"time_millis", TZL_TYP_TIME_MILLIS},
    {"dec64", TZL_TYP_DEC64},
    {"dec128", TZL_TYP_DEC128},
};

static bool type_of_word(tzl_typ_t* typ, const char* word) {
    for (const auto& t : TYPE_WORDS) {
        if (strcmp(word, t.name) == 0) {
            *typ = t.typ;
            return true;
        }
    }
    return false;
}

static bool column_done(const tzl_coldef_t* cd) { return cd->name[0] != 0 && cd->typ != 0; }

static int tzl_coldef_parse_err(words_t* w, tzl_coldef_t* cdef, int rc) {
    words_free(w);
    free(cdef);
    return rc;
}

// Fills in the fault of column number column (from 1), whose definition so
// far is cd, at word k of w (k == w->nword: the end of the text).
static void set_fault(tzl_coldef_fault_t* f, tzl_coldef_fault_kind_t kind, int column,
                      const tzl_coldef_t* cd, const words_t* w, int k) {
    if (!f) return;
    f->kind = kind;
    f->column = column;
    memcpy(f->name, cd->name, sizeof f->name);  // terminated: a longer name is never copied in
    f->off = k < w->nword ? w->off[k] : strlen(w->base);
    f->len = k < w->nword ? strlen(w->word[k]) : 0;
}

int tzl_coldef_parse(tzl_coldef_t** ret_cdef, int* ret_ncdef, const char* defstr) {
    return tzl_coldef_parse_ex(ret_cdef, ret_ncdef, defstr, NULL);
}

int tzl_coldef_parse_ex(tzl_coldef_t** ret_cdef, int* ret_ncdef, const char* defstr,
                        tzl_coldef_fault_t* fault) {
    *ret_cdef = NULL;
    *ret_ncdef = 0;
    if (fault) memset(fault, 0, sizeof *fault);
    if (!defstr) return TZL_ERR_INVAL;

    words_t w = {NULL, NULL, 0, 0, NULL};
    int rc = splitstring(&w, defstr, fault);
    if (rc != TZL_OK) return rc;
    if (w.nword == 0) {
        words_free(&w);
        return TZL_OK;
    }

    const int ncol = count_columns(&w);
    tzl_coldef_t* cdef = (tzl_coldef_t*)calloc((size_t)ncol, sizeof *cdef);
    if (!cdef) return tzl_coldef_parse_err(&w, NULL, TZL_ERR_NOMEM);

    tzl_coldef_t* cur = cdef;
    for (int k = 0; k < w.nword; k++) {
        const char* word = w.word[k];
        const int column = (int)(cur - cdef) + 1;
        tzl_coldef_fault_kind_t bad = TZL_COLDEF_FAULT_NONE;
        if (strcmp(word, ",") == 0) {
            if (cur->name[0] == 0) bad = TZL_COLDEF_FAULT_NO_NAME;
            else if (cur->typ == 0) bad = TZL_COLDEF_FAULT_NO_TYPE;
            else cur++;
        } else if (cur->name[0] == 0) {
            // An empty quoted word leaves the name empty; the next word names the column.
            size_t len = strlen(word);
            if (len >= sizeof cur->name) bad = TZL_COLDEF_FAULT_LONG_NAME;
            else memcpy(cur->name, word, len + 1);
        } else if (cur->typ == 0) {
            if (!type_of_word(&cur->typ, word)) bad = TZL_COLDEF_FAULT_TYPE;
        } else if (strcmp(word, "-z") == 0) {
            cur->zflag = true;
        } else if (strcmp(word, "-n") == 0) {
            cur->nflag = true;
        } else {
            bad = word[0] == '-' ? TZL_COLDEF_FAULT_FLAG : TZL_COLDEF_FAULT_COMMA;
        }
        if (bad != TZL_COLDEF_FAULT_NONE) {
            set_fault(fault, bad, column, cur, &w, k);
            return tzl_coldef_parse_err(&w, cdef, TZL_ERR_INVAL);
        }
    }
    if (!column_done(cur)) {
        tzl_coldef_fault_kind_t bad = cur->name[0] != 0 ? TZL_COLDEF_FAULT_NO_TYPE
                                      : cur > cdef      ? TZL_COLDEF_FAULT_NO_COLUMN
                                                        : TZL_COLDEF_FAULT_NO_NAME;
        set_fault(fault, bad, (int)(cur - cdef) + 1, cur, &w, w.nword);
        return tzl_coldef_parse_err(&w, cdef, TZL_ERR_INVAL);
    }

    words_free(&w);
    *ret_cdef = cdef;
    *ret_ncdef = ncol;
    return TZL_OK;
}
