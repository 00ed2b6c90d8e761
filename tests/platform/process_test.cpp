// Starting programs without a shell: results, what a child inherits, the
// pseudo-terminal, and hanging a program up with everything it started.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "testutil.h"

namespace {
// Starts real programs with pf_spawn and judges them from outside, by their result, their output,
// /proc and the processes left behind. run_to covers the plain case of start, wait and return; the
// terminal and hang-up tests hold the pf_child themselves because they act on it while it runs. A
// result is the exit status, or 128 plus the signal number when a signal ended the program.
class Process : public TempHome {};

// Runs argv detached with its output into a file; the result, or the start error as -100 - errno.
int run_to(const std::vector<const char *> &args, const std::string &outfile, const char *dir = nullptr)
{
    std::vector<const char *> argv(args);
    // The argument list must end with a null pointer, as for exec.
    argv.push_back(nullptr);
    pf_stdio io;
    // Close-on-exec keeps the original descriptor out of the child, which should see it only as
    // its standard output.
    io.out = outfile.empty() ? -1 : open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pf_child c;
    int e = pf_spawn(argv.data(), dir, PF_DETACHED, io, c);
    if (io.out >= 0)
        close(io.out);
    // A start error becomes a number below -100, so it cannot be taken for an exit status or for
    // the -1 of a failed wait.
    if (e)
        return -100 - e;
    int result = -1;
    EXPECT_EQ(pf_childwait(c, 20000, &result), 1);
    return result;
}

TEST_F(Process, ResultsOfAProgram)
{
    // Names without a slash are looked up on the path. A missing program is a start error, not the
    // exit status 127 a shell would give.
    struct Case {
        std::vector<const char *> argv;
        int result;
    } cases[] = {
        {{"true"}, 0},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"/nonexistent/program"}, -100 - ENOENT},
        {{"no-such-program-here"}, -100 - ENOENT},
    };
    for (auto &c : cases)
        EXPECT_EQ(run_to(c.argv, ""), c.result) << c.argv[0];
}

TEST_F(Process, ArgumentsReachTheProgramUnparsed)
{
    EXPECT_EQ(run_to({"/bin/echo", "a;touch X $(id) `id` >Y"}, "out"), 0);
    EXPECT_EQ(read_file("out"), "a;touch X $(id) `id` >Y\n");
    // A shell would have run touch and made Y by redirection; neither file may exist.
    EXPECT_NE(access("X", F_OK), 0);
    EXPECT_NE(access("Y", F_OK), 0);
}

TEST_F(Process, ChildStartsCleanInItsOwnSession)
{
    // The box ignores SIGHUP, blocks SIGUSR1 and holds a descriptor without close-on-exec.
    struct sigaction ign{}, old{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ign, &old);
    sigset_t usr1, oldmask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &oldmask);
    int leak = open("/dev/null", O_RDONLY);
    mkdir("sub", 0755);
    std::string sub = dir + "/sub";
    // $$ is the shell's own pid. Being equal to both the process group and the session in
    // /proc/PID/stat, it shows that the child leads its own session.
    int r = run_to({"/bin/sh", "-c",
                    "grep -E '^Sig(Blk|Ign)' /proc/self/status; ls /proc/$$/fd; pwd;"
                    "read -r a b c d pgrp sid rest </proc/$$/stat; [ $pgrp = $$ ] && [ $sid = $$ ] && echo own session"},
                   "out", sub.c_str());
    close(leak);
    // Mask and handler go back before the checks, so a failure cannot leave them changed for later
    // tests.
    pthread_sigmask(SIG_SETMASK, &oldmask, nullptr);
    sigaction(SIGHUP, &old, nullptr);
    EXPECT_EQ(r, 0);
    // The C library keeps its two internal signals (32 and 33) ignored in every
    // child it starts; all the others have their defaults.
    std::string o = read_file("sub/../out");
    // The line has 25 characters: 8 for the label and tab, 16 hex digits and the newline.
    EXPECT_EQ(o.substr(0, 25), "SigBlk:\t0000000000000000\n");
    EXPECT_EQ(o.substr(25, 8), "SigIgn:\t");
    // Signal n is bit n-1, so signals 32 and 33 are bits 31 and 32, together 0x180000000. An
    // inherited SIGHUP would show as bit 0.
    EXPECT_EQ(strtoull(o.substr(33, 16).c_str(), nullptr, 16) & ~0x180000000ull, 0u) << o;
    EXPECT_EQ(o.substr(50), "0\n1\n2\n" + sub + "\nown session\n");
}

TEST_F(Process, ProgramTalksOverItsTerminal)
{
    const char *const argv[] = {"/bin/sh", "-c", "[ -t 0 ] && echo tty; read x; echo got $x", nullptr};
    pf_child c;
    ASSERT_EQ(pf_spawn(argv, nullptr, PF_PTY, pf_stdio{}, c), 0);
    ASSERT_GE(c.pty, 0);
    // The terminal turns the CR into the newline that ends the shell's read.
    for (char b : std::string("abc\r"))
        EXPECT_EQ(pf_ptywrite(c, b), 1);
    std::string seen;
    char buf[256];
    int result = -1;
    int n;
    // Output is read while the program runs, since a full terminal could block it and it would
    // never end.
    while (!pf_childwait(c, 0, &result))
        if ((n = pf_ptyread(c, buf, sizeof buf, 50)) > 0)
            seen.append(buf, n);
    while ((n = pf_ptyread(c, buf, sizeof buf, 200)) > 0)
        seen.append(buf, n);
    EXPECT_EQ(n, -1);   // drained, and nobody holds the terminal
    pf_ptyclose(c);
    EXPECT_EQ(result, 0);
    // The terminal writes a newline as CR LF.
    EXPECT_NE(seen.find("tty\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("got abc\r\n"), std::string::npos) << seen;
}

TEST_F(Process, HangupReachesTheWholeProgram)
{
    struct Case {
        const char *script, *left;
        int result;
    } cases[] = {
        {"sleep 611 & sleep 612; echo never", "sleep 611", 128 + SIGHUP},
        {"trap '' HUP; sleep 613", "sleep 613", 128 + SIGKILL},   // deaf to the hang-up: killed
    };
    for (auto &k : cases) {
        const char *const argv[] = {"/bin/sh", "-c", k.script, nullptr};
        pf_child c;
        ASSERT_EQ(pf_spawn(argv, nullptr, PF_DETACHED, pf_stdio{}, c), 0);
        // Kept aside because pf_hangup sets c.pid to -1.
        int pid = c.pid;
        // Waits up to 2 s for the sleep to appear, so that the hang-up meets the whole program. In
        // the second case sleep inherits the ignored SIGHUP from the shell.
        for (int i = 0; i < 200 && !processes_named(k.left); i++)
            usleep(10000);
        ASSERT_EQ(processes_named(k.left), 1) << k.script;
        EXPECT_EQ(pf_hangup(c), k.result) << k.script;
        EXPECT_EQ(c.pid, -1);
        // -1 means there is no such child any more; 0 would mean it still runs.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);   // reaped: no zombie
        // The background sleep is the shell's child and not ours, so its end can only be watched
        // for.
        for (int i = 0; i < 200 && processes_named(k.left); i++)
            usleep(10000);
        EXPECT_EQ(processes_named(k.left), 0) << k.script;
    }
    EXPECT_EQ(children_of_ours(), 0);
}
} // namespace
