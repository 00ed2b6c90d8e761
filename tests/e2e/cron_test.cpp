// The cron task as an operator meets it: the start-up batch job, a table line
// that runs a batch job every minute, and the monthly information mail that
// reaches the sysop's mailbox at midnight on the first of the month, whole
// whatever subjects its listings show.
#include <csignal>

#include "e2e/e2e.h"

namespace {
int lines(const std::string &text) { return (int)std::count(text.begin(), text.end(), '\n'); }

TEST(CronE2E, MinuteJobsStartupJobAndMonthlyMail)
{
    Box box;
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    box.put("crontab.qvl", "; every minute\r\n*  *  *  *  *   tick\r\n");
    box.put("tick.bat", "date >> ticks.txt\n");
    box.put("startup.bat", "echo up > startup.txt\n");
    // Three seconds before midnight of the last day of May.
    box.start({"/N"}, {"QUORVEL_CLOCK=20240531235957"});
    ASSERT_TRUE(box.wait_file_has("startup.txt", "up")) << box.out();
    // The first pass runs the minute 23:59, the next minute 00:00.
    ASSERT_TRUE(box.wait_for([&] { return lines(box.file("ticks.txt")) == 2; }, 10000)) << box.file("ticks.txt");
    // The information mail is stored in the sysop's mailbox.
    auto mail_stored = [&] {
        for (const std::string &name : entries(box.home + "/user/g4sys"))
            if (name != "list.qvl" && box.file("user/g4sys/" + name).find("Monthly sysinfo from DB0TST") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(box.wait_for(mail_stored, 10000)) << box.file("trace/syslog.qvl");
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string log = box.file("trace/syslog.qvl");
    // A well set-up box passes the hourly checks.
    EXPECT_EQ(log.find("disk full"), std::string::npos) << log;
    EXPECT_EQ(log.find("boxaddress"), std::string::npos) << log;
}
// The listings of the monthly information mail hold users' subjects: one
// with a Ctrl-X (which would abandon an imported mail) or ending in "nnnn"
// neither cuts nor drops the mail.
TEST(CronE2E, MonthlyMailKeepsSubjectsOfItsListings)
{
    Box box;
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\n");
    box.put("crontab.qvl", "; nothing but the monthly mail\r\n");
    // Ten seconds before midnight of the last day of May.
    box.start({"/N"}, {"QUORVEL_CLOCK=20240531235950"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    // A mail for a user of another box that stays here (its box is unknown):
    // the listing of mail not forwarded shows its subject.
    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, port, "DL2XYZ");
    if (HasFatalFailure())
        return;
    u.got.clear();
    u.send("SP DL1AAA @ DB9ZZZ Bad\x18subject nnnn\r");
    ASSERT_TRUE(u.wait("Enter the text", 8000)) << u.got;
    u.send("Text\r/EX\r");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    std::string mail;
    auto sysinfo = [&] {
        for (const std::string &name : entries(box.home + "/user/g4sys"))
            if (name != "list.qvl" &&
                (mail = box.file("user/g4sys/" + name)).find("Monthly sysinfo from DB0TST") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(box.wait_for(sysinfo, 30000)) << box.file("trace/syslog.qvl");
    EXPECT_NE(mail.find("@DB9ZZZ Bad"), std::string::npos) << mail;
    EXPECT_NE(mail.find("subject nnnn\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Unknown target bbs"), std::string::npos) << "the mail goes on behind the subject: " << mail;
}

} // namespace
