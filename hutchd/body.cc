/* Reading request bodies with an inactivity limit and a deadline. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "body.h"
#include "clock.h"
#include "htlog.h"
#include "htreply.h"

#include "hutchd.h"

void body_begin(body_t* b, const htrequest_t* req, htreply_t* reply) {
    b->fd = req->fd;
    b->reply = reply;
    b->deadline_ms = req->head_ms + (int64_t)gl.conf.body_timeout * 1000;
    b->continue_due = req->expect_continue;
    pace_begin(&b->pace);
    b->got = 0;
}

ssize_t body_read(body_t* b, void* buf, size_t n) {
    if (b->continue_due) {
        b->continue_due = false;
        if (!htreply_continue(b->reply)) return -1;
    }
    for (;;) {
        int64_t left = b->deadline_ms - now_ms();
        if (left <= 0) {
            htlog("request body not complete within %d s", gl.conf.body_timeout);
            return -1;
        }
        int64_t room = pace_room_ms(&b->pace);
        if (room <= 0) {
            htlog("request body slower than %d bytes/s", gl.conf.min_rate);
            return -1;
        }
        if (room < left) left = room;
        int wait = left < BODY_IDLE_SEC * 1000 ? (int)left : BODY_IDLE_SEC * 1000;
        struct pollfd pfd = {b->fd, POLLIN, 0};
        int64_t t0 = now_ms();
        int r = poll(&pfd, 1, wait);
        pace_wait(&b->pace, now_ms() - t0);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && wait < BODY_IDLE_SEC * 1000) continue; /* deadline or rate, not idleness */
        if (r == 0) htlog("request body made no progress for %d s", BODY_IDLE_SEC);
        if (r <= 0) return -1; /* failed, or silent for too long */
        ssize_t got = read(b->fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            b->got += got;
            pace_count(&b->pace, b->got);
        }
        return got < 0 ? -1 : got;
    }
}
