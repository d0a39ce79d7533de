// Type codes, their names and widths, and text to value.
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "tzl.h"

int32_t tzl_typlen(tzl_typ_t typ) {
    // Indexed by stored type; -1 marks a length-prefixed byte string, -2 a
    // NUL-terminated text.
    static const int32_t len[] = {0, 1, 2, 4, 8, 16, 4, 8, -1, -2, 8, 16};
    uint32_t st = (uint32_t)TZL_TYP_STORED(typ);
    return st < sizeof len / sizeof len[0] ? len[st] : 0;
}

const char* tzl_typ_str(tzl_typ_t typ) {
    switch ((uint32_t)typ) {
    case TZL_TYP_BOOL: return "bool";
    case TZL_TYP_INT16: return "int16";
    case TZL_TYP_INT32: return "int32";
    case TZL_TYP_INT64: return "int64";
    case TZL_TYP_INT128: return "int128";
    case TZL_TYP_FLOAT: return "float";
    case TZL_TYP_DOUBLE: return "double";
    case TZL_TYP_BYTEA: return "bytea";
    case TZL_TYP_CSTR: return "cstr";
    case TZL_TYP_DEC64: return "dec64";
    case TZL_TYP_DEC128: return "dec128";
    case TZL_TYP_DATE: return "date";
    case TZL_TYP_TIME_MILLIS: return "time_millis";
    case TZL_TYP_TIMESTAMP_MILLIS: return "timestamp_millis";
    default: return "unknown";
    }
}

// A literal is the number and nothing else: no blank before it, no text
// after it.  A condition literal read as a shorter number ("3e3" as 3,
// "2024-12-31" as 2024) would prune row groups that hold matching rows.
static int int_literal(int64_t* out, const char* s, int64_t lo, int64_t hi) {
    return tzl_int_from_text(out, s, lo, hi, TZL_NUM_SIGN | TZL_NUM_HEX);
}

static bool is_blank(char c) {
    return c == ' ' || (unsigned char)(c - '\t') < 5;   /* \t \n \v \f \r */
}

// strtof/strtod over the whole text, within the type's range as for the
// integers.  A number past the largest finite value would become an
// infinity ("1e39" for a float), and "f > 1e39" would then skip the rows
// that hold +inf; one that underflows to zero would stand for 0.  Both
// raise ERANGE, a text that names an infinity does not; a subnormal
// result that is not zero is the nearest value and stays.
template <typename T, T (*conv)(const char*, char**)>
static int real_literal(T* out, const char* s) {
    char* end;
    errno = 0;
    T v = conv(s, &end);
    if (end == s || *end != 0 || is_blank(s[0])) return TZL_ERR_INVAL;
    if ((v == 0 && errno) || (isinf(v) && errno == ERANGE)) return TZL_ERR_INVAL;
    *out = v;
    return TZL_OK;
}

// Exactly tzl_int128_from_string's form: that reader takes each half with
// strtoull (a sign or blanks inside a half pass) and ignores what follows
// the 34th character.
static bool int128_literal_shape(const char* s) {
    if (s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    for (int i = 2; i < 34; i++) {
        unsigned c = (unsigned char)s[i];
        if (c - '0' >= 10u && (c | 0x20u) - 'a' >= 6u) return false;
    }
    return s[34] == 0;
}

int tzl_datum_from_string(tzl_datum_t* ret_datum, const char* s, tzl_typ_t typ) {
    if (!ret_datum || !s) return TZL_ERR_INVAL;
    tzl_datum_t d;
    memset(&d, 0, sizeof d);
    int64_t v;
    int rc;
    switch (TZL_TYP_STORED(typ)) {
    case TZL_TYP_BOOL:
        if ((rc = int_literal(&v, s, INT32_MIN, INT32_MAX)) != TZL_OK) return rc;
        d.b = v != 0;
        break;
    case TZL_TYP_INT16:
        if ((rc = int_literal(&v, s, INT16_MIN, INT16_MAX)) != TZL_OK) return rc;
        d.s = (int16_t)v;
        break;
    case TZL_TYP_INT32:
        if ((rc = int_literal(&v, s, INT32_MIN, INT32_MAX)) != TZL_OK) return rc;
        d.i = (int32_t)v;
        break;
    case TZL_TYP_INT64:
        if ((rc = int_literal(&d.I, s, INT64_MIN, INT64_MAX)) != TZL_OK) return rc;
        break;
    case TZL_TYP_INT128:
        if (!int128_literal_shape(s)) return TZL_ERR_INTERNAL;
        if ((rc = tzl_int128_from_string(&d.L, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_FLOAT:
        if ((rc = real_literal<float, strtof>(&d.f, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_DOUBLE:
        if ((rc = real_literal<double, strtod>(&d.F, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_BYTEA: {
        // The byte string carries the text's NUL too.
        size_t n = strlen(s);
        if (n >= (size_t)INT32_MAX) return TZL_ERR_INVAL;
        d.a.ptr = s;
        d.a.len = (int32_t)n + 1;
        break;
    }
    case TZL_TYP_CSTR:
        d.t = s;
        break;
    case TZL_TYP_DEC64:
        if ((rc = tzl_dec64_from_string(&d.dec64, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_DEC128:
        if ((rc = tzl_dec128_from_string(&d.dec128, s)) != TZL_OK) return rc;
        break;
    default:
        return TZL_ERR_INVAL;
    }
    *ret_datum = d;
    return TZL_OK;
}
