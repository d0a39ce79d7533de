/* A client's rate while hutchd waits for it. */
#include "pace.h"

#include "hutchd.h"

void pace_begin(pace_t* p) {
    p->waited_ms = 0;
    p->paid_ms = 0;
    p->counted = 0;
}

void pace_wait(pace_t* p, int64_t ms) { p->waited_ms += ms; }

void pace_count(pace_t* p, int64_t total) {
    if (total <= p->counted) return;
    const int64_t rate = gl.conf.min_rate;
    p->paid_ms += total * 1000 / rate - p->counted * 1000 / rate;
    p->counted = total;
    const int64_t cap = p->waited_ms + (int64_t)gl.conf.min_rate_grace * 1000;
    if (p->paid_ms > cap) p->paid_ms = cap;
}

int64_t pace_room_ms(const pace_t* p) {
    const int64_t grace = (int64_t)gl.conf.min_rate_grace * 1000;
    return (p->paid_ms > grace ? p->paid_ms : grace) - p->waited_ms + 1;
}
