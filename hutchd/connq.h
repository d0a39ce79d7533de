/* Connections accepted but not yet served, and whose turn comes next.
 *
 * The daemon accepts every connection as it comes and holds it here until
 * a child is free for it, so that the addresses that wait are known when a
 * child is freed.  A freed child goes to the next address in turn that has
 * room for one more child, and serves that address's oldest connection; an
 * address new to the queue comes last in the current round.  So addresses
 * with many connections waiting get no more children than one that has a
 * single one, however fast they open them.
 *
 * The queue holds at most cap connections.  When it is full, a new
 * connection from addr gets a place only at the cost of an address with at
 * least two more waiting than addr, which gives up its newest (the one
 * among them with the most, the earliest in turn on a tie); otherwise the
 * new one itself is turned away.  A few addresses that keep the queue full
 * cannot shut every other address out.
 *
 * Addresses are IPv4 in network order; the queue never looks inside a
 * descriptor, it only keeps and hands it back. */
#ifndef HUTCHD_CONNQ_H
#define HUTCHD_CONNQ_H

#include <netinet/in.h>

#include "htlimits.h"

typedef struct connq_t {
    int cap;  /* connections held at most, <= HELD_MAX */
    int nheld;
    struct {
        int fd;
        in_addr_t addr;
    } held[HELD_MAX]; /* oldest first */
    int nturn;
    struct {
        in_addr_t addr;
        int nheld; /* connections of addr in held[]; > 0 */
    } turns[HELD_MAX]; /* an address per waiting connection at most */
    int turn_next;     /* where the search for the next turn begins */
} connq_t;

/* An empty queue for cap connections (1 <= cap <= HELD_MAX). */
void connq_init(connq_t* q, int cap);

/* Takes fd, from addr, into the queue, making room as above when the queue
 * is full.  Returns -1, or the descriptor that lost its place or never got
 * one (fd itself then) with its address in *ret_addr: the caller turns it
 * away. */
int connq_hold(connq_t* q, int fd, in_addr_t addr, in_addr_t* ret_addr);

/* Takes out the oldest connection of the next address in turn for which
 * has_room(addr, arg) is true, and moves the turn past that address.
 * Returns its descriptor and its address in *ret_addr, or -1 when no
 * waiting address has room (the queue is left as it was). */
int connq_next(connq_t* q, bool (*has_room)(in_addr_t addr, void* arg), void* arg,
               in_addr_t* ret_addr);

#endif
