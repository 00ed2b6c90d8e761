// Waits that tests shorten. QUORVEL_TIMERS=<n> (2..1000) in the environment
// makes the box's long fixed waits n times shorter for a whole run, so that
// tests need not sit them out: the closing waits of the node configuration,
// of forward sessions and of the shutdown, the driver's wait for a partner's
// prompt (never below 2 s), the About box and the desktop's UPS test.
// Without the setting every wait keeps its length.
#pragma once
#include <cstdint>

void timers_init();                 // once at start: reads QUORVEL_TIMERS
int32_t timer_len(int32_t length);  // a wait (ms, s, ticks or passes): length / n, at least 1 when above 0
void timers_fake(int n);            // tests: n as the setting (1: none; 0: the environment again)
