// The routing decision (`weiterleiten`) over the destination tables of the
// forward configuration, the queuing of a stored message for its partners
// with the hold rules (`add_fwdfile`, `add_hold`), and the queue services of
// the forward sessions: reading, compacting and deleting queue entries, the
// check before sending (`scanheader`), sending a message text (`readmail`),
// marking a partner done in the message file (`markfwd`), and starting the
// forward tasks (`testfwd`, `startfwd`, `startuserfwd`).
//
// Queue files and the sfhold log are described in forward/routing.h. Every
// rewrite of a queue runs under the named lock of its file name; appending
// waits while that lock is held.
#include "forward/routing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/afwd.h"
#include "forward/fwdconfig.h"
#include "forward/hadr.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/read.h"
#include "store/reject.h"
#include "users/import.h"
#include "users/user.h"

// --- provided elsewhere in the box ---------------------------------------------------------
int user_mybbs(const char *call, char *buffer, int mode);       // user settings
const char *user_ufwd(const char *call);                        // user settings
int scan_userfile(const char *call, int test);                  // plain-text protocol
void fwdsend(char *call);                                       // forward sessions

namespace {
constexpr int FWDLIST_MAX = 168;        // session_t.fwdlist stays below this

session_t &ses() { return *cursession; }

// "fwd/<kind>_<call>.qvl" in lower case.
std::string queuename(char kind, const char *call) { return lower_ascii(std::string("fwd/") + kind + "_" + call + ".qvl"); }

bool is_callsign(const char *word) { return word && is_mailboxname(word); }

} // namespace

// --- the queue index -----------------------------------------------------------------
//
// Each u_ and i_ queue file has an index in memory of its lines: where each
// starts, its text, and whether it is live. The file stays the record and
// keeps its format; every change goes to the file at once (a blank written in
// place, a line appended, a compacted copy renamed over it), so a crash
// leaves a queue any reader takes as it is. The index is checked against the
// file's identity, size and time before each use: lines appended since are
// read from where it ended, any other change rebuilds it. So queueing,
// reading and deleting an entry cost the same whatever the queue's length,
// and the queue is compacted when its deleted lines outnumber the live ones
// (and at the first read of a session), not at every read.
namespace {
struct qline {
    long pos;              // offset of the line in the file
    std::string text;      // without its line end
    bool live;
};
struct qindex {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::vector<qline> lines;
    std::unordered_map<std::string, std::vector<size_t>> byfile;   // upper-case file name -> lines
    size_t first = 0;      // no live line before this one
    size_t live = 0;
    long reader = -1;      // session that last compacted it at the start of its reading
};
// By the queue's path from the root: a home is one directory for the whole
// run, but the key never mixes up the queues of two.
std::map<std::string, qindex> qindexes_by_path;

struct qindex_map {
    std::string key(const std::string &name) const
    {
        char cwd[4096];
        return std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + name;
    }
    qindex &operator[](const std::string &name) { return qindexes_by_path[key(name)]; }
    auto find(const std::string &name) { return qindexes_by_path.find(key(name)); }
    auto end() { return qindexes_by_path.end(); }
    void erase(const std::string &name) { qindexes_by_path.erase(key(name)); }
    void erase(std::map<std::string, qindex>::iterator it) { qindexes_by_path.erase(it); }
} qindexes;

// The reading session: its task and its login time.
long reader_id() { return (long)curtid << 32 | (cursession ? (long)cursession->login_time : 0); }

std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

// The message file name of a queue line ("BOARD/FILE size..."), upper case.
std::string line_file(const std::string &text)
{
    size_t slash = text.find('/'), end = text.find(' ');
    if (slash == std::string::npos || (end != std::string::npos && slash > end))
        return "";
    return upper_ascii(text.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1));
}

void index_line(qindex &q, long pos, std::string text)
{
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    bool live = !text.empty() && text[0] != ' ';
    q.byfile[line_file(text)].push_back(q.lines.size());
    q.lines.push_back({pos, std::move(text), live});
    q.live += live;
}

// Reads the file from `from` to its end in blocks and indexes its lines.
bool index_from(qindex &q, const std::string &name, off_t from)
{
    FILE *f = s_fopen(name.c_str(), "srb");
    if (!f)
        return false;
    fseek(f, (long)from, SEEK_SET);
    std::string part;
    long start = (long)from;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        size_t at = 0;
        for (char *nl; (nl = (char *)memchr(buf + at, '\n', n - at)); at = (size_t)(nl - buf) + 1) {
            part.append(buf + at, (size_t)(nl - buf) - at);
            index_line(q, start, std::move(part));
            part.clear();
            start = (long)from + (long)((nl - buf) + 1);
        }
        part.append(buf + at, n - at);
        from += (off_t)n;
    }
    s_fclose(f);
    if (!part.empty())
        index_line(q, start, std::move(part));
    return true;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Notes the file as the index now describes it.
void stamp(qindex &q, const struct stat &st)
{
    q.dev = st.st_dev;
    q.ino = st.st_ino;
    q.size = st.st_size;
    q.mtime = st.st_mtim;
}

// The index of a u_ or i_ queue, brought up to date with the file; none when
// the file does not exist.
qindex *queue_index(const std::string &name)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        qindexes.erase(name);
        return nullptr;
    }
    qindex &q = qindexes[name];
    if (q.size >= 0 && q.dev == st.st_dev && q.ino == st.st_ino && q.size == st.st_size && same_time(q.mtime, st.st_mtim))
        return &q;
    // A whole last line and a larger file of the same identity: only appended to.
    bool appended = q.size >= 0 && q.dev == st.st_dev && q.ino == st.st_ino && st.st_size > q.size &&
                    (q.lines.empty() || q.lines.back().pos + (long)q.lines.back().text.size() < (long)q.size);
    if (!appended) {
        long reader = q.reader;
        q = qindex{};
        q.reader = reader;
    }
    if (!index_from(q, name, appended ? q.size : 0)) {
        qindexes.erase(name);
        return nullptr;
    }
    stamp(q, st);
    return &q;
}

// After a change of the file by this task: the index follows it.
void restamp(const std::string &name)
{
    auto it = qindexes.find(name);
    struct stat st;
    if (it == qindexes.end())
        return;
    if (stat(name.c_str(), &st) != 0)
        qindexes.erase(it);
    else
        stamp(it->second, st);
}

// Blanks the first character of line i in the file; false when the write failed.
bool blank_line(const std::string &name, qindex &q, size_t i)
{
    FILE *f = s_fopen(name.c_str(), "sr+b");
    if (!f)
        return false;
    bool ok = fseek(f, q.lines[i].pos, SEEK_SET) == 0 && fputc(' ', f) != EOF;
    ok = s_fclose(f) == 0 && ok;
    if (ok) {
        q.lines[i].text[0] = ' ';
        q.lines[i].live = false;
        q.live--;
    }
    restamp(name);
    return ok;
}
} // namespace

// The first part of an address (up to its first '.'), at most 8 characters.
void first_part(const char *address, char *out)
{
    size_t n = strcspn(address, ".");
    if (n > 8)
        n = 8;
    memcpy(out, address, n);
    out[n] = 0;
}

namespace {

// Walks the destinations: fn(word, mask) for each, yielding once per word.
template <class F> void scan_dests(F fn)
{
    if (!boxdest)
        return;
    int pos = 0;
    for (int i = 0; i < fwddests && pos < boxdestlen; i++) {
        char word[DESTWORD + 1];
        int n = (int)strcspn(boxdest + pos, " ");
        int k = n > DESTWORD ? DESTWORD : n;
        memcpy(word, boxdest + pos, (size_t)k);
        word[k] = 0;
        pos += n + 1;
        waitevent(EV_TURN);
        fn(word, dest_idx[i]);
    }
}

void list_add(char *list, const char *call)
{
    size_t n = strlen(list), c = strlen(call);
    if (n + c + 1 < FWDLIST_MAX) {
        memcpy(list + n, call, c);
        list[n + c] = ' ';
        list[n + c + 1] = 0;
    }
}

bool ends_with(const char *text, const char *tail)
{
    size_t a = strlen(text), b = strlen(tail);
    return b <= a && !strcmp(text + a - b, tail);
}

// One line of any length, without its line end; pos gets its offset. False
// at the end of the file.
bool read_line_at(FILE *f, std::string &line, long &pos)
{
    pos = ftell(f);
    line.clear();
    int c;
    while ((c = getc(f)) != EOF && c != '\n')
        line += (char)c;
    if (c == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Blanks the first character of the line at pos and goes back to where it was.
void blank_at(FILE *f, long pos)
{
    long here = ftell(f);
    fseek(f, pos, SEEK_SET);
    fputc(' ', f);
    fflush(f);
    fseek(f, here, SEEK_SET);
}

void take_lock(const char *name, uint16_t ms)
{
    while (!lock_set(name))
        wdelay(ms);
}

// The size field of a queue line (the number after its first blank), 0 none.
long size_field(const std::string &line)
{
    size_t b = line.find(' ');
    return b == std::string::npos ? 0 : strtol(line.c_str() + b + 1, nullptr, 10);
}

// The message file of the session's mailpath: MS_GONE when it cannot be
// opened, MS_ERASED when its line 2 begins with '*', MS_HELD when the Hold
// flag of line 1 keeps it from forwarding, else MS_LIVE.
enum { MS_GONE, MS_ERASED, MS_HELD, MS_LIVE };
int message_state()
{
    FILE *m = s_fopen(lower_ascii(ses().mailpath).c_str(), "srt");
    if (!m)
        return MS_GONE;
    char l1[300], l2[300];
    bool head = fgets(l1, sizeof l1, m) != nullptr;
    bool erased = head && fgets(l2, sizeof l2, m) && l2[0] == '*';
    s_fclose(m);
    if (erased)
        return MS_ERASED;
    // The flags "|THPRCE..." come last in line 1; Hold is the second.
    const char *flags = head ? strrchr(l1, '|') : nullptr;
    return flags && flags[1] && held_back(flags[2]) ? MS_HELD : MS_LIVE;
}
} // namespace

// --- the routing decision ----------------------------------------------------------

int weiterleiten4(int mode, const char *to, int depth)
{
    settaskfn("weiterleiten4");
    session_t &s = ses();
    char A[40], X[40], E[9], P[10] = "";
    setfield(A, s.at);
    bool U = is_callsign(to);
    uint32_t M = 0, B = 0;
    char *list = s.fwdlist;
    list[0] = 0;
    int kind = addr_kind(A);
    if ((A[0] && kind == 0) || (U && A[0] && kind == 2))
        return RT_NONE;
    first_part(A, E);
    if (is_callsign(E) && !strcmp(E, cfg.boxcall) && s.fwdmode)
        A[0] = 0;
    if (U && (!A[0] || mode)) {
        user_mybbs(to, A, mode);
        if (A[0])
            setfield(s.at, A);
    }
    if (!A[0])
        return U ? RT_NONE : RT_HERE;
    first_part(A, E);
    bool ecall = is_callsign(E);
    if (ecall) {
        if (!strcmp(E, cfg.boxcall))
            return RT_HERE;
        setfield(X, E);
        expand_hadr(X, depth);
        if (strchr(X, '.'))
            setfield(s.at, X);
        else
            setfield(X, A);
        strip_hadr(X);
        const char *dot = strchr(X, '.');
        setfield(A, dot ? dot : X);
    } else
        setfield(X, A);
    if (!U)
        snprintf(P, sizeof P, "*%.8s", to);
    int L = (int)strlen(A), R = 0;
    scan_dests([&](const char *d, uint32_t m) {
        if ((P[0] && m && !strcmp(d, P)) || (E[0] && d[0] == '*' && !strcmp(d + 1, E)))
            B = m;
        int dl = (int)strlen(d);
        if (dl > R && m) {
            if (E[0] && !strcmp(d, E)) {
                M = m;
                R = DESTWORD;
            } else if (A[0] && (!strcmp(d, A) || (dl < L && (d[0] == '.' || addr_kind(d) == 1) && ends_with(A, d)))) {
                M = m;
                R = dl;
            }
        }
    });
    setfield(A, X);
    if (ecall) {
        char neighbour[8];
        if (hadr_route(E, neighbour) && fwdidx(neighbour) >= 0) {
            list_add(list, neighbour);
            return RT_HADR;
        }
    }
    if (!M) {
        X[strcspn(X, ".")] = 0;
        if (!X[0])
            return RT_NONE;
        bool prefixed = false;
        scan_dests([&](const char *d, uint32_t m) {
            const char *star = d[0] ? strchr(d + 1, '*') : nullptr;
            if (!strcmp(d, "**")) {
                if (!prefixed)
                    M = m;
            } else if (star) {
                int pl = (int)(star - d);
                if (pl > R && m && !strncmp(X, d, (size_t)pl)) {
                    M = m;
                    R = pl;
                    prefixed = true;
                }
            }
        });
        if (features && features->autofwd && cfg.autofwdtime && !prefixed && autofwd(A, 0) == RT_AUTO) {
            if (strlen(list) < FWDLIST_MAX)
                strcat(list, " ");
            return RT_AUTO;
        }
        if (!M)
            return RT_NONE;
    }
    for (int i = 0; fp && i < fwdpartners; i++) {
        waitevent(EV_TURN);
        uint32_t bit = 1u << i;
        if (B & bit)
            M &= ~bit;
        if (!((M | B) & bit))
            continue;
        bool onlyboards = fp[i].options & fwdopt('R');
        if (U || ((B & bit) && onlyboards) || (!(B & bit) && !onlyboards))
            list_add(list, fp[i].call);
    }
    return list[0] ? RT_PARTNERS : RT_NONE;
}

int weiterleiten(int mode, const char *to)
{
    settaskfn("weiterleiten");
    session_t &s = ses();
    int r = weiterleiten4(mode, to, hadrlevel);
    if (r)
        return r;
    if (!s.at[0] || addr_kind(s.at) == 0)
        return RT_NONE;
    char saved[sizeof s.at];
    setfield(saved, s.at);
    char area[40];
    setfield(area, s.at);
    convat(area);
    if (strcmp(area, s.at)) {
        setfield(s.at, area);
        if ((r = weiterleiten4(mode, to, hadrlevel + 1)))
            return r;
    }
    setfield(s.at, saved);
    user_t u{};
    char call[8];
    snprintf(call, sizeof call, "%s", to ? to : "");
    if (is_callsign(call) && loaduser(call, &u, 0) && u.mybbs[0]) {
        setfield(s.at, u.mybbs);
        if ((r = weiterleiten4(mode, to, hadrlevel + 1)))
            return r;
    }
    setfield(s.at, saved);
    return RT_NONE;
}

// --- queuing ----------------------------------------------------------------------------

void add_hold(const char *reason, int notify)
{
    settaskfn("add_hold");
    session_t &s = ses();
    if (FILE *f = s_fopen("trace/sfhold.qvl", "sab")) {
        fprintf(f, "%s ", datestr(now_utc(), 11));
        fprintf(f, "#%c %-6s:%-6s > %-6s ", s.hold, s.call, s.from, s.to);
        fprintf(f, "@ %s $%s %s\r\n", s.at, s.bid, reason);
        s_fclose(f);
    }
    if (notify && s.fwdmode == 1 && route_known()) {
        char line[120], text[300];
        snprintf(line, sizeof line, "SP %s < %s HOLD: Your mail for %s", s.from, cfg.boxcall, s.toboard);
        snprintf(text, sizeof text, "Your msg for %s @ %s $%s could\nnot be forwarded from %s to %s.\nReason: %s.",
                 s.toboard, s.at, s.bid, cfg.boxcall, s.call, reason);
        genmail(line, text);
    }
}

namespace {
// The hold rules of reject.qvl for the message being queued: the wait in
// minutes they impose (0 none).
int hold_rules()
{
    session_t &s = ses();
    if (!cfg.holdtime || !s.at[0] || s.sysop)
        return 0;
    static const struct {
        char letter;
        const char *reason, *text;
    } rules[] = {{'F', "hold FWD w/o PW", nullptr},
                 {'H', "general hold", "Message on hold for %i hours\n"},
                 {'L', "local hold", "Local message on hold for %i hours\n"},
                 {'P', "hold w/o PW", "Message without AX25PW on hold for %i hours\n"}};
    char letter = searchreject();
    for (const auto &r : rules)
        if (letter && r.letter == letter) {
            s.hold = letter;
            add_hold(r.reason, 0);
            if (r.text && !s.fwdmode)
                putf(r.text, (int)cfg.holdtime);
            return cfg.holdtime * 60;
        }
    return 0;
}

// The new line goes into the queue sorted by size (partner option O).
void insert_sorted(const std::string &name, const char *line)
{
    session_t &s = ses();
    take_lock(name.c_str(), 1542);
    std::string work = name;
    work[work.rfind('_')] = '-';
    FILE *in = s_fopen(name.c_str(), "srt");
    FILE *out = s_fopen(work.c_str(), "swt");
    if (!out) {
        int e = errno;
        trace(2, 0, "add_fwd", "fopen %s errno=%d %s", work.c_str(), e, strerror(e));
        if (in)
            s_fclose(in);
        lock_clr(name.c_str());
        return;
    }
    s_fsetopt(out, SO_DELDEATH);
    bool written = false;
    std::string l;
    long pos;
    for (int n = 1; in && read_line_at(in, l, pos); n++) {
        if (!written && size_field(l) > (long)s.bytes) {
            fputs(line, out);
            written = true;
        }
        fprintf(out, "%s\n", l.c_str());
        if (!(n % 201))
            waitevent(EV_TURN);
    }
    if (!written)
        fputs(line, out);
    if (in)
        s_fclose(in);
    // A queue the disk did not take whole never replaces the old one.
    bool whole = fflush(out) == 0 && !ferror(out);
    s_fclose(out);
    if (!whole) {
        trace(2, 0, "add_fwd", "write %s errno=%d %s, not queued: %.*s", work.c_str(), errno, strerror(errno),
              (int)strcspn(line, "\r\n"), line);
        filedel(work.c_str());
    } else if (file_replace(work.c_str(), name.c_str()))
        trace(2, 0, "add_fwd", "rename %s", work.c_str());
    qindexes.erase(name);
    lock_clr(name.c_str());
}
} // namespace

bool append_line(const std::string &name, const char *line)
{
    while (lock_test(name.c_str()))
        wdelay(1542);
    FILE *f = s_fopen(name.c_str(), "sat");
    if (!f) {
        xmkdir("fwd");
        f = s_fopen(name.c_str(), "sat");
    }
    if (!f) {
        int e = errno;
        trace(2, 0, "add_fwd", "fopen %s errno=%d %s", name.c_str(), e, strerror(e));
        return false;
    }
    // A line the disk does not take whole is taken back: a cut line would
    // run into the next one.
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    bool whole = fputs(line, f) >= 0 && fflush(f) == 0 && !ferror(f);
    if (!whole) {
        trace(2, 0, "add_fwd", "write %s errno=%d %s, not queued: %.*s", name.c_str(), errno, strerror(errno),
              (int)strcspn(line, "\r\n"), line);
        if (end < 0 || ftruncate(fileno(f), end) != 0)
            trace(2, 0, "add_fwd", "truncate %s errno=%d", name.c_str(), errno);
    }
    s_fclose(f);
    return whole;
}

void add_fwdfile(const char *source, int wait, int requeue)
{
    settaskfn("add_fwdfile");
    session_t &s = ses();
    s.fwdlist[strcspn(s.fwdlist, ".")] = 0;
    s.usermail = is_callsign(s.boardname);
    if (int held = hold_rules())
        wait = held;
    char suffix[16] = "";
    if (wait)
        snprintf(suffix, sizeof suffix, " %ld", (long)(now_utc() + (uint32_t)wait * 60));
    char line[80];
    snprintf(line, sizeof line, "%s/%s %ld%s\n", s.boardname, s.mailfile, (long)s.bytes, suffix);
    char list[sizeof s.fwdlist];
    setfield(list, s.fwdlist);
    char *state = nullptr;
    for (char *w = strtoken(list, " ", &state); w; w = strtoken(nullptr, " ", &state)) {
        char call[7];
        setfield(call, w);
        int16_t i = fwdidx(call);
        if (i < 0 || (!s.usermail && source && !strcasecmp(call, source)))
            continue;
        fwdpara &p = fp[i];
        p.pending = s.usermail ? 2 : 1;
        std::string name = queuename(s.usermail ? 'u' : 'i', call);
        if ((p.options & fwdopt('O')) && pf_isregular(name.c_str())) {
            insert_sorted(name, line);
            continue;
        }
        if (!remove_oldentry(name.c_str(), s.mailfile) && requeue)
            continue;
        append_line(name, line);
        waitevent(EV_TURN);
        if (isforwardtime(call, s.usermail ? 0 : 1) == 2 && !(p.options & fwdopt('D')))
            newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, call);
    }
}

// --- reading and changing queues -------------------------------------------------------

int remove_oldentry(const char *name, const char *text)
{
    settaskfn("remove_oldentry");
    if (!pf_isregular(name))
        return 0;
    take_lock(name, 1542);
    int n = 0;
    if (qindex *q = queue_index(name)) {
        auto it = q->byfile.find(upper_ascii(text));
        if (it != q->byfile.end())
            for (size_t i : std::vector<size_t>(it->second))
                if (q->lines[i].live && blank_line(name, *q, i))
                    n++;
    }
    waitevent(EV_TURN);
    lock_clr(name);
    return n;
}

void killforwarded(const char *name)
{
    settaskfn("killforwarded");
    if (strstr(name, "/m_"))
        return;
    std::string work = name;
    size_t ext = work.rfind(".qvl");
    if (ext == std::string::npos) {
        trace(3, 0, "killforwarded", "fname %s", name);
        return;
    }
    work.replace(ext, 4, ".tmp");
    if (!pf_isregular(name))
        return;
    take_lock(name, 1543);
    // A queue that cannot be read is left as it is, never taken for empty.
    qindex *q = queue_index(name);
    if (!q) {
        lock_clr(name);
        return;
    }
    std::vector<qline> lines = q->lines;   // a copy: checking a message may switch tasks
    FILE *out = s_fopen(work.c_str(), "swt");
    if (!out) {
        int e = errno;
        trace(2, 0, "killforwarded", "fopen errno=%d %s", e, strerror(e));
        lock_clr(name);
        return;
    }
    s_fsetopt(out, SO_DELDEATH);
    int kept = 0;
    std::string keep;   // the kept lines go out in one write
    for (const qline &ql : lines) {
        const std::string &l = ql.text;
        if (l.empty() || l.size() > 50) {
            trace(2, 0, "killforwarded", "trash");
            continue;
        }
        if (l[0] == ' ')
            continue;
        if (l.size() <= 10)
            trace(2, 0, "killforwarded", "%s trash %s", name, l.c_str());
        if (kept < 8) {
            std::string ref = l.substr(0, l.find(' '));
            if (!setfullpath(ref.c_str()) || message_state() < MS_HELD)
                continue;
        }
        keep += l + '\n';
        kept++;
    }
    bool written = fputs(keep.c_str(), out) >= 0 && fflush(out) == 0 && !ferror(out);
    written = s_fclose(out) == 0 && written;
    if (!written) {
        trace(2, 0, "killforwarded", "write %s", work.c_str());
        filedel(work.c_str());
    } else if (kept) {
        if (file_replace(work.c_str(), name))
            trace(2, 0, "killforwarded", "rename %s", work.c_str());
    } else {
        filedel(work.c_str());
        filedel(name);
    }
    qindexes.erase(name);   // a new file: read whole at the next use
    lock_clr(name);
}

int getfwdlistentry(const char *call, char kind, int n, char **buffer)
{
    settaskfn("getfwdlistentry");
    if (n <= 0 || !call || !is_callsign(call))
        return 0;
    session_t &s = ses();
    char *start = *buffer;
    int count = 0;
    auto collect = [&](const char *entry) {
        for (char *e = start; e < *buffer; e += strlen(e) + 1)
            if (!strcmp(e, entry))
                return;
        strcpy(*buffer, entry);
        *buffer += strlen(entry) + 1;
        count++;
    };
    if (kind == 'u' || kind == 'i') {
        std::string name = queuename(kind, call);
        qindex *q = queue_index(name);
        if (!q)
            return 0;
        // Compacted at the first read of a session and when the deleted
        // lines outnumber the live ones: the cost of copying spreads over
        // the entries sent meanwhile.
        size_t dead = q->lines.size() - q->live;
        if (q->reader != reader_id() || (dead > q->live && dead >= 16)) {
            killforwarded(name.c_str());
            if (!(q = queue_index(name)))
                return 0;
            q->reader = reader_id();
        }
        while (q->first < q->lines.size() && !q->lines[q->first].live)
            q->first++;
        for (size_t i = q->first; count < n && i < q->lines.size(); i++) {
            waitevent(EV_TURN);
            if (!(q = queue_index(name)))   // changed meanwhile: its lines are read again
                break;
            if (i >= q->lines.size() || !q->lines[i].live)
                continue;
            std::string l = q->lines[i].text;
            if (l.size() > 79)
                l.resize(79);
            if (l.size() <= 10) {
                trace(2, 0, "getfwdlistentry", "trash: %s", l.c_str());
                continue;
            }
            std::string ref = l.substr(0, l.find(' '));
            const char *rest = l.c_str() + ref.size();
            char *after = nullptr;
            strtol(rest, &after, 10);
            uint32_t until = after ? (uint32_t)strtoul(after, nullptr, 10) : 0;
            if (until > now_utc())
                continue;
            if (ref.size() > 29)
                ref.resize(29);
            if (!setfullpath(ref.c_str()) || lock_test(s.mailpath))
                continue;
            int state = message_state();
            if (state == MS_ERASED)
                trace(0, 0, "getfwdlistentry", "erased: %s", ref.c_str());
            if (state == MS_LIVE)   // a held one stays queued for its release
                collect(ref.c_str());
        }
        return count;
    }
    if (kind == 'm') {
        std::string name = queuename(kind, call);
        FILE *f = s_fopen(name.c_str(), "srt");
        if (!f)
            return 0;
        std::string l;
        long pos;
        while (count < n && read_line_at(f, l, pos)) {
            waitevent(EV_TURN);
            if (l.size() > 79)
                l.resize(79);
            if (!l.empty() && l[0] == ' ')
                continue;
            if (l.size() <= 10) {
                trace(2, 0, "getfwdlistentry", "trash: %s", l.c_str());
                continue;
            }
            collect(l.c_str());
        }
        s_fclose(f);
        return count;
    }
    std::string path = lower_ascii(std::string(cfg.userpath) + "/" + call + "/list.qvl");
    int fd = s_open(path.c_str(), "srb");
    if (fd < 0)
        return 0;
    listentry e;
    for (uint64_t at = 0; count < n && pf_readat(fd, &e, sizeof e, at); at += sizeof e) {
        if (e.mark != '>')
            continue;
        if (kind == 'c') {
            count = 1;
            break;
        }
        char ref[20];
        snprintf(ref, sizeof ref, "%s/%.7s", s.call, e.file);
        strupr_ascii(ref);
        collect(ref);
    }
    s_close(fd);
    return count;
}

int delfwdlistentry(const char *entry)
{
    settaskfn("delfwdlistentry");
    session_t &s = ses();
    char kind;
    if (entry[0] && entry[1] == ' ')
        kind = 'm';
    else if (const char *slash = strchr(entry, '/')) {
        char board[10];
        size_t n = (size_t)(slash - entry);
        snprintf(board, sizeof board, "%.*s", (int)(n < 9 ? n : 9), entry);
        kind = is_callsign(board) ? 'u' : 'i';
    } else {
        trace(1, 0, "delfwdlistentry", "invalid: %s", entry);
        return 0;
    }
    std::string name = queuename(kind, s.call);
    int n = 0, live = 0;
    size_t el = strlen(entry);
    if (kind == 'm') {
        FILE *f = s_fopen(name.c_str(), "sr+b");
        if (!f) {
            trace(0, 0, "delfwdlistentry", "not found: %s", entry);
            return 0;
        }
        std::string l;
        long pos;
        while (read_line_at(f, l, pos)) {
            if (l.empty() || l[0] == ' ')
                continue;
            if (!strncasecmp(l.c_str(), entry, el)) {
                blank_at(f, pos);
                n++;
            } else
                live++;
        }
        s_fclose(f);
    } else {
        qindex *q = queue_index(name);
        if (!q) {
            trace(0, 0, "delfwdlistentry", "not found: %s", entry);
            return 0;
        }
        auto it = q->byfile.find(line_file(entry));
        if (it != q->byfile.end())
            for (size_t i : std::vector<size_t>(it->second))
                if (q->lines[i].live && !strncasecmp(q->lines[i].text.c_str(), entry, el) && blank_line(name, *q, i))
                    n++;
        live = (int)q->live;
    }
    if (!live) {
        filedel(name.c_str());
        qindexes.erase(name);
    }
    if (!n)
        trace(0, 0, "delfwdlistentry", "not found: %s", entry);
    else if (n > 1)
        trace(0, 0, "delfwdlistentry", "ambiguous: %s", entry);
    return n;
}

void markfwd()
{
    settaskfn("markfwd");
    session_t &s = ses();
    FILE *f = s_fopen(lower_ascii(s.mailpath).c_str(), "sr+b");
    if (!f)
        return;
    // Lines 1 and 2 (at most 120 and 168 characters with their CR LF).
    char head[300];
    size_t got = fread(head, 1, sizeof head - 1, f);
    head[got] = 0;
    char *line2 = strchr(head, '\n');
    size_t cl = strlen(s.call);
    if (line2 && cl) {
        line2++;
        char *end = line2 + strcspn(line2, "\r\n");
        auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        for (char *p = line2; p + cl <= end; p++)
            if ((p == line2 || !alnum(p[-1])) && !strncasecmp(p, s.call, cl) && (p[cl] == ' ' || p[cl] == '.')) {
                fseek(f, (long)(p + cl - head), SEEK_SET);
                fputc('*', f);
                break;
            }
    }
    s_fclose(f);
}

void readmail(FILE *file, int cr)
{
    settaskfn("readmail");
    session_t &s = ses();
    int last = '\n';
    bool any = false;
    int16_t minutes = s.fwdmode ? cfg.fwdtimeout : cfg.usrtimeout;
    int end = message_text(file, [&](int c) {
        if (c == '\n' && cr)
            put_char('\r');
        put_char(c);
        any = true;
        last = c;
        if (c == '\n') {
            waitevent(EV_TURN);
            settimeout(minutes);
        }
        return true;
    });
    if (end == MT_BINARY)
        sendbin(file, false);
    else if (any && last != '\n') {
        if (cr)
            put_char('\r');
        put_char('\n');
    }
    s_fclose(file);
}

// --- message paths ----------------------------------------------------------------------

const char *board_aus_path(const char *path)
{
    static char board[10];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        trace(2, 0, "board_aus_path", "path %s", path);
        strcpy(board, "??");
        return board;
    }
    const char *b = slash;
    while (b > path && b[-1] != '/')
        b--;
    size_t n = (size_t)(slash - b);
    if (n > 9) {
        trace(2, 0, "board_aus_path", "fn %s", path);
        n = 9;
    }
    memcpy(board, b, n);
    board[n] = 0;
    return board;
}

const char *file_aus_path(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int setfullpath(const char *ref)
{
    settaskfn("setfullpath");
    session_t &s = ses();
    if (!ref || !strchr(ref, '/'))
        return 0;
    const char *file = file_aus_path(ref);
    size_t fl = strlen(file);
    if (!fl || fl >= sizeof s.mailfile)
        return 0;
    for (const char *p = file; *p; p++)   // a plain name: no separator, dot or blank
        if ((unsigned char)*p <= ' ' || *p == '.' || *p == '\\' || *p == ':')
            return 0;
    char board[10];
    setfield(board, board_aus_path(ref));
    if (!board[0] || !lookupboard(board, 1))
        return 0;
    setfield(s.mailfile, file);
    std::string dir = s.boarddir;
    setfield(s.mailpath, lower_ascii(dir + "/" + file).c_str());
    setfield(s.listpath, (dir + "/list.qvl").c_str());
    return 1;
}

// --- the check before sending ---------------------------------------------------------------

bool held_back(char hold) { return hold == 'X' || hold == 'M'; }

int fwdbinary(int flag)
{
    session_t *s = cursession;
    if (!s || !s->fwdmode)
        return 1;
    uint32_t o = s->options;
    if (o & fwdopt('D'))
        return 1;
    if (s->boxtype == 2 && s->boxversion >= 19)
        return 1;
    if ((o & fwdopt('B')) && (flag || s->type == 'P'))
        return 1;
    return s->fwdmode == 1 && (fpara()->options & fwdopt('I')) ? 1 : 0;
}

namespace {
// Puts the current message on hold with a mark and a reason, telling its sender.
int hold_message(char mark, const char *reason)
{
    ses().hold = mark;
    add_hold(reason, 1);
    writemailflags();
    return 0;
}
} // namespace

int scanheader(FILE *file, fwdpara *partner)
{
    settaskfn("scanheader");
    session_t &s = ses();
    char line[300];
    if (!fgets(line, 299, file))
        return 0;
    line[strcspn(line, "\r\n")] = 0;
    mbsend_parse(line, 0);
    if (held_back(s.hold))
        return 0;
    if ((partner->options & fwdopt('B')) && partner->maxsize > 1023 && s.bytes > (uint32_t)partner->maxsize) {
        if (s.hold == '!' && route_known()) {
            char send[120], text[80];
            snprintf(send, sizeof send, "SP %s @ %s < %s Mail at %s\n", s.to, s.at, s.from, cfg.boxaddress);
            snprintf(text, sizeof text, "Message too large, no forward to %s.\n", partner->call);
            genmail(send, text);
            hold_message('S', "too large");
        }
        return 0;
    }
    if (s.binstart && !fwdbinary(0)) {
        if (s.type == 'P' && s.hold == '!')
            hold_message('B', "no binary fwd");
        return 0;
    }
    bool bulletin = s.type == 'B';
    if (bulletin && !strcmp(s.fwdby, partner->call))
        return 0;
    uint32_t o = partner->options;
    bool seven = s.cont == '7' || s.cont == '6';
    if (bulletin && (o & fwdopt('K')) && s.binstart)
        return 0;
    if (!bulletin && (o & fwdopt('L')) && s.binstart)
        return hold_message('K', "no bin fwd");
    if (bulletin && (o & fwdopt('M')) && seven)
        return 0;
    // Its own mark: 'M' is the filter's hold, which keeps a message from
    // every partner, while this one only concerns the partner that takes no
    // 7PLUS.
    if (!bulletin && (o & fwdopt('N')) && seven)
        return hold_message(HOLD_NO7PLUS, "no 7plus fwd");
    if (bulletin && !s.bid[0]) {
        trace(2, 0, "scanheader", "bid missing %s>%s", s.from, s.to);
        return hold_message('E', "no bid");
    }
    for (int i = 2; i <= 4; i++) {
        if (!fgets(line, sizeof line, file))
            break;
        if (i == 2 && line[0] == '*')
            return 0;
    }
    uint32_t msgtime = 0;
    int own = 0;
    bool any = false;
    while (fgets(line, sizeof line, file) && !strncmp(line, "R:", 2)) {
        line[strcspn(line, "\r\n")] = 0;
        any = true;
        msgtime = rline_time(line);
        const char *bbs = rline_bbs(line);
        if (bbs && !strcasecmp(bbs, cfg.boxaddress) && line[13] == 'z')
            own++;
    }
    if (!any || !msgtime || s.type == 'P')
        msgtime = now_utc();
    if (s.hold == '!' && own > (bulletin ? 1 : 3)) {
        if (s.type != 'P')
            return 0;
        trace(1, 0, "scanheader", "loop %s>%s @ %s", s.from, s.to, s.at);
        return hold_message('L', "fwd loop");
    }
    if (cfg.oldestfwd > 0 && msgtime < now_utc() - (uint32_t)cfg.oldestfwd * 86400u) {
        trace(1, 0, "scanheader", "too old %s>%s $%s", s.from, s.to, s.bid);
        return 0;
    }
    return 1;
}

// --- starting forward tasks ----------------------------------------------------------------

int testfwd(const char *call, int kind)
{
    settaskfn("testfwd");
    wdelay(1861);
    // A partner without a path is never called: it calls this box.
    int16_t i = fwdidx(call);
    if (i >= 0 && !fp[i].path[strspn(fp[i].path, " ")])
        return 0;
    bool due = false;
    if (kind == 4) {
        if (FILE *f = s_fopen(queuename('w', call).c_str(), "srt")) {
            int live = 0;
            char l[121];
            while (fgets(l, sizeof l, f))
                live += l[0] != ' ';
            s_fclose(f);
            due = live > 10 && isforwardtime(call, 1);
        }
    } else if (kind >= 0 && kind <= 2) {
        static const char kinds[] = "uim";
        due = isforwardtime(call, kind) && pf_isregular(queuename(kinds[kind], call).c_str());
    } else if (kind == 3)
        due = isforwardtime(call, 3) != 0;
    if (!due)
        return 0;
    char c[8];
    setfield(c, call);
    newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, c);
    wdelay(15012);
    return 1;
}

void startfwd(char *)
{
    settaskfn("startfwd");
    if (!lock_set("forward")) {
        trace(0, 0, "startfwd", "sema was set");
        return;
    }
    for (int i = 0; fp && i < fwdpartners && fp[i].call[0]; i++) {
        char call[8];
        setfield(call, fp[i].call);
        trace(0, 0, "startfwd", "checking %s", call);
        for (int kind : {0, 4, 1, 2, 3})
            if (testfwd(call, kind))
                break;
    }
}

void startuserfwd(const char *call)
{
    settaskfn("startuserfwd");
    const char *ufwd = user_ufwd(call);
    if (ufwd && (unsigned char)ufwd[0] > 1 && scan_userfile(call, 1)) {
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, c);
    }
}
