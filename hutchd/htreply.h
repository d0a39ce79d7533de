/* Writing the reply of one request straight to its socket.
 *
 * A reply starts with a status block ("HTTP/1.1 <status>", Date,
 * "Connection: close", up to four header lines, blank line), sent at most
 * once, then continues in one of three forms: a JSON body with a length
 * (htreply_json), chunked transfer encoding (htreply_chunk), or nothing
 * (htreply_status alone).  The first routine that runs commits the reply
 * to its status block, whether or not the write succeeded.
 *
 * Writes are unbuffered; EINTR and short writes are continued, a write
 * error is reported as false and never retried.  The process is expected
 * to ignore SIGPIPE, so a client that hung up gives false, not a signal.
 * Every byte for the connection leaves through here, "100 Continue"
 * included; other modules hand their bytes over.  A client that reads
 * slowly is waited for within two limits, over the whole reply from
 * htreply_create on: its side must take some byte within
 * every gl.conf.send_timeout seconds, and once the process has waited
 * gl.conf.min_rate_grace seconds for it in all, the bytes it took must
 * keep pace with gl.conf.min_rate a second of that waiting (pace.h).  A
 * client that fails either is logged and its connection dropped: every
 * later write fails. */
#ifndef HUTCHD_HTREPLY_H
#define HUTCHD_HTREPLY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>
#include "htreq.h"
#include "pace.h"

typedef struct htreply_t {
    int fd;             /* the connection, copied from the request; not owned */
    const char* status; /* the status line of the status block once it
                         * was written (or tried); null before */
    bool status_out;    /* the socket took the status line: the client
                         * may have the status, whatever came after */
    bool lost;          /* a write failed or the client was dropped: no
                         * later byte reaches it */
    int32_t chunk_left; /* bytes still due of a chunk begun by htreply_chunk_open */
    int64_t taken;      /* bytes the socket accepted from us */
    pace_t pace;        /* the client's rate while it is waited for */
} htreply_t;

/* Allocates a reply for req's connection with the status block still due
 * and the count of the client's progress at zero.
 *   ret_reply  OUT: the reply on success (caller free()s it); untouched on failure.
 * Returns null, or "out_of_memory". */
const char* htreply_create(htreply_t** ret_reply, htrequest_t* req);

/* Sends the interim "HTTP/1.1 100 Continue" that a client which sent
 * "Expect: 100-continue" waits for before its body; the status block of the
 * reply still follows later.  False when the write fails or stalls (the
 * connection is then dropped as for any stalled reply). */
bool htreply_continue(htreply_t* reply);

/* Sends the status block unless it was already sent (then returns true and
 * writes nothing).  status: code and reason, e.g. "200 OK".  hdline1..4:
 * extra header lines without line ends, each may be null; the first null
 * ends the list.  Returns whether the whole block was written. */
bool htreply_status(htreply_t* reply, const char* status, const char* hdline1,
                    const char* hdline2, const char* hdline3, const char* hdline4);

/* Sends a complete "200 OK" reply with "Content-length: <bufsz>" and
 * "Content-type: application/json" and the bufsz (>= 0) bytes at buf as
 * body.  When the status block was already sent only the body is written.
 * Returns false when the status block or the body was not written whole. */
bool htreply_json(htreply_t* reply, const char* buf, int bufsz);

/* Sends the status block of a chunked reply: "200 OK" with
 * "Transfer-encoding: chunked" and "Content-type: application/octet-stream",
 * unless a status block was sent already (then returns true and writes
 * nothing).  Returns whether the block was written. */
bool htreply_chunked(htreply_t* reply);

/* Sends one chunk ("%x; chunk\r\n", the bufsz bytes at buf, "\r\n") in one
 * gather write; the first call of a request first sends "200 OK" with
 * "Transfer-encoding: chunked" and "Content-type: application/octet-stream".
 * bufsz 0 writes the last chunk "0\r\n\r\n" and returns true whatever the
 * write did.  Returns whether everything was written. */
bool htreply_chunk(htreply_t* reply, const void* buf, int bufsz);

/* Sends one chunk whose data is the npart pieces of part, in order, in one
 * gather write, framed and committed as by htreply_chunk.  npart is 1 to
 * HTREPLY_MAXPART and the pieces total 1 to INT32_MAX bytes, and no chunk
 * is incomplete; anything else sends no chunk (the status block still
 * goes out if it was due) and returns false.  Returns whether everything
 * was written. */
#define HTREPLY_MAXPART 4
bool htreply_chunkv(htreply_t* reply, const struct iovec* part, int npart);

/* Begins one chunk of total (>= 1) bytes, committed as by htreply_chunk,
 * by sending its chunk line and the headsz (0 to total) bytes at head; the
 * other total - headsz bytes follow through htreply_chunk_more, so a
 * caller can hand over a large chunk a piece at a time as it reads it.
 * A chunk whose head is all of it is complete at once.  Refused (no chunk
 * sent, false; the status block still goes out if it was due) while an
 * earlier chunk is incomplete or when the sizes are out of range.  Returns
 * whether everything was written. */
bool htreply_chunk_open(htreply_t* reply, const void* head, int headsz, int32_t total);

/* Sends the next n bytes of the chunk that htreply_chunk_open began, and
 * its closing line end after the last of them.  n is 1 to what the chunk
 * still lacks, else nothing is sent and the result is false.  A stream
 * given up with a chunk incomplete stays cut short on the wire.  Returns
 * whether everything was written. */
bool htreply_chunk_more(htreply_t* reply, const void* buf, size_t n);

/* Sends the error text status as a complete reply, as htreply_error does,
 * on a connection no reply record serves, in one attempt that never waits
 * (for a process that must not be held up by any client).  Returns whether
 * the whole reply went out. */
bool htreply_refuse(int fd, const char* status);

/* Sends the error text status as a complete reply: status line = status,
 * "Content-length: <strlen>", "Content-type: application/plain", body =
 * status.  When the status block was already sent (e.g. a chunked stream
 * had begun) only the raw text is written; when the connection is lost,
 * nothing.  Write failures are ignored. */
void htreply_error(htreply_t* reply, const char* status);

/* Logs the outcome of the request "method url" that reply answered and
 * err (null for success) ended: "METHOD URL -> STATUS", STATUS being err
 * or "200 OK", and the note of the request (ht_why), when set, in
 * parentheses.  For a client that went away after its status line had
 * left: "METHOD URL -> STATUS - connection lost (NOTE)".  When it went
 * away before, STATUS is the status that was due (the one the reply tried
 * to send, else err or "200 OK") and the parentheses end with "not sent:
 * connection lost", after the note and "; " when there is one:
 * "METHOD URL -> STATUS (NOTE; not sent: connection lost)".  reply may be
 * null (none could be made). */
void htreply_log(const htreply_t* reply, const char* method, const char* url, const char* err);

#endif
