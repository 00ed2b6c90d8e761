// Stand-ins for routines of later work that the forward configuration and the
// routing call; each says which, and none pretends that its feature works.
#include <cstdio>

#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "users/user.h"

// --- user settings -----------------------------------------------------------------
// The user-forward path of a call as its record holds it (empty without one),
// until the accessors of the user settings are built.
const char *user_ufwd(const char *call)
{
    static char path[sizeof(user_t::ufwd)];
    path[0] = 0;
    user_t u{};
    char c[8];
    snprintf(c, sizeof c, "%s", call ? call : "");
    if (c[0] && call_ok(c) && loaduser(c, &u, 0))
        snprintf(path, sizeof path, "%s", u.ufwd);
    return path;
}

// --- forward sessions and the plain-text protocol ------------------------------------
// Mail waiting in a user's own mailbox for his user forwarding: none is found yet.
int scan_userfile(const char *, int) { return 0; }

// --- automatic routes and the home-address table --------------------------------------
// The automatic router finds no route yet.
int autofwd(const char *, int) { return 0; }
// The neighbour that the home-address table routes a box call to (when its
// record's routing quality and time qualify): none until the table is built.
int hadr_route(const char *, char *neighbour)
{
    neighbour[0] = 0;
    return 0;
}

// --- the forward protocols, white pages, the home-address table and file exchange --------------
// Each ends its part of a forward session at once and says so in the traces;
// the session then logs out and its link is disconnected.
#include "forward/fbb.h"
#include "forward/fwdsess.h"
#include "forward/wp.h"

namespace {
void not_yet(const char *name, const char *what)
{
    char text[80];
    snprintf(text, sizeof text, "%s not available yet", what);
    fwdtrace_line("---- ", text, '-');
    trace(0, 0, name, "%s: %s", cursession ? cursession->call : "", text);
}
} // namespace

fbb::fbb() {}
fbb::~fbb() {}
void fbb::fwdmachine(int) { not_yet("fbb", "FBB protocol"); }
void ascii_fwdmachine(int) { not_yet("ascii_fwdmachine", "plain-text protocol"); }
void fwd_import(char *argument) { trace(0, 0, "fwd_import", "%s: forward-file import not available yet", argument); }
void fwd_export(char *argument) { trace(0, 0, "fwd_export", "%s: forward-file export not available yet", argument); }
// White pages: no white-pages mail is made and no routing record is queued yet.
void gen_wpmail(const char *) {}
void add_wpr(wprec *) {}
// Home-address table: no record's quality is changed until the table is built.
void hadr_setquality(const char *, long) {}
