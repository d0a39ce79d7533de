/* tzl.h: the tazel columnar file library.
 *
 * A tazel file holds one table: typed columns cut into row groups, each
 * column of a row group stored as one chunk (raw or LZ4), a footer with the
 * column definitions, statistics and chunk records, and a 16-byte trailer.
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
 * Every status result is TZL_OK (0) or one of the negative codes below; the
 * library prints nothing.
 */
#ifndef TZL_H
#define TZL_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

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
#define TZL_PAGE_MAGIC 0x19293949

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

/* ---- types and values ---- */

/* Stored width of one value: 1,2,4,8,16,4,8 for codes 1..7, -1 bytea,
 * -2 cstr, 8 dec64, 16 dec128; 0 for an unknown stored type. */
int32_t tzl_typlen(tzl_typ_t typ);
/* Name of exactly one of the 14 type codes, else "unknown". */
const char* tzl_typ_str(tzl_typ_t typ);
/* Text to value of the stored type typ & 0xffff.  cstr and bytea point
 * into s.  TZL_OK with all 48 bytes written, else TZL_ERR_INVAL or
 * TZL_ERR_INTERNAL with *ret_datum untouched. */
int tzl_datum_from_string(tzl_datum_t* ret_datum, const char* s, tzl_typ_t typ);

/* ---- decimal and 128-bit integer text ---- */

int tzl_dec64_to_string(char* buf, decDouble d);  /* buf >= 25 bytes */
int tzl_dec128_to_string(char* buf, decQuad d);   /* buf >= 43 bytes */
int tzl_dec64_from_string(decDouble* d, const char* buf);
int tzl_dec128_from_string(decQuad* d, const char* buf);
/* 1, -1, or 0 for equal or unordered. */
int tzl_dec64_cmp(const decDouble* a, const decDouble* b);
int tzl_dec128_cmp(const decQuad* a, const decQuad* b);
int tzl_int128_to_string(char* buf, __int128 i); /* buf >= 35 bytes */
int tzl_int128_from_string(__int128* p, const char* buf);

/* ---- column-definition strings ---- */

/* *ret_cdef is malloc'd; the caller frees it with free(). */
int tzl_coldef_parse(tzl_coldef_t** ret_cdef, int* ret_ncdef, const char* defstr);

/* ---- writer ---- */

int tzl_create(tzl_t** ret, const char* fpath);
int tzl_create_stream(tzl_t** ret, FILE* fp);
/* Any failure frees the writer: do not use or close it afterwards. */
int tzl_create_column(tzl_t* sp, const char* name, tzl_typ_t typ, bool zflag, bool nflag);
int tzl_append(tzl_t* sp, int ndatum, const tzl_datum_t* datum, const bool* isnull);
/* Always frees the writer. */
int tzl_close(tzl_t* sp);

/* ---- scanner ---- */

int tzl_scan_open(tzl_scan_t** ret, const char* orig_fpath);
int tzl_scan_coldef(int* ret_ncol, const tzl_coldef_t** ret_coldef, tzl_scan_t* sc);
int tzl_scan_get_ncol(tzl_scan_t* sc, int* ncol);
int tzl_scan_add_required(tzl_scan_t* scan, const char* cname);
int tzl_scan_add_required_ex(tzl_scan_t* scan, const char* cname, tzl_typ_t typ);
int tzl_scan_add_lens(tzl_scan_t* sc, const char* cname, int op, int narg, tzl_datum_t* arg);
int tzl_scan_add_fragment(tzl_scan_t* scan, int id, int nfrag);
int64_t tzl_scan_get_rowgroup_size(tzl_scan_t* scan, int64_t rg);
int tzl_scan_rowgroup(tzl_scan_t* scan, int64_t rg, int* ret_ncol, tzl_page_t*** ret_page,
                      bool uncompress);
int tzl_scan_next(tzl_scan_t* scan, int* ret_ncol, tzl_page_t*** ret_page, bool uncompress);
int tzl_scan_close(tzl_scan_t* scan);

/* Checks that a decompressed page (zbyte == nbyte) can be walked safely:
 * null map inside the data, every text terminated and every byte-string
 * length inside the values area, exactly nrow values.  TZL_OK or
 * TZL_ERR_FORMAT. */
int tzl_page_check(const tzl_page_t* page);

/* ---- file statistics ---- */

int tzl_filestat(tzl_filestat_t* fstat, const char* fpath);
int tzl_get_hash(int32_t* ret_hash, const char* orig_fpath);

/* ---- integrity ---- */

/* Recomputes the stored hashes of a file or split directory: the footer's
 * hash against the trailer (files only: a split directory keeps the hash
 * of the file it came from) and every chunk's hash against its stored
 * bytes.  Opening applies every check of tzl_scan_open first.
 *   path  a regular file or a split directory; anything else is refused.
 * Returns TZL_OK when everything matches; TZL_ERR_FORMAT on any mismatch,
 * a chunk outside the data area of its file, or a layout tzl_scan_open
 * refuses; TZL_ERR_IO when the file cannot be opened or read (errno set);
 * TZL_ERR_NOMEM.  Memory: one buffer of at most 256 KiB besides the footer,
 * whatever the chunk sizes; chunks are read in file order. */
int tzl_verify(const char* path);

/* ---- split directory ---- */

int tzlx_split(const char* dpath, const char* fname);

#endif
