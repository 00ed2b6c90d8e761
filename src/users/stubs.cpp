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
#include "users/login.h"
#include "users/user.h"

// --- command interpreter: a minimal loop ------------------------------------------------------
// Prompts, reads lines and knows only QUIT, EXIT, LOGOUT (with the last-check
// and last-quit bookkeeping), BYE and IMPDEL; every other line is an unknown
// command (text 81, five bad-command points), an empty line one point; more
// than 30 points end the loop.
void cmdloop(int prompt)
{
    settaskfn("cmdloop");
    session_t *s = cursession;
    s->userjob = UJ_IDLE;
    bool due = prompt;
    while (!s->quit && s->errcount <= 30) {
        if (due) {
            newlines();
            if (curuser->helplevel)
                put_ms(91, "");
            char p[82];
            putf("%s", makro_expand(curuser->prompt, p));
            put_flush();
            due = false;
        }
        if (!input_waiting()) {
            wdelay(235);
            continue;
        }
        char line[82];
        get_line(line, 80, 1);
        s->userjob = UJ_CMD;
        cut_crlf(line);
        usercmd(line, 1);
        s->userjob = UJ_IDLE;
        s->continuous = 0;
        settimeout(cfg.usrtimeout);
        due = !input_waiting() || (curuser->echo && curtask->inkind == IO_LINK);
        waitevent(EV_SWITCH);
    }
}

int usercmd(char *line, int)
{
    session_t *s = cursession;
    if (strlen(line) > 130)
        line[130] = 0;
    if (s->quit)
        return 1;
    rtrim(line);
    char *p = line + blankcount(line);
    if (!*p) {
        if (curuser->lf != 6)
            put_char('\n');
        s->errcount++;
        return 1;
    }
    char word[12];
    get_word(p, word, 11);
    bool quit = !strcasecmp(word, "QUIT"), leave = !strcasecmp(word, "EXIT") || !strcasecmp(word, "LOGOUT");
    if (quit || leave) {
        s->quit = quit ? 2 : 1;
        char c[8];
        snprintf(c, sizeof c, "%s", s->call);
        if (loaduser(c, curuser, 0)) {
            curuser->lastcheck = s->lastcheck;
            curuser->lastquit = now_utc();
            saveuser(curuser);
        }
    } else if (!strcasecmp(word, "BYE"))
        s->quit = 1;
    else if (!strcasecmp(word, "IMPDEL")) {
        if (curtask->inkind == IO_FILE && s->infile)
            s_fsetopt(s->infile, SO_DELCLOSE);
    } else {
        if (curuser->lf != 6)
            put_char('\n');
        put_ms(81, "s", p);
        if (curuser->helplevel)
            put_ms(82, "");
        s->errcount = (uint8_t)(s->errcount + 5);
        return 1;
    }
    s->errcount = 0;
    return 0;
}

// --- forwarding: no partners are known and no forward session runs ---------------------------
void fwdmainloop() {}
int16_t fwdidx(const char *) { return -1; }
void fwdtrace_line(const char *, const char *, int) {}

// --- password checks: every challenge fails, so no protected login opens early ----------------
int pw_ask(const char *) { return 0; }
int getpw() { return cursession ? cursession->sysop : 0; }
int md_challenge(int, const char *) { return 0; }
int md_sysop(int) { return cursession ? cursession->sysop : 0; }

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

// --- BIDs, log book and the disk-space banner: nothing yet -------------------------------------
const char *newbid() { return ""; }
void logbuch() {}
void diskfull_banner() {}
