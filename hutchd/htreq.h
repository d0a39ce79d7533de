/* Reading and parsing the head of one HTTP/1.1 request.
 *
 * One connection carries one request.  htreq_create reads the head into
 * the record's own buffer within fixed limits, cuts it at the first blank
 * line ("\r\n\r\n" or "\n\n", whichever comes first) and splits it in
 * place; every string of the record points into that buffer or at one
 * shared constant "".  The record is one heap block: free() releases it.
 *
 * Limits: the head (blank line included) fits in HTREQ_MAXHEAD bytes,
 * arrives within HTREQ_TIMEOUT_SEC seconds in total (the budget is not
 * renewed per packet) and has at most HTREQ_MAXLINES lines.
 *
 * Error texts are constants (never freed) and only ever reach the log:
 * a request that cannot be read or parsed gets no reply at all. */
#ifndef HUTCHD_HTREQ_H
#define HUTCHD_HTREQ_H

#include <stdbool.h>
#include <stdint.h>

#include "htlimits.h"

typedef struct htrequest_t {
    int fd;                   /* the connection; not owned: never closed here */
    const char* method;       /* first word of the request line, as sent */
    const char* url;          /* request target as sent, undecoded */
    const char* proto;        /* third word; "" when the line had two words */
    const char* host;         /* last Host value cut before ':'; never null after success */
    int64_t contentlength;    /* Content-Length, decimal digits only, -1 when
                               * none; meaningful only without framing_err */
    int64_t head_ms;          /* when the head was complete (now_ms) */
    bool expect_continue;     /* "Expect: 100-continue" (any case): the
                               * client waits for a 100 reply before it
                               * sends the body */
    const char* framing_err;  /* where the body ends is in doubt: the handler
                               * text to answer instead of serving (an invalid
                               * or conflicting Content-Length, any
                               * Transfer-Encoding, a header line with a
                               * blank before its colon or at its start or
                               * without a colon, a second Host line, a CR
                               * inside a line); null when sound */
    char* body;               /* first byte after the head, inside buf */
    int bodysz;               /* body bytes already in buf at body (>= 0; may
                               * exceed contentlength: a reader takes at most
                               * contentlength of them and may lower bodysz) */
    char buf[HTREQ_BUFSZ];    /* received bytes; the head is split in place */
} htrequest_t;

/* Allocates a request record and reads and parses one request head from fd.
 *   ret_req  OUT: null first; the record on success (caller free()s it).
 * Returns null on success, else a constant error text:
 *   "out of memory", or one of "select failed", "clnt timed out",
 *   "clnt closed without valid req", "clnt read failed",
 *   "clnt overflowed request buffer" (the daemon logs them as
 *   "htreq_readbuf failed: %s"), or a text of htreq_parse (logged as
 *   "htreq_parse failed: %s").  Nothing is logged here: a client can end
 *   connections this way as fast as it opens them, and the daemon bounds
 *   how often it says so.  On failure nothing stays allocated.  fd is
 *   never closed. */
const char* htreq_create(htrequest_t** ret_req, int fd);

/* Parses the NUL-terminated head at the start of req->buf, in place, into
 * the record's fields (which must hold their initial values).  Returns null
 * or one of "htreq_parse: too many lines in req", "htreq_parse: invalid req
 * line", "htreq_parse: HTTP/1.0 not supported", "htreq_parse: protocol not
 * supported" (any version but HTTP/1.1, also none), "htreq_parse: invalid
 * Host header", "htreq_parse: missing Host header".  A head that parses
 * but frames its body in doubt gets framing_err set instead, so that the
 * client is told why; a doubtful header line is told so even when no Host
 * line was read (host is then "").  Logs the request line when verbose is
 * set. */
const char* htreq_parse(htrequest_t* req);

#endif
