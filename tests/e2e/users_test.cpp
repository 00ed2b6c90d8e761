// The user files as a new or an upgraded box finds them at start.
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
void start_and_stop(Box &box)
{
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "#L Start:"));
    ASSERT_TRUE(box.wait_for([&] { return box.file("userh2.qvl").size() == 262144; }));
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
}

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(UserFiles, FreshHomeGetsADummyRecordAndAnEmptyHash)
{
    Box box;
    start_and_stop(box);
    std::string users = box.file("users4.qvl");
    ASSERT_EQ(users.size(), 640u);
    EXPECT_EQ(users.substr(0, 6), std::string("DUMMY\0", 6));
    EXPECT_EQ(box.file("userh2.qvl"), std::string(262144, '\0'));
    EXPECT_EQ(mode_of(box.home + "/users4.qvl"), 0600u);
    EXPECT_EQ(mode_of(box.home + "/userh2.qvl"), 0600u);
}

TEST(UserFiles, OldUserFileIsConverted)
{
    Box box;
    std::string old(3 * 512, '\0');
    memcpy(&old[0], "DUMMY", 5);
    memcpy(&old[512], "OE3KLM", 6);
    memcpy(&old[512 + 7], "Hans", 4);
    memcpy(&old[1024], "OE7HKG", 6);
    { std::ofstream(box.home + "/users.qvl", std::ios::binary) << old; }
    start_and_stop(box);
    std::string users = box.file("users4.qvl");
    ASSERT_EQ(users.size(), 1920u);
    EXPECT_EQ(users.substr(640, 6), "OE3KLM");
    EXPECT_EQ(users.substr(640 + 7, 4), "Hans");
    EXPECT_NE(box.file("trace/syslog.qvl").find("3 users converted"), std::string::npos);
}
} // namespace
