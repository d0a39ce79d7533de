// Reply writer: status block, JSON body, chunks, error replies.
#include "htreply.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "deadline.h"
#include "hterr.h"
#include "htlog.h"
#include "hutchd.h"

// Bytes of the reply (arg) the client's side has acknowledged: what the
// socket took less what still waits in it.  Where the queue cannot be
// asked, everything taken counts.
static int64_t delivered(void* arg) {
    const htreply_t* reply = (const htreply_t*)arg;
    int queued = 0;
    if (ioctl(reply->fd, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    return reply->taken - queued;
}

// Gives up on the client.  Shutting the socket makes every later write of
// the request fail at once, so the serving process unwinds and ends
// instead of waiting again on each remaining write; the zero linger time
// lets the final close drop the unsent bytes.
static void reply_drop(int fd) {
    int e = errno;
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    shutdown(fd, SHUT_RDWR);
    errno = e;
}

// Waits until the socket has room again.  The client fails when its side
// takes no byte for send_timeout seconds, or when, after min_rate_grace
// seconds of waiting in all, the reply averages less than min_rate bytes a
// second of that waiting: time the server spends producing the reply never
// counts against the client.  Returns false (logged, connection dropped)
// when the client failed.
static bool send_wait(htreply_t* reply) {
    const wait_limits_t lim = {DEADLINE_NONE, (int64_t)gl.conf.send_timeout * 1000, &reply->pace,
                               delivered, reply};
    switch (deadline_wait(reply->fd, POLLOUT, &lim)) {
    case WAIT_READY: return true;
    case WAIT_IDLE:
        htlog("reply made no progress for %d s: connection dropped", gl.conf.send_timeout);
        break;
    case WAIT_SLOW:
        htlog("reply slower than %d bytes/s: connection dropped", gl.conf.min_rate);
        break;
    case WAIT_DEADLINE:
    case WAIT_FAILED: return false;
    }
    reply_drop(reply->fd);
    return false;
}

// Writes every byte of the iovec array with the given send flags,
// continuing after EINTR and short writes and waiting for a slow client
// within its limits.  Returns false on a write error (errno kept), a zero
// write or a client that failed its limits; the reply is lost then.
static bool sendv_all(htreply_t* reply, struct iovec* iov, int iovcnt, int flags) {
    if (reply->lost) return false;
    while (iovcnt > 0) {
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = iov;
        mh.msg_iovlen = (size_t)iovcnt;
        ssize_t n = sendmsg(reply->fd, &mh, flags | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!send_wait(reply)) {
                reply->lost = true;
                return false;
            }
            continue;
        }
        if (n <= 0) {
            reply->lost = true;
            return false;
        }
        reply->taken += n;
        size_t done = (size_t)n;
        while (iovcnt > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            iov++;
            iovcnt--;
        }
        if (iovcnt > 0) {
            iov->iov_base = (char*)iov->iov_base + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

static bool writev_all(htreply_t* reply, struct iovec* iov, int iovcnt) {
    return sendv_all(reply, iov, iovcnt, 0);
}

static bool write_all(htreply_t* reply, const void* buf, size_t n) {
    struct iovec iov = {const_cast<void*>(buf), n};
    return writev_all(reply, &iov, 1);
}

bool htreply_continue(htreply_t* reply) {
    static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
    return write_all(reply, cont, sizeof cont - 1);
}

const char* htreply_create(htreply_t** ret_reply, htrequest_t* req) {
    htreply_t* r = (htreply_t*)malloc(sizeof(*r));
    if (!r) return HTREPLY_ERR_OOM;
    r->fd = req->fd;
    r->status = nullptr;
    r->status_out = false;
    r->lost = false;
    r->chunk_left = 0;
    r->taken = 0;
    pace_begin(&r->pace, gl.conf.min_rate, gl.conf.min_rate_grace);
    *ret_reply = r;
    return nullptr;
}

// The HTTP date: English names whatever the locale.
static void http_date(char* out, size_t outsz) {
    static const char* const wday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm tm;
    if (!gmtime_r(&now, &tm)) memset(&tm, 0, sizeof(tm));
    snprintf(out, outsz, "%s, %02d %s %04d %02d:%02d:%02d GMT", wday[tm.tm_wday % 7],
             tm.tm_mday, mon[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
             tm.tm_sec);
}

#define STATUS_BLOCKSZ 1000

// Composes the status block into block (STATUS_BLOCKSZ bytes); returns
// its length.
static size_t status_block(char* block, const char* status, const char* const hd[4]) {
    char date[64];
    http_date(date, sizeof(date));
    size_t len = 0;
    auto add = [&](const char* a, const char* b) {
        if (len >= STATUS_BLOCKSZ) return;
        int n = snprintf(block + len, STATUS_BLOCKSZ - len, "%s%s", a, b);
        if (n < 0) return;
        len += (size_t)n < STATUS_BLOCKSZ - len ? (size_t)n : STATUS_BLOCKSZ - 1 - len;
    };
    add("HTTP/1.1 ", status);
    add("\r\n", "");
    add("Date: ", date);
    add("\r\n", "Connection: close\r\n");
    for (int i = 0; i < 4 && hd[i]; i++) add(hd[i], "\r\n");
    add("\r\n", "");
    return len;
}

bool htreply_status(htreply_t* reply, const char* status, const char* hdline1,
                    const char* hdline2, const char* hdline3, const char* hdline4) {
    if (reply->status) return true;
    char block[STATUS_BLOCKSZ];
    const char* const hd[4] = {hdline1, hdline2, hdline3, hdline4};
    size_t len = status_block(block, status, hd);
    reply->status = status;
    int64_t before = reply->taken;
    bool ok = write_all(reply, block, len);
    /* "HTTP/1.1 ", the status and its line end */
    reply->status_out = reply->taken - before >= (int64_t)(9 + strlen(status) + 2);
    return ok;
}

bool htreply_json(htreply_t* reply, const char* buf, int bufsz) {
    if (bufsz < 0) return false;
    char clen[40];
    snprintf(clen, sizeof(clen), "Content-length: %d", bufsz);
    if (!reply->status &&
        !htreply_status(reply, "200 OK", clen, "Content-type: application/json", nullptr, nullptr))
        return false;
    return write_all(reply, buf, (size_t)bufsz);
}

bool htreply_chunked(htreply_t* reply) {
    return reply->status ||
           htreply_status(reply, "200 OK", "Transfer-encoding: chunked",
                          "Content-type: application/octet-stream", nullptr, nullptr);
}

bool htreply_chunk(htreply_t* reply, const void* buf, int bufsz) {
    if (bufsz <= 0) {
        if (!htreply_chunked(reply) || bufsz < 0) return false;
        // The end of the stream: a failure here changes nothing for the caller.
        (void)write_all(reply, "0\r\n\r\n", 5);
        return true;
    }
    struct iovec part = {const_cast<void*>(buf), (size_t)bufsz};
    return htreply_chunkv(reply, &part, 1);
}

bool htreply_chunkv(htreply_t* reply, const struct iovec* part, int npart) {
    if (!htreply_chunked(reply)) return false;
    if (reply->chunk_left > 0 || npart < 1 || npart > HTREPLY_MAXPART) return false;
    size_t total = 0;
    for (int i = 0; i < npart; i++) {
        if (part[i].iov_len > (size_t)INT32_MAX - total) return false;
        total += part[i].iov_len;
    }
    if (total == 0) return false;  // a zero-size chunk would end the stream
    char line[32];
    int n = snprintf(line, sizeof(line), "%x; chunk\r\n", (unsigned)total);
    struct iovec iov[HTREPLY_MAXPART + 2];
    iov[0] = {line, (size_t)n};
    for (int i = 0; i < npart; i++) iov[1 + i] = part[i];
    iov[1 + npart] = {const_cast<char*>("\r\n"), 2};
    return writev_all(reply, iov, npart + 2);
}

bool htreply_chunk_open(htreply_t* reply, const void* head, int headsz, int32_t total) {
    if (!htreply_chunked(reply)) return false;
    if (reply->chunk_left > 0 || headsz < 0 || total < 1 || headsz > total) return false;
    char line[32];
    int n = snprintf(line, sizeof(line), "%x; chunk\r\n", (unsigned)total);
    // The rest of the data goes in writes of its own: sent in one call
    // behind the chunk line and head, a file's bytes reach a client on
    // this host measurably slower.  MSG_MORE lets the line and head wait
    // for them all the same.
    struct iovec iov[2] = {{line, (size_t)n}, {const_cast<void*>(head), (size_t)headsz}};
    if (!sendv_all(reply, iov, 2, headsz < total ? MSG_MORE : 0)) return false;
    reply->chunk_left = total - headsz;
    return reply->chunk_left > 0 || write_all(reply, "\r\n", 2);
}

bool htreply_chunk_more(htreply_t* reply, const void* buf, size_t n) {
    if (n == 0 || n > (size_t)reply->chunk_left) return false;
    if (!write_all(reply, buf, n)) return false;
    reply->chunk_left -= (int32_t)n;
    return reply->chunk_left > 0 || write_all(reply, "\r\n", 2);
}

bool htreply_refuse(int fd, const char* status) {
    size_t n = strlen(status);
    char clen[40];
    snprintf(clen, sizeof(clen), "Content-length: %zu", n);
    const char* const hd[4] = {clen, "Content-type: application/plain", nullptr, nullptr};
    char block[STATUS_BLOCKSZ];
    size_t len = status_block(block, status, hd);
    struct iovec iov[2] = {{block, len}, {const_cast<char*>(status), n}};
    struct msghdr mh;
    memset(&mh, 0, sizeof(mh));
    mh.msg_iov = iov;
    mh.msg_iovlen = 2;
    ssize_t sent;
    do sent = sendmsg(fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)(len + n);
}

void htreply_error(htreply_t* reply, const char* status) {
    if (reply->lost) return;
    size_t n = strlen(status);
    char clen[40];
    snprintf(clen, sizeof(clen), "Content-length: %zu", n);
    (void)htreply_status(reply, status, clen, "Content-type: application/plain", nullptr, nullptr);
    (void)write_all(reply, status, n);
}

void htreply_log(const htreply_t* reply, const char* method, const char* url, const char* err) {
    const char* why = ht_why_text();
    if (reply && reply->lost && !reply->status_out) {
        /* Nothing reached the client, but its request had an outcome all
         * the same (an upload stored, or refused): the log keeps the
         * status that was due.  A handler may have turned the failed
         * write into an error of its own; the status block the reply
         * tried to send is what was due. */
        const char* due = reply->status ? reply->status : err ? err : "200 OK";
        const char* const shown[] = {due, " (", why ? why : "", why ? "; " : "", HT_LOG_NOT_SENT, ")",
                                     nullptr};
        htlog_shown(shown, "%s %s -> ", method, url);
        return;
    }
    const char* lp = why ? " (" : "";
    const char* rp = why ? ")" : "";
    if (!why) why = "";
    /* A client that went away was sent no error, whatever the handler
     * made of the failed write: the log says what it got.  The status and
     * the note are in the form the log shows already. */
    if (reply && reply->lost) {
        const char* const shown[] = {reply->status, " - ", HT_LOG_LOST, lp, why, rp, nullptr};
        htlog_shown(shown, "%s %s -> ", method, url);
    } else {
        const char* const shown[] = {err ? err : "200 OK", lp, why, rp, nullptr};
        htlog_shown(shown, "%s %s -> ", method, url);
    }
}
