/* The minimum rate a client must keep while hutchd waits for it, in
 * either direction.  Only time spent waiting on the client counts, so a
 * slow disk or a long sample never blames it.  Each byte the client moves
 * pays for 1000 / min_rate ms of that waiting; the first min_rate_grace
 * seconds are free.  What a fast stretch pays ahead is kept for at most
 * min_rate_grace seconds: otherwise a client could take a few megabytes
 * quickly and then hold its process for hours at a trickle. */
#ifndef HUTCHD_PACE_H
#define HUTCHD_PACE_H

#include <stdint.h>

typedef struct pace_t {
    int64_t rate;      /* min_rate: bytes a second, > 0 */
    int64_t grace_ms;  /* min_rate_grace in milliseconds */
    int64_t waited_ms; /* time spent waiting for the client */
    int64_t paid_ms;   /* waiting its bytes have paid for, capped as above */
    int64_t counted;   /* bytes already turned into paid_ms */
} pace_t;

/* Starts a pace of rate (> 0) bytes a second after grace_sec seconds. */
void pace_begin(pace_t* p, int rate, int grace_sec);

/* Adds ms of waiting for the client. */
void pace_wait(pace_t* p, int64_t ms);

/* The client has moved total bytes in all. */
void pace_count(pace_t* p, int64_t total);

/* How much longer the client may be waited for before it falls below the
 * rate; <= 0 when it has. */
int64_t pace_room_ms(const pace_t* p);

#endif
