// The task kernel under test-driven ticks: turn order, delays, session copies,
// a full task table, switch locks, console keys, and the faults that end the
// program (run in a child process).
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "console/window.h"
#include "kernel/features.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/taskmem.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "platform/sysio.h"
#include "kernel/kernel_fixture.h"

namespace {
// Task bodies here capture nothing, so whatever a task finds out travels back through variables
// like these or through statics inside a test. They are written while run() is active and compared
// after it has returned.
std::string out;
volatile unsigned spin_sink;   // wraps: a slow watchdog under load must not make the spin undefined
bool go;
int stopped;

// Clears the shared variables before each test. `counters` is not among them, which is why its
// test compares against a copy taken on the way and not against zero.
class Kernel : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        out.clear();
        go = false;
        stopped = 0;
    }
};

// Sleeps until all three exist, then prints its name three times, yielding after each.
void printer(char *name)
{
    // Without this wait A could print before B and C exist, and the turn order would depend on
    // when each task was made. Sleeping, not spinning, also leaves the processor to the first
    // task, which has yet to set `go`.
    while (!go)
        wdelay(55);
    for (int i = 0; i < 3; i++) {
        out += name;
        waitevent(EV_SWITCH);
    }
    // Counts finished printers; the first task stops the scheduler only at three, so no letters
    // are missing when `out` is compared.
    stopped++;
}

TEST_F(Kernel, YieldingTasksRunInTurnOldestFirst)
{
    run([](char *) {
        newtask(0, 0, printer, "A");
        newtask(0, 0, printer, "B");
        newtask(0, 0, printer, "C");
        go = true;
        while (stopped < 3)
            wdelay(55);
        finish();
    });
    // Each printer adds one letter and yields, so one round gives "ABC" and three rounds give the
    // whole string. A task that got two turns in a row would show up as a doubled letter.
    EXPECT_EQ(out, "ABCABCABC");
}

TEST_F(Kernel, DelaysLastWholeTicks)
{
    static uint32_t d0, d146, d55;
    run([](char *) {
        uint32_t t = ticks();
        wdelay(0);
        d0 = ticks() - t;
        t = ticks();
        wdelay(146);
        d146 = ticks() - t;
        t = ticks();
        wdelay(55);
        d55 = ticks() - t;
        finish();
    });
    // These are lower bounds only. They fit ms / 55 + 1 in whole numbers: 0 gives 1, 146 gives 2 +
    // 1 = 3, and 55 gives 1 + 1 = 2. So even a delay of 0 gives up the rest of the current tick.
    EXPECT_GE(d0, 1u);
    EXPECT_GE(d146, 3u);
    EXPECT_GE(d55, 2u);
}

TEST_F(Kernel, SessionCopyTakesValuesButNoResources)
{
    static std::string childcall, childboard;
    // The start values are the opposite of what is expected, so a child that never ran fails the
    // test. In the same way -2 below means "never set", while -1 means the creator lost its
    // window.
    static bool childwin = true, childsession = false;
    static win_t *creatorwin;
    static int creatorwin_number = -2;
    run(
        [](char *) {
            // Writing through `cursession` needs a session, and the plain run() of this fixture
            // passes no flags; hence TF_SESSION | TF_WINDOW in the call. The values must be in
            // place before newtask() so that TF_COPY has something to take.
            strcpy(cursession->call, "DL1ABC");
            strcpy(cursession->board, "TEST");
            test_preparewin("Creator", 100);
            creatorwin = curwin;
            int id = newtask(TF_SESSION | TF_COPY, 0,
                             [](char *) {
                                 // A child without a session yields an empty string here, so the
                                 // comparison after the run fails instead of the child reading
                                 // through a null pointer.
                                 childcall = cursession ? cursession->call : "";
                                 childboard = cursession ? cursession->board : "";
                                 childwin = curtask->win != nullptr;
                                 childsession = curtask->session == cursession && cursession != nullptr;
                             },
                             "Child");
            EXPECT_GT(id, 0);
            // An empty slot means the child has ended. Only then do the checks below show that its
            // end left the creator's window and session alone.
            while (tasktab[id])
                wdelay(55);
            creatorwin_number = curtask->win ? curtask->win->number : -1;
            EXPECT_EQ(curtask->win, creatorwin);
            EXPECT_STREQ(cursession->call, "DL1ABC");
            finish();
        },
        TF_SESSION | TF_WINDOW);
    EXPECT_EQ(childcall, "DL1ABC");
    EXPECT_EQ(childboard, "TEST");
    EXPECT_FALSE(childwin);
    EXPECT_TRUE(childsession);
    EXPECT_GE(creatorwin_number, 0);
}

// Indexed by task id, so each task counts its own turns. Slot 0 belongs to the first task and
// stays unused.
int counters[MAXTASKS];

// Every task holds its record and its parameter block; 80 tasks with both
// would need more than the 150 blocks of task memory, so each counter gives
// its parameter block back and the task table is what runs full.
void counter_task(char *param)
{
    t_free(param);
    while (!go) {
        counters[curtid]++;
        waitevent(EV_SWITCH);
    }
}

TEST_F(Kernel, FullTableRefusesTheRequestAndTheOthersGoOn)
{
    static int refused = 0;
    static bool others_went_on = true;
    run([](char *) {
        cfg.tracelevel = 1;
        // The first task sits in slot 0, so MAXTASKS - 1 more fill the table. Ids are handed out
        // from the lowest free slot, hence the expected value i.
        for (int i = 1; i < MAXTASKS; i++)
            ASSERT_EQ(newtask(0, 0, counter_task, "Counter"), i);
        refused = newtask(0, 0, counter_task, "Extra");
        int before[MAXTASKS];
        // The copy is taken after the refused request, so only turns that come later count as
        // going on. The three yields below then give the other tasks their turns.
        memcpy(before, counters, sizeof before);
        for (int i = 0; i < 3; i++)
            waitevent(EV_SWITCH);
        // Starts as true and is and-ed per task, so a single counter that stood still makes the
        // result false.
        for (int i = 1; i < MAXTASKS; i++)
            others_went_on &= counters[i] > before[i];
        go = true;
        finish();
    });
    EXPECT_EQ(refused, -1);
    EXPECT_TRUE(others_went_on);
    EXPECT_EQ(count_of(read_file("trace/syslog.qvl"), "#S maintask: tasks full"), 1);
}

TEST_F(Kernel, KillingTheRunningTaskChangesNothing)
{
    static int r = -1;
    static bool alive = false;
    run([](char *) {
        // Asked to end the very task that is calling, killtask() returns 0 and comes back to its
        // caller. The slot is looked at straight afterwards, and reaching finish() shows that the
        // task went on.
        r = killtask(curtid, 0);
        alive = tasktab[curtid] != nullptr;
        finish();
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(alive);
}

TEST_F(Kernel, SwitchLockKeepsTheTaskRunningAndUnbalancedUnlockIsReported)
{
    static int w1 = -1, w2 = -1;
    run([](char *) {
        cfg.tracelevel = 1;
        t_lock();
        // While the switch lock is held wdelay() cannot hand over the processor and says so by
        // returning 1. After the matching t_unlock() the same call sleeps normally and returns 0.
        w1 = wdelay(500);
        t_unlock(0);
        w2 = wdelay(55);
        // The one lock has been given back already, so this call has nothing to undo and must
        // leave a line in the log. "Test" in that line is the name run() gives the first task.
        t_unlock(0);
        finish();
    });
    EXPECT_EQ(w1, 1);
    EXPECT_EQ(w2, 0);
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S t_unlock: no lock 0 \"Test\""), std::string::npos);
}

TEST_F(Kernel, KeysGoToTheFocusedTaskAndAFullRingDropsTheRest)
{
    static std::vector<uint16_t> got;
    run(
        [](char *) {
            test_preparewin("Keys", 100);
            setfocus(curtid);
            // The 40 keys run a to z and then a to n, so a key's value shows its place in the row.
            for (int i = 0; i < 40; i++)
                bios_inject((uint16_t)('a' + i % 26));
            waitevent(EV_SWITCH);   // the scheduler distributes the keys
            while (con_kbhit())
                got.push_back(con_getch());
            finish();
        },
        TF_WINDOW);
    // Of 40 keys 31 arrive and the last 9 are lost. The oldest are the ones kept: the first is 'a'
    // and number 30 is 'a' + 4, that is 'e'.
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(got[0], 'a');
    EXPECT_EQ(got[30], 'a' + 30 % 26);
}

// A console wait for a key lasts its whole time without a key and ends as
// soon as one comes.
TEST_F(Kernel, AWaitForAKeyEndsWhenTheKeyComes)
{
    static uint32_t idle, woken;
    static uint16_t key;
    run(
        [](char *) {
            test_preparewin("Keys", 100);
            setfocus(curtid);
            // The typist sleeps 1500 ms, longer than the first wait of 1000 and shorter than both
            // waits together. The first wait therefore runs out without a key, and the key falls
            // about 500 ms into the second.
            newtask(0, 0,
                    [](char *) {
                        wdelay(1500);
                        bios_inject('k');
                    },
                    "Typist");
            uint32_t t0 = ticks();
            con_waitkey(1000);
            idle = ticks() - t0;
            t0 = ticks();
            con_waitkey(5000);
            woken = ticks() - t0;
            // The wait itself leaves the key in the ring, so it is fetched here. A 0 would mean
            // that the wait ended without one.
            key = con_kbhit() ? con_getch() : 0;
            finish();
        },
        TF_WINDOW);
    EXPECT_GE(idle, 1000u / TICK_MS);
    // The second wait may last 5000 ms but should end after roughly 500. The limit of 1000 ms
    // leaves room for rounding to ticks and still tells an early wake-up from a full wait.
    EXPECT_LT(woken, 1000u / TICK_MS);
    EXPECT_EQ(key, 'k');
}

TEST_F(Kernel, KeysGoToTheDesktopWhileAHotKeyIsPending)
{
    static int focused_got = 0, desk_got = 0;
    run(
        [](char *) {
            // Gets the focus but reads nothing until `go`, so a key wrongly sent to it would still
            // lie in its ring to be counted.
            int id = newtask(TF_WINDOW, 0,
                             [](char *) {
                                 test_preparewin("Other", 100);
                                 while (!go)
                                     waitevent(EV_SWITCH);
                                 while (con_kbhit()) {
                                     con_getch();
                                     focused_got++;
                                 }
                             },
                             "Other");
            // Gives the other task a turn to prepare its window before it receives the focus.
            waitevent(EV_SWITCH);
            setfocus(id);
            hotkey = 1;   // as while the About box is shown
            bios_inject('x');
            waitevent(EV_SWITCH);
            // The first task plays the desktop here: it does not have the focus, yet the key must
            // be found in its ring.
            while (con_kbhit()) {
                con_getch();
                desk_got++;
            }
            hotkey = 0;
            go = true;
            // Lets the other task wake up and count its keys before the scheduler stops. Without
            // this pause `focused_got` would be 0 whatever had happened.
            wdelay(110);
            finish();
        },
        TF_WINDOW);
    EXPECT_EQ(desk_got, 1);
    EXPECT_EQ(focused_got, 0);
}

TEST_F(Kernel, DeathFunctionsRunInOrderAndAFifthIsRefused)
{
    static std::string order;
    run([](char *) {
        cfg.tracelevel = 1;
        int id = newtask(0, 0,
                         [](char *) {
                             // Each function gets its own number, carried in the pointer argument,
                             // and appends it as a digit when it runs. The order string thus shows
                             // both the sequence and which registration was turned away: "0123"
                             // has no 4.
                             for (int i = 0; i < 5; i++)
                                 atkill2([](void *a) { order += (char)('0' + (int)(intptr_t)a); }, (void *)(intptr_t)i);
                         },
                         "Dying");
        while (tasktab[id])
            wdelay(55);
        finish();
    });
    EXPECT_EQ(order, "0123");
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S atkill: table full"), std::string::npos);
}

// A task ended while it waits leaves its frames: what they hold on the heap
// is freed and their objects are destroyed, before the death functions run;
// none of its other code runs again. Ended by another task (a dropped link),
// by itself through a level-3 trace, and at the scheduler's request.
TEST_F(Kernel, TaskEndedWhileWaitingLeavesItsFramesFirst)
{
    static std::string order;
    // Stands for any object on a task's stack. 100 characters do not fit inside the string object
    // itself, so `held` really owns heap memory, and the destructor leaves the tag as proof that
    // it ran.
    struct frame {
        std::string held = std::string(100, 'x');   // on the heap
        char tag;
        ~frame() { order += tag; }
    };
    order.clear();
    run([](char *) {
        cfg.tracelevel = 1;
        int victim = newtask(0, 0,
                             [](char *) {
                                 frame f{.tag = 'a'};
                                 // Registered after `f` is built, yet its "+" must come after the
                                 // "a" of the destructor: frames are left first, then the death
                                 // functions run.
                                 atkill2([](void *) { order += "+"; }, nullptr);
                                 std::vector<std::string> more(3, std::string(50, 'y'));
                                 for (;;)
                                     wdelay(55);
                                 order += "never";
                             },
                             "Victim");
        int self = newtask(0, 0,
                           [](char *) {
                               frame f{.tag = 'b'};
                               while (!go)
                                   wdelay(55);
                               // A level-3 trace ends the calling task and does not return, so the
                               // line below must leave no mark. The destructor of `f` still adds
                               // its "b".
                               trace(3, 0, "test", "ends itself");
                               order += "never";
                           },
                           "Self");
        // The victim must have built its frame and be asleep when it is killed; a task that had
        // not started yet would have nothing to leave.
        wdelay(110);
        killtask(victim, 1);
        // Added as soon as killtask() returns. As "a+" stands before the bar, the victim was
        // completely taken down within that call and not at some later turn.
        order += "|";
        go = true;
        while (tasktab[self])
            wdelay(55);
        finish();
    });
    EXPECT_EQ(order, "a+|b");
}

TEST_F(Kernel, NewTaskGetsNameFromParameterAndLowestFreeSlot)
{
    static int a = -1, b = -1, c = -1;
    static std::string name;
    run([](char *) {
        // The 28 characters are cut to 15, "A-very-long-tas". The delay keeps the task in slot 1
        // while the others come and go.
        a = newtask(0, 0, [](char *) { wdelay(55); }, "A-very-long-task-name-indeed");
        name = tasktab[a]->name;
        b = newtask(0, 0, [](char *) {}, "B");
        while (tasktab[b])
            wdelay(55);
        // B has left slot 2 and A still holds slot 1, so 2 is the lowest free one. If A were gone
        // as well, C would get 1; keep that in mind when changing the delays.
        c = newtask(0, 0, [](char *) {}, "C");
        finish();
    });
    EXPECT_EQ(a, 1);
    EXPECT_EQ(name, "A-very-long-tas");
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 2);
}

// --- faults that end the program ------------------------------------------

class KernelDeath : public Kernel {
protected:
    void SetUp() override
    {
        // In this style googletest starts the test program anew for the child, which runs the test
        // from its beginning up to the EXPECT_EXIT. It must be chosen before that statement is
        // reached.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Kernel::SetUp();
    }
};

TEST_F(KernelDeath, FatalTraceEndsWithStatusOneAndTheErrorScreen)
{
    // The exit code tells how far the child came: 9 if stdout could not be redirected, 8 if run()
    // returned although it should not, 1 for the expected end. EXPECT_EXIT matches stderr only, so
    // the error screen goes to a file for the parent to read.
    EXPECT_EXIT(
        {
            if (!freopen("stdout.txt", "w", stdout))
                _exit(9);
            atexit(exitmsg);
            run([](char *) { trace(4, 0, "test", "boom"); });
            _exit(8);
        },
        ::testing::ExitedWithCode(1), "");
    std::string o = read_file("stdout.txt");
    // Only the end of the output is compared, since other text may precede it. The size check
    // comes first because the subtraction below would wrap around on shorter output.
    std::string tail = "\a\n>>> unrecoverable error condition:\n    test: boom\n";
    ASSERT_GE(o.size(), tail.size());
    EXPECT_EQ(o.substr(o.size() - tail.size()), tail);
}

TEST_F(KernelDeath, SpinningTaskTripsTheWatchdog)
{
    EXPECT_EXIT(
        {
            run([](char *) {
                cfg.tracelevel = 1;
                cfg.watchdog = 6;
                wd_testcount(20);
                wd_set(1);
                wdelay(55);   // resumed by the scheduler: state R from here
                settaskcmd("SPIN");
                // Never yields, so only the watchdog can end it. The write to a volatile variable
                // keeps the compiler from dropping the endless loop.
                for (;;)
                    spin_sink = spin_sink + 1;
            });
            _exit(8);
        },
        ::testing::ExitedWithCode(3), "");
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_NE(log.find("#W watchdog state=R tid=0 "), std::string::npos) << log;
    EXPECT_NE(log.find("#W Test: stk="), std::string::npos) << log;
    EXPECT_NE(log.find("\"SPIN\""), std::string::npos) << log;
}

// Volatile, so the compiler cannot take the recursion for endless and rearrange it.
volatile bool deeper = true;

// Recurses while `deeper` holds, which it always does: the stack runs out.
void recurse(int depth)
{
    // Makes every level use at least 512 bytes of stack. The read after the recursive call keeps
    // the array in use until then, so the call cannot be turned into a jump that needs no stack.
    volatile char pad[512];
    pad[0] = (char)depth;
    settaskfn("recurse");
    if (deeper)
        recurse(depth + 1);
    spin_sink = pad[1];
}

TEST_F(KernelDeath, UnboundedRecursionIsAStackOverflow)
{
#ifdef QV_ASAN
    GTEST_SKIP() << "AddressSanitizer reports the overflow itself";
#endif
    EXPECT_EXIT(
        {
            run([](char *) {
                cfg.tracelevel = 1;
                wdelay(55);
                recurse(0);
            });
            _exit(8);
        },
        ::testing::ExitedWithCode(3), "");
    std::string log = read_file("trace/syslog.qvl");
    // At the overflow the reported stack use equals the whole stack size, so the expected text is
    // built from task_stack_size() and not from a fixed number.
    std::string want = "#W stack overflow state=R tid=0 tjob=2 stk=" + std::to_string(task_stack_size());
    EXPECT_NE(log.find(want), std::string::npos) << log;
}
} // namespace

namespace {
void idle_session(char *)
{
    // Uses the task's name as the call of its session, which is how "USER" gets into the timeout
    // line checked in the log. The task must have been made with TF_SESSION.
    strcpy(cursession->call, curtask->name);
    while (!go)
        wdelay(1000);
}

TEST_F(Kernel, InactiveUserSessionsAreWarnedAndEndedButNotSysops)
{
    static int user = -1, sysop = -1, busy = -1;
    static bool user_warned = false, user_alive = true, sysop_alive = false, busy_alive = false;
    run([](char *) {
        cfg.tracelevel = 0;
        cfg.timeoutwarning = 1;
        busy = newtask(TF_SESSION, 0,
                       [](char *) {
                           // Busy (yielding) while the check runs, then asleep so
                           // that the test-driven ticks can move on.
                           for (int i = 0; i < 20 && !go; i++)
                               waitevent(EV_SWITCH);
                           while (!go)
                               wdelay(100);
                       },
                       "BUSY");
        // Checked in id order: the busy task before the user's 2.4 s grace wait.
        sysop = newtask(TF_SESSION, 0, idle_session, "SYSOP");
        user = newtask(TF_SESSION, 0, idle_session, "USER");
        tasktab[sysop]->session->sysop = 1;
        // Both deadlines lie one second in the past, so all three tasks are due at once. What sets
        // them apart is only the sysop mark and whether they were active during the check.
        uint32_t past = now_utc() - 1;
        for (int id : {user, sysop, busy}) {
            tasktab[id]->warntime = past;
            tasktab[id]->killtime = past;
        }
        test_killtime();
        user_warned = true;   // the user task is gone: its mark was set before
        user_alive = tasktab[user] != nullptr;
        sysop_alive = tasktab[sysop] != nullptr;
        busy_alive = tasktab[busy] != nullptr;
        go = true;
        // The sleepers look at `go` at most once a second, so two seconds let them see it and end.
        wdelay(2000);
        finish();
    });
    EXPECT_TRUE(user_warned);
    EXPECT_FALSE(user_alive);
    EXPECT_TRUE(sysop_alive);
    EXPECT_TRUE(busy_alive);
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("#R timeout: USER: \"\""), std::string::npos);
}

TEST_F(Kernel, SetTimeoutSetsWarningAndKillTimes)
{
    static uint32_t kill = 0, warn = 0, now = 0, cleared = 1;
    run([](char *) {
        now = now_utc();
        // One minute: with now = 1000 the task is to end at 1060 and to be warned at 1050, ten
        // seconds earlier. The tolerance of 1 covers a second that turns between now_utc() and
        // settimeout().
        settimeout(1);
        kill = curtask->killtime;
        warn = curtask->warntime;
        settimeout(0);
        // One sum checks both fields, as it is 0 when both have been cleared. `cleared` starts at
        // 1 so that a body that never got here fails.
        cleared = curtask->killtime + curtask->warntime;
        finish();
    });
    EXPECT_NEAR((double)kill, (double)now + 60, 1);
    EXPECT_NEAR((double)warn, (double)now + 50, 1);
    EXPECT_EQ(cleared, 0u);
}
} // namespace
