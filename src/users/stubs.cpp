// Stand-ins until login, logout and the console sessions are built: the task
// "Sysop" starts the mailbox and then only waits for the stop; no console
// login is offered yet.
#include "kernel/startup.h"
#include "kernel/task.h"
#include "users/login.h"

void mblogout(int) {}

void mbwindows(char *)
{
    settaskfn("mbwindows");
    mbmainbegin();
    while (!stopreq)
        wdelay(500);
}

void conwin(char *) {}
