// Integer text read whole: the one reader of number text for fields,
// literals, request fields, configuration values and command lines.
#include "tzl.h"

#include <stdint.h>

int tzl_int_from_text(int64_t* ret, const char* s, int64_t lo, int64_t hi, unsigned flags) {
    if (!ret || !s) return TZL_ERR_INVAL;
    const char* p = s;
    if (flags & TZL_NUM_BLANK)
        while (*p == ' ' || (unsigned char)(*p - '\t') < 5) p++;   /* \t \n \v \f \r */
    bool neg = false;
    if ((flags & TZL_NUM_SIGN) && (*p == '-' || *p == '+')) neg = *p++ == '-';
    unsigned base = 10;
    if ((flags & TZL_NUM_HEX) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // The magnitude is gathered unsigned and checked before each step, so
    // no text, however long, wraps it into a value in range.
    uint64_t mag = 0;
    bool over = false;
    const char* d0 = p;
    for (;; p++) {
        unsigned d;
        unsigned c = (unsigned char)*p;
        if (c - '0' < 10u) d = c - '0';
        else if (base == 16 && (c | 0x20u) - 'a' < 6u) d = (c | 0x20u) - 'a' + 10;
        else break;
        if (mag > (UINT64_MAX - d) / base) over = true;
        else mag = mag * base + d;
    }
    if (p == d0 || *p != 0 || over) return TZL_ERR_INVAL;
    int64_t v;
    if (neg) {
        if (mag > (uint64_t)INT64_MAX + 1) return TZL_ERR_INVAL;
        v = mag == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)mag;
    } else {
        if (mag > (uint64_t)INT64_MAX) return TZL_ERR_INVAL;
        v = (int64_t)mag;
    }
    if (v < lo || v > hi) return TZL_ERR_INVAL;
    *ret = v;
    return TZL_OK;
}
