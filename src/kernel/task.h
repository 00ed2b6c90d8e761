// The task kernel: up to 80 cooperative tasks, each with its own stack, switched
// only at their waits by the scheduler `maintask`. Shared tables need no locks
// because nothing runs between two waits of a task except that task.
#pragma once
#include <cstdint>

#include "platform/fiber.h"

struct session_t;
struct user_t;
struct win_t;

constexpr int MAXTASKS = 80;

// Creation flags (task_t.flags).
constexpr uint16_t TF_SESSION = 0x01;   // a session_t follows the task_t
constexpr uint16_t TF_WINDOW = 0x02;    // own console window
constexpr uint16_t TF_FOCUS = 0x04;     // the window takes the focus when prepared
constexpr uint16_t TF_BACKGROUND = 0x08;
constexpr uint16_t TF_COPY = 0x10;      // with TF_SESSION: start as a copy of the creator's session
constexpr uint16_t TF_NOCOPY = 0x100;   // cleared in such a copy

// How a task was started (task_t.start). Every rule for local sessions (sysop
// rights, access, login kind, login command, log exceptions, radio or not) asks
// this record, never the channel text, which a caller chooses through the name
// of a digipeater. A copy of a session (TF_COPY) starts with ST_NONE.
constexpr uint8_t ST_NONE = 0;
constexpr uint8_t ST_CONSOLE = 1;        // the console login and further console windows
constexpr uint8_t ST_LINK = 2;           // an incoming link
constexpr uint8_t ST_IMPORT = 3;         // an import file written from outside text: no sysop rights
constexpr uint8_t ST_IMPORT_SYSOP = 4;   // an import file of the sysop or the box itself
constexpr uint8_t ST_MAILSV = 5;         // the mailing-list server
constexpr uint8_t ST_POCSAG = 6;         // the pager gateway

// Events a task waits for (task_t.event).
constexpr int16_t EV_NONE = 0, EV_TURN = 1, EV_SWITCH = 2, EV_DELAY = 3, EV_KEY = 4;

typedef void (*taskfn_t)(char *param);
typedef void (*atkillfn_t)(void *arg);

struct task_t {
    int16_t event;          // what it waits for, EV_*
    int16_t tid;            // 0..79, index in tasktab
    int16_t channel;        // link channel 1..70, 0 none
    int16_t lockcnt;        // switch-lock nesting: while > 0 every wait returns at once
    int16_t inkind, outkind;  // 0 none, 1 console window, 3 link channel, 5 file
    void *watch;            // monitor buffer of a task watching this one
    uint16_t delayms;       // running delay (EV_DELAY)
    uint16_t slicetick;     // low 16 bits of ticks when resumed; in a delay the wake tick
    uint32_t cputicks;      // ticks run in total
    fiber_t ctx;            // saved context and the task's own stack
    uint16_t flags;
    uint32_t created;       // monotonic seconds at creation
    uint32_t lastinput;     // UTC of the last input line
    uint32_t killtime, warntime;  // inactivity limit and warning time (UTC), 0 none
    int16_t warned;
    uint16_t keyring[32];   // console key words
    int16_t keyw, keyr;
    win_t *win;
    session_t *session;
    atkillfn_t atkill[4];
    void *atkillarg[4];
    int16_t atkillcnt;
    char name[16];
    char command[60];
    char fname[40];
    char downlink[10];
    uint8_t start;          // how it was started, ST_*
    char unread[301];       // a line given back to the input, read first (termio)
    uint8_t unwind;         // ended while waiting: 1 to leave its frames, 2 leaving
};

// Kernel state.
extern task_t *tasktab[MAXTASKS];
extern task_t *curtask;
extern int curtid;              // -1 while the scheduler itself runs
extern session_t *cursession;
extern user_t *curuser;
extern int focustid;
extern int16_t killreq;
extern volatile char schedstate;   // scheduler phase letter, read by the watchdog
extern int schedstep;
extern uint32_t stackmin;
extern int redrawreq;
extern const int timeslot;

// Stack size S of every task in this build.
uint32_t task_stack_size();
// For the process list: the ids of the waiting tasks, newest first (ids holds
// MAXTASKS), and the stack bytes a task has used so far.
int task_waitlist(int16_t *ids);
uint32_t task_stackused(int id);

int newtask(uint16_t flags, int16_t channel, taskfn_t fn, const char *param);
int waitevent(int event);
// The wait between two records of a long loop (a listing, a search, the check
// list): as waitevent(EV_TURN), but the other tasks get their turn at least
// every few milliseconds the task has run, so that their answers never wait
// for the rest of its time slice (whole ticks).
void recordturn();
int wdelay(uint16_t ms);
// Ends the delay of a task now: for a wait that polls for input, once the
// input is there.
void t_wake(int id);
[[noreturn]] void t_exit_forever();
void t_exit();
int killtask(int id, int mode);
int killport(int channel);
int taskport0(int channel);
void atkill2(atkillfn_t fn, void *arg);
void atkill(void (*fn)());
void t_lock();
void t_unlock(int all);
bool t_canswitch();         // a wait of the current task can switch now
void settaskfn(const char *name);
void settaskcmd(const char *text);
void settimeout(int16_t minutes);
void test_killtime();
const char *taskname(int id);
int gettaskid();
int con_kbhit();
uint16_t con_getch();
// Waits until a key arrives for the task, at most ms. Non-zero when the task
// could not wait.
int con_waitkey(uint16_t ms);
int hasfocus();
int focuswin();
void setfocus(int id);
int selectwin(int n);
void focusnew();
int kbdpoll();
void taskstat(int column, char letter);
void stackcheck();
void wd_dump(const char *state);
void randinit();
void maintask();

// Kernel test support: runs the scheduler with `fn` as the first task instead of
// the desktop, and resets the kernel tables.
void maintask_with(taskfn_t first, const char *name, uint16_t flags);
void kernel_reset();
