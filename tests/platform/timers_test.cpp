// QUORVEL_TIMERS: the divisor of the box's long fixed waits, as the
// environment gives it, and what a wait becomes under it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/timers.h"

namespace {
class Timers : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("QUORVEL_TIMERS");
        timers_fake(0);
    }
    // The length of a wait of `length` under the setting `env` (nullptr: none).
    static int32_t under(const char *env, int32_t length)
    {
        if (env)
            setenv("QUORVEL_TIMERS", env, 1);
        else
            unsetenv("QUORVEL_TIMERS");
        timers_init();
        return timer_len(length);
    }
};

TEST_F(Timers, TheSettingDividesEveryWaitAndLeavesNoneAtZero)
{
    const struct {
        const char *env;
        int32_t length, expected;
    } cases[] = {
        {nullptr, 22600, 22600}, {"20", 22600, 1130}, {"20", 52, 2},   {"20", 6, 1},    {"20", 0, 0},
        {"1000", 447, 1},        {"2", 5000, 2500},   {"", 5000, 5000}, {"1", 5000, 5000},
        // Not a divisor: ignored, every wait as long as ever.
        {"0", 5000, 5000},       {"1001", 5000, 5000}, {"20s", 5000, 5000}, {"-5", 5000, 5000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(under(c.env, c.length), c.expected) << (c.env ? c.env : "(none)") << " " << c.length;
}

TEST_F(Timers, TheEnvironmentIsReadOnceUntilATestAsksAgain)
{
    EXPECT_EQ(under("10", 1000), 100);
    setenv("QUORVEL_TIMERS", "100", 1);
    EXPECT_EQ(timer_len(1000), 100) << "read at start, not at each wait";
    timers_fake(0);
    EXPECT_EQ(timer_len(1000), 10);
    timers_fake(1);
    EXPECT_EQ(timer_len(1000), 1000);
}
} // namespace
