// The 55 ms timer tick and the monotonic clock, in place of the PC timer interrupt.
// `ticks()` counts ticks since start. Tests may switch to manual ticks, which move
// only when told (or by one tick when the scheduler would otherwise sleep).
#pragma once
#include <cstdint>

constexpr unsigned TICK_MS = 55;

uint64_t mono_ms();            // monotonic milliseconds since an arbitrary base
uint32_t ticks();              // timer ticks since start
uint32_t ms_to_next_tick();    // milliseconds until the next tick begins

void ticks_manual(bool on);    // tests: ticks move only by ticks_advance
bool ticks_are_manual();
void ticks_advance(uint32_t n);
