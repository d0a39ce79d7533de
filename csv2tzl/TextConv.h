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
    static bool to_bool(const char* s, bool* out);
    // The whole text as strtod reads it: false when a character is left.
    static bool to_double(const char* s, double* out);
    // tzl_dec64_from_string / tzl_dec128_from_string: false when the text
    // does not convert exactly.  The library packs plain decimal text
    // itself and hands every other shape to decNumber: loads and condition
    // literals share that one codec.
    static bool to_dec64(const char* s, decDouble* out) { return tzl_dec64_from_string(out, s) == TZL_OK; }
    static bool to_dec128(const char* s, decQuad* out) { return tzl_dec128_from_string(out, s) == TZL_OK; }
};

} // namespace qorm

#endif
