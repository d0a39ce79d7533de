// Preloaded into hutchd by a test: each call of time() in a process reads
// one second later than the call before, so that no two time stamps a
// start takes fall into the same second.
#include <time.h>

static time_t ticks;

extern "C" time_t time(time_t* t) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t v = ts.tv_sec + ticks++;
    if (t) *t = v;
    return v;
}
