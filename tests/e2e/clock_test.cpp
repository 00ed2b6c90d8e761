// The box's clock as an operator sets it for a run: QUORVEL_CLOCK puts the PC
// clock on a fixed date, and the logs show that date.
#include <csignal>

#include "e2e/e2e.h"

namespace {
TEST(Clock, EnvironmentSetsTheClockAtStart)
{
    Box box;
    box.start({}, {"QUORVEL_CLOCK=20050306140509"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start")) << box.out();
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string log = box.file("trace/syslog.qvl");
    ASSERT_FALSE(log.empty());
    size_t lines = 0;
    for (size_t p = 0; p < log.size(); p = log.find('\n', p) + 1) {
        EXPECT_EQ(log.compare(p, 14, "06.03.05 14:05"), 0) << log.substr(p, 40);
        lines++;
        if (log.find('\n', p) == std::string::npos)
            break;
    }
    EXPECT_GE(lines, 2u);   // the start and the stop
}

TEST(Clock, MalformedClockSettingIsIgnoredWithANote)
{
    Box box;
    box.start({}, {"QUORVEL_CLOCK=2005-03-06"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start")) << box.out();
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    EXPECT_NE(box.out().find("QUORVEL_CLOCK=2005-03-06 ignored"), std::string::npos) << box.out();
}
} // namespace
