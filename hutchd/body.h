/* body.h: reading a request body (body.cc) without letting a silent or
 * trickling client hold a serving process. */
#ifndef HUTCHD_BODY_H
#define HUTCHD_BODY_H

#include <sys/types.h>

#include "htreq.h"

/* A request body stalled for this long ends the request as one whose
 * client closed early: no child waits for ever on a silent client.  The
 * whole body also has gl.conf.body_timeout seconds from the end of the
 * head, and once the process has waited gl.conf.min_rate_grace seconds for
 * it, it must average gl.conf.min_rate bytes a second over that waiting,
 * so a client trickling bytes cannot hold a child either. */
#define BODY_IDLE_SEC 10

/* Starts the body clock of req, right after its head was read, and notes
 * whether the client waits for "100 Continue". */
void body_begin(const htrequest_t* req);

/* Reads up to n (> 0) bytes of the request body from fd.  The first call
 * sends "HTTP/1.1 100 Continue" when the client asked for it: only a
 * handler that is going to read the body gets here.  Waits at most
 * BODY_IDLE_SEC seconds for data and never past the body's deadline or its
 * minimum rate (those misses are logged).  Returns the count read (> 0), 0
 * when the client closed, -1 on a read or write error, silence, the
 * deadline or the rate. */
ssize_t body_read(int fd, void* buf, size_t n);

#endif
