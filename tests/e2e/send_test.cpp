// Message entry as a user meets it over the TCP link: the refusals with their
// reasons, mail to SYSOP reaching the sysop's mailbox and being stored with
// its list line.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "e2e/e2e.h"

namespace {

// A user's TCP stream to the box.
struct Stream {
    int fd = -1;
    std::string got;
    ~Stream()
    {
        if (fd >= 0)
            close(fd);
    }
    bool connect_to(int port)
    {
        for (int i = 0; i < 30; i++) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, (sockaddr *)&a, sizeof a) == 0)
                return true;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void say(const std::string &s) { (void)!write(fd, s.data(), s.size()); }
    // Reads until the text arrived; CR becomes LF.
    bool expect(const std::string &text, int ms = 8000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0)
                continue;
            char buf[2048];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return got.find(text) != std::string::npos;
            for (ssize_t i = 0; i < n; i++)
                got += buf[i] == '\r' ? '\n' : buf[i];
        }
        return true;
    }
    // Sends a line and waits for the next prompt; what came back.
    std::string command(const std::string &line)
    {
        got.clear();
        say(line + "\r");
        expect("-->");
        return got;
    }
};

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

// Starts the box with its link on a free port and logs DL2XYZ in on u.
void start_and_login(Box &box, Stream &u)
{
    int port = free_port();
    std::ofstream(box.home + "/linkdrv.qvl") << "listen 127.0.0.1:" << port << "\n";
    std::ofstream(box.home + "/init.qvl")
        << "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n";
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    ASSERT_TRUE(u.connect_to(port));
    ASSERT_TRUE(u.expect("Callsign : ")) << u.got;
    u.say("DL2XYZ DB0TST\r");
    // The login drops what was typed ahead: the first prompt comes first.
    ASSERT_TRUE(u.expect("-->")) << u.got;
}

TEST(SendE2E, UserSendsOverTheLink)
{
    Box box;
    Stream u;
    start_and_login(box, u);
    if (HasFatalFailure())
        return;

    std::string r = u.command("SP DL1ABC < DL9ZZZ hi");
    EXPECT_NE(r.find("No, only from login call"), std::string::npos) << r;
    r = u.command("SP DL9ZZZ hi");
    EXPECT_NE(r.find("No, user unknown"), std::string::npos) << r;
    EXPECT_TRUE(entries(box.home + "/user/dl9zzz").empty()) << "a refused message leaves no file";

    // Mail to SYSOP goes to the mailbox of the sysop's call.
    u.got.clear();
    u.say("SP SYSOP hi\r");
    ASSERT_TRUE(u.expect("Enter the text for G4SYS")) << u.got;
    u.say("first line\r/EX\r");
    ASSERT_TRUE(u.expect("-->")) << u.got;
    EXPECT_TRUE(box.wait_for([&] { return !entries(box.home + "/user/g4sys").empty(); }));
    std::string list = box.file("user/g4sys/list.qvl");
    ASSERT_EQ(list.size(), 128u) << list;
    EXPECT_EQ(list.substr(8, 6), "DL2XYZ");
    EXPECT_EQ(list.substr(15, 5), "G4SYS");
    EXPECT_EQ(list[61], 'P') << "stored as a personal message";
    EXPECT_NE(u.got.find("stored."), std::string::npos) << "the texts of a stored message: " << u.got;
    std::string file;
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        if (e.size() == 7)
            file = box.file("user/g4sys/" + e);
    EXPECT_EQ(file.rfind("G4SYS < DL2XYZ ", 0), 0u) << file;
    EXPECT_NE(file.find("first line"), std::string::npos) << file;
}

// Bulletins stored with SB show up in CHECK, newest first, each with its
// check number and its number in the board.
TEST(SendE2E, BulletinsStoredShowInCheckNewestFirst)
{
    Box box;
    std::ofstream(box.home + "/bulletin.qvl") << "news 30 0\r\n";
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/news").c_str(), 0755);
    Stream u;
    start_and_login(box, u);
    if (HasFatalFailure())
        return;

    for (const char *subject : {"alpha", "bravo", "charlie"}) {
        u.got.clear();
        u.say(std::string("SB NEWS ") + subject + "\r");
        ASSERT_TRUE(u.expect("Enter the text")) << u.got;
        u.say("some text\r/EX\r");
        ASSERT_TRUE(u.expect("-->")) << u.got;
    }
    EXPECT_EQ(box.file("check.qvl").size(), 3u * 128);
    EXPECT_EQ(box.file("checknum.qvl"), std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12));

    // The default CHECK options: wide numbers (A), the board number in column 24 (X).
    std::string r = u.command("CHECK 1-");
    size_t c = r.find("     1 DL2XYZ > NEWS          3 "), b = r.find("     2 DL2XYZ > NEWS          2 "),
           a = r.find("     3 DL2XYZ > NEWS          1 ");
    ASSERT_NE(a, std::string::npos) << r;
    EXPECT_LT(c, b) << r;
    EXPECT_LT(b, a) << r;
    EXPECT_NE(r.find("charlie", c), std::string::npos) << r;
    EXPECT_LT(r.find("charlie", c), b) << r;
    EXPECT_LT(r.find("alpha", b), r.size()) << r;
    r = u.command("CHECK 1");
    EXPECT_NE(r.find("     1 DL2XYZ > NEWS"), std::string::npos) << r;
    EXPECT_EQ(r.find("     2 DL2XYZ"), std::string::npos) << r;
    r = u.command("CHECKCOUNT");
    EXPECT_NE(r.find(" found."), std::string::npos) << r;
}

} // namespace
