/* Every error text of the daemon, in one place.
 *
 * Handler texts have the form of an HTTP status line: a handler returns
 * one, and the request's clean-up sends it as the error reply (status line
 * and body alike, htreply_error) and logs it after the request line.
 * Request-reader texts only ever reach the log: a request whose head cannot
 * be read or parsed is closed without a reply.  No text holds CR or LF, so
 * each stays one line wherever it is written; callers never free one.
 *
 * Most texts are constants.  A refusal that names what it refused (a
 * column, an operator, a literal, a fragment, a count) is formatted by
 * ht_bad_request into a static buffer of the process: each child serves
 * one request, and a daemon serving in turn (-n) is done with a request's
 * text before it reads the next.  Such a text is "400 Bad Request - "
 * followed by the reason, in which every byte a status line should not
 * carry (control bytes, DEL and bytes above 0x7f) and every backslash is
 * written as \xHH, as the log writes control bytes and backslashes
 * (show_byte), and which is cut, with "...", to keep the status line
 * short.  Such a text is already in the form the log shows: a log line
 * takes it as it is (htlog_shown), never escaped twice.
 *
 * Whose fault decides the code, and the code is chosen where the failure
 * is known, by the code that met it:
 *   4xx  the client's: a request, URL, header or body the daemon refuses,
 *        a name the entity's files do not have, a client that closes or
 *        stalls before its body is in, a connection that takes no more.
 *   5xx  the server's: memory, a failed system call on the store, a stored
 *        file that does not read back, a tool that fails.
 * A handler returns null only when its reply went out as a success.  Once
 * a stream has begun its status is "200 OK" for good, and a failure is
 * told by the raw text behind the last chunk; for data that stops reading
 * there that text stays HT_ERR_STREAM_CUT, the one clients know it by.
 *
 * What the reply does not say goes to the request's log line instead: the
 * code that meets a failed system call or a stored file that does not read
 * back records, with ht_why, the file and the system's reason, and the log
 * line of the request carries that note after its status ("PUT ... -> 500
 * Internal Server Error (cannot write base/... - No space left on
 * device)"), as it does for the file and the failure that cut a stream. */
#ifndef HUTCHD_HTERR_H
#define HUTCHD_HTERR_H

/* Handler texts. */
#define HT_ERR_400 "400 Bad Request"
#define HT_ERR_400_URL "400 Bad Request - invalid url"
#define HT_ERR_400_VERSION "400 Bad Request - invalid version"
#define HT_ERR_400_LENGTH "400 Bad Request - invalid content length"
#define HT_ERR_400_HEADER "400 Bad Request - invalid header"
#define HT_ERR_400_CUT "400 Bad Request - body cut short"
#define HT_ERR_411 "411 Length Required"
#define HT_ERR_501_TE "501 Not Implemented - transfer encoding"
#define HT_ERR_404 "404 Not Found"
#define HT_ERR_500 "500 Internal Server Error"
#define HT_ERR_500_OOM "500 Internal Server Error - out of memory"

/* A page stream whose stored data failed after its first chunk. */
#define HT_ERR_STREAM_CUT "400 Bad Request"

/* The daemon's own answer to a connection it turns away unserved. */
#define HT_ERR_503 "503 Service Unavailable"

/* A removal that failed part way (the handler answers HT_ERR_500). */
#define VPPATH_ERR_RMRF "error while rm -rf"

/* Logged after the status a reply began with when a write to the client
 * failed or the client was dropped: no error reply reaches it.  When its
 * status line never left, the status that was due is logged with the note
 * HT_LOG_NOT_SENT instead. */
#define HT_LOG_LOST "connection lost"
#define HT_LOG_NOT_SENT "not sent: " HT_LOG_LOST

/* No reply record could be made: logged, and the connection closed. */
#define HTREPLY_ERR_OOM "out_of_memory"

/* Request reader, while reading the head (logged as "htreq_readbuf
 * failed: %s"), or before it when no record could be made (not logged). */
#define HTREQ_ERR_OOM "out of memory"
#define HTREQ_ERR_SELECT "select failed"
#define HTREQ_ERR_TIMEOUT "clnt timed out"
#define HTREQ_ERR_CLOSED "clnt closed without valid req"
#define HTREQ_ERR_READ "clnt read failed"
#define HTREQ_ERR_OVERFLOW "clnt overflowed request buffer"

/* Request reader, parsing the head (logged as "htreq_parse failed: %s"). */
#define HTREQ_ERR_LINES "htreq_parse: too many lines in req"
#define HTREQ_ERR_REQLINE "htreq_parse: invalid req line"
#define HTREQ_ERR_HTTP10 "htreq_parse: HTTP/1.0 not supported"
#define HTREQ_ERR_PROTO "htreq_parse: protocol not supported"
#define HTREQ_ERR_HOST "htreq_parse: invalid Host header"
#define HTREQ_ERR_NOHOST "htreq_parse: missing Host header"

/* A POST body refused: "400 Bad Request - invalid content: " and what is
 * wrong with it, formatted (a literal format) as ht_bad_request does. */
#define ht_bad_content(fmt, ...) ht_bad_request("invalid content: " fmt, ##__VA_ARGS__)

/* Longest item a refusal shows of what a client sent (a name, a literal):
 * the rest is cut off with "...". */
#define HT_ITEM_MAX 64

/* "400 Bad Request - " and the reason formatted as printf does, escaped
 * and bounded as above; valid until the next call. */
const char* ht_bad_request(const char* fmt, ...)
    __attribute__((format(printf, 1, 2), returns_nonnull));

/* s as a refusal shows it: s itself when it has at most HT_ITEM_MAX bytes,
 * else its first HT_ITEM_MAX bytes and "..." in one of a few rotating
 * buffers, valid for the next three calls. */
const char* ht_item(const char* s);

/* The reason of a handler text: what follows "CODE PHRASE - ", or the
 * whole text when it has none. */
const char* ht_reason(const char* status);

/* Why a stored file did not read: rc as tzl_scan_open, tzl_filestat,
 * tzl_verify or a fetch returned it, read with errno as the call left it
 * ("not a tazel file", "out of memory", the system's reason, ...).  Call it
 * before anything that may change errno. */
const char* ht_tzl_why(int rc);

/* Sets the note for the log line of the current request, formatted as
 * printf does, and kept in the form the log shows (htlog.h); replaces any
 * earlier one.  errno survives. */
void ht_why(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Sets the note to "PATH: TEXT": path as ht_why keeps it, then shown, a
 * text already in the form the log shows (a refusal's reason, or the note
 * itself), as it is.  errno survives. */
void ht_why_at(const char* path, const char* shown);

/* The current request's note, in the form the log shows, or null when
 * none was set since ht_why_clear. */
const char* ht_why_text(void);

/* Forgets the note: a request begins, or what it noted turned out no
 * failure of the request. */
void ht_why_clear(void);

#endif
