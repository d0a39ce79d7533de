/* The page stream, the binary reply of a scan, a sample or a
 * meta command, and the one place that lays out its bytes.
 *
 * Carried in chunked transfer encoding (htreply_chunk), every integer a
 * little-endian int32:
 *   batch*    payload header (own chunk): magic 0x71727374 | nbyte
 *                 nbyte = sum over the batch's pages of 40 + zbyte
 *             then one chunk per page: the 40-byte page header of
 *                 tzl_page_t (magic, cno, typ, nrow, nnull, nmapoff,
 *                 nbyte, zbyte, hash, 0) and zbyte bytes as stored
 *   end       payload header with nbyte 0 (own chunk)
 *   last      "0\r\n\r\n"
 * A column scan sends one batch per fetched row group, a page per
 * requested column; a count-only scan one batch per run of at most
 * TZL_ROWGROUP_MAXNROW rows, holding one count page (cno -1, typ 0, nbyte
 * = zbyte = (nrow + 7) / 8, data all zero: a null bitmap without a null).
 * A stream that fails once it has begun stops without end marker and last
 * chunk (the error text follows raw): a client must treat a stream without
 * end marker as failed, never as short.
 *
 * The first chunk commits the reply to "200 OK"; every routine here
 * returns false (or an error text) when a write failed, and the stream is
 * then beyond repair: its caller ends the request. */
#ifndef HUTCHD_PAGESTREAM_H
#define HUTCHD_PAGESTREAM_H

#include <stdint.h>

#include "htreply.h"
#include "tzl.h"

#define PAYLOADHDR_MAGIC 0x71727374
#define PAYLOADHDR_SZ 8

/* The payload header before encoding. */
typedef struct payloadhdr_t {
    int32_t magic; /* PAYLOADHDR_MAGIC */
    int32_t nbyte; /* bytes of the pages that follow; 0 ends the stream */
} payloadhdr_t;

/* Sends every row group that sc still yields (tzl_scan_next_located; the
 * stored bytes are read from the file piece by piece), each as one batch;
 * at verbose 2 or more a line per page on standard error.  With check_typ a page of type 0 is also reported there
 * (and sent all the same).  sc stays open and the caller's.
 * Returns null at TZL_END; HT_ERR_500_OOM when no buffer for the pieces
 * could be had; when a fetch failed, a page's size is out of range or past
 * the end of its file or a batch does not fit one int32, HT_ERR_500 (or
 * HT_ERR_500_OOM) before the stream began and HT_ERR_STREAM_CUT after;
 * HT_ERR_400 when a chunk was not written. */
const char* pagestream_scan(htreply_t* reply, tzl_scan_t* sc, bool check_typ);

/* Sends nrow rows as count batches (none when nrow <= 0).
 * Returns null, or HT_ERR_400 when a chunk was not written. */
const char* pagestream_count(htreply_t* reply, int64_t nrow);

/* Sends one batch of n (1 to 16) single-row int64 pages, page i of column
 * i holding value[i] and no null.  False when a chunk was not written. */
bool pagestream_int64s(htreply_t* reply, int n, const int64_t* value);

/* The text that ends a reply for the failure err: err itself before the
 * stream began, HT_ERR_STREAM_CUT (the one text clients know a cut stream
 * by) once it has. */
const char* pagestream_cut(const htreply_t* reply, const char* err);

/* The text that ends a reply after the file fpath failed with err, as
 * pagestream_cut gives it; the request's log line is given the file, and
 * what failed in it when the reply does not say (a system's reason noted
 * with ht_why on the way, or err itself once the stream was cut).  A
 * client that went away is left to be logged as such. */
const char* pagestream_failed(const htreply_t* reply, const char* fpath, const char* err);

/* The handler text for a stored file that does not read back with rc (as
 * ht_tzl_why reads it: call it before anything that may change errno), the
 * server's failure: HT_ERR_500_OOM or HT_ERR_500.  The reason is noted for
 * the request's log line, after "FPATH: " unless fpath is null. */
const char* pagestream_file_failure(const char* fpath, int rc);

/* Ends the stream: the end marker, then the last chunk.  Returns whether
 * the end marker was written; whether the last chunk was is not reported. */
bool pagestream_end(htreply_t* reply);

#endif
