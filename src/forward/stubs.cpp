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

// --- forward sessions and the plain-text protocol ------------------------------------
// Mail waiting in a user's own mailbox for his user forwarding: none is found yet.
int scan_userfile(const char *, int) { return 0; }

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

namespace {
void not_yet(const char *name, const char *what)
{
    char text[80];
    snprintf(text, sizeof text, "%s not available yet", what);
    fwdtrace_line("---- ", text, '-');
    trace(0, 0, name, "%s: %s", cursession ? cursession->call : "", text);
}
} // namespace

// The compressed form of the FBB protocol is not built: the box neither offers
// nor uses it (no B in its identifier), and a session that would use it
// anyway ends with an error before any mail is stored or unqueued.
const bool fbb_compressed = false;
int fbb::tx_compressed()
{
    not_yet("fbb", "compressed transfer");
    return 0;
}
int fbb::rx_compressed(int, fbbwork *)
{
    not_yet("fbb", "compressed transfer");
    return 0;
}
uint32_t fbb::check_fragment(uint32_t *offset, uint16_t *number)
{
    *offset = 0;
    *number = 0;
    return 0;
}
// The plain-text protocol's due check and answer bookkeeping. The due check
// is whether a queue of the partner that is due now exists; the bookkeeping
// only marks a sent or refused message (the partner done, or erased where it
// had only this way to go); holds and lifetimes come with the protocol.
int chkforward(const char *call)
{
    session_t *s = cursession;
    if (!s || s->fwdmode != 1)
        return scan_userfile(call, 1);
    static const struct { char kind; int hours; } queues[] = {{'u', 0}, {'i', 1}, {'m', 1}};
    for (const auto &q : queues) {
        if (!isforwardtime(call, q.hours))
            continue;
        char name[40];
        snprintf(name, sizeof name, "fwd/%c_%s.qvl", q.kind, call);
        for (char *c = name; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        if (q.kind != 'm')
            killforwarded(name);
        if (FILE *f = fopen(name, "rb")) {
            fclose(f);
            return 1;
        }
    }
    return 0;
}
void fwdproc_reply(int answer)
{
    session_t *s = cursession;
    if (!s || answer == 'R')
        return;
    char head[40];
    setfield(head, s->at);
    head[strcspn(head, ".")] = 0;
    if (answer == '+' && (addr_kind(head) == 1 || s->fwdmode == 2))
        markerased('F', 0, 0);
    else
        markfwd();
}
void ascii_fwdmachine(int) { not_yet("ascii_fwdmachine", "plain-text protocol"); }
void fwd_import(char *argument) { trace(0, 0, "fwd_import", "%s: forward-file import not available yet", argument); }
void fwd_export(char *argument) { trace(0, 0, "fwd_export", "%s: forward-file export not available yet", argument); }
// White pages: no white-pages mail is made and no routing record is queued yet.
void gen_wpmail(const char *) {}
void add_wpr(wprec *) {}
