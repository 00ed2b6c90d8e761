// User settings as users meet them over the TCP link: mail to a user whom the
// box does not know is refused until that user has told the box his home BBS;
// his name then appears in the settings and in the answer to the sender.
#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

// The answer to a line, up to the answer to the marker command WALL behind it
// (the settings show the prompt text, so "-->" cannot end an answer).
std::string cmd(LinkClient &u, const std::string &line) { return u.command(line + "\rWALL", "Usage: WALL", MS); }

TEST(AlterE2E, HomeBbsAndNameMakeAUserKnown)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);

    LinkClient sender(LinkClient::cr_to_lf);
    login_user(sender, port, "DL2XYZ");
    std::string r = sender.command("SP DL1ABC hi", "-->", MS);
    EXPECT_NE(r.find("No, user unknown"), std::string::npos) << r;

    LinkClient user(LinkClient::cr_to_lf);
    login_user(user, port, "DL1ABC");
    // The box completes its own call from the home-address table.
    r = cmd(user, "MYBBS db0tst");
    EXPECT_NE(r.find("Home BBS DB0TST.#BAY.DEU.EU set.\n"), std::string::npos) << r;
    r = cmd(user, "NAME otto");
    EXPECT_NE(r.find("Name: Otto\n"), std::string::npos) << r;
    r = cmd(user, "ALTER LINES 0");
    EXPECT_NE(r.find("Paging off.\n"), std::string::npos) << r;
    r = cmd(user, "ALTER");
    EXPECT_NE(r.find("Settings of DL1ABC:\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Home BBS......(A F).@DB0TST.#BAY.DEU.EU ("), std::string::npos) << r;
    EXPECT_NE(r.find("Name..........(A N).Otto\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Lines.........(A LI).0\n"), std::string::npos) << r;

    // Now the box knows where DL1ABC lives: the mail is taken.
    sender.got.clear();
    sender.send("SP DL1ABC hi\r");
    ASSERT_TRUE(sender.wait("Enter the text for DL1ABC", MS)) << sender.got;
    EXPECT_NE(sender.got.find("(Otto)"), std::string::npos) << "the name in the answer: " << sender.got;
    sender.send("hello\r/EX\r");
    ASSERT_TRUE(sender.wait_after(sender.got.find("Enter the text"), "-->", MS)) << sender.got;
    EXPECT_TRUE(box.wait_for([&] { return box.file("user/dl1abc/list.qvl").size() == 128; }));

    // Another user sees the settings without the private lines.
    r = cmd(sender, "USERS DL1ABC");
    EXPECT_NE(r.find("Name..........(A N).Otto\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Status"), std::string::npos) << r;
}

// A new user whose call has no listed language prefix and who has not told his
// home BBS yet reads words where these are missing, at login and in ALTER.
TEST(AlterE2E, MissingHomeBbsAndLanguageReadAsWords)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient user(LinkClient::cr_to_lf);
    ASSERT_TRUE(user.open(port, 3000));
    ASSERT_TRUE(user.wait("Callsign : ", MS)) << user.got;
    user.send("ZS6ABC DB0TST\r");
    // The login command DIR of a new user lists his empty mailbox.
    ASSERT_TRUE(user.wait("-->", MS)) << user.got;
    EXPECT_NE(user.got.find("No messages in ZS6ABC (home BBS unknown).\n"), std::string::npos) << user.got;
    std::string r = cmd(user, "ALTER");
    EXPECT_NE(r.find("Home BBS......(A F). not set\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Language......(A SP).GB (not chosen)\n"), std::string::npos) << r;
    for (const char *placeholder : {"???", "??", ".?\n"})
        EXPECT_EQ(r.find(placeholder), std::string::npos) << placeholder << " in\n" << r;
    EXPECT_EQ(user.got.find("???"), std::string::npos) << user.got;
}
} // namespace

namespace {
// The answer to a home BBS says what became of it. With option -L the address
// is stored as typed, when it is a mailbox call; a call with an SSID is no
// home BBS and is turned away, the stored one kept. Without -L the SSID is cut
// off and the call taken.
class HomeBbsAnswer : public ::testing::TestWithParam<LineEnd> {};

TEST_P(HomeBbsAnswer, SaysWhatWasStored)
{
    const std::string eol = GetParam().bytes;
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    TypingUser u;
    u.eol = eol;
    login_user(u.link, port, "DL1ABC", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    const struct {
        const char *line, *answer, *stored;
    } cases[] = {
        {"ALTER FORWARD -L DB0XYZ", "Home BBS DB0XYZ set.\n", "@DB0XYZ ("},
        {"ALTER FORWARD -L DB0X-5", "That home BBS is not accepted.\n", "@DB0XYZ ("},
        {"MYBBS -L DB0X-5.#BAY.DEU.EU", "That home BBS is not accepted.\n", "@DB0XYZ ("},
        {"ALTER FORWARD DB0X-5", "Home BBS DB0X set.\n", "@DB0X ("},
    };
    for (const auto &c : cases) {
        std::string r = u.say(c.line + eol + "WALL", "Usage: WALL");
        EXPECT_NE(r.find(c.answer), std::string::npos) << c.line << ":\n" << r;
        EXPECT_EQ(r.find("DB0X-5 set"), std::string::npos) << c.line << ":\n" << r;
        r = u.say("ALTER" + eol + "WALL", "Usage: WALL");
        EXPECT_NE(r.find("Home BBS......(A F)." + std::string(c.stored)), std::string::npos) << c.line << ":\n" << r;
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, HomeBbsAnswer, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
