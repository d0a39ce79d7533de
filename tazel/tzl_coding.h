/* The bytes of a tazel file, and the one place that encodes
 * and decodes them.
 *
 * File:     "TZL1IX86" | row groups | footer | trailer
 * Row group: one stored chunk per column, in column order, each followed by
 *            0..7 zero bytes so that the next one starts at a multiple of 8.
 * Chunk (uncompressed image): values of all rows, then the null bitmap of
 *            (nrow + 7) / 8 bytes (bit 0x80 >> (r % 8) of byte r / 8 = null).
 *            Stored raw (zbyte == nbyte) or as one LZ4 block (zbyte < nbyte).
 * Footer:   schema_desc_t (40)
 *           ncol x tzl_coldef_t (136)
 *           ncol x colstat_t (112)
 *           nrowgroup x { rowgroup_t (16), ncol x colmeta_t (144) }
 * Trailer:  footer_size int64 | footer_hash uint32 (XXH32 seed 0) | "TZL1"
 * Page:     header (40) then zbyte bytes of a chunk, in memory and in the
 *           daemon's page stream alike.
 *
 * schema_desc_t: version int32 (1) | ncol int32 | nrow int64 | nrowgroup int64
 *                | coldefsz int32 | colstatsz int32 | rowgroupsz int64
 * colstat_t:     nnull int64 | hasminmax u8 | 3 x u8 0 | int32 0
 *                | minval datum(48) | maxval datum(48)
 * rowgroup_t:    nbyte int32 | nrow int32 | ncol int32 | int32 0
 * colmeta_t:     file_offset int64 | nrow int32 | zflag u8 | nflag u8 | u8 0
 *                | hasminmax u8 | nbyte int32 | zbyte int32 | nnull int32
 *                | nmapoff int32 | hash int32 | int32 0 | 8 bytes 0
 *                | minval datum(48) | maxval datum(48)
 * page header:   magic int32 (TZL_PAGE_MAGIC) | cno int32 | typ int32
 *                | nrow int32 | nnull int32 | nmapoff int32 | nbyte int32
 *                | zbyte int32 | hash int32 | int32 0
 *
 * Everything is little-endian.  The structs below have exactly the record
 * layout, so a record is decoded by copying its bytes into one (never by
 * casting a file buffer, whose offsets need not be aligned for them).
 */
#ifndef TZL_CODING_H
#define TZL_CODING_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tzl.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "record images are copied as they are: little-endian hosts only");

#define TZL_MAGIC_HEAD "TZL1IX86"
#define TZL_MAGIC_HEAD_SZ 8
#define TZL_MAGIC_TAIL "TZL1"
#define TZL_FOOTER_VERSION 1

enum {
    SCHEMA_DESC_SZ = 40,
    COLDEF_SZ = 136,
    COLSTAT_SZ = 112,
    ROWGROUP_HEAD_SZ = 16,
    COLMETA_SZ = 144,
    TRAILER_SZ = 16,
};

typedef struct schema_desc_t {
    int32_t version;    /* 1 */
    int32_t ncol;
    int64_t nrow;
    int64_t nrowgroup;
    int32_t coldefsz;   /* 136 * ncol */
    int32_t colstatsz;  /* 112 * ncol */
    int64_t rowgroupsz; /* nrowgroup * (16 + 144 * ncol) */
} schema_desc_t;
static_assert(sizeof(schema_desc_t) == SCHEMA_DESC_SZ, "footer header record");

typedef struct colstat_t {
    int64_t nnull;
    uint8_t hasminmax;
    uint8_t unused1, unused2, unused3;
    int32_t unused4;
    tzl_datum_t minval;
    tzl_datum_t maxval;
} colstat_t;
static_assert(sizeof(colstat_t) == COLSTAT_SZ, "column statistics record");

typedef struct rowgroup_t {
    int32_t nbyte; /* bytes in the file, padding included */
    int32_t nrow;
    int32_t ncol;
    int32_t unused;
} rowgroup_t;
static_assert(sizeof(rowgroup_t) == ROWGROUP_HEAD_SZ, "row-group record head");

typedef struct colmeta_t {
    int64_t file_offset;
    int32_t nrow;
    uint8_t zflag;
    uint8_t nflag;
    uint8_t unused1;
    uint8_t hasminmax;
    int32_t nbyte;
    int32_t zbyte;
    int32_t nnull;
    int32_t nmapoff;
    int32_t hash;
    int32_t unused2;
    char pad[8];
    tzl_datum_t minval;
    tzl_datum_t maxval;
} colmeta_t;
static_assert(sizeof(colmeta_t) == COLMETA_SZ, "chunk record");

typedef struct trailer_t {
    int64_t footer_size;
    uint32_t footer_hash;
    char magic[4];
} trailer_t;
static_assert(sizeof(trailer_t) == TRAILER_SZ, "trailer record");

/* ---- fixed-width little-endian helpers ---- */

static inline int32_t le32_load(const void* p) { int32_t v; memcpy(&v, p, 4); return v; }
static inline int64_t le64_load(const void* p) { int64_t v; memcpy(&v, p, 8); return v; }
static inline void le32_store(void* p, int32_t v) { memcpy(p, &v, 4); }
static inline void le64_store(void* p, int64_t v) { memcpy(p, &v, 8); }

/* ---- record images ---- */

static inline void schema_desc_decode(schema_desc_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void schema_desc_encode(void* p, const schema_desc_t* r) { memcpy(p, r, sizeof *r); }
static inline void coldef_decode(tzl_coldef_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void coldef_encode(void* p, const tzl_coldef_t* r) { memcpy(p, r, sizeof *r); }
static inline void colstat_decode(colstat_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void colstat_encode(void* p, const colstat_t* r) { memcpy(p, r, sizeof *r); }
static inline void rowgroup_decode(rowgroup_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void rowgroup_encode(void* p, const rowgroup_t* r) { memcpy(p, r, sizeof *r); }
static inline void colmeta_decode(colmeta_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void colmeta_encode(void* p, const colmeta_t* r) { memcpy(p, r, sizeof *r); }
static inline void trailer_decode(trailer_t* r, const void* p) { memcpy(r, p, sizeof *r); }
static inline void trailer_encode(void* p, const trailer_t* r) { memcpy(p, r, sizeof *r); }

static_assert(offsetof(tzl_page_t, buf) == TZL_PAGE_HDRSZ, "page header is ten int32");
static inline void pagehdr_encode(void* p, const tzl_page_t* pg) {
    char* o = (char*)p;
    le32_store(o + 0, pg->magic);
    le32_store(o + 4, pg->cno);
    le32_store(o + 8, pg->typ);
    le32_store(o + 12, pg->nrow);
    le32_store(o + 16, pg->nnull);
    le32_store(o + 20, pg->nmapoff);
    le32_store(o + 24, pg->nbyte);
    le32_store(o + 28, pg->zbyte);
    le32_store(o + 32, pg->hash);
    le32_store(o + 36, pg->unused);
}

/* Size of one row-group record (head and chunk records) for ncol columns. */
static inline int64_t rowgroup_record_size(int64_t ncol) {
    return ROWGROUP_HEAD_SZ + COLMETA_SZ * ncol;
}
/* Offset of chunk record c within its row-group record. */
static inline int64_t colmeta_offset(int64_t c) { return ROWGROUP_HEAD_SZ + COLMETA_SZ * c; }

/* Next multiple of 8, in 32-bit arithmetic as the file's sizes are. */
static inline int32_t align8(int32_t x) { return (int32_t)(((uint32_t)x + 7u) & ~7u); }
/* The same for an offset or size read from a file (0 up to a file's
 * size), where the 32-bit form would wrap. */
static inline int64_t align8_64(int64_t x) { return (x + 7) & ~(int64_t)7; }

#endif
