// White pages and erase records: building and parsing the record lines,
// queuing them and the E/M lines for the partners, turning a partner's
// white-pages queue into a mail (`gen_wpmail`), reading the white-pages mails
// that partners send (`scan_wp`) and carrying out remote erases (`remerase`).
//
// The queue files and the line formats are described in forward/wp.h.
// Appends go through `append_line` of the forward queues, which waits while
// a queue's named lock is held; `gen_wpmail` holds that lock while it turns a
// queue into a mail, so that no record appended meanwhile is lost.
#include "forward/wp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/change.h"
#include "store/listfile.h"
#include "store/tree.h"
#include "users/alter.h"
#include "users/import.h"

uint32_t ownwpr_time = 0;

namespace {
constexpr int64_t WPOFFSET = 18000;       // records carry the clock time less this
constexpr uint32_t WPMAXAGE = 2529000;    // older home-BBS news is ignored
constexpr uint32_t WPQUEUEMAX = 200000;   // a larger w_ queue is dropped unsent
constexpr int WPMANY = 50;                // more live records make a mail at once

// A time as a record writes it.
long wptime(uint32_t t) { return (long)((int64_t)t - WPOFFSET); }

// The words of a record behind its letter, read one after the other.
class fieldreader {
public:
    explicit fieldreader(const char *text) : p_(text) {}

    // The next word into out (cap bytes). False when there is none, or when
    // it is longer than cap - 1 and may not be cut.
    bool word(char *out, size_t cap, bool cut = false)
    {
        skipblanks();
        const char *b = p_;
        while (*p_ && *p_ != ' ')
            p_++;
        size_t n = (size_t)(p_ - b);
        if (!n)
            return false;
        if (n >= cap) {
            if (!cut)
                return false;
            n = cap - 1;
        }
        memcpy(out, b, n);
        out[n] = 0;
        return true;
    }
    // A text in double quotes (or a plain word), cut to fit. False when there is none.
    bool quoted(char *out, size_t cap)
    {
        skipblanks();
        if (*p_ != '"')
            return word(out, cap, true);
        const char *b = ++p_;
        while (*p_ && *p_ != '"')
            p_++;
        size_t n = (size_t)(p_ - b);
        if (n >= cap)
            n = cap - 1;
        memcpy(out, b, n);
        out[n] = 0;
        if (*p_ == '"')
            p_++;
        return true;
    }
    // A decimal number (with an optional sign) that is the whole word.
    bool number(int64_t &value)
    {
        char w[24];
        if (!word(w, sizeof w))
            return false;
        char *end;
        errno = 0;
        long long v = strtoll(w, &end, 10);
        if (*end || errno)
            return false;
        value = v;
        return true;
    }
    const char *rest()
    {
        skipblanks();
        return p_;
    }
    bool done() { return !*rest(); }

private:
    const char *p_;
    void skipblanks()
    {
        while (*p_ == ' ')
            p_++;
    }
};

// The text of a record cut at its line end (at most 299 characters).
struct recordtext {
    char buf[300];
    explicit recordtext(const char *text)
    {
        snprintf(buf, sizeof buf, "%s", text ? text : "");
        buf[strcspn(buf, "\r\n")] = 0;
    }
};

// A written time: the clock time it stands for, false for 0 or out of range.
bool read_time(fieldreader &r, uint32_t &t)
{
    int64_t v;
    if (!r.number(v))
        return false;
    int64_t real = v + WPOFFSET;
    if (real <= 0 || real > (int64_t)UINT32_MAX)
        return false;
    t = (uint32_t)real;
    return true;
}

bool too_old(uint32_t t)
{
    uint32_t now = now_utc();
    return t < now && now - t > WPMAXAGE;
}

// A count of hops: 1 to max.
bool read_hops(fieldreader &r, int16_t &hops, int64_t max = INT16_MAX)
{
    int64_t v;
    if (!r.number(v) || v < 1 || v > max)
        return false;
    hops = (int16_t)v;
    return true;
}

bool read_version(fieldreader &r, uint32_t &version)
{
    int64_t v;
    if (!r.number(v) || v <= 0 || v > (int64_t)UINT32_MAX)
        return false;
    version = (uint32_t)v;
    return true;
}

// An address that begins with a call sign.
bool read_address(fieldreader &r, char *out, size_t cap) { return r.word(out, cap) && addr_kind(out) == 1; }

// A BID of more than 4 characters.
bool read_bid(fieldreader &r, char *out, size_t cap) { return r.word(out, cap) && strlen(out) > 4; }

template <size_t N> void unknown_if_empty(char (&field)[N])
{
    if (!field[0])
        setfield(field, "?");
}

// A text for a quoted field or a word of a record: no double quote in the
// first, no blank in the second, so that the record reads back as written.
std::string quotable(const char *text)
{
    std::string s = text;
    for (char &c : s)
        if (c == '"')
            c = '\'';
    return s;
}
std::string oneword(const char *text)
{
    std::string s = text && *text ? text : "?";
    for (char &c : s)
        if (c == ' ')
            c = '-';
    return s;
}

// The except call of the queues: the session partner.
const char *session_call() { return cursession ? cursession->call : ""; }

// Queues a record line for the white-pages partners of `to`.
void queue_record(const char *record, const char *to)
{
    add_emfile(wp_recordline(record).c_str(), session_call(), "W", to, "$WP");
}

// The first part of an address as a call for the quality log, empty when it is none.
void logcall_of(const char *address, char (&call)[8])
{
    char head[9];
    first_part(address, head);
    head[strcspn(head, "-")] = 0;
    call[0] = 0;
    if (strlen(head) < sizeof call) {
        strcpy(call, head);
        if (!call_ok(call))
            call[0] = 0;
    }
}

// What a record says about a user: name, QTH and zip when known, then the home BBS.
void learn_user(wprec &rec, uint32_t time)
{
    if (rec.name[0] && strcmp(rec.name, "?"))
        user_setname(rec.call, rec.name);
    if (rec.qth[0] && strcmp(rec.qth, "?"))
        user_setqth(rec.call, rec.qth);
    if (rec.zip[0] && strcmp(rec.zip, "?"))
        user_setzip(rec.call, rec.zip);
    set_mybbs(rec.call, rec.home, time, rec.bid, rec.source, rec.hops, rec.name);
}

// A received routing record: the quality log, what the partner handles, and
// the record passed on when it is about another box.
void routing_record(wprec &rec)
{
    session_t *s = cursession;
    char box[8];
    logcall_of(rec.home, box);
    if (box[0]) {
        char line[160];
        snprintf(line, sizeof line, "G %-6.6s %-6.6s %s (%ld) %ld %-3d %-5ld\n", box, s->call, datestr(rec.time, 12),
                 (long)rec.time, (long)rec.version, (int)rec.hops, (long)rec.quality);
        wlog(line, box);
    }
    // A DP box sends routing records but cannot take those of others.
    fpara()->wpflag = s->boxtype == 6 ? 0 : 1;
    if (is_boxcall(rec.home))
        return;
    if (box[0])
        wlog("R ", box);
    add_wpr(&rec);
}

// Copies the fields of a session record.
template <auto... M> void copy_fields(session_t &to, const session_t &from)
{
    ((void)memcpy(&(to.*M), &(from.*M), sizeof(to.*M)), ...);
}
// The fields of the current message that a remote erase or the routing of a
// queue line point elsewhere: put back after the scan, so that the store that
// called it goes on with its own message.
void restore_message(session_t &s, const session_t &kept)
{
    copy_fields<&session_t::type, &session_t::erase, &session_t::to, &session_t::toboard, &session_t::from,
                &session_t::fwdby, &session_t::at, &session_t::bid, &session_t::subject, &session_t::mailpath,
                &session_t::mailfile, &session_t::listpath, &session_t::boarddir, &session_t::boardname,
                &session_t::boardpath, &session_t::fwdlist, &session_t::usermail, &session_t::erasemark,
                &session_t::lifetime, &session_t::efflt, &session_t::minlt, &session_t::lines, &session_t::bytes,
                &session_t::binstart>(s, kept);
}

std::string queue_name(char type, const char *call) { return str_lower(std::string("fwd/") + type + "_" + call + ".qvl"); }

// The FBB white-pages line of an M record; empty when its home BBS stays
// without a '.' after completion.
std::string fbb_line(wprec &rec)
{
    strrepl_all(rec.name, ' ', '-');
    strrepl_all(rec.qth, ' ', '-');
    expand_hadr(rec.home, 2);
    if (!strchr(rec.home, '.'))
        return "";
    char line[200];
    snprintf(line, sizeof line, "On %s %s/U @ %s zip %s %s %s", datestr(rec.time - local_offset(), 8), rec.call,
             rec.home, oneword(rec.zip).c_str(), oneword(rec.name).c_str(), oneword(rec.qth).c_str());
    return line;
}
} // namespace

// --- record lines ---------------------------------------------------------------------------

std::string wp_recordline(const std::string &record)
{
    unsigned sum = 0;
    for (char c : record)
        sum += (unsigned char)c;
    char cs[4];
    snprintf(cs, sizeof cs, "%02X ", sum & 0xFF);
    return cs + record;
}

int wpparse_v(const char *text, wprec *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    return read_version(r, rec->version) ? 1 : 0;
}

int wpparse_b(const char *text, wprec *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    memset(rec, 0, sizeof *rec);
    setfield(rec->spare, "?");
    bool ok = read_address(r, rec->boxaddr, sizeof rec->boxaddr) && read_version(r, rec->version) &&
              r.word(rec->software, sizeof rec->software, true) && r.word(rec->sysop, sizeof rec->sysop) &&
              r.word(rec->protocol, sizeof rec->protocol, true) && r.word(rec->hwaddr, sizeof rec->hwaddr, true) &&
              read_time(r, rec->time) && read_hops(r, rec->hops);
    return ok ? 1 : 0;
}

int wpparse_m(const char *text, wprec *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    memset(rec, 0, sizeof *rec);
    setfield(rec->spare, "?");
    bool ok = r.word(rec->call, sizeof rec->call) && call_ok(rec->call) &&
              read_address(r, rec->home, sizeof rec->home) && read_bid(r, rec->bid, sizeof rec->bid) &&
              read_time(r, rec->time) && !too_old(rec->time) && r.word(rec->source, sizeof rec->source) &&
              read_hops(r, rec->hops);
    if (!ok)
        return 0;
    if (!r.quoted(rec->name, sizeof rec->name) || rec->name[0] == '"')
        rec->name[0] = 0;
    if (!r.word(rec->zip, sizeof rec->zip, true))
        rec->zip[0] = 0;
    if (!r.quoted(rec->qth, sizeof rec->qth))
        rec->qth[0] = 0;
    unknown_if_empty(rec->name);
    unknown_if_empty(rec->zip);
    unknown_if_empty(rec->qth);
    return 1;
}

int wpparse_e(const char *text, wperase *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    memset(rec, 0, sizeof *rec);
    bool ok = r.word(rec->box, sizeof rec->box) && r.word(rec->sender, sizeof rec->sender) &&
              read_bid(r, rec->erasebid, sizeof rec->erasebid) && read_bid(r, rec->bid, sizeof rec->bid) &&
              r.word(rec->eraser, sizeof rec->eraser) && read_hops(r, rec->hops);
    if (!ok)
        return 0;
    std::string reason = r.rest();
    if (reason.size() >= 2 && reason.front() == '"' && reason.back() == '"')
        reason = reason.substr(1, reason.size() - 2);
    setfield(rec->reason, reason.c_str());
    return 1;
}

int wpparse_r(const char *text, wprec *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    memset(rec, 0, sizeof *rec);
    setfield(rec->spare, "?");
    int64_t quality;
    bool ok = read_address(r, rec->home, sizeof rec->home) && read_version(r, rec->version) &&
              read_time(r, rec->time) && rec->time <= now_utc() && read_hops(r, rec->hops, 50) &&
              r.number(quality) && quality >= 0 && quality < 32768 && r.done();
    if (!ok)
        return 0;
    rec->quality = quality ? (int32_t)quality : 100;
    return 1;
}

int wpparse_fbb(const char *text, wprec *rec)
{
    recordtext t(text);
    fieldreader r(t.buf);
    memset(rec, 0, sizeof *rec);
    setfield(rec->spare, "?");
    char on[4], date[8], user[16], at[4];
    if (!r.word(on, sizeof on) || strcasecmp(on, "On") || !r.word(date, sizeof date) || strlen(date) != 6)
        return 0;
    rec->time = yymmdd_time(date);
    if (!rec->time || too_old(rec->time))
        return 0;
    if (!r.word(user, sizeof user))
        return 0;
    char *slash = strchr(user, '/');
    if (!slash || strcasecmp(slash, "/U"))
        return 0;
    *slash = 0;
    if (strlen(user) >= sizeof rec->call)
        return 0;
    setfield(rec->call, user);
    if (!call_ok(rec->call) || !r.word(at, sizeof at) || strcmp(at, "@") ||
        !read_address(r, rec->home, sizeof rec->home))
        return 0;
    char zip[4];
    if (r.word(zip, sizeof zip) && !strcasecmp(zip, "zip")) {
        r.word(rec->zip, sizeof rec->zip, true);
        r.word(rec->name, sizeof rec->name, true);
        r.word(rec->qth, sizeof rec->qth, true);
    }
    unknown_if_empty(rec->zip);
    unknown_if_empty(rec->name);
    unknown_if_empty(rec->qth);
    setfield(rec->source, "WP");
    rec->hops = 1;
    setfield(rec->bid, newbid());
    return 1;
}

// --- queuing ------------------------------------------------------------------------------------

void add_emfile(const char *line, const char *except, const char *type, const char *to, const char *at)
{
    settaskfn("add_emfile");
    session_t *s = cursession;
    if (!s || !line || !type || !type[0])
        return;
    char keptat[sizeof s->at], keptlist[sizeof s->fwdlist];
    setfield(keptat, s->at);
    setfield(keptlist, s->fwdlist);
    setfield(s->at, at);
    weiterleiten(0, to);
    char list[sizeof s->fwdlist];
    setfield(list, s->fwdlist);
    list[strcspn(list, ".")] = 0;
    setfield(s->at, keptat);
    setfield(s->fwdlist, keptlist);

    std::string text = std::string(line) + "\n";
    char kind = (char)(type[0] | 0x20);
    char *state = nullptr;
    for (char *w = strtoken(list, " ", &state); w; w = strtoken(nullptr, " ", &state)) {
        char call[7];
        setfield(call, w);
        if (fwdidx(call) < 0 || (except && !strcasecmp(call, except)) ||
            stristr(line, (std::string(call) + " ").c_str()))
            continue;
        append_line(queue_name(kind, call), text.c_str());
        waitevent(EV_SWITCH);
        waitevent(EV_SWITCH);
    }
}

void add_wpm(wprec *rec)
{
    settaskfn("add_wpm");
    char line[160];
    snprintf(line, sizeof line, "M @ THEBOX < %s $%s %s %ld", rec->call, rec->bid, rec->home, wptime(rec->time));
    add_emfile(line, session_call(), "M", "M", "$EM");
    char record[200];
    snprintf(record, sizeof record, "M %s %s %s %ld %s %d \"%s\" %s \"%s\"", rec->call, rec->home, rec->bid,
             wptime(rec->time), rec->source, (int)rec->hops, quotable(rec->name).c_str(), oneword(rec->zip).c_str(),
             quotable(rec->qth[0] ? rec->qth : "?").c_str());
    queue_record(record, "M");
}

void add_wpb(wprec *rec)
{
    settaskfn("add_wpb");
    char record[250];
    snprintf(record, sizeof record, "B %s %ld %s %s %s %s %ld %d", rec->boxaddr, (long)rec->version, rec->software,
             rec->sysop, rec->protocol, rec->hwaddr, wptime(rec->time), rec->hops + 1);
    queue_record(record, "B");
}

void add_wpe(const char *box, const char *sender, const char *erasebid, const char *bid, const char *eraser, int hops,
             const char *reason)
{
    settaskfn("add_wpe");
    char record[250];
    snprintf(record, sizeof record, "E %s %s %s %s %s %d \"%s\"", box, sender, erasebid, bid, eraser, hops + 1,
             quotable(reason ? reason : "").c_str());
    queue_record(record, "E");
}

void add_wpr(wprec *rec)
{
    settaskfn("add_wpr");
    if (!rec->home[0])
        return;
    if (rec->hops > 1) {
        int64_t q = (int64_t)rec->quality + rec->quality / 10 + 100;
        rec->quality = q > INT32_MAX ? INT32_MAX : (int32_t)q;
    }
    if (!is_boxcall(rec->home) && !wprot_hadr(rec))
        return;
    char record[120];
    snprintf(record, sizeof record, "R %s %ld %ld %d %ld", rec->home, (long)rec->version, wptime(rec->time),
             rec->hops + 1, (long)rec->quality);
    queue_record(record, "R");
}

void add_ownwpr()
{
    settaskfn("add_ownwpr");
    uint32_t now = now_utc();
    if (ownwpr_time && now - ownwpr_time < 18000)
        return;
    wprec rec{};
    setfield(rec.home, cfg.boxcall);
    setfield(rec.spare, "?");
    rec.version = 10;
    rec.time = now % 18000 ? now : now + 1;
    ownwpr_time = now;
    add_wpr(&rec);
}

// --- the white-pages mail for a partner -------------------------------------------------------

void wp_head(FILE *file)
{
    settaskfn("wp_head");
    fprintf(file, "%s\n", wp_recordline("V 10").c_str());
    const char *link = cfg.mycall[1][0] ? cfg.mycall[1] : cfg.boxcall;
    char record[200];
    snprintf(record, sizeof record, "B %s %ld 0 %s AX25 %s %ld 1", cfg.boxaddress, 10L, cfg.sysopcall, link,
             wptime(now_utc()));
    fprintf(file, "%s\n", wp_recordline(record).c_str());
    add_ownwpr();
}

void gen_wpmail(const char *call)
{
    settaskfn("gen_wpmail");
    if (!call || lock_test("purgereorg"))
        return;
    int16_t idx = fwdidx(call);
    if (idx < 0)
        return;
    char partner[8];
    setfield(partner, fp[idx].call);
    for (const char *board : {"WP", "W"})
        if (treefind(board) < 0)
            mkboard("", board, 0);
    std::string queue = queue_name('w', partner);
    if (uint32_t size = filesize(queue.c_str()); size > WPQUEUEMAX) {
        trace(1, 0, "gen_wpmail", "%s dropped, %lu bytes", queue.c_str(), (unsigned long)size);
        filedel(queue.c_str());
    }
    int live = 0;
    if (FILE *f = s_fopen(queue.c_str(), "srt")) {
        char line[121];
        while (line_read(f, line, 120))
            live += line[0] && line[0] != ' ';
        s_fclose(f);
    }
    uint32_t now = now_utc();
    bool wpflag = fp[idx].wpflag == 1;
    if (live <= WPMANY && now - fp[idx].lastwp <= (wpflag ? 1800u : 300u))
        return;
    if (!isforwardtime(partner, 1) || !pf_isregular(queue.c_str()))
        return;
    fp[idx].lastwp = now;
    filedel(queue_name('m', partner).c_str());
    char name[IMPNAME_SIZE];
    FILE *out = import_create(name, "gen_wpmail");
    if (!out)
        return;
    bool w = cursession && (cursession->options & fwdopt('W'));
    if (w)
        fprintf(out, "SP W@%s #4\nWPROT Update\n", partner);
    else
        fprintf(out, "SP WP@%s\nWP Update\n", partner);
    wprec *rec = (wprec *)t_malloc(sizeof(wprec), "wpg");
    if (!rec)
        trace(4, 0, "gen_wpmail", "no mem for wp");
    trace(0, 0, "gen_wpmail", "%s type %s", partner, w ? "w" : "fbb");
    // The head before the queue is locked: the own routing record may be
    // appended to this very queue.
    if (w)
        wp_head(out);
    // Records appended from now on wait until the queue is gone: none is lost.
    while (!lock_set(queue.c_str()))
        wdelay(1542);
    FILE *q = s_fopen(queue.c_str(), "srt");
    if (!q) {
        lock_clr(queue.c_str());
        t_free(rec);
        s_fclose(out);
        filedel(name);
        return;
    }
    std::string own = std::string(cfg.boxcall) + " ";
    int count = 0;
    char line[300];
    while (line_read(q, line, 299)) {
        waitevent(EV_SWITCH);
        waitevent(EV_SWITCH);
        line[250] = 0;
        if (strlen(line) < 20 || line[0] == ' ')
            continue;
        std::string text;
        if (!w) {
            if (line[3] != 'M' || !wpparse_m(line + 5, rec) || (text = fbb_line(*rec)).empty())
                continue;
        } else {
            text = line;
            if (line[3] == 'R' && !wpflag && !stristr(line, own.c_str()))
                text.clear();
        }
        count++;
        if (!text.empty())
            fprintf(out, "%s\n", import_escaped(text).c_str());
    }
    s_fclose(q);
    t_free(rec);
    fputs("\nnnnn\nimpdel\n", out);
    s_fclose(out);
    filedel(queue.c_str());
    lock_clr(queue.c_str());
    if (count)
        startimport(name, 0);
    else
        filedel(name);
}

// --- received white pages and remote erases ------------------------------------------------------

void scan_wp()
{
    settaskfn("scan_wp");
    session_t *s = cursession;
    // Only mail that a partner passed on: the same lines from a user or an
    // import file are an ordinary message.
    if (!s || !s->fwdmode)
        return;
    bool take = !s->at[0] || (strcmp(s->uplink, "Import") && s->fwdmode != 1 && s->type == 'P' &&
                              !strcmp(s->from, s->fwdby) && !strcasecmp(base8(s->at), cfg.boxcall));
    if (!take)
        return;
    bool w = s->options & fwdopt('W');
    enum { FBBLINES, RECORDS } mode;
    if (!strcmp(s->to, "WP") && !w)
        mode = FBBLINES;
    else if (!strcmp(s->to, "W") && w)
        mode = RECORDS;
    else
        return;

    session_t *kept = (session_t *)t_malloc(sizeof(session_t), "wps");
    if (!kept)
        return;
    memcpy(kept, s, sizeof *kept);
    char path[sizeof s->mailpath];
    setfield(path, s->mailpath);
    markerased('W', 0, 0);
    trace(0, 0, "scan_wp", "scan %s", path);
    FILE *f = s_fopen(path, "srt");
    if (!f) {
        restore_message(*s, *kept);
        t_free(kept);
        return;
    }
    wprec rec;
    wperase erase;
    char line[256];
    // The head of the message file (four lines) is skipped; routing lines and
    // empty lines do not pass the test of the third character.
    for (int n = 0; line_read(f, line, 255); n++) {
        waitevent(EV_SWITCH);
        waitevent(EV_SWITCH);
        if (n < 4 || strlen(line) < 6 || line[2] != ' ')
            continue;
        if (mode == FBBLINES) {
            if (wpparse_fbb(line, &rec))
                learn_user(rec, rec.time - 86400);
            continue;
        }
        const char *fields = line + 5;
        bool stop = false;
        switch (line[3]) {
        case 'V':
            stop = !wpparse_v(fields, &rec) || rec.version > 10;
            break;
        case 'B':
            if (wpparse_b(fields, &rec) && wpupdate_hadr(&rec))
                add_wpb(&rec);
            break;
        case 'M':
            if (wpparse_m(fields, &rec))
                learn_user(rec, rec.time);
            break;
        case 'E':
            if (wpparse_e(fields, &erase)) {
                setfield(s->from, erase.sender);
                remerase(erase.box, erase.erasebid, erase.sender, erase.bid, s->call, erase.eraser, erase.hops,
                         erase.reason);
            }
            break;
        case 'R':
            if (wpparse_r(fields, &rec))
                routing_record(rec);
            break;
        }
        if (stop)
            break;
    }
    s_fclose(f);
    restore_message(*s, *kept);
    t_free(kept);
}

void remerase(const char *box, const char *erasebid, const char *sender, const char *bid, const char *except,
              const char *eraser, int hops, const char *reason)
{
    settaskfn("remerase");
    session_t *s = cursession;
    if (!s || !bid || !bid[0])
        return;
    char erased[13];
    setfield(erased, bid);
    if (erasebid && erasebid[0] && !bidseek(erasebid) && !bidintmp(erasebid)) {
        bidrein(erasebid, "E/M");
        char line[120];
        snprintf(line, sizeof line, "E @ %s < %s $%s %s", box, sender, erasebid, erased);
        add_emfile(line, except, "M", "E", "$EM");
        add_wpe(box, sender, erasebid, erased, eraser, hops, reason);
    }
    char ref[BIDREFLEN + 1] = "";
    if (const char *r = bidseek(erased))
        setfield(ref, r);
    if (!strchr(ref, '/') || !strcmp(ref, "E/M")) {
        trace(0, 0, "remerase", "not found %s", erased);
        return;
    }
    if (!setfullpath(ref))
        return;
    trace(0, 0, "remerase", "%s ($%s)", s->mailpath, erased);
    markerased('L', 0, 0);
}
