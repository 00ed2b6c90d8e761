// Log book files "log/log<ymmdd>.qvl": a header line, then one line per
// session with fixed columns (kind character at column 51, channel from 60).
#include "users/logbook.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "link/termio.h"
#include "users/login.h"

namespace {
// Column positions here and in the line that logbuch writes must agree, since the readers find
// fields by column. The kind character sits under the F at column 51, two four-wide file counts
// fill columns 52 to 59, and the via text starts at 60.
const char HEADER[] = "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";
constexpr int KINDCOL = 51;
constexpr int VIACOL = 60;
constexpr int RING = 20;        // lines kept for the listing without A
constexpr int MAXCALLS = 1000;  // calls of the summary
constexpr uint32_t DAY = 86400;

// Gives the bit of an option letter in optset: A is bit 0, C is bit 2, Z is bit 25. It holds for
// capital letters only.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// Later tests override earlier ones, so their order sets the rank of the kinds. A sysop on HTTP is
// logged as S, not H.
char kind_of(const session_t &s, uint32_t now)
{
    char k = ' ';
    // The subtraction is unsigned: a lastquit later than now wraps to a huge value and fails the
    // test.
    if (s.user.lastquit && now - s.user.lastquit < 8)
        k = 'Q';
    if (s.fwdmode == 1)
        k = 'F';
    else if (s.fwdmode == 2)
        k = 'U';
    static const struct {
        const char *channel;
        char kind;
    } bychannel[] = {{"SMTP", 'E'}, {"POP3", 'P'}, {"NNTP", 'N'}, {"TCP/IP", 'T'}, {"HTTP", 'H'}};
    // A session with fwdmode 1 over TCP/IP keeps its F, while one with fwdmode 2 turns from U to
    // T.
    for (const auto &c : bychannel)
        if (!strcmp(s.uplink, c.channel) && !(c.kind == 'T' && s.fwdmode == 1))
            k = c.kind;
    // Sysop rank replaces all kinds but E and P, which stay visible as such.
    if (s.sysop && k != 'E' && k != 'P')
        k = 'S';
    return k;
}

void logname(char *out, size_t n, uint32_t t) { snprintf(out, n, "log/log%s.qvl", datestr(t, 16)); }

// Noon of the local day of t, as UTC: stepping whole days from it never
// crosses a date through a summer-time change.
uint32_t local_noon(uint32_t t)
{
    // The same offset is added before the hour is set and taken off afterwards, so the noon is
    // that of the local calendar day and the result is UTC again.
    int32_t off = local_offset();
    struct tm tm = ltime(t + off);
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    return mk_time(tm) - off;
}

// The kind character of a log line; ' ' for a short line.
char line_kind(const std::string &l) { return l.size() > KINDCOL ? l[KINDCOL] : ' '; }

// Decides whether a line is listed or counted; each test can only reject. S and U each demand
// their own kind, so both together select nothing.
bool selected(const std::string &l, const char *filter, uint32_t o, bool sysop)
{
    if (*filter && l.find(filter) == std::string::npos)
        return false;
    char k = line_kind(l);
    // Lines of kind F are hidden unless option F or G is set. F adds them to the others; G leaves
    // only them.
    if (k == 'F' ? !(o & (opt('F') | opt('G'))) : (o & opt('G')) != 0)
        return false;
    if ((o & opt('S')) && k != 'S')
        return false;
    if ((o & opt('U')) && k != 'U')
        return false;
    // For these letters the option works the other way round: E hides the lines of kind E.
    static const char excl[] = "HETPN";
    for (const char *e = excl; *e; e++)
        if ((o & opt(*e)) && k == *e)
            return false;
    // Without sysop rights, lines with TTY in the via part are left out; a TTY further left does
    // not count.
    if (!sysop && l.size() > VIACOL && l.find("TTY", VIACOL) != std::string::npos)
        return false;
    return true;
}

struct callsum {
    char call[7];
    double tx, rx, txf, rxf;
    int logins;
};

// Adds one line's words to its call's entry; false when the table is full.
bool add_summary(std::vector<callsum> &sums, const std::string &l)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && l[i] == ' ')
            i++;
        size_t b = i;
        while (i < l.size() && l[i] != ' ')
            i++;
        if (i > b)
            w.push_back(l.substr(b, i - b));
    }
    // A line with too few words is passed over, yet gives true, because false makes the caller
    // abort the whole listing.
    if (w.size() < 6)
        return true;
    // A blank kind vanishes when the line is split at blanks. The file counts then start at word
    // 6, otherwise at word 7 behind the kind letter.
    size_t f = 6;
    if (w.size() > 6 && w[6].size() == 1 && strchr("FQSUEPTHN", w[6][0]))
        f = 7;
    double txf = w.size() > f ? atof(w[f].c_str()) : 0;
    double rxf = w.size() > f + 1 ? atof(w[f + 1].c_str()) : 0;
    callsum *e = nullptr;
    for (callsum &c : sums)
        if (!strncmp(c.call, w[0].c_str(), 6) && strlen(c.call) == std::min<size_t>(w[0].size(), 6))
            e = &c;
    if (!e) {
        if (sums.size() + 1 >= MAXCALLS)
            return false;
        callsum c{};
        snprintf(c.call, sizeof c.call, "%s", w[0].c_str());
        sums.push_back(c);
        // The pointer is taken after push_back, which may move the entries.
        e = &sums.back();
    }
    e->tx += atof(w[3].c_str());
    e->rx += atof(w[4].c_str());
    e->txf += txf;
    e->rxf += rxf;
    e->logins++;
    return true;
}

void period_text(uint32_t first, uint32_t last, int days, const char *filter)
{
    putf("%s", datestr(first, 2));
    if (days > 1)
        putf("-%s", datestr(last, 2));
    if (*filter)
        putf(" (\"%s\")", filter);
}
}   // namespace

// Appends the line of the current session to today's file.
void logbuch()
{
    session_t *s = cursession;
    if (!s)
        return;
    uint32_t now = now_utc();
    char kind = kind_of(*s, now);
    uint32_t ticks = curtask ? curtask->cputicks : 0;
    if (ticks > 30000)
        ticks = 100;
    // Sessions that received at most one byte leave no line, unless their kind is one of those
    // listed; kinds F, U, Q and blank need more input.
    if (s->rxbytes <= 1 && !strchr("EPNTHS", kind))
        return;
    char name[40];
    logname(name, sizeof name, now);
    FILE *f = s_fopen(name, "sat");
    if (!f)
        return;
    // The position after opening for append is not certain to be the end, so it is set before
    // ftell tells whether the file is new and needs its header.
    fseek(f, 0, SEEK_END);
    if (ftell(f) == 0)
        fputs(HEADER, f);
    fprintf(f, "%-6.6s %-14.14s", s->call, datestr(s->login_time, 10));
    fprintf(f, "-%s%8lu%8lu%6s %c%4u%4u", datestr(now, 3), (unsigned long)s->txbytes, (unsigned long)s->rxbytes,
            durstr((int32_t)ticks, 2), kind, (unsigned)s->txfiles, (unsigned)s->rxfiles);
    if (s->uplink[0])
        fprintf(f, "  via %s", s->uplink);
    fputc('\n', f);
    s_fclose(f);
}

// Lists, counts or sums up the log lines of a span of days. The argument is changed in place, so
// it must be writable, and a current session must exist.
void putlogauszug(char *arg)
{
    session_t &s = *cursession;
    while (*arg == ' ')
        arg++;
    strupr_ascii(arg);
    char first[81];
    snprintf(first, sizeof first, "%s", arg);
    first[strcspn(first, " ")] = 0;
    uint32_t end;
    // A leading digit means a date, unless the first word passes as a call; then it belongs to the
    // filter.
    if (*arg >= '0' && *arg <= '9' && !call_ok(first)) {
        end = parse_date(arg);
        if (!end)
            return;
        end = local_noon(end + DAY / 2);
        while (*arg == ' ')
            arg++;
    } else
        end = local_noon(now_utc());
    char filter[81];
    snprintf(filter, sizeof filter, "%s", arg);
    for (size_t n = strlen(filter); n && filter[n - 1] == ' ';)
        filter[--n] = 0;
    uint32_t o = s.optset;
    // The longest period wins when several are set. The end day is included: W reads 8 files, from
    // 7 days before the end day.
    int days = (o & opt('Y')) ? 366 : (o & opt('Q')) ? 91 : (o & opt('M')) ? 31 : (o & opt('W')) ? 8 : 1;
    uint32_t start = end - (uint32_t)(days - 1) * DAY;
    bool summary = o & opt('Z'), all = o & opt('A'), countonly = o & opt('C');
    if (summary) {
        putf("Summary ");
        period_text(start, end, days, filter);
        putf(":\n\nCall      TXBytes    RXBytes    TXFiles    RXFiles     Logins\n");
    } else if (!countonly) {
        put_ms<62>();
        if (!all)
            putf("(max %d) ", RING);
        period_text(start, end, days, filter);
        putf(":\n%s", HEADER);
    }
    std::string dashes(62, '-');
    if (summary)
        putf("%s\n", dashes.c_str());
    std::vector<std::string> ring;
    std::vector<callsum> sums;
    int count = 0;
    bool stopped = false;
    for (int d = 0; d < days && !stopped; d++) {
        char name[40];
        logname(name, sizeof name, start + (uint32_t)d * DAY);
        FILE *f = s_fopen(name, "srt");
        if (!f)
            continue;
        char buf[256];
        bool head = true;
        while (fgets(buf, sizeof buf, f)) {
            size_t n = strlen(buf);
            if (n && buf[n - 1] != '\n') {   // too long for a log line: skip its rest
                int c;
                while ((c = getc(f)) != EOF && c != '\n') {}
            }
            buf[strcspn(buf, "\r\n")] = 0;
            // The first line of each file is dropped unseen as the header.
            if (head) {
                head = false;
                continue;
            }
            std::string l = buf;
            if (!selected(l, filter, o, s.sysop))
                continue;
            // Counts lines that later fall out of the ring too: with 25 matches, the last 20 are
            // shown but 25 are reported.
            count++;
            if (summary) {
                if (!add_summary(sums, l)) {
                    putf("More than %d entries found, too much for me... aborting.\n\n", MAXCALLS);
                    s_fclose(f);
                    return;
                }
            } else if (all && !countonly)
                putf("%s\n", buf);
            else if (!countonly) {
                ring.push_back(l);
                if ((int)ring.size() > RING)
                    ring.erase(ring.begin());
            }
            // A stop ends both loops, but what was gathered so far is still printed below.
            if (stopcheck()) {
                stopped = true;
                break;
            }
            waitevent(EV_TURN);
        }
        s_fclose(f);
    }
    if (summary) {
        if (sums.empty()) {
            put_ms<63>();
            return;
        }
        callsum t{};
        for (const callsum &c : sums) {
            putf("%6s %10.0f %10.0f %10.0f %10.0f %10d\n", c.call, c.tx, c.rx, c.txf, c.rxf, c.logins);
            t.tx += c.tx, t.rx += c.rx, t.txf += c.txf, t.rxf += c.rxf, t.logins += c.logins;
        }
        putf("%s\n", dashes.c_str());
        putf("       %10.0f %10.0f %10.0f %10.0f %10d\n\n", t.tx, t.rx, t.txf, t.rxf, t.logins);
        return;
    }
    // The ring is empty with option A or C, so only the closing count follows.
    for (const std::string &l : ring)
        putf("%s\n", l.c_str());
    if (count == 1)
        put_ms<65>();
    else if (count > 1)
        put_ms<64>(count);
    else
        put_ms<63>();
}
