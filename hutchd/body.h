/* Reading a request body without letting a silent or
 * trickling client hold a serving process.
 *
 * A handler that takes the body makes a body_t for it and reads through
 * that alone; the clock started when the head was complete
 * (htrequest_t.head_ms), whenever the handler gets to the body. */
#ifndef HUTCHD_BODY_H
#define HUTCHD_BODY_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#include "deadline.h"
#include "htlimits.h"
#include "htreply.h"
#include "htreq.h"

/* The body of one request as it is read. */
typedef struct body_t {
    int fd;               /* the connection; not owned */
    htreply_t* reply;     /* sends "100 Continue"; not owned */
    int64_t deadline_ms;  /* the whole body must have arrived by then */
    bool continue_due;    /* the client waits for "100 Continue" */
    pace_t pace;          /* the client's rate while it is waited for */
    int64_t got;          /* bytes read after the head */
    wait_end_t missed;    /* the limit the client missed, WAIT_READY while
                           * none */
} body_t;

/* Readies b for the body of req, whose reply is reply (both must outlive
 * b): its deadline counts from the end of req's head, and whether the
 * client waits for "100 Continue" comes from req. */
void body_begin(body_t* b, const htrequest_t* req, htreply_t* reply);

/* Reads up to n (> 0) bytes of the body into buf.  The first call sends
 * "HTTP/1.1 100 Continue" through the reply when the client asked for it:
 * only a handler that is going to read the body gets here.  Waits at most
 * BODY_IDLE_SEC seconds for data and never past the body's deadline or its
 * minimum rate (those misses are logged).  Returns the count read (> 0), 0
 * when the client closed, -1 on a read or write error, silence, the
 * deadline or the rate. */
ssize_t body_read(body_t* b, void* buf, size_t n);

/* The refusal of a request whose body b did not come whole: the limit its
 * client missed, or HT_ERR_400_CUT when it closed or the read failed. */
const char* body_refusal(const body_t* b) __attribute__((returns_nonnull));

#endif
