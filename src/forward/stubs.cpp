// Stand-ins for routines of later work that the forward configuration and the
// routing call; each says which, and none pretends that its feature works.
#include <cstdio>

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
void fwd_import(char *argument) { trace(0, 0, "fwd_import", "%s: forward-file import not available yet", argument); }
void fwd_export(char *argument) { trace(0, 0, "fwd_export", "%s: forward-file export not available yet", argument); }
// White pages: no white-pages mail is made and no routing record is queued yet.
void gen_wpmail(const char *) {}
void add_wpr(wprec *) {}
