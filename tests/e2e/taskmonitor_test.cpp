// The sysop's MONITOR over the TCP link: a sysop watches a user's session and
// reads its dialogue line by line, whatever line end the user's program
// sends (CR, LF, CR LF or CR NUL), each line once, none merged or doubled.
#include <sstream>

#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

// The task id of the session of `call` in the answer to PS.
int task_of(const std::string &ps, const std::string &call)
{
    std::istringstream in(ps);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + call) != std::string::npos) {
            std::istringstream words(line.substr(1));   // the marker column first
            int id = -1;
            words >> id;
            return id;
        }
    return -1;
}

class TaskMonitor : public ::testing::TestWithParam<LineEnd> {};

TEST_P(TaskMonitor, TheWatcherSeesOneLinePerLine)
{
    const std::string eol = GetParam().bytes;
    Box box;
    box.put("asysop.qvl", "G4SYS none none\r\n");
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient sysop(LinkClient::cr_to_lf), user(LinkClient::cr_to_lf);
    login_user(sysop, port, "G4SYS", MS, "DB0TST", eol);
    login_user(user, port, "DL2XYZ", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    std::string ps = sysop.command("PS", "-->", MS);
    int id = task_of(ps, "DL2XYZ");
    ASSERT_GE(id, 0) << ps;
    sysop.got.clear();
    sysop.send("MONITOR " + std::to_string(id) + eol);
    ASSERT_TRUE(sysop.wait("(DL2XYZ):\n", MS)) << sysop.got;

    // The user's dialogue: a command the box does not know, and a message
    // of two lines.
    for (const char *line : {"XYZZY", "SP SYSOP watched", "line one", "line two", "/EX"})
        user.send(std::string(line) + eol);
    // What the watched task did before it ends reaches the watcher first.
    ASSERT_TRUE(sysop.wait("stored", MS)) << sysop.got;
    user.send("QUIT" + eol);
    ASSERT_TRUE(user.wait_eof(MS)) << user.got;
    ASSERT_TRUE(sysop.wait("monitor: server task died.\n", MS)) << sysop.got;
    std::string seen = sysop.got.substr(sysop.got.find("(DL2XYZ):\n") + 10);
    // The input lines as typed, the answers as sent (the box's answer begins
    // with a line end of its own); a prompt is left out while input waits.
    for (const char *lines : {"XYZZY\n\nUnknown command or not allowed here: XYZZY\n"
                              "Type HELP for the list of commands.\n",
                              "SP SYSOP watched\n",
                              "on a line of its own:\nline one\nline two\n/EX\n2-line message for G4SYS (1) stored.\n"})
        EXPECT_NE(seen.find(lines), std::string::npos) << lines << "in\n" << seen;
    EXPECT_EQ(seen.find("\n\n\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\0'), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, TaskMonitor, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
