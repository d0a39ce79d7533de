// The stop signals after which a program removes what it was making, for
// every program that makes a file under a temporary name.
#include "tzl.h"

#include <signal.h>
#include <string.h>

static const int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void tzl_stop_signals(sigset_t* set) {
    sigemptyset(set);
    for (int s : STOP_SIGNALS) sigaddset(set, s);
}

void tzl_catch_stop_signals(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    // Back to the default once caught: the handler cleans up and raises the
    // signal again, which then ends the process as it would have.
    sa.sa_flags = SA_RESETHAND;
    tzl_stop_signals(&sa.sa_mask);
    for (int s : STOP_SIGNALS) {
        struct sigaction old;
        if (sigaction(s, NULL, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, NULL);
    }
}
