/* The tazel columnar file library.
 *
 * A tazel file holds one table: typed columns cut into row groups, each
 * column of a row group stored as one chunk (raw or LZ4), a footer with the
 * column definitions, statistics and chunk records, and a 16-byte trailer.
 *
 * A C++ header (C++11 or later; __int128 needs GCC or Clang): the functions
 * have C++ linkage, and the types use an enum with a fixed underlying type
 * and alignas, so a C program can neither include it nor link the library
 * directly, only through a C++ wrapper of its own.  Installed, it is
 * <tazel/tzl.h>, and `pkg-config --cflags --libs tazel` gives the flags
 * and libraries a program needs.
 *
 * Writing:  tzl_create / tzl_create_stream, tzl_create_column per column,
 *           tzl_append per row, tzl_close once (it frees the handle).
 * Reading:  tzl_scan_open, tzl_scan_add_required per column, optionally
 *           tzl_scan_add_lens / tzl_scan_add_fragment, tzl_scan_next until
 *           TZL_END (or tzl_scan_rowgroup by number), tzl_scan_close.
 *
 * Ownership: a handle's pool holds everything the library allocates for it.
 * Pages handed out by a fetch stay valid until the next fetch of an existing
 * row group or until the scan is closed.  Arrays a caller passes stay the
 * caller's and are only read during the call.
 *
 * Every status result is TZL_OK (0) or one of the negative codes below.
 * The library prints nothing but in two cases, both on standard error:
 * conf_load (conf.h) warns about each configuration line it skips, and the
 * memory pool, finding one of its own invariants broken (a stray write
 * into a pool), prints "FATAL: internal error at FILE:LINE" and ends the
 * process with status 1.  After TZL_ERR_IO, errno holds the error of the
 * system call that failed, where the call says so; a file shorter than its
 * own records say also gives TZL_ERR_IO, with errno 0 or left as it was.
 *
 * Untrusted files: every length, offset and count that a scan reads from a
 * file is checked before it is used, so a damaged or hostile file gives an
 * error code, never a read or write outside the library's buffers.  What a
 * fetch hands out is the file's data as it is: walk a decompressed page
 * only after tzl_page_check has passed it.
 *
 * Handles belong to one thread at a time; the functions without a handle
 * (types, text conversions, tzl_coldef_parse) keep no state and can run in
 * any thread.
 *
 * Example: print the row count of every row group of column "a".
 *
 *     tzl_scan_t* sc = NULL;
 *     if (tzl_scan_open(&sc, "t.tzl") != TZL_OK) return;   // sc stays NULL
 *     if (tzl_scan_add_required(sc, "a") == TZL_OK) {
 *         int npage;
 *         tzl_page_t** page;
 *         while (tzl_scan_next(sc, &npage, &page, true) == TZL_OK)
 *             printf("%d\n", page[0]->nrow);
 *     }
 *     tzl_scan_close(sc);
 */
#ifndef TZL_H
#define TZL_H

#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <assert.h>
#include <stdio.h>
#include <string.h>

/* Return codes. */
enum {
    TZL_OK = 0,
    TZL_ERR_INTERNAL = -1, /* broken invariant, corrupt data, inexact decimal text */
    TZL_ERR_NOMEM = -2,
    TZL_ERR_IO = -3,       /* errno (or the handle's saved errno) tells why */
    TZL_END = -4,          /* no row group left, or the whole file was pruned */
    TZL_ERR_TYPE = -5,     /* unsupported column type */
    TZL_ERR_INVAL = -6,    /* invalid argument, state or value */
    TZL_ERR_FORMAT = -7,   /* not a valid tazel file (or page) */
    TZL_ERR_LENS = -10,    /* invalid predicate */
};

/* Column types: low 16 bits the stored type, high 16 bits a logical type. */
typedef enum tzl_typ_t : int32_t { /* any 32-bit value read from a file is a valid tzl_typ_t */
    TZL_TYP_BOOL = 1,
    TZL_TYP_INT16 = 2,
    TZL_TYP_INT32 = 3,
    TZL_TYP_INT64 = 4,
    TZL_TYP_INT128 = 5,
    TZL_TYP_FLOAT = 6,
    TZL_TYP_DOUBLE = 7,
    TZL_TYP_BYTEA = 8,
    TZL_TYP_CSTR = 9,
    TZL_TYP_DEC64 = 10,
    TZL_TYP_DEC128 = 11,
    TZL_TYP_DATE = 0x10003,
    TZL_TYP_TIME_MILLIS = 0x20003,
    TZL_TYP_TIMESTAMP_MILLIS = 0x30004,
    TZL_TYP_FORCE_32BIT = 0x7fffffff,
} tzl_typ_t;

#define TZL_TYP_STORED(typ) ((int32_t)(typ) & 0xffff)

/* Predicate operators of tzl_scan_add_lens. */
enum {
    TZL_OP_EQ = 1,
    TZL_OP_NE = 2,
    TZL_OP_GT = 3,
    TZL_OP_GE = 4,
    TZL_OP_LT = 5,
    TZL_OP_LE = 6,
    TZL_OP_ISNULL = 7,
    TZL_OP_ISNOTNULL = 8,
    TZL_OP_IN = 9,
};

#define TZL_ROWGROUP_MAXNROW 1048576
/* The most bytes one row's values may take in the writer, all columns
 * together: fixed-width values their width, a text its bytes and NUL (1
 * when null), a byte string its length and 4.  tzl_append refuses more. */
#define TZL_ROW_MAXBYTE ((int64_t)1 << 30)
#define TZL_PAGE_MAGIC 0x19293949

/* Text buffer sizes, terminating NUL included: the most that
 * tzl_dec64_to_string, tzl_dec128_to_string and tzl_int128_to_string write,
 * for any 8 or 16 bytes whatsoever (the bytes of a damaged file too). */
#define TZL_DEC64_STRLEN 25  /* e.g. "-0.000001234567890123456" */
#define TZL_DEC128_STRLEN 43 /* sign, "0.", five zeros and 34 digits */
#define TZL_INT128_STRLEN 35 /* "0x" and 32 hexadecimal digits */

/* IEEE 754 decimal64 / decimal128, densely packed decimal, as stored. */
typedef union decDouble {
    uint8_t bytes[8];
    uint32_t words[2];
    uint64_t longs;
} decDouble;
typedef union decQuad {
    uint8_t bytes[16];
    uint32_t words[4];
    uint64_t longs[2];
} decQuad;

typedef struct tzl_bytea_t {
    const char* ptr; /* the bytes; not owned */
    int32_t len;     /* their count */
} tzl_bytea_t;

/* One value of any type; 48 bytes, every member at byte 0.  Also the
 * footer's value image, where a text is held inline (first 40 bytes). */
typedef union alignas(16) tzl_datum_t {
    bool b;
    int16_t s;
    int32_t i; /* int32, date, time_millis */
    int64_t I; /* int64, timestamp_millis */
    __int128 L;
    decDouble dec64;
    decQuad dec128;
    float f;
    double F;
    const char* t; /* cstr: NUL-terminated, not owned */
    tzl_bytea_t a;
    char raw[40];
} tzl_datum_t;
static_assert(sizeof(tzl_datum_t) == 48, "datum is 48 bytes");

/* One column definition; identical to the footer's 136-byte record. */
typedef struct tzl_coldef_t {
    char name[128]; /* NUL-terminated, at most 127 bytes */
    tzl_typ_t typ;  /* full type code */
    bool zflag;     /* prefer compression */
    bool nflag;     /* keep no minimum and maximum */
    char pad[2];    /* zero */
} tzl_coldef_t;
static_assert(sizeof(tzl_coldef_t) == 136, "coldef is 136 bytes");

/* One column chunk of one row group as a fetch hands it out: a 40-byte
 * header of ten 32-bit integers, then zbyte bytes of data. */
typedef struct tzl_page_t {
    int32_t magic;   /* TZL_PAGE_MAGIC */
    int32_t cno;     /* column number in the file */
    int32_t typ;     /* full type code */
    int32_t nrow;
    int32_t nnull;
    int32_t nmapoff; /* offset of the null bitmap in the uncompressed data */
    int32_t nbyte;   /* uncompressed size */
    int32_t zbyte;   /* size of buf: stored size, or nbyte once decompressed */
    int32_t hash;    /* XXH32 of the stored bytes, as recorded */
    int32_t unused;  /* zero */
    char buf[];
} tzl_page_t;
#define TZL_PAGE_HDRSZ 40

typedef struct tzl_filestat_t {
    int32_t chksum; /* footer hash */
    int32_t ncol;
    int64_t nrow;
    int64_t nrowgroup;
    int64_t nbyte; /* sum of uncompressed chunk sizes */
    int64_t zbyte; /* sum of stored chunk sizes */
} tzl_filestat_t;

typedef struct tzl_t tzl_t;
typedef struct tzl_scan_t tzl_scan_t;

/* ---- stop signals ---- */

/* Fills set with the signals that stop a program (SIGTERM, SIGINT,
 * SIGHUP): those after which a program removes a file it was making. */
void tzl_stop_signals(sigset_t* set);
/* Installs handler for each of them, to run once (SA_RESETHAND: the handler
 * cleans up with async-signal-safe calls, then raises the signal again to
 * end the process) with all three blocked while it runs.  A signal the
 * process was started to ignore (nohup) stays ignored. */
void tzl_catch_stop_signals(void (*handler)(int));

/* ---- types and values ---- */

/* Stored width of one value of the stored type typ & 0xffff: 1, 2, 4, 8,
 * 16, 4, 8 for codes 1..7, -1 for bytea (a 32-bit length, then the bytes),
 * -2 for cstr (NUL-terminated), 8 for dec64, 16 for dec128; 0 for a stored
 * type of 0 or above 11.  Any value is safe, also one read from a file. */
int32_t tzl_typlen(tzl_typ_t typ);
/* Name of exactly one of the 14 type codes, compared on all 32 bits;
 * "unknown" for any other value.  A constant string: never free it. */
const char* tzl_typ_str(tzl_typ_t typ);
/* Text to value of the stored type typ & 0xffff (the logical type plays no
 * part).
 *   ret_datum  OUT: on TZL_OK all 48 bytes, the unused ones zero; left
 *              untouched on any failure.
 *   s          NUL-terminated text, converted as a whole: the number
 *              and nothing else, no blank before it and no text after it.
 *              Integer text (bool, int16, int32, int64 and the logical
 *              types over them) is tzl_int_from_text's with a sign and 0x
 *              allowed: decimal, also with leading zeros (00501 is 501),
 *              or hexadecimal after 0x; bool is such an integer in
 *              int32's range, true when not 0.  Floating-point text is what strtof/strtod read,
 *              also inf, nan and hexadecimal forms.  int128 is exactly
 *              "0x" and 32 hexadecimal digits; decimals must convert
 *              exactly (tzl_dec64_from_string); cstr and bytea point into
 *              s (bytea with its NUL counted), so s must outlive the datum.
 * Returns TZL_OK; TZL_ERR_INVAL for integer or floating-point text that
 * does not convert as a whole, a number out of the type's range (a float
 * or double whose text overflows to an infinity or underflows to zero;
 * "inf" and "nan" name values of the type and convert),
 * a null argument or an unknown stored type; TZL_ERR_INTERNAL for int128
 * or decimal text that does not convert exactly. */
int tzl_datum_from_string(tzl_datum_t* ret_datum, const char* s, tzl_typ_t typ);

/* ---- decimal and 128-bit integer text ---- */

/* Writes the scientific string form of d ("1.50", "1E+3", "-Infinity",
 * "NaN") and its NUL into buf, which holds at least TZL_DEC64_STRLEN
 * (TZL_DEC128_STRLEN) bytes.  Any bits print, also non-canonical ones.
 * Returns TZL_OK. */
int tzl_dec64_to_string(char* buf, decDouble d);
int tzl_dec128_to_string(char* buf, decQuad d);
/* The same text as the two above, written without a NUL straight from the
 * stored bits (no decNumber call), for printing many values.  buf holds at
 * least TZL_DEC64_TEXT_MAX (TZL_DEC128_TEXT_MAX) bytes; any bits print.
 * Returns the number of characters written. */
#define TZL_DEC64_TEXT_MAX 24
#define TZL_DEC128_TEXT_MAX 42
int32_t tzl_dec64_to_text(char* buf, decDouble d);
int32_t tzl_dec128_to_text(char* buf, decQuad d);
/* Parses the NUL-terminated text buf exactly into *d: no white space, an
 * optional sign, digits with an optional point, an exponent after E or e,
 * or Infinity, Inf, NaN, sNaN in any case.  Plain decimal text is packed
 * directly; every other shape goes through decNumber, with the same result.
 *   d  OUT: written in every case: the value on TZL_OK, on failure what
 *      decNumber made of the text (a NaN after a syntax error).
 * Returns TZL_OK, or TZL_ERR_INTERNAL when the text is not a number or its
 * value cannot be held exactly (too many significant digits, an exponent
 * out of range). */
int tzl_dec64_from_string(decDouble* d, const char* buf);
int tzl_dec128_from_string(decQuad* d, const char* buf);
/* The shape nearly every loaded or condition number has: [+-]digits[.digits]
 * with at most maxdig (1..19) significant digits, leading zeros not
 * counted, and at most 40 fraction digits.  On true: *neg the sign, *coef
 * the digits as an integer, *scale the count of fraction digits.  False for
 * any other text (white space, exponents, hexadecimal, inf, nan, a point
 * without digits after it), with the out-parameters unspecified.  s is
 * NUL-terminated; nothing past its NUL is read. */
bool tzl_plain_decimal(const char* s, int maxdig, bool* neg, uint64_t* coef, int* scale);
/* Integer text, read as a whole: the one reader of every number that
 * arrives as text.  Without flags the text is one or more decimal digits
 * and nothing else; leading zeros pad (010 is 10, never octal).
 *   TZL_NUM_SIGN   one leading + or - is allowed
 *   TZL_NUM_HEX    0x or 0X followed by hexadecimal digits is allowed
 *                  (after the sign, if any)
 *   TZL_NUM_BLANK  leading white space (as strtol skips it) is allowed
 * Nothing may follow the last digit.
 *   ret  OUT: the value on TZL_OK; untouched on failure.
 *   lo, hi  the accepted range, both ends included.
 * Returns TZL_OK, or TZL_ERR_INVAL for a null argument, text that is not
 * such a number as a whole, or a value outside [lo, hi] (also one outside
 * int64_t, however many digits it has). */
#define TZL_NUM_SIGN 1u
#define TZL_NUM_HEX 2u
#define TZL_NUM_BLANK 4u
int tzl_int_from_text(int64_t* ret, const char* s, int64_t lo, int64_t hi, unsigned flags);
/* Order of two values of one format, by value (1.5 equals 1.50, -0 equals
 * 0): 1 when a > b, -1 when a < b, 0 when equal or unordered (a NaN on
 * either side).  Reads the bits only: any 8 or 16 bytes are safe. */
int tzl_dec64_cmp(const decDouble* a, const decDouble* b);
int tzl_dec128_cmp(const decQuad* a, const decQuad* b);
/* Writes "0x", the high and then the low 64 bits as 16 lower-case
 * hexadecimal digits each, and a NUL: TZL_INT128_STRLEN bytes.  A negative
 * value prints its two's-complement bits.  Returns TZL_OK. */
int tzl_int128_to_string(char* buf, __int128 i);
/* Parses that form (x or X): "0x" and at least 32 further characters, each
 * half of 16 read whole by strtoull in base 16; characters after the 34th
 * are ignored.  Returns TZL_OK, or TZL_ERR_INTERNAL with *p untouched or
 * holding the high half already read. */
int tzl_int128_from_string(__int128* p, const char* buf);

/* ---- column-definition strings ---- */

/* Parses a column-definition string: "name type [-z] [-n], ..." (words
 * split at white space, a comma a word of its own, double quotes keep both
 * inside a word; type one of the 14 names of tzl_typ_str).
 *   ret_cdef   OUT: the array, malloc'd: the caller frees it with free();
 *              null when there is no column and on any failure.
 *   ret_ncdef  OUT: its length; 0 on failure.
 * Returns TZL_OK (also for a string without words: 0 columns),
 * TZL_ERR_INVAL (syntax, unknown type, a name of 128 bytes or more, null
 * defstr) or TZL_ERR_NOMEM.  Nothing stays allocated on failure. */
int tzl_coldef_parse(tzl_coldef_t** ret_cdef, int* ret_ncdef, const char* defstr);

/* What is wrong with a column-definition string that tzl_coldef_parse_ex
 * refused with TZL_ERR_INVAL, for the caller to put into words. */
typedef enum tzl_coldef_fault_kind_t {
    TZL_COLDEF_FAULT_NONE = 0,     /* no syntax fault (success, memory, null defstr) */
    TZL_COLDEF_FAULT_QUOTE,        /* a double quote never closed; word: the text after it */
    TZL_COLDEF_FAULT_LONG_NAME,    /* word: a name of 128 bytes or more */
    TZL_COLDEF_FAULT_NO_NAME,      /* a comma, or the end, where column `column` has no name */
    TZL_COLDEF_FAULT_NO_COLUMN,    /* the text ends right after a comma */
    TZL_COLDEF_FAULT_NO_TYPE,      /* a comma, or the end, after a name without type */
    TZL_COLDEF_FAULT_TYPE,         /* word: not one of the type names */
    TZL_COLDEF_FAULT_FLAG,         /* word: after the type, begins with '-', not -z or -n */
    TZL_COLDEF_FAULT_COMMA         /* word: after the type, neither a flag nor a comma */
} tzl_coldef_fault_kind_t;

typedef struct tzl_coldef_fault_t {
    tzl_coldef_fault_kind_t kind;
    int column;     /* the column at fault, counted from 1 */
    char name[128]; /* its name as far as read; "" when it has none */
    size_t off;     /* the word at fault: its first byte in defstr (inside */
    size_t len;     /* the quotes of a quoted word) and its length; at the */
                    /* end of the text off is strlen(defstr) and len 0 */
} tzl_coldef_fault_t;

/* tzl_coldef_parse, and on TZL_ERR_INVAL for a syntax fault *fault says
 * which word is wrong and why.  fault may be null; it is filled in on
 * every return (kind TZL_COLDEF_FAULT_NONE when there is no such fault). */
int tzl_coldef_parse_ex(tzl_coldef_t** ret_cdef, int* ret_ncdef, const char* defstr,
                        tzl_coldef_fault_t* fault);

/* ---- message text ---- */

/* Copies len bytes of s into buf for a one-line message: each control
 * byte (below 0x20, and 0x7f) becomes an escape, \n, \r, \t or \xHH (two
 * lower-case hexadecimal digits), every other byte stays as it is.  Writes
 * at most bufsz bytes, the NUL included (nothing when bufsz is 0), and
 * returns the length of the whole escaped text without its NUL, as
 * snprintf does: a result of bufsz or more means buf was too small.  At
 * most 4 * len + 1 bytes are ever needed. */
size_t tzl_escape_controls(char* buf, size_t bufsz, const char* s, size_t len);

/* ---- writer ---- */

/* Makes a writer of a file at fpath: opens it for writing (truncating it)
 * and writes the 8-byte magic.  "/dev/stdout" writes to the process's
 * standard output through its descriptor, and is never deleted.
 *   ret  OUT: set to null first, to the handle on TZL_OK.
 * Returns TZL_OK; TZL_ERR_INVAL for a null path; TZL_ERR_IO when the open
 * fails (nothing is created; errno is the open's) or the magic cannot be
 * written; TZL_ERR_NOMEM.  A failure after the open deletes the file. */
int tzl_create(tzl_t** ret, const char* fpath);
/* Makes a writer of the stream form (row groups only, no magic, footer or
 * trailer) on the caller's open stream fp; nothing is written now.  The
 * writer owns fp from here on: tzl_close closes it.
 *   ret  OUT: set to null first, to the handle on TZL_OK.
 * Returns TZL_OK, TZL_ERR_INVAL for a null fp, or TZL_ERR_NOMEM (fp is
 * then still the caller's). */
int tzl_create_stream(tzl_t** ret, FILE* fp);
/* Appends a column definition; only before the first row.
 *   name         NUL-terminated, at most 127 bytes; copied.  An empty name
 *                is accepted; one the writer has already is not.
 *   typ          full type code whose low 16 bits are 1..11; the high bits
 *                are kept in the definition and change nothing else.
 *   zflag        prefer compression: a chunk of 4096 bytes or more is
 *                stored compressed when LZ4 saves 20% (others: 50%).
 *   nflag        keep no minimum and maximum for this column.
 * Returns TZL_OK; TZL_ERR_TYPE for another stored type; TZL_ERR_INVAL when
 * a row was appended already, name is null, too long or already a column's;
 * TZL_ERR_NOMEM.
 * Any failure frees the writer: do not use or close it afterwards.  A
 * stream given to tzl_create_stream then stays open and the caller's; a
 * file made by tzl_create stays on disk with what was written. */
int tzl_create_column(tzl_t* sp, const char* name, tzl_typ_t typ, bool zflag, bool nflag);
/* Appends one row.
 *   ndatum  number of values: must equal the number of columns.
 *   datum   ndatum values, in column order, read as the column's stored
 *           type; a cstr value points to a NUL-terminated text, a bytea
 *           value to its len (>= 0) readable bytes.  Copied in: the
 *           caller's memory is not kept.
 *   isnull  ndatum flags; the datum of a null column is not read.
 * A row group is written out when it holds TZL_ROWGROUP_MAXNROW rows or
 * about 32 MiB of values; a row is stored whole or not at all.
 * Returns TZL_OK; TZL_ERR_INVAL (wrong ndatum, a bad text or byte string,
 * a row of more than TZL_ROW_MAXBYTE, or a writer dropped earlier); TZL_ERR_NOMEM;
 * TZL_ERR_IO (a write failed: errno is the write's); TZL_ERR_INTERNAL.
 * Every failure but a broken internal invariant drops the writer: every
 * later tzl_append fails with TZL_ERR_INVAL and tzl_close deletes the
 * file. */
int tzl_append(tzl_t* sp, int ndatum, const tzl_datum_t* datum, const bool* isnull);
/* Finishes and frees the writer, always: the handle is gone afterwards,
 * whatever the result.  Writes the last row group and, for a writer made
 * by tzl_create, the footer and trailer; closes the output stream.
 * Returns TZL_OK, also for a dropped writer (its file is deleted, a stream
 * writer's output just ends); TZL_ERR_INVAL for a writer without columns
 * (its file is deleted); or the error of the last flush, of the footer or
 * of closing the stream (TZL_ERR_IO with errno the failing call's): the
 * file then has no valid trailer and stays. */
int tzl_close(tzl_t* sp);

/* ---- scanner ---- */

/* Opens a data file, or a split directory (read through its meta.tzlx),
 * for reading.  orig_fpath: runs of '/' count as one, and one trailing '/'
 * is ignored.  Reads the header, the trailer and the whole footer (kept
 * for the life of the scan) and checks that they make a tazel file; no
 * column data is read here.
 *   ret  OUT: the handle on TZL_OK; untouched on failure (set it to null
 *        beforehand and test it).
 * Returns TZL_OK; TZL_ERR_IO (the open failed, errno is the open's, ENOENT
 * for a missing file or meta.tzlx; or a read failed, or the file is shorter
 * than its trailer and footer); TZL_ERR_FORMAT (a magic, the footer's
 * version, length or layout is wrong, or, for a file, a chunk lies before
 * byte 8 or past the footer's start, or the chunks do not end, padded to
 * a multiple of 8, where the footer starts (at 8 without chunks): so a
 * table written after other bytes, whose offsets count from its own start,
 * is refused rather than read from those bytes); TZL_ERR_NOMEM;
 * TZL_ERR_INTERNAL (a path too long).  A failed open leaves no descriptor
 * and no memory. */
int tzl_scan_open(tzl_scan_t** ret, const char* orig_fpath);
/* The file's columns, in file order; the handle comes last.
 *   ret_ncol    OUT: the column count (0 or more).
 *   ret_coldef  OUT: the definitions, names always NUL-terminated.  They
 *               belong to the scan: do not change or free them; valid
 *               until tzl_scan_close.
 * Returns TZL_OK. */
int tzl_scan_coldef(int* ret_ncol, const tzl_coldef_t** ret_coldef, tzl_scan_t* sc);
/* ncol OUT: the column count.  Returns TZL_OK. */
int tzl_scan_get_ncol(tzl_scan_t* sc, int* ncol);
/* Adds the first column named cname (exact byte comparison) to the columns
 * to read; pages come back in the order columns are added.  Only before
 * the first predicate and the first tzl_scan_next.  The _ex form also
 * requires the column's full type code (logical bits included) to be typ.
 * Returns TZL_OK or TZL_ERR_INVAL (too late, no such column, another type,
 * or the column is required already); a failure changes nothing. */
int tzl_scan_add_required(tzl_scan_t* scan, const char* cname);
int tzl_scan_add_required_ex(tzl_scan_t* scan, const char* cname, tzl_typ_t typ);
/* Adds a predicate: row groups whose statistics (null count, minimum,
 * maximum) prove that no row satisfies "cname op literal" are skipped.
 * Rows are never filtered: a kept row group comes whole.
 *   cname  a required column (the first of that name).
 *   op     TZL_OP_EQ..TZL_OP_LE with narg 1; TZL_OP_ISNULL and
 *          TZL_OP_ISNOTNULL with narg 0; TZL_OP_IN with any narg >= 0,
 *          kept as >= the smallest and <= the largest literal (an empty
 *          list skips the whole file).
 *   arg    narg literals, read as the column's stored type; only read
 *          during the call (texts and byte strings are copied).
 * Add predicates before the first tzl_scan_next; later they change
 * nothing.  Returns TZL_OK; TZL_ERR_LENS (bad op or narg, the column is not
 * required); TZL_ERR_INVAL (no such column, a column type without order);
 * TZL_ERR_NOMEM.  A failure keeps earlier predicates; the scan stays
 * usable. */
int tzl_scan_add_lens(tzl_scan_t* sc, const char* cname, int op, int narg, tzl_datum_t* arg);
/* Reads only the row groups whose number rg has rg % nfrag == id; a second
 * call replaces the first.  Returns TZL_OK, or TZL_ERR_INVAL unless
 * 0 <= id < nfrag (nothing changes then). */
int tzl_scan_add_fragment(tzl_scan_t* scan, int id, int nfrag);
/* Rows in row group rg, or -1 when rg < 0 or rg >= the row-group count;
 * walk rg = 0, 1, ... until -1.  Reads no data. */
int64_t tzl_scan_get_rowgroup_size(tzl_scan_t* scan, int64_t rg);
/* Fetches the required columns of row group rg, whatever the predicates
 * and the fragment say.
 *   ret_ncol    OUT: number of pages (the required columns); 0 on failure.
 *   ret_page    OUT: the pages, in required order; null on failure.
 *   uncompress  true: every page holds the values and the null bitmap
 *               (zbyte == nbyte); false: the bytes as stored, an LZ4 block
 *               when zbyte < nbyte.
 * The pages and their array belong to the scan: valid until the next fetch
 * of an existing row group (a failing one too) or tzl_scan_close; a
 * refused rg leaves the previous pages valid.  Chunk offsets and sizes are
 * checked against the file and LZ4 blocks are decoded by the bounded
 * decoder, but the data itself is not: pass each page through
 * tzl_page_check before walking its values.
 * Returns TZL_OK; TZL_ERR_INVAL (rg out of range, compressed data that
 * does not decode to its recorded size); TZL_ERR_IO (a read failed, errno
 * the read's, or came up short; a split directory's column file does not
 * open); TZL_ERR_INTERNAL (chunk sizes inconsistent); TZL_ERR_NOMEM.  The
 * scan stays open after any error. */
int tzl_scan_rowgroup(tzl_scan_t* scan, int64_t rg, int* ret_ncol, tzl_page_t*** ret_page,
                      bool uncompress);
/* Fetches the next row group that survives the fragment and the
 * predicates, in file order, as tzl_scan_rowgroup does (same out-parameters,
 * same page lifetime).  The first call fixes the list of row groups; from
 * then on columns can no longer be required.  A row group whose fetch
 * failed is not offered again.
 * Returns TZL_OK; TZL_END when none is left or the whole file was pruned,
 * and again on every later call; or an error of tzl_scan_rowgroup, or
 * TZL_ERR_INVAL from a predicate that cannot compare the file's
 * statistics. */
int tzl_scan_next(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page, bool uncompress);
/* Closes the scan and frees everything it holds: pages, column definitions
 * and copied literals die with it.  scan must not be null.  Returns
 * TZL_OK. */
int tzl_scan_close(tzl_scan_t* scan);

/* Checks that a decompressed page (zbyte == nbyte) can be walked safely:
 * the null map of (nrow + 7) / 8 bytes at nmapoff ends the data exactly,
 * every text is terminated and every byte-string length lies inside the
 * values area, which holds exactly nrow values (nrow x width bytes of a
 * fixed-width type), and 0 <= nnull <= nrow.  The null bits themselves are
 * not looked at.  TZL_OK or TZL_ERR_FORMAT (also for a null page, a wrong
 * magic, stored data or a stored type other than 1..11). */
int tzl_page_check(const tzl_page_t* page);

/* ---- row cursor over the pages of one fetch ----
 *
 * The one way to read values out of decompressed pages.  A page's data is
 * the values of all its rows back to back, then the null bitmap at nmapoff
 * ((nrow + 7) / 8 bytes; bit 0x80 >> (r % 8) of byte r / 8 set = row r is
 * null).  By tzl_typlen of the page's type a value is
 *
 *   w > 0       w bytes
 *   -2 (cstr)   the text and its NUL
 *   -1 (bytea)  an int32 length (little-endian), then that many bytes
 *
 * A null row still holds a slot (zero, "" or length 0), so every row is
 * stepped over, null or not, and a row is found only by stepping to it.
 *
 * The caller owns a tzl_rowcur_t and an array of tzl_colcur_t, one per page
 * of the widest fetch it will read; both are reused from fetch to fetch, so
 * reading allocates nothing.  Usage:
 *
 *   tzl_colcur_t col[NPAGE];
 *   tzl_rowcur_t cur;
 *   tzl_rowcur_init(&cur, col, NPAGE);
 *   while (tzl_scan_next(sc, &npage, &page, true) == TZL_OK) {
 *       if (tzl_rowcur_start(&cur, npage, page) != TZL_OK) ...bad pages...
 *       for (int32_t r = 0; r < cur.nrow; r++)
 *           for (int k = 0; k < npage; k++) {
 *               const char* v;
 *               bool null;
 *               int32_t n = tzl_rowcur_take(&cur, k, &v, &null);
 *               if (n < 0) ...cur.status...
 *           }
 *   }
 *
 * Safety: tzl_rowcur_start checks every page (tzl_page_check) before a
 * value is read, and every step is bounded by its page's values area:
 * nothing here reads outside the pages, whatever they hold.  A take that
 * would go past a page moves nothing and sets the status.  The cursor
 * points into the pages: it is good until the next fetch. */

/* One page's cursor: the value of its current row.  Filled by
 * tzl_rowcur_init and tzl_rowcur_start; read-only to the caller. */
typedef struct tzl_colcur_t {
    const char* val;      /* values area: the page's data */
    const uint8_t* nmap;  /* null bitmap, (nrow + 7) / 8 bytes */
    int32_t width;        /* tzl_typlen of the page's type: > 0, -1 bytea, -2 cstr */
    int32_t off;          /* offset in val of the current row's value */
    int32_t end;          /* size of the values area (the page's nmapoff) */
    int32_t row;          /* current row, 0 .. nrow (nrow: every row taken) */
} tzl_colcur_t;

/* The rows of one fetch, over the caller's page cursors.  The caller reads
 * npage, nrow, status and badpage; only the functions below write them. */
typedef struct tzl_rowcur_t {
    tzl_colcur_t* col;  /* the caller's page cursors, ncap of them */
    int32_t ncap;       /* pages a start may take at most */
    int32_t npage;      /* pages of the current fetch (0 after a failed start) */
    int32_t nrow;       /* rows of every one of them */
    int32_t badpage;    /* after a start refused with TZL_ERR_FORMAT: the first bad page; else -1 */
    int32_t status;     /* TZL_OK, or the first error of a start or a step; a start resets it */
} tzl_rowcur_t;

/* Binds cur to the caller's array col of ncap (>= 0) page cursors, which
 * must outlive it, and empties them: no fetch yet (npage and nrow 0). */
void tzl_rowcur_init(tzl_rowcur_t* cur, tzl_colcur_t* col, int ncap);

/* Puts cur on row 0 of the npage pages of one fetch (page[0..npage), as
 * tzl_scan_next or tzl_scan_rowgroup hands them out with decompression).
 * Returns, and stores in cur->status:
 *   TZL_OK          every page passes tzl_page_check with the row count of
 *                   the first; cur->nrow is that count (0 when npage is 0).
 *   TZL_ERR_FORMAT  a page is null, still compressed, fails the page check
 *                   or holds another number of rows; cur->badpage is the
 *                   first such page.
 *   TZL_ERR_INVAL   npage < 0 or npage > the cursor's ncap.
 * Cursors of pages past npage, and after an error all of them, are left
 * without rows (and npage and nrow are then 0), so no step reads a page of
 * an earlier fetch. */
int tzl_rowcur_start(tzl_rowcur_t* cur, int npage, tzl_page_t* const* page);

/* Moves every page cursor forward to row (each at or before it, row <=
 * nrow), stepping over the values in between.  Returns TZL_OK;
 * TZL_ERR_INVAL, moving nothing, when row is out of that range;
 * TZL_ERR_FORMAT, also set as the status, when a step would go past a
 * page (the cursors are then somewhere before row). */
int tzl_rowcur_skip(tzl_rowcur_t* cur, int32_t row);

/* Gathers the current row of every page k into datum[k] and isnull[k], as
 * tzl_append takes them, and moves every cursor to the next row.
 * Fixed-width values are copied into the first w bytes of their datum (a
 * bool as 0 or 1, whatever byte it was stored as); texts and byte strings
 * point into the pages.  Other bytes of a datum are left as they were.
 * Returns TZL_OK, or TZL_ERR_FORMAT, also set as the status, when a page
 * has no row left or a value would go past it: the row is then not to be
 * used. */
int tzl_rowcur_gather(tzl_rowcur_t* cur, tzl_datum_t* datum, bool* isnull);

/* A step that cannot be taken: keeps the first error, returns -1. */
static inline int32_t tzl_rowcur_fail(tzl_rowcur_t* cur, int status) {
    if (cur->status == TZL_OK) cur->status = status;
    return -1;
}

/* Size in bytes of the value at page cursor c (w; a text's length + 1;
 * 4 + a byte string's length), or -1 when it would go past the values
 * area.  Reads only inside the area. */
static inline int32_t tzl_colcur_span(const tzl_colcur_t* c) {
    const char* p = c->val + c->off;
    const int32_t room = c->end - c->off;
    if (c->width > 0) return c->width <= room ? c->width : -1;
    if (c->width == -2) {
        const char* z = (const char*)memchr(p, 0, (size_t)room);
        return z ? (int32_t)(z - p) + 1 : -1;
    }
    if (room < 4) return -1;
    int32_t len;
    memcpy(&len, p, 4); /* little-endian, as the host */
    return len >= 0 && len <= room - 4 ? 4 + len : -1;
}

/* Takes the current row's value of page k (0 <= k < npage): *ret_val
 * points at it in the page, *ret_isnull is its null flag, and the page's
 * cursor moves to the next row.  Returns the value's size, as
 * tzl_colcur_span.  When page k has no row left (every row taken; k >=
 * npage, or a failed start, which leave no rows) or the value would go
 * past it: -1, the status becomes TZL_ERR_FORMAT, and nothing is written
 * or moved.  k must lie in [0, ncap) (asserted). */
static inline int32_t tzl_rowcur_take(tzl_rowcur_t* cur, int k, const char** ret_val,
                                      bool* ret_isnull) {
    assert(k >= 0 && k < cur->ncap);
    tzl_colcur_t* c = &cur->col[k];
    /* A started page holds exactly nrow values filling its values area
     * (and any other cursor an empty area), so a value inside the area is
     * one of its rows, and its null bit lies in the bitmap. */
    const int32_t span = tzl_colcur_span(c);
    if (span < 0) return tzl_rowcur_fail(cur, TZL_ERR_FORMAT);
    *ret_isnull = (c->nmap[c->row >> 3] & (0x80 >> (c->row & 7))) != 0;
    *ret_val = c->val + c->off;
    c->off += span;
    c->row++;
    return span;
}

/* ---- file statistics ---- */

/* A file's or split directory's summary, from its footer alone.
 *   fstat  OUT: filled on TZL_OK; untouched on failure.
 * Returns TZL_OK or an error of tzl_scan_open. */
int tzl_filestat(tzl_filestat_t* fstat, const char* fpath);


/* a + b held at the int64 limits instead of wrapping.  Totals of counts
 * and sizes over many chunks or files (the library's own, the tools' and
 * the daemon's) are summed with it: they are reported, never used to size
 * or address anything, and a total at the limit says more than a wrapped
 * one. */
static inline int64_t tzl_sat_add64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

/* The checksum (footer hash) from the trailer, without reading the footer:
 * only the magic at the start and the trailer's last 8 bytes are read.
 *   ret_hash  OUT: set on TZL_OK; untouched on failure.
 * Returns TZL_OK; TZL_ERR_IO (the open failed, errno the open's);
 * TZL_ERR_FORMAT (too short, or a magic is wrong); TZL_ERR_INTERNAL (a
 * path of 4096 bytes or more). */
int tzl_get_hash(int32_t* ret_hash, const char* orig_fpath);

/* ---- integrity ---- */

/* Checks a file or split directory whole, for callers that accept files
 * from outside: a file that passes gives every reader (scan, pruning,
 * fetch, page check, row cursor) exactly the rows its records describe.
 * Beyond every check of tzl_scan_open:
 *   - the footer's hash against the trailer (files only: a split directory
 *     keeps the hash of the file it came from);
 *   - at least one column, each of one of the 14 type codes (a stored type
 *     1..11, or date, time_millis, timestamp_millis: those tzl_typ_str
 *     names); a logical type over another stored type is refused;
 *   - every footer field the format fixes: coldefsz, colstatsz and
 *     rowgroupsz exactly the size of their records; each name
 *     NUL-terminated inside its 128 bytes with zeros after it, and no two
 *     alike; flag bytes 0 or 1, a chunk record's zflag 1 exactly when the
 *     chunk is compressed and its nflag the column's; unused fields and
 *     padding zero; each minimum and maximum image zero but for the value
 *     it holds (all zero without bounds; a bool 0 or 1);
 *   - every chunk where the writer puts it: the first at 8, each next one
 *     at the next multiple of 8, the footer right after the last one's
 *     padding (split directory: back to back from 0 in its column file,
 *     which ends with the last one; meta.tzlx holds no chunk); so chunks
 *     lie inside the data area, do not overlap, and leave no byte between
 *     them; each row group's nbyte counts its chunks and their padding;
 *   - every chunk record: 0 <= zbyte <= nbyte, nmapoff + (nrow + 7) / 8 =
 *     nbyte; the stored bytes against their hash, padding bytes zero; a
 *     compressed chunk decodes to exactly nbyte bytes from exactly zbyte;
 *     the image passes tzl_page_check; every bool value is 0 or 1 and
 *     every null row's slot holds its type's null (zero, decimal zero, the
 *     empty text, length 0);
 *   - statistics against the values: a chunk's nnull is its count of null
 *     bits (bits past nrow are 0); a chunk of a column with nflag, of a
 *     bytea column, or without a non-null value other than a NaN has no
 *     minimum and maximum, every other chunk has them and every non-null
 *     value lies within them, compared as the predicates compare (a NaN
 *     value orders with nothing, -0 equals 0, decimals by value, a text on
 *     its first 40 bytes, a bool is 0 or 1); bounds that are NaNs only
 *     when the chunk's first non-null value is one;
 *   - a column's statistics: nnull the sum of its chunks', a minimum and
 *     maximum exactly when some chunk has them, equal in value to the
 *     smallest chunk minimum and largest chunk maximum (or a NaN when some
 *     chunk's is one).
 *   path  a regular file or a split directory; anything else is refused.
 * Returns TZL_OK when everything holds; TZL_ERR_FORMAT for any check that
 * fails, also one of tzl_scan_open; TZL_ERR_IO when the file cannot be
 * opened or read, or is shorter than its trailer says (errno set, 0 for
 * that); TZL_ERR_NOMEM.  Memory: besides the footer, two buffers that
 * hold one chunk at a time, one the size of the file's largest compressed
 * chunk as stored, one the size of its largest chunk image: a fixed-width
 * image holds at most 16 MiB of values and its bitmap, a text or
 * byte-string image what its record says (below 2 GiB, and at most 256
 * times the stored bytes it decodes from; the writer's are about 32 MiB).
 * Chunks are read in file order. */
int tzl_verify(const char* path);
/* Bytes of a column name that a reason of tzl_verify_ex shows. */
#define TZL_WHY_NAME_MAX 64

/* tzl_verify, saying what it found: on any result but TZL_OK, why holds
 * one line naming the first check that failed and where, for instance
 * "footer hash mismatch", "unknown type 0x10007 of column x", "column b,
 * row group 2: chunk hash mismatch" (row groups counted from 0), or after
 * TZL_ERR_IO the failing read and strerror's text; on TZL_OK the empty
 * text.  A column name longer than TZL_WHY_NAME_MAX bytes is shown as its
 * first TZL_WHY_NAME_MAX bytes and "...".  The text is NUL-terminated and
 * cut to whysz - 1 bytes; it may hold any bytes of a column name but NUL,
 * which a caller that prints it escapes.  why may be null when whysz is 0.
 * Returns as tzl_verify, which is this call without a reason. */
int tzl_verify_ex(const char* path, char* why, size_t whysz);

/* ---- split directory ---- */

/* Splits the data file fname into the directory dpath (made with its
 * parents when missing): one file of stored chunks per column and
 * meta.tzlx, which a scan opens like the file itself.  meta.tzlx appears
 * last, so a split that fails part way leaves a directory that does not
 * open.  Returns TZL_OK; an error of tzl_scan_open; TZL_ERR_INVAL (fname is
 * itself a split directory, or an output would overwrite it); TZL_ERR_IO
 * (errno the failing call's, or a chunk that lies past the file's end);
 * TZL_ERR_NOMEM; TZL_ERR_INTERNAL (a chunk record with a negative size). */
int tzlx_split(const char* dpath, const char* fname);

/* ---- page header image ----
 *
 * A program that passes pages on to others (the daemon's page stream)
 * sends each one as its header image followed by the page's zbyte data
 * bytes: the ten int32 fields of tzl_page_t, in declaration order, each
 * little-endian, TZL_PAGE_HDRSZ bytes in all. */

/* Writes the TZL_PAGE_HDRSZ-byte header image of page to out.  Only the
 * header fields are read; page may be a bare header without data behind
 * it.  Fields are copied as they are, unchecked. */
void tzl_page_header_encode(uint8_t out[TZL_PAGE_HDRSZ], const tzl_page_t* page);

/* ---- located fetch ----
 *
 * For a program that passes stored chunks on without looking at them and
 * reads them from the file itself, in pieces of a size it chooses (the
 * daemon's page stream uses one 4 MiB buffer): the next row group as page
 * headers plus the place of each chunk's stored bytes, with no chunk read
 * into memory. */

/* Where the stored bytes of one page lie. */
typedef struct tzl_chunkloc_t {
    int32_t fd;     /* the scan's descriptor of the file that holds them:
                       valid until tzl_scan_close, never closed by the caller */
    int32_t unused; /* zero */
    int64_t offset; /* first stored byte; offset + zbyte was inside the file
                       when the scan opened it */
} tzl_chunkloc_t;

/* Fetches the next row group as tzl_scan_next(scan, ret_ncol, ret_page,
 * false) does, with the same results, qualifying list and read-ahead, but
 * reads no chunk: each page is its TZL_PAGE_HDRSZ-byte header alone (its
 * buf holds nothing and must not be read) and page i's zbyte stored bytes
 * are at (*ret_loc)[i].  The file may have changed since the scan opened
 * it: a reader of those bytes must treat a short read as an error.
 *   ret_loc  OUT: null first; on TZL_OK an array of *ret_ncol places that
 *            belongs to the scan and lives as long as the pages.
 * Returns as tzl_scan_next; a located fetch and a reading one may follow
 * each other on the same scan. */
int tzl_scan_next_located(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page,
                          tzl_chunkloc_t** ret_loc);

#endif
