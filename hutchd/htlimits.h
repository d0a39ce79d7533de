/* Every bound the daemon puts on clients and on itself, with
 * its reason.  The first group are the defaults of what hutchd.conf may
 * change (the values in force are in gl.conf); the rest are fixed.  Sizes
 * of working buffers that no client can notice stay beside their code. */
#ifndef HUTCHD_HTLIMITS_H
#define HUTCHD_HTLIMITS_H

/* ---- Defaults of the configurable limits ---- */

/* Serving children at once; further connections wait in the daemon. */
#define HUTCHD_MAX_CHILDREN 128
/* Seconds a whole request body may take from the end of its head. */
#define HUTCHD_BODY_TIMEOUT 600
/* Seconds a reply may go without the client taking a byte. */
#define HUTCHD_SEND_TIMEOUT 60
/* 512 bytes a second (4 kbit/s) is below any link a client uses, yet a
 * client holding a child must keep a steady stream going; 10 s covers the
 * start of a transfer on a slow link. */
#define HUTCHD_MIN_RATE 512
#define HUTCHD_MIN_RATE_GRACE 10
/* Without a max_children_per_addr entry: this share of max_children,
 * rounded up.  One address then leaves three quarters of the children to
 * the others, and a client host can still run a scan per core. */
#define HUTCHD_PER_ADDR_SHARE 4

/* ---- Connections ---- */

/* Room for a burst of a few hundred connections while the daemon is busy
 * between two accepts (forking, or refusing a flood). */
#define LISTEN_BACKLOG 512
/* After an error reply the rest of the request is read and dropped for at
 * most this long and this much, so that the close does not reset the
 * connection before the client has read why. */
#define LINGER_MS 2000
#define LINGER_MAX_BYTES (4 << 20)
/* Connections waiting in the daemon for their address's turn.  With this
 * many waiting, a new one displaces the newest of the address with the
 * most, or is itself answered 503: the daemon's descriptors stay in hand
 * when addresses flood it, and no few of them can fill the queue for good. */
#define HELD_MAX LISTEN_BACKLOG

/* ---- The request head ---- */

/* The head must fit the request record's buffer, which also keeps the
 * body bytes that came with it. */
#define HTREQ_BUFSZ 10240                 /* buf: head + early body + NUL */
#define HTREQ_MAXHEAD (HTREQ_BUFSZ - 1)   /* bytes read at most */
#define HTREQ_MAXLINES 99                 /* request line + 98 header lines */
/* For the whole head, not renewed per packet: a client that trickles its
 * head cannot hold a child. */
#define HTREQ_TIMEOUT_SEC 5
/* "/v1/database/schema/entity/partition" plus one trailing '/'. */
#define VPPATH_MAXCOMP 6
/* Bytes of one decoded level: the longest name a Linux file system holds
 * (NAME_MAX).  A longer one can name nothing in the store, and would reach
 * the client as the file system's failure, a 500, instead of its own. */
#define VPPATH_MAXNAME 255

/* ---- Request bodies ---- */

/* A request body stalled for this long ends the request as one whose
 * client closed early: no child waits for ever on a silent client.  The
 * whole body also has gl.conf.body_timeout seconds from the end of the
 * head, and once the process has waited gl.conf.min_rate_grace seconds for
 * it, it must keep pace with gl.conf.min_rate bytes a second (pace.h),
 * so a client trickling bytes cannot hold a child either. */
#define BODY_IDLE_SEC 10
/* A POST without Content-Length is the empty body "{}" only when no byte
 * follows its head within this long.  A body written apart from its head
 * (or held back by the sender until the head is acknowledged) comes a
 * round trip later at most, and must get 411, not a count-only reply. */
#define POST_NOLEN_WAIT_MS 200
/* Largest POST body read; a longer Content-Length is refused unread. */
#define POST_MAXBODY 32768
/* Characters of one fragment number: the digits of any 64-bit value;
 * only leading zeros can make a number that fits an int longer. */
#define FRAG_TEXT_MAX 19
/* Words of a POST command: slots; at most COMMAND_MAXARGV - 1 are used. */
#define COMMAND_MAXARGV 50
/* A DELETE that removes an upload's temporary while its body arrived makes
 * the upload copy its bytes into a new one: a few times at most, so that a
 * client deleting in a loop cannot keep a child copying. */
enum { PUT_REPLACE_MAX = 3 };

/* ---- Replies ---- */

/* Bytes of one column's entry in a partition's GET reply; a longer entry
 * is refused with 500 rather than sent. */
enum { COLITEM_MAX = 1000 };
/* The buffer a scan reads stored bytes into on their way to the client:
 * the memory one streaming child holds, whatever the size of the file. */
enum { PIECE_SZ = 4 << 20 };

#endif
