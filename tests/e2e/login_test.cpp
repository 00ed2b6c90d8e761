// A station logging in over the TCP link as a user would with telnet: the
// greeting, the prompt, QUIT, a closed socket, and the refusals. The box runs
// in a fresh home with its own linkdrv.qvl on a free loopback port.
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "e2e/e2e.h"

namespace {
// One telnet-like client: what it received so far, and whether the box closed.
struct Client {
    int fd = -1;
    std::string got;
    bool closed = false;
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    bool open(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&a, sizeof a) == 0)
            return true;
        close(fd);
        fd = -1;
        return false;
    }
    void pump(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (closed || poll(&p, 1, ms) <= 0)
            return;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            closed = true;
        else
            got.append(buf, (size_t)n);
    }
    // Waits until the text arrived after `from`; returns its position or npos.
    size_t wait(const std::string &text, size_t from = 0, int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(text, from) == std::string::npos && !closed && std::chrono::steady_clock::now() < end)
            pump(50);
        return got.find(text, from);
    }
    bool wait_closed(int ms = 5000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!closed && std::chrono::steady_clock::now() < end)
            pump(50);
        return closed;
    }
    void send(const std::string &text) { (void)!write(fd, text.data(), text.size()); }
};

class LinkLogin : public ::testing::Test {
protected:
    Box box;
    int port = 0;

    void write(const std::string &rel, const std::string &data)
    {
        std::ofstream(box.home + "/" + rel, std::ios::binary) << data;
    }
    // Starts the box with extra init.qvl lines; false when no TCP listener answers.
    bool start(const std::string &extra = "")
    {
        port = free_port();
        write("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Test\nsysopcall G4SYS\ndisable 0\n"
                          "tracelevel 0\n" + extra);
        write("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
        std::string texts = "English\n";
        for (int n = 0; n < 190; n++) {
            std::string arg = n == 66 || n == 68 || n == 70 || n == 73 || n == 81 ? "%s" : n == 69 ? "%d %d" : "";
            texts += "\"[" + std::to_string(n) + "]" + arg + "\\n\"\n";
        }
        write("msg/messages.gb", texts);
        write("msg/ctext.gb", "\nWelcome %c%j\n");
        write("msg/qtext.gb", "Bye %c\n");
        box.start();
        return box.wait_for([&] {
            Client probe;
            return probe.open(port);
        }, 5000);
    }
    // A client that answered the callsign prompt.
    void login(Client &c, const std::string &answer)
    {
        ASSERT_TRUE(c.open(port));
        ASSERT_NE(c.wait("Callsign : "), std::string::npos) << c.got;
        c.send(answer + "\r");
    }
    // The little-endian u32 at `off` in the user record of a call; 0 when there is none.
    uint32_t user_field(const char *call, size_t off)
    {
        std::string f = box.file("users4.qvl");
        for (size_t r = 640; r + 640 <= f.size(); r += 640)
            if (!strcmp(f.c_str() + r, call)) {
                uint32_t v;
                memcpy(&v, f.data() + r + off, 4);
                return v;
            }
        return 0;
    }
    std::string syslog() { return box.file("trace/syslog_r.qvl"); }
};

#define START_BOX(extra)                                                                                           \
    if (!start(extra))                                                                                             \
    FAIL() << "no TCP listener answers"

constexpr size_t LOGINS = 294, LASTLOGIN = 304, LASTQUIT = 312, TODAYBYTES = 332;

TEST_F(LinkLogin, GreetingPromptQuitAndASecondLoginThatDay)
{
    START_BOX("");
    {
        Client c;
        login(c, "G4KLM DB0TST-8");
        ASSERT_NE(c.wait("(G4KLM)-->"), std::string::npos) << c.got;
        size_t v = c.got.find("Quorvel V1.06 (DOS)"), w = c.got.find("Welcome G4KLM>", v), a = c.got.find("[71]", w),
               b = c.got.find("[72]", a);
        EXPECT_TRUE(v != std::string::npos && w != std::string::npos && a != std::string::npos &&
                    b != std::string::npos && b < c.got.find("(G4KLM)-->"))
            << c.got;
        size_t mark = c.got.size();
        c.send("QUIT\r");
        EXPECT_NE(c.wait("Bye G4KLM", mark), std::string::npos) << c.got;
        EXPECT_TRUE(c.wait_closed(1500)) << "the link closes at once after QUIT";
    }
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "G4KLM (logout)", 3000));
    EXPECT_NE(syslog().find("G4KLM DB0TST"), std::string::npos);
    EXPECT_EQ(user_field("G4KLM", LOGINS), 1u);
    EXPECT_NE(user_field("G4KLM", LASTLOGIN), 0u);
    EXPECT_NE(user_field("G4KLM", LASTQUIT), 0u);
    uint32_t bytes = user_field("G4KLM", TODAYBYTES);
    EXPECT_GT(bytes, 0u);
    {
        Client c;
        login(c, "G4KLM DB0TST-8");
        ASSERT_NE(c.wait("(G4KLM)-->"), std::string::npos) << c.got;
        EXPECT_NE(c.got.find("[70]"), std::string::npos) << c.got;
        EXPECT_EQ(c.got.find("[71]"), std::string::npos) << c.got;
    }   // the client closes the socket at the prompt
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "G4KLM (disc)", 2000)) << syslog();
    EXPECT_EQ(user_field("G4KLM", LOGINS), 2u);
    EXPECT_GT(user_field("G4KLM", TODAYBYTES), bytes) << "kept, and the session's bytes added";
}

TEST_F(LinkLogin, MaxloginsRefusesTheSecondSessionWithoutAByte)
{
    START_BOX("maxlogins 1\n");
    Client first, second;
    login(first, "G4KLM DB0TST-8");
    ASSERT_NE(first.wait("(G4KLM)-->"), std::string::npos) << first.got;
    login(second, "G4KLM DB0TST-8");
    size_t after_prompt = second.got.size();
    EXPECT_TRUE(second.wait_closed());
    std::string rest = second.got.substr(after_prompt);
    EXPECT_TRUE(rest.find_first_not_of("\r\n") == std::string::npos) << "only the driver's line end: " << rest;
    size_t mark = first.got.size();
    first.send("hello\r");
    EXPECT_NE(first.wait("[81]hello", mark), std::string::npos) << first.got;
    EXPECT_NE(syslog().find("G4KLM - login rejected - maxlogin"), std::string::npos);
}

TEST_F(LinkLogin, AClosedBoxTurnsUsersAwayWhateverTheirDigipeaterIsCalled)
{
    START_BOX("");
    box.wait_file_has("init.qvl", "disable", 3000);
    // The box is closed through its configuration file on the next start.
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string init = box.file("init.qvl");
    size_t d = init.find("disable 0");
    ASSERT_NE(d, std::string::npos) << init;
    init.replace(d, 9, "disable 1");
    write("init.qvl", init);
    box.start();
    ASSERT_TRUE(box.wait_for([&] {
        Client probe;
        return probe.open(port);
    }, 5000));
    {
        // "CONSOLE" is no AX.25 call at all: the link is refused before any login.
        Client c;
        login(c, "G4KLM DB0TST-8 CONSOLE");
        EXPECT_NE(c.wait("invalid call"), std::string::npos) << c.got;
        EXPECT_TRUE(c.wait_closed());
    }
    for (const char *answer : {"G4KLM DB0TST-8", "G4KLM DB0TST-8 IMPORT"}) {
        Client c;
        login(c, answer);
        ASSERT_NE(c.wait("[73]DB0TST"), std::string::npos) << answer << ": " << c.got;
        c.send("hello\r");
        EXPECT_TRUE(c.wait_closed()) << answer;
        EXPECT_EQ(c.got.find("Welcome"), std::string::npos) << answer << ": " << c.got;
    }
    EXPECT_EQ(user_field("G4KLM", LOGINS), 0u) << "no record made";
    Client sysop;
    login(sysop, "G4SYS DB0TST-8");
    EXPECT_NE(sysop.wait("Welcome G4SYS>"), std::string::npos) << sysop.got;
    EXPECT_NE(sysop.got.find("[73]DB0TST"), std::string::npos) << sysop.got;
}
} // namespace
