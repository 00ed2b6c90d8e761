// The frame monitor task "Monitor". Without a link driver it only waits and,
// at shutdown, ends the scheduler itself (no login daemon does it then); with
// a driver the login daemon carries out the stop.
#include "console/window.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/l2.h"

void l2sim(char *name)
{
    settaskfn("l2sim");
    if (curwin) {
        curwin->x1 = 0;
        curwin->y1 = 1;
        curwin->x2 = 30;
        curwin->y2 = (int16_t)(scr_rows / 3);
        preparewin(win_redraw, name, (uint16_t)(scr_rows * 50));
    }
    wdelay(1345);
    while (!stopreq)
        wdelay(548);
    wclose();
    if (l2_present)
        return;
    trace(1, 0, "l2sim", "stop V1.06 DOS (%s)", stoptext ? stoptext : "");
    schedstop = 1;
}
