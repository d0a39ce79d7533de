/* handlers.h: what the request handlers share beyond hutchd.h: the page
 * stream, the routines a POST hands its request to, and reading a body.
 *
 * Page stream (reply of a scan, a sample or a meta command), carried in
 * chunked transfer encoding, every integer little-endian int32:
 *   batch*    payload header (own chunk): magic 0x71727374 | nbyte
 *                 nbyte = sum over the batch's pages of 40 + zbyte
 *             then one chunk per page: the 40-byte page header of
 *                 tzl_page_t (magic, cno, typ, nrow, nnull, nmapoff,
 *                 nbyte, zbyte, hash, 0) and zbyte bytes as stored
 *   end       payload header with nbyte 0 (own chunk)
 *   last      "0\r\n\r\n"
 * A stream that fails once it has begun stops without end marker and last
 * chunk (the error text follows raw): a client must treat a stream without
 * end marker as failed, never as short.
 */
#ifndef HUTCHD_HANDLERS_H
#define HUTCHD_HANDLERS_H

#include <stdint.h>
#include <sys/types.h>

#include "hutchd.h"
#include "reqstruct.h"
#include "tzl.h"

#define PAYLOADHDR_MAGIC 0x71727374
#define PAYLOADHDR_SZ 8

/* The payload header as it travels (encoded with le32_store, never cast). */
typedef struct payloadhdr_t {
    int32_t magic; /* PAYLOADHDR_MAGIC */
    int32_t nbyte; /* bytes of the pages that follow; 0 ends the stream */
} payloadhdr_t;
static_assert(sizeof(payloadhdr_t) == PAYLOADHDR_SZ, "payload header is 8 bytes");

/* Largest POST body read; a longer Content-Length is refused unread. */
#define POST_MAXBODY 32768

/* A request body stalled for this long ends the request as one whose
 * client closed early: no child waits for ever on a silent client.  The
 * whole body also has gl.conf.body_timeout seconds from the end of the
 * head, so a client trickling bytes cannot hold a child either. */
#define BODY_IDLE_SEC 10

/* Starts the body clock of req, right after its head was read, and notes
 * whether the client waits for "100 Continue". */
void body_begin(const htrequest_t* req);

/* Reads up to n (> 0) bytes of the request body from fd.  The first call
 * sends "HTTP/1.1 100 Continue" when the client asked for it: only a
 * handler that is going to read the body gets here.  Waits at most
 * BODY_IDLE_SEC seconds for data and never past the body's deadline (that
 * miss is logged).  Returns the count read (> 0), 0 when the client
 * closed, -1 on a read or write error, silence or the deadline. */
ssize_t body_read(int fd, void* buf, size_t n);

/* Sends one payload header as a chunk of its own; false when not written. */
bool payload_send(htreply_t* reply, int32_t nbyte);

/* Sends the npage pages of one fetch, as stored, as one batch: its payload
 * header, then a chunk per page; at verbose 2 or more a line per page on
 * standard error.  With check_typ a page of type 0 is also reported there
 * (and sent all the same).  False when a page's size is out of range or the
 * batch does not fit one int32 (then nothing is sent), or when a chunk was
 * not written. */
bool batch_send(htreply_t* reply, int npage, tzl_page_t** page, bool check_typ);

/* Streams the .tzl files of the entity directory dpath (a POST without
 * command).  Count-only when colname and cond are both null.
 * Returns null when the whole stream with end marker went out, else an
 * error text (a complete error reply before the first chunk, raw bytes
 * after it). */
const char* do_scan(htreply_t* reply, const char* dpath, colname_t* colname, cond_t* cond,
                    fragment_t* frag);

/* The "sample" and "meta" commands over the entity directory dpath; argv
 * holds the argc words of the command, its name first. */
const char* do_sample(htreply_t* reply, const char* dpath, int argc, char** argv);
const char* do_meta(htreply_t* reply, const char* dpath, int argc, char** argv);

/* Keeps the memory of one fetched row group for the next one: every fetch
 * frees its pages and allocates the next row group's, and megabyte pages
 * returned to the system each time cost a page fault and a zeroed page per
 * 4 KiB on every row group, which halves the stream's rate.  Process-wide;
 * each request runs in a process of its own. */
void stream_memory_keep(void);

#endif
