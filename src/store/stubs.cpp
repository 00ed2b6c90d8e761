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
// takes "purgereorg" as the real task does and runs only REORG I, for the
// argument "i" and for a full run; other steps do nothing yet.
void reorg(char *arg)
{
    settaskfn("reorg");
    if (!lock_set("purgereorg"))
        return;
    if (curtask)
        snprintf(curtask->name, sizeof curtask->name, "Reorg");
    if (!arg || !arg[0] || upcase(arg[0]) == 'I')
        reorgbid();
    lock_clr("purgereorg");
    reorgneeded = 0;
}

// Full message path: stand-in until the forward queues are built. The board
// directory is the info path and the board name (a call's mailbox under the
// user path), the file name follows; no board lookup is made. Names that are
// not plain board or file names give 0.
int setfullpath(const char *ref)
{
    session_t *s = cursession;
    const char *slash = ref ? strrchr(ref, '/') : nullptr;
    if (!s || !slash || slash == ref || slash - ref > 8 || strlen(slash + 1) > 8 || !slash[1])
        return 0;
    char board[9], file[9];
    snprintf(board, sizeof board, "%.*s", (int)(slash - ref), ref);
    snprintf(file, sizeof file, "%s", slash + 1);
    for (char *p : {board, file})
        for (; *p; p++) {
            if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                  *p == '_'))
                return 0;
            if (*p >= 'A' && *p <= 'Z')
                *p = (char)(*p - 'A' + 'a');
        }
    char call[9];
    snprintf(call, sizeof call, "%s", board);
    const char *root = call_ok(call) ? cfg.userpath : cfg.infopath;
    snprintf(s->boarddir, sizeof s->boarddir, "%.28s/%s", root, board);
    snprintf(s->mailfile, sizeof s->mailfile, "%s", file);
    snprintf(s->mailpath, sizeof s->mailpath, "%.38s/%s", s->boarddir, file);
    snprintf(s->listpath, sizeof s->listpath, "%.38s/list.qvl", s->boarddir);
    return 1;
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

// Routing decision: stand-in until the forward configuration and routing are
// built. No partner is known: a message to this box (no @ or the box call)
// stays here (2), any other has no route (0).
int weiterleiten(int, const char *)
{
    if (!cursession)
        return 0;
    cursession->fwdlist[0] = 0;
    return is_boxcall(cursession->at) ? 2 : 0;
}
// Forward queues: stand-in; with no partner there is nothing to queue.
void add_fwdfile(const char *, int, int) {}
// Forward sessions: stand-in for the partner line; sent as it is, not traced.
void fwdputs(const char *prefix, const char *text) { putf("%s%s\n", prefix, text); }
// Forward configuration: stand-in; the partner table is empty, so no options.
int fpara_has(char) { return 0; }
// White pages: stand-in; remote erases are not carried out yet.
void remerase(const char *, const char *, const char *, const char *, const char *, const char *, int,
              const char *)
{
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

// Check list: no check number is known yet.
const char *checklinetoboard(uint32_t) { return "0"; }

// --- message saving: neighbours that later work builds -------------------------------------
// Forward queues, held messages, user forwarding: nothing is queued or started yet.
void add_hold(const char *, int) {}
void startuserfwd(const char *) {}
// White pages: received WP mails are not processed yet.
void scan_wp() {}
// Binary parts are taken from every session until the partner options are built.
int fwdbinary(int) { return 1; }
// TELL and PING answers and the mailing-list server: tasks that do nothing yet.
void tellresp(char *) {}
void pingresp(char *) {}
void mailserv(char *) {}
