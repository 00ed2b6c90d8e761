// The views of the home-address table: PATH and FIND (`showpath`), a record
// (`show_hadr`), the table list (`browse_hadr`), the sysop edit (`edit_hadr`)
// and FWDCHECK (`fwdcheck`). All of them write to the session's output.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "link/termio.h"
#include "platform/files.h"
#include "users/cmd.h"

namespace {
session_t &ses() { return *cursession; }
// One bit per option letter, counted from 'A': opt('A') is 1, opt('C') is 4. The argument must be
// an upper-case letter, since a smaller character would give a negative shift.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// Skips a leading '@' and blanks.
char *skip_at(char *text)
{
    while (*text == ' ')
        text++;
    if (*text == '@')
        text++;
    while (*text == ' ')
        text++;
    return text;
}

// The first word of a text, upper case, at most 39 characters (out: 40 bytes).
void first_word(const char *text, char *out)
{
    // A text that begins with a blank yields an empty word, so callers pass it through `skip_at`
    // first.
    snprintf(out, 40, "%.*s", (int)strcspn(text, " "), text);
    strupr_ascii(out);
}

// The empty-slot test comes first, so `fwdidx` is asked only about used slots; a negative index
// means the neighbour is not a configured partner.
bool partner_slot(const hadr_t &r, int i) { return r.neighbour[i][0] && fwdidx(r.neighbour[i]) >= 0; }

// The routing decision for an address as the @ of a bulletin to "3DA", with
// the session's @ address left as it was.
int route_of(const char *address)
{
    // `weiterleiten` works on the session's @ field and may replace it with a completed address,
    // hence the copy and the restore. `s.fwdlist` is deliberately not restored: `browse_hadr`
    // prints the partners from it after this call.
    session_t &s = ses();
    char saved[sizeof s.at];
    setfield(saved, s.at);
    setfield(s.at, address);
    int r = weiterleiten(0, "3DA");
    setfield(s.at, saved);
    return r;
}
} // namespace

void hadr_boxlines(const hadr_t &r)
{
    putf("Header Date: %s\n", datestr(r.hdate, 12));
    if (r.sysop[0])
        putf("Sysop:       %s %s\n", r.sysop, user_namefield(r.sysop, 0));
    if (r.protocol[0] && r.hwaddr[0])
        putf("HW-Address:  %s: %s\n", r.protocol, r.hwaddr);
    // Version, software and date share one line, which appears only when all three are known.
    if (r.version && r.software[0] && r.wpdate)
        putf("BVersion:    %ld %s (%s)\n", (long)r.version, r.software, datestr(r.wpdate, 12));
}

void hadr_slotlines(const hadr_t &r, int chosen, bool all)
{
    // The smallest delay is taken over all used slots, including those whose neighbour is no
    // partner and may not be printed. With delays 7500 and 9300 the +Delay column is worked out
    // from 0 and 1800 seconds.
    uint32_t mindelay = UINT32_MAX;
    for (int i = 0; i < HADRSLOTS; i++)
        if (r.neighbour[i][0] && r.delay[i] < mindelay)
            mindelay = r.delay[i];
    uint32_t now = now_utc();
    bool heading = false;
    // Prints the heading at most once, and without `all` only when the first partner slot turns
    // up, so a record without partners leaves no bare heading.
    auto head = [&] {
        if (!heading)
            putf("Neighbour Count Update +Delay Hops\n");
        heading = true;
    };
    if (all)
        head();
    for (int i = 0; i < HADRSLOTS; i++) {
        bool partner = partner_slot(r, i);
        if (!r.neighbour[i][0] || (!all && !partner))
            continue;
        head();
        char age[16], plus[16];
        // The unsigned difference is read as signed, so an update time 5 seconds ahead of the
        // clock gives -5 and not a huge age. Both durations are copied out so that the second
        // `durstr` call cannot disturb the first result.
        snprintf(age, sizeof age, "%s", durstr((int32_t)(now - r.lastupd[i]), 1));
        snprintf(plus, sizeof plus, "%s", durstr((int32_t)(r.delay[i] - mindelay), 1));
        putf("%-9s%6d%7s%7s%5d", r.neighbour[i], (int)r.count[i], age, plus, (int)r.hops[i]);
        if (i == chosen)
            putf(" <");
        if (!partner)
            putf(" fwd terminated");
        putf("\n");
    }
}

void showpath(char *text, int mode)
{
    settaskfn("showpath");
    session_t &s = ses();
    // Only modes 1 and 2 carry options. S hands over to the table list and E, for a sysop only, to
    // the edit; both end the command here. Mode 0 goes straight to the address and prints only
    // when it is missing or has no route.
    if (mode) {
        parse_opts(text);
        if (s.optset & opt('S')) {
            browse_hadr(skip_at(text));
            return;
        }
        if (s.sysop && (s.optset & opt('E'))) {
            edit_hadr(s.optset, skip_at(text));
            return;
        }
    }
    text = skip_at(text);
    if (!*text) {
        put_ms<17>();
        return;
    }
    char address[40];
    first_word(text, address);
    // The address serves both as the @ field and as the recipient. The routing decision may
    // complete `s.at`, so the message below prints that field and not the typed word.
    setfield(s.at, address);
    int r = weiterleiten(0, address);
    if (mode || r == RT_NONE)
        put_ms<12>(s.at);
    if (r == RT_NONE)
        put_ms<13>();
    else if (r == RT_HERE) {
        if (mode)
            put_ms<16>();
    } else if (mode) {
        put_ms<14>();
        // A long partner list starts on its own line. Each call is followed by a blank, so five
        // calls of six letters take 35 characters and stay, while six take 42 and move down.
        if (strlen(s.fwdlist) > 37)
            putf(":\n");
        putf("%s", s.fwdlist);
        if (r == RT_HADR)
            putf(" (Active Routing)");
        if (r == RT_AUTO && features && features->autofwd)
            putf(" (AutoFwd)");
        putf("\n");
    }
    // FIND always adds the stored record, PATH only with option A.
    if (mode == 2 || (mode == 1 && (s.optset & opt('A'))))
        show_hadr(address);
}

void show_hadr(const char *address)
{
    settaskfn("show_hadr");
    hadr_t r;
    if (!hadr_get(address, &r))
        return;
    putf("\nH-Addr:      %s\n", r.address);
    if (r.rheader[0])
        putf("R-Header:    %s\n", r.rheader);
    if (r.lastbid[0])
        putf("Last BID:    %s\n", r.lastbid);
    if (r.lastboard[0])
        putf("Last Board:  %s\n", r.lastboard);
    if (r.lastuser[0])
        putf("Last User:   %s\n", r.lastuser);
    hadr_boxlines(r);
    if (r.bulletins)
        putf("Bulletins:   %ld\n", (long)r.bulletins);
    if (r.usermails)
        putf("Usermails:   %ld\n", (long)r.usermails);
    hadr_slotlines(r, -1, false);
    // A zero `rtime` means there is no routing record to show; the W edit sets it to zero, which
    // also hides this line.
    if ((ses().optset & opt('R')) && r.rtime)
        putf("WPROT Routing Info:\n%-6.6s hops: %d, quality: %ld (%s)\n", r.route, (int)r.rhops, (long)r.quality,
             datestr(r.rtime, 12));
}

void browse_hadr(const char *pattern)
{
    settaskfn("browse_hadr");
    session_t &s = ses();
    uint32_t o = s.optset;
    bool F = o & opt('F'), R = o & opt('R'), H = o & opt('H');
    bool autofwd = features && features->autofwd;
    int fd = s_open("hadr4.qvl", "srb");
    if (fd < 0)
        return;
    constexpr uint32_t BLOCK = 32;   // records read at a time
    static_assert(BLOCK * HADRSIZE <= 32768);
    auto *buf = (hadr_t *)t_malloc(BLOCK * HADRSIZE, "hadr");
    if (!buf) {
        s_close(fd);
        return;
    }
    uint32_t searched = 0, found = 0;
    long results[5] = {};
    bool heading = false;
    uint32_t now = now_utc();
    uint32_t have = 0, first = 0;
    for (uint32_t n = 1; !stopcheck(); n++) {
        // `first` and `have` describe the records in the buffer; both start at 0, so record 1
        // triggers the first read. With 40 records the blocks hold 1 to 32 and 33 to 40, and the
        // read at 41 gets nothing and ends the loop.
        if (n >= first + have) {   // the next block
            first = n;
            have = 0;
            while (have < BLOCK && pf_readat(fd, &buf[have], HADRSIZE, (uint64_t)(n + have) * HADRSIZE))
                have++;
            if (!have)
                break;
        }
        hadr_t r = buf[n - first];
        waitevent(EV_TURN);
        // The texts come straight from the file, so they are terminated here before any search or
        // print relies on it.
        r.address[sizeof r.address - 1] = r.rheader[sizeof r.rheader - 1] = 0;
        r.route[sizeof r.route - 1] = 0;
        if (!r.address[0])
            continue;
        searched++;
        // P takes the R: header out of the search and H takes the address out. With R the pattern
        // is not used here, because it selects by partner further down.
        if (pattern[0] && !R && !((!(o & opt('P')) && stristr(r.rheader, pattern)) ||
                                  (!H && stristr(r.address, pattern))))
            continue;
        int route = -1;
        // The decision walks the destination tables, so it is made only when F or R needs it.
        // Results are counted before the R and N filters, so the closing totals also cover records
        // that are not listed; a value outside 0 to 4 counts as unknown.
        if (F || R) {
            route = route_of(r.address);
            results[route >= 0 && route <= 4 ? route : 0]++;
        }
        if (R && route != RT_HADR)
            continue;
        if ((o & opt('N')) && !(F && route == RT_NONE))
            continue;
        found++;
        // C only counts: nothing is listed, not even the heading.
        if (o & opt('C'))
            continue;
        if (!heading) {
            if (R)
                putf("   Time  Address                                 Forward  Qlty Hops\n");
            else
                putf("Mails Since Address%s", F ? "                                Forward\n"
                                              : H ? "                Header\n" : "/Header\n");
            heading = true;
        }
        if (R) {
            // In the R list the pattern is matched against the partners in `s.fwdlist`, and upper
            // and lower case must agree.
            if (pattern[0] && !strstr(s.fwdlist, pattern))
                continue;
            putf("%7s: %-39s %-6.6s  %5ld %3d\n", durstr((int32_t)(now - r.rtime), 1), r.address, s.fwdlist,
                 (long)r.quality, (int)r.rhops);
            continue;
        }
        // The age shown is that of the most recently updated slot; `newest` stays 0 when no slot
        // was ever updated.
        uint32_t newest = 0;
        for (uint32_t t : r.lastupd)
            if (t > newest)
                newest = t;
        long mails = (long)r.bulletins + (long)r.usermails;
        const char *age = durstr((int32_t)(now - newest), 1);
        if (H)
            putf("%5ld%5s: %-22.22s", mails, age, r.address);
        else
            putf("%5ld%5s: %-39s", mails, age, r.address);
        // `s.fwdlist` still holds the partners that `route_of` found for this very record.
        if (F) {
            switch (route) {
            case RT_NONE: putf("-unknown-\n"); break;
            case RT_PARTNERS: putf("%s\n", s.fwdlist); break;
            case RT_HERE: putf("-here-\n"); break;
            case RT_AUTO:
                if (autofwd) {
                    putf("%s(AutoFwd)\n", s.fwdlist);
                    break;
                }
                putf("???\n");
                break;
            case RT_HADR: putf("%s (Active Routing)\n", s.fwdlist); break;
            default: putf("???\n");
            }
        } else if (H)
            putf(" %1.44s\n", r.rheader);
        else
            putf("\n            %1.44s\n", r.rheader);
    }
    t_free(buf);
    s_close(fd);
    if (F && found) {
        if (autofwd)
            putf("%ld active-routing, %ld fwd, %ld autofwd, %ld unknown, %ld nofwd, ", results[4], results[1],
                 results[3], results[0], results[2]);
        else
            putf("%ld active-routing, %ld fwd, %ld unknown, %ld nofwd, ", results[4], results[1], results[0],
                 results[2]);
    }
    putf("\n%u searched, %u found.\n", (unsigned)searched, (unsigned)found);
}

void edit_hadr(uint32_t options, char *text)
{
    settaskfn("edit_hadr");
    char address[40];
    text = skip_at(text);
    first_word(text, address);
    // The length is measured in the text itself and not in `address`, so a word cut to 39
    // characters is still skipped whole.
    char *rest = text + strcspn(text, " ");
    while (*rest == ' ')
        rest++;
    hadrfiles h;
    if (!hadr_open(h))
        return;
    hadr_t r;
    uint32_t now = now_utc();
    uint32_t n = hadr_find(address, &r, 0, h);
    if (n) {
        // An empty address marks the record as free. `r.next` stays as it is, so the records
        // behind it in the hash chain remain reachable. The options are tested in the order D, W,
        // H, A, T, and the first one set wins.
        if (options & opt('D')) {
            memset(r.address, 0, sizeof r.address);
            memset(r.rheader, 0, sizeof r.rheader);
        } else if (options & opt('W')) {
            // W discards the learnt route and enters the box itself at one hop. Quality 0 counts
            // as none.
            r.rtime = 0;
            r.rspare = 0;
            setfield(r.route, address);
            r.version = 10;
            r.rhops = 1;
            r.quality = 0;
        } else if (options & opt('H')) {
            setfield(r.rheader, rest);
            r.hdate = now;
        } else if (options & opt('A')) {
            // The record was found by its key alone, so this can give it a new remainder: typing
            // ABC.DEU.EU replaces a stored ABC.EU.
            setfield(r.address, address);
            r.hdate = now;
        } else if (options & opt('T')) {
            // A date that `parse_date` returns as 0 leaves the old header date in place.
            if (uint32_t t = parse_date(rest))
                r.hdate = t;
        }
        hadr_write(h.data, n, &r);
    } else if ((options & opt('A')) && (n = hadr_find(address, &r, 1, h))) {
        r.hdate = now;
        hadr_write(h.data, n, &r);
    } else
        putf("edit_hadr: %s not found.\n", address);
    // The files are closed first because `show_hadr` opens its own pair through `hadr_get`.
    hadr_close(h);
    show_hadr(address);
}

void fwdcheck(char *text)
{
    settaskfn("fwdcheck");
    session_t &s = ses();
    parse_opts(text);
    text = skip_at(text);
    if (!*text)
        return;
    char address[40];
    snprintf(address, sizeof address, "%.*s", (int)strcspn(text, " "), text);
    setfield(s.at, address);
    int r = weiterleiten(0, address);
    // Without partners there is nothing to compare, so only the reason is printed.
    if (r == RT_NONE || r == RT_HERE) {
        putf("%s ", address);
        r == RT_NONE ? put_ms<13>() : put_ms<16>();
        return;
    }
    char current[200];
    // `list_add` leaves a blank behind every call, while `best` is joined without one at the end;
    // the trim lets the two be compared as text.
    snprintf(current, sizeof current, "%s", s.fwdlist);
    rtrim(current);
    std::string best;
    hadr_t h;
    char key[40];
    setfield(key, address);
    strupr_ascii(key);
    if (hadr_get(key, &h)) {
        putf("Fwd-Check:        %s (%s)\n\n", address, h.address);
        // The first pass finds the fewest hops among partner slots, the second joins every partner
        // with that number in slot order. Hops of 3, 2 and 2 name the second and third. Without a
        // partner slot `best` stays empty.
        int16_t least = INT16_MAX;
        for (int i = 0; i < HADRSLOTS; i++)
            if (partner_slot(h, i) && h.hops[i] < least)
                least = h.hops[i];
        for (int i = 0; i < HADRSLOTS; i++)
            if (partner_slot(h, i) && h.hops[i] == least)
                best += (best.empty() ? "" : " ") + std::string(h.neighbour[i]);
        if (s.optset & opt('A')) {
            hadr_slotlines(h, -1, false);
            putf("\n");
        }
    }
    putf("Current Routing:        %s\n", current);
    putf("Possible best Routing:  %s\n", best.c_str());
    if (best != current)
        putf("\nChange fwd.qvl or switch on autorouter!\n");
}
