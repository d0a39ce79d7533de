// How a wait on a client ends, by the limits it is given.
#include "clock.h"
#include "deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

class Wait : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_ = sv[0];
        server_ = sv[1];
    }
    void TearDown() override {
        close(client_);
        close(server_);
    }
    int client_ = -1, server_ = -1;
};

int64_t counter_moved(void* arg) { return ++*(int64_t*)arg; }

// Each case waits on a silent client; it must end as expected, no sooner
// than at_least_ms and well before a second after that.
TEST_F(Wait, EndsByTheFirstLimitReached) {
    pace_t pace;
    int64_t count = 0;
    struct Case {
        const char* what;
        int64_t deadline_in_ms;  // -1: DEADLINE_NONE
        int64_t idle_ms;
        bool with_pace;          // 1000 bytes/s after 1 s
        bool moving;             // progress at every look
        wait_end_t end;
        int64_t at_least_ms;
    } cases[] = {
        {"deadline", 150, DEADLINE_NONE, false, false, WAIT_DEADLINE, 150},
        {"idle before deadline", 2000, 150, false, false, WAIT_IDLE, 150},
        {"deadline before idle", 150, 2000, false, false, WAIT_DEADLINE, 150},
        {"pace after its grace", -1, DEADLINE_NONE, true, false, WAIT_SLOW, 1000},
        {"progress keeps idle off", 1500, 1100, false, true, WAIT_DEADLINE, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pace_begin(&pace, 1000, 1);
        count = 0;
        int64_t t0 = now_ms();
        wait_limits_t lim = {c.deadline_in_ms < 0 ? DEADLINE_NONE : t0 + c.deadline_in_ms,
                             c.idle_ms, c.with_pace ? &pace : nullptr,
                             c.moving ? counter_moved : nullptr, &count};
        EXPECT_EQ(deadline_wait(server_, POLLIN, &lim), c.end);
        int64_t took = now_ms() - t0;
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_LT(took, c.at_least_ms + 1000);
    }
}

TEST_F(Wait, ReadyAtOnceWhenDataWaits) {
    ASSERT_EQ(write(client_, "x", 1), 1);
    wait_limits_t lim = {now_ms() + 5000, 5000, nullptr, nullptr, nullptr};
    EXPECT_EQ(deadline_wait(server_, POLLIN, &lim), WAIT_READY);
}

void on_alarm(int) {}

// Signals every 20 ms neither end the wait nor renew its budget.
TEST_F(Wait, SignalsDoNotRenewTheBudget) {
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;  // no SA_RESTART: poll fails with EINTR
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    struct itimerval every = {{0, 20000}, {0, 20000}}, off = {{0, 0}, {0, 0}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    int64_t t0 = now_ms();
    wait_limits_t lim = {t0 + 300, 250, nullptr, nullptr, nullptr};
    wait_end_t end = deadline_wait(server_, POLLIN, &lim);
    int64_t took = now_ms() - t0;
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(end, WAIT_IDLE);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1000);
}

}  // namespace
