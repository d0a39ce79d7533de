/* Reading request bodies with an inactivity limit and a deadline. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "body.h"
#include "deadline.h"
#include "hterr.h"
#include "htlog.h"
#include "htreply.h"

#include "hutchd.h"

void body_begin(body_t* b, const htrequest_t* req, htreply_t* reply) {
    b->fd = req->fd;
    b->reply = reply;
    b->deadline_ms = req->head_ms + (int64_t)gl.conf.body_timeout * 1000;
    b->continue_due = req->expect_continue;
    pace_begin(&b->pace, gl.conf.min_rate, gl.conf.min_rate_grace);
    b->got = 0;
    b->missed = WAIT_READY;
}

/* Room for any text of missed_text. */
enum { MISSED_TEXT_SZ = 64 };

/* Writes to buf (n bytes) what a client that missed the limit w did, as
 * its log line and its refusal both tell it.  False when w is no limit. */
static bool missed_text(char* buf, size_t n, wait_end_t w) {
    switch (w) {
    case WAIT_DEADLINE: snprintf(buf, n, "body not complete within %d s", gl.conf.body_timeout); break;
    case WAIT_SLOW: snprintf(buf, n, "body slower than %d bytes/s", gl.conf.min_rate); break;
    case WAIT_IDLE: snprintf(buf, n, "body made no progress for %d s", BODY_IDLE_SEC); break;
    default: return false;
    }
    return true;
}

ssize_t body_read(body_t* b, void* buf, size_t n) {
    if (b->continue_due) {
        b->continue_due = false;
        if (!htreply_continue(b->reply)) return -1;
    }
    const wait_limits_t lim = {b->deadline_ms, (int64_t)BODY_IDLE_SEC * 1000, &b->pace, nullptr,
                               nullptr};
    for (;;) {
        wait_end_t w = deadline_wait(b->fd, POLLIN, &lim);
        if (w == WAIT_FAILED) return -1;
        if (w != WAIT_READY) {
            b->missed = w;
            char what[MISSED_TEXT_SZ];
            missed_text(what, sizeof what, w);
            htlog("request %s", what);
            return -1;
        }
        ssize_t got = read(b->fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            b->got += got;
            pace_count(&b->pace, b->got);
        }
        return got < 0 ? -1 : got;
    }
}

const char* body_refusal(const body_t* b) {
    char what[MISSED_TEXT_SZ];
    return missed_text(what, sizeof what, b->missed) ? ht_bad_request("%s", what) : HT_ERR_400_CUT;
}
