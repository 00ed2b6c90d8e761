// Stand-ins until their own work builds them; each says what it does now.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "link/termio.h"
#include "store/savemail.h"
#include "users/login.h"
#include "users/alter.h"
#include "users/user.h"

// --- operations that the command interpreter calls (declared in users/cmd.h) ---------
// Each stays a stand-in until the work that owns it is built; none pretends
// to work: a missing text file, no sysop command.
#include <cstring>

#include "base/texts.h"
#include "kernel/session.h"
#include "users/cmd.h"

// Frame monitor: the driver line of VERSION.
void tnc_info() { putf("(driver line not available yet)\n"); }

