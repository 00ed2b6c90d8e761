// Stand-ins until login, logout and the console sessions are built. The task
// "Sysop" starts the mailbox, shows the console login prompt and answers every
// call typed there that console logins are not available yet; a further
// console window (Ctrl-F3) says the same for its call and stays open until it
// is closed. No login ever happens.
#include <cstdio>
#include <cstring>

#include "base/config.h"
#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"
#include "link/termio.h"
#include "users/login.h"

void mblogout(int) {}

// The task of an incoming link, until logins are built: it greets with the
// start text and the own call that was connected, echoes and traces every
// line, and ends the link on "BYE". No login happens.
void boxusertask(char *starttext)
{
    settaskfn("boxusertask");
    char own[16];
    l2_peercall(own);
    putf("Hello %s, this is %s\n", starttext, own);
    char line[256];
    for (;;) {
        get_line(line, 255, 1);
        trace(0, 0, "boxusertask", "%s", line);
        if (!strcmp(line, "BYE")) {
            l2_disc(1);
            return;
        }
        putf("%s\n", line);
    }
}

// The console beeper on link events: stand-in, silent.
void beep(int) {}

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
