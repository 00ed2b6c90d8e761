// The sysop password challenge as a user meets it over the TCP link: the box
// names five positions of the password in passwd.qvl; who answers with those
// characters (in any surrounding text) gets sysop rights, who does not is
// logged as a failure, and neither the password nor the answer reaches a log.
#include "e2e/e2e.h"

namespace {
const std::string sysoppw = "Qu1ckBrownFox";

// The characters of the password at the positions of the box's challenge line
// "DB0TST>  p1 p2 p3 p4 p5".
std::string five_answer(const std::string &got, const std::string &pw)
{
    size_t at = got.find("DB0TST> ");
    size_t end = got.find('\n', at);
    std::string a;
    std::istringstream in(got.substr(at + 8, end - at - 8));
    for (int p; in >> p;)
        a += pw[(size_t)p - 1];
    return a;
}

struct PasswdE2E : ::testing::Test {
    Box box{"quorvel-mdpw"};
    int port = free_port();
    void SetUp() override
    {
        std::ofstream(box.home + "/linkdrv.qvl") << "listen 127.0.0.1:" << port << "\n";
        std::ofstream(box.home + "/init.qvl")
            << "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n";
        std::ofstream(box.home + "/passwd.qvl") << sysoppw << "\r\n";
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    void login(Stream &u, const std::string &call)
    {
        ASSERT_TRUE(u.connect_to(port));
        ASSERT_TRUE(u.expect("Callsign : ")) << u.got;
        u.say(call + " DB0TST\r");
        ASSERT_TRUE(u.expect("-->")) << u.got;
    }
};

// Sends SYSOP and waits for the whole challenge line.
void ask_sysop(Stream &u)
{
    u.got.clear();
    u.say("SYSOP\r");
    ASSERT_TRUE(u.expect("DB0TST> ")) << u.got;
    for (int i = 0; i < 50 && u.got.find('\n', u.got.find("DB0TST> ")) == std::string::npos; i++)
        u.expect("\x01", 100);   // reads on until the line has ended
}

TEST_F(PasswdE2E, SysopChallengePassedAndFailed)
{
    Stream good, bad;
    login(good, "DL1ABC");
    ask_sysop(good);
    std::string answer = five_answer(good.got, sysoppw);
    ASSERT_EQ(answer.size(), 5u) << good.got;
    good.got.clear();
    good.say("de DL1ABC " + answer + " 73\r");   // the characters may stand among others
    ASSERT_TRUE(good.expect("-->")) << good.got;
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop ok")) << box.file("trace/pwlog.qvl");
    EXPECT_NE(box.file("trace/cmdlog.qvl").find("DL1ABC: *** PW ok"), std::string::npos) << box.file("trace/cmdlog.qvl");

    login(bad, "DL2XYZ");
    ask_sysop(bad);
    bad.got.clear();
    bad.say("adeij\r");   // none of these is in the password
    ASSERT_TRUE(bad.expect("-->")) << bad.got;
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop failure"));
    std::string pl = box.file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("DL2XYZ via"), std::string::npos) << pl;
    EXPECT_NE(box.file("trace/cmdlog.qvl").find("DL2XYZ: *** PW FAILURE ***"), std::string::npos);
    for (const char *f : {"trace/syslog.qvl", "trace/syslog_r.qvl", "trace/cmdlog.qvl", "trace/pwlog.qvl"})
        EXPECT_EQ(box.file(f).find(sysoppw), std::string::npos) << f;
}
} // namespace
