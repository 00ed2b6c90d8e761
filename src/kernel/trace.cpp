// Trace and logs. Writes trace/syslog.qvl and trace/syslog_r.qvl (one line per
// trace, "<layout-11 time> <call>: #<letter> <name>: <text>" CR LF), the
// per-name files trace/<name> ("<time> <text>" CR LF, among them cmdlog.qvl and
// pwlog.qvl) and fwd/wlog/r_<call>.qvl (text as given). Every line opens,
// appends and closes its file so other programs can read the logs at any time.
#include "kernel/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "console/window.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "link/termio.h"

char lasttrace[150];
char fataltext[58];

namespace {
char ring[TRACERING];
int16_t ringw, ringr;
uint8_t ringbusy;

char levelletter(int level)
{
    static const char letters[] = "RLSFA";
    return level >= 0 && level <= 4 ? letters[level] : ' ';
}

void ring_putc(char c)
{
    int next = (ringw + 1) % TRACERING;
    if (next == ringr) {
        if (stopreq)
            return;
        ringr = (int16_t)((ringr + 1) % TRACERING);
    }
    ring[ringw] = c;
    ringw = (int16_t)next;
}

const char *current_call()
{
    if (curtask && cursession && cursession->call[0])
        return cursession->call;
    return "SYSTEM";
}
} // namespace

int tracering_get()
{
    if (ringr == ringw)
        return -1;
    int c = (unsigned char)ring[ringr];
    ringr = (int16_t)((ringr + 1) % TRACERING);
    return c;
}

void tracering_reset() { ringw = ringr = 0; ringbusy = 0; }

void append_plain(const char *path, const char *data, unsigned len)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;   // a log that cannot be opened is skipped
    ssize_t r = write(fd, data, len);
    (void)r;
    close(fd);
}

int syslog_format(char *buf, unsigned size, const char *call, const char *text)
{
    char date[40];
    datestr_r(date, now_utc(), 11);
    int n = snprintf(buf, size, "%s %6s: %s\r\n", date, call, text);
    if (n < 0)
        return 0;
    return n >= (int)size ? (int)size - 1 : n;
}

void syslog_line(char *text, int level)
{
    if (strlen(text) > 103)
        text[103] = 0;
    for (char *p = text; *p; p++)
        if (*p == 26)
            *p = (char)159;
    if ((unsigned)level < (unsigned)cfg.tracelevel)
        return;
    char line[200];
    int n = syslog_format(line, sizeof line, current_call(), text);
    if (cfg.tracelevel == 0)
        append_plain("trace/syslog_r.qvl", line, n);
    if (level > 0)
        append_plain("trace/syslog.qvl", line, n);
}

void trace(int level, int, const char *name, const char *fmt, ...)
{
    char text[150];
    va_list ap;
    va_start(ap, fmt);
    int full = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (schedstop)
        return;
    if (full > 149) {
        char over[] = "trace overflow";
        syslog_line(over, 2);
    }
    text[79] = 0;
    char line[200];
    snprintf(line, sizeof line, "#%c %s: %s", levelletter(level), name ? name : "", text);
    syslog_line(line, level);
    snprintf(lasttrace, sizeof lasttrace, "%.149s", line);
    if (stopreq)
        return;
    while (ringbusy && t_canswitch())
        wdelay(21);
    ringbusy = 1;
    ring_putc('\n');
    for (const char *p = line + 1; *p; p++)
        ring_putc(*p);
    ringbusy = 0;
    if (level == 4) {
        snprintf(fataltext, sizeof fataltext, "%.57s", strlen(line) > 3 ? line + 3 : "");
        exit(1);
    }
    if (level == 3) {
        if (curtask && cursession)
            trace(2, 0, "terminated", "%d:%s \"%.30s\"", curtid, cursession->call, curtask->command);
        if (curtask)
            t_exit();   // returns only where the task cannot switch: then it only reports
    }
}

void tracefile(const char *file, const char *text)
{
    char path[120];
    snprintf(path, sizeof path, "trace/%s", file);
    FILE *f = s_fopen(path, "sab");
    if (!f)
        f = s_fopen(path, "swb");
    if (!f)
        return;
    fprintf(f, "%s %s\r\n", datestr(now_utc(), 11), text);
    s_fclose(f);
}

void cmdlog(char *text)
{
    // Import sessions are not logged; asked of how the task started, since a
    // link's channel text is the caller's own choice.
    if (cursession && curtask && (curtask->start == ST_IMPORT || curtask->start == ST_IMPORT_SYSOP))
        return;
    for (char *p = text; *p; p++)
        if (*p == 26)
            *p = (char)159;
    if (strlen(text) > 80)
        text[80] = 0;
    char line[100];
    snprintf(line, sizeof line, "%6s: %s", cursession ? cursession->call : "", text);
    tracefile("cmdlog.qvl", line);
}

void pwlog(const char *call, const char *via, const char *text)
{
    char line[200];
    snprintf(line, sizeof line, "%s via %-9s %s", call, via, text);
    tracefile("pwlog.qvl", line);
}

void wlog(const char *text, char *call)
{
    // The call becomes part of a file name: only call characters may pass.
    for (const char *p = call; *p; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-')) {
            trace(2, 0, "wlog", "bad call %.20s", call);
            return;
        }
    for (char *p = call; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    char path[80];
    qv_snprintf(path, 79, "fwd/wlog/r_%s.qvl", call);
    FILE *f = s_fopen(path, "sat");
    if (f) {
        fseek(f, 0, SEEK_END);
        fputs(text, f);
        s_fclose(f);
    }
    for (char *p = call; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 'a' + 'A');
}

// The task "Console": shows the trace ring in its window and renews the watchdog.
void tracewin(char *name)
{
    settaskfn("tracewin");
    if (curwin) {
        curwin->x1 = 30;
        curwin->y1 = 0;
        curwin->x2 = (int16_t)(scr_cols - 1);
        curwin->y2 = (int16_t)(scr_rows / 3);
        preparewin(win_redraw, name, (uint16_t)(scr_rows * 30));
    }
    int activity = 0;
    uint32_t shown = 0;
    while (!schedstop) {
        int c = tracering_get();
        if (c >= 0) {
            do
                put_char(c);
            while ((c = tracering_get()) >= 0);
            activity = 2;
            continue;
        }
        if (activity) {
            activity--;
            wdelay(22);
        } else
            wdelay(251);
        wd_set(1);
        uint32_t now = now_utc();
        if (now != shown && curwin) {
            shown = now;
            win_frametext(curwin, curwin->x2 - curwin->x1 - 8, datestr(now, 4));
        }
    }
    for (int id = MAXTASKS - 1; id >= 1; id--)
        killtask(id, 0);
    wclose();
}
