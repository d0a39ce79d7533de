/* Log lines that a client can make the daemon write as fast as it opens
 * connections, at most one a second per client address and kind.
 *
 * The first event of an address and kind is logged at once, as a line of
 * its own (count 1).  Events that follow within a second of the last line
 * are only counted; the next line, made by the first event a second or
 * more after the last line or by lograte_flush once that second is over,
 * carries their count (the event that makes it included).  So a single
 * event reads as it always did, a storm gives a line a second with how
 * many it stands for, and a count left when the storm stops is written a
 * second after the line before it, by the flush, or at once by
 * lograte_flush_all when the daemon stops.
 *
 * The table has a fixed number of slots.  A slot whose second is over and
 * that counts nothing holds nothing worth keeping and is dropped by the
 * flush.  While every slot is still in its second, the events of addresses
 * without a slot are counted together per kind, under the same rule: one
 * line a second for all of them.  Making room by dropping a busy slot
 * instead would let a storm from more addresses than slots write a line
 * per event, each address forever pushing out another.  So the log takes
 * at most one line a second per slot and kind, memory stays bounded
 * whatever the number of addresses, and no event goes uncounted. */
#ifndef HUTCHD_LOGRATE_H
#define HUTCHD_LOGRATE_H

#include <netinet/in.h>
#include <stdint.h>

/* Milliseconds between two lines of one address and kind. */
#define LOGRATE_GAP_MS 1000
/* Addresses and kinds tracked at once. */
enum { LOGRATE_SLOTS = 1024 };
/* Kinds are 0 to LOGRATE_KINDS - 1. */
enum { LOGRATE_KINDS = 16 };

/* Writes the line of count events (>= 1) of kind from *addr, or from the
 * addresses that found no slot when addr is null. */
typedef void (*lograte_line_t)(const in_addr_t* addr, int kind, int64_t count, void* arg);

/* The count of one address (or of all without a slot) and kind. */
typedef struct lograte_count_t {
    int64_t last_ms; /* when its last line was written */
    int64_t pending; /* events since then */
} lograte_count_t;

typedef struct lograte_t {
    lograte_line_t line;
    void* arg;
    int cap;  /* slots used at most, <= LOGRATE_SLOTS */
    int nslot;
    struct {
        in_addr_t addr;
        int kind;
        lograte_count_t n;
    } slot[LOGRATE_SLOTS];
    lograte_count_t rest[LOGRATE_KINDS]; /* the addresses without a slot */
} lograte_t;

/* An empty table of cap slots (1 <= cap <= LOGRATE_SLOTS) that writes its
 * lines through line(..., arg). */
void lograte_init(lograte_t* r, int cap, lograte_line_t line, void* arg);

/* One event of kind (0 <= kind < LOGRATE_KINDS; others are ignored) from
 * addr at now_ms (a monotonic time). */
void lograte_note(lograte_t* r, in_addr_t addr, int kind, int64_t now_ms);

/* Writes the counts whose second is over by now_ms, and drops the slots
 * that hold nothing. */
void lograte_flush(lograte_t* r, int64_t now_ms);

/* Writes every count held, whether or not its second is over, as at
 * now_ms (a stop: nothing may stay uncounted). */
void lograte_flush_all(lograte_t* r, int64_t now_ms);

/* When lograte_flush next has a count to write; INT64_MAX when none. */
int64_t lograte_due(const lograte_t* r);

#endif
