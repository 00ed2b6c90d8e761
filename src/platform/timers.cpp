// The divisor of QUORVEL_TIMERS, read once at start (or at the first wait of a
// test that runs parts of the box); an atomic, since the link driver's thread
// asks it too.
#include "platform/timers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<int> divisor{0};   // 0: not read from the environment yet
} // namespace

void timers_init()
{
    int n = 1;
    const char *env = getenv("QUORVEL_TIMERS");
    if (env && *env) {
        char *end;
        long v = strtol(env, &end, 10);
        if (!*end && v >= 2 && v <= 1000)
            n = (int)v;
        else
            fprintf(stderr, "QUORVEL_TIMERS=%s ignored: a number 2..1000 expected\n", env);
    }
    divisor = n;
}

int32_t timer_len(int32_t length)
{
    if (!divisor.load(std::memory_order_relaxed))
        timers_init();
    int n = divisor.load(std::memory_order_relaxed);
    if (n <= 1 || length <= 0)
        return length;
    return length / n > 0 ? length / n : 1;
}

void timers_fake(int n) { divisor = n; }
