// The forward configuration: loading fwd.qvl into the partner table `fp`, the
// destination text `boxdest` and its partner masks `dest_idx`; the lookups of
// partners, hours and the own address tail; and the sysop's three views of
// it (partner list, destination list, forward statistics with the queues).
//
// The tables live in task memory under '*' tags, so they outlive the task
// that loaded them. A (re)load reads fwd.qvl into work copies, yielding as it
// goes, and puts them in place in one step without a task switch once the
// whole file was read: other tasks route and queue with the old
// configuration meanwhile, and a file with a line error leaves it in use.
#include "forward/fwdconfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "console/window.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "users/user.h"

fwdpara *fp;
char *boxdest;
uint32_t *dest_idx;
int16_t fwdpartners, fwddests, boxdestlen;

// --- provided elsewhere in the box ------------------------------------------------
const char *user_ufwd(const char *call);   // user settings (users/usersettings.cpp)

namespace {
const char sample[] = ";sample fwd file\n;\n;zz0xfa - zz0xfa-8 zz9xb-2\n;     zz0xfa  $wp\n;\n";
static_assert(sizeof sample - 1 == 66);

// Whatever the calling task has to be told: only a logged-in session.
bool to_session() { return cursession && cursession->call[0]; }

// The destination word at an offset of boxdest (up to its blank) into out.
const char *dest_at(int pos, char *out)
{
    int n = 0;
    while (pos + n < boxdestlen && boxdest[pos + n] != ' ' && n < DESTWORD)
        out[n] = boxdest[pos + n], n++;
    out[n] = 0;
    return out;
}

// Walks the destinations in order: fn(index, word, mask) returns false to stop.
template <class F> void each_dest(F fn)
{
    char word[DESTWORD + 1];
    int pos = 0;
    for (int i = 0; i < fwddests && pos < boxdestlen; i++) {
        dest_at(pos, word);
        pos += (int)strlen(word) + 1;
        if (!fn(i, word, dest_idx[i]))
            return;
    }
}

// The tables a load fills: work copies of the live ones, so that the live
// configuration stays whole until the new one is complete.
struct fwdtables {
    fwdpara *fp = nullptr;
    char *boxdest = nullptr;
    uint32_t *dest_idx = nullptr;
    int16_t partners = 0, dests = 0, len = 0;

    void clear()
    {
        memset(fp, 0, sizeof(fwdpara) * FWDPARTNERS);
        memset(dest_idx, 0, sizeof(uint32_t) * FWDDESTS);
        memset(boxdest, 0, BOXDESTLEN);
        partners = dests = len = 0;
    }
};

// Adds a destination for partner idx. `room` is the length the limit test
// adds to boxdest. False when full.
bool adddest(fwdtables &t, const char *word, int idx, int room)
{
    int n = (int)strlen(word);
    if (!n)
        return true;
    int pos = 0;
    for (int i = 0; i < t.dests; i++) {
        int wl = (int)strcspn(t.boxdest + pos, " ");
        if (wl == n && !memcmp(t.boxdest + pos, word, (size_t)n)) {
            t.dest_idx[i] |= 1u << idx;
            return true;
        }
        pos += wl + 1;
    }
    if (t.dests >= FWDDESTS - 1 || t.len + room >= BOXDESTLEN)
        return false;
    memcpy(t.boxdest + t.len, word, (size_t)n);
    t.boxdest[t.len + n] = ' ';
    t.boxdest[t.len + n + 1] = 0;
    t.len = (int16_t)(t.len + n + 1);
    t.dest_idx[t.dests++] = 1u << idx;
    return true;
}

// An option word (-X, -B<n>) applied to a partner record; false when the
// word is no option.
bool apply_option(const char *word, fwdpara *p)
{
    if (!word || word[0] != '-' || !((word[1] >= 'A' && word[1] <= 'Z') || (word[1] >= 'a' && word[1] <= 'z')))
        return false;
    char letter = upcase(word[1]);
    if (p) {
        p->options |= fwdopt(letter);
        if (letter == 'B')
            p->maxsize = (int32_t)strtol(word + 2, nullptr, 10);
    }
    return true;
}

void report_text(int n)
{
    std::string text = ms_fmt_of<186, 187>(n);
    trace(2, 0, "initfwdlist", "%s", text.substr(0, text.find('\n')).c_str());
    if (to_session())
        put_string(text);
}

// Reads one line of at most 126 characters, its line end included; a longer
// line goes on as the next one. False at the end of the file.
bool read_cfgline(FILE *f, char *buf)
{
    return fgets(buf, 127, f) != nullptr;
}

enum class lineres { ok, error, stop };

// One partner line (words upper case); the partner becomes the next record.
lineres partner_line(fwdtables &t, char **w, int nw)
{
    int n = t.partners;
    fwdpara &p = t.fp[n];
    memset(&p, 0, sizeof p);
    char call[8];
    if (strlen(w[0]) >= 7)
        return lineres::error;
    strcpy(call, w[0]);
    bool dummy = !strcmp(call, "DUMMY");
    if (!dummy && !call_ok(call))
        return lineres::error;
    setfield(p.call, call);
    if (nw > 1) {
        if (strlen(w[1]) == 24)
            setfield(p.hours, w[1]);
        else if (w[1][0] == '-')
            setfield(p.hours, "APAAAAAAAAAAAAAAAAAAAAAA");
        else
            return lineres::error;
    }
    size_t plen = 0;
    for (int i = 2; i < nw; i++) {
        size_t wl = strlen(w[i]);
        bool filepath = features && features->filefwd && !strncasecmp(w[i], "FILE:", 5);
        if (wl > 14 && !filepath)
            return lineres::error;
        if (plen + wl + 1 >= sizeof p.path)
            return lineres::error;
        memcpy(p.path + plen, w[i], wl);
        p.path[plen + wl] = ' ';
        plen += wl + 1;
        p.path[plen] = 0;
    }
    if (p.path[0]) {
        p.link = 1;
        p.ssid = (uint8_t)cfg.fwdssid;
    }
    if (!dummy && strcmp(p.call, cfg.boxcall) && !adddest(t, p.call, n, 7)) {
        report_text(186);
        memset(&p, 0, sizeof p);
        return lineres::stop;
    }
    t.partners++;
    return lineres::ok;
}

// One option line for the last partner: options and destinations.
void option_line(fwdtables &t, char **w, int nw)
{
    int idx = t.partners - 1;
    for (int i = 0; i < nw; i++) {
        waitevent(EV_TURN);
        char word[DESTWORD + 1];
        setfield(word, w[i]);
        strip_hadr(word);
        if (!word[0] || apply_option(word, &t.fp[idx]))
            continue;
        if (!adddest(t, word, idx, (int)strlen(word) + 1)) {
            report_text(186);
            return;
        }
    }
}

// Reads fwd.qvl into t; 0 when complete, else the number of the line in error.
int load_file(FILE *f, fwdtables &t)
{
    char buf[130];
    int lineno = 0;
    while (read_cfgline(f, buf)) {
        lineno++;
        if (char *c = strchr(buf, ';'))
            *c = 0;
        if (strlen(buf) <= 2)
            continue;
        bool partnerline = buf[0] != ' ';
        strupr_ascii(buf);
        uint8_t off[MAXWORDS + 1];
        int nw = split_words(buf, off);
        char *w[MAXWORDS];
        for (int i = 0; i < nw; i++) {
            w[i] = buf + off[i];
            if (strlen(w[i]) > DESTWORD)
                w[i][DESTWORD] = 0;
        }
        if (partnerline) {
            if (!nw)
                continue;
            if (t.partners == FWDPARTNERS - 1) {
                report_text(187);
                return 0;
            }
            lineres r = partner_line(t, w, nw);
            if (r == lineres::error)
                return lineno;
            if (r == lineres::stop)
                return 0;
        } else {
            if (!t.partners)
                return lineno;
            option_line(t, w, nw);
        }
    }
    return 0;
}

// Work copies of the tables for a reload (task memory of the loading task,
// freed with it should the task end before the switch); false without memory.
bool work_tables(fwdtables &t)
{
    t.fp = (fwdpara *)t_malloc(sizeof(fwdpara) * FWDPARTNERS, "fwdw");
    t.dest_idx = (uint32_t *)t_malloc(sizeof(uint32_t) * FWDDESTS, "fidw");
    t.boxdest = (char *)t_malloc(BOXDESTLEN, "fdsw");
    if (t.fp && t.dest_idx && t.boxdest) {
        t.clear();
        return true;
    }
    trace(2, 0, "initfwdlist", "no memory for the new tables");
    return false;
}

void free_work(fwdtables &t)
{
    for (void *p : {(void *)t.fp, (void *)t.dest_idx, (void *)t.boxdest})
        if (p)
            t_free(p);
}

// Makes t the live configuration. No task switch from the first copy to the
// last count, so that no reader ever sees half of it.
void switch_to(const fwdtables &t)
{
    memcpy(fp, t.fp, sizeof(fwdpara) * FWDPARTNERS);
    memcpy(dest_idx, t.dest_idx, sizeof(uint32_t) * FWDDESTS);
    memcpy(boxdest, t.boxdest, BOXDESTLEN);
    fwdpartners = t.partners;
    fwddests = t.dests;
    boxdestlen = t.len;
}
} // namespace

void fwdlist_reset()
{
    fp = nullptr;
    boxdest = nullptr;
    dest_idx = nullptr;
    fwdpartners = fwddests = boxdestlen = 0;
}

void initfwdlist()
{
    settaskfn("initfwdlist");
    if (!dest_idx && !(dest_idx = (uint32_t *)t_malloc(sizeof(uint32_t) * FWDDESTS, "*fid")))
        trace(4, 0, "initfwdlist", "no dest_idx");
    if (!fp && !(fp = (fwdpara *)t_malloc(sizeof(fwdpara) * FWDPARTNERS, "*fwd")))
        trace(4, 0, "initfwdlist", "no fp");
    if (!boxdest && !(boxdest = (char *)t_malloc(BOXDESTLEN, "*fds")))
        trace(4, 0, "initfwdlist", "no boxdest");
    fwdtables t;
    if (!work_tables(t)) {
        free_work(t);
        return;
    }
    FILE *f = s_fopen("fwd.qvl", "srt");
    if (!f) {
        f = s_fopen("fwd.qvl", "swb");
        if (!f) {
            trace(2, 0, "initfwdlist", "open fwd.qvl");
            if (to_session())
                put_ms<172>("fwd.qvl");
        } else {
            fwrite(sample, 1, sizeof sample - 1, f);
            s_fclose(f);
            trace(1, 0, "initfwdlist", "sample fwd.qvl generated");
            switch_to(t);   // the sample names no partner
        }
        free_work(t);
        return;
    }
    int error = load_file(f, t);
    s_fclose(f);
    if (error) {
        // The configuration in use stays as it was.
        ::beep();
        trace(2, 0, "initfwdlist", "line %d error", error);
        if (to_session())
            putf("%s: line %d error.\n", "initfwdlist", error);
        free_work(t);
        return;
    }
    switch_to(t);
    free_work(t);
    trace(0, 0, "initfwdlist", "%d partners, %d destinations", fwdpartners, fwddests);
    if (to_session())
        putf("%s: %d partners, %d destinations.\n", "initfwdlist", fwdpartners, fwddests);
}

int16_t fwdidx(const char *call)
{
    if (!fp || !call || !strcmp(call, "DUMMY"))
        return -1;
    for (int16_t i = 0; i < fwdpartners; i++)
        if (!strcmp(fp[i].call, call))
            return i;
    return -1;
}

// A call that is not a partner gets, in a forward session, a record of its
// own made from the user-forward path of its user record; a session that was
// taken for a known partner must find its record. Outside forward sessions
// the answer is the first record.
fwdpara *fpara()
{
    static fwdpara none;
    session_t *s = cursession;
    if (!s)
        return fp ? fp : &none;
    int16_t i = fwdidx(s->call);
    if (i >= 0)
        return &fp[i];
    if (!s->fwdmode)
        return fp ? fp : &none;
    if (s->fwdmode == 1)
        trace(3, 0, "fpara", "%s unknown fwd params", s->call);
    fwdpara *t = (fwdpara *)s->tmpfpara;
    if (!t) {
        t = (fwdpara *)t_malloc(sizeof(fwdpara), "fwdp");
        if (!t)
            return &none;
        s->tmpfpara = t;
        memset(t, 0, sizeof *t);
        setfield(t->call, s->call);
        const char *path = user_ufwd(s->call);
        if (path && (unsigned char)path[0] != 1)
            setfield(t->path, path);
        setfield(t->hours, "AAAAAAAAAAAAAAAAAAAAAAAA");
        t->link = 1;
        t->ssid = (uint8_t)cfg.fwdssid;
    }
    return t;
}

int isforwardtime(const char *call, int kind)
{
    if (!fp || !call)
        return 0;
    for (int i = 0; i < fwdpartners; i++) {
        if (strcmp(fp[i].call, call))
            continue;
        struct tm tm = ltime(now_utc() + local_offset());
        int hour = tm.tm_hour;
        char letter = hour >= 0 && hour < 24 && (size_t)hour < strlen(fp[i].hours) ? fp[i].hours[hour] : 0;
        bool due = kind == 3 ? letter == 'P' : (letter == 'A' || letter == 'P' || (kind == 0 && letter == 'U'));
        if (!due)
            return 0;
        return fp[i].link ? 2 : 1;
    }
    return 0;
}

void strip_hadr(char *address)
{
    if (!address)
        return;
    int a = (int)strlen(address), b = (int)strlen(cfg.boxaddress);
    while (a > 0 && b > 0 && address[a - 1] == cfg.boxaddress[b - 1])
        a--, b--;
    // a - 1 is the rightmost position where they differ (-1: the address is
    // wholly a tail of the own one); cut at the next '.' behind it.
    char *dot = strchr(address + a, '.');
    if (dot)
        *dot = 0;
}

int scanforwardoption(const char *word, int idx)
{
    return apply_option(word, fp && idx >= 0 && idx < FWDPARTNERS ? &fp[idx] : nullptr);
}

int strip_igate(char *path)
{
    const char *hit = stristr(path, "IGATE");
    if (!hit)
        return -1;
    char *start = path + (hit - path);
    while (start > path && start[-1] != ' ')
        start--;
    char *end = start + strcspn(start, " ");
    char *from = start;
    if (from - path >= 3 && !strncmp(from - 3, " / ", 3))
        from -= 3;
    else if (from > path && from[-1] == ' ')
        from--;
    memmove(from, end, strlen(end) + 1);
    return (int)strlen(path);
}

// --- displays -------------------------------------------------------------------

void printfwdlist(const char *filter)
{
    settaskfn("printfwdlist");
    if (!fp)
        return;
    for (int i = 0; i < fwdpartners && fp[i].call[0] && !stopcheck(); i++) {
        const fwdpara &p = fp[i];
        if (filter && filter[0] && !stristr(p.call, filter))
            continue;
        putf("\n");
        putf("; BBS  012345678901234567890123 Path\n");
        putf("%-6s %s %s", p.call, p.hours, p.path);
        if (!p.failcnt && stristr(p.path, "IGATE")) {
            char path[sizeof p.path];
            setfield(path, p.path);
            strip_igate(path);
            putf("\n");
            putf("                currently used: %s", path);
        }
        if (p.options) {
            putf("\n");
            for (char c = 'A'; c <= 'Z'; c++)
                if (p.options & fwdopt(c)) {
                    putf(" -%c", c);
                    if (c == 'B')
                        putf("%ld", (long)p.maxsize);
                }
        }
        int col = 80;
        each_dest([&](int, const char *word, uint32_t mask) {
            if (mask & (1u << i)) {
                int n = (int)strlen(word);
                col += n + 1;
                if (col > 78) {
                    putf("\n");
                    col = n + 1;
                }
                putf(" %s", word);
            }
            return true;
        });
        putf("\n");
        waitevent(EV_TURN);
    }
}

void dirfwdlist(const char *filter)
{
    settaskfn("dirfwdlist");
    if (!fp)
        return;
    if (!filter || !filter[0]) {
        int n = 0;
        each_dest([&](int, const char *word, uint32_t mask) {
            waitevent(EV_TURN);
            if (!mask)
                return true;
            putf("%-19s", word);
            if (++n % 4) {
                putf(" ");
                return true;
            }
            putf("\n");
            return !stopcheck();
        });
    } else {
        bool all = !strcmp(filter, "+");
        each_dest([&](int, const char *word, uint32_t mask) {
            waitevent(EV_TURN);
            if (!all && !strstr(word, filter))
                return true;
            putf("\n");
            if (stopcheck())
                return false;
            putf("%19s : ", word);
            int n = 0;
            for (int i = 0; i < fwdpartners; i++)
                if (mask & (1u << i)) {
                    waitevent(EV_TURN);
                    if (n && !(n % 8))
                        putf("\n%23s", "");
                    putf("%-6s ", fp[i].call);
                    n++;
                }
            return true;
        });
    }
    putf("\n");
}

namespace {
// A queue file's live lines and, for the u_ and i_ files, the byte estimate
// (the size field of every line plus 80).
long count_queue(const std::string &path, long &bytes, bool sizes)
{
    FILE *f = s_fopen(path.c_str(), "srt");
    if (!f)
        return -1;
    long n = 0;
    char line[130];
    bool start = true;
    while (fgets(line, sizeof line, f)) {
        if (start) {
            if (line[0] != ' ')
                n++;
            if (sizes) {
                const char *b = strchr(line, ' ');
                bytes += (b ? strtol(b + 1, nullptr, 10) : 0) + 80;
            }
        }
        start = strchr(line, '\n') != nullptr;
    }
    s_fclose(f);
    return n;
}

void put_count(long n)
{
    if (n > 0)
        putf(" %7ld", n);
    else
        putf("        ");
}

void put_bytes(long b)
{
    if (b >= 10485759)
        putf(" %6ldM", b / 1048576);
    else if (b >= 10239)
        putf(" %6ldk", b / 1024);
    else if (b)
        putf(" %6ld", b);
}

void put_mails(uint32_t n)
{
    if ((int32_t)n > 0)
        putf("%6ld ", (long)n);
    else
        putf("       ");
}

// A duration since a time, for a column of five; nothing for a time never set.
const char *since(uint32_t t) { return t ? durstr((int32_t)(now_utc() - t), 1) : ""; }

const char *status_word(const fwdpara &p)
{
    static const struct {
        int16_t job;
        const char *word;
    } jobs[] = {{6, "f sendp "}, {7, "f send  "}, {8, "f delay "}, {9, "f recvp "}, {10, "f recv  "},
                {11, "f end   "}, {12, "f end   "}, {2, "a send  "},  {1, "setup   "},  {4, "a recv  "}};
    for (const auto &j : jobs)
        if (callcount(p.call, j.job, 0))
            return j.word;
    if (!p.path[0])
        return "        ";
    if (!strncasecmp(p.path, "FILE", 4))
        return "filefwd ";
    return p.link ? "ok      " : "no link ";
}
} // namespace

void fwdstat(const char *filter)
{
    settaskfn("fwdstat");
    static const char dashes[] = "-------------------------------------------------------------------------------";
    static_assert(sizeof dashes - 1 == 79);
    putf("   BBS  Status    In   Out MailTX MailRX  RTT    User    Info   WP/EM  Bytes");
    putf("\n%s", dashes);
    uint32_t sumtx = 0, sumrx = 0;
    long sumq[3] = {0, 0, 0}, sumbytes = 0;
    for (int i = 0; fp && i < fwdpartners && fp[i].call[0]; i++) {
        const fwdpara &p = fp[i];
        if (!strcmp(p.call, "DUMMY") || (filter && filter[0] && !stristr(p.call, filter)))
            continue;
        putf("\n%-6s ", p.call);
        putf("%s", status_word(p));
        putf("%5s ", since(p.lastin));
        putf("%5s ", since(p.lastout));
        put_mails(p.mailtx);
        put_mails(p.mailrx);
        if (p.rtt)
            putf("%4s", durstr((int32_t)p.rtt, 1));
        else
            putf("    ");
        std::string call = p.call;
        for (char &c : call)
            c = (char)tolower((unsigned char)c);
        long bytes = 0;
        long q[3];
        q[0] = count_queue("fwd/u_" + call + ".qvl", bytes, true);
        q[1] = count_queue("fwd/i_" + call + ".qvl", bytes, true);
        long dummy = 0;
        std::string third = "fwd/w_" + call + ".qvl";
        q[2] = count_queue(third, dummy, false);
        if (q[2] < 0) {
            third = "fwd/m_" + call + ".qvl";
            q[2] = count_queue(third, dummy, false);
        }
        if (q[2] >= 0)
            bytes += (long)filesize(third.c_str());
        for (int k = 0; k < 3; k++) {
            if (q[k] < 0)
                q[k] = 0;
            put_count(q[k]);
            sumq[k] += q[k];
        }
        put_bytes(bytes);
        sumbytes += bytes;
        sumtx += p.mailtx;
        sumrx += p.mailrx;
        waitevent(EV_TURN);
    }
    putf("\n%s", dashes);
    putf("\nTotal (%s):   ", datestr(inittime, 10));
    put_mails(sumtx);
    put_mails(sumrx);
    if (sumbytes) {
        putf("    ");
        for (long n : sumq)
            put_count(n);
        put_bytes(sumbytes);
    }
    putf("\n");
}
