// The cron task as an operator meets it: the start-up batch job, a table line
// that runs a batch job every minute, and the monthly information mail that
// reaches the sysop's mailbox at midnight on the first of the month.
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
} // namespace
