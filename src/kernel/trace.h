// Reporting: trace lines go to trace/syslog.qvl and trace/syslog_r.qvl, to the
// ring that the task "Console" shows, and to the last-trace memory. Level 3 ends
// the calling task, level 4 the program. Also the small append-only logs.
#pragma once
#include <cstdint>

// Levels: 0 R, 1 L, 2 S, 3 F, 4 A. `who` is not used.
void trace(int level, int who, const char *name, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
void syslog_line(char *text, int level);
void tracefile(const char *file, const char *text);
void cmdlog(char *text);
void pwlog(const char *call, const char *via, const char *text);
void wlog(const char *text, char *call);
void tracewin(char *name);

// Builds a system-log line "<time> <call>: <text>\r\n" into buf (at least 160 bytes)
// without allocating, for the watchdog and fault paths too. Returns its length.
int syslog_format(char *buf, unsigned size, const char *call, const char *text);
// Appends bytes to a file with plain system calls (creates it when missing).
void append_plain(const char *path, const char *data, unsigned len);

extern char lasttrace[150];
extern char fataltext[58];

// The trace ring of 300 bytes (299 usable).
constexpr int TRACERING = 300;
int tracering_get();            // next character or -1
void tracering_reset();
