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
    b->waited_ms = 0;
    b->got = 0;
}

/* How much longer the body may be waited for before its average rate
 * falls below the minimum: only the time spent waiting on the client
 * counts, so a slow disk behind an upload never blames the client.  <= 0
 * when it has fallen below. */
static int64_t rate_room_ms(const body_t* b) {
    int64_t paid = b->got * 1000 / gl.conf.min_rate;
    int64_t grace = (int64_t)gl.conf.min_rate_grace * 1000;
    return (paid > grace ? paid : grace) - b->waited_ms + 1;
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
        int64_t room = rate_room_ms(b);
        if (room <= 0) {
            htlog("request body slower than %d bytes/s", gl.conf.min_rate);
            return -1;
        }
        if (room < left) left = room;
        int wait = left < BODY_IDLE_SEC * 1000 ? (int)left : BODY_IDLE_SEC * 1000;
        struct pollfd pfd = {b->fd, POLLIN, 0};
        int64_t t0 = now_ms();
        int r = poll(&pfd, 1, wait);
        b->waited_ms += now_ms() - t0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && wait < BODY_IDLE_SEC * 1000) continue; /* deadline or rate, not idleness */
        if (r == 0) htlog("request body made no progress for %d s", BODY_IDLE_SEC);
        if (r <= 0) return -1; /* failed, or silent for too long */
        ssize_t got = read(b->fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) b->got += got;
        return got < 0 ? -1 : got;
    }
}
