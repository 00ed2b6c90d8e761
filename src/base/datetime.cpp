// Date and time: the PC clock and its monotonic form, UTC from the configured
// offsets and the European summer-time rule, the 19 text layouts, durations,
// dates typed by users and DOS file stamps.
//
// The PC clock is the host's UTC clock plus an offset kept here; nothing ever
// sets the host clock. Calendar fields are computed with plain integer
// arithmetic, never through the C library's zone code: the host's TZ cannot
// reach a result, and the text routines neither allocate nor lock, which the
// watchdog thread and the stack-fault handler rely on. The clock state is kept
// in lock-free atomics for the same readers.
#include "base/datetime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config.h"
#include "base/texts.h"
#include "link/termio.h"
#include "platform/clock.h"

namespace {
// --- calendar arithmetic (proleptic Gregorian, days since 1970-01-01) ---------
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Breaks a value down; false when it lies outside the u32 range.
bool breakdown(int64_t t, struct tm *out)
{
    if (t < 0 || t > (int64_t)UINT32_MAX)
        return false;
    int64_t days = t / 86400;
    int64_t rem = t % 86400;
    memset(out, 0, sizeof *out);
    out->tm_hour = (int)(rem / 3600);
    out->tm_min = (int)(rem / 60 % 60);
    out->tm_sec = (int)(rem % 60);
    out->tm_wday = (int)((days + 4) % 7);   // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = (int)(doy - (153 * mp + 2) / 5 + 1);
    int m = (int)(mp < 10 ? mp + 3 : mp - 9);
    int64_t y = yoe + era * 400 + (m <= 2);
    out->tm_year = (int)(y - 1900);
    out->tm_mon = m - 1;
    out->tm_mday = d;
    out->tm_yday = (int)(days - days_from_civil(y, 1, 1));
    return true;
}

int64_t mk_time64(const struct tm &tm)
{
    int64_t y = (int64_t)tm.tm_year + 1900 + tm.tm_mon / 12;
    int m = tm.tm_mon % 12;
    if (m < 0) {
        m += 12;
        y--;
    }
    int64_t days = days_from_civil(y, m + 1, 1) + tm.tm_mday - 1;
    return days * 86400 + (int64_t)tm.tm_hour * 3600 + (int64_t)tm.tm_min * 60 + tm.tm_sec;
}

uint32_t clamp_u32(int64_t v) { return v < 0 ? 0 : v > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)v; }

// --- the PC clock ---------------------------------------------------------------
std::atomic<bool> clock_ready{false};
std::atomic<int64_t> pc_offset{0};      // PC clock minus host UTC
std::atomic<uint32_t> fake_host{0};

int64_t host_utc()
{
    if (uint32_t f = fake_host)
        return f;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

// "yyyymmddhhmmss" as a clock value, -1 when it is not a valid date and time.
int64_t parse_clock14(const char *s)
{
    if (strlen(s) != 14)
        return -1;
    int v[6] = {0}, w[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0, k = 0; i < 6; i++)
        for (int j = 0; j < w[i]; j++, k++) {
            if (s[k] < '0' || s[k] > '9')
                return -1;
            v[i] = v[i] * 10 + (s[k] - '0');
        }
    if (v[0] < 1970 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return -1;
    struct tm tm{};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    int64_t t = mk_time64(tm);
    return t > (int64_t)UINT32_MAX ? -1 : t;
}

// --- monotonic clock state --------------------------------------------------------
constexpr uint32_t MONO_TICKS = 17;     // read the PC clock at most once a second
std::atomic<bool> mono_started{false};
std::atomic<int64_t> mono_last{0};      // last PC clock reading
std::atomic<int64_t> mono_off{0};       // seconds added to bridge a backward step (>= 0)
std::atomic<int64_t> mono_change{0};    // PC clock at the last change of mono_off
std::atomic<uint32_t> mono_tick{0};     // tick count at the last reading

bool summer_at(uint32_t clockvalue)
{
    struct tm tm;
    if (!breakdown(clockvalue, &tm))
        return false;
    int day = tm.tm_mday, wd = tm.tm_wday;
    switch (tm.tm_mon) {
    case 3: case 4: case 5: case 6: case 7: case 8:
        return true;
    case 2:   // from the Sunday on or after the 24th, 02:00
        return day >= 24 && 31 - day <= 7 - wd && !(wd == 0 && tm.tm_hour < 2);
    case 9:   // until the Sunday on or after the 22nd, 04:00
        return !(day >= 22 && 30 - day <= 7 - wd && !(wd == 0 && tm.tm_hour < 4));
    default:
        return false;
    }
}

const char *const daynames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const monthnames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a decimal number at p (capped, so no overflow) and moves p past its digits.
int read_number(char *&p)
{
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < 100000)
            n = n * 10 + (*p - '0');
        p++;
    }
    return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
} // namespace

// --- the PC clock ------------------------------------------------------------------
void clock_init()
{
    if (clock_ready.exchange(true))
        return;
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    pc_offset = (int64_t)lt.tm_gmtoff;
    if (const char *env = getenv("QUORVEL_CLOCK")) {
        int64_t t = parse_clock14(env);
        if (t >= 0)
            pc_offset = t - host_utc();
        else
            fprintf(stderr, "QUORVEL_CLOCK=%s ignored: yyyymmddhhmmss expected\n", env);
    }
}

uint32_t pc_clock()
{
    if (!clock_ready)
        clock_init();
    return clamp_u32(host_utc() + pc_offset);
}

void pc_setclock(uint32_t value)
{
    if (!clock_ready)
        clock_init();
    pc_offset = (int64_t)value - host_utc();
}

void host_zone(int32_t &stdoffset, bool &summer)
{
    time_t now = time(nullptr);
    struct tm lt;
    gmtime_r(&now, &lt);
    long off[2];
    for (int i = 0; i < 2; i++) {
        struct tm mid{};
        mid.tm_year = lt.tm_year;
        mid.tm_mon = i ? 6 : 0;   // January and July: one of them is in summer time, if the zone has it
        mid.tm_mday = 1;
        mid.tm_hour = 12;
        time_t t = timegm(&mid);
        struct tm there;
        localtime_r(&t, &there);
        off[i] = there.tm_gmtoff;
    }
    stdoffset = (int32_t)std::min(off[0], off[1]);
    summer = off[0] != off[1];
}

void clock_fake_host(uint32_t t) { fake_host = t; }

void mono_reset() { mono_started = false; }

// --- readings ----------------------------------------------------------------------
// A backward step of the PC clock becomes an offset that is bled off by one
// second per two seconds of real time; a forward step first eats the offset.
uint32_t mono_time()
{
    uint32_t tk = ticks();
    if (!mono_started) {
        mono_last = pc_clock();
        mono_off = 0;
        mono_change = mono_last.load();
        mono_tick = tk;
        mono_started = true;
        return clamp_u32(mono_last);
    }
    if (tk - mono_tick < MONO_TICKS)
        return clamp_u32(mono_last + mono_off);
    int64_t c = pc_clock();
    int64_t last = mono_last, off = mono_off, chg = mono_change;
    mono_tick = tk;
    if (c < last) {
        off += last - c;   // keeps what was still to bleed off: the result never goes back
        chg = c;
    } else if (c - last > 1) {
        if (c - last < off)
            off -= c - last;
        else
            off = 0;
        chg = c;
    }
    if (off > 0 && c > last && c - chg >= 2) {
        off--;
        chg = c;
    }
    mono_last = c;
    mono_off = off;
    mono_change = chg;
    return clamp_u32(c + off);
}

int32_t summer_offset() { return summer_at(mono_time()) ? 3600 * cfg.summertime : 0; }

int32_t local_offset()
{
    if (cfg.pcisutc)
        return 0;
    return summer_offset() + cfg.stimeoffset * 3600;
}

uint32_t now_utc() { return clamp_u32((int64_t)mono_time() - local_offset()); }

int utc_minutes()
{
    struct tm tm = ltime(now_utc());
    return tm.tm_hour * 60 + tm.tm_min;
}

struct tm ltime(uint32_t t)
{
    struct tm tm;
    breakdown(t, &tm);
    return tm;
}

uint32_t mk_time(const struct tm &tm)
{
    int64_t t = mk_time64(tm);
    return t < 0 || t > (int64_t)UINT32_MAX ? 0 : (uint32_t)t;
}

// --- texts and dates ---------------------------------------------------------------
void datestr_r(char *buf, uint32_t t, int layout)
{
    buf[0] = 0;
    int32_t off = local_offset();
    struct tm tm;
    if (!breakdown((int64_t)t + off, &tm))
        return;
    char L = off ? 'l' : 'z';
    int y = tm.tm_year + 1900, yy = y % 100, mo = tm.tm_mon + 1, d = tm.tm_mday;
    int h = tm.tm_hour, mi = tm.tm_min, s = tm.tm_sec;
    const char *dn = daynames[tm.tm_wday], *mn = monthnames[tm.tm_mon];
    const size_t n = 40;
    switch (layout) {
    case 0: snprintf(buf, n, "%02d.%02d", d, mo); break;
    case 1: snprintf(buf, n, "%02d.%02d.%02d", d, mo, yy); break;
    case 2: snprintf(buf, n, "%02d.%02d.%04d", d, mo, y); break;
    case 3: snprintf(buf, n, "%02d:%02d%c", h, mi, L); break;
    case 4: snprintf(buf, n, "%02d:%02d:%02d%c", h, mi, s, L); break;
    case 5: snprintf(buf, n, "%02d%02d%02d/%02d%02d", yy, mo, d, h, mi); break;
    case 6: snprintf(buf, n, "%04d%02d%02d%02d%02d%02d", y, mo, d, h, mi, s); break;
    case 7: snprintf(buf, n, "%02d%02d%02d%02d%02d", d, mo, yy, h, mi); break;
    case 8: snprintf(buf, n, "%02d%02d%02d", yy, mo, d); break;
    case 9: snprintf(buf, n, "%4d%02d%02d", y, mo, d); break;
    case 10: snprintf(buf, n, "%02d.%02d.%02d %02d:%02d%c", d, mo, yy, h, mi, L); break;
    case 11: snprintf(buf, n, "%02d.%02d.%02d %02d:%02d:%02d%c", d, mo, yy, h, mi, s, L); break;
    case 12: snprintf(buf, n, "%02d.%02d.%04d %02d:%02d:%02d%c", d, mo, y, h, mi, s, L); break;
    case 13: snprintf(buf, n, "%s, %d %s %d %02d:%02d:%02d", dn, d, mn, y, h, mi, s); break;
    case 14: snprintf(buf, n, "%s, %04d-%s-%02d %02d:%02d:%02d%c", dn, y, mn, d, h, mi, s, L); break;
    case 15: snprintf(buf, n, "%04d-%02d-%02d %02d:%02d:%02d%c", y, mo, d, h, mi, s, L); break;
    case 16: snprintf(buf, n, "%1d%02d%02d", y % 10, mo, d); break;
    case 17: snprintf(buf, n, "%02d%02d/%02d%02d", mo, d, h, mi); break;
    case 18: snprintf(buf, n, "%s, %d-%s-%d %02d:%02d:%02d GMT", dn, d, mn, y, h, mi, s); break;
    default: break;
    }
}

const char *datestr(uint32_t t, int layout)
{
    // A few buffers in turn, so that one line may show two dates.
    static char buf[4][40];
    static int n;
    char *b = buf[n++ & 3];
    datestr_r(b, t, layout);
    return b;
}

int date_cmp(uint32_t a, uint32_t b)
{
    if (!a || !b)
        return 1;
    char da[40], db[40];
    datestr_r(da, a, 1);
    datestr_r(db, b, 1);
    return strcmp(da, db) != 0;
}

const char *durstr(int32_t value, int mode)
{
    static char buf[24];
    buf[0] = 0;
    int64_t v = value;
    if (mode == 3 || mode == 2) {
        uint64_t ms = (uint64_t)(uint32_t)value * TICK_MS;
        if (mode == 3) {
            snprintf(buf, sizeof buf, "%u.%02u", (unsigned)(ms / 1000), (unsigned)(ms % 1000 / 10));
            return buf;
        }
        if (ms < 10000) {
            snprintf(buf, sizeof buf, "%u.%us", (unsigned)(ms / 1000), (unsigned)(ms % 1000 / 100));
            return buf;
        }
        v = (int64_t)(ms / 1000);
        mode = 1;
    }
    if (mode == 1) {
        if (v < 240)
            snprintf(buf, sizeof buf, "%llds", (long long)v);
        else if (v < 14400)
            snprintf(buf, sizeof buf, "%lldm", (long long)(v / 60));
        else if (v < 345600)
            snprintf(buf, sizeof buf, "%lldh", (long long)(v / 3600));
        else if (v < 31536000)
            snprintf(buf, sizeof buf, "%lldd", (long long)(v / 86400));
        else if (v < 788400000)
            snprintf(buf, sizeof buf, "%lldy", (long long)(v / 31536000));
        return buf;
    }
    if (mode <= 0) {
        uint32_t u = (uint32_t)value;
        uint32_t days = u / 86400;
        if (days > 999)
            return "-:--";
        int k = 0;
        if (days)
            k = snprintf(buf, sizeof buf, "%u.", days);
        snprintf(buf + k, sizeof buf - k, "%02u:%02u", u % 86400 / 3600, u % 3600 / 60);
    }
    return buf;
}

uint32_t parse_date(char *arg)
{
    if (!arg)
        return 0;
    // Today's local date: the calendar the user reads.
    struct tm tm;
    if (!breakdown((int64_t)now_utc() + local_offset(), &tm))
        return 0;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    char *p = arg;
    while (*p && !is_alnum(*p))
        p++;
    if (is_digit(*p)) {
        int day = read_number(p);
        int month = tm.tm_mon;
        if (*p)
            p++;
        if (is_digit(*p)) {
            month = read_number(p) - 1;
            if (*p)
                p++;
            if (is_digit(*p)) {
                int year = read_number(p);
                tm.tm_year = year < 70 ? year + 100 : year > 1900 ? year - 1900 : year;
            }
        }
        if (day < 1 || day > 31 || month < 0 || month > 11) {
            put_ms<89>();
            return 0;
        }
        tm.tm_mday = day;
        tm.tm_mon = month;
    }
    memset(arg, ' ', (size_t)(p - arg));
    int64_t t = mk_time64(tm) - local_offset();
    return t <= 0 || t > (int64_t)UINT32_MAX ? 0 : (uint32_t)t;
}

uint32_t dos_ftime(uint32_t t)
{
    if (!t)
        return 0;
    struct tm tm = ltime(t);
    int y = tm.tm_year + 1900 - 1980;
    if (y < 0)
        y = 0;
    if (y > 127)
        y = 127;
    uint32_t date = (uint32_t)y << 9 | (uint32_t)(tm.tm_mon + 1) << 5 | (uint32_t)tm.tm_mday;
    uint32_t time = (uint32_t)tm.tm_hour << 11 | (uint32_t)tm.tm_min << 5 | (uint32_t)(tm.tm_sec / 2);
    return date << 16 | time;
}

uint32_t yymmdd_time(const char *text)
{
    if (!text)
        return 0;
    int v[3] = {0};
    for (int i = 0; i < 6; i++) {
        if (!is_digit(text[i]))
            return 0;
        v[i / 2] = v[i / 2] * 10 + (text[i] - '0');
    }
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31)
        return 0;
    struct tm tm{};
    tm.tm_year = v[0] < 70 ? v[0] + 100 : v[0];
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    return mk_time(tm);
}
