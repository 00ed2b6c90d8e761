// Monotonic clock and the derived 55 ms tick.
#include "platform/clock.h"

#include <atomic>
#include <time.h>

namespace {
// Derives the tick count from the milliseconds elapsed since base_ms, or from a hand-moved counter
// in manual mode; switching modes carries the current count across.
uint64_t base_ms = mono_ms();
std::atomic<bool> manual{false};
std::atomic<uint32_t> manual_ticks{0};
} // namespace

uint64_t mono_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

uint32_t ticks()
{
    if (manual)
        return manual_ticks;
    return (uint32_t)((mono_ms() - base_ms) / TICK_MS);
}

uint32_t ms_to_next_tick()
{
    if (manual)
        return 0;
    uint64_t el = mono_ms() - base_ms;
    // At 130 ms elapsed, 130 % 55 is 20, so 35 remain; the result runs from 1 to 55 and is never
    // 0.
    return (uint32_t)(TICK_MS - el % TICK_MS);
}

void ticks_manual(bool on)
{
    manual_ticks = ticks();
    manual = on;
    if (!on)
        base_ms = mono_ms() - (uint64_t)manual_ticks * TICK_MS;
}

bool ticks_are_manual() { return manual; }

void ticks_advance(uint32_t n) { manual_ticks += n; }
