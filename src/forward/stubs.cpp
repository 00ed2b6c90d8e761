// Stand-ins for routines of later work that the forward configuration and the
// routing call; each says which, and none pretends that its feature works.
#include <cstdio>

#include "base/utils.h"
#include "kernel/trace.h"
#include "users/user.h"

// --- forward sessions and the plain-text protocol ------------------------------------
// The outgoing forward session: no session is run yet; the start is traced.
void fwdsend(char *call) { trace(0, 0, "fwdsend", "%s: forward sessions not available yet", call ? call : ""); }
// Mail waiting in a user's own mailbox for his user forwarding: none is found yet.
int scan_userfile(const char *, int) { return 0; }

// --- automatic routes ------------------------------------------------------------------
// The automatic router finds no route yet.
int autofwd(const char *, int) { return 0; }
