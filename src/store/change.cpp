// Message change operations: erase and unerase, lifetime, new @ address,
// reply and comment, hold, and the removal of emptied board directories.
// Writes lines 1 and 2 of a message file, bytes 14, 31..49 and 51..53 of its
// list.qvl line and of its check.qvl line, all in place with their lengths
// kept, and trace/eraselog.qvl.
#include "store/change.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "base/datetime.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/send.h"
#include "store/tree.h"

namespace {

constexpr const char *CHECKLIST = "check.qvl";
// Lines 1 to 4 of a message file lie within its first 1024 bytes.
constexpr int HEADBYTES = 1024;

bool has_opt(const session_t *s, char letter) { return (s->optset & (1u << (letter - 'A'))) != 0; }

// A message in a board has a line in check.qvl; a mailbox's messages have none.
bool in_checklist(const session_t *s) { return !s->usermail; }

// The head of a message file, opened for update: lines 1 to 4 as they lie on
// disk (without their line ends), so that any of them can be overwritten.
struct msghead {
    int fd = -1;
    char buf[HEADBYTES];
    int start[4] = {-1, -1, -1, -1};
    int len[4] = {0, 0, 0, 0};

    std::string line(int i) const { return start[i] < 0 ? std::string() : std::string(buf + start[i], (size_t)len[i]); }
};

// Opens the message file for update and splits its head; false when it is
// missing or will not open (the reason traced under who).
bool head_open(msghead &h, const char *path, const char *who)
{
    h.fd = access(path, F_OK) == 0 ? s_open(path, "sr+b") : -1;
    if (h.fd < 0) {
        trace(2, 0, who, "fopen %s", path);
        return false;
    }
    ssize_t n = pread(h.fd, h.buf, sizeof h.buf, 0);
    int pos = 0;
    for (int i = 0; i < 4 && n > 0 && pos < n; i++) {
        int end = pos;
        while (end < n && h.buf[end] != '\n')
            end++;
        if (end == n && n == (ssize_t)sizeof h.buf)
            break;   // a line that does not end within the head is no head line
        h.start[i] = pos;
        int e = end;
        while (e > pos && h.buf[e - 1] == '\r')
            e--;
        h.len[i] = e - pos;
        pos = end + 1;
    }
    return true;
}

// Overwrites head line i with text of exactly its length.
bool head_write(msghead &h, int i, const std::string &text, const char *who)
{
    if (h.start[i] < 0 || (int)text.size() != h.len[i])
        return false;
    if (pwrite(h.fd, text.data(), text.size(), h.start[i]) != (ssize_t)text.size()) {
        trace(2, 0, who, "write %s errno=%d", cursession->mailpath, errno);
        return false;
    }
    memcpy(h.buf + h.start[i], text.data(), text.size());
    return true;
}

void head_close(msghead &h)
{
    if (h.fd >= 0)
        s_close(h.fd);
    h.fd = -1;
}

// Runs change(head) on the current message's head under its board's lock;
// false when the file would not open.
template <class F> bool head_change(const char *who, F change)
{
    session_t *s = cursession;
    char lockname[sizeof s->listpath];
    bool locked = board_lock(s->listpath, lockname, sizeof lockname);
    msghead h;
    bool ok = head_open(h, s->mailpath, who);
    if (ok) {
        change(h);
        head_close(h);
    }
    if (locked)
        lock_clr(lockname);
    return ok;
}

// Opens an index for update, waiting while a long reader holds it; -1 when it
// is missing or cannot be opened.
int index_open(const char *path)
{
    for (;;) {
        int fd = access(path, F_OK) == 0 ? s_open(path, "sr+b") : -1;
        if (fd >= 0 || !cursession->semafail)
            return fd;
        wdelay(519);
    }
}

// Result of a patch of an index line.
enum class ix { missing, notfound, done };

// Opens the index at path for a change of the line of message file `name`
// and runs edit(fd, offset, line) on that line, right after the last wait:
// list.qvl is changed under its board's lock; check.qvl only while no rebuild
// holds "sendlock", and never in a line the purge deleted. edit reports
// whether it wrote.
template <class F> ix edit_index(const char *path, const char *name, F edit)
{
    session_t *s = cursession;
    bool check = !strcmp(path, CHECKLIST);
    char lockname[sizeof s->listpath] = "";
    bool locked = false;
    if (!check)
        locked = board_lock(path, lockname, sizeof lockname);
    int fd;
    for (;;) {
        while (check && lock_test("sendlock"))
            wdelay(270);
        fd = index_open(path);
        // The open may have waited: a rebuild that began meanwhile would
        // replace the list under the write. From the test to the write
        // nothing waits.
        if (!check || fd < 0 || !lock_test("sendlock"))
            break;
        s_close(fd);
    }
    ix r = ix::missing;
    if (fd >= 0) {
        char rec[LISTLEN];
        int64_t pos = seek_entry(fd, name, rec);
        r = ix::notfound;
        if (pos >= 0 && (!check || rec[7] == '<') && edit(fd, pos, rec))
            r = ix::done;
        s_close(fd);
    }
    if (locked)
        lock_clr(lockname);
    return r;
}

// Overwrites n bytes at offset `at` of the line of the current message in the
// index at path (see edit_index).
ix patch_index(const char *path, int at, const char *bytes, int n)
{
    return edit_index(path, cursession->mailfile, [&](int fd, int64_t pos, const char *) {
        if (pwrite(fd, bytes, (size_t)n, pos + at) == n)
            return true;
        trace(2, 0, "patch_index", "write %s errno=%d", path, errno);
        return false;
    });
}

// The bytes of the board field (15..22) of the message's check.qvl line,
// trailing blanks cut, and its BID (38..49); false when it has no live line.
bool check_entry(std::string &board, std::string &bid)
{
    int fd = index_open(CHECKLIST);
    if (fd < 0)
        return false;
    char rec[LISTLEN];
    bool ok = seek_entry(fd, cursession->mailfile, rec) >= 0 && rec[7] == '<';
    s_close(fd);
    if (!ok)
        return false;
    auto field = [&rec](int at, int n) {
        std::string f(rec + at, (size_t)n);
        while (!f.empty() && f.back() == ' ')
            f.pop_back();
        return f;
    };
    board = field(15, 8);
    bid = field(38, 12);
    return true;
}

// Whether a remote erase by the call may be carried out on a message with the BID.
bool remote_allowed(const std::string &bid, const char *call)
{
    if (cfg.remerase == 0)
        return false;
    return cfg.remerase != 2 || (call[0] && stristr(bid.c_str(), call));
}

// A text cut at its first '.' and to at most n characters.
std::string call_part(const char *address, size_t n)
{
    std::string a = address;
    a = a.substr(0, a.find('.'));
    return a.substr(0, n);
}

// Sends the erasure of a bulletin that went out to partners to the other
// boxes: an E record to the white pages and an E line to the E/M queues.
void spread_erase(char kind, const char *eraser)
{
    session_t *s = cursession;
    char erasebid[sizeof s->bid];
    setfield(erasebid, newbid());
    char bid[sizeof s->bid];
    setfield(bid, s->bid);
    std::string box = call_part(std::string(s->at).substr(0, 14).c_str(), 14);
    // A record without its box is refused by every partner: a bulletin
    // without an @ address is named as the E/M line names it.
    if (box.empty())
        box = "THEBOX";
    char reason[4];
    snprintf(reason, sizeof reason, "#%c", kind);
    add_wpe(box.c_str(), s->from, erasebid, bid, eraser, 0, reason);
    char line[80];
    snprintf(line, sizeof line, "E @ THEBOX < %s $%s %s", cfg.boxcall, erasebid, bid);
    add_emfile(line, "", "M", "E", "THEBOX");
}

} // namespace

void eraselog_line(char kind, const char *call)
{
    session_t *s = cursession;
    int e = cfg.eraselog;
    bool on;
    switch (kind) {
    case 'K':
    case 'L':
    case 'X': on = e & 1; break;
    case 'S': on = e & 2; break;
    case 'E': on = e & 4; break;
    case 'F': on = e & 8; break;
    case 'U': on = (e & (16 | 64)) == (16 | 64); break;
    case 'T': on = e & 32; break;
    case 'W': on = e & 64; break;
    default: on = true; break;
    }
    if (!on)
        return;
    char line[140];
    snprintf(line, sizeof line, "%6s: #%c %6s>%-8s %s %.40s", call, kind, s->from, s->to, s->bid, s->subject);
    tracefile("eraselog.qvl", line);
}

int markerased(char kind, int unerase, int transfer)
{
    settaskfn("markerased");
    session_t *s = cursession;
    if (!s)
        return 0;
    char eraser[7];
    if (kind == 'L')
        snprintf(eraser, sizeof eraser, "%.6s", s->from);
    else
        setfield(eraser, s->call);

    if (kind == 'K' && s->sysop && strcmp(s->call, s->from)) {
        putf("\aWarning:\n");
        putf("Don't erase in foreign boxes without a strict reason!\n");
        if (ask_yn("Do you really want to erase this message globally") != 1)
            return 0;
    }
    const char mark = unerase ? '>' : kind;
    bool all = true;   // every place of the message was found

    // The check list's line is looked for first (its board may name the
    // list), but marked only after the file: a message that is missing or
    // already erased is marked nowhere.
    bool checkline = false;
    if (in_checklist(s) && (kind != 'T' || transfer)) {
        std::string board, bid;
        if (access(CHECKLIST, F_OK) != 0) {
            trace(2, 0, "merase", "check");
            all = false;
        } else if (!check_entry(board, bid)) {
            all = false;
        } else {
            checkline = kind != 'L' || remote_allowed(bid, eraser);
            if (!board.empty() && !stristr(s->mailpath, board.c_str()) && !lookupboard(board.c_str(), 1))
                all = false;
        }
    }

    // The file: already erased, or a remote erase not allowed, ends it here.
    waitevent(EV_SWITCH);
    bool erase = false, went_out = false;
    auto change = [&](msghead &h) {
        char line1[256];
        snprintf(line1, sizeof line1, "%s", h.line(0).c_str());
        mbsend_parse(line1, 0);
        std::string line2 = h.line(1);
        if ((cfg.eraselog || kind == 'L') && !unerase && line2[0] == '*')
            return;
        std::string subject = h.line(3);
        while (!subject.empty() && subject.back() == ' ')
            subject.pop_back();
        setfield(s->subject, subject.c_str());
        erase = kind != 'L' || remote_allowed(s->bid, eraser);
        if (!erase && cfg.remerase == 2)
            kind = 'X';
        eraselog_line(unerase ? 'U' : kind == 'E' && s->sysop ? 'S' : kind, eraser);
        if (!erase)
            return;
        // A '*' behind a partner's call: the message went out to him.
        went_out = line2.size() > 1 && line2.find('*', 1) != std::string::npos;
        std::string dots(line2.size(), '.');
        if (!unerase && dots.size() >= 2) {
            dots[0] = '*';
            dots[1] = kind;
        }
        head_write(h, 1, dots, "merase");
    };
    if (!head_change("merase", change) || !erase)
        return 0;

    if (checkline) {
        waitevent(EV_SWITCH);
        all &= patch_index(CHECKLIST, 14, &mark, 1) == ix::done;
    }

    waitevent(EV_SWITCH);
    switch (patch_index(s->listpath, 14, &mark, 1)) {
    case ix::missing:
        trace(0, 0, "merase", "%s", s->listpath);
        all = false;
        break;
    case ix::notfound:
        trace(0, 0, "merase", "not found %s", s->mailfile);
        all = false;
        break;
    case ix::done: break;
    }

    waitevent(EV_SWITCH);
    s->erase = unerase ? '!' : kind;
    s->erasemark = unerase ? 0 : kind;
    if (kind == 'F' && !unerase)
        s->hold = 'F';
    if (all)
        writemailflags();

    waitevent(EV_SWITCH);
    if (!unerase && s->type == 'B' && went_out && (kind == 'E' || kind == 'K') &&
        (kind == 'K' || !strcmp(eraser, s->from)))
        spread_erase(kind, eraser);
    return 1;
}

int checkline_move(const char *name, const char *from, const char *to, int lifetime, uint32_t number)
{
    settaskfn("checkline_move");
    auto on_board = [](const char *rec, const char *board) {
        std::string b(rec + 15, 8);
        b.erase(b.find_last_not_of(' ') + 1);
        return board && !b.empty() && !strcasecmp(b.c_str(), board);
    };
    ix r = edit_index(CHECKLIST, name, [&](int fd, int64_t pos, const char *rec) {
        if (!on_board(rec, from) && !on_board(rec, to))
            return false;
        if (!to) {
            const char blank = ' ';
            return pwrite(fd, &blank, 1, pos + 7) == 1;
        }
        char field[12], days[12];
        snprintf(field, sizeof field, "%-8.8s~", to);
        snprintf(days, sizeof days, "%3.3d", std::clamp(lifetime, 0, 999));
        if (pwrite(fd, field, 9, pos + 15) != 9 || pwrite(fd, days, 3, pos + 51) != 3) {
            trace(2, 0, "checkline_move", "write errno=%d", errno);
            return false;
        }
        // The number at the same place of checknum.qvl, before anything
        // waits: a rebuild cannot come between. Numbers that do not fit the
        // list are left for their rebuild.
        int nfd = pf_open("checknum.qvl", PF_RDWR);
        uint64_t at = (uint64_t)(pos / LISTLEN) * 4;
        const uint8_t le[4] = {(uint8_t)number, (uint8_t)(number >> 8), (uint8_t)(number >> 16),
                               (uint8_t)(number >> 24)};
        if (nfd >= 0 && lseek(nfd, 0, SEEK_END) >= (off_t)(at + 4) && !pf_writeat(nfd, le, 4, at))
            trace(2, 0, "checkline_move", "checknum write errno=%d", errno);
        if (nfd >= 0)
            pf_close(nfd);
        return true;
    });
    return r == ix::done ? 1 : r == ix::notfound ? 0 : -1;
}

void marklifetime(int days)
{
    settaskfn("marklifetime");
    session_t *s = cursession;
    if (!s)
        return;
    uint32_t born = f2time(s->mailfile), now = now_utc();
    long value = days + (long)(now > born ? (now - born) / 86400 : 0);
    if (value > 999)
        value = 999;
    if (value < 0)
        value = 0;
    char digits[4];
    snprintf(digits, sizeof digits, "%03ld", value);

    head_change("msetl", [&digits](msghead &h) {
        std::string l = h.line(0);
        // The lifetime group " #rrr eee ": the second number is replaced
        // unless an older line holds only one and the size group follows.
        size_t hash = l.rfind(" #");
        if (hash == std::string::npos)
            return;
        size_t p = hash + 2;
        while (p < l.size() && l[p] != ' ')
            p++;
        size_t second = p + 1;
        bool old = l.substr(p, 4).find('%') != std::string::npos;
        if (!old && second + 3 < l.size() && l[second + 3] == ' ') {
            l.replace(second, 3, digits);
            head_write(h, 0, l, "msetl");
        }
    });
    s->efflt = (int16_t)value;

    waitevent(EV_SWITCH);
    switch (patch_index(s->listpath, 51, digits, 3)) {
    case ix::missing: trace(2, 0, "msetl", "%s", s->listpath); break;
    case ix::notfound: trace(2, 0, "msetl", "not found"); break;
    case ix::done: break;
    }
    waitevent(EV_SWITCH);
    if (in_checklist(s) && patch_index(CHECKLIST, 51, digits, 3) == ix::missing)
        trace(2, 0, "msetl", "check");
    waitevent(EV_SWITCH);
}

namespace {

// Line 1 with the session's @ address in its @ field (39 characters wide, or
// 24 in older files). Personal mail that moves to another box gets a new own
// BID (into newbid) over a BID field of 12 characters.
std::string readdress(std::string l, bool personal, char *newbidtext, size_t size)
{
    session_t *s = cursession;
    size_t at = l.find(" @");
    if (at == std::string::npos)
        return l;
    at++;
    size_t dollar = l.find(" $", at);
    if (dollar != std::string::npos)
        dollar++;
    size_t width = dollar != std::string::npos && dollar - at < 41 ? 24 : 39;
    if (at + 1 + width >= l.size())
        return l;
    std::string oldbox = call_part(l.substr(at + 1, width).c_str(), 6);
    while (!oldbox.empty() && oldbox.back() == ' ')
        oldbox.pop_back();
    std::string addr = s->at;
    if (width == 24 && addr.size() > 24)
        addr = call_part(addr.c_str(), 8);
    addr.resize(width, ' ');
    l.replace(at + 1, width, addr);
    if (personal && call_part(s->at, 8) != oldbox && dollar != std::string::npos && dollar + 13 < l.size() &&
        l[dollar + 13] == ' ') {
        snprintf(newbidtext, size, "%s", newbid());
        std::string bid = newbidtext;
        bid.resize(12, ' ');
        l.replace(dollar + 1, 12, bid);
        setfield(s->bid, newbidtext);
    }
    return l;
}

} // namespace

void change_address(const char *address)
{
    settaskfn("change_address");
    session_t *s = cursession;
    if (!s || !address)
        return;
    setfield(s->at, address);
    if (!is_boxcall(s->at) && !is_boxcall(s->fwdby))
        add_fwdfile("", 0, 0);

    if (s->usermail || s->type == 'P' || has_opt(s, 'F')) {
        bool personal = s->usermail || s->type == 'P';
        char newbidtext[sizeof s->bid] = "";
        head_change("change_address", [&](msghead &h) {
            head_write(h, 0, readdress(h.line(0), personal, newbidtext, sizeof newbidtext), "change_address");
            std::string fwd = h.line(1);
            std::string routes = s->fwdlist;
            routes = routes.substr(0, routes.find('.'));
            if (routes.size() > fwd.size()) {
                trace(2, 0, "change_address", "fwd line %s", s->mailpath);
                return;
            }
            routes.resize(fwd.size(), '.');
            head_write(h, 1, routes, "change_address");
        });

        std::string box = call_part(s->at, sizeof s->at);
        if (box.size() > 6) {
            trace(2, 0, "change_address", "call %s too long", box.c_str());
            return;
        }
        box.resize(6, ' ');
        waitevent(EV_SWITCH);
        ix r = patch_index(s->listpath, 31, box.c_str(), 6);
        if (r == ix::done && newbidtext[0]) {
            std::string bid = newbidtext;
            bid.resize(12, ' ');
            r = patch_index(s->listpath, 38, bid.c_str(), 12);
        }
        if (r == ix::missing)
            trace(2, 0, "change_address", "%s", s->listpath);
        else if (r == ix::notfound)
            trace(2, 0, "change_address", "not found %s", s->mailfile);
    }
    waitevent(EV_SWITCH);
    add_fwdfile("", 0, 0);
}

namespace {

// The subject of a reply: "Re: " in front, or the count of an earlier
// "Re:" / "Re^n" raised by one.
std::string reply_subject(const std::string &old)
{
    if (old.size() >= 3 && !strncasecmp(old.c_str(), "re", 2)) {
        if (old[2] == ':')
            return "Re^2:" + old.substr(3);
        if (old[2] == '^') {
            char *end = nullptr;
            long n = strtol(old.c_str() + 3, &end, 10);
            if (end != old.c_str() + 3 && n > 0 && n < 1000)
                return "Re^" + std::to_string(n + 1) + end;
        }
    }
    return "Re: " + old;
}

} // namespace

int mbreply(int comment)
{
    settaskfn("mbreply");
    session_t *s = cursession;
    if (!s)
        return 0;
    // The message fields of the session are the replied message's again
    // afterwards; what describes the session itself stays as it is now.
    constexpr size_t SAVED = offsetof(session_t, user);
    static_assert(SAVED < 65536);
    void *saved = t_malloc((uint16_t)SAVED, "repl");
    if (!saved)
        return 0;
    memcpy(saved, s, SAVED);

    msghead h;
    bool ok = head_open(h, s->mailpath, "mbreply");
    std::string subject;
    if (ok) {
        char line1[256];
        snprintf(line1, sizeof line1, "%s", h.line(0).c_str());
        mbsend_parse(line1, 0);
        subject = h.line(3);
        head_close(h);
    }
    if (ok) {
        s->hold = s->prop = s->rep = '!';
        while (!subject.empty() && subject.back() == ' ')
            subject.pop_back();
        for (char &c : subject)
            if (c == '?')
                c = ' ';
        char args[200];
        int n;
        if (!comment) {
            n = snprintf(args, sizeof args, "%s #%3.3d", s->from, cfg.userlife);
            s->type = 'P';
        } else {
            n = snprintf(args, sizeof args, "%s", s->to);
            if (s->at[0])
                n += snprintf(args + n, sizeof args - (size_t)n, " @ %s", s->at);
            n += snprintf(args + n, sizeof args - (size_t)n, " #%3.3d", s->lifetime ? s->lifetime : s->efflt);
        }
        std::string re = reply_subject(subject);
        snprintf(args + n, sizeof args - (size_t)n, " %.78s", re.c_str());
        put_ms<4>();
        putf("%s\n", re.c_str());
        mbsend(args, 0);
    }

    session_t live;
    memcpy(&live, s, SAVED);
    memcpy(s, saved, SAVED);
    t_free(saved);
    s->convq = live.convq;
    s->quit = live.quit;
    s->txbytes = live.txbytes;
    s->rxbytes = live.rxbytes;
    s->infile = live.infile;
    s->outfile = live.outfile;
    s->infile2 = live.infile2;
    s->savedin = live.savedin;
    s->savedin2 = live.savedin2;
    s->savedout = live.savedout;
    s->pagelines = live.pagelines;
    s->stopcnt = live.stopcnt;
    if (!ok)
        return 0;
    s->rxfiles++;
    if (s->type == 'P' && !strcmp(s->to, s->call))
        s->rep = '1';
    writemailflags();
    return 1;
}

int hold()
{
    settaskfn("hold");
    session_t *s = cursession;
    if (!s || !parse_headerline())
        return 0;
    bool release = has_opt(s, 'U');
    if (s->hold == '!' && !release) {
        s->hold = 'X';
    } else if (s->hold != '!' && release) {
        s->hold = '!';
        weiterleiten(0, "");
        add_fwdfile("", 0, 1);
    } else {
        return 0;
    }
    writemailflags();
    return 1;
}

int rmemptydir(const char *path)
{
    settaskfn("rmemptydir");
    std::string dir = str_lower(path ? path : "");
    if (dir.empty() || dir.size() > 40 || dir.back() == '/') {
        trace(2, 0, "rmemdir", "format %s", dir.c_str());
        return 0;
    }
    std::vector<pf_dirent> entries;
    if (!pf_listdir(dir.c_str(), entries))
        return 0;
    for (const pf_dirent &e : entries)
        if (e.name.size() == 7 && e.name[0] != '.')
            return 0;
    // The index's backup goes too, or the directory would not be empty.
    filedel((dir + "/list.qvl").c_str());
    filedel((dir + "/list.bak").c_str());
    rmdir(dir.c_str());
    // Only a sub-board of TMP itself ("tmp/" as a whole path component).
    size_t t = dir.find("tmp/");
    while (t != std::string::npos && t > 0 && dir[t - 1] != '/')
        t = dir.find("tmp/", t + 1);
    if (t == std::string::npos)
        return 0;
    if (rmboard(dir.c_str() + t) == 0)
        return 1;
    trace(2, 0, "rmemdir", "%s rmboard", dir.c_str() + t);
    return 0;
}
