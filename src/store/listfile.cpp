// Board lookup, the index files list.qvl of boards and mailboxes, their check
// and rebuild from the message headers, and the appends of new messages to the
// index and to the check list (check.qvl, checknum.qvl in the home directory).
//
// Rebuilds of one directory are serialised by the named lock of its board name;
// an index is rebuilt under the work name list.$$$ and put in place with
// file_replace, so a crash leaves the old or the new index, never none.
#include "store/listfile.h"
#include "store/bid.h"
#include "store/msgfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/tree.h"

namespace {
const char *const LISTNAME = "list.qvl";
const char *const LISTWORK = "list.$$$";
constexpr int LINE1MAX = 298;       // characters of a header line read
constexpr int SUBJECTMAX = 79;      // characters of a subject taken into a line

// Where the board fields go when no session runs (start-up checks of the tree).
session_t scratch;
session_t *ses() { return cursession ? cursession : &scratch; }

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies text into a blank-padded field of width w, cut to fit.
void putfield(char *field, size_t w, const char *text)
{
    size_t n = strnlen(text, w);
    memcpy(field, text, n);
    memset(field + n, ' ', w - n);
}

// The field [off, off + w) of a line of length len, cut at its first blank or comma.
std::string field_of(const char *line, size_t len, size_t off, size_t w)
{
    std::string f;
    for (size_t i = off; i < off + w && i < len && line[i] != ' ' && line[i] != ','; i++)
        f += line[i];
    return f;
}

// Does a read-by line hold the call as a whole word?
bool holds_call(const char *line, const char *call)
{
    size_t n = strlen(call);
    if (!n)
        return false;
    for (const char *p = strstr(line, call); p; p = strstr(p + 1, call))
        if ((p == line || !alnum(p[-1])) && !alnum(p[n]))
            return true;
    return false;
}

const char *content_tag(char cont, bool binary)
{
    if (binary || cont == 'B')
        return "(BIN) ";
    switch (cont) {
    case '6': return "(7-) ";
    case '7': return "(7+) ";
    case '8': return "(7inf) ";
    case '9': return "(7txt) ";
    case 'H': return "(html) ";
    }
    return "";
}

// Sets the directory fields of a found board or mailbox; false when the
// paths do not fit the session's fields.
bool set_dir(session_t *s, const std::string &dir)
{
    std::string list = dir + "/" + LISTNAME;
    if (list.size() >= sizeof s->listpath) {
        trace(2, 0, "lookupboard", "path %s too long", dir.c_str());
        return false;
    }
    setfield(s->boarddir, dir.c_str());
    setfield(s->listpath, list.c_str());
    setfield(s->dirmask, (dir + "/*.*").c_str());
    return true;
}

// Per task: a list line could not be written (a full disk) since the flag
// was cleared; an index rebuilt then would miss the message.
bool line_failed[MAXTASKS];

void set_line_failed(bool failed)
{
    if (curtid >= 0 && curtid < MAXTASKS)
        line_failed[curtid] = failed;
}

// Opens a file of the check list for appending, waiting while it is busy.
FILE *check_open(const char *path)
{
    for (;;) {
        FILE *f = s_fopen(path, "sab");
        if (f || !ses()->semafail)
            return f;
        wdelay(519);
    }
}

} // namespace

void add_check(const listentry &e, uint32_t number)
{
    // Both files open before either is written, so that no task switch comes
    // between the two records: a check line whose number could not be
    // written (a full disk) is taken back, and the two files stay in step.
    FILE *f = check_open("check.qvl");
    FILE *n = f ? check_open("checknum.qvl") : nullptr;
    if (!n) {
        if (f)
            s_fclose(f);
        trace(2, 0, "add_dirlist", "check open");
        return;
    }
    uint8_t le[4] = {(uint8_t)number, (uint8_t)(number >> 8), (uint8_t)(number >> 16), (uint8_t)(number >> 24)};
    if (!pf_writerec(fileno(f), &e, sizeof e))
        trace(2, 0, "add_dirlist", "check write errno=%d %s", errno, strerror(errno));
    else if (!pf_writerec(fileno(n), le, sizeof le)) {
        trace(2, 0, "add_dirlist", "checknum write errno=%d %s", errno, strerror(errno));
        off_t end = lseek(fileno(f), 0, SEEK_END);
        if (end < (off_t)LISTLEN || ftruncate(fileno(f), end - LISTLEN) != 0)
            trace(2, 0, "add_dirlist", "check truncate errno=%d", errno);
    }
    s_fclose(n);
    s_fclose(f);
}

std::string str_lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    return s;
}

std::string str_upper(std::string s)
{
    for (char &c : s)
        c = upcase(c);
    return s;
}

bool line_read(FILE *f, char *buf, int max)
{
    int n = 0, c;
    while ((c = getc(f)) != EOF && c != '\n')
        if (n < max)
            buf[n++] = (char)c;
    buf[n] = 0;
    return c != EOF || n > 0;
}

bool is_mailboxname(const char *name)
{
    size_t n = strnlen(name, 7);
    if (n < 1 || n > 6)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!alnum(name[i]))
            return false;
    char c[8];
    memcpy(c, name, n + 1);
    return call_ok(c) != 0;
}

namespace {
// A name as the board lookup reads it: upper case without trailing blanks
// (full) and its last path component of at most 8 characters (comp). False
// when the component names nothing: empty, or one character unless
// privileged or in a forward session.
bool lookup_name(const char *name, int privileged, std::string &full, std::string &comp)
{
    full = str_upper(name ? name : "");
    while (!full.empty() && full.back() == ' ')
        full.pop_back();
    size_t slash = full.rfind('/');
    comp = full.substr(slash == std::string::npos ? 0 : slash + 1, 8);
    while (!comp.empty() && comp.back() == ' ')
        comp.pop_back();
    return !comp.empty() && (comp.size() > 1 || privileged || ses()->fwdmode);
}
} // namespace

int board_exists(const char *name)
{
    std::string full, comp;
    if (!lookup_name(name, 0, full, comp))
        return 0;
    return is_mailboxname(full.c_str()) || treefind(comp.c_str()) >= 0;
}

int16_t lookupboard(const char *name, int privileged)
{
    session_t *s = ses();
    s->boardname[0] = s->boarddir[0] = s->boardpath[0] = 0;
    std::string full, comp;
    if (!lookup_name(name, privileged, full, comp))
        return 0;
    if (is_mailboxname(full.c_str())) {
        if (!set_dir(s, str_lower(std::string(cfg.userpath) + "/" + full)))
            return 0;
        setfield(s->boardname, full.c_str());
        setfield(s->boardpath, full.c_str());
        s->efflt = cfg.userlife;
        s->minlt = 0;
        s->usermail = 1;
        return isdir(s->boarddir) ? -2 : -1;
    }
    s->usermail = 0;
    int i = treefind(comp.c_str());
    if (i < 0)
        return 0;
    const treeentry &e = boardtree[i];
    if (!set_dir(s, str_lower(std::string(cfg.infopath) + "/" + e.path)))
        return 0;
    setfield(s->boardpath, e.path);
    setfield(s->boardname, e.path + e.lastidx);
    s->efflt = e.maxlt;
    s->minlt = e.minlt;
    return (int16_t)(i + 1);
}

char *dirmask(char *buf, const char *name)
{
    const char *root = is_mailboxname(name) ? cfg.userpath : cfg.infopath;
    snprintf(buf, 60, "%s", str_lower(std::string(root) + "/" + name + "/*.*").c_str());
    return buf;
}

int preparedir(const char *name, int complain)
{
    settaskfn("preparedir");
    session_t *s = ses();
    waitevent(EV_TURN);
    s->boardidx = lookupboard(name, s->sysop);
    if (!s->boardidx) {
        if (complain)
            put_ms<35>(name);
        return -1;
    }
    char mask[60];
    dirmask(mask, s->boardpath);
    size_t ml = strlen(mask);
    if (ml < 3 || strcmp(mask + ml - 3, "*.*")) {
        trace(3, 0, "preparedir", "mask %s", mask);
        return -1;
    }
    setfield(s->dirmask, mask);
    int fd = s_open(s->listpath, "lrb");
    if (fd >= 0) {
        // A head that is short, torn or not an index line: the index goes and
        // is rebuilt from the messages.
        off_t size = lseek(fd, 0, SEEK_END);
        lseek(fd, 0, SEEK_SET);
        listentry head;
        bool bad = true;
        if (size < LISTLEN)
            trace(2, 0, "prepdir", "len0 %s", s->listpath);
        else if (size % LISTLEN || !pf_readat(fd, &head, sizeof head, 0) || head.lt != '<' || head.tilde != '~')
            trace(2, 0, "prepdir", "kaputt %s", s->listpath);
        else
            bad = false;
        if (bad) {
            s_close(fd);
            filedel(s->listpath);
            fd = -1;
            s->semafail = 0;
        }
    }
    if (fd < 0 && !s->semafail) {
        createdirlist(0);
        fd = s_open(s->listpath, "lrb");
    }
    waitevent(EV_TURN);
    return fd;
}

int64_t seek_entry(int fd, const char *name, char *rec)
{
    char upper[8];
    snprintf(upper, sizeof upper, "%s", name);
    strupr_ascii(upper);
    int found = 0;
    seek_fname(fd, upper, &found, 1);
    off_t at = found ? lseek(fd, 0, SEEK_CUR) : -1;
    if (at < 0 || pread(fd, rec, LISTLEN, at) != LISTLEN)
        return -1;
    return at;
}

bool index_has(const char *listpath, const char *name)
{
    int fd = pf_open(listpath, PF_READ);
    if (fd < 0)
        return false;
    off_t size = lseek(fd, 0, SEEK_END);
    uint32_t lo = 0, hi = size > 0 ? (uint32_t)(size / LISTLEN) : 0;
    bool found = false;
    while (lo < hi && !found) {
        uint32_t mid = lo + (hi - lo) / 2;
        char rec[7];
        if (!pf_readat(fd, rec, sizeof rec, (uint64_t)mid * LISTLEN))
            break;
        int c = strncasecmp(rec, name, 7);
        found = c == 0;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    pf_close(fd);
    return found;
}

uint32_t parselistline(const char *line)
{
    session_t *s = ses();
    char *l = s->linebuf;
    memcpy(l, line, LISTLEN);
    for (int i = 0; i < LISTLEN; i++)
        if (!l[i])
            l[i] = ' ';
    size_t len = LISTLEN;
    while (len && (l[len - 1] == ' ' || l[len - 1] == '\r' || l[len - 1] == '\n'))
        len--;
    l[len] = 0;
    uint32_t t = 0;
    if (len >= 7 && l[0] != ' ') {
        char name[8];
        memcpy(name, l, 7);
        name[7] = 0;
        t = f2time(name);
    }
    s->erasemark = len > 14 && l[14] != '>' ? l[14] : 0;
    setfield(s->from, field_of(l, len, 8, 6).c_str());
    setfield(s->to, field_of(l, len, 15, 8).c_str());
    setfield(s->fwdby, field_of(l, len, 24, 6).c_str());
    setfield(s->at, field_of(l, len, 31, 6).c_str());
    setfield(s->bid, field_of(l, len, 38, 12).c_str());
    s->usermail = is_mailboxname(s->to);
    s->readmark = s->usermail && len > 22 && l[22] == 'R';
    int lt = len > 51 ? atoi(std::string(l + 51, len >= 54 ? 3 : len - 51).c_str()) : 0;
    if (lt != 999) {
        int64_t days = ((int64_t)now_utc() - (int64_t)t) / 86400;
        int64_t left = lt - days;
        lt = left < -99 ? -99 : left > 999 ? 999 : (int)left;
    }
    s->lifetime = (int16_t)lt;
    s->lines = len >= 57 ? ascdez(l + 55, 2) : 0;
    s->bytes = len >= 60 ? size_unpack(ascdez(l + 57, 3)) : 0;
    char *flags[6] = {&s->type, &s->hold, &s->prop, &s->rep, &s->cont, &s->erase};
    size_t subj;
    if (len > 60 && l[60] == '|') {
        for (size_t i = 0; i < 16; i++) {
            char c = 61 + i < len && l[61 + i] > ' ' ? l[61 + i] : '!';
            if (i < 6)
                *flags[i] = c;
            else
                s->flagpad[i - 6] = c;
        }
        subj = 78;
    } else {
        for (char *f : flags)
            *f = '!';
        memset(s->flagpad, '!', sizeof s->flagpad);
        s->type = s->usermail ? 'P' : 'B';
        subj = 61;
    }
    setfield(s->subject, subj < len ? l + subj : "");
    return t;
}

std::vector<std::string> dirsort(const char *dir, int mode)
{
    std::vector<pf_dirent> entries;
    std::vector<std::string> names;
    pf_listdir(dir, entries);
    for (const pf_dirent &e : entries) {
        size_t n = e.name.size();
        // Message names are made of base-36 digits: never a '.', so that no
        // other file of the directory is taken for a message.
        bool take = mode == 0 ? !e.isdir && n == 7 && e.name.find('.') == std::string::npos
                              : n >= 4 && n <= 6 && e.name[0] != '.';
        if (take)
            names.push_back(str_upper(e.name));
        waitevent(EV_TURN);
    }
    // Upper case sorts in time order, also for the year digits past 'Z'.
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t add_dirlist(const char *fname, int fd, int addcheck, int bidmode, int keepcont)
{
    settaskfn("add_dirlist");
    // The header parser fills the running session: without one nothing could
    // be read, and a message must never be taken for broken for that.
    if (!cursession) {
        trace(2, 0, "add_dirlist", "no session");
        return 0;
    }
    session_t *s = cursession;
    char cont = s->cont;
    waitevent(EV_TURN);
    if (strlen(fname) != 7)
        return 0;
    std::string path = str_lower(std::string(s->boarddir) + "/" + fname);
    if (sema_test(path.c_str()) > 1) {
        trace(0, 0, "add_dirlist", "sema_access");
        return 0;
    }
    FILE *f = s_fopen(path.c_str(), "srt");
    if (!f) {
        trace(1, 0, "add_dirlist", "text open %s", path.c_str());
        return 0;
    }
    // The header line fills the session's message fields; the board's own
    // fields stay as the lookup set them.
    char line1[LINE1MAX + 1], line[300];
    bool have1 = line_read(f, line1, LINE1MAX);
    char toboard[sizeof s->toboard];
    memcpy(toboard, s->toboard, sizeof toboard);
    uint8_t mailbox = s->usermail;
    mbsend_parse(line1, 0);
    memcpy(s->toboard, toboard, sizeof toboard);
    s->usermail = mailbox;
    if (keepcont)
        s->cont = cont;
    char mark = '>';
    bool read = false, complete = have1 && s->to[0] && s->bytes;
    if (complete && (complete = line_read(f, line, sizeof line - 1)) && line[0] == '*' && line[1] > ' ')
        mark = line[1];
    if (complete && (complete = line_read(f, line, sizeof line - 1)))
        read = holds_call(line, s->to);
    if (complete && (complete = line_read(f, line, SUBJECTMAX))) {
        rtrim(line);
        setfield(s->subject, line);
    }
    // What the BID database gets, written once the list line is: a BID is
    // never recorded for a message that has no line.
    enum { BID_NONE, BID_NEW, BID_MOVED } bidstep = BID_NONE;
    std::string ref = str_upper(std::string(s->boardname) + "/" + fname);
    if (complete && s->bid[0] && (addcheck || bidmode)) {
        // An erased message (such as the original of a transferred bulletin,
        // whose live copy has its BID) never takes a BID from another file:
        // the duplicate scan passes over it, so that it neither keeps its BID
        // from the live copy nor is deleted as a repeat (the purge removes it).
        bool erased = mark != '>';
        const char *known = bidseek(s->bid);
        if (!known) {
            if (!erased || bidmode != 1)
                bidstep = BID_NEW;
        } else if (!erased) {
            if (bidmode == 1 && ref != known)
                complete = false;   // a repeat of a message stored before
            else
                bidstep = BID_MOVED;
        }
    }
    s_fclose(f);
    if (!complete) {
        filedel(path.c_str());
        trace(2, 0, "add_dirlist", "%s>%s $%s", s->from, s->boardname, s->bid);
        return 0;
    }
    std::string at = s->at;
    at = at.substr(0, 6);
    at = at.substr(0, at.find('.'));
    at = at.substr(0, at.find('-'));
    setfield(s->at, at.c_str());

    listentry e;
    memset(&e, ' ', sizeof e);
    putfield(e.file, sizeof e.file, str_upper(fname).c_str());
    e.lt = '<';
    putfield(e.from, sizeof e.from, s->from);
    e.mark = mark;
    putfield(e.to, sizeof e.to, s->boardname);
    if (mailbox && read)
        e.to[7] = 'R';
    e.tilde = '~';
    putfield(e.fwdby, sizeof e.fwdby, s->fwdby);
    e.atsign = '@';
    putfield(e.atbbs, sizeof e.atbbs, s->at);
    e.dollar = '$';
    putfield(e.bid, sizeof e.bid, s->bid);
    e.hash = '#';
    char num[8];
    snprintf(num, sizeof num, "%3d", s->efflt < 0 ? 0 : s->efflt > 999 ? 999 : s->efflt);
    memcpy(e.lifetime, num, 3);
    e.percent = '%';
    memcpy(e.lines, dezasc_cap(s->lines, 2), 2);
    memcpy(e.bytes, dezasc_cap(size_pack(s->bytes), 3), 3);
    e.bar = '|';
    const char six[6] = {s->type, s->hold, s->prop, s->rep, s->cont, s->erase};
    for (int i = 0; i < 16; i++) {
        char c = i < 6 ? six[i] : s->flagpad[i - 6];
        e.flags[i] = c > ' ' ? c : '!';
    }
    e.dash = '-';
    std::string subject = shown_text(std::string(content_tag(s->cont, s->binstart != 0)) + s->subject);
    putfield(e.subject, sizeof e.subject, subject.c_str());
    e.crlf[0] = '\r';
    e.crlf[1] = '\n';
    if (!pf_writerec(fd, &e, sizeof e)) {
        trace(2, 0, "add_dirlist", "write %s errno=%d %s", s->listpath, errno, strerror(errno));
        set_line_failed(true);
        return 0;
    }
    off_t end = lseek(fd, 0, SEEK_CUR);
    // No task switch since the line was written: it is still the last one,
    // and is taken back when the BID cannot be recorded (a full disk).
    if (bidstep == BID_NEW && !bidrein(s->bid, ref.c_str())) {
        if (ftruncate(fd, end - LISTLEN) != 0 || lseek(fd, end - LISTLEN, SEEK_SET) < 0)
            trace(2, 0, "add_dirlist", "truncate %s errno=%d", s->listpath, errno);
        trace(2, 0, "add_dirlist", "BID $%s not recorded, %s not listed", s->bid, fname);
        set_line_failed(true);
        return 0;
    }
    if (bidstep == BID_MOVED)
        bidnewfilename(s->bid, ref.c_str());
    uint32_t number = (uint32_t)(end / LISTLEN);
    if (addcheck && !mailbox)
        add_check(e, number);
    waitevent(EV_TURN);
    return number;
}

uint32_t appenddirlist(int addcheck)
{
    settaskfn("appenddirlist");
    session_t *s = ses();
    while (lock_test(s->boardname) || (!s->usermail && (lock_test("sendlock") || cfg.disable)))
        wdelay(270);
    // Append mode: every line lands at the end in one write.
    FILE *f = s_fopen(s->listpath, "sab");
    if (!f) {
        trace(3, 0, "appenddirlist", "open %s", s->listpath);
        return 0;
    }
    // The message's number, 0 when its line could not be written.
    uint32_t n = add_dirlist(s->mailfile, fileno(f), addcheck, 0, 1);
    s_fclose(f);
    return n;
}

int listvalid()
{
    session_t *s = ses();
    std::vector<std::string> names = dirsort(s->boarddir, 0);
    if (names.empty())
        return 1;
    int fd = s_open(s->listpath, "srb");
    if (fd < 0)
        return 0;
    std::string board = s->boardname;
    bool ok = true, ended = false;
    for (size_t i = 0; ok && i < names.size(); i++) {
        listentry e;
        if (!pf_readat(fd, &e, sizeof e, (uint64_t)i * LISTLEN)) {
            // A message without a line is in order only while it is being written.
            std::string path = str_lower(std::string(s->boarddir) + "/" + names[i]);
            ok = sema_test(path.c_str()) > 1;
            ended = true;
            break;
        }
        ok = e.dash == '-' && e.tilde == '~' && !strncasecmp(e.file, names[i].c_str(), 7);
        if (ok && !cfg.smoothheader) {
            std::string to = field_of(e.to, sizeof e.to, 0, sizeof e.to);
            ok = board.size() < 6 ? to == board : !strncmp(to.c_str(), board.c_str(), 6);
        }
        waitevent(EV_TURN);
    }
    if (ok && !ended)
        ok = lseek(fd, 0, SEEK_END) == (off_t)(names.size() * LISTLEN);
    s_close(fd);
    if (!ok)
        trace(0, 0, "reorg", "creating %s", s->listpath);
    return ok ? 1 : 0;
}

void createdirlist(int mode)
{
    settaskfn("createdirlist");
    session_t *s = ses();
    std::string lockname = s->boardname;
    if (lockname.empty())
        return;   // no board looked up
    while (!lock_set(lockname.c_str()))
        wdelay(521);
    // A board whose directory was never made (a new board nothing was
    // stored on yet) is an empty board: it has no index to build.
    if ((!mode && listvalid()) || !isdir(s->boarddir)) {
        lock_clr(lockname.c_str());
        return;
    }
    std::string work = std::string(s->boarddir) + "/" + LISTWORK;
    std::string list = s->listpath;
    int fd = s_open(work.c_str(), "swb");
    if (fd < 0) {
        lock_clr(lockname.c_str());
        trace(3, 0, "createdirlist", "error open %s", work.c_str());
        return;
    }
    s_setopt(fd, SO_DELDEATH);
    std::vector<std::string> names = dirsort(s->boarddir, 0);
    set_line_failed(false);
    for (const std::string &n : names) {
        add_dirlist(n.c_str(), fd, 0, mode, 0);
        waitevent(EV_TURN);
    }
    off_t len = lseek(fd, 0, SEEK_END);
    s_close(fd);
    bool failed = curtid >= 0 && curtid < MAXTASKS && line_failed[curtid];
    if (failed) {
        // An index without the lines the disk did not take would leave their
        // messages out: the old one stays.
        trace(2, 0, "createdirlist", "%s not rebuilt", list.c_str());
        filedel(work.c_str());
    } else if (len <= 0) {
        // Every message was broken: no index at all.
        filedel(work.c_str());
        filedel(list.c_str());
    } else if (file_replace(work.c_str(), list.c_str())) {
        trace(2, 0, "createdirlist", "replace %s", list.c_str());
        filedel(work.c_str());
    }
    lock_clr(lockname.c_str());
    if (!names.empty() && !cfg.disable)
        wdelay(332);
}

void reorgboard(const char *name, int mode)
{
    settaskfn("reorgboard");
    int16_t r = lookupboard(name, 1);
    if (r == 0 || r == -1)
        return;
    trace(0, 0, "reorgboard", "%s", ses()->boardpath);
    createdirlist(mode);
}

namespace {
// The greatest file name of an index's lines (an index out of order included)
// into newest, when it is greater.
void newest_of(const std::string &listpath, std::string &newest)
{
    FILE *f = fopen(listpath.c_str(), "rb");
    if (!f)
        return;
    static listentry lines[256];
    size_t n;
    while ((n = fread(lines, LISTLEN, 256, f)) > 0)
        for (size_t i = 0; i < n; i++) {
            std::string name = str_upper(std::string(lines[i].file, sizeof lines[i].file));
            // Only a name that reads back as the time it stands for: a damaged
            // line must not carry the series off.
            if (lines[i].tilde == '~' && name > newest &&
                !memcmp(uniqname(name_period_time(name.c_str())), name.c_str(), 6))
                newest = name;
        }
    fclose(f);
}
} // namespace

void names_resume()
{
    settaskfn("names_resume");
    std::string newest;
    for (uint16_t i = 0; boardtree && i < boardnames; i++)
        newest_of(str_lower(std::string(cfg.infopath) + "/" + boardtree[i].path + "/" + LISTNAME), newest);
    if (DIR *d = opendir(cfg.userpath)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                newest_of(str_lower(std::string(cfg.userpath) + "/" + e->d_name + "/" + LISTNAME), newest);
        closedir(d);
    }
    if (newest.empty())
        return;
    uniqname_after(newest.c_str());
    trace(0, 0, "names_resume", "newest %s", newest.c_str());
}
