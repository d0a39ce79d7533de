/* The "sample" and "meta" commands of a POST at entity level, both
 * answered as a page stream. */
#ifndef HUTCHD_COMMAND_H
#define HUTCHD_COMMAND_H

#include "htreply.h"

/* The commands over the entity directory dpath; argv holds the argc words
 * of the command, its name first.  Return null when the reply was sent
 * whole, else an error text of hterr.h. */
const char* do_sample(htreply_t* reply, const char* dpath, int argc, char** argv);
const char* do_meta(htreply_t* reply, const char* dpath, int argc, char** argv);

#endif
