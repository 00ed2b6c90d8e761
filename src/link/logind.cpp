// The login daemon, task "logind": finds the link driver, accepts incoming
// links for the own calls (init key mycall, read afresh in every pass) and
// starts one session task `boxusertask` per link, frees the channels whose
// links went down, and carries out the link side of the shutdown. While the
// start still finishes interrupted stores (`linksheld`) callers wait at the
// driver.
//
// A caller the box cannot serve is told so in one line and the link ends at
// once: while the box has no own call (a fresh box with its placeholder
// call), when no channel is free, when memory is short, and when no task can
// be made for the session. A caller whose call is no call sign hears
// "invalid call" (`l2_accept`), as the driver answers a call line that names
// no call.
#include <cstring>

#include "base/config.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "platform/clock.h"
#include "platform/sysio.h"
#include "platform/timers.h"

namespace {
constexpr uint32_t MINFREE = 50000;   // bytes: below, incoming links are rejected
constexpr uint32_t DOWNGRACE_TICKS = 30000 / TICK_MS;
const char *const NOTCONFIGURED = "*** This mailbox is not configured yet, please try again later.";
const char *const BUSYTEXT = "*** Mailbox busy, please try again later.";

bool linkdown(int ch) { return (l2_driver()->state(l2tab[ch].handle) & 7) <= 1; }

// When a link went down, tick + 1 of the first pass that saw it (0: up).
uint32_t downseen[L2CHANS];

// Whether a task still works on the channel.
bool chantask(int ch)
{
    for (int i = 1; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->channel == ch)
            return true;
    return false;
}

// A session whose link went down is ended once its task has acted on every
// byte the link delivered, that is when it comes back for more input and
// finds none: a command or a message sent just before the close is still
// carried out. A task that does not read again is ended after a grace time.
// A task that has ended (a user's QUIT) leaves nothing to wait for: its
// channel is free at once.
bool session_done(int ch)
{
    if (!chantask(ch)) {
        downseen[ch] = 0;
        return true;
    }
    uint32_t now = ticks() + 1;
    if (!downseen[ch]) {
        downseen[ch] = now;
        l2_rxwatch(ch);
    }
    if (!l2_rxdry(ch) && now - downseen[ch] < DOWNGRACE_TICKS)
        return false;
    downseen[ch] = 0;
    return true;
}

// One pass over the channels: each free channel is offered to the own calls
// in turn; a call without a waiting link moves the turn on.
void pass()
{
    const char *calls[4];
    int ncalls = 0;
    for (auto &call : cfg.mycall)
        if (call[0])
            calls[ncalls++] = call;
    // Until the configuration is read, callers wait for the own calls.
    if (inittime)
        l2_driver()->owncalls(calls, ncalls, NOTCONFIGURED);
    int turn = 0;
    bool freeleft = false;
    for (int ch = 1; ch <= L2LAST; ch++) {
        l2chan &c = l2tab[ch];
        if (c.state == CH_FREE && turn < ncalls) {
            char text[80];
            bool room = (uint64_t)mem_avail_kb() * 1024 > MINFREE;
            if (room)
                l2_accept(calls[turn], ch, text);
            if (room && c.handle) {
                text[30] = 0;
                downseen[ch] = 0;
                l2_takechan(ch, CH_BOUND);
                if (newtask(TF_SESSION, (int16_t)ch, boxusertask, text) < 0)
                    l2_chanrefuse(ch, BUSYTEXT);
            } else {
                if (!room)
                    l2_refuse(calls[turn], BUSYTEXT);
                turn++;   // the next call tries the next free channel
            }
        } else if (c.state == CH_BOUND && linkdown(ch)) {
            if (!session_done(ch))
                continue;
            l2_freechan(ch);
            killport(ch);
            beep(3);
        } else if (c.state == CH_OUT && linkdown(ch)) {
            l2_freechan(ch);
            taskport0(ch);
        }
        freeleft |= c.state == CH_FREE;
    }
    // No channel left: every caller still waiting is turned away now.
    if (!freeleft)
        for (int i = 0; i < ncalls; i++)
            while (l2_refuse(calls[i], LINK_FULLTEXT)) {
            }
}

void shutdown()
{
    mbtalk("SYSTEM", "ALL", "Mailbox shutdown.");
    trace(1, 0, "logind", "stop V1.06 DOS (%s)", stoptext ? stoptext : "");
    wdelay(timer_len(447));
    for (int ch = 1; ch <= L2LAST; ch++)
        if (l2tab[ch].state == CH_OUT || l2tab[ch].state == CH_BOUND)
            killport(ch);
    for (int ch = 1; ch <= L2LAST; ch++)
        l2_close(ch);
    wdelay(timer_len(347));
    schedstop = 1;
}
} // namespace

void logind(char *)
{
    settaskfn("logind");
    l2_count = (int16_t)init_tnc();
    if (!l2_count) {
        trace(0, 0, "logind", "l2 absent");
        return;
    }
    while (!stopreq) {
        if (!linksheld)
            pass();
        wdelay(66);
    }
    shutdown();
}
