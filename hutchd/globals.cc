// The daemon's process-wide settings, shared by the frame and the handlers.
#include "hutchd.h"

global_t gl = {
    nullptr, nullptr, 0, {{0}, nullptr},
    {nullptr, 0, HUTCHD_MAX_CHILDREN, HUTCHD_BODY_TIMEOUT, HUTCHD_SEND_TIMEOUT,
     HUTCHD_MIN_RATE, HUTCHD_MIN_RATE_GRACE, 0},
};
int verbose = 0;
