// Stand-ins for routines of later work that the forward configuration and the
// routing call; each says which, and none pretends that its feature works.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/utils.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "users/user.h"

// --- automatic routes ------------------------------------------------------------------
// The automatic router finds no route yet.
int autofwd(const char *, int) { return 0; }
// --- the forward protocols, white pages and file exchange -----------------------------------
// Each ends its part of a forward session at once and says so in the traces;
// the session then logs out and its link is disconnected.
#include "forward/fbb.h"
#include "forward/fwdsess.h"
#include "forward/wprec.h"
#include "forward/fwdconfig.h"
#include "forward/routing.h"
#include "store/change.h"

void fwd_import(char *argument) { trace(0, 0, "fwd_import", "%s: forward-file import not available yet", argument); }
void fwd_export(char *argument) { trace(0, 0, "fwd_export", "%s: forward-file export not available yet", argument); }
// White pages: no white-pages mail is made and no routing record is queued yet.
void gen_wpmail(const char *) {}
void add_wpr(wprec *) {}
