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
} body_st;

void body_begin(const htrequest_t* req) {
    body_st.deadline_ms = now_ms() + (int64_t)gl.conf.body_timeout * 1000;
    body_st.continue_due = req->expect_continue;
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
        int wait = left < BODY_IDLE_SEC * 1000 ? (int)left : BODY_IDLE_SEC * 1000;
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && wait < BODY_IDLE_SEC * 1000) continue; /* the deadline, not idleness */
        if (r == 0) htlog("request body made no progress for %d s", BODY_IDLE_SEC);
        if (r <= 0) return -1; /* failed, or silent for too long */
        ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : got;
    }
}
