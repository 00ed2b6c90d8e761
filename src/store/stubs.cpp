// Stand-ins for parts of the message store and its neighbours that later work
// builds; each says which and what it does meanwhile.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "base/config.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "store/bid.h"
#include "store/convert.h"
#include "users/user.h"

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
