// Start-up, the desktop, the stop sequence, the timer tick and the watchdog,
// and the small system services.
#pragma once
#include <cstdint>
#include <string>

extern std::string homedir;
extern int16_t stopreq;
extern const char *stoptext;
extern volatile int16_t schedstop;
extern int16_t hotkey, wantwin;
extern int16_t critdev, critcode;
extern bool opt_lines25, opt_mono, opt_novideo;
extern uint32_t starttime;
// 1 while the start finishes the stores a crash interrupted: the login daemon
// takes no link meanwhile (callers wait at the driver).
extern int linksheld;
extern int exit_status_restart;   // 0, or 2 when a restart was asked for

extern const char *const VERSION_BANNER;

int cmdline(int argc, char **argv);   // -1 go on, else the exit code
int home_chdir();
void desktop(char *name);
void desk_check();
void mbmainbegin();
void emptytempdir();
void waitkey30();
void critical_error();
void exitmsg();
void stop_request(const char *text);

// Timer tick, watchdog and load.
void wd_set(int mode);
void wd_exit();
void wd_renew();                    // reload the countdown of the current mode
void wd_note_task(const char *command);   // scheduler: after a task ran
int cpuload();
void cpuloadlist();
void wd_testcount(uint16_t count);   // tests: a shorter countdown for wd_set(1)
uint32_t cpuindex();
const char *cpuinfo();
void dos_idle(int busy);

// System services.
uint32_t dfree(const char *path, int which);
const char *freemem(int flag);
// Makes a read-only file writable unless a file semaphore shows it in use.
int resetreadonly(const char *path);
int qv_snprintf(char *buf, unsigned bound, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
