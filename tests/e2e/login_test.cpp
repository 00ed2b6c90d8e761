// A station logging in over the TCP link as a user would with telnet: the
// greeting, the prompt, QUIT, a closed socket, and the refusals. The box runs
// in a fresh home with its own linkdrv.qvl on a free loopback port.
#include <cstring>

#include "e2e/e2e.h"

namespace {
class LinkLogin : public ::testing::Test {
protected:
    Box box;
    int port = 0;

    // Whether a TCP client gets through within five seconds.
    bool listening()
    {
        LinkClient probe;
        return probe.open(port, 5000);
    }
    // Starts the box with extra init.qvl lines; false when no TCP listener answers.
    bool start(const std::string &extra = "")
    {
        box.put("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Test\nsysopcall G4SYS\ndisable 0\n"
                            "tracelevel 0\n" + extra);
        port = box.listen();
        std::string texts = "English\n";
        for (int n = 0; n < 190; n++) {
            std::string arg = n == 66 || n == 68 || n == 70 || n == 73 || n == 81 ? "%s" : n == 69 ? "%d %d" : "";
            texts += "\"[" + std::to_string(n) + "]" + arg + "\\n\"\n";
        }
        box.put("msg/messages.gb", texts);
        box.put("msg/ctext.gb", "\nWelcome %c%j\n");
        box.put("msg/qtext.gb", "Bye %c\n");
        box.start();
        return listening();
    }
    // A client that answered the callsign prompt.
    void login(LinkClient &c, const std::string &answer)
    {
        ASSERT_TRUE(c.open(port));
        ASSERT_TRUE(c.wait("Callsign : ")) << c.got;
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
        LinkClient c;
        login(c, "G4KLM DB0TST-8");
        ASSERT_TRUE(c.wait("(G4KLM)-->")) << c.got;
        size_t v = c.got.find("Quorvel V1.06 (DOS)"), w = c.got.find("Welcome G4KLM>", v), a = c.got.find("[71]", w),
               b = c.got.find("[72]", a);
        EXPECT_TRUE(v != std::string::npos && w != std::string::npos && a != std::string::npos &&
                    b != std::string::npos && b < c.got.find("(G4KLM)-->"))
            << c.got;
        size_t mark = c.got.size();
        c.send("QUIT\r");
        EXPECT_TRUE(c.wait_after(mark, "Bye G4KLM")) << c.got;
        EXPECT_TRUE(c.wait_eof(1500)) << "the link closes at once after QUIT";
    }
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "G4KLM (logout)", 3000));
    EXPECT_NE(syslog().find("G4KLM DB0TST"), std::string::npos);
    EXPECT_EQ(user_field("G4KLM", LOGINS), 1u);
    EXPECT_NE(user_field("G4KLM", LASTLOGIN), 0u);
    EXPECT_NE(user_field("G4KLM", LASTQUIT), 0u);
    uint32_t bytes = user_field("G4KLM", TODAYBYTES);
    EXPECT_GT(bytes, 0u);
    {
        LinkClient c;
        login(c, "G4KLM DB0TST-8");
        ASSERT_TRUE(c.wait("(G4KLM)-->")) << c.got;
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
    LinkClient first, second;
    login(first, "G4KLM DB0TST-8");
    ASSERT_TRUE(first.wait("(G4KLM)-->")) << first.got;
    login(second, "G4KLM DB0TST-8");
    size_t after_prompt = second.got.size();
    EXPECT_TRUE(second.wait_eof());
    std::string rest = second.got.substr(after_prompt);
    EXPECT_TRUE(rest.find_first_not_of("\r\n") == std::string::npos) << "only the driver's line end: " << rest;
    size_t mark = first.got.size();
    first.send("hello\r");
    EXPECT_TRUE(first.wait_after(mark, "[81]hello")) << first.got;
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
    box.put("init.qvl", init);
    box.start();
    ASSERT_TRUE(listening());
    {
        // "CONSOLE" is no AX.25 call at all: the link is refused before any login.
        LinkClient c;
        login(c, "G4KLM DB0TST-8 CONSOLE");
        EXPECT_TRUE(c.wait("invalid call")) << c.got;
        EXPECT_TRUE(c.wait_eof());
    }
    for (const char *answer : {"G4KLM DB0TST-8", "G4KLM DB0TST-8 IMPORT"}) {
        LinkClient c;
        login(c, answer);
        ASSERT_TRUE(c.wait("[73]DB0TST")) << answer << ": " << c.got;
        c.send("hello\r");
        EXPECT_TRUE(c.wait_eof()) << answer;
        EXPECT_EQ(c.got.find("Welcome"), std::string::npos) << answer << ": " << c.got;
    }
    EXPECT_EQ(user_field("G4KLM", LOGINS), 0u) << "no record made";
    LinkClient sysop;
    login(sysop, "G4SYS DB0TST-8");
    EXPECT_TRUE(sysop.wait("Welcome G4SYS>")) << sysop.got;
    EXPECT_NE(sysop.got.find("[73]DB0TST"), std::string::npos) << sysop.got;
}
} // namespace

namespace {
// A box that asks new users who they are (ASKLOGIN) and takes commands that
// change settings only after a password login (USERPW 2): a new user without
// a password answers the questions he can answer and reaches the prompt. The
// home BBS, which such a session may not set, is not asked for; MYBBS stays
// refused, and the next login asks nothing again.
class FirstLogin : public ::testing::TestWithParam<LineEnd> {};

TEST_P(FirstLogin, WithoutPasswordTheQuestionsEndAtThePrompt)
{
    const std::string eol = GetParam().bytes;
    Box box;
    int port = start_user_box(box, "userpw 2\r\nasklogin 1\r\n");
    ASSERT_NE(port, 0);
    {
        LinkClient u(LinkClient::cr_to_lf);
        ASSERT_TRUE(u.open(port, 3000));
        ASSERT_TRUE(u.wait("Callsign : ", 8000)) << u.got;
        u.send("DL1NEW DB0TST" + eol);
        for (auto [question, answer] : {std::pair{"Name     : ", "otto"}, {"QTH      : ", "Munich"},
                                        {"ZIP-Code : ", "80331"}}) {
            ASSERT_TRUE(u.wait(question, 8000)) << u.got;
            u.send(answer + eol);
        }
        ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
        EXPECT_EQ(u.got.find("HomeBBS"), std::string::npos) << u.got;
        u.got.clear();
        u.send("MYBBS DB0TST" + eol);
        ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
        EXPECT_NE(u.got.find("Not allowed without a password login.\n"), std::string::npos) << u.got;
        u.send("QUIT" + eol);
        EXPECT_TRUE(u.wait_eof(8000));
    }
    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, port, "DL1NEW", 8000, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    for (const char *question : {"Name     : ", "HomeBBS"})
        EXPECT_EQ(u.got.find(question), std::string::npos) << u.got;
    u.got.clear();
    u.send("ALTER" + eol + "WALL" + eol);
    ASSERT_TRUE(u.wait("Usage: WALL", 8000)) << u.got;
    for (const char *field : {"(A N).Otto\n", "(A QT).Munich\n", "(A Z).80331\n", "(A F). not set\n"})
        EXPECT_NE(u.got.find(field), std::string::npos) << field << " in\n" << u.got;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, FirstLogin, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
