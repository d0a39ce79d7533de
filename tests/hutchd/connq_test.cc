// The queue of held connections: whose turn comes next, the per-address
// limit, and who gives up a place when the queue is full.
#include "connq.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Addresses are letters; descriptors number the arrivals from 1.  A script
// is read left to right:
//   a-z  a connection arrives from that address (connq_hold)
//   .    a child is free: the next connection in turn is served
//   *    children are free until no waiting address has room
// Served connections are written as address and descriptor ("a1"), with
// "-" for a free child that found none; refused ones likewise.
struct Outcome {
    std::string served, refused;
};

struct Capped {
    std::string addrs;  // addresses at their limit of children
};

bool has_room(in_addr_t addr, void* arg) {
    return ((Capped*)arg)->addrs.find((char)addr) == std::string::npos;
}

std::string Name(in_addr_t addr, int fd) { return std::string(1, (char)addr) + std::to_string(fd); }

Outcome Play(int cap, const std::string& script, const std::string& capped = "") {
    static connq_t q;
    connq_init(&q, cap);
    Capped c = {capped};
    Outcome r;
    int fd = 0;
    for (char ch : script) {
        in_addr_t addr;
        if (ch >= 'a' && ch <= 'z') {
            int out = connq_hold(&q, ++fd, (in_addr_t)ch, &addr);
            if (out >= 0) r.refused += Name(addr, out) + " ";
        } else if (ch == '.' || ch == '*') {
            do {
                int got = connq_next(&q, has_room, &c, &addr);
                if (got < 0) {
                    if (ch == '.') r.served += "- ";
                    break;
                }
                r.served += Name(addr, got) + " ";
            } while (ch == '*');
        }
    }
    return r;
}

TEST(ConnQueue, TurnsGoRoundTheAddresses) {
    struct Case {
        const char* what;
        const char* script;
        const char* served;
    } cases[] = {
        {"one address: oldest first", "aaa*", "a1 a2 a3 "},
        {"a later address is served before the first one's second", "aaab*", "a1 b4 a2 a3 "},
        {"round robin over three", "aabbcc*", "a1 b3 c5 a2 b4 c6 "},
        {"each address's oldest, in arrival order of addresses", "abac*", "a1 b2 c4 a3 "},
        // after a and b had their turn the round goes on at c; the
        // newcomer d comes last in it, behind a and b
        {"a newcomer comes last in the current round", "aaabbc..d*", "a1 b4 c6 a2 b5 d7 a3 "},
        {"an address whose last one went is out of the round", "ab..a*", "a1 b2 a3 "},
        {"nothing waits", ".ab..", "- a1 b2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Play(HELD_MAX, c.script).served, c.served);
    }
}

TEST(ConnQueue, AnAddressAtItsLimitIsPassedOver) {
    struct Case {
        const char* what;
        const char* script;
        const char* capped;
        const char* served;
    } cases[] = {
        {"the others are served", "aabab*", "a", "b3 b5 "},
        {"every address at its limit: none is taken", "ab.", "ab", "- "},
        {"none at its limit", "aab*", "", "a1 b3 a2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Play(HELD_MAX, c.script, c.capped).served, c.served);
    }
    // The waiting connections of a capped address stay, in order.
    static connq_t q;
    connq_init(&q, HELD_MAX);
    in_addr_t addr;
    for (int fd = 1; fd <= 3; fd++) EXPECT_EQ(connq_hold(&q, fd, 'a', &addr), -1);
    Capped capped = {"a"}, none = {""};
    EXPECT_EQ(connq_next(&q, has_room, &capped, &addr), -1);
    EXPECT_EQ(q.nheld, 3);
    EXPECT_EQ(connq_next(&q, has_room, &none, &addr), 1);
    EXPECT_EQ(addr, (in_addr_t)'a');
}

TEST(ConnQueue, AFullQueueTakesANewcomerAtTheCostOfTheAddressWithMost) {
    struct Case {
        const char* what;
        int cap;
        const char* script;
        const char* refused;
        const char* served;
    } cases[] = {
        {"the address with most gives up its newest", 4, "aaaab*", "a4 ", "a1 b5 a2 a3 "},
        {"a tie: the earlier in turn gives up", 4, "aabbc*", "a2 ", "a1 b3 c5 b4 "},
        // a had its turn, so the round now goes b, c, a: b is the earlier
        {"a tie: turn order counts from where the round stands", 5, "aabbc.ad*", "b4 ",
         "a1 b3 c5 a2 d7 a6 "},
        {"no address has two more: the newcomer is refused", 4, "abcde*", "e5 ", "a1 b2 c3 d4 "},
        {"the address with most may not displace itself", 4, "aaaba*", "a5 ", "a1 b4 a2 a3 "},
        {"one waiting may displace one of an address with three", 4, "aaabb*", "a3 ", "a1 b4 a2 b5 "},
        {"the largest share gives up, not the first in turn", 5, "abbbac*", "b4 ", "a1 b2 c6 a5 b3 "},
        {"a queue of one", 1, "ab*", "b2 ", "a1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = Play(c.cap, c.script);
        EXPECT_EQ(r.refused, c.refused);
        EXPECT_EQ(r.served, c.served);
    }
}

// At its real size the queue turns the 513th connection of a lone address
// away, and a second address still gets a place.
TEST(ConnQueue, FullAtHeldMax) {
    std::string script(HELD_MAX + 1, 'a');
    Outcome r = Play(HELD_MAX, script + "b");
    EXPECT_EQ(r.refused, "a" + std::to_string(HELD_MAX + 1) + " a" + std::to_string(HELD_MAX) + " ");
}

}  // namespace
