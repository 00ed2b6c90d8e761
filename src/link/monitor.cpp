// The frame monitor task "Monitor", the sysop's monitor setting (TNC TRACE),
// the driver line of VERSION, and the task that sends a configuration to a
// FlexNet node.
//
// The monitor shows every frame the driver offers while the filter in
// `montrace` is set. Without a driver the task only waits and, at shutdown,
// ends the scheduler itself (no login daemon does it then); with a driver the
// login daemon carries out the stop.
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "platform/timers.h"

uint8_t montrace[MONFILTER];

namespace {
constexpr uint16_t OWN_BLOCK = 0xFFFF;   // owner word of a monitor block this program set up

uint16_t block_owner(linkdrv *d)
{
    const uint8_t *b = d->monblock();
    return (uint16_t)(b[MONFILTER] | b[MONFILTER + 1] << 8);
}

bool block_ours_or_free(linkdrv *d)
{
    uint16_t o = block_owner(d);
    return o == 0 || o == OWN_BLOCK;
}

// Starts the monitor with the filter of `montrace`; true when it runs.
bool monitor_start(linkdrv *d)
{
    if (!block_ours_or_free(d))
        return false;
    uint8_t *b = d->monblock();
    memcpy(b, montrace, MONFILTER);
    b[MONFILTER] = b[MONFILTER + 1] = 0xFF;
    return d->monitor(1) != 0;
}

// Data bytes of a monitored frame: BEL as '#', CR as a line end; a line end
// that comes last is held back (the next frame begins with one).
void monitor_bytes(const uint8_t *data, int from, int len)
{
    for (int i = from; i < len; i++) {
        int c = data[i] == '\r' ? '\n' : data[i] == 7 ? '#' : data[i];
        if (c == '\n' && i == len - 1)
            break;
        put_char(c);
    }
}

const char *frame_type(const flexconn &f, char *buf, size_t size)
{
    switch (f.type) {
    case FT_I: snprintf(buf, size, "I%d%d", f.nr, f.ns); return buf;
    case FT_RR: snprintf(buf, size, "RR%d", f.nr); return buf;
    case FT_RNR: snprintf(buf, size, "RNR%d", f.nr); return buf;
    case FT_REJ: snprintf(buf, size, "REJ%d", f.nr); return buf;
    case FT_SABM: return "SABM";
    case FT_DISC: return "DISC";
    case FT_DM: return "DM";
    case FT_UA: return "UA";
    case FT_FRMR: return "FRMR";
    case FT_UI: return "UI";
    }
    return "??";
}
} // namespace

void monitor_print(const flexconn &f)
{
    char a[16], type[16];
    flex_addrtext(f.call2, a);
    putf("\n%c%d %s", f.sent ? 'T' : 'R', f.port, a);
    for (int i = 0; i < f.ndigi && i < MAXDIGI; i++) {
        flex_addrtext(f.digi[i], a);
        putf("/%s%s", a, i < f.passed ? "*" : "");
    }
    flex_addrtext(f.call1, a);
    putf(">%s>%s", a, frame_type(f, type, sizeof type));
    putf(f.command ? (f.poll ? ",P" : ",C") : (f.poll ? ",F" : ",R"));
    bool info = f.type == FT_I || f.type == FT_UI;
    if (info)
        putf(",%02X", f.pid);
    if (f.dama)
        putf(",DAMA");
    int len = f.data ? f.len : 0;
    if (info && (f.pid == 0xCC || f.pid == 0xCD)) {
        putf(" <TCP/IP>");
        monitor_bytes(f.data, 40, len);
        return;
    }
    if (len > 40) {
        int odd = 0;
        for (int i = 0; i < 40; i++)
            odd += f.data[i] > 'z' || f.data[i] < ' ';
        if (odd > 10) {
            putf("\n<BIN %d Bytes>", len);
            return;
        }
    }
    if (len > 0) {
        put_char('\n');
        monitor_bytes(f.data, 0, len);
    }
}

void l2sim(char *name)
{
    settaskfn("l2sim");
    if (curwin) {
        curwin->x1 = 0;
        curwin->y1 = 1;
        curwin->x2 = 30;
        curwin->y2 = (int16_t)(scr_rows / 3);
        preparewin(win_redraw, name, (uint16_t)(scr_rows * 50));
    }
    memset(montrace, 0, sizeof montrace);
    wdelay(timer_len(1345));
    bool running = false;
    while (!stopreq) {
        if (!l2_present) {
            running = false;
            wdelay(timer_len(548));
            continue;
        }
        linkdrv *d = l2_driver();
        if (running && !montrace[3]) {
            if (block_owner(d) == OWN_BLOCK)
                d->monitor(0);
            running = false;
        } else if (montrace[3] &&
                   (!running || !d->monitor(2) || memcmp(d->monblock(), montrace, MONFILTER) != 0)) {
            // Started, restarted when the driver stopped it, and started anew
            // with a filter the sysop changed meanwhile.
            running = monitor_start(d);
        }
        if (!running) {
            wdelay(299);
            continue;
        }
        const flexconn *f = d->monframe();
        if (!f) {
            wdelay(279);
            continue;
        }
        monitor_print(*f);
        d->monitor(4);
        waitevent(EV_SWITCH);
    }
    if (l2_present && block_owner(l2_driver()) == OWN_BLOCK)
        l2_driver()->monitor(0);
    wclose();
    if (l2_present)
        return;
    trace(1, 0, "l2sim", "stop V1.06 DOS (%s)", stoptext ? stoptext : "");
    schedstop = 1;
}

void tnc_trace(char *arg)
{
    static const char *const words[] = {"TRACE", "TXDELAY", "MODE", nullptr};
    const char *cursor = arg;
    if (kwlookup(words, &cursor, 0) != 1) {
        putf("Syntax: tnc trace <value>\n");
        return;
    }
    uint16_t mask;
    if (*cursor >= '0' && *cursor <= '9') {
        // 16 bits: only ports 0 to 15 have a bit; a larger value selects none.
        long port = strtol(cursor, nullptr, 10);
        mask = port < 16 ? (uint16_t)(1u << port) : 0;
    } else if (*cursor == '-')
        mask = 0xFFFF;
    else {
        montrace[3] = 0;
        putf("TRACE off\n");
        return;
    }
    montrace[0] = (uint8_t)mask;
    montrace[1] = (uint8_t)(mask >> 8);
    montrace[3] = 3;
    putf("TRACE 0x%04X\n", mask);
}

void tnc_info()
{
    if (!l2_present) {
        putf("-\n");
        return;
    }
    putf("FlexNet V%s %s\n", l2_driver()->version(), flex_kind == 1 ? "mini" : "digi");
}

void cfgflex(char *dest)
{
    settaskfn("cfgflex");
    char to[30];
    snprintf(to, sizeof to, "%s", dest ? dest : "");
    trace(0, 0, "cfgflex", "connect %s", to);
    settimeout(1);
    settaskcmd("Connect");
    if (!makeconn(cfg.mycall[1], to))
        return;
    l2_settask();
    if (cursession)
        cursession->call[0] = 0;
    int lines = 0;
    if (FILE *in = s_fopen("cfgflex.qvl", "lrt")) {
        trace(0, 0, "cfgflex", "sending %s", "cfgflex.qvl");
        settaskcmd("TX cfg_file");
        for (int c; (c = fgetc(in)) != EOF;) {
            l2_flushrx();
            settimeout(1);
            waitevent(EV_TURN);
            put_char(c);
            lines += c == '\n';
        }
        putf("\n\n");
        s_fclose(in);
        trace(0, 0, "cfgflex", "receive %s", "cfgflex.out");
        settaskcmd("RX cfg_result");
        if (FILE *out = s_fopen("cfgflex.out", "lwt")) {
            char line[300];
            // The timeout is not renewed here: a node that stops answering
            // ends the task after a minute, with what came in the file.
            // A node that hung up ends it too, once what it sent was read.
            while (lines > 0 && (l2_isup() || input_waiting())) {
                get_line(line, 299, 1);
                if (!strncmp(line, "=>", 2))
                    lines--;
                else if (!strncmp(line, "***", 3))
                    lines = 0;
                fputs(line, out);
                fputc('\n', out);
            }
            s_fclose(out);
        }
    }
    settaskcmd("Delay");
    for (int i = 0; i < timer_len(100); i++) {
        wdelay(226);
        l2_flushrx();
    }
    mblogout(0);
    l2_disc(1);
}
