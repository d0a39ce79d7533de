// Decimal text straight from the densely packed bits: the characters of
// decNumber's scientific string (what tzl_dec64_to_string and
// tzl_dec128_to_string write), without going through a decNumber.  The CSV
// dumper prints a value per row through these; the decNumber route costs
// several times the rest of the row.
//
// The scientific string of a finite value with coefficient digits c (no
// leading zeros; "0" for zero), exponent e and adjusted exponent
// a = e + (digits of c) - 1:
//   e <= 0 and a >= -6   plain: c with a point -e digits from the right,
//                        zeros after "0." when c is shorter than that
//   otherwise            c's first digit, "." and the rest when there is a
//                        rest, "E", the sign of a and its digits
// A minus sign leads for a set sign bit, also on zeros and special values.
// Infinities are "Infinity"; a NaN is "NaN" ("sNaN" when signalling) and
// its payload digits when the payload is not zero.
#include <string.h>

#include <array>

#include "decadapter.h"
#include "tzl.h"

namespace {

// The three digits of every number below 1000, one 4-byte slot each.
struct Digits3 {
    char c[1000][4];
};
constexpr Digits3 make_digits3() {
    Digits3 t{};
    for (int v = 0; v < 1000; v++) {
        t.c[v][0] = (char)('0' + v / 100);
        t.c[v][1] = (char)('0' + v / 10 % 10);
        t.c[v][2] = (char)('0' + v % 10);
    }
    return t;
}
constexpr Digits3 digits3 = make_digits3();

inline void put_declet(char* p, uint64_t w, int shift) {
    memcpy(p, digits3.c[dpd_take(w, shift)], 3);
}

// Index of the first character of p[0..n) that is not '0', or n.
inline int skip_zeros(const char* p, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        memcpy(&x, p + i, 8);
        x ^= 0x3030303030303030ULL;
        if (x) return i + __builtin_ctzll(x) / 8;  // little-endian: first byte lowest
    }
    while (i < n && p[i] == '0') i++;
    return i;
}

// Writes the exponent's sign and digits (at most 5 of them) at p.
inline char* put_exponent(char* p, int32_t a) {
    *p++ = a < 0 ? '-' : '+';
    uint32_t u = a < 0 ? (uint32_t)-(int64_t)a : (uint32_t)a;
    char tmp[12];
    char* t = tmp + sizeof tmp;
    do {
        *--t = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    size_t n = (size_t)(tmp + sizeof tmp - t);
    memcpy(p, t, n);
    return p + n;
}

// The finite value of coefficient digits dig[0..nd) (nd >= 1, no leading
// zero unless the value is zero) and exponent e, written at p.
inline char* put_finite(char* p, const char* dig, int nd, int32_t e) {
    const int32_t a = e + nd - 1;
    if (e <= 0 && a >= -6) {
        if (e == 0) {
            memcpy(p, dig, (size_t)nd);
            return p + nd;
        }
        const int frac = -e;
        if (nd > frac) {
            memcpy(p, dig, (size_t)(nd - frac));
            p += nd - frac;
            *p++ = '.';
            memcpy(p, dig + nd - frac, (size_t)frac);
            return p + frac;
        }
        // a >= -6 keeps this run of zeros at 5 or fewer
        *p++ = '0';
        *p++ = '.';
        for (int k = nd; k < frac; k++) *p++ = '0';
        memcpy(p, dig, (size_t)nd);
        return p + nd;
    }
    *p++ = dig[0];
    if (nd > 1) {
        *p++ = '.';
        memcpy(p, dig + 1, (size_t)(nd - 1));
        p += nd - 1;
    }
    *p++ = 'E';
    return put_exponent(p, a);
}

// A special value: sign, "Infinity", or "NaN"/"sNaN" and the payload
// dig[0..n) when it is not all zeros.
inline char* put_special(char* p, uint32_t kind, bool snan, const char* dig, int n) {
    if (kind == DPD_INF) {
        memcpy(p, "Infinity", 8);
        return p + 8;
    }
    if (snan) *p++ = 's';
    memcpy(p, "NaN", 3);
    p += 3;
    int lz = skip_zeros(dig, n);
    memcpy(p, dig + lz, (size_t)(n - lz));
    return p + (n - lz);
}

// What follows the sign, from the n coefficient digits dig[0..n) (the
// leading digit first, '0' for a special value) and exponent e (not used
// for a special value).
inline char* put_value(char* p, uint32_t kind, bool snan, const char* dig, int n, int32_t e) {
    if (kind != DPD_FINITE) return put_special(p, kind, snan, dig + 1, n - 1);
    int lz = skip_zeros(dig, n);
    if (lz == n) lz = n - 1;  // zero keeps one digit
    return put_finite(p, dig + lz, n - lz, e);
}

}  // namespace

int32_t tzl_dec64_to_text(char* buf, decDouble d) {
    const uint64_t w = d.longs;
    const uint32_t comb = (uint32_t)(w >> 58) & 0x1f;
    const uint32_t kind = dpd_comb_kind(comb);
    char* p = buf;
    if (w >> 63) *p++ = '-';
    // leading digit and five declets: 16 digits
    char dig[16];
    dig[0] = (char)('0' + (kind == DPD_FINITE ? dpd_comb_msd(comb) : 0));
    for (int k = 0; k < 5; k++) put_declet(dig + 1 + 3 * k, w, 40 - 10 * k);
    const int32_t bexp = (int32_t)(dpd_comb_exphi(comb) << 8 | ((w >> 50) & 0xff));
    return (int32_t)(put_value(p, kind, (w >> 57) & 1, dig, 16, bexp - 398) - buf);
}

int32_t tzl_dec128_to_text(char* buf, decQuad d) {
    const uint64_t hi = d.longs[1], lo = d.longs[0];
    const uint32_t comb = (uint32_t)(hi >> 58) & 0x1f;
    const uint32_t kind = dpd_comb_kind(comb);
    char* p = buf;
    if (hi >> 63) *p++ = '-';
    // leading digit and eleven declets: 34 digits; declet 6 straddles the
    // two words
    char dig[34];
    dig[0] = (char)('0' + (kind == DPD_FINITE ? dpd_comb_msd(comb) : 0));
    put_declet(dig + 1, hi, 36);
    put_declet(dig + 4, hi, 26);
    put_declet(dig + 7, hi, 16);
    put_declet(dig + 10, hi, 6);
    put_declet(dig + 13, hi << 4 | lo >> 60, 0);
    for (int k = 0; k < 6; k++) put_declet(dig + 16 + 3 * k, lo, 50 - 10 * k);
    const int32_t bexp = (int32_t)(dpd_comb_exphi(comb) << 12 | ((hi >> 46) & 0xfff));
    return (int32_t)(put_value(p, kind, (hi >> 57) & 1, dig, 34, bexp - 6176) - buf);
}
