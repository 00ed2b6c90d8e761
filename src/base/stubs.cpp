// Stand-ins for base routines that later work builds in full; each says which.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/config.h"
#include "base/datetime.h"
#include "platform/clock.h"

config_t cfg;

// --- configuration: stand-in until init.qvl is read and written -------------
void cfg_clear() { memset(&cfg, 0, sizeof cfg); }

void init_defaults()
{
    cfg.tracelevel = 1;
    cfg.watchdog = 6;
    cfg.usvsense = 0;
    cfg.timeoutwarning = 1;
    cfg.crtsave = 0;
    cfg.scrolldelay = 1;
    strcpy(cfg.boxaddress, "MYCALL.#BAY.DEU.EU");
    strcpy(cfg.boxcall, "MYCALL");
    strcpy(cfg.infopath, "info");
}

// --- date and time: stand-in until the date-and-time work ------------------
// The program clock is the host's UTC clock plus the host zone's offset;
// only layouts 4 and 11 are built here.
namespace {
long zone_offset()
{
    static long off = [] {
        time_t t = time(nullptr);
        struct tm lt;
        localtime_r(&t, &lt);
        return lt.tm_gmtoff;
    }();
    return off;
}

void civil(uint32_t t, int &y, int &mo, int &d, int &h, int &mi, int &s)
{
    long days = (long)(t / 86400);
    long rem = (long)(t % 86400);
    h = (int)(rem / 3600);
    mi = (int)(rem / 60 % 60);
    s = (int)(rem % 60);
    // days since 1970-01-01 to a civil date
    long z = days + 719468;
    long era = z / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    mo = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = (int)(yoe + era * 400 + (mo <= 2));
}
} // namespace

uint32_t now_utc() { return (uint32_t)time(nullptr); }

uint32_t mono_time() { return (uint32_t)(mono_ms() / 1000); }

void datestr_r(char *buf, uint32_t t, int layout)
{
    buf[0] = 0;
    long off = zone_offset();
    char L = off ? 'l' : 'z';
    int y, mo, d, h, mi, s;
    civil((uint32_t)((long long)t + off), y, mo, d, h, mi, s);
    if (layout == 4)
        snprintf(buf, 40, "%02d:%02d:%02d%c", h, mi, s, L);
    else if (layout == 11)
        snprintf(buf, 40, "%02d.%02d.%02d %02d:%02d:%02d%c", d, mo, y % 100, h, mi, s, L);
}

const char *datestr(uint32_t t, int layout)
{
    static char buf[4][40];
    static int n;
    char *b = buf[n++ & 3];
    datestr_r(b, t, layout);
    return b;
}

// --- file routines and options: stand-ins until the file-routines work -------
// filedel deletes at once without waiting for other users of the file;
// parse_opts knows only the letters S, A, T and N (switched on, each in a
// word of its own or grouped after one '-'), which the memory list needs.
#include "base/fileutil.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "platform/files.h"

int filedel(const char *path) { return pf_remove(path); }

uint32_t parse_opts(char *arg)
{
    uint32_t set = 0;
    for (char *p = arg; *p; p++) {
        if (*p != '-' || (p != arg && p[-1] != ' '))
            continue;
        char *dash = p;
        while (p[1] && strchr("satnSATN", p[1])) {
            set |= 1u << ((p[1] | 0x20) - 'a');
            p[1] = ' ';
            *dash = ' ';
            p++;
        }
    }
    if (cursession) {
        cursession->optset = set;
        cursession->optkeep = 0xFFFFFFFFu;
    }
    return 0xFFFFFFFFu;
}
