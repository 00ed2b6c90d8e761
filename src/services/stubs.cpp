// Stand-ins for the task bodies that the cron table starts and that later work
// builds: each only notes (at the lowest trace level) that it was started, and
// does nothing else.
#include "kernel/task.h"
#include "kernel/trace.h"
#include "services/jobs.h"

namespace {
void standin(const char *name) { trace(0, 0, name, "stand-in, task %s", curtask ? curtask->name : "-"); }
} // namespace

// Automatic routes: stand-in until they are built; afwd.qvl is not rebuilt.
void afwdlist(char *) { standin("afwdlist"); }
