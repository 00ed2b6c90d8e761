// The task kernel: task records, creation and death, the scheduler `maintask`,
// the waits, console key distribution, inactivity timeouts and the stack guard.
//
// Each task runs on its own mapped stack (platform/fiber) and gives control back
// only inside waitevent/wdelay; the scheduler runs on the program's main stack
// with curtid = -1. The wait list holds the ids of all tasks that are not
// running, newest first; the scheduler resumes the oldest ready one.
#include "kernel/task.h"

#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "console/window.h"
#include "forward/afwd.h"
#include "forward/fwdconfig.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/tasklist.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "kernel/features.h"
#include "link/l2.h"
#include "platform/clock.h"
#include "platform/sysio.h"
#include "platform/terminal.h"
#include "users/login.h"

task_t *tasktab[MAXTASKS];
task_t *curtask;
int curtid = -1;
session_t *cursession;
user_t *curuser;
int focustid;
int16_t killreq;
volatile char schedstate = ' ';
int schedstep;
uint32_t stackmin;
int redrawreq;
const int timeslot = 2;

namespace {
int16_t waitlist[MAXTASKS];   // newest first
int waitcnt;

struct {
    uint16_t flags;
    int16_t channel;
    taskfn_t fn;
    char *param;              // heap copy
    task_t *copysrc;
    int *idplace;
    bool pending;
    bool traced;              // "tasks full" already reported for this request
} newreq;

fiber_t schedctx;             // the scheduler's own (main) context
bool keywait[MAXTASKS];       // the task's delay ends when a key arrives for it
bool teardown;                // dealloctask is running

// Thrown into a task that is ended while it waits, so that its frames are
// left the ordinary way and free what they hold on the heap (strings,
// vectors); caught where the task began. The task then goes back to its
// killer, at unwind_back, and never runs again.
struct task_unwind {};
fiber_t *unwind_back;

// Every wait ends here when its task runs again: a task that is being ended
// leaves its frames from this point.
void resumed(task_t *t)
{
    if (t->unwind == 1) {
        t->unwind = 2;
        throw task_unwind{};
    }
}
uint32_t nextupdate, retrytime;
constexpr uint64_t RECORDTURN_MS = 5;   // longest run between two records' turns
uint64_t turnbegan;           // when the running task got its turn (monotonic ms)

// What the new task needs on its first run, handed over by the scheduler.
struct startinfo_t {
    taskfn_t fn;
    char *param;
    uint16_t flags;
    int16_t channel;
} startinfo;

void wait_push(int id)
{
    memmove(waitlist + 1, waitlist, waitcnt * sizeof waitlist[0]);
    waitlist[0] = (int16_t)id;
    waitcnt++;
}

void wait_remove(int idx)
{
    memmove(waitlist + idx, waitlist + idx + 1, (waitcnt - idx - 1) * sizeof waitlist[0]);
    waitcnt--;
}

void make_current(task_t *t)
{
    curtask = t;
    curtid = t ? t->tid : -1;
    cursession = t ? t->session : nullptr;
    curuser = cursession ? &cursession->user : nullptr;
    curwin = t ? t->win : nullptr;
}

// Saves the running task and continues the scheduler.
void switch_out()
{
    task_t *t = curtask;
    wait_push(t->tid);
    t->cputicks += (uint16_t)(ticks() - t->slicetick);
    fiber_switch(&t->ctx, &schedctx);
    resumed(t);
}

bool key_in_ring(const task_t *t) { return t->keyr != t->keyw; }

void key_put(task_t *t, uint16_t key)
{
    int next = (t->keyw + 1) % 32;
    if (next == t->keyr)
        return;   // full ring: the key is dropped
    t->keyring[t->keyw] = key;
    t->keyw = (int16_t)next;
    if (keywait[t->tid])
        t_wake(t->tid);
}

__attribute__((no_sanitize_address)) uint32_t untouched_stack(const task_t *t)
{
    uint32_t n = 0;
    const volatile uint8_t *s = t->ctx.stack;
    while (n < t->ctx.stacksize && s[n] == 0xAA)
        n++;
    return n;
}

__attribute__((no_sanitize_address)) bool stack_bottom_touched(const task_t *t)
{
    const volatile uint8_t *s = t->ctx.stack;
    return s && s[0] != 0xAA;
}

void start_newprocess(void *);

void dealloctask(int id, int mode)
{
    task_t *savetask = curtask;
    bool saveteardown = teardown;
    task_t *t = tasktab[id];
    make_current(t);
    teardown = true;
    settaskfn("dealloctask");
    t_lock();
    if (t != savetask && !t->unwind) {
        // The task leaves its frames first (every wait returns at once
        // meanwhile) and comes back here.
        t->unwind = 1;
        fiber_t *back = unwind_back;
        unwind_back = savetask ? &savetask->ctx : &schedctx;
        fiber_switch(unwind_back, &t->ctx);
        unwind_back = back;
    }
    uint32_t left = untouched_stack(t);
    if (left < stackmin)
        stackmin = left;
    for (int i = 0; i < t->atkillcnt; i++)
        if (t->atkill[i])
            t->atkill[i](t->atkillarg[i]);
    if (t->win)
        wclose();
    if (t->channel > 0)
        l2_disc(0);
    if (t->session && !(t->flags & TF_COPY))
        mblogout(mode + 1);
    t->channel = 0;
    t->event = EV_NONE;
    // A monitor buffer belongs to its watcher: the tasks it watched lose it
    // before the buffer is freed with the task's memory.
    for (int i = 0; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->watch && monbuf_watcher(tasktab[i]->watch) == id)
            tasktab[i]->watch = nullptr;
    s_closeall(id);
    fiber_free(&t->ctx);
    t_allfree(id);
    tasktab[id] = nullptr;
    keywait[id] = false;
    if (focustid == id)
        focustid = 0;
    teardown = saveteardown;
    make_current(savetask);
}

// Builds the record of the new task `id` from the pending request.
task_t *allocrec(int id)
{
    bool withsession = newreq.flags & TF_SESSION;
    size_t size = sizeof(task_t) + (withsession ? sizeof(session_t) : 0);
    task_t *t = (task_t *)t_malloc((uint16_t)size, "task");
    if (!t)
        return nullptr;
    if (newreq.copysrc) {
        // A copy starts with the creator's task, session and user values but
        // takes none of its resources: its window, death functions, watcher,
        // switch lock, keys, timeouts and CPU time stay with the creator.
        memcpy((void *)t, (const void *)newreq.copysrc, size);
        t->channel = 0;
        t->start = ST_NONE;   // a copy never inherits how its creator came in
        t->unread[0] = 0;
        t->flags &= (uint16_t)~TF_NOCOPY;
        t->inkind = t->outkind = 0;
        t->win = nullptr;
        memset(t->atkill, 0, sizeof t->atkill);
        memset(t->atkillarg, 0, sizeof t->atkillarg);
        t->atkillcnt = 0;
        t->watch = nullptr;
        t->lockcnt = 0;
        memset(t->keyring, 0, sizeof t->keyring);
        t->keyw = t->keyr = 0;
        t->killtime = t->warntime = 0;
        t->warned = 0;
        t->cputicks = 0;
        t->ctx = fiber_t{};
        t->unwind = 0;
        session_t *s = (session_t *)(t + 1);
        s->semafail = 0;
        s->convq = nullptr;   // the queued talk blocks belong to the creator
        // What the creator has in flight stays the creator's: its files, the
        // parameters made for an unknown partner, and the mails it is
        // receiving. A copy that kept the reception slots would make those
        // BIDs look busy in another task, and the creator would drop them.
        s->infile = s->outfile = s->infile2 = nullptr;
        s->tmpfpara = nullptr;
        memset(s->bidtmp, 0, sizeof s->bidtmp);
        s->fbboffset = 0;
        newreq.copysrc = nullptr;
    } else
        memset((void *)t, 0, size);
    if (!fiber_alloc(&t->ctx, task_stack_size())) {
        t_free(t);
        return nullptr;
    }
    memset(t->ctx.stack, 0xAA, t->ctx.stacksize);
    t->tid = (int16_t)id;
    return t;
}

// First run of a task, on its own stack.
void start_newprocess(void *)
{
    startinfo_t si = startinfo;
    task_t *t = curtask;
    settaskfn("start_newprocess");
    char *param = nullptr;
    size_t plen = si.param ? strlen(si.param) : 0;
    param = (char *)t_malloc((uint16_t)(plen + 1), "parm");
    if (param) {
        if (si.param)
            memcpy(param, si.param, plen + 1);
        else
            param[0] = 0;
    }
    free(si.param);
    t->slicetick = (uint16_t)ticks();
    t->flags = si.flags;
    if (si.channel > 0) {
        t->channel = si.channel;
        t->inkind = t->outkind = 3;
    } else
        t->inkind = t->outkind = 0;
    t->created = mono_time();
    if (param)
        snprintf(t->name, sizeof t->name, "%s", param);
    if (si.flags & TF_WINDOW) {
        t->win = (win_t *)t_malloc(sizeof(win_t), "edst");
        if (t->win) {
            t->win->number = -1;
            t->inkind = t->outkind = 1;
        }
        curwin = t->win;
    }
    if (si.flags & TF_SESSION) {
        t->session = (session_t *)(t + 1);
        cursession = t->session;
        curuser = &cursession->user;
        cursession->userjob = 0;
    }
    bool unwound = false;
    try {
        si.fn(param ? param : (char *)"");
        for (;;) {
            t_exit();
            // Only a task that still holds its switch lock gets here.
            trace(2, 0, "start_newprocess", "%d not terminated", t->tid);
            t_unlock(1);
        }
    } catch (const task_unwind &) {
        unwound = true;
    }
    // Out of the handler first: the exception is freed before the switch.
    if (unwound)
        fiber_switch(&t->ctx, unwind_back);
    trace(4, 0, "start_newprocess", "%d resumed after its end", t->tid);
}

// Serves the pending creation request; true when a slot was taken.
bool serve_newreq()
{
    int id = -1;
    for (int i = 0; i < MAXTASKS; i++)
        if (!tasktab[i]) {
            id = i;
            break;
        }
    if (id < 0) {
        if (!newreq.traced)
            trace(2, 0, "maintask", "tasks full");
        newreq.traced = true;
        // The creator learns of it; the other tasks go on running.
        if (newreq.idplace)
            *newreq.idplace = -1;
        free(newreq.param);
        newreq.param = nullptr;
        newreq.pending = false;
        return false;
    }
    curtid = id;
    task_t *t = allocrec(id);
    if (!t) {
        curtid = -1;
        trace(2, 0, "maintask", "no memory for task");
        if (newreq.idplace)
            *newreq.idplace = -1;
        free(newreq.param);
        newreq.param = nullptr;
        newreq.pending = false;
        return true;
    }
    tasktab[id] = t;
    if (newreq.idplace)
        *newreq.idplace = id;
    startinfo = {newreq.fn, newreq.param, newreq.flags, newreq.channel};
    newreq.param = nullptr;
    newreq.pending = false;
    newreq.idplace = nullptr;
    taskstat(id, 'N');
    make_current(t);
    turnbegan = mono_ms();
    fiber_start(&t->ctx, start_newprocess, nullptr);
    fiber_switch(&schedctx, &t->ctx);
    make_current(nullptr);
    t_nextfree();
    return true;
}

bool task_ready(const task_t *t)
{
    switch (t->event) {
    case EV_DELAY:
        return (int16_t)((uint16_t)ticks() - t->slicetick) >= 0;
    case EV_TURN:
        return true;
    case EV_KEY:
        return key_in_ring(t);
    case EV_NONE:
        return true;
    }
    return false;
}

// Resumes the oldest ready task; true when one ran.
bool select_and_run()
{
    for (int i = waitcnt - 1; i >= 0; i--) {
        int id = waitlist[i];
        task_t *t = tasktab[id];
        if (!t) {
            wait_remove(i);
            continue;
        }
        if (!task_ready(t))
            continue;
        wait_remove(i);
        if (t->event == EV_NONE) {
            curtid = -1;
            trace(2, 0, "maintask", "no event");
            return true;
        }
        taskstat(id, 'R');
        t->slicetick = (uint16_t)ticks();
        make_current(t);
        turnbegan = mono_ms();
        fiber_switch(&schedctx, &t->ctx);
        if (tasktab[id] == t)
            wd_note_task(t->command);
        make_current(nullptr);
        t_nextfree();
        return true;
    }
    return false;
}

bool screen_refresh()
{
    if (scr_blanked)
        return false;
    uint32_t now = ticks();
    bool ran = false;
    if (redrawreq && !boxes_open && (!retrytime || (int32_t)(now - retrytime) >= 0)) {
        ran = true;
        nextupdate = now + 5;
        redrawreq = 0;
        retrytime = 0;
        win_ownmap();
        for (int i = 0; i < waitcnt; i++) {
            task_t *t = tasktab[waitlist[i]];
            if (t && t->win && t->win->redraw) {
                taskstat(t->tid, 'U');
                curwin = t->win;
                if (!t->win->redraw(1)) {
                    redrawreq++;
                    retrytime = now + 8;
                }
            }
        }
        curwin = nullptr;
        scr_flush();
    } else if ((int32_t)(now - nextupdate) >= 0) {
        nextupdate = now + (cfg.scrolldelay ? cfg.scrolldelay : 2);
        for (int i = 0; i < waitcnt; i++) {
            task_t *t = tasktab[waitlist[i]];
            if (t && t->event && t->win && t->win->redraw && t->win->changed) {
                ran = true;
                t->win->changed = 0;
                taskstat(t->tid, 'M');
                curwin = t->win;
                if (!t->win->redraw(0))
                    t->win->changed = 1;
            }
        }
        curwin = nullptr;
        scr_flush();   // also what tasks wrote straight into their cells
    }
    return ran;
}

// A stop asked for by a signal becomes the stop request, as Alt-X would.
void check_signals()
{
    static char text[16];
    int sig = sig_stop_pending();
    if (sig && !stopreq) {
        snprintf(text, sizeof text, "signal %d", sig);
        stop_request(text);
    }
}

void schedule(bool desktop_first, taskfn_t first, const char *name, uint16_t flags)
{
    settaskfn("maintask");
    cfg_clear();
    sema_init();
    randinit();
    wd_set(1);
    stackmin = task_stack_size();
    nextupdate = retrytime = ticks();
    newtask(flags, 0, first, name);
    (void)desktop_first;
    while (newreq.pending || waitcnt > 0) {
        bool busy = false;
        l2_poll();   // the links move on; a task waiting for one wakes
        schedstep = 1;
        bool created = false;
        if (newreq.pending) {
            busy = true;
            created = serve_newreq();
        }
        if (!created) {
            schedstep = 2;
            if (select_and_run())
                busy = true;
            schedstep = 3;
            if (screen_refresh())
                busy = true;
        }
        schedstep = 4;
        wd_renew();   // every pass renews the watchdog, so no task's death can fire it
        check_signals();
        if (kbdpoll())
            return;
        schedstep = 5;
        if (killreq) {
            killtask(killreq, 0);
            killreq = 0;
        }
        schedstep = 6;
        taskstat(0, 'D');
        if (!busy && !schedstop)
            dos_idle(0);
        taskstat(0, 'I');
        if (schedstop)
            return;
    }
}
} // namespace

int task_waitlist(int16_t *ids)
{
    memcpy(ids, waitlist, waitcnt * sizeof waitlist[0]);
    return waitcnt;
}

uint32_t task_stackused(int id)
{
    task_t *t = id >= 0 && id < MAXTASKS ? tasktab[id] : nullptr;
    return t ? t->ctx.stacksize - untouched_stack(t) : 0;
}

uint32_t task_stack_size()
{
    // The DOS stacks of 3000 and 3250 bytes, scaled to what Linux code needs.
    return features && features->filefwd ? 136 * 1024 : 128 * 1024;
}

// Sleeps in the host until the next thing can happen: a task's wake tick, a
// key, a signal or input on a watched descriptor.
void dos_idle(int busy)
{
    if (busy)
        return;
    if (ticks_are_manual()) {
        ticks_advance(1);
        return;
    }
    // The links move first: what the tasks queued or took since the pass
    // began changes what their sockets are watched for, and a task waiting
    // for its link may be woken.
    l2_poll();
    uint32_t now = ticks();
    int32_t soonest = 1000;   // ticks; an upper bound so checks still run
    for (int i = 0; i < waitcnt; i++) {
        task_t *t = tasktab[waitlist[i]];
        if (!t)
            continue;
        if (t->event == EV_DELAY) {
            int32_t d = (int16_t)(t->slicetick - (uint16_t)now);
            if (d < soonest)
                soonest = d;
        } else if (t->event == EV_TURN || (t->event == EV_KEY && key_in_ring(t)))
            soonest = 0;
    }
    if (redrawreq)
        soonest = soonest > 1 ? 1 : soonest;
    if (soonest <= 0)
        return;
    uint64_t ms = (uint64_t)(soonest - 1) * TICK_MS + ms_to_next_tick();
    io_wait((int)ms);
}

int newtask(uint16_t flags, int16_t channel, taskfn_t fn, const char *param)
{
    int newid = -1;
    while (newreq.pending && curtid >= 0 && t_canswitch())
        wdelay(55);
    newreq.copysrc = ((flags & 0x11) == 0x11 && curtask && (curtask->flags & TF_SESSION)) ? curtask : nullptr;
    newreq.flags = flags;
    newreq.channel = channel;
    newreq.fn = fn;
    newreq.param = param ? strdup(param) : nullptr;
    newreq.traced = false;
    newreq.pending = true;
    if (curtid < 0 || !t_canswitch()) {
        // From the scheduler (the desktop) or a task that cannot switch: the
        // request is served on the next pass.
        newreq.idplace = nullptr;
        return 0;
    }
    newreq.idplace = &newid;
    waitevent(EV_SWITCH);
    return newid;
}

bool t_canswitch() { return curtid >= 0 && curtask && curtask->lockcnt == 0 && !teardown; }

int waitevent(int event)
{
    if (curtid < 0)
        return 1;
    task_t *t = curtask;
    if (t->lockcnt > 0 || teardown)
        return 1;
    bool satisfied = event == EV_TURN || (event == EV_KEY && key_in_ring(t));
    if ((uint16_t)((uint16_t)ticks() - t->slicetick) < timeslot && satisfied)
        return 1;
    t->event = (int16_t)(event == EV_SWITCH ? EV_TURN : event);
    switch_out();
    return 0;
}

void recordturn()
{
    if (curtid >= 0 && mono_ms() >= turnbegan + RECORDTURN_MS)
        waitevent(EV_SWITCH);
    else
        waitevent(EV_TURN);
}

int wdelay(uint16_t ms)
{
    if (curtid < 0)
        return 1;
    task_t *t = curtask;
    if (t->lockcnt > 0 || teardown)
        return 1;
    t->cputicks += (uint16_t)((uint16_t)ticks() - t->slicetick);
    t->slicetick = (uint16_t)(ticks() + ms / TICK_MS + 1);
    t->delayms = ms;
    t->event = EV_DELAY;
    wait_push(t->tid);
    fiber_switch(&t->ctx, &schedctx);
    resumed(t);
    return 0;
}

void t_wake(int id)
{
    task_t *t = id >= 0 && id < MAXTASKS ? tasktab[id] : nullptr;
    if (t && t->event == EV_DELAY)
        t->slicetick = (uint16_t)ticks();
}

void t_exit()
{
    if (curtid < 0 || !t_canswitch())
        return;
    while (killreq)
        wdelay(249);
    killreq = (int16_t)curtid;
    for (;;)
        wdelay(24096);
}

int killtask(int id, int mode)
{
    settaskfn("killtask");
    for (int i = 0; i < waitcnt; i++)
        if (waitlist[i] == id) {
            wait_remove(i);
            if (id >= 0 && id < MAXTASKS && tasktab[id])
                dealloctask(id, mode);
            t_nextfree();
            return 1;
        }
    return 0;
}

int killport(int channel)
{
    for (int i = 1; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->channel == channel)
            return killtask(i, 1);
    return 0;
}

int taskport0(int channel)
{
    for (int i = 0; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->channel == channel) {
            tasktab[i]->channel = 0;
            return 1;
        }
    trace(0, 0, "taskport0", "%d not found", channel);
    return 0;
}

void atkill2(atkillfn_t fn, void *arg)
{
    if (!curtask)
        return;
    if (curtask->atkillcnt >= 4) {
        trace(2, 0, "atkill", "table full");
        return;
    }
    curtask->atkill[curtask->atkillcnt] = fn;
    curtask->atkillarg[curtask->atkillcnt] = arg;
    curtask->atkillcnt++;
}

namespace {
void call_noarg(void *fn) { ((void (*)())fn)(); }
} // namespace

void atkill(void (*fn)()) { atkill2(call_noarg, (void *)fn); }

void t_lock()
{
    if (curtask)
        curtask->lockcnt++;
}

void t_unlock(int all)
{
    if (!curtask)
        return;
    if (all)
        curtask->lockcnt = 0;
    else if (curtask->lockcnt > 0)
        curtask->lockcnt--;
    else
        trace(2, 0, "t_unlock", "no lock %d \"%s\"", curtid, curtask->name);
}

namespace {
const char *skipblanks(const char *s)
{
    while (*s == ' ')
        s++;
    return s;
}
} // namespace

void settaskfn(const char *name)
{
    name = skipblanks(name);
    if (!*name || !curtask)
        return;
    stackcheck();
    snprintf(curtask->fname, sizeof curtask->fname, "%s", name);
}

void settaskcmd(const char *text)
{
    text = skipblanks(text);
    if (!*text || !curtask)
        return;
    stackcheck();
    snprintf(curtask->command, sizeof curtask->command, "%s", text);
}

void stackcheck()
{
    if (!curtask || !stack_bottom_touched(curtask))
        return;
    char line[120];
    snprintf(line, sizeof line, "#W stack overflow state=%c tid=%d tjob=%d stk=%d ev=%d dly=%u", schedstate, curtid,
             schedstep, (int)task_stack_size(), curtask->event, curtask->delayms);
    syslog_line(line, 2);
    term_emergency_restore();
    _exit(3);
}

void settimeout(int16_t minutes)
{
    if (!curtask)
        return;
    if (minutes <= 0) {
        curtask->killtime = curtask->warntime = 0;
        return;
    }
    if (minutes > 546)
        minutes = 546;
    uint32_t now = now_utc();
    curtask->killtime = now + (uint32_t)minutes * 60;
    curtask->warntime = now + (uint32_t)minutes * 50;
}

void test_killtime()
{
    static const int16_t fwdjobs[] = {0, 1, 4, 6, 8, 9, 10, 11, 12, 13};
    for (int id = 0; id < MAXTASKS; id++) {
        task_t *t = tasktab[id];
        if (!t || t->event == EV_TURN || !t->killtime)
            continue;
        session_t *s = t->session;
        if (s) {
            if (s->sysop)
                continue;
            if (s->fwdmode) {
                bool idle = false;
                for (int16_t j : fwdjobs)
                    idle |= s->userjob == j;
                if (!idle)
                    continue;
            } else if (s->userjob != 0 && s->userjob != 13)
                continue;
        }
        uint32_t now = now_utc();
        if (cfg.timeoutwarning && t->warntime) {
            if (now >= t->warntime && !t->warned) {
                if (s)
                    convin(id, s, "SYSTEM", "*** Timeout warning!\n", 0);
                t->warned = 1;
            } else if (now < t->warntime)
                t->warned = 0;
        }
        if (now >= t->killtime) {
            trace(0, 0, "timeout", "%s: \"%s\"", t->name, t->command);
            if (s)
                convin(id, s, "SYSTEM", "*** TIMEOUT\n", 0);
            uint32_t created = t->created;
            wdelay(2409);
            // Only the same task, still overdue, is ended.
            task_t *again = tasktab[id];
            if (again == t && again->created == created && again->killtime && now_utc() >= again->killtime)
                killtask(id, 0);
        }
    }
}

const char *taskname(int id)
{
    if (id <= 0 || id >= MAXTASKS || !tasktab[id])
        return "SYSTEM";
    return tasktab[id]->name;
}

int gettaskid() { return curtid; }

int con_kbhit()
{
    if (!curtask || !key_in_ring(curtask))
        return 0;
    uint16_t k = curtask->keyring[curtask->keyr];
    return (k & 0xFF) ? (k & 0xFF) : (k >> 8);
}

int con_waitkey(uint16_t ms)
{
    if (!curtask || key_in_ring(curtask))
        return 0;
    keywait[curtid] = true;
    int r = wdelay(ms);
    keywait[curtid] = false;
    return r;
}

uint16_t con_getch()
{
    if (!curtask)
        return 0;
    while (!key_in_ring(curtask)) {
        if (waitevent(EV_KEY) && !key_in_ring(curtask) && !t_canswitch())
            return 0;
    }
    uint16_t k = curtask->keyring[curtask->keyr];
    curtask->keyr = (int16_t)((curtask->keyr + 1) % 32);
    return k;
}

int hasfocus() { return curtask && focustid == curtid; }

int focuswin()
{
    task_t *t = (focustid >= 0 && focustid < MAXTASKS) ? tasktab[focustid] : nullptr;
    return t && t->win ? t->win->number : 0;
}

void setfocus(int id)
{
    if (id < 0 || id >= MAXTASKS || !tasktab[id] || !tasktab[id]->win)
        return;
    focustid = id;
    win_totop(tasktab[id]->win->number);
    redrawreq++;
}

int selectwin(int n)
{
    for (int i = 1; i < MAXTASKS; i++)
        if (tasktab[i] && tasktab[i]->win && tasktab[i]->win->number == n) {
            setfocus(i);
            return 1;
        }
    return 0;
}

void focusnew()
{
    if (curtask && (curtask->flags & TF_FOCUS))
        setfocus(curtid);
}

namespace {
// Alt + letter or digit: the BIOS scan codes of the Alt combinations.
int alt_char(uint16_t key)
{
    static const char row1[] = "QWERTYUIOP";   // scan 0x10..0x19
    static const char row2[] = "ASDFGHJKL";    // 0x1E..0x26
    static const char row3[] = "ZXCVBNM";      // 0x2C..0x32
    if (key & 0xFF)
        return 0;
    int sc = key >> 8;
    if (sc >= 0x10 && sc <= 0x19)
        return row1[sc - 0x10];
    if (sc >= 0x1E && sc <= 0x26)
        return row2[sc - 0x1E];
    if (sc >= 0x2C && sc <= 0x32)
        return row3[sc - 0x2C];
    if (sc >= 0x78 && sc <= 0x80)   // Alt-1..Alt-9
        return '1' + (sc - 0x78);
    if (sc == 0x81)
        return '0';
    return 0;
}

// F1..F10 give 1..10, Shift 11..20, Ctrl 21..30, Alt 31..40; else 0.
int fkey_value(uint16_t key)
{
    if (key & 0xFF)
        return 0;
    int sc = key >> 8;
    if (sc >= 0x3B && sc <= 0x44)
        return sc - 0x3B + 1;
    if (sc >= 0x54 && sc <= 0x5D)
        return sc - 0x54 + 11;
    if (sc >= 0x5E && sc <= 0x67)
        return sc - 0x5E + 21;
    if (sc >= 0x68 && sc <= 0x71)
        return sc - 0x68 + 31;
    return 0;
}
} // namespace

int kbdpoll()
{
    while (bios_kbhit()) {
        scr_wake();
        uint16_t key = bios_getkey();
        int fv = fkey_value(key);
        int ac = alt_char(key);
        if (fv >= 1 && fv <= 10) {
            if (!hotkey && !boxes_open)
                selectwin(fv);
        } else if (fv > 10) {
            hotkey = (int16_t)fv;
        } else if (ac) {
            if (ac == 'K')
                return 1;
            if (!hotkey)
                hotkey = (int16_t)ac;
        } else {
            int to = hotkey ? 0 : focustid;
            if (to >= 0 && to < MAXTASKS && tasktab[to])
                key_put(tasktab[to], key);
        }
    }
    if (wantwin) {
        if (!selectwin(wantwin))
            selectwin(1);
        wantwin = 0;
    }
    return 0;
}

void taskstat(int column, char letter)
{
    schedstate = letter;
    taskstat_show(column, letter);
}

void wd_dump(const char *state)
{
    // Written by the watchdog thread while the scheduler is stuck: only the
    // plain-write path of the system log is used.
    char line[160];
    snprintf(line, sizeof line, "#W %s state=%c tid=%d tjob=%d maxs=%d", state, schedstate, curtid, schedstep,
             (int)(task_stack_size() - stackmin));
    syslog_line(line, 2);
    if (lasttrace[0]) {
        char again[150];
        memcpy(again, lasttrace, sizeof again);
        again[sizeof again - 1] = 0;
        if (again[0] == '#' && again[1])
            again[1] = 'W';
        syslog_line(again, 2);
    }
    task_t *t = curtask;
    if (t && curtid >= 0) {
        snprintf(line, sizeof line, "#W %s: stk=%d ev=%d dly=%u \"%s\" %s", t->name,
                 (int)(t->ctx.stacksize - untouched_stack(t)), t->event, t->delayms, t->command, t->fname);
        syslog_line(line, 2);
        if (t->session) {
            snprintf(line, sizeof line, "#W board=%s userjob=%d", t->session->board, t->session->userjob);
            syslog_line(line, 2);
        }
    }
}

void randinit()
{
    unsigned seed;
    if (getrandom(&seed, sizeof seed, 0) != sizeof seed)
        seed = (unsigned)now_utc();
    srand(seed);
}

void maintask() { schedule(true, desktop, "Desktop", TF_WINDOW); }

void maintask_with(taskfn_t first, const char *name, uint16_t flags) { schedule(false, first, name, flags); }

void kernel_reset()
{
    for (int i = 0; i < MAXTASKS; i++)
        if (tasktab[i]) {
            fiber_free(&tasktab[i]->ctx);
            tasktab[i] = nullptr;
        }
    free(newreq.param);
    newreq = {};
    memset(keywait, 0, sizeof keywait);
    waitcnt = 0;
    killreq = 0;
    focustid = 0;
    make_current(nullptr);
    teardown = false;
    stackmin = task_stack_size();
    redrawreq = 0;
    win_reset();
    t_init();
    msg_reset();   // the language tables were task memory
    fwdlist_reset();   // so were the forward tables
    afwdlist_reset();  // and the automatic routes
}
