#include "TextConv.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace qorm {

static inline bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

static inline bool hex_prefix(const char* p) {
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

bool TextConv::to_int(const char* s, int64_t lo, int64_t hi, int64_t* out) {
    // Short road: an optional sign, then decimal digits of which at most 18
    // are significant (leading zeros are not counted), no 0x prefix.  The
    // digit loop tests one condition per byte; the count is checked after
    // it (a longer run wraps v, but then it is not used).
    const char* p = s;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        p++;
    }
    if (is_digit(*p) && !hex_prefix(p)) {
        while (*p == '0') p++;
        const char* d0 = p;
        uint64_t v = 0;
        unsigned d;
        while ((d = static_cast<unsigned char>(*p - '0')) < 10) {
            v = v * 10 + d;
            p++;
        }
        if (p - d0 <= 18) {
            // Base 10 stops at the first non-digit: anything left after
            // the number refuses the field.
            if (*p != 0) return false;
            int64_t x = neg ? -int64_t(v) : int64_t(v);
            if (x < lo || x > hi) return false;
            *out = x;
            return true;
        }
    }
    // Fields have always taken blanks before the number, a sign and 0x.
    return tzl_int_from_text(out, s, lo, hi, TZL_NUM_SIGN | TZL_NUM_HEX | TZL_NUM_BLANK) == TZL_OK;
}

// Rows of 32 bytes; the bytes from 0x80 on are all 0.
const unsigned char TextConv::kBoolStart[256] = {
    /* 0x00 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x20: 0 1 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* 0x40: F N T Y */ 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0,
    /* 0x60: f n t y */ 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0,
};

bool TextConv::to_bool_any(const char* s, bool* out) {
    while (*s == ' ' || static_cast<unsigned char>(*s - '\t') < 5) s++; // \t \n \v \f \r
    char w[5]; // the word in lower case: no word is longer
    size_t n = 0;
    for (; s[n]; n++) {
        if (n == sizeof w) return false;
        const char c = s[n];
        w[n] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    const bool t = true, f = false;
    switch (n) {
    case 1:
        if (w[0] == 't' || w[0] == 'y' || w[0] == '1') return *out = t, true;
        if (w[0] == 'f' || w[0] == 'n' || w[0] == '0') return *out = f, true;
        return false;
    case 2:
        if (memcmp(w, "on", 2) == 0) return *out = t, true;
        if (memcmp(w, "no", 2) == 0) return *out = f, true;
        return false;
    case 3:
        if (memcmp(w, "yes", 3) == 0) return *out = t, true;
        if (memcmp(w, "off", 3) == 0) return *out = f, true;
        return false;
    case 4:
        if (memcmp(w, "true", 4) == 0) return *out = t, true;
        return false;
    case 5:
        if (memcmp(w, "false", 5) == 0) return *out = f, true;
        return false;
    default:
        return false;
    }
}

static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool TextConv::to_double(const char* s, double* out) {
    // Both the coefficient (at most 2^53) and 10^scale (scale <= 22) are
    // exact doubles, and one IEEE division rounds correctly, as strtod does.
    bool neg;
    uint64_t coef;
    int scale;
    if (tzl_plain_decimal(s, 18, &neg, &coef, &scale) && coef <= (uint64_t(1) << 53) && scale <= 22) {
        double d = double(coef) / kPow10[scale];
        *out = neg ? -d : d;
        return true;
    }
    char* end;
    double d = strtod(s, &end);
    if (end == s || *end != 0) return false;
    *out = d;
    return true;
}

} // namespace qorm
