// Stand-ins for routines of later work that the forward configuration and the
// routing call; each says which, and none pretends that its feature works.
#include <cstdio>

#include "base/utils.h"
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
// The outgoing forward session: no session is run yet; the start is traced.
void fwdsend(char *call) { trace(0, 0, "fwdsend", "%s: forward sessions not available yet", call ? call : ""); }
// Mail waiting in a user's own mailbox for his user forwarding: none is found yet.
int scan_userfile(const char *, int) { return 0; }

// --- automatic routes ------------------------------------------------------------------
// The automatic router finds no route yet.
int autofwd(const char *, int) { return 0; }
