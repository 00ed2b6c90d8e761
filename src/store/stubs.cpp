// Stand-ins for routines of the message store and its neighbours that later
// work builds in full; each says which, and none pretends that its feature works.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/msgfile.h"
#include "store/reject.h"
#include "store/savemail.h"
#include "users/user.h"

// --- message file and reject rules ------------------------------------------------
// Home-address table: stand-in until it is built; no address is completed.
void expand_hadr(char *, int) {}

// Pattern matcher: stand-in until it is built; every pattern is plain text,
// searched for anywhere in the text without regard to ASCII letter case.
struct regex {
    uint32_t flags;
};

regex *regex_init(regex *r)
{
    if (!r)
        r = (regex *)t_malloc(sizeof(regex), "regex");
    if (r)
        r->flags = 1u << ('I' - 'A');
    return r;
}

int regex_match(regex *, const char *pattern, const char *text)
{
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; };
    for (const char *t = text;; t++) {
        const char *a = t, *b = pattern;
        while (*b && *a && up(*a) == up(*b))
            a++, b++;
        if (!*b)
            return 1;
        if (!*t)
            return 0;
    }
}

// --- message change operations: stand-in until they are built ---------------------
// Removes a board directory that holds no message file (an entry of exactly 7
// characters not beginning with '.'), with its index and the index's backup;
// the board stays in the tree. Always 0: no TMP board is taken out of the tree.
int rmemptydir(const char *path)
{
    std::string dir = str_lower(path);
    std::vector<pf_dirent> entries;
    if (dir.empty() || dir.back() == '/' || !pf_listdir(dir.c_str(), entries))
        return 0;
    for (const pf_dirent &e : entries)
        if (e.name.size() == 7 && e.name[0] != '.')
            return 0;
    filedel((dir + "/list.qvl").c_str());
    filedel((dir + "/list.bak").c_str());
    rmdir(dir.c_str());
    return 0;
}

// --- BID database and board-name conversion: stand-ins ------------------------

// Reorganisation task: stand-in until purge and reorganisation are built. It
// takes "purgereorg" as the real task does, with sysop rights, and runs only
// the check list (REORG C, for "c" and a full run), its numbers (REORG N, for
// "n") and REORG I (for "i" and a full run); other steps do nothing yet.
void reorg(char *arg)
{
    settaskfn("reorg");
    if (!lock_set("purgereorg"))
        return;
    if (curtask)
        snprintf(curtask->name, sizeof curtask->name, "Reorg");
    uint8_t sysop = 0;
    if (cursession) {
        sysop = cursession->sysop;
        cursession->sysop = 1;
    }
    char step = arg ? upcase(arg[0]) : 0;
    if (!step || step == 'C')
        makecheck();
    if (step == 'N')
        makechecknum("reorg");
    if (!step || step == 'I')
        reorgbid();
    if (cursession)
        cursession->sysop = sysop;
    lock_clr("purgereorg");
    reorgneeded = 0;
}

// Board lookup: stand-in until the board tree and list files are merged. A
// board exists when the board list walked by the conversion holds it;
// mailboxes are not known.
int board_exists(const char *name)
{
    for (int i = 0; const char *b = cvt_boards(i); i++)
        if (!strcasecmp(b, name))
            return 1;
    return 0;
}

// Pattern matcher: stand-in until the regular expressions are built; a
// case-blind substring search.
int cvt_match(const char *text, const char *pattern) { return stristr(text, pattern) != nullptr; }

// --- message entry: routines of later work that it calls ---------------------------
#include "base/datetime.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/savemail.h"
#include "store/send.h"

// White pages: stand-in; remote erases are not carried out yet.
void remerase(const char *, const char *, const char *, const char *, const char *, const char *, int,
              const char *)
{
}

// User settings: minimal versions on the user record until they are built.
// The end of the NEWCALL chain of a call (records are not created).
int get_newcall(const char *call, char *out)
{
    snprintf(out, 7, "%s", call ? call : "");
    user_t u{};
    char c[8];
    int moved = 0;
    for (int i = 0; i < 20; i++) {
        snprintf(c, sizeof c, "%s", out);
        if (!call_ok(c) || !loaduser(c, &u, 0) || !u.newcall[0])
            break;
        snprintf(out, 7, "%s", u.newcall);
        moved = 1;
        if (!strcasecmp(out, call)) {
            trace(2, 0, "get_newcall", "loop %s", call);
            snprintf(out, 7, "%s", call);
            return 0;
        }
    }
    return moved;
}
// The home BBS of a call: an empty buffer (40 bytes) receives it; mode 0
// stores nothing; otherwise a given address is stored when none is set, and
// with mode 2 replaces an unconfirmed one. The result is the confirmation.
int user_mybbs(const char *call, char *buffer, int mode)
{
    if (!call || !call[0])
        return 0;
    user_t u{};
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    if (!call_ok(c) || !loaduser(c, &u, mode != 0))
        return 0;
    if (!buffer[0])
        snprintf(buffer, 40, "%s", u.mybbs);
    else if (mode && (!u.mybbs[0] || (mode == 2 && !u.mybbsok))) {
        setfield(u.mybbs, buffer);
        u.mybbsok = 0;
        u.mybbstime = now_utc();
        saveuser(&u);
    }
    return u.mybbsok;
}

// --- reading and changing messages: stand-ins until their steps are built ---------
// Each change operation records that it was asked for and counts as done; none
// changes a message yet.
#include "kernel/trace.h"
#include "store/read.h"

int markerased(char kind, int unerase, int transfer)
{
    trace(0, 0, "markerased", "stand-in %c %d %d %s", kind ? kind : ' ', unerase, transfer,
          cursession ? cursession->mailpath : "");
    return 1;
}

void marklifetime(int days)
{
    trace(0, 0, "marklifetime", "stand-in %d %s", days, cursession ? cursession->mailpath : "");
}

void change_address(const char *address)
{
    trace(0, 0, "change_address", "stand-in %s %s", address, cursession ? cursession->mailpath : "");
}

int mbreply(int comment)
{
    trace(0, 0, "mbreply", "stand-in %d %s", comment, cursession ? cursession->mailpath : "");
    return 1;
}

int hold()
{
    trace(0, 0, "hold", "stand-in %s", cursession ? cursession->mailpath : "");
    return 1;
}

int mbtransfer(char *target)
{
    trace(0, 0, "mbtransfer", "stand-in %s %s", target, cursession ? cursession->mailpath : "");
    return 1;
}

void extract_msg(uint32_t number)
{
    trace(0, 0, "extract_msg", "stand-in %u %s", (unsigned)number, cursession ? cursession->mailpath : "");
}

// User settings: the READLOCK of the call's record.
int user_readlock(const char *call)
{
    char c[sizeof(user_t::call)];
    snprintf(c, sizeof c, "%s", call ? call : "");
    user_t u;
    return c[0] && loaduser(c, &u, 0) ? u.readlock : 0;
}
// --- message saving: neighbours that later work builds -------------------------------------
// White pages: received WP mails are not processed yet.
void scan_wp() {}
// TELL and PING answers and the mailing-list server: tasks that do nothing yet.
void tellresp(char *) {}
void pingresp(char *) {}
void mailserv(char *) {}
