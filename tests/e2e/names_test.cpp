// Message names across crashes: a box killed with kill -9 and started again
// on a clock behind the names it already stored (names that ran ahead of the
// clock, or a clock set back) goes on after those names. Every board's and
// mailbox's index stays in name order, so its message numbers stay in the
// order the messages were stored.
#include <set>
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

// Stores one message as the logged-in user: `cmd` is the send command with
// its address ("SB NEWS"), the subject also goes into the text.
void store(LinkClient &u, const std::string &cmd, const std::string &subject, const std::string &eol)
{
    u.got.clear();
    u.send(cmd + " " + subject + eol);
    ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
    u.send("text " + subject + eol + "/EX" + eol);
    ASSERT_TRUE(u.wait("stored", MS)) << u.got;
    ASSERT_TRUE(u.wait_after(u.got.find("stored"), "-->")) << u.got;
}

// The board NEWS, with its directory.
void news_board(Box &box)
{
    box.put("bulletin.qvl", "news 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/news").c_str(), 0755);
}

struct Line {
    std::string name, subject;
};

// The file names and subjects of an index's lines, in file order.
std::vector<Line> index_lines(const std::string &list)
{
    std::vector<Line> v;
    for (size_t at = 0; at + 128 <= list.size(); at += 128) {
        std::string subject = list.substr(at + 78, 48);
        subject.erase(subject.find_last_not_of(" \r\n") + 1);
        v.push_back({list.substr(at, 7), subject});
    }
    return v;
}
} // namespace

class NamesLineEnd : public ::testing::TestWithParam<LineEnd> {};

// Three runs, each ended by kill -9, the second and third on a clock five and
// ten minutes behind the first: the names of every run sort after those of
// the runs before, in the board and in the mailbox.
TEST_P(NamesLineEnd, ARestartOnAnEarlierClockKeepsEveryIndexInOrder)
{
    const std::string eol = GetParam().bytes;
    Box box;
    news_board(box);
    const char *clocks[] = {"QUORVEL_CLOCK=20260105120000", "QUORVEL_CLOCK=20260105115500",
                            "QUORVEL_CLOCK=20260105115000"};
    std::vector<std::string> subjects;
    for (const char *clock : clocks) {
        SCOPED_TRACE(clock);
        int port = start_user_box(box, "", {clock});
        ASSERT_NE(port, 0);
        LinkClient u(LinkClient::cr_to_lf);
        login_user(u, port, "DL2XYZ", MS, "DB0TST", eol);
        if (HasFatalFailure())
            return;
        u.got.clear();
        u.send("MYBBS DB0TST" + eol);   // mail to DL2XYZ is taken here
        ASSERT_TRUE(u.wait("-->", MS)) << u.got;
        for (int i = 0; i < 2; i++) {
            std::string subject = "m" + std::to_string(subjects.size() + 1);
            subjects.push_back(subject);
            store(u, "SB NEWS", subject, eol);
            store(u, "SP DL2XYZ", subject, eol);
            if (HasFatalFailure())
                return;
        }
        kill(box.pid, SIGKILL);
        ASSERT_NE(box.wait_exit(20), -1);
    }
    for (const char *dir : {"info/news", "user/dl2xyz"}) {
        SCOPED_TRACE(dir);
        std::vector<Line> lines = index_lines(box.file(std::string(dir) + "/list.qvl"));
        ASSERT_EQ(lines.size(), subjects.size());
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_EQ(lines[i].subject, subjects[i]) << "message number " << i + 1;
            if (i) {
                EXPECT_LT(lines[i - 1].name, lines[i].name);
            }
            std::string name = lines[i].name;
            for (char &c : name)
                c = (char)tolower((unsigned char)c);
            EXPECT_NE(box.file(std::string(dir) + "/" + name).find("text " + subjects[i]), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, NamesLineEnd, ::testing::ValuesIn(line_ends), line_end_name);

// One user writes a long text while another stores a message in the same
// board: the message finished last gets the later name and the later number,
// whichever was begun first.
TEST_P(NamesLineEnd, AMessageFinishedLaterSortsLater)
{
    const std::string eol = GetParam().bytes;
    Box box;
    news_board(box);
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient slow(LinkClient::cr_to_lf), quick(LinkClient::cr_to_lf);
    login_user(slow, port, "DL2XYZ", MS, "DB0TST", eol);
    login_user(quick, port, "DL3XYZ", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    slow.got.clear();
    slow.send("SB NEWS begun first" + eol);
    ASSERT_TRUE(slow.wait("Enter the text", MS)) << slow.got;
    slow.send("first line" + eol);
    store(quick, "SB NEWS", "stored first", eol);
    slow.send("last line" + eol + "/EX" + eol);
    ASSERT_TRUE(slow.wait("stored", MS)) << slow.got;
    ASSERT_TRUE(slow.wait_after(slow.got.find("stored"), "-->")) << slow.got;
    // The slow message is number 2.
    EXPECT_NE(slow.got.find("(2)"), std::string::npos) << slow.got;
    std::vector<Line> lines = index_lines(box.file("info/news/list.qvl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].subject, "stored first");
    EXPECT_EQ(lines[1].subject, "begun first");
    EXPECT_LT(lines[0].name, lines[1].name);
    std::string news = quick.command("R NEWS 2");
    EXPECT_NE(news.find("last line"), std::string::npos) << news;
}
