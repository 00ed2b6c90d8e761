// The box on its TCP port, as a telnet user and a partner box see it: the
// "Callsign : " prompt, the call line with own call and digipeaters, refusals,
// typed-ahead lines, telnet options, binary bytes, the end of a link, and the
// stop.
#include "e2e/e2e.h"

namespace {
// A box with two own calls on a free loopback port.
class Link : public ::testing::Test {
protected:
    Box box;
    int port = 0;

    void start(const std::string &listen_line = "")
    {
        // DB0TST-2 as the fourth own call takes user logins like the first
        // (the second and third are the forward ports).
        box.put("init.qvl",
                "boxaddress DB0TST.#BAY.DEU.EU\nmycall DB0TST-1 DB0TST-3 DB0TST-4 DB0TST-2\ntracelevel 0\ndisable 0\n");
        if (listen_line.empty())
            port = box.listen();
        else
            box.put("linkdrv.qvl", listen_line + "\n");
        box.start();
    }
    // A client, once the box listens.
    std::unique_ptr<LinkClient> dial()
    {
        auto c = std::make_unique<LinkClient>();
        EXPECT_TRUE(c->open(port, 10000)) << "nothing listens on " << port;
        return c;
    }
    // A client that got the prompt.
    std::unique_ptr<LinkClient> connect()
    {
        auto c = dial();
        EXPECT_TRUE(c->wait("Callsign : ")) << c->got;
        return c;
    }
    void TearDown() override
    {
        if (box.pid > 0) {
            kill(box.pid, SIGTERM);
            EXPECT_EQ(box.wait_exit(10), 0);
        }
    }
};

// The session list ("USERS *") shows each logged-in caller with the own call
// he connected to and the channel text (his last digipeater).
TEST_F(Link, CallLineNamesCallerOwnCallAndDigipeaters)
{
    struct Case {
        const char *answer, *own, *via;
    };
    static const Case cases[] = {
        {"dl1abc\r", "> DB0TST-1", nullptr},
        {"DL1ABC DB0TST-2 DB0AAA\r\n", "> DB0TST-2", "via DB0AAA"},
        {"DL1ABC DB0TST-2 DB0AAA DB0BBB\r", "> DB0TST-2", "via DB0BBB"},
        {"DL1ABC-0 DB0TST-1\n", "> DB0TST-1", nullptr},
    };
    start();
    for (const Case &c : cases) {
        auto cl = connect();
        cl->send(c.answer);
        ASSERT_TRUE(cl->wait("(DL1ABC)-->")) << c.answer << ": " << cl->got;
        size_t at = cl->got.size();
        cl->send("USERS *\r");
        EXPECT_TRUE(cl->wait_after(at, c.own)) << c.answer << ": " << cl->got.substr(at);
        if (c.via) {
            EXPECT_NE(cl->got.find(c.via, at), std::string::npos) << c.answer << ": " << cl->got.substr(at);
        }
        cl->send("BYE\r");
        EXPECT_TRUE(cl->wait_eof()) << "BYE ends the link";
    }
}

TEST_F(Link, BadCallLinesAreRefused)
{
    static const char *const lines[] = {
        "DL1ABC DB0TST-9\r",   // not our call
        "../X\r",
        "DL1ABC-16\r",
        "DL1ABC DB0TST-1 D1 D2 D3 D4 D5 D6 D7 D8 D9\r",   // nine digipeaters
        "\r",
    };
    start();
    for (const char *line : lines) {
        auto cl = connect();
        cl->send(line);
        EXPECT_TRUE(cl->wait_eof()) << line;
        EXPECT_EQ(cl->got, "Callsign : invalid call\r\n") << line;
    }
    auto cl = connect();
    cl->send(std::string(130, 'A'));
    EXPECT_TRUE(cl->wait_eof());
    EXPECT_EQ(cl->got, "Callsign : invalid call\r\n") << "an overlong line";
    // The refused links left no session behind: a good one still works.
    auto ok = connect();
    ok->send("DL1ABC\r");
    EXPECT_TRUE(ok->wait("Quorvel V1.06 (DOS)\r"));
}

TEST_F(Link, ACommandBeforeACloseIsRead)
{
    start();
    {
        // A caller who types his call before he reads the prompt is logged in.
        auto cl = dial();
        cl->send("DL1ABC\r\n");
        EXPECT_TRUE(cl->wait("(DL1ABC)-->")) << cl->got;
    }
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "DL1ABC (disc)", 20000));
    auto cl = connect();
    cl->send("DL1ABC\r");
    ASSERT_TRUE(cl->wait("(DL1ABC)-->"));
    cl->send("QUIT\r");
    cl->close();
    // The QUIT that came before the close is read and run: the interpreter traces
    // it. (Whether the logout then counts as QUIT or as the link's loss depends
    // on which the session meets first.)
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "#R DL1ABC: QUIT\r\n", 20000)) << box.file("trace/syslog_r.qvl");

    // A message whose end mark arrives just before the close is stored whole.
    auto m = connect();
    m->send("DL1ABC\r");
    ASSERT_TRUE(m->wait("(DL1ABC)-->"));
    m->send("SP SYSOP sent before the close\rfirst line\rsecond line\rnnnn\r");
    m->close();
    EXPECT_TRUE(box.wait_for([&] { return box.file("user/n0call/list.qvl").size() == 128; }, 20000))
        << box.file("trace/syslog_r.qvl");
}

TEST_F(Link, TelnetOptionsAreRefusedAndBinaryBytesPass)
{
    start();
    auto cl = connect();
    cl->send("\xff\xfd\x01\xff\xfb\x03");   // DO ECHO, WILL SGA
    EXPECT_TRUE(cl->wait("\xff\xfc\x01\xff\xfe\x03")) << "WONT ECHO, DONT SGA";
    cl->send("\xff\xfa\x18\x01\xff\xf0" "DL1ABC\r");   // a subnegotiation is dropped
    ASSERT_TRUE(cl->wait("(DL1ABC)-->"));
    size_t at = cl->got.size();
    cl->send("a\xff\xff" "b\r");   // an unknown command, quoted back in the answer
    EXPECT_TRUE(cl->wait_after(at, "a\xff\xff" "b")) << "0xFF goes out doubled";
}

// A telnet client sends Ctrl-Z as telnet's SUSP or EOF command: either ends a
// message text as Ctrl-Z does. The client offers options first, ends its
// lines with CR LF and doubles 0xFF; each text is stored whole, its 0xFF once,
// and the session goes on.
TEST_F(Link, TelnetSuspOrEofEndsAText)
{
    start();
    auto cl = connect();
    cl->send("\xff\xfd\x03\xff\xfb\x18");   // DO SGA, WILL TERMINAL-TYPE
    EXPECT_TRUE(cl->wait("\xff\xfc\x03\xff\xfe\x18")) << "WONT SGA, DONT TERMINAL-TYPE";
    cl->send("DL1ABC\r\n");
    ASSERT_TRUE(cl->wait("(DL1ABC)-->")) << cl->got;
    const std::string text = "caf\xe9 \xff\xff ok\r\nsecond line\r\n";   // as the client sends it
    const std::string stored = "caf\xe9 \xff ok\r\nsecond line\r\n";
    struct Case {
        const char *command, *ctrlz;
    };
    static const Case cases[] = {{"SUSP", "\xff\xed"}, {"EOF", "\xff\xec"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        size_t at = cl->got.size();
        cl->send(std::string("SP SYSOP ended by ") + c.command + "\r\n");
        ASSERT_TRUE(cl->wait_after(at, "/EX on a line of its own:")) << cl->got.substr(at);
        at = cl->got.size();
        cl->send(text + c.ctrlz + "\r\n");
        ASSERT_TRUE(cl->wait_after(at, "-->")) << cl->got.substr(at);
        EXPECT_NE(cl->got.find("2-line message for N0CALL", at), std::string::npos) << cl->got.substr(at);
        EXPECT_NE(cl->got.find(" stored.", at), std::string::npos) << cl->got.substr(at);
    }
    std::vector<std::string> msgs = message_files(box, "user/n0call");
    ASSERT_EQ(msgs.size(), 2u);
    for (const std::string &m : msgs) {
        ASSERT_GE(m.size(), stored.size()) << m;
        EXPECT_EQ(m.substr(m.size() - stored.size()), stored) << m;
    }
    size_t at = cl->got.size();
    cl->send("LIST N0CALL\r\n");
    ASSERT_TRUE(cl->wait_after(at, "-->")) << cl->got.substr(at);
    EXPECT_NE(cl->got.find("ended by EOF", at), std::string::npos) << cl->got.substr(at);
}

TEST_F(Link, StopEndsEveryLink)
{
    start();
    auto a = connect(), b = connect();
    a->send("DL1ABC\r");
    b->send("DL2XYZ DB0TST-2\r");
    ASSERT_TRUE(a->wait("(DL1ABC)-->"));
    ASSERT_TRUE(b->wait("(DL2XYZ)-->"));
    kill(box.pid, SIGTERM);
    EXPECT_TRUE(a->wait_eof());
    EXPECT_TRUE(b->wait_eof());
    EXPECT_EQ(box.wait_exit(10), 0);
    std::string log = box.file("trace/syslog.qvl");
    EXPECT_NE(log.find("#L logind: stop V1.06 DOS (signal 15)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("l2sim: stop"), std::string::npos) << "the stop is the login daemon's";
}

TEST_F(Link, WithoutADriverTheMonitorStops)
{
    start("listen off");
    ASSERT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "#R logind: l2 absent\r\n"));
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(10), 0);
    EXPECT_NE(box.file("trace/syslog.qvl").find("#L l2sim: stop V1.06 DOS (signal 15)"), std::string::npos);
}

TEST_F(Link, AFreshHomeGetsAPrivateDriverConfiguration)
{
    unlink((box.home + "/linkdrv.qvl").c_str());
    box.put("init.qvl", "tracelevel 0\n");
    box.start();
    // Port 6300 may be taken on this machine: then the driver is absent.
    ASSERT_TRUE(box.wait_for([&] {
        std::string log = box.file("trace/syslog_r.qvl");
        return log.find("init_tnc") != std::string::npos || log.find("l2 absent") != std::string::npos;
    }));
    struct stat st;
    ASSERT_EQ(stat((box.home + "/linkdrv.qvl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(box.file("linkdrv.qvl").find("\nlisten 127.0.0.1:6300\n"), std::string::npos);
}
} // namespace

namespace {
// Whatever a caller answers at "Callsign : " that is no call sign gets one
// answer, "invalid call", and the link ends, with every client's line end: an
// empty line, blanks, a word without a digit, digits alone, a call too long,
// an SSID out of range, an own call that is not the box's, a word before the
// call. A call after them still gets in.
class NoCall : public ::testing::TestWithParam<LineEnd> {};

TEST_P(NoCall, EveryLineThatIsNoCallGetsOneAnswer)
{
    const std::string eol = GetParam().bytes;
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    for (const char *line : {"", "   ", "hello", "123", "Q1", "1ABC", "hello DB0TST", "DL1ABCD", "DL1ABC-16",
                             "DL1ABC DB0XXX", "de DL1ABC"}) {
        SCOPED_TRACE(std::string("\"") + line + "\"");
        LinkClient c;
        ASSERT_TRUE(c.open(port, 3000));
        ASSERT_TRUE(c.wait("Callsign : ", 8000)) << c.got;
        c.send(line + eol);
        EXPECT_TRUE(c.wait_eof(8000)) << c.got;
        EXPECT_EQ(c.got, "Callsign : invalid call\r\n");
    }
    EXPECT_EQ(box.file("users4.qvl").find("HELLO"), std::string::npos) << "no user record";
    LinkClient u;
    login_user(u, port, "dl1abc", 8000, "DB0TST", eol);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, NoCall, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
