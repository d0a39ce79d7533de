// Field text to numbers, fast on the common shapes.
//
// Each conversion gives exactly the result of the general reader it stands
// for (the library's tzl_int_from_text; strtod) and takes a short road for
// plain decimal text ("-123", "00501", "45.67"), falling back to the
// general reader for everything else (white space, hexadecimal, exponents,
// inf and nan, long digit strings).
// Decimals are the library's: it has the same short road.
#ifndef QORM_TEXTCONV_H
#define QORM_TEXTCONV_H

#include <stdint.h>

#include "tzl.h"

namespace qorm {

class TextConv {
public:
    // The whole text as a decimal integer, leading zeros and all (00501 is
    // 501: fields hold zip codes and padded numbers, never octal); a 0x or
    // 0X prefix after the optional white space and sign makes it
    // hexadecimal.  False when a character is left after the number or the
    // number lies outside [lo, hi] (overflow of the 64-bit range included).
    static bool to_int(const char* s, int64_t lo, int64_t hi, int64_t* out);
    // A truth value, as PostgreSQL spells its boolean input, in any case:
    // t, true, y, yes, on, 1 and f, false, n, no, off, 0.  Blanks before
    // the word pass, as before a number; false for anything else, a blank
    // after the word included.
    static inline bool to_bool(const char* s, bool* out);
    // The whole text as strtod reads it: false when a character is left.
    static bool to_double(const char* s, double* out);
    // tzl_dec64_from_string / tzl_dec128_from_string: false when the text
    // does not convert exactly.  The library packs plain decimal text
    // itself and hands every other shape to decNumber: loads and condition
    // literals share that one codec.
    static bool to_dec64(const char* s, decDouble* out) { return tzl_dec64_from_string(out, s) == TZL_OK; }
    static bool to_dec128(const char* s, decQuad* out) { return tzl_dec128_from_string(out, s) == TZL_OK; }

private:
    // to_bool for every text: blanks, the rare words, refusals.
    static bool to_bool_any(const char* s, bool* out);
    // By a text's first byte: 2 | value when that byte alone is a truth
    // value (t, f, y, n, 1, 0 in either case), else 0.
    static const unsigned char kBoolStart[256];
};

// Runs for every bool field of a load.  Exporters write t/f, 1/0 or
// true/false, in one case or another: those take a table look-up and a few
// compares, with no branch on the value (coin-toss data would mispredict
// it); every other text goes to to_bool_any, whose answer is the
// definition.  No byte after the terminating zero is read.
bool TextConv::to_bool(const char* s, bool* out) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    const unsigned k = kBoolStart[u[0]];
    if (k != 0) {
        if (u[1] == 0) {
            *out = k & 1;
            return true;
        }
        // true or false in any case.  A byte is read only when the one
        // before it is not the terminator, and the fifth (zero for true)
        // picks where the sixth is read, so the value takes no branch.
        if (u[2] != 0 && u[3] != 0) {
            const uint64_t c4 = u[4], c5 = u[4 + (c4 != 0)];
            const uint64_t w = uint64_t(u[0]) | uint64_t(u[1]) << 8 | uint64_t(u[2]) << 16 |
                               uint64_t(u[3]) << 24 | c4 << 32 | c5 << 40;
            // Or-ing 0x20 folds a letter to lower case and maps no other
            // byte onto one; the terminator's bytes are compared as they are.
            const bool t = (w | 0x20202020) == 0x65757274;        // "true"
            const bool f = (w | 0x2020202020) == 0x65736c6166ull; // "false"
            if (t | f) {
                *out = t;
                return true;
            }
        }
    }
    return to_bool_any(s, out);
}

} // namespace qorm

#endif
