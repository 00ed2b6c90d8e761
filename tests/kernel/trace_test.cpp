// Trace lines: which log files get them at which threshold, the cut of long
// texts, the ring the trace window shows, level 3 in a session task, and the
// append-only logs.
#include <cstring>
#include <string>

#include "base/config.h"
#include "base/datetime.h"
#include "kernel/features.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "platform/clock.h"
#include "kernel/kernel_fixture.h"

namespace {
// Writes lines through the log functions and compares the exact text that reaches the files and
// the trace window's ring. Tests set cfg.tracelevel before tracing, since it decides which file
// gets a line; untimed removes the changing time stamps and ring drains the window text. Outside a
// session task the lines carry the name SYSTEM. The two tests of level 3 inside a task start a
// scheduler with maintask_with.
class Trace : public KernelHome {
protected:
    static std::string ring()
    {
        std::string r;
        for (int c; (c = tracering_get()) >= 0;)
            r += (char)c;
        return r;
    }
};

// Drops the leading "dd.mm.yy hh:mm:ssX " of every line (18 characters and a blank).
std::string untimed(const std::string &log)
{
    std::string r;
    size_t p = 0;
    while (p < log.size()) {
        size_t e = log.find('\n', p);
        // A last line without a line feed runs to the end of the text: p then becomes log.size()
        // and the loop ends.
        if (e == std::string::npos)
            e = log.size() - 1;
        std::string line = log.substr(p, e + 1 - p);
        EXPECT_GE(line.size(), 19u);
        EXPECT_EQ(line[2], '.');
        EXPECT_EQ(line[5], '.');
        EXPECT_EQ(line[11], ':');
        r += line.substr(19);
        p = e + 1;
    }
    return r;
}

struct LevelCase {
    int tracelevel, level;
    bool in_syslog, in_syslog_r;
};

class TraceLevels : public Trace, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TraceLevels, ThresholdDecidesTheFiles)
{
    const LevelCase &c = GetParam();
    cfg.tracelevel = (int16_t)c.tracelevel;
    trace(c.level, 0, "foo", "bar %d", 5);
    // The level indexes the string: 0 gives R, 1 L, 2 S, 3 F and 4 A.
    char letter = "RLSFA"[c.level];
    std::string line = std::string("SYSTEM: #") + letter + " foo: bar 5\r\n";
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")), c.in_syslog ? line : "");
    EXPECT_EQ(untimed(read_file("trace/syslog_r.qvl")), c.in_syslog_r ? line : "");
    // Every line reaches the ring of the trace window, logged or not.
    EXPECT_EQ(ring(), std::string("\n") + letter + " foo: bar 5");
}

// At threshold 1 a level 2 line goes to syslog only; at threshold 2 a level 1 line goes to
// neither. At threshold 0 a level 0 line goes to syslog_r alone and a level 2 line to both.
INSTANTIATE_TEST_SUITE_P(Table, TraceLevels,
                         ::testing::Values(LevelCase{1, 2, true, false}, LevelCase{2, 1, false, false},
                                           LevelCase{0, 0, false, true}, LevelCase{0, 2, true, true}));

TEST_F(Trace, LineTimeIsLayoutEleven)
{
    cfg.tracelevel = 1;
    // The clock may move on while trace runs, so the line may carry the time from before or after
    // the call.
    uint32_t before = now_utc();
    trace(2, 0, "foo", "bar");
    uint32_t after = now_utc();
    std::string log = read_file("trace/syslog.qvl");
    std::string t1 = datestr(before, 11), t2 = datestr(after, 11);
    EXPECT_TRUE(log == t1 + " SYSTEM: #S foo: bar\r\n" || log == t2 + " SYSTEM: #S foo: bar\r\n") << log;
}

TEST_F(Trace, LongTextIsReportedAndCut)
{
    cfg.tracelevel = 1;
    std::string text(160, 'x');
    // A running alphabet shows where the cut falls: 79 characters end at index 78, which is an a,
    // as 78 is three times 26.
    for (int i = 0; i < 160; i++)
        text[i] = (char)('a' + i % 26);
    trace(2, 0, "n", "%s", text.c_str());
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")),
              "SYSTEM: trace overflow\r\nSYSTEM: #S n: " + text.substr(0, 79) + "\r\n");
}

TEST_F(Trace, SyslogCutsAt103AndReplacesCtrlZ)
{
    cfg.tracelevel = 1;
    char text[200];
    memset(text, 'y', 150);
    text[150] = 0;
    text[5] = 26;
    syslog_line(text, 2);
    std::string want(103, 'y');
    want[5] = (char)159;
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")), "SYSTEM: " + want + "\r\n");
    EXPECT_EQ(strlen(text), 103u);
}

TEST_F(Trace, RingKeepsTheNewest299Characters)
{
    cfg.tracelevel = 4;
    std::string all;
    for (int i = 0; i < 20; i++) {
        trace(1, 0, "burst", "line %02d", i);
        char buf[32];
        snprintf(buf, sizeof buf, "\nL burst: line %02d", i);
        all += buf;
    }
    // Each line has 17 characters, so 20 lines make 340. The ring drops the oldest 41, two whole
    // lines and 7 characters of the third, and so starts in the middle of a line.
    ASSERT_GT(all.size(), 300u);
    EXPECT_EQ(ring(), all.substr(all.size() - 299));
}

TEST_F(Trace, AfterStopRequestLinesAreLoggedNotShownAndAfterSchedstopNothing)
{
    cfg.tracelevel = 1;
    stopreq = 1;
    trace(3, 0, "late", "one");   // level 3 no longer ends anything
    trace(2, 0, "late", "two");
    EXPECT_EQ(ring(), "");
    schedstop = 1;
    trace(2, 0, "later", "three");
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")), "SYSTEM: #F late: one\r\nSYSTEM: #S late: two\r\n");
}

TEST_F(Trace, LevelThreeEndsTheSessionTaskAndNamesIt)
{
    static bool returned = false;
    static int victim = -1;
    maintask_with(
        [](char *) {
            cfg.tracelevel = 1;
            // The fillers take ids 1 to 6 and sleep on, so the victim gets 7, the number expected
            // in the terminated line.
            for (int i = 1; i <= 6; i++)
                newtask(0, 0, [](char *) { wdelay(5000); }, "Filler");
            victim = newtask(TF_SESSION, 0,
                             [](char *) {
                                 // The call in the session replaces SYSTEM at the head of the
                                 // lines, and the settaskcmd text appears in quotes in the
                                 // terminated line.
                                 strcpy(cursession->call, "DL1ABC");
                                 settaskcmd("DIR");
                                 trace(3, 0, "dir", "broken");
                                 returned = true;
                             },
                             "User");
            while (tasktab[victim])
                wdelay(55);
            schedstop = 1;
        },
        "Test", 0);
    EXPECT_EQ(victim, 7);
    EXPECT_FALSE(returned);
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")),
              "DL1ABC: #F dir: broken\r\nDL1ABC: #S terminated: 7:DL1ABC \"DIR\"\r\n");
}

TEST_F(Trace, LevelThreeUnderSwitchLockOnlyReports)
{
    static bool returned = false;
    maintask_with(
        [](char *) {
            cfg.tracelevel = 1;
            t_lock();
            trace(3, 0, "locked", "report");
            returned = true;
            t_unlock(1);
            schedstop = 1;
        },
        "Test", 0);
    EXPECT_TRUE(returned);
    EXPECT_EQ(untimed(read_file("trace/syslog.qvl")), "SYSTEM: #F locked: report\r\n");
}

TEST_F(Trace, AppendOnlyLogs)
{
    pwlog("DL1ABC", "Console", "sysop ok");
    std::string pw = read_file("trace/pwlog.qvl");
    EXPECT_EQ(pw.substr(19), "DL1ABC via Console   sysop ok\r\n");

    char call[] = "DB0ABC";
    wlog("WP line\n", call);
    wlog("second", call);
    EXPECT_EQ(read_file("fwd/wlog/r_db0abc.qvl"), "WP line\r\nsecond");   // a text file: CR LF on disk
    // The file name uses the call in lower case, but the caller's own string must stay as it was.
    EXPECT_STREQ(call, "DB0ABC");

    char bad[] = "../X";
    wlog("nothing", bad);
    EXPECT_EQ(read_file("fwd/r_.qvl"), "");

    char cmd[120];
    memset(cmd, 'c', 100);
    cmd[100] = 0;
    cmd[0] = 26;
    cmdlog(cmd);
    std::string cl = read_file("trace/cmdlog.qvl");
    // Six blanks stand where a call would be, as no session is running. The 100 characters are cut
    // to 80, the first of them Ctrl-Z turned into 0x9f.
    EXPECT_EQ(cl.substr(19), "      : \x9f" + std::string(79, 'c') + "\r\n");
}
} // namespace
