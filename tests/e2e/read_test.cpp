// Reading stored mail over the TCP link, as a user does: READ of the newest
// message and of the newest three, NEXT after READ, HEADER, an erased message
// that users do not see, and the change commands' answers without a message.
// The messages are placed in the home before the box starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "e2e/e2e.h"

namespace {
void put(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A bulletin to NEWS as the box stores it, and its list.qvl line.
std::string message(const std::string &subject, const std::string &bid)
{
    std::string l1 = "NEWS < DL2XYZ @" + std::string(39, ' ') + " $" + bid + " #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
    return crlf(l1 + "\n" + std::string(168, '.') + "\n" + std::string(252, '.') + "\n" + subject +
                "\nR:250101/1200z @:DB0TST.#BAY.DEU.EU\nFrom: DL2XYZ @ DB0TST.#BAY.DEU.EU\nTo:   NEWS\n\nText of " +
                subject + "\n");
}

std::string list_line(const std::string &name, char mark, const std::string &subject, const std::string &bid)
{
    char buf[200];
    snprintf(buf, sizeof buf, "%s<%-6s%c%-8s~%-6s@%-6s$%-12s#%3d%%%s%s|%-16s-%-48s\r\n", name.c_str(), "DL2XYZ", mark,
             "NEWS", "", "", bid.c_str(), 30, "!!", "!!!", "B!!!!!!!!!!!!!!!", subject.c_str());
    return std::string(buf, 128);
}

// One user on the link, line by line; every command waits for the next prompt.
struct User {
    int fd = -1;
    std::string got;
    ~User()
    {
        if (fd >= 0)
            close(fd);
    }
    bool wait(const std::string &text, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(text) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || (poll(&p, 1, left) > 0 && !take()))
                return got.find(text) != std::string::npos;
        }
        return true;
    }
    bool take()
    {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; i++)
            got += buf[i] == '\r' ? '\n' : buf[i];
        return n > 0;
    }
    // The answer to one command, up to the next prompt.
    std::string cmd(const std::string &line)
    {
        got.clear();
        (void)!write(fd, (line + "\r").data(), line.size() + 1);
        wait("-->");
        return got;
    }
};

class ReadE2E : public ::testing::Test {
protected:
    std::unique_ptr<Box> box;
    int port = 0;
    void SetUp() override
    {
        box = std::make_unique<Box>("quorvel-basic");
        port = free_port();
        put(box->home + "/linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
        put(box->home + "/init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\ndisable 0\r\n");
        put(box->home + "/bulletin.qvl", "news 30 0\r\n");
        mkdir((box->home + "/info").c_str(), 0755);
        mkdir((box->home + "/info/news").c_str(), 0755);
        const char *subjects[] = {"first", "second", "third", "fourth", "erased"};
        std::string list;
        for (int i = 0; i < 5; i++) {
            std::string name = "Q1A000" + std::to_string(i + 1), bid = "BID" + std::to_string(i + 1);
            put(box->home + "/info/news/q1a000" + std::to_string(i + 1), message(subjects[i], bid));
            list += list_line(name, i == 4 ? 'E' : '>', subjects[i], bid);
        }
        put(box->home + "/info/news/list.qvl", list);
        box->start({"/N"});
        ASSERT_TRUE(box->wait_file_has("trace/syslog.qvl", "Start:"));
    }
    std::unique_ptr<User> login(const char *call)
    {
        auto u = std::make_unique<User>();
        for (int i = 0; i < 20; i++) {
            u->fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(u->fd, (sockaddr *)&a, sizeof a) == 0)
                break;
            close(u->fd);
            u->fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (u->fd < 0 || !u->wait("Callsign : ", 3000))
            return nullptr;
        (void)!write(u->fd, (std::string(call) + " DB0TST\r").data(), strlen(call) + 8);
        if (!u->wait("-->", 5000))
            return nullptr;
        return u;
    }
};
} // namespace

TEST_F(ReadE2E, ReadNextAndHeaderAsAUserSeesThem)
{
    auto u = login("DL1ABC");
    ASSERT_TRUE(u) << "no login over the link";

    std::string newest = u->cmd("READ NEWS");
    EXPECT_NE(newest.find("Text of fourth"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("Text of third"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("erased"), std::string::npos) << newest;

    std::string three = u->cmd("READ NEWS -3");
    size_t a = three.find("Text of second"), b = three.find("Text of third"), c = three.find("Text of fourth");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << three;

    u->cmd("READ NEWS 2");
    std::string next = u->cmd("NEXT");
    EXPECT_NE(next.find("Text of third"), std::string::npos) << next;

    std::string hidden = u->cmd("READ NEWS 5");
    EXPECT_NE(hidden.find("Some entries are hidden."), std::string::npos) << hidden;
    EXPECT_EQ(hidden.find("Text of erased"), std::string::npos) << hidden;

    std::string head = u->cmd("HEADER NEWS 2");
    EXPECT_NE(head.find("DL2XYZ > NEWS"), std::string::npos) << head;
    EXPECT_NE(head.find("Read: DL1ABC\n"), std::string::npos) << "reading was recorded: " << head;
    EXPECT_NE(head.find("Path: DB0TST\n"), std::string::npos) << head;
    EXPECT_NE(head.find("...\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Text of second"), std::string::npos) << head;

    std::string lt = u->cmd("SETLIFETIME # -5");
    EXPECT_NE(lt.find("Lifetime must be 0...999, not -5\n"), std::string::npos) << lt;
}

TEST_F(ReadE2E, ChangeWithoutMessageAndOtherUsersMail)
{
    auto u = login("DL7NEW");
    ASSERT_TRUE(u) << "no login over the link";
    std::string erase = u->cmd("ERASE");
    EXPECT_NE(erase.find("No next message."), std::string::npos) << erase;
    // The bulletins are DL2XYZ's: a new user may not erase them.
    std::string other = u->cmd("ERASE NEWS 1");
    EXPECT_NE(other.find("No access to this message."), std::string::npos) << other;
    EXPECT_EQ(box->file("trace/syslog_r.qvl").find("markerased"), std::string::npos);
}
