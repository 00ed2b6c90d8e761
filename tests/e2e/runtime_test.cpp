// The runtime as an operator sees it: start in a fresh home, logs, orderly stop
// on signals, one program per home, options.
#include <chrono>
#include <climits>
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
bool isdir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct StopCase {
    int sig;
    const char *text;
};

class StopBySignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopBySignal, StopsInOrderAndLogsTheReason)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "#L Start: V1.06 DOS mem ")) << box.out();
    for (const char *d : {"log", "trace", "temp", "fwd", "fwd/export", "fwd/import", "msg", "fwd/fbb", "fwd/wlog"})
        EXPECT_TRUE(isdir(box.home + "/" + d)) << d;
    auto t0 = std::chrono::steady_clock::now();
    kill(box.pid, GetParam().sig);
    EXPECT_EQ(box.wait_exit(10), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    std::string log = box.file("trace/syslog.qvl");
    std::string want = std::string("SYSTEM: #L l2sim: stop V1.06 DOS (") + GetParam().text + ")\r\n";
    ASSERT_GE(log.size(), want.size());
    EXPECT_EQ(log.substr(log.size() - want.size()), want) << log;
    EXPECT_EQ(box.out().find("Quorvel Packet-Radio Mailbox V1.06  "), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignal,
                         ::testing::Values(StopCase{SIGTERM, "signal 15"}, StopCase{SIGINT, "signal 2"}),
                         [](const auto &info) { return info.param.sig == SIGTERM ? "TERM" : "INT"; });

TEST(Runtime, LogLinesCarryTimeAndCaller)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start"));
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string log = box.file("trace/syslog.qvl");
    // "dd.mm.yy hh:mm:ssX SYSTEM: #L Start: ..."
    ASSERT_GT(log.size(), 30u);
    EXPECT_EQ(log[2], '.');
    EXPECT_EQ(log[8], ' ');
    EXPECT_EQ(log.substr(18, 9), " SYSTEM: ");
}

// The refusal names the home by its full path, however the second start
// named it: absolutely, or relative to where it was started.
TEST(Runtime, SecondProgramInTheSameHomeIsRefused)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start"));
    char real[PATH_MAX], cwd[PATH_MAX];
    ASSERT_TRUE(realpath(box.home.c_str(), real));
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The same home seen from the test's own directory: up to / and down again.
    std::string relative;
    for (const char *c = cwd; *c; c++)
        if (*c == '/' && c[1])
            relative += "../";
    relative += real + 1;
    for (const std::string &named : {box.home, relative}) {
        Box second;
        second.home = box.home;
        second.start({}, {"QUORVEL_HOME=" + named});
        EXPECT_EQ(second.wait_exit(10), 1) << named;
        second.home = "/nonexistent-dir-to-keep";   // the first box's home is removed once
        std::string out = box.out();
        EXPECT_EQ(count_of(out, std::string("mailbox already running in ") + real + "\n"), 1) << named << ": " << out;
        box.put("stdout.txt", "");
    }
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(10), 0);
}

TEST(Runtime, HomeThatCannotBeEnteredIsAnError)
{
    Box box;
    std::string bad = box.home + "/missing";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((box.home + "/stdout.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        dup2(fd, 1);
        setenv("QUORVEL_HOME", bad.c_str(), 1);
        execl(box.bin().c_str(), box.bin().c_str(), (char *)nullptr);
        _exit(127);
    }
    int st;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(box.out().find("cannot enter home"), std::string::npos);
    EXPECT_FALSE(isdir(bad));
}

TEST(Runtime, UnknownOptionPrintsUsage)
{
    Box box;
    EXPECT_EQ(box.run({"/X"}), 0);
    std::string out = box.out();
    EXPECT_NE(out.find("[/C] [/M] [/N] [/F]\n /C  use only 25 lines"), std::string::npos) << out;
    EXPECT_NE(out.find(" /N  no screen"), std::string::npos) << out;
    // Nothing this build does not use: no DOS driver, no video hardware.
    for (const char *gone : {"FLEXNET", "VGA", "video memory", "LCD"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in\n" << out;
    EXPECT_FALSE(isdir(box.home + "/trace"));
}

// Started without a screen, the box says where it lives, where users reach it
// and, while it is closed to them, why.
TEST(Runtime, HeadlessStartTellsHomeLinkPortAndWhyItIsClosed)
{
    Box fresh;
    int port = fresh.listen();
    fresh.start({"/N"});
    ASSERT_TRUE(fresh.wait_for([&] { return fresh.out().find("Closed to users") != std::string::npos; }))
        << fresh.out();
    std::string out = fresh.out();
    EXPECT_NE(out.find("Home: " + fresh.home + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Links: 127.0.0.1:" + std::to_string(port) + " (try: telnet 127.0.0.1 " +
                       std::to_string(port) + ")\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Closed to users: disable is 1 in init.qvl"), std::string::npos) << out;
    EXPECT_NE(out.find("Not configured yet: set boxaddress, sysopcall and boxheader in init.qvl\n"), std::string::npos)
        << out;

    // Calls set, the box header not: the box makes no mail of its own, and says so.
    Box noheader;
    noheader.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    noheader.start({"/N"});
    ASSERT_TRUE(noheader.wait_for([&] { return noheader.out().find("Open to users.") != std::string::npos; }))
        << noheader.out();
    out = noheader.out();
    EXPECT_NE(out.find("Not configured yet: set boxheader in init.qvl\n"), std::string::npos) << out;
    EXPECT_NE(out.find("No mail of its own while boxheader is Quorvel: no acknowledgements, away replies,\n"
                       "new-user requests, unknown-route notices, TELL or PING answers\n"),
              std::string::npos)
        << out;

    Box ready;   // configured, open, and without links
    ready.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n");
    ready.start({"/N"});
    ASSERT_TRUE(ready.wait_for([&] { return ready.out().find("Open to users.") != std::string::npos; })) << ready.out();
    out = ready.out();
    EXPECT_NE(out.find("Links: none"), std::string::npos) << out;
    EXPECT_EQ(out.find("Not configured"), std::string::npos) << out;
    EXPECT_EQ(out.find("No mail of its own"), std::string::npos) << out;
}

// A listen port that another program holds: the start names the cause
// instead of blaming linkdrv.qvl.
TEST(Runtime, HeadlessStartNamesWhyNoLinksArrive)
{
    int port = 0;
    int held = listen_socket(SOCK_STREAM, port);
    ASSERT_GE(held, 0);
    Box box;
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n");
    box.start({"/N"});
    ASSERT_TRUE(box.wait_for([&] { return box.out().find("Open to users.") != std::string::npos; })) << box.out();
    std::string out = box.out();
    EXPECT_NE(out.find("Links: none (listen 127.0.0.1:" + std::to_string(port) + ": Address already in use)\n"),
              std::string::npos)
        << out;
    close(held);

    Box off;   // links switched off on purpose
    off.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n");
    off.start({"/N"});
    ASSERT_TRUE(off.wait_for([&] { return off.out().find("Open to users.") != std::string::npos; })) << off.out();
    EXPECT_NE(off.out().find("Links: none (listen off in linkdrv.qvl)\n"), std::string::npos) << off.out();
}

// What a DOS PC gave the box and Linux does not is named in the README with
// what stands in its place; SIGPWR, the UPS line, stops a box that watches it
// in order and is ignored by one that does not.
TEST(Runtime, WhatLinuxLacksIsNamedAndSigpwrStandsForTheUpsLine)
{
    std::string readme = slurp(std::string(QV_SOURCE_DIR) + "/README.md");
    size_t at = readme.find("\n## What it does not do\n");
    ASSERT_NE(at, std::string::npos);
    std::string list;   // the section as running text, its line breaks as blanks
    for (char c : readme.substr(at, readme.find("\n## ", at + 1) - at))
        if (!isspace((unsigned char)c))
            list += c;
        else if (list.empty() || list.back() != ' ')
            list += ' ';
    for (const char *named : {"printer-port watchdog pulse", "UPS line on the printer port", "SIGPWR",
                              "DOS heap check", "C library's own checks", "critical-error handler", "exit status 3",
                              "exit status 2"})
        EXPECT_NE(list.find(named), std::string::npos) << named << " in " << list;

    Box watching, deaf;
    watching.put("init.qvl", "usvsense 1\r\n");
    // The UPS test runs on every 52nd pass of the desktop, about every 7.6 s;
    // with short timers on every second pass, about every 0.3 s.
    watching.start({"/N"}, {SHORT_TIMERS});
    deaf.start({"/N"}, {SHORT_TIMERS});
    for (Box *b : {&watching, &deaf})
        ASSERT_TRUE(b->wait_file_has("trace/syslog.qvl", "Start: V1.06")) << b->out();
    kill(watching.pid, SIGPWR);
    kill(deaf.pid, SIGPWR);
    EXPECT_EQ(watching.wait_exit(30), 0);
    std::string log = watching.file("trace/syslog.qvl");
    EXPECT_EQ(count_of(log, "#S desktop: USV failure detected"), 1) << log;
    EXPECT_NE(log.find("stop V1.06 DOS (usv failure)"), std::string::npos) << log;
    // The other one, started with it, has passed its UPS test as well, and a
    // few times more since, and runs on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int st;
    EXPECT_EQ(waitpid(deaf.pid, &st, WNOHANG), 0) << deaf.file("trace/syslog.qvl");
    kill(deaf.pid, SIGTERM);
    EXPECT_EQ(deaf.wait_exit(10), 0);
    log = deaf.file("trace/syslog.qvl");
    EXPECT_EQ(log.find("USV"), std::string::npos) << log;
    EXPECT_NE(log.find("stop V1.06 DOS (signal 15)"), std::string::npos) << log;
}

TEST(Runtime, FileHandleTestCountsAndCleansUp)
{
    Box box;
    EXPECT_EQ(box.run({"/F"}), 0);
    EXPECT_NE(box.out().find("FILES=100\n"), std::string::npos) << box.out();
    EXPECT_EQ(box.file("$$0.$$$"), "");
    struct stat st;
    EXPECT_NE(stat((box.home + "/$$0.$$$").c_str(), &st), 0);
}

TEST(Runtime, TempIsEmptiedAtStart)
{
    Box box;
    mkdir((box.home + "/temp").c_str(), 0755);
    { std::ofstream(box.home + "/temp/old.$$$") << "x"; }
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "#L emptytempdir: Cleaned temp directory"));
    struct stat st;
    EXPECT_NE(stat((box.home + "/temp/old.$$$").c_str(), &st), 0);
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(10), 0);
}
} // namespace
