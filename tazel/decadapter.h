/* decadapter.h: decimal64 / decimal128 operations on the stored encoding.
 *
 * The installed decNumber offers only its general decNumber type; its public
 * decimal64/decimal128 helpers produce the binary-integer encoding, while
 * tazel files hold the densely packed one.  This module gives the library
 * the small decDouble / decQuad vocabulary it needs, each call converting
 * through a decNumber with the densely packed codecs that decNumber exports.
 *
 * Contexts come from decContextDefault(&ctx, DEC_INIT_DECIMAL64) or
 * (&ctx, DEC_INIT_DECIMAL128); the calls raise their conditions in ctx's
 * status exactly as decNumber does (read them with decContextGetStatus).
 * Values are read and written as they are stored: no alignment required
 * beyond the union's own.
 */
#ifndef TZL_DECADAPTER_H
#define TZL_DECADAPTER_H

#include <stdint.h>

#include <decContext.h>

#include "tzl.h"

/* Longest texts, NUL included: sign, "0.", five zeros, all digits. */
#define DECDOUBLE_String 25
#define DECQUAD_String 43

/* Parses s (decNumber's text rules: no white space, E or e exponents,
 * Infinity/Inf/NaN/sNaN).  *r is always written: the rounded, clamped
 * result, or a quiet NaN with DEC_Conversion_syntax.  Returns r. */
decDouble* decDoubleFromString(decDouble* r, const char* s, decContext* set);
decQuad* decQuadFromString(decQuad* r, const char* s, decContext* set);

/* Scientific string form into s (DECDOUBLE_String / DECQUAD_String bytes).
 * Returns s. */
char* decDoubleToString(const decDouble* d, char* s);
char* decQuadToString(const decQuad* d, char* s);

/* *r = -1, 0 or 1 as a is less than, equal to or greater than b; a NaN
 * when either is a NaN (an sNaN also raises DEC_Invalid_operation).
 * Returns r. */
decDouble* decDoubleCompare(decDouble* r, const decDouble* a, const decDouble* b,
                            decContext* set);
decQuad* decQuadCompare(decQuad* r, const decQuad* a, const decQuad* b, decContext* set);

/* 1 when d is greater than zero (or +Infinity), else 0; NaNs are neither. */
uint32_t decDoubleIsPositive(const decDouble* d);
uint32_t decQuadIsPositive(const decQuad* d);
/* 1 when d is less than zero (or -Infinity), else 0; -0 is not negative. */
uint32_t decDoubleIsNegative(const decDouble* d);
uint32_t decQuadIsNegative(const decQuad* d);

/* Sets *d to +0E+0 and returns d. */
decDouble* decDoubleZero(decDouble* d);
decQuad* decQuadZero(decQuad* d);

#endif
