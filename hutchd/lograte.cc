/* Counting repeated log lines per client address and kind. */
#include "lograte.h"

/* Long enough before any time the caller passes that a first event is
 * always a second after the "last line". */
static const int64_t NEVER_MS = INT64_MIN / 2;

void lograte_init(lograte_t* r, int cap, lograte_line_t line, void* arg) {
    r->line = line;
    r->arg = arg;
    r->cap = cap < 1 ? 1 : cap > LOGRATE_SLOTS ? LOGRATE_SLOTS : cap;
    r->nslot = 0;
    for (lograte_count_t& c : r->rest) c = {NEVER_MS, 0};
}

/* Writes c's count when its second is over, or whatever its second with
 * all; whether c still counts anything or is in its second (and so worth
 * keeping). */
static bool flush_count(lograte_t* r, lograte_count_t* c, const in_addr_t* addr, int kind,
                        int64_t now_ms, bool all = false) {
    bool in_second = now_ms - c->last_ms < LOGRATE_GAP_MS;
    if (in_second && !all) return true;
    if (c->pending == 0) return in_second;
    r->line(addr, kind, c->pending, r->arg);
    c->last_ms = now_ms;
    c->pending = 0;
    return true;
}

/* One event into c: counted, and a line at once when c's second is over. */
static void count_event(lograte_t* r, lograte_count_t* c, const in_addr_t* addr, int kind,
                        int64_t now_ms) {
    c->pending++;
    (void)flush_count(r, c, addr, kind, now_ms);
}

static void flush(lograte_t* r, int64_t now_ms, bool all) {
    for (int i = 0; i < r->nslot;) {
        if (flush_count(r, &r->slot[i].n, &r->slot[i].addr, r->slot[i].kind, now_ms, all))
            i++;
        else
            r->slot[i] = r->slot[--r->nslot];
    }
    for (int k = 0; k < LOGRATE_KINDS; k++) flush_count(r, &r->rest[k], nullptr, k, now_ms, all);
}

void lograte_flush(lograte_t* r, int64_t now_ms) { flush(r, now_ms, false); }

void lograte_flush_all(lograte_t* r, int64_t now_ms) { flush(r, now_ms, true); }

void lograte_note(lograte_t* r, in_addr_t addr, int kind, int64_t now_ms) {
    if (kind < 0 || kind >= LOGRATE_KINDS) return;
    for (int i = 0; i < r->nslot; i++) {
        if (r->slot[i].addr == addr && r->slot[i].kind == kind) {
            count_event(r, &r->slot[i].n, &addr, kind, now_ms);
            return;
        }
    }
    if (r->nslot == r->cap) lograte_flush(r, now_ms);
    if (r->nslot == r->cap) {
        count_event(r, &r->rest[kind], nullptr, kind, now_ms);
        return;
    }
    r->slot[r->nslot].addr = addr;
    r->slot[r->nslot].kind = kind;
    r->slot[r->nslot].n = {NEVER_MS, 0};
    count_event(r, &r->slot[r->nslot].n, &addr, kind, now_ms);
    r->nslot++;
}

static void earlier_due(int64_t* due, const lograte_count_t& c) {
    if (c.pending > 0 && c.last_ms + LOGRATE_GAP_MS < *due) *due = c.last_ms + LOGRATE_GAP_MS;
}

int64_t lograte_due(const lograte_t* r) {
    int64_t due = INT64_MAX;
    for (int i = 0; i < r->nslot; i++) earlier_due(&due, r->slot[i].n);
    for (const lograte_count_t& c : r->rest) earlier_due(&due, c);
    return due;
}
