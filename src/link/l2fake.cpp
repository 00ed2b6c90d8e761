// The fake link driver for unit tests (link/l2fake.h): bytes queued on a link
// are recorded with the places of the pushes, input comes from what a test
// fed in. Nothing reaches a real link.
#include "link/l2fake.h"

#include <atomic>
#include <cstring>

#include "kernel/task.h"
#include "link/l2.h"

namespace {
// One link's whole state. Received text moves from in to frame to the reader; sent text piles up
// in out for the test to look at.
struct fakelink {
    std::string in;               // bytes still to be read
    std::string out;              // bytes queued
    std::vector<size_t> pushes;   // out.size() at each push
    std::atomic<bool> down{false};
    int userbytes = 0;
    flexrx frame{};
    // True from the moment rxframe hands out frame until LC_CONSUMED; meanwhile rxframe returns
    // the same frame again.
    bool held = false;
    flexconn conn{};              // what conninfo tells: the caller and the own call it was connected to
    int discs = 0;                // disconnects asked for
    bool telnet = false;          // the caller's call line ended telnet-style
    bool calling = false;         // an incoming link waiting for the login daemon
    // Leaves frame as it is: with held false, rxframe refills it before handing it out.
    void clear()
    {
        telnet = calling = false;
        conn = flexconn{};
        discs = 0;
        in.clear();
        out.clear();
        pushes.clear();
        down = false;
        userbytes = 0;
        held = false;
    }
};

class fakedrv : public linkdrv {
public:
    fakelink links[L2CHANS];
    std::vector<std::string> uiframes;

    bool present() const override { return true; }
    int kind() override { return 2; }
    const char *version() override { return "fake"; }
    int state(uint16_t h) override { return get(h) && !get(h)->down ? LS_UP : LS_DOWN; }
    const flexrx *rxframe(uint16_t h) override
    {
        fakelink *l = get(h);
        if (!l)
            return nullptr;
        if (l->held)
            return &l->frame;
        if (l->in.empty())
            return nullptr;
        // At most FRAMEMAX bytes go into a frame; with FRAMEMAX + 10 waiting, the last 10 come as
        // a second frame once the first is consumed.
        size_t n = std::min(l->in.size(), (size_t)FRAMEMAX);
        memcpy(l->frame.data, l->in.data(), n);
        l->frame.len = (uint16_t)n;
        l->in.erase(0, n);
        l->held = true;
        return &l->frame;
    }
    // Grants whatever is asked, so l2_putc does not have to wait for credit here.
    int txcredit(uint16_t h, int n) override { return get(h) ? n : 0; }
    void txbyte(uint16_t h, uint8_t b) override
    {
        if (fakelink *l = get(h)) {
            l->out += (char)b;
            if (curuser)
                l->userbytes++;
        }
    }
    void command(int code, uint16_t h) override
    {
        fakelink *l = get(h);
        // Queuing "ab", push, "c", push records 2 and 3.
        if (l && code == LC_PUSH)
            l->pushes.push_back(l->out.size());
        if (l && code == LC_CONSUMED)
            l->held = false;
        if (l && code == LC_DISC) {
            // l2_disc sets CH_DISC before it sends the command, so one waiting and two plain
            // disconnects add up to 12. The lookup takes the handle as the channel number.
            l->discs += l2tab[h].state == CH_DISC ? 10 : 1;   // a waiting disconnect counts 10
            l->down = true;
        }
    }
    const flexconn *conninfo(uint16_t h) override { return get(h) ? &get(h)->conn : nullptr; }
    void sendui(const flexconn &f) override
    {
        // Recorded as call2, '>', call1, a blank before each digipeater, then ':' and the data.
        char a[16];
        flex_addrtext(f.call2, a);
        std::string u = std::string(a) + ">";
        flex_addrtext(f.call1, a);
        u += a;
        for (int i = 0; i < f.ndigi && i < MAXDIGI; i++) {
            flex_addrtext(f.digi[i], a);
            u += std::string(" ") + a;
        }
        uiframes.push_back(u + ":" + std::string((const char *)f.data, f.len));
    }
    // Stays true while input is left in the queue or the link is down, and also for a handle
    // without a link, so a waiter is woken.
    bool news(uint16_t h) override { return !get(h) || !get(h)->in.empty() || get(h)->down; }
    bool telnetstyle(uint16_t h) override { return get(h) && get(h)->telnet; }
    // The own call is ignored: the lowest waiting handle is taken, and clearing its flag hands
    // each call out once.
    uint16_t incoming(const char *) override
    {
        for (int h = 1; h < L2CHANS; h++)
            if (links[h].calling) {
                links[h].calling = false;
                return (uint16_t)h;
            }
        return 0;
    }
    void refuse(uint16_t h, const char *text) override
    {
        if (fakelink *l = get(h)) {
            l->out += std::string(text) + "\r\n";
            l->down = true;
        }
    }

private:
    fakelink *get(uint16_t h) { return h > 0 && h < L2CHANS ? &links[h] : nullptr; }
};

fakedrv *fake;

// l2_usedriver owns the driver, so fake is compared with the one in use before it is followed;
// after tnc_exit or another driver a new one is made.
fakedrv &installed()
{
    if (!fake || l2_driver() != fake) {
        fake = new fakedrv;
        l2_usedriver(fake);
        // Must follow l2_usedriver, which clears l2tab. Each channel gets the handle of its own
        // number.
        for (int ch = 1; ch < L2CHANS; ch++) {
            l2tab[ch].handle = (uint16_t)ch;
            l2tab[ch].state = CH_BOUND;
        }
    }
    return *fake;
}
} // namespace

void l2fake_reset()
{
    // Forces a new driver; the old one is deleted, and references from l2fake_output or
    // l2fake_pushes end with it.
    fake = nullptr;
    installed();
}

void l2fake_open(int channel)
{
    installed().links[channel].clear();
    l2_takechan(channel, CH_BOUND);
    // l2_takechan leaves the handle alone, and l2_freechan may have zeroed it.
    l2tab[channel].handle = (uint16_t)channel;
}

// Input already fed in can still be read, as rxframe does not look at down.
void l2fake_drop(int channel) { installed().links[channel].down = true; }
void l2fake_telnet(int channel) { installed().links[channel].telnet = true; }
void l2fake_call(int handle, const std::string &caller)
{
    fakelink &l = installed().links[handle];
    l.clear();
    l.calling = true;
    if (!caller.empty())
        ax25_fromtext(caller.c_str(), l.conn.call1);
}
// Sets what l2_peercall reports; call it after l2fake_open, which clears it.
void l2fake_setpeer(int channel, const std::string &owncall) { ax25_fromtext(owncall.c_str(), installed().links[channel].conn.call2); }
int l2fake_discs(int channel) { return installed().links[channel].discs; }
int l2fake_userbytes(int channel) { return installed().links[channel].userbytes; }
// Wakes nobody by itself: a waiting task is woken by the next l2_poll, through news.
void l2fake_input(int channel, const std::string &bytes) { installed().links[channel].in += bytes; }
const std::string &l2fake_output(int channel) { return installed().links[channel].out; }
const std::vector<size_t> &l2fake_pushes(int channel) { return installed().links[channel].pushes; }
const std::vector<std::string> &l2fake_uiframes() { return installed().uiframes; }
