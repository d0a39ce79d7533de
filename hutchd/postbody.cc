/* The JSON body of a POST at entity level, tokenized with jsmn
 * and walked into the request structures of postbody.h.
 *
 * The walk trusts nothing about the token array: every index is checked
 * against the token count before use, and every value's token count is
 * computed from the shapes it accepts (arrays of strings, arrays of such
 * arrays), so a body the walk does not understand is refused, never
 * skipped over by guesswork.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define JSMN_STATIC
/* each close finds its container through the links: without them jsmn
 * walks back over every earlier sibling, quadratic in a long list */
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include "postbody.h"

#include "charclass.h"
#include "hterr.h"
#include "own.h"
#include "tzl.h"

enum { TOK_INITIAL = 200 };

/* The deepest a request nests: the body's object, "condition", one
 * condition, the list of an "in". */
enum { JSON_DEPTH_MAX = 4 };

void colname_free(colname_t* lst) {
    while (lst) {
        colname_t* next = lst->next;
        free(lst->name);
        free(lst);
        lst = next;
    }
}

void command_clear(command_t* cmd) {
    for (int i = 0; i < cmd->argc; i++) free(cmd->argv[i]);
    cmd->argc = 0;
}

void cond_free(cond_t* lst) {
    while (lst) {
        cond_t* next = lst->next;
        free(lst->colname);
        free(lst->op);
        for (int i = 0; i < lst->narg; i++) free(lst->arg[i]);
        free(lst->arg);
        free(lst);
        lst = next;
    }
}

/* The four hexadecimal digits of a \u escape at s, or -1. */
static long hex4(const char* s, const char* end) {
    if (end - s < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; i++) {
        int d = hex_digit((unsigned char)s[i]);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

/* What json_escape returns for an escape it does not take. */
enum {
    ESC_NOT_JSON = 0,  /* an escape JSON does not have */
    ESC_NO_TEXT = -1,  /* one JSON has that stands for no text of its own */
};

/* One escape of a JSON string: s[0] is its backslash, and the string's
 * text ends before end.  Stores the code point it stands for (a surrogate
 * pair as the one it encodes) and returns the bytes it takes, or
 * ESC_NOT_JSON, or ESC_NO_TEXT for \u0000 (every consumer takes the text
 * as a C string, which would end there and mean something shorter) and for
 * a surrogate without its partner. */
static int json_escape(const char* s, const char* end, long* ret_cp) {
    if (end - s < 2) return ESC_NOT_JSON;
    switch (s[1]) {
    case '"': *ret_cp = '"'; return 2;
    case '\\': *ret_cp = '\\'; return 2;
    case '/': *ret_cp = '/'; return 2;
    case 'b': *ret_cp = '\b'; return 2;
    case 'f': *ret_cp = '\f'; return 2;
    case 'n': *ret_cp = '\n'; return 2;
    case 'r': *ret_cp = '\r'; return 2;
    case 't': *ret_cp = '\t'; return 2;
    case 'u': break;
    default: return ESC_NOT_JSON;
    }
    long cp = hex4(s + 2, end);
    if (cp < 0) return ESC_NOT_JSON;
    if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return ESC_NO_TEXT;
    if (cp < 0xD800 || cp > 0xDBFF) {
        *ret_cp = cp;
        return 6;
    }
    long lo = end - s >= 12 && s[6] == '\\' && s[7] == 'u' ? hex4(s + 8, end) : -1;
    if (lo < 0xDC00 || lo > 0xDFFF) return ESC_NO_TEXT;
    *ret_cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    return 12;
}

/* Decodes the text between the quotes of a JSON string, in[0..n), into
 * out, which has room for n bytes: every escape takes at least as many
 * bytes as it decodes to, so the text never grows.  The tokenizer only checks the
 * escapes loosely and decodes none, so this is where a string gets its
 * meaning: a literal written by any JSON encoder must compare as the text
 * it encodes.  Returns the decoded length, or -1 for a raw control byte or
 * an escape json_escape does not take. */
static long json_unescape(char* out, const char* in, size_t n) {
    const char* end = in + n;
    char* w = out;
    for (const char* r = in; r < end;) {
        unsigned char c = (unsigned char)*r;
        if (c < 0x20) return -1;
        if (c != '\\') {
            *w++ = (char)c;
            r++;
            continue;
        }
        long cp;
        int len = json_escape(r, end, &cp);
        if (len <= 0) return -1;
        r += len;
        if (cp < 0x80) {
            *w++ = (char)cp;
        } else if (cp < 0x800) {
            *w++ = (char)(0xC0 | cp >> 6);
            *w++ = (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *w++ = (char)(0xE0 | cp >> 12);
            *w++ = (char)(0x80 | (cp >> 6 & 0x3F));
            *w++ = (char)(0x80 | (cp & 0x3F));
        } else {
            *w++ = (char)(0xF0 | cp >> 18);
            *w++ = (char)(0x80 | (cp >> 12 & 0x3F));
            *w++ = (char)(0x80 | (cp >> 6 & 0x3F));
            *w++ = (char)(0x80 | (cp & 0x3F));
        }
    }
    return (long)(w - out);
}

static const char* not_json(int at) { return ht_bad_content("not JSON at byte %d", at); }

static const char* no_text(int at) { return ht_bad_content("NUL or lone surrogate at byte %d", at); }

/* The decoded text of a string token as a new NUL-terminated heap string:
 * one allocation, decoded in place of a copy. */
static const char* tok_string(char** ret, const char* body, const jsmntok_t* t) {
    *ret = NULL;
    size_t n = (size_t)(t->end - t->start);
    char* s = (char*)malloc(n + 1);
    if (!s) return HT_ERR_500_OOM;
    long len = json_unescape(s, body + t->start, n);
    if (len < 0) {
        /* json_check refused every such string before: kept so that no
         * string is ever taken undecoded */
        free(s);
        return no_text(t->start);
    }
    s[len] = 0;
    *ret = s;
    return NULL;
}

/* A string that is an array element: no key-like value hangs below it. */
static bool is_plain_string(const jsmntok_t* t) {
    return t->type == JSMN_STRING && t->size == 0;
}

/* Where the grammar stands after the last byte read: what may come next. */
enum json_expect {
    EXPECT_VALUE,          /* a value: at the start, after ':' or after ',' in an array */
    EXPECT_VALUE_OR_CLOSE, /* right after '[' */
    EXPECT_KEY,            /* after ',' in an object */
    EXPECT_KEY_OR_CLOSE,   /* right after '{' */
    EXPECT_COLON,          /* after a key */
    EXPECT_NEXT,           /* after a value: ',', the container's close, or the end */
};

static bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Whether s[0..n) is a word or a number JSON has: true, false, null, or an
 * optional minus, 0 or digits that do not begin with 0, an optional
 * fraction of one or more digits, an optional exponent of one or more
 * digits with an optional sign. */
static bool json_primitive_ok(const char* s, size_t n) {
    if ((n == 4 && (memcmp(s, "true", 4) == 0 || memcmp(s, "null", 4) == 0)) ||
        (n == 5 && memcmp(s, "false", 5) == 0))
        return true;
    size_t i = 0;
    if (i < n && s[i] == '-') i++;
    if (i < n && s[i] == '0') {
        i++;
    } else {
        size_t d = i;
        while (i < n && is_digit(s[i])) i++;
        if (i == d) return false;
    }
    if (i < n && s[i] == '.') {
        size_t d = ++i;
        while (i < n && is_digit(s[i])) i++;
        if (i == d) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        size_t d = i;
        while (i < n && is_digit(s[i])) i++;
        if (i == d) return false;
    }
    return i == n;
}

/* Whether body[0..n) is JSON, checked in one pass before the tokenizer
 * sees it: the separators (one value, every member and element split by
 * exactly one ',' and every key followed by one ':', no ',' before a
 * close), the words and numbers, and the strings (closed, no raw control
 * byte, every escape one JSON has).  The tokenizer reads loosely (it takes
 * ["a" "b"], ["a",, "b"], {"a": 1,}, tru and 01 as if they were sound),
 * and a body it mends by guesswork would be answered as a request its
 * client never wrote; and a fault checked only where a key's value is read
 * would be reported or not by the order of the keys.  An escape for NUL or
 * a lone surrogate is refused here too, for the same reason.  Containers
 * nest at most JSON_DEPTH_MAX deep: deeper is no request, and is refused
 * before the tokenizer spends time on it.  Returns null, or the refusal,
 * which names the byte (from 0) where the body stops being JSON: the first
 * that cannot stand there, the start of a word or number JSON does not
 * have, the backslash of an escape, or n when the body ends too early. */
static const char* json_check(const char* body, int n) {
    char open[JSON_DEPTH_MAX];
    int depth = 0;
    json_expect want = EXPECT_VALUE;
    for (int i = 0; i < n; i++) {
        char c = body[i];
        if (is_json_space(c)) continue;
        bool value_due = want == EXPECT_VALUE || want == EXPECT_VALUE_OR_CLOSE;
        bool key_due = want == EXPECT_KEY || want == EXPECT_KEY_OR_CLOSE;
        if (depth == 0 && want == EXPECT_NEXT) return not_json(i);  /* a second value */
        switch (c) {
        case '{':
        case '[':
            if (!value_due) return not_json(i);
            if (depth == JSON_DEPTH_MAX)
                return ht_bad_content("nested more than %d deep at byte %d", JSON_DEPTH_MAX, i);
            open[depth++] = c;
            want = c == '{' ? EXPECT_KEY_OR_CLOSE : EXPECT_VALUE_OR_CLOSE;
            break;
        case '}':
        case ']':
            if (depth == 0 || open[depth - 1] != (c == '}' ? '{' : '[')) return not_json(i);
            if (want != EXPECT_NEXT && want != (c == '}' ? EXPECT_KEY_OR_CLOSE : EXPECT_VALUE_OR_CLOSE))
                return not_json(i);
            depth--;
            want = EXPECT_NEXT;
            break;
        case ',':
            if (want != EXPECT_NEXT || depth == 0) return not_json(i);
            want = open[depth - 1] == '{' ? EXPECT_KEY : EXPECT_VALUE;
            break;
        case ':':
            if (want != EXPECT_COLON) return not_json(i);
            want = EXPECT_VALUE;
            break;
        case '"':
            if (!value_due && !key_due) return not_json(i);
            for (i++;; i++) {
                if (i >= n || (unsigned char)body[i] < 0x20) return not_json(i);
                if (body[i] == '"') break;
                if (body[i] == '\\') {
                    long cp;
                    int len = json_escape(body + i, body + n, &cp);
                    if (len == ESC_NOT_JSON) return not_json(i);
                    if (len == ESC_NO_TEXT) return no_text(i);
                    i += len - 1;
                }
            }
            want = key_due ? EXPECT_COLON : EXPECT_NEXT;
            break;
        default: {
            if (!value_due || (unsigned char)c < 0x20) return not_json(i);
            int start = i;
            while (i + 1 < n && !is_json_space(body[i + 1]) && !strchr(",:[]{}\"", body[i + 1]) &&
                   (unsigned char)body[i + 1] >= 0x20)
                i++;
            if (!json_primitive_ok(body + start, (size_t)(i + 1 - start))) return not_json(start);
            want = EXPECT_NEXT;
            break;
        }
        }
    }
    return depth == 0 && want == EXPECT_NEXT ? NULL : not_json(n);
}

/* Tokenizes body; the token array grows by half while jsmn asks for more,
 * and the same parser resumes where it stopped. */
static const char* parse_json(jsmntok_t** ret_tok, int* ret_ntok, const char* body, int bodysz) {
    *ret_tok = NULL;
    *ret_ntok = 0;
    jsmn_parser parser;
    jsmn_init(&parser);
    unsigned ntok = TOK_INITIAL;
    heap_own<jsmntok_t> tok((jsmntok_t*)malloc(ntok * sizeof(jsmntok_t)));
    if (!tok) return HT_ERR_500_OOM;
    int r = jsmn_parse(&parser, body, (size_t)bodysz, tok.get(), ntok);
    while (r == JSMN_ERROR_NOMEM) {
        ntok = ntok * 3 / 2;
        jsmntok_t* grown = (jsmntok_t*)realloc(tok.get(), ntok * sizeof(jsmntok_t));
        if (!grown) return HT_ERR_500_OOM;
        tok.release();
        tok.reset(grown);
        r = jsmn_parse(&parser, body, (size_t)bodysz, tok.get(), ntok);
    }
    /* json_check took the body: where the tokenizer stopped, in case */
    if (r <= 0) return not_json((int)parser.pos);
    *ret_tok = tok.release();
    *ret_ntok = r;
    return NULL;
}

static const char* colname_shape(void) { return ht_bad_content("\"column\" is not a list of strings"); }

/* "column": an array of strings.  *ret_count = tokens of the value. */
static const char* parse_colname_array(colname_t** ret, const char* body, const jsmntok_t* tok,
                                       int ntok, int start, int* ret_count) {
    *ret = NULL;
    if (start >= ntok || tok[start].type != JSMN_ARRAY) return colname_shape();
    int n = tok[start].size;
    if (n > ntok - start - 1) return colname_shape();
    colname_own head;
    colname_t** tail = NULL;
    for (int i = 1; i <= n; i++) {
        const jsmntok_t* t = &tok[start + i];
        if (!is_plain_string(t)) return colname_shape();
        colname_t* c = (colname_t*)calloc(1, sizeof *c);
        if (!c) return HT_ERR_500_OOM;
        if (tail) *tail = c;
        else head.reset(c);
        tail = &c->next;
        const char* err = tok_string(&c->name, body, t);
        if (err) return err;
    }
    *ret = head.release();
    *ret_count = 1 + n;
    return NULL;
}

int cond_op(const char* w) {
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

/* What an operator takes as its third element.  A word that is no
 * operator is left to the scan, which refuses the word itself. */
enum literal_shape {
    LIT_ONE,  /* one literal, a string: the comparisons */
    LIT_LIST, /* a list of strings, or none for the empty list: in */
    LIT_NONE, /* no literal, or the empty list: isnull, isnotnull */
    LIT_ANY,  /* not an operator */
};

static literal_shape op_literal_shape(const char* word) {
    switch (cond_op(word)) {
    case 0: return LIT_ANY;
    case TZL_OP_IN: return LIT_LIST;
    case TZL_OP_ISNULL:
    case TZL_OP_ISNOTNULL: return LIT_NONE;
    default: return LIT_ONE;
    }
}

/* Refusals of condition num (from 1) for the third element its operator op
 * does not take. */
static const char* literal_not_string(int num, const char* op) {
    return ht_bad_content("condition %d: the literal of %s is not a string", num, ht_item(op));
}

static const char* literal_not_list(int num, const char* op) {
    return ht_bad_content("condition %d: the literal of %s is not a list of strings", num, ht_item(op));
}

/* One condition, number num of the list (from 1): ["col", "op"] or
 * ["col", "op", "lit"] or ["col", "op", ["lit", ...]], in the shape its
 * operator takes: a literal read out of a list, or a list made of one
 * literal, would be a condition its client never wrote. */
static const char* parse_cond(cond_t** ret, const char* body, const jsmntok_t* tok, int ntok,
                              int start, int num, int* ret_count) {
    *ret = NULL;
    int n = start < ntok && tok[start].type == JSMN_ARRAY ? tok[start].size : 0;
    if (n < 2 || n > 3 || n > ntok - start - 1)
        return ht_bad_content("condition %d: not a list of 2 or 3 elements", num);
    const jsmntok_t* tcol = &tok[start + 1];
    const jsmntok_t* top = &tok[start + 2];
    if (!is_plain_string(tcol)) return ht_bad_content("condition %d: the column is not a string", num);
    if (!is_plain_string(top)) return ht_bad_content("condition %d: the operator is not a string", num);
    cond_own c((cond_t*)calloc(1, sizeof(cond_t)));
    if (!c) return HT_ERR_500_OOM;
    const char* err;
    if ((err = tok_string(&c->colname, body, tcol)) || (err = tok_string(&c->op, body, top)))
        return err;
    const char* op = c->op;
    const literal_shape shape = op_literal_shape(op);
    if (n == 2 && shape == LIT_ONE)
        return ht_bad_content("condition %d: %s needs a literal", num, ht_item(op));
    int count = 3;
    if (n == 3) {
        const jsmntok_t* lit = &tok[start + 3];
        bool is_list = lit->type == JSMN_ARRAY;
        if (shape == LIT_NONE && !(is_list && lit->size == 0))
            return ht_bad_content("condition %d: %s takes no literal", num, ht_item(op));
        if (is_plain_string(lit)) {
            if (shape == LIT_LIST) return literal_not_list(num, op);
            if (!(c->arg = (char**)calloc(1, sizeof(char*)))) return HT_ERR_500_OOM;
            if ((err = tok_string(&c->arg[0], body, lit))) return err;
            c->narg = 1;
            count += 1;
        } else if (is_list) {
            if (shape == LIT_ONE) return literal_not_string(num, op);
            int a = start + 3;
            int m = lit->size;
            if (m > ntok - a - 1) return literal_not_list(num, op);
            /* one slot even for an empty list: "a third element" means arg is set */
            if (!(c->arg = (char**)calloc((size_t)(m > 0 ? m : 1), sizeof(char*))))
                return HT_ERR_500_OOM;
            for (int i = 1; i <= m; i++) {
                if (!is_plain_string(&tok[a + i])) return literal_not_list(num, op);
                if ((err = tok_string(&c->arg[i - 1], body, &tok[a + i])))
                    return err;
                c->narg = i;
            }
            count += 1 + m;
        } else {
            return shape == LIT_LIST ? literal_not_list(num, op) : literal_not_string(num, op);
        }
    }
    *ret = c.release();
    *ret_count = count;
    return NULL;
}

/* "condition": an array of conditions. */
static const char* parse_cond_array(cond_t** ret, const char* body, const jsmntok_t* tok, int ntok,
                                    int start, int* ret_count) {
    *ret = NULL;
    if (start >= ntok || tok[start].type != JSMN_ARRAY)
        return ht_bad_content("\"condition\" is not a list of conditions");
    int n = tok[start].size;
    cond_own head;
    cond_t** tail = NULL;
    int idx = start + 1;
    for (int i = 0; i < n; i++) {
        int used = 0;
        cond_t* c;
        const char* err = parse_cond(&c, body, tok, ntok, idx, i + 1, &used);
        if (err) return err;
        if (tail) *tail = c;
        else head.reset(c);
        tail = &c->next;
        idx += used;
    }
    *ret = head.release();
    *ret_count = idx - start;
    return NULL;
}

/* "command": an array of at most COMMAND_MAXARGV - 1 strings. */
static const char* parse_command_array(command_t* cmd, const char* body, const jsmntok_t* tok,
                                       int ntok, int start, int* ret_count) {
    cmd->argc = 0;
    int n = start < ntok && tok[start].type == JSMN_ARRAY ? tok[start].size : -1;
    /* a command without a name is no request at all, never the count-only
     * scan that an absent command asks for */
    bool ok = n >= 1 && n <= COMMAND_MAXARGV - 1 && n <= ntok - start - 1;
    for (int i = 1; ok && i <= n; i++) ok = is_plain_string(&tok[start + i]);
    if (!ok) return ht_bad_content("\"command\" is not a list of 1 to %d strings", COMMAND_MAXARGV - 1);
    for (int i = 0; i < n; i++) {
        char* w;
        const char* err = tok_string(&w, body, &tok[start + 1 + i]);
        if (err) {
            command_clear(cmd);
            return err;
        }
        cmd->argv[cmd->argc++] = w;
    }
    *ret_count = 1 + n;
    return NULL;
}

/* One fragment number: a JSON integer, so a primitive of digits with an
 * optional minus and nothing else (no true, null, fraction or exponent),
 * of at most FRAG_TEXT_MAX characters.  json_check let through only words
 * and numbers JSON has (no plus, no leading zero), and of those the reader
 * takes the integers alone.  A value outside int is refused, never
 * truncated. */
static bool parse_frag_number(int* ret, const char* body, const jsmntok_t* t) {
    if (t->type != JSMN_PRIMITIVE || t->size != 0) return false;
    int n = t->end - t->start;
    if (n > FRAG_TEXT_MAX) return false;
    char buf[FRAG_TEXT_MAX + 1];
    memcpy(buf, body + t->start, (size_t)n);
    buf[n] = 0;
    int64_t v;
    if (tzl_int_from_text(&v, buf, INT_MIN, INT_MAX, TZL_NUM_SIGN) != TZL_OK) return false;
    *ret = (int)v;
    return true;
}

/* "fragment": [id, nfrag], with 0 <= id < nfrag, or [0, 0] for none.  A
 * count of 0 with another id is no fragment the caller could mean, so it is
 * refused here rather than read as "every row group". */
static const char* parse_frag_array(fragment_t* frag, const char* body, const jsmntok_t* tok,
                                    int ntok, int start, int* ret_count) {
    int id, nfrag;
    if (start >= ntok || tok[start].type != JSMN_ARRAY || tok[start].size != 2 || ntok - start - 1 < 2 ||
        !parse_frag_number(&id, body, &tok[start + 1]) || !parse_frag_number(&nfrag, body, &tok[start + 2]))
        return ht_bad_content("\"fragment\" is not two 32-bit integers");
    if (!(id == 0 && nfrag == 0) && !(0 <= id && id < nfrag))
        return ht_bad_request("invalid fragment [%d, %d]", id, nfrag);
    frag->id = id;
    frag->nfrag = nfrag;
    *ret_count = 3;
    return NULL;
}

/* The longest key text that can still decode to one of the four keys:
 * "condition" with every letter written as \uXXXX. */
enum { KEY_TEXT_MAX = 6 * 9 };

/* The refusal of key t, which is none of the four: the key as decoded. */
static const char* unknown_key(const char* body, const jsmntok_t* t) {
    char* key;
    const char* err = tok_string(&key, body, t);
    if (err) return err;
    err = ht_bad_content("unknown key \"%s\"", ht_item(key));
    free(key);
    return err;
}

static const char* given_twice(const char* key) { return ht_bad_content("key \"%s\" given twice", key); }

const char* parse_entity_request(colname_t** ret_colname, cond_t** ret_cond, command_t* cmd,
                                 fragment_t* frag, const char* body, int bodysz) {
    *ret_colname = NULL;
    *ret_cond = NULL;
    cmd->argc = 0;
    frag->id = frag->nfrag = 0;

    if (bodysz < 0) return not_json(0);
    const char* err = json_check(body, bodysz);
    if (err) return err;
    jsmntok_t* toks;
    int ntok;
    err = parse_json(&toks, &ntok, body, bodysz);
    if (err) return err;
    heap_own<jsmntok_t> tok(toks);
    const jsmntok_t* t = tok.get();
    /* json_check allows one value alone: nothing follows it */
    if (t[0].type != JSMN_OBJECT) return ht_bad_content("not a JSON object");

    /* built here and handed over whole, so a refusal leaves the caller nothing */
    colname_own colname;
    cond_own cond;
    command_own words;
    fragment_t fr = {0, 0};
    int sz = t[0].size;
    int idx = 1;
    for (int k = 0; k < sz; k++) {
        /* json_check saw a key and its value here: the tokens say so too */
        if (idx >= ntok || t[idx].type != JSMN_STRING || t[idx].size != 1)
            return not_json(idx < ntok ? t[idx].start : bodysz);
        /* keys are JSON strings too: "col\u0075mn" is "column" */
        char key[KEY_TEXT_MAX + 1];
        size_t keytext = (size_t)(t[idx].end - t[idx].start);
        long keylen = keytext <= KEY_TEXT_MAX ? json_unescape(key, body + t[idx].start, keytext) : -1;
        key[keylen < 0 ? 0 : keylen] = 0;
        int vstart = idx + 1;
        int used = 0;
        if (keylen < 0) {
            err = unknown_key(body, &t[idx]);
        } else if (strcmp(key, "column") == 0) {
            colname_t* c = NULL;
            err = colname ? given_twice(key) : parse_colname_array(&c, body, t, ntok, vstart, &used);
            if (c) colname.reset(c);
        } else if (strcmp(key, "condition") == 0) {
            cond_t* c = NULL;
            err = cond ? given_twice(key) : parse_cond_array(&c, body, t, ntok, vstart, &used);
            if (c) cond.reset(c);
        } else if (strcmp(key, "command") == 0) {
            if (words.cmd.argc) err = given_twice(key);
            else err = parse_command_array(&words.cmd, body, t, ntok, vstart, &used);
        } else if (strcmp(key, "fragment") == 0) {
            if (fr.nfrag) err = given_twice(key);
            else err = parse_frag_array(&fr, body, t, ntok, vstart, &used);
        } else {
            err = unknown_key(body, &t[idx]);
        }
        if (err) return err;
        idx = vstart + used;
    }
    *ret_colname = colname.release();
    *ret_cond = cond.release();
    *cmd = words.cmd;
    words.cmd.argc = 0;
    *frag = fr;
    return NULL;
}
