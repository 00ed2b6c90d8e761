// The purge, the reorganisation and the post-forward: the three maintenance
// jobs of the message store. Every rewritten index goes through a work file
// that dies with the task and replaces the old file only when complete.
#include "store/purge.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "base/utils.h"
#include "forward/hadr.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/change.h"
#include "store/check.h"
#include "store/listfile.h"
#include "store/read.h"
#include "store/tree.h"
#include "users/alter.h"
#include "users/import.h"
#include "users/user.h"

char purge_noticefile[40];

namespace {

constexpr uint32_t HELD_AGE = 2529000;     // seconds after which held personal mail goes
constexpr unsigned MAX_EXPIRED = 10000;    // a purge expiring more than this stops
constexpr const char *CHECKLIST = "check.qvl";

FILE *notice;   // the notice file of the running purge, null none

void set_command(const char *text)
{
    if (curtask)
        snprintf(curtask->command, sizeof curtask->command, "%.59s", text);
}

void set_name(const char *name)
{
    if (curtask)
        snprintf(curtask->name, sizeof curtask->name, "%s", name);
}

void set_job(int16_t job)
{
    if (cursession)
        cursession->userjob = job;
}

// A message file name of an index line: seven printable characters that name
// a file in the board's own directory (digits past 'Z' follow in later years).
bool good_name(const char *line)
{
    for (int i = 0; i < 7; i++) {
        unsigned char c = (unsigned char)line[i];
        if (c <= ' ' || c > '~' || c == '/' || c == '\\' || c == '.')
            return false;
    }
    return true;
}

// Remaining lifetime in days of an index line (999 never runs out).
int remaining_life(const char *line, uint32_t now)
{
    char digits[4] = {line[51], line[52], line[53], 0};
    int lt = atoi(digits);
    if (lt == 999)
        return lt;
    char name[8];
    memcpy(name, line, 7);
    name[7] = 0;
    uint32_t t = f2time(name);
    uint32_t age = now > t ? (now - t) / 86400 : 0;
    return lt - (int)age;
}

// A usable index line: '~' at byte 23 and '-' at byte 77.
bool sound_line(const char *line) { return line[23] == '~' && line[77] == '-'; }

// The names under the user path that are calls, sorted; any number of them.
std::vector<std::string> mailbox_names()
{
    std::vector<pf_dirent> entries;
    std::vector<std::string> names;
    pf_listdir(cfg.userpath, entries);
    for (const pf_dirent &e : entries) {
        if (e.name.empty() || e.name[0] == '.' || !is_mailboxname(str_upper(e.name).c_str()))
            continue;   // only calls: another name could stand for a board
        names.push_back(str_upper(e.name));
        waitevent(EV_TURN);
    }
    return names;
}

// Marks the check-list line of a purged board message deleted (a blank at
// byte 7), when its board is the purged board. Waits while a rebuild of the
// check list holds "sendlock".
void uncheck(const char *line, const char *boardpath)
{
    while (lock_test("sendlock"))
        wdelay(507);
    int fd = s_open(CHECKLIST, "sr+b");
    if (fd < 0)
        return;
    char rec[LISTLEN];
    int64_t at = seek_entry(fd, std::string(line, 7).c_str(), rec);
    if (at >= 0) {
        char board[9];
        memcpy(board, rec + 15, 8);
        board[8] = 0;
        char *blank = strchr(board, ' ');
        if (blank)
            *blank = 0;
        if (*board && rec[7] == '<' && stristr(boardpath, board)) {
            char mark = ' ';
            if (pwrite(fd, &mark, 1, at + 7) != 1)
                trace(2, 0, "purgeboard", "check write errno=%d", errno);
        }
    }
    s_close(fd);
}

// A field of an index line for the notice: control characters (which could
// end a line of the import file early) become '.'.
std::string clean(const char *text)
{
    std::string out = text;
    for (char &c : out)
        if ((unsigned char)c < ' ' || c == 127)
            c = '.';
    return out;
}

// Writes the notice to the sender of an expired unread mailbox message.
void write_notice(const char *line)
{
    session_t *s = cursession;
    if (!notice || !s)
        return;
    uint32_t t = parselistline(line);
    if (!route_known())
        return;
    std::string from = clean(s->from), to = clean(s->to), at = clean(s->at), subject = clean(s->subject);
    char log[120];
    snprintf(log, sizeof log, "%-6s > %-6s @%-6s %.22s", from.c_str(), to.c_str(), at.c_str(), subject.c_str());
    tracefile("oldumail.qvl", log);
    fprintf(notice, "\nSP %s < %s\nNot read: %.30s\nYour mail to %s @ %s received %s\nhas expired unread.\nnnnn\n",
            from.c_str(), cfg.boxcall, subject.c_str(), to.c_str(), at.c_str(), datestr(t, 10));
}

// REORG X's scan: the task that runs it, -1 none.
int xscan_task = -1;

// Ends the scan: the box is opened as it was and the BID database in use is
// the live one again. Also run when the task ends at any point of the scan.
void xscan_end()
{
    if (xscan_task < 0)
        return;
    xscan_task = -1;
    if (disable_held >= 0) {
        cfg.disable = disable_held;
        disable_held = -1;
    }
    bid_scanpair(0);
}

// Starts the scan: the box is closed to new mail (init.qvl keeps the value it
// had), and BIDs are registered into an empty scan pair of their own, so the
// live database is never moved or changed.
void xscan_begin()
{
    xscan_task = curtid;
    disable_held = cfg.disable;
    cfg.disable = 1;
    bid_scanpair(1);
    atkill(xscan_end);
}

// A step of the reorganisation begins: the task's name shows it.
void reorg_step(const char *name)
{
    set_name(name);
    if (reorg_step_hook)
        reorg_step_hook(name);
}
} // namespace

void (*reorg_step_hook)(const char *step) = nullptr;

due purge_due(const char *line, uint32_t now)
{
    if (!good_name(line))
        return due::none;   // no time can be read from it: it stays
    int left = remaining_life(line, now);
    bool bulletin = line[61] == 'B';
    char mark = line[14];
    bool marked = mark != '>' && !(mark == 'X' && cfg.remerase == 3);
    bool is_due;
    if (left <= 0 && (!bulletin || !(cfg.nopurge & 4)))
        is_due = true;
    else
        is_due = marked;
    if (!is_due && line[60] == '|' && !bulletin && line[62] != '!' && !(cfg.nopurge & 8)) {
        char name[8];
        memcpy(name, line, 7);
        name[7] = 0;
        uint32_t t = f2time(name);
        is_due = now > t && now - t > HELD_AGE;
    }
    if (!is_due)
        return due::none;
    return left <= 0 ? due::expired : due::erased;
}

int purgeboard(const char *name, uint32_t *erased, uint32_t *expired, uint32_t *all)
{
    settaskfn("purgeboard");
    session_t *s = cursession;
    if (!s || !name || !*name)
        return 0;
    int16_t r = lookupboard(name, 1);
    if (r == 0 || r == -1)
        return 0;
    bool mailbox = r == -2;
    if (mailbox && user_nopurge(s->boardname))
        return 2;
    std::string lockname = s->boardname;
    if (lockname.size() >= 10 || !lock_set(lockname.c_str()))
        return 0;
    set_command(name);
    std::string dir = s->boarddir, list = s->listpath, boardpath = s->boardpath;
    uint32_t now = now_utc();
    FILE *in = s_fopen(list.c_str(), "lrb");
    if (in) {
        char line[LISTLEN];
        bool corrupt = false, anydue = false;
        size_t n;
        while ((n = fread(line, 1, LISTLEN, in)) > 0) {
            if (n < (size_t)LISTLEN || !sound_line(line)) {
                corrupt = true;
                break;
            }
            (*all)++;
            if (purge_due(line, now) != due::none)
                anydue = true;
            waitevent(EV_TURN);
        }
        if (corrupt) {
            trace(2, 0, "purgeboard", "corrupt %s", list.c_str());
            s_fclose(in);
            in = nullptr;
            filedel(list.c_str());
            reorgneeded++;
        } else if (anydue) {
            std::string work = dir + "/list.$$$";
            FILE *out = s_fopen(work.c_str(), "swb");
            if (!out) {
                trace(2, 0, "purgeboard", "fopen %s errno=%d %s", work.c_str(), errno, strerror(errno));
            } else {
                s_fsetopt(out, SO_DELDEATH);
                bool ok = fseek(in, 0, SEEK_SET) == 0;
                // The lines are read again: nothing is deleted before its line is
                // known to be due, and the index is replaced only when complete.
                std::vector<std::string> gone;
                while (ok && fread(line, 1, LISTLEN, in) == (size_t)LISTLEN) {
                    due d = purge_due(line, now);
                    if (d == due::none) {
                        ok = fwrite(line, 1, LISTLEN, out) == (size_t)LISTLEN;
                    } else {
                        gone.emplace_back(line, LISTLEN);
                    }
                    waitevent(EV_TURN);
                }
                ok = fflush(out) == 0 && ok;
                s_fclose(out);
                s_fclose(in);
                in = nullptr;
                if (!ok || file_replace(work.c_str(), list.c_str())) {
                    trace(2, 0, "purgeboard", "rename %s", list.c_str());
                    filedel(work.c_str());
                    gone.clear();   // the old index stays: so do its messages
                }
                for (const std::string &g : gone) {
                    const char *l = g.c_str();
                    if (purge_due(l, now) == due::expired)
                        (*expired)++;
                    else
                        (*erased)++;
                    if (mailbox && purge_due(l, now) == due::expired && l[22] != 'R')
                        write_notice(l);
                    std::string file = dir + "/" + str_lower(std::string(l, 7));
                    if (filedel(file.c_str()) && errno != ENOENT)
                        trace(1, 0, "purgeboard", "unlink %s", file.c_str());
                    if (!mailbox)
                        uncheck(l, boardpath.c_str());
                    waitevent(EV_TURN);
                }
            }
        }
        if (in)
            s_fclose(in);
    }
    waitevent(EV_TURN);
    lock_clr(lockname.c_str());
    return rmemptydir(dir.c_str());
}

void mbpurge(char *)
{
    settaskfn("mbpurge");
    if (cfg.nopurge & 1)
        return;
    purge_noticefile[0] = 0;
    notice = nullptr;
    if (cfg.oldumail) {
        snprintf(purge_noticefile, sizeof purge_noticefile, "temp/%s.imp", workname_in("temp", ".imp"));
        for (char *p = purge_noticefile; *p; p++)
            *p = (char)tolower((unsigned char)*p);
        notice = s_fopen(purge_noticefile, "lwt");
        if (!notice) {
            trace(2, 0, "mbpurge", "fopen %s errno=%d %s", purge_noticefile, errno, strerror(errno));
            purge_noticefile[0] = 0;
        }
    }
    set_name("Purge");
    while (!lock_set("purgereorg"))
        wdelay(1026);
    set_job(UJ_PURGE);
    uint32_t erased = 0, expired = 0, all = 0;
    if (!(cfg.nopurge & 4)) {
        trace(1, 0, "mbpurge", "bulletins");
        for (int i = 0; i < boardnames;) {
            uint16_t before = boardnames;
            purgeboard(boardtree[i].path, &erased, &expired, &all);
            if (expired > MAX_EXPIRED)
                trace(3, 0, "mbpurge", "%u lt aborting", (unsigned)expired);
            if (boardnames >= before)
                i++;   // a removed board hands its place to the next one
        }
        trace(1, 0, "mbpurge", "%u era, %u lt, %u all", (unsigned)erased, (unsigned)expired, (unsigned)all);
    }
    if (!(cfg.nopurge & 8)) {
        trace(1, 0, "mbpurge", "users");
        if (cursession)
            cursession->usermail = 1;
        erased = expired = all = 0;
        std::vector<std::string> names = mailbox_names();
        for (size_t i = names.size(); i-- > 0;)
            purgeboard(names[i].c_str(), &erased, &expired, &all);
        trace(1, 0, "mbpurge", "%u era, %u lt, %u all", (unsigned)erased, (unsigned)expired, (unsigned)all);
    }
    if (!(cfg.nopurge & 4))
        purgecheck();
    trace(1, 0, "mbpurge", "ready, %s sec cputime", durstr(curtask ? (int32_t)curtask->cputicks : 0, 3));
    lock_clr("purgereorg");
    if (notice) {
        fputs("\nimpdel\n", notice);
        s_fclose(notice);
        notice = nullptr;
        // Its lines carry fields of other people's messages: no sysop rights.
        startimport(purge_noticefile, 0);
    }
    if (reorgneeded)
        newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "");
}

void pcheck(char *)
{
    settaskfn("pcheck");
    purgecheck();
}

void purgecmd(char *arg)
{
    settaskfn("purgecmd");
    session_t *s = cursession;
    if (!s)
        return;
    if (cfg.nopurge & 1) {
        putf("Purge disabled.\n");
        return;
    }
    if (lock_test("purgereorg") || lock_test("sendlock")) {
        putf("PURGE/REORG semaphore set. Retry later!\n");
        return;
    }
    // Without sysop rights the argument counts for nothing: a user purges
    // only the own mailbox.
    std::string a = arg && s->sysop ? arg : "";
    size_t b = a.find_first_not_of(' ');
    a = b == std::string::npos ? "" : a.substr(b);
    while (!a.empty() && a.back() == ' ')
        a.pop_back();
    if (a.size() == 1 && (a[0] == 'A' || a[0] == 'a')) {
        putf("PURGE (whole file system) started.\n");
        newtask(TF_SESSION | TF_BACKGROUND, 0, mbpurge, "Purge");
        return;
    }
    if (a.empty())
        a = s->call;
    a = str_upper(a.substr(0, 79));
    std::vector<std::string> words;
    for (size_t i = 0; i < a.size() && words.size() < 39;) {
        size_t e = a.find(' ', i);
        if (e == std::string::npos)
            e = a.size();
        if (e > i)
            words.push_back(a.substr(i, e - i));
        i = e + 1;
    }
    uint32_t erased = 0, expired = 0, all = 0;
    bool lastboard = false, found = false;
    for (const std::string &w : words) {
        int16_t r = lookupboard(w.c_str(), s->sysop);
        if (r == 0 || r == -1) {
            put_ms<35>(w.c_str());
            found = false;
            continue;
        }
        if (!lock_set("purgereorg"))
            return;
        lastboard = r > 0;
        found = true;
        put_ms<159>(s->boardpath);
        if (purgeboard(w.c_str(), &erased, &expired, &all) == 2)
            putf("Purge disabled.\n");
        lock_clr("purgereorg");
    }
    if (found && lastboard) {
        put_ms<160>((int)all, (int)erased, (int)expired);
        newtask(TF_SESSION | TF_BACKGROUND, 0, pcheck, "P_Check");
    }
}

void reorg(char *arg)
{
    settaskfn("reorg");
    if (!lock_set("purgereorg"))
        return;
    session_t *s = cursession;
    uint8_t sysop = s ? s->sysop : 0;
    uint8_t usermail = s ? s->usermail : 0;
    if (s) {
        s->sysop = 1;
        s->usermail = 0;
    }
    set_name("Reorg");
    set_job(UJ_REORG);
    char a[20];
    snprintf(a, sizeof a, "%s", arg ? arg : "");
    char step = upcase(a[0]);
    bool full = !step || step == 'X' || step == 'F';
    int mode = step == 'X' ? 1 : step == 'F' ? 2 : 0;
    bool run = true;
    if (step == 'X') {
        if (cfg.nopurge == 1 || cfg.nopurge >= 4) {
            trace(1, 0, "reorg", "REORG X disabled because NOPURGE=1 or >=4");
            run = false;
        } else
            xscan_begin();
    }
    if (run) {
        if (full || step == 'B' || step == 'C') {
            reorg_step("Reorg B");
            trace(1, 0, "reorg", "bulletins");
            for (int i = 0; i < boardnames; i++)
                reorgboard(boardtree[i].path, mode);
        }
        if (full || step == 'C') {
            reorg_step("Reorg C");
            makecheck();
        }
        if (step == 'X') {
            reorg_step("Reorg X");
            xscan_end();
        }
        if (full || step == 'U') {
            reorg_step("Reorg U");
            trace(1, 0, "reorg", "usermails");
            if (s)
                s->usermail = 1;
            std::vector<std::string> names = mailbox_names();
            for (size_t i = names.size(); i-- > 0;)
                reorgboard(names[i].c_str(), 0);
        }
        // A full run also rebuilds the user file when a lookup found it damaged.
        if (step == 'L' || step == 'P' || (full && userfault)) {
            reorg_step(step == 'P' ? "Reorg P" : "Reorg L");
            reorguser(step == 'P');
        }
        if (full || step == 'I') {
            reorg_step("Reorg I");
            reorgbid();
        }
        if (full || step == 'H') {
            reorg_step("Reorg H");
            reorghadr();
        }
        if (step == 'N') {
            reorg_step("Reorg N");
            makechecknum("reorg");
        }
    }
    trace(1, 0, "reorg", "ready, %s sec cputime", durstr(curtask ? (int32_t)curtask->cputicks : 0, 3));
    if (s) {
        s->sysop = sysop;
        s->usermail = usermail;
    }
    lock_clr("purgereorg");
    reorgneeded = 0;
}

void postfwd(char *)
{
    settaskfn("postfwd");
    if (!lock_set("postfwd"))
        return;
    set_name("Postfwd");
    session_t *s = cursession;
    if (s)
        s->sysop = 1;
    std::vector<std::string> names = mailbox_names();
    unsigned users = 0;
    int forwarded = 0;
    for (size_t i = names.size(); i-- > 0;) {
        users++;
        char home[40] = "";
        user_mybbs(names[i].c_str(), home, 0);
        if (!*home || home_is_here(home))
            continue;
        char text[80];
        snprintf(text, sizeof text, "%s 1- @ %s", names[i].c_str(), home);
        set_command(text);
        forwarded += mbchange(text, CM_FORWARD, 0);
        waitevent(EV_TURN);
    }
    trace(1, 0, "postfwd", "%u users, %d forw, %ss cpu", users, forwarded,
          durstr(curtask ? (int32_t)curtask->cputicks : 0, 3));
    lock_clr("postfwd");
}
