// Stand-ins until login, logout and the console sessions are built. The task
// "Sysop" starts the mailbox, shows the console login prompt and answers every
// call typed there that console logins are not available yet; a further
// console window (Ctrl-F3) says the same for its call and stays open until it
// is closed. No login ever happens.
#include <cstdio>

#include "base/config.h"
#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "link/termio.h"
#include "users/login.h"

void mblogout(int) {}

void mbwindows(char *name)
{
    settaskfn("mbwindows");
    if (curwin) {
        curwin->x1 = 0;
        curwin->y1 = (int16_t)(scr_rows / 3 + 1);
        curwin->x2 = (int16_t)(scr_cols - 1);
        curwin->y2 = (int16_t)(scr_rows - 1);
        preparewin(win_redraw, name, (uint16_t)(scr_rows * 60));
    }
    putf("\n");
    mbmainbegin();
    while (!stopreq) {
        putf("%s login: ", cfg.boxcall);
        char call[24];
        inputline_win(call, 20, 1);
        if (call[0] && !stopreq)
            putf("Console login for %s: not available yet\n", call);
    }
    wclose();
}

namespace {
int conwins;   // open console windows, each shifted by one from the last
void conwin_closed() { conwins--; }
} // namespace

void conwin(char *param)
{
    settaskfn("conwin");
    char call[10];
    snprintf(call, sizeof call, "%s", param);
    for (char *p = call; *p; p++)
        if (*p == ' ')
            *p = 0;
    if (!call[0])
        snprintf(call, sizeof call, "%s", cfg.boxcall);
    int shift = ++conwins;
    atkill(conwin_closed);
    if (curwin) {
        curwin->x1 = (int16_t)shift;
        curwin->y1 = (int16_t)(scr_rows / 3 + 1 + shift);
        curwin->x2 = (int16_t)(scr_cols - 1 + shift);
        curwin->y2 = (int16_t)(scr_rows - 1 + shift);
        preparewin(win_redraw, call, 3000);
    }
    putf("Console login for %s: not available yet\n", call);
    while (!stopreq)
        wdelay(500);
    wclose();
}

// --- operations that the command interpreter calls (declared in users/cmd.h) ---------
// Each stays a stand-in until the work that owns it is built; none pretends
// to work: a missing text file, no queued talk line, no utility, no sysop
// command.
#include <cstring>

#include "base/texts.h"
#include "kernel/session.h"
#include "users/cmd.h"

// Login: text files of the user's language; none is shown yet.
int readtext(const char *) { return 0; }
// Login: the news text; the AKTUELL command says it is not available.
void showaktuell(int request)
{
    if (request)
        put_text(ms(165), "AKTUELL");
}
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
