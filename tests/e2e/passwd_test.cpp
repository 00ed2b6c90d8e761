// The sysop password challenge as a user meets it over the TCP link: the box
// names five positions of the password in passwd.qvl; who answers with those
// characters (in any surrounding text) gets sysop rights, who does not is
// logged as a failure, and neither the password nor the answer reaches a log.
#include "e2e/e2e.h"

namespace {
const std::string sysoppw = "Qu1ckBrownFox";

struct PasswdE2E : ::testing::Test {
    Box box{"quorvel-mdpw"};
    int port = 0;
    void SetUp() override
    {
        box.put("passwd.qvl", sysoppw + "\r\n");
        port = start_user_box(box);
        ASSERT_NE(port, 0);
    }
    void login(LinkClient &u, const std::string &call) { login_user(u, port, call); }
};

// Sends SYSOP and waits for the whole challenge line.
void ask_sysop(LinkClient &u)
{
    u.got.clear();
    u.send("SYSOP\r");
    ASSERT_TRUE(u.wait("DB0TST> ", 8000)) << u.got;
    ASSERT_TRUE(u.wait_after(u.got.find("DB0TST> "), "\n", 8000)) << "the whole challenge line: " << u.got;
}

TEST_F(PasswdE2E, SysopChallengePassedAndFailed)
{
    LinkClient good(LinkClient::cr_to_lf), bad(LinkClient::cr_to_lf);
    login(good, "DL1ABC");
    ask_sysop(good);
    std::string answer = five_answer(good.got, sysoppw);
    ASSERT_EQ(answer.size(), 5u) << good.got;
    good.got.clear();
    good.send("de DL1ABC " + answer + " 73\r");   // the characters may stand among others
    ASSERT_TRUE(good.wait("-->", 8000)) << good.got;
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop ok")) << box.file("trace/pwlog.qvl");
    EXPECT_NE(box.file("trace/cmdlog.qvl").find("DL1ABC: *** PW ok"), std::string::npos) << box.file("trace/cmdlog.qvl");

    login(bad, "DL2XYZ");
    ask_sysop(bad);
    bad.got.clear();
    bad.send("adeij\r");   // none of these is in the password
    ASSERT_TRUE(bad.wait("-->", 8000)) << bad.got;
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop failure"));
    std::string pl = box.file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("DL2XYZ via"), std::string::npos) << pl;
    EXPECT_NE(box.file("trace/cmdlog.qvl").find("DL2XYZ: *** PW FAILURE ***"), std::string::npos);
    for (const char *f : {"trace/syslog.qvl", "trace/syslog_r.qvl", "trace/cmdlog.qvl", "trace/pwlog.qvl"})
        EXPECT_EQ(box.file(f).find(sysoppw), std::string::npos) << f;
}
} // namespace
