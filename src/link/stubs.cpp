// Stand-ins until the link layer is built.
//
// No driver exists. The channel operations work on fake channels kept here:
// bytes put on a channel are recorded with the places of the pushes, input
// comes from what a test fed in, the own call a link was connected to is what
// the test set, and a disconnect takes the fake link down (link/l2fake.h).
// Nothing reaches a real link.
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/session.h"
#include "kernel/task.h"
#include "link/l2.h"
#include "link/l2fake.h"

void l2_resetall() {}
void tnc_exit() {}

namespace {
constexpr int CHANNELS = 73;

struct fakechan {
    std::string in;               // bytes still to be read
    std::string out;              // bytes put
    std::string peer;             // own call the link was connected to
    int discs = 0;
    std::vector<size_t> pushes;   // out.size() at each push
    bool unsent = false;
    std::atomic<bool> down{false};
    int userbytes = 0;
    void clear()
    {
        in.clear();
        out.clear();
        pushes.clear();
        unsent = false;
        down = false;
        userbytes = 0;
        peer.clear();
        discs = 0;
    }
};
fakechan chans[CHANNELS];

fakechan *mine()
{
    int c = curtask ? curtask->channel : 0;
    return c > 0 && c < CHANNELS ? &chans[c] : nullptr;
}
} // namespace

void l2fake_reset()
{
    for (fakechan &c : chans)
        c.clear();
}

void l2fake_open(int channel) { chans[channel].clear(); }
void l2fake_drop(int channel) { chans[channel].down = true; }
int l2fake_userbytes(int channel) { return chans[channel].userbytes; }
void l2fake_setpeer(int channel, const std::string &owncall) { chans[channel].peer = owncall; }
int l2fake_discs(int channel) { return chans[channel].discs; }

// A disconnect asked for takes the fake link down at once.
int l2_disc(int wait)
{
    if (fakechan *c = mine()) {
        c->discs += wait ? 10 : 1;
        c->down = true;
    }
    return 0;
}

void l2_peercall(char *out)
{
    fakechan *c = mine();
    snprintf(out, 10, "%s", c ? c->peer.c_str() : "");
}

void l2_flushrx()
{
    if (fakechan *c = mine())
        c->in.clear();
}

int l2_isup()
{
    fakechan *c = mine();
    return c && !c->down;
}

void l2fake_input(int channel, const std::string &bytes) { chans[channel].in += bytes; }
const std::string &l2fake_output(int channel) { return chans[channel].out; }
const std::vector<size_t> &l2fake_pushes(int channel) { return chans[channel].pushes; }

int l2_kbhit()
{
    fakechan *c = mine();
    if (!c || c->in.empty())
        return 0;
    return c->in[0] == '\r' ? 13 : 1;
}

int l2_getc()
{
    fakechan *c = mine();
    if (!c)
        return 0;
    // A link that went down brings nothing more; the task waits until the
    // login daemon ends it, as on a real link.
    while (c->in.empty())
        if (wdelay(242) && !t_canswitch())
            return 0;   // nothing can arrive while the task may not wait
    int b = (unsigned char)c->in[0];
    c->in.erase(0, 1);
    return b;
}

int l2_getline(char *buf, int n, int flag)
{
    int limit = n < 0 ? -n : n;
    bool semicolon = n < 0 && flag;
    fakechan *c = mine();
    int len = 0;
    if (c && c->unsent && !l2_kbhit())
        l2_send();
    while (c && len < limit) {
        if (c->in.empty() && !t_canswitch())
            break;
        int b = l2_getc();
        if (b == '\n' || b == 0)
            continue;
        if (semicolon && b == ';')
            break;
        if (b == '\r') {
            if (!flag)
                buf[len++] = '\n';
            break;
        }
        buf[len++] = (char)b;
    }
    buf[len] = 0;
    return len;
}

int l2_txroom() { return mine() ? 256 : 0; }

void l2_putc(int b)
{
    if (fakechan *c = mine()) {
        c->out += (char)b;
        c->unsent = true;
        if (curuser)
            c->userbytes++;
    }
}

void l2_send()
{
    if (cursession)
        cursession->pushcnt = 0;
    if (fakechan *c = mine()) {
        c->pushes.push_back(c->out.size());
        c->unsent = false;
    }
}
