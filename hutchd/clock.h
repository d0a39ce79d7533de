/* The clock every time limit of the daemon is measured on:
 * monotonic, so a change of the system time neither ends nor extends a
 * client's allowance. */
#ifndef HUTCHD_CLOCK_H
#define HUTCHD_CLOCK_H

#include <stdint.h>
#include <time.h>

/* Milliseconds on the monotonic clock, from an arbitrary start. */
static inline int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#endif
