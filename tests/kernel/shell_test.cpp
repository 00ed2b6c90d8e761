// Running programs from inside the box: a user session task on a test channel
// runs shell commands, argument vectors, its own program over the link, and
// batch jobs; scratch files never stay and no program outlives its call.
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/session.h"
#include "kernel/shell.h"
#include "link/l2.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "platform/sysio.h"

namespace {
// Task bodies here are lambdas without captures, so tests pass values out through static variables
// and check them after run has returned. run_user starts a body as a session on CHAN, the body
// calls dosshell or dosshellv, and testchan_take reads what came out on the fake link. SetUp lists
// the home directory first; comparing that list afterwards shows scratch files left behind, while
// children_of_ours and processes_named do the same for programs.
constexpr int CHAN = 5;

// The fake link as the user sees it: what the box sent since the last look,
// with the link's CR line ends read as LF.
size_t taken;
void testchan_open(int ch)
{
    l2fake_open(ch);
    taken = 0;
}
void testchan_send(int ch, const std::string &bytes) { l2fake_input(ch, bytes); }
std::string testchan_take(int ch)
{
    // Works by position in the growing output: after hi and a CR, taken is 3 and the next call
    // starts at index 3.
    std::string s = l2fake_output(ch).substr(taken);
    taken += s.size();
    for (auto &c : s)
        if (c == '\r')
            c = '\n';
    return s;
}

class Shell : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        opt_novideo = true;   // headless, even when the tests run on a terminal
        homedir = dir;
        uniqname_reset();
        testchan_open(CHAN);
        before = home_files();
    }
    void TearDown() override
    {
        opt_novideo = false;
        bios_clear();
        KernelHome::TearDown();
    }

    // The names in the home directory.
    static std::set<std::string> home_files()
    {
        std::set<std::string> s;
        DIR *d = opendir(".");
        while (dirent *e = d ? readdir(d) : nullptr)
            s.insert(e->d_name);
        if (d)
            closedir(d);
        return s;
    }
    std::set<std::string> before;

    static taskfn_t userbody;
    // Runs body in a session task on the test channel (a remote user: no window).
    static void run_user(taskfn_t body)
    {
        // The lambda below cannot capture body, so it travels through this static, which must be
        // set before run.
        userbody = body;
        run([](char *) {
            int id = newtask(TF_SESSION, CHAN, userbody, "User");
            // The slot in tasktab turns null when the session has ended; only then is the run
            // finished, so body must come to an end.
            while (tasktab[id])
                wdelay(55);
            finish();
        });
    }
};
taskfn_t Shell::userbody;

struct Case {
    const char *command;
    int mode, result;
    const char *sent;
};
// In mode 2 a failing command sends nothing: the hi before exit 3 is lost. Status 127 is the
// shell's own for an unknown command, and death by a signal counts as 128 plus its number, so TERM
// gives 143.
const Case shellout_cases[] = {
    {"echo hi", 2, 0, "hi\n"},
    {"echo hi; exit 3", 2, 3, ""},
    {"nosuchcmd", 2, 127, ""},
    {"echo out; echo err >&2", 0, 0, "out\nerr\n"},   // output first, then the errors
    {"printf abc", 3, 0, "abc\n"},
    {"kill -TERM $$", 2, 128 + 15, ""},
    {"", 2, 0, ""},
};
int results[std::size(shellout_cases)];
std::string sent[std::size(shellout_cases)];

TEST_F(Shell, ShellCommandOutputReachesTheUserOnlyOnSuccess)
{
    run_user([](char *) {
        for (size_t i = 0; i < std::size(shellout_cases); i++) {
            results[i] = dosshell(shellout_cases[i].command, shellout_cases[i].mode);
            sent[i] = testchan_take(CHAN);
        }
    });
    for (size_t i = 0; i < std::size(shellout_cases); i++) {
        EXPECT_EQ(results[i], shellout_cases[i].result) << shellout_cases[i].command;
        EXPECT_EQ(sent[i], shellout_cases[i].sent) << shellout_cases[i].command;
    }
    EXPECT_EQ(home_files(), before);
    EXPECT_EQ(children_of_ours(), 0);
}

TEST_F(Shell, ArgumentsFromOutsideNeverMeetAShell)
{
    static int r1, r2;
    static std::string out1, out2;
    run_user([](char *) {
        cfg.tracelevel = 1;
        // A shell would split this at the semicolon, create X and replace $(id); as a plain
        // argument it comes back unchanged.
        const char *const echo[] = {"/bin/echo", "a;touch X $(id)", nullptr};
        r1 = dosshellv(echo, 2);
        out1 = testchan_take(CHAN);
        // A program that cannot be started gives -1, not the 127 of a shell; the user sees nothing
        // and the reason goes to the trace.
        const char *const none[] = {"/nonexistent/filter", "msg/x", nullptr};
        r2 = dosshellv(none, 0);
        out2 = testchan_take(CHAN);
    });
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(out1, "a;touch X $(id)\n");
    EXPECT_EQ(access("X", F_OK), -1);
    EXPECT_EQ(r2, -1);
    EXPECT_EQ(out2, "");
    EXPECT_NE(read_file("trace/syslog.qvl").find("#S shellout: cannot start /nonexistent/filter: "), std::string::npos);
    EXPECT_EQ(home_files(), before) << "scratch files stayed";
}

TEST_F(Shell, KilledTaskLeavesNeitherFilesNorProgram)
{
    run([](char *) {
        int id = newtask(TF_SESSION, CHAN, [](char *) { dosshell("sleep 621", 2); }, "User");
        // usleep lets real time pass for the new process, wdelay gives the session task its turns.
        // The bound makes a missing program fail the count below instead of hanging.
        for (int i = 0; i < 2000 && !processes_named("sleep 621"); i++) {
            usleep(1000);
            wdelay(55);
        }
        EXPECT_EQ(processes_named("sleep 621"), 1);
        // The task dies inside dosshell, so ending the task has to remove the program and the
        // files.
        killtask(id, 0);
        finish();
    });
    EXPECT_EQ(processes_named("sleep 621"), 0);
    EXPECT_EQ(children_of_ours(), 0);
    EXPECT_EQ(home_files(), before) << "scratch files stayed";
}

TEST_F(Shell, RemoteUserTalksToTheProgram)
{
    static int result, userbytes;
    static bool restored;
    testchan_send(CHAN, "abc\r");
    run_user([](char *) {
        putf("x");   // written with the user current: counted
        // The program writes n, NUL, u, CR, l and LF, which is nul on a line once NUL and CR are
        // dropped. A CR let through would become LF in testchan_take and break the word.
        result = dosshell("read x; echo got $x; printf 'n\\000u\\rl\\n'", 1);
        userbytes = l2fake_userbytes(CHAN);
        restored = curuser == &cursession->user;
    });
    std::string out = testchan_take(CHAN);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("\ngot abc\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nnul\n"), std::string::npos) << "NUL and CR not dropped";
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(userbytes, 1) << "the program's output went out with a current user";
    EXPECT_TRUE(restored);
    EXPECT_EQ(children_of_ours(), 0);
}

TEST_F(Shell, RemoteUserGetsAnInteractiveShell)
{
    static int result;
    testchan_send(CHAN, "echo h${x}i\rexit\r");
    run_user([](char *) { result = dosshell("", 1); });
    std::string out = testchan_take(CHAN);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.rfind("Type EXIT to return to Quorvel...\n", 0), 0u) << out;
    EXPECT_NE(out.find("hi\n"), std::string::npos) << out;   // after a prompt; the echoed line reads h${x}i
}

TEST_F(Shell, DroppedLinkHangsTheProgramUp)
{
    static int result;
    static uint64_t took;
    std::atomic<bool> started{false};
    // run_user blocks this thread until the session ends, so a second one drops the link, after
    // waiting up to about 5 seconds for the program to run.
    std::thread dropper([&] {
        for (int i = 0; i < 5000 && !processes_named("sleep 622"); i++)
            usleep(1000);
        started = true;
        l2fake_drop(CHAN);
    });
    run_user([](char *) {
        uint64_t t0 = mono_ms();
        result = dosshell("sleep 622", 1);
        took = mono_ms() - t0;
    });
    dropper.join();
    EXPECT_TRUE(started);
    // 128 plus 1 is death by SIGHUP; the limit on took shows that the 622-second sleep was cut
    // short.
    EXPECT_EQ(result, 128 + 1);
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(processes_named("sleep 622"), 0);
    EXPECT_EQ(children_of_ours(), 0);
}

TEST_F(Shell, HeadlessConsoleWindowWaitsForNoKey)
{
    static int r1, r2;
    static uint64_t took;
    run(
        [](char *) {
            uint64_t t0 = mono_ms();
            r1 = dosshell("true", 1);
            r2 = dosshell("", 1);   // the interactive shell finds no input and ends
            took = mono_ms() - t0;
            finish();
        },
        TF_SESSION | TF_WINDOW);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_LT(took, 15000u) << "a key wait lasts 30 s";
    EXPECT_EQ(home_files(), before);
}

TEST_F(Shell, BatchJobWritesOutAndErr)
{
    static int result;
    static int bad[4];
    FILE *f = fopen("startup.bat", "w");
    fputs("echo out; echo err >&2; exit 4\n", f);
    fclose(f);
    run([](char *) {
        result = batchjob("startup");
        int i = 0;
        // A name with a path, an empty name and a job without a .bat file all give -1; bad needs
        // one slot for each.
        for (const char *name : {"../startup", "fwd/startup", "", "nojob"})
            bad[i++] = batchjob(name);
        finish();
    });
    EXPECT_EQ(result, 4);
    EXPECT_EQ(read_file("startup.out"), "out\n");
    EXPECT_EQ(read_file("startup.err"), "err\n");
    for (int b : bad)
        EXPECT_EQ(b, -1);
    EXPECT_EQ(access("nojob.out", F_OK), -1);
}

class ShellDeath : public Shell {
protected:
    void SetUp() override
    {
        // In this style the child process runs the test again from its start instead of going on
        // from a bare fork, so the flag is set before EXPECT_EXIT.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Shell::SetUp();
    }
};

// The watchdog's short period is one second here; the batch job takes two.
TEST_F(ShellDeath, BatchJobRunsInTheLongWatchdogPeriod)
{
    FILE *f = fopen("slow.bat", "w");
    fputs("sleep 2; exit 4\n", f);
    fclose(f);
    EXPECT_EXIT(
        {
            run([](char *) {
                cfg.watchdog = 2;
                wd_testcount(20);
                wd_set(1);
                // The exit code tells the outcome: 0 if the job returned its own status 4, 8 for
                // another result, 9 if run came back.
                _exit(batchjob("slow") == 4 ? 0 : 8);
            });
            _exit(9);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
