/* Every wait of hutchd on a client's socket: the request head, a request
 * body, room for a reply and the drain before a close.  The wait reads no
 * settings: each caller hands it the limits that bound it, so what holds a
 * serving process, and for how long, is stated where the wait is made.
 * Times are on now_ms()'s monotonic clock (clock.h). */
#ifndef HUTCHD_DEADLINE_H
#define HUTCHD_DEADLINE_H

#include <stdint.h>

#include "pace.h"

/* No deadline, or no limit on idleness. */
#define DEADLINE_NONE INT64_MAX

/* How a wait ended. */
typedef enum wait_end_t {
    WAIT_READY,    /* the socket is ready for the events, or has an error
                      that the next call on it reports */
    WAIT_DEADLINE, /* deadline_ms came first */
    WAIT_IDLE,     /* the client made no progress for idle_ms */
    WAIT_SLOW,     /* the client fell below its pace */
    WAIT_FAILED,   /* poll failed other than by a signal; errno set */
} wait_end_t;

typedef struct wait_limits_t {
    int64_t deadline_ms; /* the wait ends by then; DEADLINE_NONE: never */
    int64_t idle_ms;     /* longest stretch without progress, from the
                            start of the wait; DEADLINE_NONE: no limit */
    pace_t* pace;        /* charged with the time waited, and its room
                            bounds the wait; null: no minimum rate */
    /* Bytes the client has moved in all, looked at every second while
     * the socket is not ready; a rise is progress, which restarts idle_ms
     * and is counted into pace.  Null: only readiness ends the wait. */
    int64_t (*moved)(void* arg);
    void* arg;           /* for moved */
} wait_limits_t;

/* Waits until fd is ready for events (POLLIN or POLLOUT) within lim.
 * An interrupting signal does not end the wait, nor renew any limit.
 * Returns how the wait ended; only WAIT_READY lets the caller go on. */
wait_end_t deadline_wait(int fd, short events, const wait_limits_t* lim);

#endif
