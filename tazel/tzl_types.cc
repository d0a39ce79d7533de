// Type codes, their names and widths, and text to value.
#include <errno.h>
#include <limits.h>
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

int tzl_int_text_base(const char* s) {
    while (*s == ' ' || (unsigned char)(*s - '\t') < 5) s++;   /* \t \n \v \f \r */
    if (*s == '-' || *s == '+') s++;
    return s[0] == '0' && (s[1] == 'x' || s[1] == 'X') ? 16 : 10;
}

// Integer text follows strtol's rules in that base (leading blanks, sign,
// text after the number ignored; no digits at all reads as 0).  A value
// outside the target's range is refused rather than truncated: a wrapped
// condition literal would silently select other rows.
static int parse_long(long* out, const char* s, long lo, long hi) {
    errno = 0;
    long v = strtol(s, NULL, tzl_int_text_base(s));
    if (errno == ERANGE || v < lo || v > hi) return TZL_ERR_INVAL;
    *out = v;
    return TZL_OK;
}

static int parse_int64(int64_t* out, const char* s) {
    errno = 0;
    long long v = strtoll(s, NULL, tzl_int_text_base(s));
    if (errno == ERANGE) return TZL_ERR_INVAL;
    *out = v;
    return TZL_OK;
}

int tzl_datum_from_string(tzl_datum_t* ret_datum, const char* s, tzl_typ_t typ) {
    if (!ret_datum || !s) return TZL_ERR_INVAL;
    tzl_datum_t d;
    memset(&d, 0, sizeof d);
    long l;
    int rc;
    switch (TZL_TYP_STORED(typ)) {
    case TZL_TYP_BOOL:
        if ((rc = parse_long(&l, s, INT32_MIN, INT32_MAX)) != TZL_OK) return rc;
        d.b = l != 0;
        break;
    case TZL_TYP_INT16:
        if ((rc = parse_long(&l, s, INT16_MIN, INT16_MAX)) != TZL_OK) return rc;
        d.s = (int16_t)l;
        break;
    case TZL_TYP_INT32:
        if ((rc = parse_long(&l, s, INT32_MIN, INT32_MAX)) != TZL_OK) return rc;
        d.i = (int32_t)l;
        break;
    case TZL_TYP_INT64:
        if ((rc = parse_int64(&d.I, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_INT128:
        if ((rc = tzl_int128_from_string(&d.L, s)) != TZL_OK) return rc;
        break;
    case TZL_TYP_FLOAT:
        errno = 0;
        d.f = strtof(s, NULL);
        // Only an underflow to zero is refused; an overflow becomes infinity.
        if (d.f == 0.0f && errno) return TZL_ERR_INVAL;
        break;
    case TZL_TYP_DOUBLE:
        errno = 0;
        d.F = strtod(s, NULL);
        if (d.F == 0.0 && errno) return TZL_ERR_INVAL;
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
