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
 * second after the line before it, by the flush.
 *
 * The table has a fixed number of slots.  A slot whose second is over and
 * that counts nothing holds nothing worth keeping and is dropped by the
 * flush; when every slot is still in its second, the one whose line is
 * oldest makes room, writing its count at once: an address may then get
 * more than a line a second, but no event goes uncounted and memory stays
 * bounded whatever the number of addresses. */
#ifndef HUTCHD_LOGRATE_H
#define HUTCHD_LOGRATE_H

#include <netinet/in.h>
#include <stdint.h>

/* Milliseconds between two lines of one address and kind. */
#define LOGRATE_GAP_MS 1000
/* Addresses and kinds tracked at once. */
enum { LOGRATE_SLOTS = 1024 };

/* Writes the line of count events (>= 1) of kind from addr. */
typedef void (*lograte_line_t)(in_addr_t addr, int kind, int64_t count, void* arg);

typedef struct lograte_t {
    lograte_line_t line;
    void* arg;
    int cap;  /* slots used at most, <= LOGRATE_SLOTS */
    int nslot;
    struct {
        in_addr_t addr;
        int kind;
        int64_t last_ms; /* when its last line was written */
        int64_t pending; /* events since then */
    } slot[LOGRATE_SLOTS];
} lograte_t;

/* An empty table of cap slots (1 <= cap <= LOGRATE_SLOTS) that writes its
 * lines through line(..., arg). */
void lograte_init(lograte_t* r, int cap, lograte_line_t line, void* arg);

/* One event of kind from addr at now_ms (a monotonic time). */
void lograte_note(lograte_t* r, in_addr_t addr, int kind, int64_t now_ms);

/* Writes the counts whose second is over by now_ms, and drops the slots
 * that hold nothing. */
void lograte_flush(lograte_t* r, int64_t now_ms);

/* When lograte_flush next has a count to write; INT64_MAX when none. */
int64_t lograte_due(const lograte_t* r);

#endif
