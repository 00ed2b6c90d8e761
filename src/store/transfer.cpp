// Message transfer (see transfer.h): the copy of a stored message into another
// board or mailbox, and the steps that finish it, also at a restart. Reads
// the source message file; writes the copy, its list.qvl line, its check.qvl
// line (and checknum.qvl), the forward queues, the transfer's line in
// savemail.qvl, and the 'T' mark of the source.
#include "store/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/textfields.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/tasklist.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/change.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/savemail.h"
#include "store/send.h"
#include "store/tree.h"

void (*mbtransfer_crash_hook)(int stage) = nullptr;

namespace {

constexpr int BLOCK = 255;        // bytes copied between two yields
constexpr int SUBJECT_KEPT = 79;  // characters of the old subject
const char *const CHECKLIST = "check.qvl";

void crash_point(int stage)
{
    if (mbtransfer_crash_hook)
        mbtransfer_crash_hook(stage);
}

bool starts(const std::string &l, const char *word) { return !l.compare(0, strlen(word), word); }
bool starts_nocase(const std::string &l, const char *word) { return !strncasecmp(l.c_str(), word, strlen(word)); }

// One line of a text stream without its line end; false at the end.
bool next_line(FILE *f, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line += (char)c;
    }
    return any;
}

// The last component of a board path or directory, upper case.
std::string last_component(const std::string &path)
{
    size_t slash = path.rfind('/');
    return str_upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

// A header line of a personal message as the copy carries it: the sender's
// and addressee's lines of another's message kept as "X-Originally", the old
// message and bulletin ids as "X-Old-".
std::string copied_headerline(const std::string &l, bool own)
{
    if (!own && (starts_nocase(l, "from") || starts(l, "de: ") || starts(l, "de ") || starts(l, "fm ") ||
                 starts_nocase(l, "to: ") || starts_nocase(l, "to ")))
        return "X-Originally " + l;
    if (starts(l, "X-MID: "))
        return "X-Old-MID: " + l.substr(7);
    if (starts(l, "X-BID: "))
        return "X-Old-BID: " + l.substr(7);
    return l;
}

// The number of message file `name` in the index at listpath, 0 when it has
// no line (a copy that kept an older name may stand after newer ones).
uint32_t listed_number(const char *listpath, const char *name)
{
    int fd = pf_open(listpath, PF_READ);
    if (fd < 0)
        return 0;
    char rec[LISTLEN];
    int64_t at = seek_entry(fd, name, rec);
    pf_close(fd);
    return at < 0 ? 0 : (uint32_t)(at / LISTLEN + 1);
}

// Whether check.qvl has a live line of message file `name` on the board.
bool in_checklist(const char *name, const char *board)
{
    int fd = pf_open(CHECKLIST, PF_READ);
    if (fd < 0)
        return false;
    char rec[LISTLEN];
    bool found = seek_entry(fd, name, rec) >= 0 && rec[7] == '<';
    pf_close(fd);
    std::string b(rec + 15, 8);
    b.erase(b.find_last_not_of(' ') + 1);
    return found && !strcasecmp(b.c_str(), board);
}

// What the steps after the complete copy need to know of the transfer.
struct moved {
    std::string copy, source;   // file names
    std::string srcboard;       // last component of the source's board or mailbox
    bool srcmailbox;
    char type;                  // the source's Type
    bool samename() const { return !strcasecmp(copy.c_str(), source.c_str()); }
    // A bulletin that moves between boards under its own name keeps its check
    // line; every other copy into a board is a new bulletin there.
    bool keepscheck() const { return !srcmailbox && samename(); }
};

// The steps after the complete copy, on the session's destination fields
// (board lookup of the destination; `mailfile`, `mailpath` the copy's; the
// header fields the copy's). restart: the transfer is finished at a start,
// each step only where it is missing, and nobody is told. The copy's number,
// 0 when it could not be listed.
uint32_t finish_copy(const moved &m, bool restart)
{
    session_t *s = cursession;
    bool board = !s->usermail;
    uint32_t lines = s->lines, bytes = s->bytes;
    uint32_t number = restart ? listed_number(s->listpath, s->mailfile) : 0;
    bool listed_now = !number;
    if (!number) {
        number = appenddirlist(board && m.keepscheck() ? 0 : 1);
        s->lines = lines;
        s->bytes = bytes;
        if (!number)
            return 0;
        crash_point(TS_LISTED);
    } else if (board && !m.keepscheck() && !in_checklist(s->mailfile, s->boardname)) {
        // The end came between the index line and its check line.
        int fd = pf_open(s->listpath, PF_READ);
        listentry e;
        if (fd >= 0 && pf_readat(fd, &e, sizeof e, (uint64_t)(number - 1) * LISTLEN))
            add_check(e, number);
        if (fd >= 0)
            pf_close(fd);
    }
    char name[sizeof s->boardname];
    setfield(name, s->boardname);
    int wait = restart ? 0 : user_fwdwait(s->from);
    if (!board) {
        add_fwdfile(s->call, wait, 0);
        if (!restart) {
            char text[40];
            snprintf(text, sizeof text, "%s %lu", s->from, (unsigned long)number);
            mbtalk("\x01", name, text);
        }
        startuserfwd(name);
    } else {
        add_fwdfile(s->call, wait, m.type == 'B' && m.samename());
        int i = treefind(name);
        // The message's time read from its name to the 4-second period (in
        // f2time's the seconds are the counter): DIR NEWS compares periods.
        uint32_t t = name_period_time(s->mailfile);
        if (i >= 0 && boardtree && boardtree[i].newest < t)
            boardtree[i].newest = t;
        // A bulletin that keeps its name and check line is no new bulletin
        // for the index steps: its BID moves to the copy here, so that a
        // lookup by BID (a remote erase, BID -F) finds the live message.
        if (m.keepscheck() && s->bid[0]) {
            const char *known = bidseek(s->bid);
            std::string from = str_upper(m.srcboard + "/" + m.source);
            if (known && !strcasecmp(known, from.c_str()))
                bidnewfilename(s->bid, str_upper(std::string(name) + "/" + s->mailfile).c_str());
        }
        if (!m.srcmailbox) {
            int r = m.samename() ? checkline_move(m.source.c_str(), m.srcboard.c_str(), name, s->efflt, number)
                                 : checkline_move(m.source.c_str(), m.srcboard.c_str(), nullptr, 0, 0);
            if (r < 0)
                trace(2, 0, "mbtransfer", "check");
        }
    }
    if (listed_now && call_ok(name))
        user_incstored(name);
    writemailflags();
    return number;
}

// Marks the source, in the board or mailbox at srcpath, transferred.
void mark_source(const moved &m, const char *srcpath)
{
    session_t *s = cursession;
    if (!lookupboard(srcpath, 1))
        return;
    setfield(s->mailfile, str_upper(m.source).c_str());
    setfield(s->mailpath, str_lower(std::string(s->boarddir) + "/" + m.source).c_str());
    if (access(s->mailpath, F_OK) == 0)
        markerased('T', 0, 0);
}

// Fields of the session that belong to its link and its talk queue, not to the
// message: they are kept when the session is put back after a transfer.
void put_back(session_t *s, const session_t &saved)
{
    session_t now = *s;
    *s = saved;
    s->usermail = now.usermail;
    s->convq = now.convq;
    s->txbytes = now.txbytes;
    s->rxbytes = now.rxbytes;
    s->pagelines = now.pagelines;
    s->stopcnt = now.stopcnt;
    s->pushcnt = now.pushcnt;
    s->quit = now.quit;
}

// The transfer's copy, from its source message to its complete file and the
// steps after it (mbtransfer holds the session state around it).
struct transfer {
    session_t *s = cursession;
    std::string target;          // the target text, new call put in
    bool tocall = false;         // the destination word is a call
    std::string oldpath, srcdir, srcpath;
    moved m{};
    int slot = -1;
    std::string newpath;

    int run();
    long copy_head(FILE *old, FILE *nf, bool own, uint32_t binstart);
};

int transfer::run()
{
    FILE *old = s_fopen(oldpath.c_str(), "srt");
    if (!old) {
        int e = errno;
        trace(2, 0, "mbtransfer", "fopen %s errno=%d %s", oldpath.c_str(), e, strerror(e));
        return 0;
    }
    std::string line;
    char buf[300];
    next_line(old, line);
    setfield(buf, line.c_str());
    mbsend_parse(buf, 0);
    if (s->type == 'A' || (s->type == 'B' && s->erase == 'T')) {
        s_fclose(old);
        return -1;
    }
    m.type = s->type;
    char cont = s->cont;
    next_line(old, line);   // forward partners
    next_line(old, line);   // read by
    next_line(old, line);
    char subject[SUBJECT_KEPT + 1];
    setfield(subject, line.c_str());
    rtrim(subject);
    if (tocall)
        s->at[0] = 0;
    char oldto[sizeof s->to], from[sizeof s->from], bid[sizeof s->bid];
    setfield(oldto, s->to);
    setfield(from, s->from);
    setfield(bid, s->bid);
    int16_t oldlifetime = s->lifetime;
    s->lifetime = 0;
    uint32_t lines = s->lines, bytes = s->bytes, binstart = s->binstart;

    // The target names the destination, an address and a lifetime; the
    // sender and the BID stay the message's own.
    char text[61];
    setfield(text, target.c_str());
    mbsend_parse(text, 2);
    setfield(s->from, from);
    setfield(s->bid, bid);
    if (!strcasecmp(s->to, last_component(srcdir).c_str())) {
        s_fclose(old);
        return -1;
    }
    s->cont = cont;
    if (m.type == 'B' && !m.srcmailbox && !s->usermail)
        setfield(s->to, oldto);   // a bulletin only moves to the new board

    weiterleiten(1, s->toboard);
    waitevent(EV_TURN);

    // The destination (a user's unknown board goes where message entry puts it).
    testmaildirectory();
    if (!lookupboard(s->toboard, s->sysop) || (strlen(s->boardname) <= 1 && !s->sysop)) {
        s_fclose(old);
        return 0;
    }
    if (!strcasecmp(s->boarddir, srcdir.c_str())) {
        s_fclose(old);
        return -1;   // its own board, under another name
    }
    if (xmkdir(s->boarddir)) {
        trace(2, 0, "mbtransfer", "mkdir %s error", s->boarddir);
        s_fclose(old);
        return 0;
    }

    bool own = !strcmp(s->call, s->from) || s->sysop;
    if (!own && s->type != 'B') {
        char cp[sizeof s->subject];
        snprintf(cp, sizeof cp, "CP %s: %.67s", s->call, subject);
        setfield(s->subject, cp);
    } else
        setfield(s->subject, subject);
    if (s->type != 'B' || !s->bid[0])
        setfield(s->bid, newbid());

    // A board keeps the name unless it already has a file of that name.
    std::string dir = str_lower(s->boarddir);
    std::string name = str_upper(m.source);
    struct stat st;
    if (s->usermail || stat((dir + "/" + str_lower(name)).c_str(), &st) == 0 || index_has(s->listpath, name.c_str()))
        name = free_mailname(dir.c_str(), s->listpath);
    m.copy = name;
    newpath = dir + "/" + str_lower(name);
    setfield(s->mailfile, name.c_str());
    setfield(s->mailpath, newpath.c_str());

    slot = savenote_begin();
    FILE *nf = s_fopen(newpath.c_str(), "lwt");
    if (!nf) {
        int e = errno;
        s_fclose(old);
        savenote_done(slot);
        slot = -1;
        trace(3, 0, "mbtransfer", "fopen %s errno=%d %s", newpath.c_str(), e, strerror(e));
        return 0;
    }
    s_fsetopt(nf, SO_DELDEATH);
    savenote_pending(newpath.c_str(), slot);
    setlifetime(oldlifetime);
    // The counts stay placeholders until the copy is complete.
    s->lines = s->bytes = s->binstart = 0;
    writeheader(nf, 1);
    long oldpos = s->type == 'B' ? ftell(old) : copy_head(old, nf, own, binstart);
    s_fclose(old);
    s_fclose(nf);
    writemailflags();

    old = s_fopen(oldpath.c_str(), "lrb");
    if (!old) {
        int e = errno;
        trace(3, 0, "mbtransfer", "freopen %s errno=%d %s", oldpath.c_str(), e, strerror(e));
        return 0;
    }
    int fd = -1;
    nf = s_fopen(newpath.c_str(), "lab");
    if (!nf) {
        int e = errno;
        s_fclose(old);
        trace(3, 0, "mbtransfer", "freopen %s errno=%d %s", newpath.c_str(), e, strerror(e));
        return 0;
    }
    s_fsetopt(nf, SO_DELDEATH);
    fseek(nf, 0, SEEK_END);
    long newpos = ftell(nf);
    fseek(old, oldpos, SEEK_SET);
    bool ok = true;
    char block[BLOCK];
    for (size_t n; ok && (n = fread(block, 1, sizeof block, old)) > 0;) {
        ok = fwrite(block, 1, n, nf) == n;
        waitevent(EV_TURN);
        crash_point(TS_COPYING);
    }
    fd = fileno(nf);
    ok = !ferror(old) && fflush(nf) == 0 && ok && (fd < 0 || fsync(fd) == 0);
    s_fclose(old);
    s_fclose(nf);
    if (!ok)
        trace(2, 0, "mbtransfer", "copy %s errno=%d", newpath.c_str(), errno);

    if (binstart) {
        long moved_to = (long)binstart + (newpos - oldpos);
        if (moved_to < 0)
            trace(2, 0, "mbtransfer", "offset %ld in %s", moved_to, newpath.c_str());
        binstart = moved_to < 0 ? 0 : (uint32_t)moved_to;
    }
    s->lines = lines;
    s->bytes = bytes;
    s->binstart = binstart;
    if (!ok || !bytes) {
        filedel(newpath.c_str());
        savenote_done(slot);
        slot = -1;
        return 0;
    }
    // Complete: from here a restart finishes the transfer.
    savenote_transfer(slot, m.copy.c_str(), m.source.c_str(), m.type, s->boardpath, srcpath.c_str());
    writelines();
    crash_point(TS_COPIED);
    return finish_copy(m, false) ? 1 : 0;
}

// The head block of a personal message's copy: an own R: line and the
// transfer stamp in place of the old R: lines, then the old header lines up
// to the first empty line. The position in the old file where its body begins.
long transfer::copy_head(FILE *old, FILE *nf, bool own, uint32_t binstart)
{
    uint32_t msgtime = f2time(m.source.c_str());
    auto in_text = [&] { return !binstart || ftell(old) < (long)binstart; };
    std::string line;
    bool more = in_text() && next_line(old, line);   // the first line after the subject
    while (more && (more = in_text() && next_line(old, line)) && starts(line, "R:"))
        ;
    fprintf(nf, "%s\n", rline_make(1));
    fprintf(nf, "X-Transfer: %s by %s @ %s\n", datestr(now_utc(), 12), s->call, cfg.boxaddress);
    fprintf(nf, "X-Original-Date: %s\n", datestr(msgtime, 10));
    for (; more && !line.empty(); more = in_text() && next_line(old, line)) {
        fprintf(nf, "%s\n", copied_headerline(line, own).c_str());
        waitevent(EV_TURN);
    }
    fputc('\n', nf);
    return ftell(old);
}

} // namespace

int mbtransfer(char *target)
{
    settaskfn("mbtransfer");
    session_t *s = cursession;
    if (!s || !target)
        return 0;
    strupr_ascii(target);
    if (lock_test("sendlock") || cfg.disable) {
        put_ms<0>();
        return 0;
    }
    transfer t;
    t.target = target;
    // The destination word: a call that moved on is followed to its new call.
    size_t start = t.target.find_first_not_of(' ');
    start = start == std::string::npos ? t.target.size() : start;
    size_t end = t.target.find_first_of(" @#", start);
    end = end == std::string::npos ? t.target.size() : end;
    char word[8];
    setfield(word, t.target.substr(start, std::min<size_t>(end - start, 6)).c_str());
    t.tocall = end - start <= 6 && call_ok(word);
    if (t.tocall) {
        char newcall[8];
        if (get_newcall(word, newcall) && strcmp(newcall, word)) {
            putf("Using new call %s.\n", newcall);
            t.target.replace(start, end - start, newcall);
        }
    }

    std::unique_ptr<session_t> saved(new session_t(*s));
    t.oldpath = s->mailpath;
    t.srcdir = dirname_of(s->mailpath);
    while (!t.srcdir.empty() && t.srcdir.back() == '/')
        t.srcdir.pop_back();
    t.srcpath = s->boardpath;
    t.m.source = str_upper(s->mailfile);
    t.m.srcboard = last_component(s->boardpath);
    t.m.srcmailbox = is_mailboxname(s->boardpath);
    int r = t.run();
    put_back(s, *saved);
    // The source of a copy into a board is transferred; its check line now
    // belongs to the copy.
    if (r == 1 && !s->usermail)
        markerased('T', 0, 0);
    if (t.slot >= 0)
        savenote_done(t.slot);
    return r;
}

void transfer_recover(const char *copy, const char *source, char type, const char *destpath, const char *srcpath)
{
    settaskfn("transfer_recover");
    session_t *s = cursession;
    if (!s)
        return;
    moved m;
    m.copy = str_upper(copy);
    m.source = str_upper(source);
    m.type = type;
    m.srcboard = last_component(srcpath);
    m.srcmailbox = is_mailboxname(srcpath);
    if (!lookupboard(destpath, 1)) {
        trace(1, 0, "mbtransfer", "recover %s: board %s gone", copy, destpath);
        return;
    }
    std::string path = str_lower(std::string(s->boarddir) + "/" + copy);
    setfield(s->mailfile, m.copy.c_str());
    setfield(s->mailpath, path.c_str());
    if (access(path.c_str(), F_OK) != 0) {
        trace(1, 0, "mbtransfer", "recover %s: no copy", path.c_str());
        return;
    }
    char board[sizeof s->boardname];
    setfield(board, s->boardname);
    uint8_t mailbox = s->usermail;
    parse_headerline();
    setfield(s->toboard, board);
    s->usermail = mailbox;
    if (!s->bytes) {
        // The copy never got its counts: it was not complete.
        filedel(path.c_str());
        trace(1, 0, "mbtransfer", "dropped unfinished %s", path.c_str());
        return;
    }
    weiterleiten(0, s->toboard);
    uint32_t number = finish_copy(m, true);
    trace(1, 0, "mbtransfer", "recovered %s/%s (%lu)", destpath, copy, (unsigned long)number);
    if (number && !mailbox)
        mark_source(m, srcpath);
}
