// Time: UTC seconds in u32, the program clock and the text layouts.
#pragma once
#include <cstdint>

uint32_t now_utc();
uint32_t mono_time();                    // seconds on a clock that never steps back
const char *datestr(uint32_t t, int layout);
// Same as datestr, into a caller's buffer of at least 40 bytes; safe in fault paths.
void datestr_r(char *buf, uint32_t t, int layout);
