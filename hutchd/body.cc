/* body.cc: reading request bodies with an inactivity limit and a deadline. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "body.h"
#include "htlog.h"
#include "htreply.h"

#include "hutchd.h"

static int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The body of the one request this process is serving. */
static struct {
    int64_t deadline_ms;  /* the whole body must have arrived by then */
    bool continue_due;    /* the client waits for "100 Continue" */
    int64_t waited_ms;    /* time spent waiting for the client's bytes */
    int64_t got;          /* bytes read after the head */
} body_st;

void body_begin(const htrequest_t* req) {
    body_st.deadline_ms = now_ms() + (int64_t)gl.conf.body_timeout * 1000;
    body_st.continue_due = req->expect_continue;
    body_st.waited_ms = 0;
    body_st.got = 0;
}

/* How much longer the body may be waited for before its average rate
 * falls below the minimum: only the time spent waiting on the client
 * counts, so a slow disk behind an upload never blames the client.  <= 0
 * when it has fallen below. */
static int64_t rate_room_ms(void) {
    int64_t paid = body_st.got * 1000 / gl.conf.min_rate;
    int64_t grace = (int64_t)gl.conf.min_rate_grace * 1000;
    return (paid > grace ? paid : grace) - body_st.waited_ms + 1;
}

ssize_t body_read(int fd, void* buf, size_t n) {
    if (body_st.continue_due) {
        body_st.continue_due = false;
        if (!htreply_continue(fd)) return -1;
    }
    for (;;) {
        int64_t left = body_st.deadline_ms - now_ms();
        if (left <= 0) {
            htlog("request body not complete within %d s", gl.conf.body_timeout);
            return -1;
        }
        int64_t room = rate_room_ms();
        if (room <= 0) {
            htlog("request body slower than %d bytes/s", gl.conf.min_rate);
            return -1;
        }
        if (room < left) left = room;
        int wait = left < BODY_IDLE_SEC * 1000 ? (int)left : BODY_IDLE_SEC * 1000;
        struct pollfd pfd = {fd, POLLIN, 0};
        int64_t t0 = now_ms();
        int r = poll(&pfd, 1, wait);
        body_st.waited_ms += now_ms() - t0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && wait < BODY_IDLE_SEC * 1000) continue; /* deadline or rate, not idleness */
        if (r == 0) htlog("request body made no progress for %d s", BODY_IDLE_SEC);
        if (r <= 0) return -1; /* failed, or silent for too long */
        ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) body_st.got += got;
        return got < 0 ? -1 : got;
    }
}
