// init.qvl as the sysop meets it: the box reads it at start, corrects what is
// out of range, writes every setting back and keeps the old file as init.bak.
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
const char *const kInput = "boxaddress db0tst.#bay.deu.eu\r\n"
                           "defidir da\r\n"
                           "defps xz\r\n"
                           "defcmd r,l\r\n"
                           "infopath INFO\\Boards/\r\n"
                           "minpaclen 10\r\n"
                           "maxpaclen 300\r\n"
                           "summertime 2\r\n"
                           "maxbids 5\r\n"
                           "foo 1\r\n";

// Starts the box, waits until this run has finished its start, stops it;
// the exit status. The box's closing waits are short.
int start_and_stop(Box &box)
{
    int before = box.started();
    box.start({}, {SHORT_TIMERS});
    if (!box.wait_for([&] { return box.started() > before; }))
        return -100;
    kill(box.pid, SIGTERM);
    return box.wait_exit(10);
}
} // namespace

TEST(InitFile, IsReadCorrectedAndWrittenBackInFull)
{
    Box box;
    box.put("init.qvl", kInput);
    ASSERT_EQ(start_and_stop(box), 0) << box.out();

    std::string ini = box.file("init.qvl");
    for (const char *line : {"boxaddress DB0TST.#BAY.DEU.EU\r\n", "defidir AD\r\n", "defps XZ\r\n", "defcmd R,L\r\n",
                             "infopath info/boards\r\n", "minpaclen 40\r\n", "maxpaclen 256\r\n", "summertime 1\r\n",
                             "maxbids 131072\r\n", "tcpiptrace 0\r\n"})
        EXPECT_EQ(count_of(ini, line), 1) << line << ini;
    // Every keyword once, under the section comments in their order.
    for (const char *key : {"boxheader", "sysopcall", "userpath", "mycall", "fwdssid", "infolife", "tracelevel",
                            "watchdog", "paclen", "m_filter", "tellmode", "defprompt", "defhttpsurface"})
        EXPECT_EQ(count_of(ini, std::string("\n") + key + " ") + count_of(ini, std::string("\n") + key + "\r"), 1) << key;
    size_t last = 0;
    for (const char *section : {"; --- mailbox ---", "; --- packet interface ---", "; --- timers ---",
                                "; --- logging ---", "; --- system ---", "; --- user constraints ---",
                                "; --- server ---", "; --- user defaults ---"}) {
        size_t at = ini.find(std::string(section) + "\r\n");
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GE(at, last) << section;
        last = at;
    }
    EXPECT_EQ(ini.find("foo"), std::string::npos);
    EXPECT_EQ(box.file("init.bak"), kInput);
    struct stat st;
    EXPECT_EQ(stat((box.home + "/info/boards").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    std::string log = box.file("trace/syslog.qvl");
    for (const char *text : {"#S mbinitbef: minpaclen too small, now 40", "#S mbinitbef: maxpaclen too big, now 256",
                             "#S mbinitbef: summertime only 0 or 1, set to 1", "#L ini: line 9: foo 1"})
        EXPECT_EQ(count_of(log, text), 1) << text << log;

    // The second start reads its own file without a report.
    ASSERT_EQ(start_and_stop(box), 0) << box.out();
    log = box.file("trace/syslog.qvl");
    EXPECT_EQ(count_of(log, "#L ini: line"), 1) << log;
    EXPECT_EQ(box.file("init.bak"), ini);
    EXPECT_EQ(box.file("init.qvl"), ini);
}

TEST(InitFile, AFreshHomeGetsTheTemplate)
{
    Box box;
    ASSERT_EQ(start_and_stop(box), 0) << box.out();
    std::string ini = box.file("init.qvl");
    EXPECT_EQ(count_of(ini, "boxaddress MYCALL.#BAY.DEU.EU\r\n"), 1) << ini;
    EXPECT_EQ(count_of(ini, "sysopcall N0CALL\r\n"), 1) << ini;
    // Edited by the sysop but still without a valid box call: never overwritten.
    box.put("init.qvl", "boxaddress mycall\r\nwatchdog 2\r\n");
    ASSERT_EQ(start_and_stop(box), 0) << box.out();
    EXPECT_EQ(box.file("init.qvl"), "boxaddress mycall\r\nwatchdog 2\r\n");
    EXPECT_EQ(count_of(box.file("trace/syslog.qvl"), "#S parsave: BOXADDR not specified, not saved"), 1);
}

TEST(InitFile, ANewerQvlIniIsTakenAndGone)
{
    Box box;
    box.put("init.qvl", "boxaddress db0old.#bay\r\n");
    box.put("qvl.ini", "boxaddress db0new.#bay\r\n");
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (box.home + "/init.qvl").c_str(), old, 0);
    ASSERT_EQ(start_and_stop(box), 0) << box.out();
    EXPECT_EQ(count_of(box.file("init.qvl"), "boxaddress DB0NEW.#BAY\r\n"), 1);
    EXPECT_EQ(access((box.home + "/qvl.ini").c_str(), F_OK), -1);
}

// A home used by one program and then by another: no program reports a line
// that one of them wrote, neither its own file nor the other's, at the switch
// or at any later start; each writes back only the keywords it reads.
TEST(InitFile, NoProgramReportsALineThatAProgramWrote)
{
    struct switch_case {
        const char *first, *second;
        const char *firsts_only;   // a keyword of a feature the second program lacks
    } cases[] = {
        {"quorvel-mailfwd", "quorvel-basic", "autofwdtime"},
        {"quorvel-surfyapp", "quorvel-mailyapp", "fspath"},
        {"quorvel-mailyapp", "quorvel-surffwd", "maillistserv"},
    };
    for (const switch_case &c : cases) {
        std::string what = std::string(c.first) + " then " + c.second;
        Box box(c.first);
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\n");
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(start_and_stop(box), 0) << what << box.out();
        std::string key = std::string("\n") + c.firsts_only + " ";
        EXPECT_EQ(count_of(box.file("init.qvl"), key), 1) << what << box.file("init.qvl");
        box.program(c.second);
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(start_and_stop(box), 0) << what << box.out();
        std::string ini = box.file("init.qvl");
        EXPECT_EQ(count_of(ini, key), 0) << what << ini;
        EXPECT_EQ(count_of(ini, "\ntcpiptrace 0\r\n"), 1) << what << ini;
        std::string log = box.file("trace/syslog.qvl");
        EXPECT_EQ(count_of(log, "Start: V1.06"), 4) << what << log;
        EXPECT_EQ(count_of(log, "#L ini: "), 0) << what << log;
    }
    // A box not set up yet never rewrites the sysop's file: its lines that
    // other programs write pass quietly at every start all the same, while a
    // line no program writes is still reported.
    Box box;
    const std::string mine = "boxaddress mycall\r\ntcpiptrace 0\r\nautofwdtime 30\r\nmaillistserv 1\r\n"
                             "fspath /x\r\ndeffbbcheckmode 1\r\nfoo 1\r\n";
    box.put("init.qvl", mine);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(start_and_stop(box), 0) << box.out();
    EXPECT_EQ(box.file("init.qvl"), mine);
    std::string log = box.file("trace/syslog.qvl");
    EXPECT_EQ(count_of(log, "#L ini: "), 2) << log;
    EXPECT_EQ(count_of(log, "#L ini: line 6: foo 1"), 2) << log;
}
