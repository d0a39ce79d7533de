/* The scan handle and its predicates, shared by the scan
 * modules (open/close, predicates, fetch, file statistics, split).
 *
 * Footer ownership: the footer is read whole into schema_buf and stays there
 * for the life of the scan.  Records are never addressed through struct
 * pointers into it (its offsets need not suit the structs' alignment):
 *   - the header, the column definitions and the column statistics are
 *     decoded once at open into aligned copies (schema, coldef, colstat);
 *   - row-group and chunk records are read in place, through byte pointers
 *     (rowgroup[g]) and the decode helpers of tzl_coding.h.  The split
 *     rewrites chunk offsets in place through the same pointers.
 *
 * States: open -> filtered (first predicate) -> started (first
 * tzl_scan_next that built the qualifying list) -> closed.
 */
#ifndef TZL_SCAN_INT_H
#define TZL_SCAN_INT_H

#include <stdbool.h>
#include <stdint.h>

#include "mpool.h"
#include "tzl.h"
#include "tzl_coding.h"

/* A predicate literal, normalised by the column's stored type. */
typedef union lensval_t {
    int64_t I;          /* bool (0..255), int16, int32, int64 */
    double F;           /* float (widened), double */
    __int128 L;         /* int128 */
    decDouble dec64;
    decQuad dec128;
    struct {
        const char* ptr; /* copy in the scan's pool */
        int32_t len;
    } a;                /* bytea */
    const char* t;      /* cstr: copy in the scan's pool */
} lensval_t;

/* One predicate: column, operator 1..8, literal (zero for 7 and 8). */
typedef struct lens_t {
    int32_t cno;
    int32_t op;
    lensval_t val;
} lens_t;

struct tzl_scan_t {
    int32_t fd;              /* data file, or the split directory's meta.tzlx; -1 once closed */
    char* fpath;             /* normalised path, in the pool */
    mpool_t* mpool;          /* holds the handle and everything below */
    bool split_mode;         /* fpath names a split directory */
    int32_t* split_fd;       /* split only: per column, -1 while not open */
    int64_t* split_fsize;    /* split only: per column, size of the open column file */
    char* split_path;        /* split only: buffer for meta.tzlx and column file paths */
    int32_t split_pathsz;    /* strlen(fpath) + 30 */
    int64_t fsize;           /* size of the file behind fd */
    char* schema_buf;        /* the footer, read whole */
    int64_t schema_bufsz;    /* its length, from the trailer */
    int32_t schema_hash;     /* footer hash from the trailer: the file's checksum */
    schema_desc_t schema;    /* decoded footer header */
    tzl_coldef_t* coldef;    /* ncol decoded column definitions (names NUL-terminated) */
    colstat_t* colstat;      /* ncol decoded column statistics */
    char** rowgroup;         /* nrowgroup pointers to row-group records inside schema_buf */
    int32_t* qualify_index;  /* row groups that survived fragment and predicates */
    int32_t qualify_top;     /* entries in qualify_index */
    int32_t qualify_cur;     /* next entry to fetch */
    int32_t nlens;           /* predicates in lens */
    lens_t* lens;
    int32_t fragid;          /* keep row groups with rg % nfrag == fragid */
    int32_t nfrag;           /* 0: no fragment */
    int32_t os_errno;        /* errno of a failed read */
    int32_t nreqcol;         /* required columns, in the order required */
    int32_t* reqcol;
    bool started;            /* the qualifying list is built */
    bool disqualify_file;    /* an empty in-list was added: nothing can match */
    mpool_t* per_rowgroup_mpool; /* pages and decompression buffer of one fetch */
    char** page_blk;         /* ncol blocks of per_rowgroup_mpool, one per required position, */
    int64_t* page_blksz;     /* kept from fetch to fetch; their sizes */
    char* zbuf;              /* block of per_rowgroup_mpool: compressed input of a fetch */
    int64_t zbufsz;
    tzl_page_t** page;       /* ncol + 1 entries, handed out by each fetch */
    tzl_chunkloc_t* loc;     /* ncol + 1 entries, handed out by each located fetch */
};

/* Runs of '/' in p become one and one trailing '/' goes, in place: the
 * path a scan (or a checksum look-up) opens is always named one way. */
void tzl_normalise_path(char* p);

/* Reads exactly nb bytes at off, finishing short reads and retrying EINTR.
 * Returns the count read (fewer at end of file) or -1 with errno set. */
int64_t tzl_pread_full(int fd, void* buf, int64_t nb, int64_t off);

/* 1 when a row group (or file) with these statistics may hold a row that
 * satisfies ln, 0 when it cannot, TZL_ERR_INVAL for a type without order.
 * minval and maxval are null when there is no minimum and maximum. */
int tzl_qualify(lens_t* ln, tzl_typ_t typ, int64_t nrow, int64_t nnull, tzl_datum_t* minval,
                tzl_datum_t* maxval);

/* Whether the column statistics of column cno bound every chunk's: true
 * when each chunk bound of the column lies within the column's minimum and
 * maximum and none of them is a NaN.  A NaN bound says nothing of the
 * chunk's other values, and a writer may pair such a chunk with column
 * bounds taken from the other chunks alone: those would skip a file that
 * holds matching rows.  Reads every row-group record of the column, so it
 * is asked only when column bounds would prune.  The column must have
 * statistics (colstat hasminmax). */
bool tzl_colstat_covers(const tzl_scan_t* sc, int32_t cno);

/* Opens path read-only, and only when it is a regular file: a FIFO or a
 * device is refused without waiting on it.  The descriptor, or -1 with
 * errno set (EISDIR for a directory, EINVAL for another kind). */
int tzl_open_regular(const char* path);

/* Opens the column file of column cno of a split scan when it is not open
 * yet.  TZL_OK or TZL_ERR_IO (errno from open). */
int tzl_scan_open_colfile(tzl_scan_t* sc, int32_t cno);

/* Whether an LZ4 block of zbyte bytes can decode to nbyte bytes at all:
 * LZ4 cannot expand a block by more than 255 to 1 (a match length grows by
 * at most 255 per input byte); the margin covers a block's fixed costs.
 * Tested before a recorded size sizes a buffer. */
static inline bool tzl_lz4_may_yield(int64_t zbyte, int64_t nbyte) { return nbyte <= zbyte * 256 + 64; }

/* Chunk record c of row group g, decoded. */
static inline void scan_colmeta(const tzl_scan_t* sc, int64_t g, int32_t c, colmeta_t* cm) {
    colmeta_decode(cm, sc->rowgroup[g] + colmeta_offset(c));
}

/* The header of the page of column c that chunk record cm describes, with
 * zbyte as its stored size (the record's, or nbyte once decompressed). */
static inline void scan_page_header(tzl_page_t* pg, const tzl_scan_t* sc, int32_t c, const colmeta_t* cm,
                                    int32_t zbyte) {
    pg->magic = TZL_PAGE_MAGIC;
    pg->cno = c;
    pg->typ = sc->coldef[c].typ;
    pg->nrow = cm->nrow;
    pg->nnull = cm->nnull;
    pg->nmapoff = cm->nmapoff;
    pg->nbyte = cm->nbyte;
    pg->zbyte = zbyte;
    pg->hash = cm->hash;
    pg->unused = 0;
}

#endif
