/* Waiting on a client within the limits its caller gives. */
#include "deadline.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>

#include "clock.h"

static int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

wait_end_t deadline_wait(int fd, short events, const wait_limits_t* lim) {
    int64_t seen = 0;
    if (lim->moved) {
        seen = lim->moved(lim->arg);
        if (lim->pace) pace_count(lim->pace, seen);
    }
    int64_t last = now_ms();  // the client's last progress
    for (;;) {
        const int64_t now = now_ms();
        int64_t wait = DEADLINE_NONE;
        if (lim->deadline_ms != DEADLINE_NONE) {
            if (now >= lim->deadline_ms) return WAIT_DEADLINE;
            wait = lim->deadline_ms - now;
        }
        if (lim->idle_ms != DEADLINE_NONE) {
            int64_t idle_left = lim->idle_ms - (now - last);
            if (idle_left <= 0) return WAIT_IDLE;
            wait = min64(wait, idle_left);
        }
        if (lim->pace) {
            int64_t room = pace_room_ms(lim->pace);
            if (room <= 0) return WAIT_SLOW;
            wait = min64(wait, room);
        }
        // A reader that takes a few bytes frees too little room to wake
        // the poll: its progress is looked for every second.
        if (lim->moved) wait = min64(wait, 1000);
        struct pollfd pfd = {fd, events, 0};
        int r = poll(&pfd, 1, wait == DEADLINE_NONE ? -1 : (int)min64(wait, INT_MAX));
        const int64_t after = now_ms();
        if (lim->pace) pace_wait(lim->pace, after - now);
        if (r > 0) return WAIT_READY;
        if (r < 0 && errno != EINTR) return WAIT_FAILED;
        if (lim->moved) {
            int64_t m = lim->moved(lim->arg);
            if (m > seen) {
                seen = m;
                last = after;
                if (lim->pace) pace_count(lim->pace, seen);
            }
        }
    }
}
