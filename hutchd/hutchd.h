/* The daemon's global settings and the request-handler form.
 *
 * One connection carries one request.  do_work reads it (htreq.h),
 * dispatches on the method to a handler (post.h, get.h, updel.h) and, when the
 * handler returns an error text, sends that text as the error reply
 * (htreply_error) and logs it.
 *
 * Handler contract:
 *   const char* handler(htrequest_t* req, htreply_t* reply);
 * Returns null only when the handler's whole reply went out as a success,
 * else an error text in the form of an HTTP status line: one of the
 * HT_ERR_* constants of hterr.h ("400 Bad Request" when the connection
 * took no more), or a refusal that names what it refused, formatted by
 * ht_bad_request into a static buffer that stays valid until the next
 * refusal of the process; the caller never frees it.  Error texts never
 * hold CR or LF.  What the reply does not say (a system's reason, the
 * file that failed) is noted with ht_why for the request's log line.  The
 * request and reply stay the caller's.
 *
 * Diagnostics go to stderr, which in the detached daemon is the log file
 * (line-buffered, append mode, shared by every child). */
#ifndef HUTCHD_HUTCHD_H
#define HUTCHD_HUTCHD_H

#include <stdio.h>
#include "conf.h"
#include "htlimits.h"
#include "htreq.h"
#include "htreply.h"

typedef struct global_t {
    const char* progname;    /* argv[0], for the usage line */
    const char* datadir;     /* argument of -D; also the working directory */
    int donotfork;           /* 1 with -n: no detaching, no fork per request */
    struct {
        char fname[80];      /* current log file, relative to datadir */
        FILE* fp;            /* stream of the log file (stderr); null before */
    } log;
    struct {
        conf_t* lst;         /* hutchd.conf as loaded; kept, never freed */
        int port;            /* TCP port to listen on; 0 without an entry */
        int max_children;    /* serving children at once; more wait in the backlog */
        int body_timeout;    /* seconds for a whole request body after the head */
        int send_timeout;    /* seconds a reply may go without the client taking a byte */
        int min_rate;        /* bytes a second a body or reply must average... */
        int min_rate_grace;  /* ...once the client has been waited for this many seconds */
        int max_children_per_addr; /* serving children of one client address; 0 until set */
    } conf;
} global_t;

/* Filled during start-up, read-only afterwards (each child has a copy). */
extern global_t gl;

/* Number of -v options: >= 1 progress lines, >= 2 one line per page. */
extern int verbose;

#endif
