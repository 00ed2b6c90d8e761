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

// --- the compressed FBB protocol ---------------------------------------------------------
// Each ends its part of a forward session at once and says so in the traces;
// the session then logs out and its link is disconnected.
#include "forward/fbb.h"
#include "forward/fwdsess.h"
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
