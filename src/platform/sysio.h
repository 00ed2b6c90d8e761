// What the DOS program got from DOS and the BIOS and we get from Linux:
// the idle wait, signals, the keyboard buffer, the home directory and its lock,
// disk and memory figures.
#pragma once
#include <cstdint>
#include <string>

// Idle wait: sleeps up to `ms` milliseconds, or less when a watched descriptor
// becomes readable, a key or a signal arrives.
void io_wait(int ms);
void io_watch(int fd);      // wake io_wait when fd is readable
void io_unwatch(int fd);
void io_wake();             // makes the next (or the running) io_wait return at once

// Signals: SIGTERM/SIGINT become a stop request, SIGPWR the UPS line,
// SIGHUP and SIGPIPE are ignored. The handlers only set flags.
void sig_install();
int sig_stop_pending();     // the signal number of a pending stop request, else 0
void sig_stop_clear();
bool sig_power_failed();    // SIGPWR was received

// The BIOS keyboard buffer: key words, scan code high, character low.
bool bios_kbhit();
uint16_t bios_getkey();     // 0 when empty
void bios_inject(uint16_t key);  // a key from the terminal reader or a test
void bios_clear();
// The keyboard hardware: called whenever the buffer is asked, to move what a
// terminal sent into it.
void bios_set_reader(void (*fn)());

// Home directory: $QUORVEL_HOME, else the current directory. The lock is
// taken on "quorvel.lck" there; false when another program holds it.
std::string home_path();
bool home_lock(const std::string &home, std::string &err);
void home_unlock();

uint32_t disk_kb(const char *path, int which);   // 0 free, 1 total; 0 on error
// Tests: every file system reports `kb` free (negative: the real figure again).
// QUORVEL_DFREE=<kB> in the environment sets it for a whole run of the program.
void disk_setfree(int64_t kb);
uint32_t mem_avail_kb();
