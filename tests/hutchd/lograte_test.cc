// Repeated log lines of one client address and kind: the first at once,
// then at most one a second with its count, nothing lost.
#include "lograte.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Addresses are letters.  A step notes an event ('n'), flushes ('f'),
// flushes every count as at a stop ('F') or asks when the next flush is
// due ('d', which adds "due T" to the lines).
struct Step {
    char op;
    int64_t t;
    char addr;
    int kind;
};

// A written line: address, kind and count, as "a0x3"; "*" stands for the
// addresses that found no slot.
void Record(const in_addr_t* addr, int kind, int64_t count, void* arg) {
    *(std::string*)arg += std::string(1, addr ? (char)*addr : '*') + std::to_string(kind) + "x" +
                          std::to_string(count) + " ";
}

std::string Play(int cap, const std::vector<Step>& steps) {
    static lograte_t r;
    std::string lines;
    lograte_init(&r, cap, Record, &lines);
    for (const Step& s : steps) {
        if (s.op == 'n') lograte_note(&r, (in_addr_t)s.addr, s.kind, s.t);
        if (s.op == 'f') lograte_flush(&r, s.t);
        if (s.op == 'F') lograte_flush_all(&r, s.t);
        if (s.op == 'd') {
            int64_t due = lograte_due(&r);
            lines += due == INT64_MAX ? std::string("due never ") : "due " + std::to_string(due) + " ";
        }
    }
    return lines;
}

TEST(LogRate, OneLineASecondWithItsCount) {
    struct Case {
        const char* what;
        int cap;
        std::vector<Step> steps;
        const char* lines;
    } cases[] = {
        {"a single event is written at once", 8, {{'n', 0, 'a', 0}, {'d', 0, 0, 0}}, "a0x1 due never "},
        {"events a second apart each get a line of their own", 8,
         {{'n', 0, 'a', 0}, {'n', 1000, 'a', 0}, {'n', 2500, 'a', 0}}, "a0x1 a0x1 a0x1 "},
        {"events within the second are counted into the next line", 8,
         {{'n', 0, 'a', 0}, {'n', 10, 'a', 0}, {'n', 500, 'a', 0}, {'n', 999, 'a', 0},
          {'n', 1000, 'a', 0}},
         "a0x1 a0x4 "},
        {"a count left over is written by the flush once its second is over", 8,
         {{'n', 0, 'a', 0}, {'n', 1, 'a', 0}, {'n', 2, 'a', 0}, {'d', 2, 0, 0}, {'f', 999, 0, 0},
          {'f', 1000, 0, 0}, {'d', 1000, 0, 0}},
         "a0x1 due 1000 a0x2 due never "},
        {"one event left over reads as a single one", 8,
         {{'n', 0, 'a', 0}, {'n', 300, 'a', 0}, {'f', 1200, 0, 0}}, "a0x1 a0x1 "},
        // the flush's line starts a new second: events in it are counted
        {"the flush's line starts the next second", 8,
         {{'n', 0, 'a', 0}, {'n', 1, 'a', 0}, {'f', 1000, 0, 0}, {'n', 1500, 'a', 0},
          {'n', 1999, 'a', 0}, {'f', 2000, 0, 0}},
         "a0x1 a0x1 a0x2 "},
        {"addresses and kinds are counted apart", 8,
         {{'n', 0, 'a', 0}, {'n', 1, 'b', 0}, {'n', 2, 'a', 1}, {'n', 3, 'a', 0},
          {'n', 4, 'a', 0}, {'n', 5, 'b', 0}, {'f', 1000, 0, 0}, {'f', 1001, 0, 0}, {'f', 1002, 0, 0}},
         "a0x1 b0x1 a1x1 a0x2 b0x1 "},
        {"a flush drops what counts nothing: the next event is a first again", 1,
         {{'n', 0, 'a', 0}, {'f', 1000, 0, 0}, {'n', 1001, 'b', 0}, {'n', 1002, 'b', 0},
          {'f', 2001, 0, 0}},
         "a0x1 b0x1 b0x1 "},
        // a full table of addresses all in their second: the others are
        // counted together, a line a second for them all
        {"a full table counts the other addresses together", 2,
         {{'n', 0, 'a', 0}, {'n', 1, 'a', 0}, {'n', 2, 'b', 0}, {'n', 3, 'c', 0},
          {'n', 4, 'b', 0}, {'n', 5, 'd', 0}, {'n', 6, 'c', 1}, {'n', 7, 'e', 0}, {'d', 7, 0, 0},
          {'f', 5000, 0, 0}},
         "a0x1 b0x1 *0x1 *1x1 due 1000 a0x1 b0x1 *0x2 "},
        {"the addresses without a slot keep to a line a second", 1,
         {{'n', 0, 'a', 0}, {'n', 100, 'b', 0}, {'n', 200, 'c', 0}, {'n', 900, 'b', 0},
          {'n', 1150, 'c', 0}, {'n', 1200, 'd', 0}, {'f', 2200, 0, 0}, {'d', 2200, 0, 0}},
         "a0x1 *0x1 *0x2 c0x1 *0x1 due never "},
        {"a full table writes what is due, and a slot that counts nothing makes room", 2,
         {{'n', 0, 'a', 0}, {'n', 1, 'a', 0}, {'n', 500, 'b', 0}, {'n', 1200, 'c', 0},
          {'n', 1600, 'c', 0}, {'f', 5000, 0, 0}},
         "a0x1 b0x1 a0x1 *0x1 c0x1 "},
        {"a stop writes every count held, in its second or not", 1,
         {{'n', 0, 'a', 0}, {'n', 1, 'a', 0}, {'n', 2, 'b', 0}, {'n', 3, 'c', 0}, {'F', 4, 0, 0},
          {'d', 4, 0, 0}, {'n', 5, 'a', 0}, {'F', 6, 0, 0}},
         "a0x1 *0x1 a0x1 *0x1 due never a0x1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Play(c.cap, c.steps), c.lines);
    }
}

// A storm of many addresses: a few lines a second for each while they fit
// the table, memory bounded when they do not, and every event in some
// line's count either way.
TEST(LogRate, AStormOfAddressesLosesNoCount) {
    struct Sum {
        int64_t total;
        int nline;
    };
    for (int naddr : {LOGRATE_SLOTS - 24, 3 * LOGRATE_SLOTS}) {
        SCOPED_TRACE(naddr);
        static lograte_t r;
        Sum sum = {0, 0};
        lograte_init(&r, LOGRATE_SLOTS, [](const in_addr_t*, int, int64_t count, void* arg) {
            ((Sum*)arg)->total += count;
            ((Sum*)arg)->nline++;
        }, &sum);
        const int events = 100000;  // over 2 s
        for (int i = 0; i < events; i++) {
            lograte_note(&r, (in_addr_t)(i % naddr), 0, i / 50);
            ASSERT_LE(r.nslot, LOGRATE_SLOTS);
        }
        lograte_flush(&r, INT64_MAX / 2);
        EXPECT_EQ(sum.total, events);
        // a line a second at most per slot, and one for the rest
        EXPECT_LE(sum.nline, 3 * (LOGRATE_SLOTS + 1));
    }
}

}  // namespace
