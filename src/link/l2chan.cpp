// The link channels: the table of 73 channels over the link driver
// (platform/linkdrv.h), byte-wise receive out of the driver's frames with a
// one-byte look-ahead, transmit credit, lines, pushes, connects out
// (`makeconn`), disconnects, UI frames and the accepting of incoming links
// for the login daemon (link/logind.cpp).
//
// Every operation acts on the current task's channel (task_t.channel) unless
// a channel is named.
//
// Line ends: callers end lines with CR (packet terminals, mailboxes), CR LF or
// CR NUL (telnet) or LF (netcat, scripts). Each of them ends exactly one line:
// the byte that ended a line is remembered, and the second byte of a two-byte
// line end (LF or NUL after CR, CR after LF) is dropped by the next read, so it
// is never an empty line nor waiting input. Binary reads (`l2_getb`) keep
// every byte, except the LF or NUL that completes the line end of the line
// read just before on a link known to send two-byte line ends. Text output to
// a telnet-style caller ends its lines with CR LF (termio.cpp).
//
// A task that waits for its link (input, credit, a connect or a disconnect) is
// woken by `l2_poll` as soon as the driver has news for that link, so the
// intervals below are only the longest waits. A reader waiting for input on a
// link that is up waits longest (INPUT_MS): the driver reports every byte and
// the end of the link, and an idle user should cost the box nothing.
#include "link/l2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "link/termio.h"

l2chan l2tab[L2CHANS];
int16_t l2_present;
int16_t l2_count;
uint8_t flex_kind;

namespace {
uint8_t lookbyte[L2CHANS], lookflag[L2CHANS];
uint8_t tailbyte[L2CHANS];        // the CR or LF that ended the last line read, until the next byte
// In tailbyte: a CR NUL line end is complete; only further NULs of telnet's
// padding are dropped by text reads, and a binary read keeps every byte.
constexpr uint8_t PADNUL = 1;
uint8_t pairs[L2CHANS];           // the link was seen to end lines with CR LF or CR NUL
uint8_t rxdry[L2CHANS];           // the last read of the channel found nothing
int16_t waiter[L2CHANS];          // id + 1 of the task waiting on the channel's link
int16_t connector[L2CHANS];       // id + 1 of the task whose connect holds the channel
linkdrv nodriver;
std::unique_ptr<linkdrv> owned;
linkdrv *drv = &nodriver;
bool registered_tnc;              // init_tnc ran (and registered tnc_exit)
bool given;                       // a test handed the driver in

constexpr uint16_t INPUT_MS = 10000;

int mych()
{
    int ch = curtask ? curtask->channel : 0;
    return ch > 0 && ch < L2CHANS ? ch : 0;
}

// A wait for the channel's link: ends early when the driver has news for it.
// Non-zero when the task could not wait.
int chanwait(int ch, uint16_t ms)
{
    waiter[ch] = (int16_t)(curtid + 1);
    int r = wdelay(ms);
    waiter[ch] = 0;
    return r;
}

bool isdown(uint16_t handle) { return (drv->state(handle) & 7) <= 1; }

// The caller of the channel's link ended his call line telnet-style.
bool telnetlink(int ch) { return l2tab[ch].handle && drv->telnetstyle(l2tab[ch].handle); }

void drvlog(int level, const char *text) { trace(level, 0, "linkdrv", "%s", text); }

void attach(linkdrv *d)
{
    drv = d ? d : &nodriver;
    l2_present = drv->present();
    memset(l2tab, 0, sizeof l2tab);
    memset(lookbyte, 0, sizeof lookbyte);
    memset(lookflag, 0, sizeof lookflag);
    memset(tailbyte, 0, sizeof tailbyte);
    memset(pairs, 0, sizeof pairs);
    memset(rxdry, 0, sizeof rxdry);
    memset(waiter, 0, sizeof waiter);
    memset(connector, 0, sizeof connector);
    l2_count = l2_present ? L2LAST + 1 : 0;
}
} // namespace

linkdrv *l2_driver() { return drv; }

void l2_usedriver(linkdrv *d)
{
    owned.reset(d);
    given = d != nullptr;
    attach(d);
}

int init_tnc()
{
    if (!registered_tnc) {
        atexit(tnc_exit);
        registered_tnc = true;
    }
    if (!given)
        owned.reset(linkdrv_open("linkdrv.qvl", drvlog));
    attach(owned.get());
    if (!l2_present)
        return 0;
    flex_kind = (uint8_t)drv->kind();
    trace(0, 0, "init_tnc", "FlexNet %s", drv->version());
    return l2_count;
}

std::string l2_listening() { return drv->listening(); }
std::string l2_nolinks() { return drv->nolinks(); }
bool l2_opened() { return registered_tnc; }

void tnc_exit()
{
    if (drv->present()) {
        if (drv->monitor(2))
            drv->monitor(0);
        drv->stop();
    }
    given = false;
    attach(nullptr);
    owned.reset();
}

void l2_poll()
{
    if (!l2_present)
        return;
    drv->poll();
    for (int ch = 1; ch <= L2LAST; ch++)
        if (waiter[ch] && l2tab[ch].handle && drv->news(l2tab[ch].handle))
            t_wake(waiter[ch] - 1);
}

void flex_addrtext(const uint8_t *addr, char *out)
{
    int n = 0;
    for (int i = 0; i < 6; i++) {
        uint8_t c = addr[i];
        if (c < 0x20) {
            out[n++] = '^';
            out[n++] = (char)(c + 64);
        } else if (c != ' ' && c != ',')
            out[n++] = (char)c;
    }
    out[n] = 0;
    if (addr[6] & 15)
        snprintf(out + n, 4, "-%d", addr[6] & 15);
}

// ---- receiving

int l2_rxbyte()
{
    if (!l2_present) {
        wdelay(341);
        return '\r';
    }
    l2chan &c = l2tab[mych()];
    if (!c.frame || c.rdidx >= c.frame->len) {
        c.frame = c.handle ? drv->rxframe(c.handle) : nullptr;
        c.rdidx = 0;
    }
    if (!c.frame) {
        rxdry[mych()] = 1;
        return -1;
    }
    rxdry[mych()] = 0;
    int b = c.frame->data[c.rdidx++];
    if (c.rdidx >= c.frame->len) {
        drv->command(LC_CONSUMED, c.handle);
        c.frame = nullptr;
    }
    return b;
}

void l2_rxwatch(int ch)
{
    if (ch > 0 && ch < L2CHANS)
        rxdry[ch] = 0;
}
bool l2_rxdry(int ch) { return ch > 0 && ch < L2CHANS && rxdry[ch] && !lookflag[ch]; }

namespace {
// Whether byte b, the next one after a line's end, still belongs to that line
// end: LF or NUL after CR (NULs after CR NUL too), CR after LF. Any other byte
// uses the remembered end up.
bool tailpart(int ch, int b)
{
    uint8_t t = tailbyte[ch];
    tailbyte[ch] = 0;
    if (t == '\r' && (b == '\n' || b == 0)) {
        pairs[ch] = 1;
        if (b == 0)
            tailbyte[ch] = PADNUL;   // telnet pads with NULs: CR NUL NUL is one line end
        return true;
    }
    if (t == PADNUL && b == 0) {
        tailbyte[ch] = PADNUL;
        return true;
    }
    return t == '\n' && b == '\r';
}

// The next byte of the channel, the look-ahead first; waits until one
// arrives, pushing unsent output before each wait so that every answer is out
// before the box waits for the next input.
int nextbyte(int ch)
{
    if (lookflag[ch]) {
        lookflag[ch] = 0;
        return lookbyte[ch];
    }
    for (;;) {
        int b = l2_rxbyte();
        if (b >= 0)
            return b;
        if (l2tab[ch].unsent)
            l2_send();
        // No link left to wait for (or a task that cannot wait): as without a
        // driver, a CR after a while, so that line readers end.
        if (!l2tab[ch].handle || isdown(l2tab[ch].handle) || chanwait(ch, INPUT_MS)) {
            wdelay(341);
            return '\r';
        }
    }
}
} // namespace

int l2_kbhit()
{
    if (!l2_present)
        return 0;
    int ch = mych();
    for (;;) {
        if (!lookflag[ch]) {
            int b = l2_rxbyte();
            if (b < 0)
                return 0;
            lookbyte[ch] = (uint8_t)b;
            lookflag[ch] = 1;
        }
        if (!tailbyte[ch] || !tailpart(ch, lookbyte[ch]))
            break;
        lookflag[ch] = 0;
    }
    return lookbyte[ch] == '\r' || lookbyte[ch] == '\n' ? 13 : 1;
}

int l2_peek() { return l2_kbhit() ? lookbyte[mych()] : -1; }

int l2_getc()
{
    int ch = mych();
    for (;;) {
        int b = nextbyte(ch);
        if (tailbyte[ch] && tailpart(ch, b))
            continue;
        if (b == '\r' || b == '\n')
            tailbyte[ch] = (uint8_t)b;
        return b;
    }
}

int l2_getb()
{
    int ch = mych();
    for (;;) {
        int b = nextbyte(ch);
        if (uint8_t t = tailbyte[ch]) {
            tailbyte[ch] = 0;
            if (t == '\r' && (b == '\n' || b == 0) && (pairs[ch] || telnetlink(ch)))
                continue;
        }
        return b;
    }
}

int l2_getline(char *buf, int n, int flag)
{
    int limit = abs(n);
    bool semicolon = n < 0 && flag;
    int ch = mych();
    if (l2tab[ch].unsent && !l2_kbhit())
        l2_send();
    int len = 0;
    while (len < limit) {
        int b = l2_getc();
        if (b == 0)
            continue;
        if (semicolon && b == ';')
            break;
        if (b == '\r' || b == '\n') {
            if (!flag)
                buf[len++] = '\n';
            break;
        }
        buf[len++] = (char)b;
    }
    buf[len] = 0;
    return len;
}

int l2_waitinput(uint16_t ms)
{
    int ch = mych();
    if (!l2_present || !ch)
        return wdelay(ms);
    if (l2tab[ch].unsent)
        l2_send();
    if (l2_kbhit())
        return 0;
    // A link that is gone brings nothing more: the whole time is waited.
    if (!l2tab[ch].handle || isdown(l2tab[ch].handle))
        return wdelay(ms);
    return chanwait(ch, ms);
}

int l2_crlf()
{
    int ch = mych();
    return l2_present && ch && telnetlink(ch);
}

void l2_flushrx()
{
    if (!l2_present)
        return;
    while (l2_rxbyte() >= 0) {
    }
}

// ---- sending

int l2_txroom()
{
    if (!l2_present)
        return 0;
    l2chan &c = l2tab[mych()];
    if (!c.handle)
        return 0;
    if (c.credit == 0 && drv->txcredit(c.handle, FRAMEMAX))
        c.credit = FRAMEMAX;
    return c.credit;
}

void l2_putc(int b)
{
    int ch = mych();
    l2chan &c = l2tab[ch];
    if (!l2_present || !c.handle)
        return;
    c.unsent = 1;
    while (c.credit == 0 && l2_txroom() == 0)
        if (chanwait(ch, 167))
            break;   // a task that cannot wait queues anyway
    drv->txbyte(c.handle, (uint8_t)b);
    if (c.credit)
        c.credit--;
}

void l2_send()
{
    if (cursession)
        cursession->pushcnt = 0;
    l2chan &c = l2tab[mych()];
    c.unsent = 0;
    c.credit = 0;
    if (l2_present && c.handle)
        drv->command(LC_PUSH, c.handle);
}

// ---- links

void l2_takechan(int ch, uint8_t state)
{
    l2chan &c = l2tab[ch];
    c.state = state;
    c.credit = 0;
    c.unsent = 0;
    c.frame = nullptr;
    c.rdidx = 0;
    lookbyte[ch] = lookflag[ch] = rxdry[ch] = tailbyte[ch] = pairs[ch] = 0;
}

void l2_freechan(int ch)
{
    // The driver forgets the link once it is down.
    if (l2_present && l2tab[ch].handle)
        drv->command(LC_RELEASE, l2tab[ch].handle);
    l2tab[ch].state = CH_FREE;
    l2tab[ch].handle = 0;
}

int l2_refuse(const char *owncall, const char *text)
{
    if (!l2_present)
        return 0;
    uint16_t h = drv->incoming(owncall);
    if (!h)
        return 0;
    drv->refuse(h, text);
    return 1;
}

void l2_chanrefuse(int ch, const char *text)
{
    l2chan &c = l2tab[ch];
    if (!l2_present || !c.handle)
        return;
    for (const char *p = text; *p; p++)
        drv->txbyte(c.handle, (uint8_t)*p);
    drv->txbyte(c.handle, '\r');
    if (telnetlink(ch))
        drv->txbyte(c.handle, '\n');
    drv->command(LC_PUSH, c.handle);
    drv->command(LC_DISC, c.handle);
    l2_freechan(ch);
}

namespace {
// The own call with its SSID raised by one (SSID 15 is followed by "-0").
void next_ssid(char *call, size_t size)
{
    char *dash = strchr(call, '-');
    if (dash) {
        int n = atoi(dash + 1) % 16;
        snprintf(dash, size - (size_t)(dash - call), "-%d", (n + 1) % 16);
    } else {
        size_t len = strlen(call);
        snprintf(call + len, size - len, "-1");
    }
}
} // namespace

void l2_close(int channel)
{
    if (l2_present && channel > 0 && channel < L2CHANS && l2tab[channel].handle)
        drv->command(LC_DISC, l2tab[channel].handle);
}

int l2_disc(int wait)
{
    int ch = mych();
    if (!ch || !l2_present)
        return 0;
    l2chan &c = l2tab[ch];
    if (wait)
        c.state = CH_DISC;
    if (c.handle)
        drv->command(LC_DISC, c.handle);
    if (!wait)
        return 0;
    while (c.handle && !isdown(c.handle))
        if (chanwait(ch, 244))
            break;
    l2_freechan(ch);
    // The channel is free for the next link now: the task lets go of its
    // number, or its end would disconnect whoever gets the channel next.
    curtask->channel = 0;
    return 0;
}

namespace {
// At a task's end: a connect it was still waiting for gives its channel up,
// which would otherwise stay reserved for good.
void drop_connect(void *)
{
    for (int ch = 1; ch <= L2LAST; ch++)
        if (connector[ch] == curtid + 1) {
            connector[ch] = 0;
            if (l2tab[ch].state == CH_CONNECTING) {
                if (l2tab[ch].handle)
                    drv->command(LC_DISC, l2tab[ch].handle);
                l2_freechan(ch);
            }
        }
}

void watch_connect(int ch)
{
    connector[ch] = (int16_t)(curtid + 1);
    for (int i = 0; i < curtask->atkillcnt; i++)
        if (curtask->atkill[i] == drop_connect)
            return;
    atkill2(drop_connect, nullptr);
}
} // namespace

int makeconn(const char *owncall, const char *dest)
{
    settaskfn("makeconn");
    char work[16], to[84];
    snprintf(work, sizeof work, "%s", owncall);
    snprintf(to, sizeof to, "%s", dest);
    strupr_ascii(work);
    strupr_ascii(to);
    if (!l2_present)
        return 0;
    for (int reports = 0;; reports++) {
        flexconn req{};
        drv->makereq(req, work, to);
        uint16_t h = drv->findlink(req);
        if (!h)
            break;
        trace(0, 0, "incssid", "%s>%s", work, to);
        if (reports == 16)
            return 0;
        if (isdown(h))
            drv->command(LC_RELEASE, h);
        else
            next_ssid(work, sizeof work);
    }
    if (curtask->channel > 0) {
        trace(2, 0, "makeconn", "port busy");
        return 0;
    }
    int ch = 2;
    while (ch <= L2LAST && l2tab[ch].state != CH_FREE)
        ch++;
    if (ch > L2LAST) {
        trace(0, 0, "makeconn", "no port");
        return 0;
    }
    l2chan &c = l2tab[ch];
    l2_takechan(ch, CH_CONNECTING);
    watch_connect(ch);
    flexconn req{};
    drv->makereq(req, work, to);
    req.request = 1;
    c.handle = drv->newconn(req);
    drv->command(LC_CONNECT, c.handle);
    while (c.state == CH_CONNECTING) {
        int s = drv->state(c.handle) & 7;
        if (s <= 1) {
            l2_freechan(ch);
            trace(0, 0, "makeconn", "fail %s", to);
        } else if (s >= LS_UP) {
            curtask->channel = (int16_t)ch;
            c.state = CH_OUT;
            trace(0, 0, "makeconn", "ok %s", to);
        } else {
            chanwait(ch, 245);
            if (stopcheck()) {
                drv->command(LC_DISC, c.handle);
                l2_freechan(ch);
                connector[ch] = 0;
                return 0;
            }
        }
    }
    connector[ch] = 0;
    return c.state == CH_OUT && curtask->channel == ch;
}

void l2_accept(const char *owncall, int channel, char *out)
{
    out[0] = 0;
    l2chan &c = l2tab[channel];
    c.handle = drv->incoming(owncall);
    if (!c.handle)
        return;
    if (channel == 0) {
        drv->command(LC_REJECT, c.handle);
        c.handle = 0;
        return;
    }
    if (const flexconn *fc = drv->conninfo(c.handle)) {
        char a[16];
        flex_addrtext(fc->call1, a);
        // A caller whose call (without its SSID) is no call sign gets the
        // same one line as a call line that names no call at all.
        char call[16];
        snprintf(call, sizeof call, "%s", a);
        strrepl1(call, '-', 0);
        if (!call_ok(call)) {
            trace(0, 0, "logind", "%s - invalid call", a);
            drv->refuse(c.handle, "invalid call");
            c.handle = 0;
            return;
        }
        int n = snprintf(out, 80, "%s", a);
        if (fc->ndigi > 0 && fc->ndigi <= MAXDIGI) {
            char last[16], first[16];
            flex_addrtext(fc->digi[fc->ndigi - 1], last);
            flex_addrtext(fc->digi[0], first);
            snprintf(out + n, 80 - n, " %s %s", last, first);
        }
    }
    drv->command(LC_ACCEPT, c.handle);
    bool gone = isdown(c.handle);
    for (int ch = 1; ch <= L2LAST && !gone; ch++)
        gone = ch != channel && l2tab[ch].handle == c.handle;
    if (gone) {
        c.handle = 0;
        out[0] = 0;
    }
}

void l2_settask()
{
    if (!curtask)
        return;
    curtask->inkind = curtask->outkind = IO_LINK;
    int ch = mych();
    if (ch && l2tab[ch].state == CH_OUT)
        l2tab[ch].state = CH_BOUND;
}

void l2_peercall(char *out)
{
    out[0] = 0;
    int ch = mych();
    const flexconn *fc = ch && l2_present && l2tab[ch].handle ? drv->conninfo(l2tab[ch].handle) : nullptr;
    if (fc)
        flex_addrtext(fc->call2, out);
}

void l2_sendui(const char *addr, const char *data)
{
    char a[84];
    snprintf(a, sizeof a, "%s", addr);
    size_t cut = strcspn(a, " ,");
    const char *rest = a[cut] ? a + cut + 1 : "";
    a[cut] = 0;
    if (!l2_present)
        return;
    flexconn req{};
    if (drv->makereq(req, a, rest) != 0) {
        trace(2, 0, "l2_sendui", "bad address %s", addr);
        return;
    }
    req.request = 1;
    req.pid = 0xF0;
    req.type = FT_UI;
    req.command = 1;
    req.poll = 0;
    req.sent = 1;
    req.len = (uint16_t)strlen(data);
    req.data = (const uint8_t *)data;
    drv->sendui(req);
}

void l2_resetall()
{
    if (!l2_present)
        return;
    for (int ch = 1; ch <= L2LAST; ch++)
        if (l2tab[ch].state != CH_FREE && l2tab[ch].handle)
            drv->command(LC_RESET, l2tab[ch].handle);
}

int l2_isup()
{
    int ch = mych();
    return l2_present && ch && l2tab[ch].handle && (drv->state(l2tab[ch].handle) & 7) >= LS_UP;
}

int l2_rawmax() { return FRAMEMAX - 1; }
