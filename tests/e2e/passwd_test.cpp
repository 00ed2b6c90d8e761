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

namespace {
// Guessing the sysop password over a link, typed with each line end: wrong
// answers end the session at the limit, the call (any SSID) is refused for a
// while afterwards, every step stays in pwlog.qvl, and a right answer before
// the limit still passes.
class PasswdGuessing : public ::testing::TestWithParam<LineEnd> {};

// Sends SYSOP and waits for the whole challenge line; what came back.
std::string ask_sysop_typed(TypingUser &u)
{
    u.link.got.clear();
    u.link.send("SYSOP" + u.eol);
    EXPECT_TRUE(u.link.wait("DB0TST> ", 8000)) << u.link.got;
    EXPECT_TRUE(u.link.wait_after(u.link.got.find("DB0TST> "), "\n", 8000)) << u.link.got;
    return u.link.got;
}

// True when a line of the text holds both parts, the first before the second.
bool has_line(const std::string &text, const std::string &first, const std::string &second)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(first);
        if (at != std::string::npos && line.find(second, at + first.size()) != std::string::npos)
            return true;
    }
    return false;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

TEST_P(PasswdGuessing, WrongAnswersEndTheSessionAndLockTheCall)
{
    const std::string pw = "3141592653";   // ten digits: "00000" and "11111" are always wrong
    Box box{"quorvel-mdpw"};
    box.put("passwd.qvl", pw + "\r\n");
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    const std::string eol = GetParam().bytes;

    // A wrong answer, then the right one: the sysop gets in.
    TypingUser good{.eol = eol};
    login_user(good.link, port, "DL1ABC", 8000, "DB0TST", eol);
    ask_sysop_typed(good);
    good.say("00000");
    std::string right = five_answer(ask_sysop_typed(good), pw);
    ASSERT_EQ(right.size(), 5u);
    good.say("de DL1ABC " + right + " 73");
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "DL1ABC via")) << box.file("trace/pwlog.qvl");
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop ok")) << box.file("trace/pwlog.qvl");

    // The guesser: a long line holding the right five characters is no
    // answer, and the third wrong answer ends the session.
    TypingUser bad{.eol = eol};
    login_user(bad.link, port, "DL2XYZ", 8000, "DB0TST", eol);
    std::string five = five_answer(ask_sysop_typed(bad), pw);
    bad.say(std::string(90, '7') + five);
    ask_sysop_typed(bad);
    bad.say("00000");
    ask_sysop_typed(bad);
    bad.link.got.clear();
    bad.link.send("11111" + eol);
    EXPECT_TRUE(bad.link.wait("Too many wrong passwords.", 8000)) << bad.link.got;
    EXPECT_TRUE(bad.link.wait_eof(8000)) << "the session ends: " << bad.link.got;

    // The same call with another SSID is not asked again for a while.
    TypingUser again{.eol = eol};
    login_user(again.link, port, "DL2XYZ-1", 8000, "DB0TST", eol);
    std::string refused = again.say("SYSOP");
    EXPECT_NE(refused.find("Too many wrong passwords from DL2XYZ: try again in 1 min."), std::string::npos) << refused;
    EXPECT_EQ(refused.find("DB0TST> "), std::string::npos) << "no challenge: " << refused;

    ASSERT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop locked"));
    std::string pl = box.file("trace/pwlog.qvl");
    EXPECT_EQ(count_of(pl, "sysop failure"), 4u) << pl;   // one of DL1ABC, three of DL2XYZ
    EXPECT_TRUE(has_line(pl, "DL2XYZ via", "sysop: session ended after 3 wrong answers")) << pl;
    EXPECT_TRUE(has_line(pl, "DL2XYZ via", "sysop locked")) << pl;
    EXPECT_EQ(pl.find(pw.substr(0, 5)), std::string::npos) << pl;
}

INSTANTIATE_TEST_SUITE_P(Clients, PasswdGuessing, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
