// The daemon's process-wide settings, shared by the frame and the handlers.
#include "hutchd.h"

global_t gl;
int verbose = 0;
