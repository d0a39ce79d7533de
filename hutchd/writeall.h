/* Writing a whole buffer to a descriptor. */
#ifndef HUTCHD_WRITEALL_H
#define HUTCHD_WRITEALL_H

#include <stdbool.h>
#include <stddef.h>

/* Writes the n bytes at p to fd, going on after an interrupting signal and
 * after a short write.  False on any other failure, or a write that takes
 * nothing; errno tells why (0 for a write that took nothing).  Only write()
 * is called, so a forked child may use it before it execs. */
bool write_all(int fd, const void* p, size_t n);

#endif
