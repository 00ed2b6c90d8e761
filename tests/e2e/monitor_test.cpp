// The frame monitor and the node configuration over the TCP link: the
// sysop's TNC TRACE and VERSION's driver line (each line end a user's
// program may send), and CFGFLEX against a test node that the box reaches
// through a route of linkdrv.qvl.
#include "e2e/e2e.h"
#include "link/tcp_peer.h"

namespace {
// The node's loopback listening socket, closed with the test.
struct Node {
    int fd = -1, port = 0;
    Node() { fd = listen_socket(SOCK_STREAM, port); }
    ~Node() { close(fd); }
};

// The closing wait of CFGFLEX: 100 waits of 226 ms, shortened.
constexpr int CLOSING_MS = 100 / TIMERS_DIV * 226;

struct MonitorE2E : ::testing::TestWithParam<LineEnd> {
    Box box{"quorvel-basic"};
    Node node;
    int port = 0;
    LinkClient sysop{LinkClient::cr_to_lf};

    // A box DB0TST with the second own call DB0TST-2, the sysop DL1ABC
    // (asysop.qvl) and the route to the node DB0NOD; the sysop logged in.
    // The closing wait of CFGFLEX lasts a twentieth of its 22.6 s.
    void start()
    {
        box.put("asysop.qvl", "DL1ABC none none\r\n");
        port = free_port();
        box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\nroute DB0NOD 127.0.0.1:" +
                                   std::to_string(node.port) + "\n");
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST DB0TST-2\r\nsysopcall G4SYS\r\n"
                            "boxheader Test\r\ndisable 0\r\ntracelevel 0\r\n");
        box.start({"/N"}, {SHORT_TIMERS});
        ASSERT_TRUE(login_ending(sysop, port, "DL1ABC", GetParam().bytes)) << sysop.got;
    }
    std::string command(const std::string &line, const std::string &until = "-->")
    {
        sysop.got.clear();
        sysop.send(line + GetParam().bytes);
        EXPECT_TRUE(sysop.wait(until, 8000)) << line << ": " << sysop.got;
        return sysop.got;
    }
    // The node takes the box's connect and asks for the call line.
    void node_answers(LinkClient &n)
    {
        ASSERT_TRUE(n.accept_on(node.fd, 8000));
        n.send("Callsign : ");
        ASSERT_TRUE(n.wait("\r\n", 8000)) << n.got;
        ASSERT_EQ(n.got.rfind("DB0TST-2 DB0NOD\r\n", 0), 0u) << n.got;
        n.got.erase(0, 17);
    }
};

TEST_P(MonitorE2E, TraceSettingsAndTheDriverLine)
{
    start();
    const struct {
        const char *line, *answer;
    } cases[] = {
        {"TNC TRACE 15", "TRACE 0x8000\n"},
        {"TNC TRACE 16", "TRACE 0x0000\n"},
        {"TNC TRACE -", "TRACE 0xFFFF\n"},
        {"TNC TXDELAY 5", "Syntax: tnc trace <value>\n"},
        {"TNC TRACE x", "TRACE off\n"},
    };
    for (const auto &c : cases)
        EXPECT_NE(command(c.line).find(c.answer), std::string::npos) << c.line << ": " << sysop.got;
    std::string v = command("VERSION");
    EXPECT_NE(v.find("PR-Interface: FlexNet VTCP 1.06 127.0.0.1:" + std::to_string(port) + " digi\n"),
              std::string::npos)
        << v;
}

TEST_P(MonitorE2E, CfgflexSendsTheFileAndKeepsTheAnswersUpToTheLastPrompt)
{
    box.put("cfgflex.qvl", "ps 1\r\nps 2\r\n");
    start();
    EXPECT_NE(command("CFGFLEX DB0NOD").find("Flexnet configuration upload started.\n"), std::string::npos)
        << sysop.got;
    // The sysop goes on at once, while the task talks to the node.
    EXPECT_NE(command("TNC TRACE 3").find("TRACE 0x0008"), std::string::npos) << sysop.got;
    LinkClient n;
    node_answers(n);
    ASSERT_TRUE(n.wait("\r\r\r", 8000)) << n.got;
    EXPECT_EQ(n.got, "ps 1\rps 2\r\r\r");
    n.send("=>\rok\r=>\rlate\r");
    // The box holds the link for its closing wait, then ends it.
    EXPECT_FALSE(n.wait_eof(CLOSING_MS / 2));
    EXPECT_TRUE(n.wait_eof(40000));
    EXPECT_EQ(box.file("cfgflex.out"), "=>\r\nok\r\n=>\r\n");
}

TEST_P(MonitorE2E, CfgflexStopsAtAnErrorLineAndFailsWithoutARouteOrFile)
{
    start();
    // Without cfgflex.qvl: the syntax line and no task.
    EXPECT_NE(command("CFGFLEX DB0NOD").find("Syntax: CFGFLEX <flexcall> (cfgflex.qvl must exist)\n"),
              std::string::npos)
        << sysop.got;
    box.put("cfgflex.qvl", "ps 1\r\nps 2\r\n");
    EXPECT_NE(command("CFGFLEX").find("Syntax: CFGFLEX"), std::string::npos) << sysop.got;
    // No route to the call: the task ends, nothing is written.
    EXPECT_NE(command("CFGFLEX DB0XXX").find("upload started"), std::string::npos) << sysop.got;
    EXPECT_TRUE(box.wait_file_has("trace/syslog_r.qvl", "fail DB0XXX", 8000)) << box.file("trace/syslog_r.qvl");
    EXPECT_EQ(box.file("cfgflex.out"), "");
    // An error line of the node ends the reception.
    command("CFGFLEX DB0NOD");
    LinkClient n;
    node_answers(n);
    ASSERT_TRUE(n.wait("\r\r\r", 8000)) << n.got;
    n.send("*** no\r=>\r");
    EXPECT_FALSE(n.wait_eof(CLOSING_MS / 2));
    EXPECT_TRUE(n.wait_eof(40000));
    EXPECT_EQ(box.file("cfgflex.out"), "*** no\r\n");
    // The sysop's session went on throughout.
    EXPECT_NE(command("TIME").find("-->"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, MonitorE2E, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
