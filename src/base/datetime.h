// Time: UTC seconds in u32, the program clock and the text layouts.
//
// The "PC clock" is what the box believes its wall clock shows: the host's UTC
// clock plus an offset held in the program (it starts as the host zone's offset
// and only the program moves it). It may run on local time; `mono_time` makes a
// clock of it that never steps back, and `now_utc` takes the configured local
// offset off that. Every stored or compared time is UTC; people see local time.
#pragma once
#include <cstdint>
#include <ctime>

// --- the PC clock ------------------------------------------------------------
void clock_init();                      // once at start: QUORVEL_CLOCK=yyyymmddhhmmss sets the clock
uint32_t pc_clock();                    // the PC clock as seconds since 1970 (no zone applied)
void pc_setclock(uint32_t value);       // set the PC clock: moves only the program's offset
// The host's time zone this year: its standard offset from UTC in seconds (the
// smaller of winter's and summer's) and whether it has summer time.
void host_zone(int32_t &stdoffset, bool &summer);

// Tests: host UTC reads as `t` (0: the real host clock again), and the monotonic
// state is forgotten so that the next reading starts afresh.
void clock_fake_host(uint32_t t);
void mono_reset();

// --- readings ------------------------------------------------------------------
uint32_t mono_time();                   // the PC clock, never stepping back
int32_t summer_offset();                // 3600 x summertime inside European summer time, else 0
int32_t local_offset();                 // seconds local time is ahead of UTC
uint32_t now_utc();
int utc_minutes();                      // hour x 60 + minute of now_utc

// Calendar fields of a value and back, without any zone: the value already is
// what the clock shows. mk_time normalises fields out of range (day 32 and so on)
// and gives 0 for a result outside the u32 range.
struct tm ltime(uint32_t t);
uint32_t mk_time(const struct tm &tm);

// --- texts and dates -------------------------------------------------------------
// Local form of a UTC value in one of 19 layouts (0..18); any other layout, or a
// value that cannot be broken down, gives "". Valid until the fourth next call.
const char *datestr(uint32_t t, int layout);
// Same as datestr, into a caller's buffer of at least 40 bytes: no allocation and
// no lock, so the watchdog thread and the fault handler may use it.
void datestr_r(char *buf, uint32_t t, int layout);
int date_cmp(uint32_t a, uint32_t b);   // 0 on the same local date, else non-zero; 1 when one is 0
// Text of a duration. Mode 0 or below: seconds as [d.]hh:mm; 1: seconds as 239s,
// 4m, 3h, 2d, 1y; 2: ticks as 5.5s, longer as mode 1; 3: ticks as seconds with
// hundredths. Valid until the next call.
const char *durstr(int32_t value, int mode);
// UTC value of local midnight of the date typed at the start of `arg` ("5",
// "24.12.", "24.12.04"); the characters read are blanked. 0 and text 89 on a bad date.
uint32_t parse_date(char *arg);
uint32_t dos_ftime(uint32_t t);         // DOS date (high word) and time (low word), 0 for 0
uint32_t yymmdd_time(const char *text); // 00:00 of a "yymmdd" date as a clock value, 0 when invalid
