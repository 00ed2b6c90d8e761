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
#include "users/user.h"

// --- operations that the command interpreter calls (declared in users/cmd.h) ---------
// Each stays a stand-in until the work that owns it is built; none pretends
// to work: a missing text file, no queued talk line, no utility, no sysop
// command.
#include <cstring>

#include "base/texts.h"
#include "kernel/session.h"
#include "users/cmd.h"

// ALTER: the name field "%s " of a call. Until the accessor is built only the
// session's own record is known.
const char *user_namefield(const char *call, int bracketed)
{
    static char buf[24];
    buf[0] = 0;
    if (cursession && call && !strcmp(call, cursession->user.call) && cursession->user.name[0])
        snprintf(buf, sizeof buf, bracketed ? "(%s) " : "%s ", cursession->user.name);
    return buf;
}
// Convers: no talk line is printed until the convers work is built.
int conv_sysmsg(int) { return 0; }
// Frame monitor: the driver line of VERSION.
void tnc_info() { putf("(driver line not available yet)\n"); }
// External utilities and sysop commands: none takes a line yet.
int runutil_exec(char *) { return 0; }
int mbsysop(char *) { return 0; }
// --- user settings: the fields the first-login questions ask are stored as given ---------------
int mbalter(const char *keyword, char *argument, char *)
{
    user_t *u = curuser;
    if (!u || !keyword)
        return 0;
    if (!strcasecmp(keyword, "NAME")) {
        setfield(u->name, argument);
        u->nameset = 1;
    } else if (!strcasecmp(keyword, "QTH")) {
        setfield(u->qth, argument);
        u->qthset = 1;
    } else if (!strcasecmp(keyword, "ZIP")) {
        setfield(u->zip, argument);
        u->zipset = 1;
    } else if (!strcasecmp(keyword, "MYBBS") || !strcasecmp(keyword, "FORWARD")) {
        setfield(u->mybbs, argument);
        strupr_ascii(u->mybbs);
    } else if (!strcasecmp(keyword, "H") || !strcasecmp(keyword, "HELPLEVEL"))
        u->helplevel = (int16_t)atoi(argument);
    else
        return 1;
    saveuser(u);
    return 1;
}
void set_mybbs(char *, char *, uint32_t, const char *, const char *, int, const char *) {}

// --- log book and the disk-space banner: nothing yet -------------------------------------
void logbuch() {}
void diskfull_banner() {}

// --- user-field accessors of message saving: minimal versions on the user record ---------------
// Stand-ins until the accessors of ALTER are built: each loads the record of a
// valid call, changes one field and saves it.
namespace {
bool load_for(const char *call, user_t &u)
{
    char c[8];
    snprintf(c, sizeof c, "%s", call ? call : "");
    return c[0] && call_ok(c) && loaduser(c, &u, 0);
}
} // namespace

// user_mybbs: the stand-in with message entry's in store/stubs.cpp.

void user_setname(const char *call, const char *name)
{
    user_t u;
    if (name && *name && load_for(call, u) && !(u.name[0] && u.nameset)) {
        setfield(u.name, name);
        saveuser(&u);
    }
}

void user_incstored(const char *call)
{
    user_t u;
    if (load_for(call, u)) {
        u.storedcount++;
        saveuser(&u);
    }
}

void user_incsent(const char *call)
{
    user_t u;
    if (load_for(call, u)) {
        u.sentcount++;
        saveuser(&u);
    }
}

int user_fwdwait(const char *call)
{
    user_t u;
    session_t *s = cursession;
    if (!s || !load_for(call, u))
        return 0;
    int wait = (!s->sysop && !s->usermail) ? u.fhold * 60 : 0;
    return s->fwdmode ? wait : wait + u.fdelay;
}
