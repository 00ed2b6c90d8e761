// Stand-ins until the link layer and terminal I/O are built: a channel cannot
// be disconnected because none exists, output goes to the task's window, and a
// task on a channel talks to a test channel of byte queues.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>

#include "console/window.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/termio.h"

namespace {
struct testchan_t {
    std::deque<unsigned char> in;
    std::string out;
    std::atomic<bool> up{false};
    int userbytes = 0;
};
testchan_t testchans[73];

// The test channel of the current task when its input (or output) kind is the link.
testchan_t *mychan(bool output = false)
{
    if (!curtask || (output ? curtask->outkind : curtask->inkind) != 3 || curtask->channel <= 0 || curtask->channel >= 73)
        return nullptr;
    return &testchans[curtask->channel];
}
} // namespace

void testchan_open(int channel)
{
    testchan_t &c = testchans[channel];
    c.in.clear();
    c.out.clear();
    c.userbytes = 0;
    c.up = true;
}

void testchan_send(int channel, const std::string &bytes) { testchans[channel].in.insert(testchans[channel].in.end(), bytes.begin(), bytes.end()); }

std::string testchan_take(int channel)
{
    std::string s;
    s.swap(testchans[channel].out);
    return s;
}

void testchan_drop(int channel) { testchans[channel].up = false; }
int testchan_userbytes(int channel) { return testchans[channel].userbytes; }

int l2_disc(int) { return 0; }
void l2_resetall() {}   // resets nothing: every link stays up
void tnc_exit() {}

int l2_isup()
{
    testchan_t *c = mychan();
    return c && c->up;
}

void put_char(int c)
{
    if (!curtask)
        return;
    if (curtask->outkind == 1)
        win_putc(c);
    else if (testchan_t *t = mychan(true)) {
        if (c == '\r')
            return;
        t->out += (char)c;
        if (curuser)
            t->userbytes++;
    }
}

void put_flush() {}

int out_ready()
{
    if (!curtask)
        return 0;
    if (curtask->outkind == 1 || curtask->outkind == 5)
        return 1;
    testchan_t *c = mychan(true);
    return c && c->up;
}

int input_waiting()
{
    if (!curtask)
        return 0;
    if (curtask->inkind == 1)
        return con_kbhit();
    if (testchan_t *c = mychan())
        return c->in.empty() ? 0 : c->in.front() == '\r' ? 13 : 1;
    return curtask->inkind == 0 || curtask->inkind == 5;
}

int get_byte()
{
    if (curtask && curtask->inkind == 1)
        return con_getch() & 0xFF;
    testchan_t *c = mychan();
    while (c && c->in.empty() && c->up)
        wdelay(242);
    if (!c || c->in.empty())
        return 0;
    int b = c->in.front();
    c->in.pop_front();
    return b;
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
