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

// Starts the box DB0TST.#BAY.DEU.EU on a free port and logs DL2XYZ in over TCP.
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
    ASSERT_NO_FATAL_FAILURE(start_and_login(box, u));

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

} // namespace

namespace {

// A user's mail to a box that a partner of fwd.qvl serves is queued for that
// partner: one line "<addressee>/<file> <bytes>" in fwd/u_<partner>.qvl.
TEST(SendE2E, MailForAPartnerIsQueued)
{
    Box box;
    std::ofstream(box.home + "/fwd.qvl") << "DB0ABC -\n .#NRW\n";
    Stream u;
    ASSERT_NO_FATAL_FAILURE(start_and_login(box, u));
    u.got.clear();
    u.say("SP DL1ABC @ DB0NRW.#NRW.DEU.EU hi\r");
    ASSERT_TRUE(u.expect("Enter the text for DL1ABC")) << u.got;
    EXPECT_NE(u.got.find("DB0ABC"), std::string::npos) << "the route is reported: " << u.got;
    u.say("first line\r/EX\r");
    ASSERT_TRUE(u.expect("-->")) << u.got;
    std::string file;
    ASSERT_TRUE(box.wait_for([&] {
        for (const std::string &e : entries(box.home + "/user/dl1abc"))
            if (e.size() == 7)
                file = e;
        return !file.empty();
    }));
    std::string upper = file;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    ASSERT_TRUE(box.wait_for([&] { return !box.file("fwd/u_db0abc.qvl").empty(); }));
    std::string q = box.file("fwd/u_db0abc.qvl");
    EXPECT_EQ(q.rfind("DL1ABC/" + upper + " ", 0), 0u) << q;
    EXPECT_EQ(q.substr(q.size() - 2), "\r\n") << q;
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 1) << q;
    EXPECT_NE(box.file("user/dl1abc/" + file).find("\nDB0ABC ."), std::string::npos) << "the partner line";
}

} // namespace
