// The board tree as a box finds it at start: bulletin.qvl loaded, or built
// from the directories under the info path when there is none.
#include "e2e/e2e.h"

namespace {
const std::string HEAD = "; Quorvel Bulletin Listfile\r\n;\r\n";

void make_dir(const std::string &p) { mkdir(p.c_str(), 0755); }

// Starts the box, waits until it has loaded its boards, stops it.
void start_and_stop(Box &box)
{
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "#L Start:"));
    ASSERT_TRUE(box.wait_for([&] { return box.file("bulletin.qvl").size() > 0; }));
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
}
} // namespace

TEST(Boards, NoBulletinFileBuildsTheTreeFromTheDirectories)
{
    Box box;
    make_dir(box.home + "/info");
    make_dir(box.home + "/info/dx");
    make_dir(box.home + "/info/dx/cw");
    make_dir(box.home + "/info/.cache");
    std::ofstream(box.home + "/info/notes") << "not a board";
    start_and_stop(box);
    EXPECT_EQ(box.file("bulletin.qvl"), HEAD + "dx        999   1\r\n cw       999   1\r\n");
    EXPECT_EQ(box.file("bulletin.$$$"), "");
}

TEST(Boards, OnlyTheFirstOfTwoEqualBoardNamesEnters)
{
    Box box;
    for (const char *d : {"/info", "/info/a", "/info/a/news", "/info/b", "/info/b/news"})
        make_dir(box.home + d);
    start_and_stop(box);
    EXPECT_EQ(box.file("bulletin.qvl"), HEAD + "a         999   1\r\n news     999   1\r\nb         999   1\r\n");
}

TEST(Boards, AnExistingBulletinFileIsKept)
{
    Box box;
    std::string tree = HEAD + "all        30   5\r\nbbs       999   1\r\n dx        60   1\r\n";
    std::ofstream(box.home + "/bulletin.qvl", std::ios::binary) << tree;
    make_dir(box.home + "/info");
    make_dir(box.home + "/info/other");   // not in the file: not a board
    std::ofstream(box.home + "/init.qvl") << "tracelevel 0\n";
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "#R readtree: 3 bulletins"));
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    EXPECT_EQ(box.file("bulletin.qvl"), tree);
    EXPECT_EQ(box.file("bulletin.bak"), "");
}
