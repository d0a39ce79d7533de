/* The queue of held connections and the turns of their addresses. */
#include "connq.h"

#include <string.h>

void connq_init(connq_t* q, int cap) {
    q->cap = cap < 1 ? 1 : cap > HELD_MAX ? HELD_MAX : cap;
    q->nheld = 0;
    q->nturn = 0;
    q->turn_next = 0;
}

static int turn_find(const connq_t* q, in_addr_t addr) {
    for (int k = 0; k < q->nturn; k++)
        if (q->turns[k].addr == addr) return k;
    return -1;
}

// The caller has made room.
static void held_add(connq_t* q, int fd, in_addr_t addr) {
    q->held[q->nheld].fd = fd;
    q->held[q->nheld].addr = addr;
    q->nheld++;
    int k = turn_find(q, addr);
    if (k >= 0) {
        q->turns[k].nheld++;
        return;
    }
    // Just before the search start: the last turn of the current round.
    memmove(&q->turns[q->turn_next + 1], &q->turns[q->turn_next],
            (size_t)(q->nturn - q->turn_next) * sizeof q->turns[0]);
    q->turns[q->turn_next].addr = addr;
    q->turns[q->turn_next].nheld = 1;
    q->nturn++;
    q->turn_next++;
}

// Takes held[i] out of the queue and returns its descriptor.
static int held_take(connq_t* q, int i) {
    int fd = q->held[i].fd;
    int k = turn_find(q, q->held[i].addr);
    memmove(&q->held[i], &q->held[i + 1], (size_t)(q->nheld - i - 1) * sizeof q->held[0]);
    q->nheld--;
    if (--q->turns[k].nheld == 0) {
        memmove(&q->turns[k], &q->turns[k + 1], (size_t)(q->nturn - k - 1) * sizeof q->turns[0]);
        q->nturn--;
        if (k < q->turn_next) q->turn_next--;
    }
    if (q->turn_next >= q->nturn) q->turn_next = 0;
    return fd;
}

int connq_hold(connq_t* q, int fd, in_addr_t addr, in_addr_t* ret_addr) {
    int out = -1;
    if (q->nheld == q->cap) {
        int k = turn_find(q, addr);
        int mine = k >= 0 ? q->turns[k].nheld : 0;
        // In turn order, from where the round stands, so that of equals
        // the one whose turn comes first gives up.
        int most = -1;
        for (int j = 0; j < q->nturn; j++) {
            int c = (q->turn_next + j) % q->nturn;
            if (q->turns[c].nheld >= mine + 2 && (most < 0 || q->turns[c].nheld > q->turns[most].nheld))
                most = c;
        }
        if (most < 0) {
            *ret_addr = addr;
            return fd;
        }
        in_addr_t victim = q->turns[most].addr;
        int i = q->nheld - 1;
        while (q->held[i].addr != victim) i--;
        out = held_take(q, i);
        *ret_addr = victim;
    }
    held_add(q, fd, addr);
    return out;
}

int connq_next(connq_t* q, bool (*has_room)(in_addr_t addr, void* arg), void* arg,
               in_addr_t* ret_addr) {
    int k = -1;
    for (int j = 0; j < q->nturn && k < 0; j++) {
        int c = (q->turn_next + j) % q->nturn;
        if (has_room(q->turns[c].addr, arg)) k = c;
    }
    if (k < 0) return -1;
    in_addr_t addr = q->turns[k].addr;
    q->turn_next = k + 1;
    int i = 0;
    while (q->held[i].addr != addr) i++;
    *ret_addr = addr;
    return held_take(q, i);
}
