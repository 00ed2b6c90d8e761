// Stand-ins until the link layer and terminal I/O are built: a channel cannot
// be disconnected because none exists, and output goes to the task's window.
#include <cstdarg>
#include <cstdio>

#include "console/window.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/termio.h"

int l2_disc(int) { return 0; }
void l2_resetall() {}
void tnc_exit() {}

void put_char(int c)
{
    if (curtask && curtask->outkind == 1)
        win_putc(c);
}

void putf(const char *fmt, ...)
{
    char buf[258];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    for (char *p = buf; *p; p++)
        put_char((unsigned char)*p);
}

// Output is never stopped until terminal input is built.
int stopcheck() { return 0; }
