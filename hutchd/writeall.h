/* Writing a whole buffer to a descriptor, and reading one full. */
#ifndef HUTCHD_WRITEALL_H
#define HUTCHD_WRITEALL_H

#include <stdbool.h>
#include <stddef.h>

/* Writes the n bytes at p to fd, going on after an interrupting signal and
 * after a short write.  False on any other failure, or a write that takes
 * nothing; errno tells why (0 for a write that took nothing).  Only write()
 * is called, so a forked child may use it before it execs. */
bool write_all(int fd, const void* p, size_t n);

/* Reads from fd into the n bytes at p until they are full, going on after
 * an interrupting signal and after a short read.  Returns the bytes read:
 * n, or fewer when the input ended (errno 0) or a read failed (errno tells
 * why). */
size_t read_full(int fd, void* p, size_t n);

#endif
