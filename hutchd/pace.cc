/* A client's rate while hutchd waits for it. */
#include "pace.h"

void pace_begin(pace_t* p, int rate, int grace_sec) {
    p->rate = rate;
    p->grace_ms = (int64_t)grace_sec * 1000;
    p->waited_ms = 0;
    p->paid_ms = 0;
    p->counted = 0;
}

void pace_wait(pace_t* p, int64_t ms) { p->waited_ms += ms; }

void pace_count(pace_t* p, int64_t total) {
    if (total <= p->counted) return;
    // Subtracting the old total's share from the new one keeps rounding from piling up: at rate 3,
    // byte 1 pays 333 ms, then byte 2 pays 666 - 333.
    p->paid_ms += total * 1000 / p->rate - p->counted * 1000 / p->rate;
    p->counted = total;
    const int64_t cap = p->waited_ms + p->grace_ms;
    if (p->paid_ms > cap) p->paid_ms = cap;
}

int64_t pace_room_ms(const pace_t* p) {
    // The +1 leaves room while waiting only equals what was paid or granted.
    return (p->paid_ms > p->grace_ms ? p->paid_ms : p->grace_ms) - p->waited_ms + 1;
}
