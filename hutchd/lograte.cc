/* Counting repeated log lines per client address and kind. */
#include "lograte.h"

void lograte_init(lograte_t* r, int cap, lograte_line_t line, void* arg) {
    r->line = line;
    r->arg = arg;
    r->cap = cap < 1 ? 1 : cap > LOGRATE_SLOTS ? LOGRATE_SLOTS : cap;
    r->nslot = 0;
}

static void slot_drop(lograte_t* r, int i) { r->slot[i] = r->slot[--r->nslot]; }

void lograte_flush(lograte_t* r, int64_t now_ms) {
    for (int i = 0; i < r->nslot;) {
        if (now_ms - r->slot[i].last_ms < LOGRATE_GAP_MS) {
            i++;
        } else if (r->slot[i].pending > 0) {
            r->line(r->slot[i].addr, r->slot[i].kind, r->slot[i].pending, r->arg);
            r->slot[i].last_ms = now_ms;
            r->slot[i].pending = 0;
            i++;
        } else {
            slot_drop(r, i);
        }
    }
}

void lograte_note(lograte_t* r, in_addr_t addr, int kind, int64_t now_ms) {
    for (int i = 0; i < r->nslot; i++) {
        if (r->slot[i].addr != addr || r->slot[i].kind != kind) continue;
        if (now_ms - r->slot[i].last_ms < LOGRATE_GAP_MS) {
            r->slot[i].pending++;
        } else {
            r->line(addr, kind, r->slot[i].pending + 1, r->arg);
            r->slot[i].last_ms = now_ms;
            r->slot[i].pending = 0;
        }
        return;
    }
    if (r->nslot == r->cap) lograte_flush(r, now_ms);
    if (r->nslot == r->cap) {
        int oldest = 0;
        for (int i = 1; i < r->nslot; i++)
            if (r->slot[i].last_ms < r->slot[oldest].last_ms) oldest = i;
        if (r->slot[oldest].pending > 0)
            r->line(r->slot[oldest].addr, r->slot[oldest].kind, r->slot[oldest].pending, r->arg);
        slot_drop(r, oldest);
    }
    r->line(addr, kind, 1, r->arg);
    r->slot[r->nslot].addr = addr;
    r->slot[r->nslot].kind = kind;
    r->slot[r->nslot].last_ms = now_ms;
    r->slot[r->nslot].pending = 0;
    r->nslot++;
}

int64_t lograte_due(const lograte_t* r) {
    int64_t due = INT64_MAX;
    for (int i = 0; i < r->nslot; i++)
        if (r->slot[i].pending > 0 && r->slot[i].last_ms + LOGRATE_GAP_MS < due)
            due = r->slot[i].last_ms + LOGRATE_GAP_MS;
    return due;
}
