/* State of a tazel writer, shared by tzl_write.cc (handle,
 * columns, rows) and tzl_flush.cc (row-group flush, footer).  Internal.
 *
 * States of a writer:
 *   defining  tzl_create / tzl_create_stream, until the first row;
 *             tzl_create_column only here (any failure frees the writer)
 *   filling   tzl_append; tzl_sp_flush writes a row group when it is full
 *   dropped   any failed tzl_append (or tzl_close without columns):
 *             later appends fail, tzl_close deletes a path writer's file
 *   freed     tzl_close, always
 *
 * Invariants kept between calls:
 *   1. every column buffer holds the same number of whole rows;
 *   2. fp_offset is the number of bytes written so far and a multiple of 8
 *      whenever no chunk is being written;
 *   3. a column buffer never shrinks, so room settled for one column stays
 *      settled after a flush of the whole row group.
 */
#ifndef TZL_WRITER_H
#define TZL_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include "mpool.h"
#include "tzl.h"
#include "tzl_coding.h"

enum {
    COLBUF_INITSZ = 1048576,        /* first value buffer of a column */
    NMAP_SZ = TZL_ROWGROUP_MAXNROW / 8, /* null bitmap of a full row group */
    ROWGROUP_MAXBYTE = 33554432,    /* running total of values that closes a group */
    CHUNK_ZMIN = 4096,              /* smaller chunks are never compressed */
    SCAN_ROWS = 4096,               /* rows between two scans for numeric bounds */
};

/* Values of one row, all columns together, that the writer accepts.  A row
 * group holds at most about ROWGROUP_MAXBYTE plus one row, so with this cap
 * every chunk and row-group size stays well inside the file's signed 32-bit
 * size fields. */
#define ROW_MAXBYTE TZL_ROW_MAXBYTE

/* Images of a null dec64 / dec128 slot: decimal zero as decNumber makes it. */
#define DEC64_ZERO_IMAGE UINT64_C(0x2238000000000000)   /* the whole word */
#define DEC128_ZERO_HIGH UINT64_C(0x2208000000000000)   /* upper word; lower 0 */

/* How the store pass puts a non-null value into a column buffer, settled
 * once per column so that a row branches on nothing else per value. */
typedef enum colbuf_store_t {
    STORE_COPY,    /* fixed width, no bounds kept while appending */
    STORE_DEC64,   /* dec64 with bounds */
    STORE_DEC128,  /* dec128 with bounds */
    STORE_CSTR,    /* text with bounds */
    STORE_TEXT,    /* text without bounds */
    STORE_BYTEA,
} colbuf_store_t;

typedef struct colbuf_t {
    int32_t nrow;    /* rows buffered */
    int32_t nnull;   /* null rows among them */
    /* Positions of the largest and smallest non-null value, -1 when none:
     * kept row by row for texts and decimals, for the numeric types up to
     * row `scanned` (tzl_stats.h). */
    int32_t imax;
    int32_t imin;
    int32_t scanned;
    int32_t bufmax;  /* capacity of buf for values; never shrinks */
    /* Bytes of buf in use (at most bufmax).  64 bits wide so that every
     * load of it, whatever width the compiler picks, can take its value
     * from the store of the row before: a wider load over a narrower store
     * stalls until the store is done, once per value. */
    int64_t buftop;
    /* Values area being built, in the writer's pool.  The block holds
     * NMAP_SZ bytes more than bufmax: the flush lays the null bitmap right
     * after the values, so the chunk image is made without copying. */
    char* buf;
    int32_t styp;    /* stored type of the column (low 16 bits of typ) */
    int32_t width;   /* tzl_typlen of the column: > 0 fixed, -1 bytea, -2 cstr */
    bool nflag;      /* keep no minimum and maximum */
    uint8_t store;   /* how a non-null value is stored: colbuf_store_t */
    int64_t cursz;   /* size in this column of the row being appended */
    /* dec64 columns: the sign and exponent bits that the values at imin
     * and imax share (DEC_NOSCALE when they differ or are infinite), and
     * the order keys of their coefficients.  Valid while imin >= 0. */
    uint64_t dscale;
    uint64_t dlo, dhi;
    /* Null bitmap of up to TZL_ROWGROUP_MAXNROW rows.  Bytes beyond the
     * buffered rows are always zero. */
    uint8_t nmap[NMAP_SZ];
} colbuf_t;

typedef struct zbuf_t {
    int32_t dstsz; /* capacity of dst */
    char* dst;     /* one compressed chunk */
} zbuf_t;

struct tzl_t {
    mpool_t* mpool;          /* holds the handle and everything below */
    int32_t ncol;            /* columns defined so far */
    int32_t colcap;          /* entries allocated in the per-column arrays */
    tzl_coldef_t* coldef;    /* ncol column definitions */
    colstat_t* colstat;      /* ncol column statistics */
    int64_t nrow;            /* rows appended so far */
    int64_t nrowgroup;       /* row groups flushed so far */
    int64_t rgcap;           /* entries allocated in rowgroup */
    rowgroup_t** rowgroup;   /* flushed row-group records, each followed by ncol colmeta_t */
    int32_t rgcur_nbyte;     /* running byte count of the group being filled */
    colbuf_t** colbuf;       /* one buffer per column */
    char* fpath;             /* copy of the path; null for a stream writer */
    FILE* fp;                /* output; null once a write failed */
    int64_t fp_offset;       /* bytes written so far: offset of the next byte */
    int32_t drop_file;       /* 1: dropped, a path writer's file is deleted at close */
    int32_t os_errno;        /* errno of the last failed write */
    zbuf_t zbuf;             /* scratch buffer of the flush */
    int32_t* varcol;         /* numbers of the cstr and bytea columns, in order */
    int32_t nvarcol;         /* entries in varcol */
    /* The other columns by how they are stored (colbuf_t.store), so that
     * the store pass runs one loop per kind: the columns copied as they
     * are, and the decimals that keep bounds as rows come. */
    int32_t* copycol;
    int32_t ncopycol;
    int32_t* deccol;
    int32_t ndeccol;
    /* The numeric columns with bounds (tzl_stats_scanned), and the rows
     * until they are scanned next. */
    int32_t* scancol;
    int32_t nscancol;
    int32_t scan_left;
    /* The columns by a hash of their names, to find a repeated name
     * without comparing it with every column: nameslot has namecap
     * entries (a power of two, above twice ncol), each a column number
     * or -1. */
    int32_t* nameslot;
    int32_t namecap;
    int64_t fixed_rowsz;     /* bytes of a row in the fixed-width columns */
    /* At most the number of rows that still fit in every fixed-width column
     * buffer: counted down by each row stored and worked out again at 0.
     * Only a flush or a growth changes the buffers otherwise, and both only
     * make room, so the count stays a safe lower bound. */
    int64_t fixed_rows;
};

/* The chunk records that follow a row-group record head in memory.  The
 * record is allocated as one block of rowgroup_record_size(ncol) bytes;
 * colmeta_t is 144 bytes with 16-byte alignment, which a 16-byte head
 * keeps. */
static inline colmeta_t* rowgroup_colmeta(rowgroup_t* rg) {
    return (colmeta_t*)((char*)rg + ROWGROUP_HEAD_SZ);
}
static inline const colmeta_t* rowgroup_colmeta(const rowgroup_t* rg) {
    return (const colmeta_t*)((const char*)rg + ROWGROUP_HEAD_SZ);
}

/* Bytes of the block behind a value buffer of capacity bufmax. */
static inline size_t colbuf_blocksz(int32_t bufmax) { return (size_t)bufmax + NMAP_SZ; }

/* Resets a column buffer for a new row group; allocates the first value
 * buffer (COLBUF_INITSZ bytes) when it has none.  An existing buffer and its
 * capacity stay.  TZL_OK, TZL_ERR_INTERNAL (negative capacity) or
 * TZL_ERR_NOMEM. */
int tzl_colbuf_init(colbuf_t* cp, mpool_t* mpool);

/* Writes nb bytes to the output as one item.  TZL_OK (fp_offset advanced),
 * or TZL_ERR_IO: errno saved in os_errno, the stream closed, fp null. */
int tzl_dowrite(tzl_t* sp, const void* ptr, int64_t nb);

/* Writes the buffered rows of every column as one row group and resets the
 * buffers.  TZL_OK (also with no buffered row: then nothing is written),
 * TZL_ERR_INVAL (no column), TZL_ERR_NOMEM, TZL_ERR_IO, TZL_ERR_INTERNAL. */
int tzl_sp_flush(tzl_t* sp);

/* Size of the footer; with a non-null buf_orig also fills it (buf_orig must
 * hold that many bytes, zeroed). */
int64_t tzl_make_footer(char* buf_orig, int32_t ncol, const tzl_coldef_t* coldef,
                        const colstat_t* colstat, int64_t nrow, int64_t nrowgroup,
                        rowgroup_t* const* rowgroup);

/* Writes footer and trailer of a path writer.  TZL_OK, TZL_ERR_NOMEM,
 * TZL_ERR_IO. */
int tzl_dofooter(tzl_t* sp);

/* Makes the scratch buffer *pbuf of recorded size *psz at least newsz bytes,
 * without keeping its contents.  Returns the buffer; null when the
 * allocation failed, with *pbuf null and *psz 0. */
char* tzl_ensure_space(mpool_t* mpool, char** pbuf, int32_t* psz, int32_t newsz);

#endif
