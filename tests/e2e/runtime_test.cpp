// The runtime as an operator sees it: start in a fresh home, logs, orderly stop
// on signals, one program per home, options.
#include <chrono>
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

TEST(Runtime, SecondProgramInTheSameHomeIsRefused)
{
    Box box;
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start"));
    Box second;
    second.home = box.home;
    second.start();
    EXPECT_EQ(second.wait_exit(10), 1);
    second.home = "/nonexistent-dir-to-keep";   // the first box's home is removed once
    EXPECT_NE(box.out().find("already running"), std::string::npos) << box.out();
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
    EXPECT_NE(out.find("Not configured yet: set boxaddress and sysopcall"), std::string::npos) << out;

    Box ready;   // configured, open, and without links
    ready.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    ready.start({"/N"});
    ASSERT_TRUE(ready.wait_for([&] { return ready.out().find("Open to users.") != std::string::npos; })) << ready.out();
    out = ready.out();
    EXPECT_NE(out.find("Links: none"), std::string::npos) << out;
    EXPECT_EQ(out.find("Not configured"), std::string::npos) << out;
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
