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

ssize_t body_read(body_t* b, void* buf, size_t n) {
    if (b->continue_due) {
        b->continue_due = false;
        if (!htreply_continue(b->reply)) return -1;
    }
    const wait_limits_t lim = {b->deadline_ms, (int64_t)BODY_IDLE_SEC * 1000, &b->pace, nullptr,
                               nullptr};
    for (;;) {
        wait_end_t w = deadline_wait(b->fd, POLLIN, &lim);
        if (w != WAIT_FAILED) b->missed = w;
        switch (w) {
        case WAIT_READY: break;
        case WAIT_DEADLINE:
            htlog("request body not complete within %d s", gl.conf.body_timeout);
            return -1;
        case WAIT_SLOW:
            htlog("request body slower than %d bytes/s", gl.conf.min_rate);
            return -1;
        case WAIT_IDLE:
            htlog("request body made no progress for %d s", BODY_IDLE_SEC);
            return -1;
        case WAIT_FAILED: return -1;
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
    switch (b->missed) {
    case WAIT_DEADLINE: return ht_bad_request("body not complete within %d s", gl.conf.body_timeout);
    case WAIT_SLOW: return ht_bad_request("body slower than %d bytes/s", gl.conf.min_rate);
    case WAIT_IDLE: return ht_bad_request("body made no progress for %d s", BODY_IDLE_SEC);
    default: return HT_ERR_400_CUT;
    }
}
