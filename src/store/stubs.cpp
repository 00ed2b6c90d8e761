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

// --- BID database and board-name conversion: stand-ins ------------------------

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
// White pages: E records and E/M lines are not sent to other boxes yet; the
// request is only traced.
void add_wpe(const char *box, const char *sender, const char *erasebid, const char *bid, const char *eraser, int hops,
             const char *reason)
{
    trace(0, 0, "add_wpe", "stand-in %s %s %s %s %s %d %s", box, sender, erasebid, bid, eraser, hops, reason);
}
void add_emfile(const char *line, const char *except, const char *type, const char *to, const char *at)
{
    trace(0, 0, "add_emfile", "stand-in %s|%s|%s|%s|%s", line, except, type, to, at);
}

// --- message saving: neighbours that later work builds -------------------------------------
// White pages: received WP mails are not processed yet.
void scan_wp() {}
