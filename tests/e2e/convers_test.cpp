// Talk over the link as users meet it, with each line end a client sends:
// single lines to one call and to everybody, the talk loop with its "/"
// commands and "!" commands, lines from others shown inside the loop, and the
// new-mail notice that an idle user sees.
#include "e2e/talkbox.h"

namespace {
// Adds nothing to TalkBox; the name of its own groups the tests, which run once for each line end
// and pass it to every login through eol().
class ConversE2E : public TalkBox {};
FOR_EACH_LINE_END(ConversE2E);

TEST_P(ConversE2E, TalkLinesReachTheIdleReceiverOnly)
{
    START_BOX();
    LOGIN(a, "DL1ABC", eol());
    LOGIN(b, "DL2XYZ", eol());
    LOGIN(c, "DL3CCC", eol());

    std::string r = a->cmd("TALK DL2XYZ hello");
    EXPECT_TRUE(b->wait("*DL1ABC*: hello\n")) << b->text();
    // Error lines start with "***", as for DL9QQQ below, so their absence shows the line was
    // accepted.
    EXPECT_EQ(r.find("***"), std::string::npos) << "only the prompt: " << r;

    a->cmd("TALK ALL hi");
    EXPECT_TRUE(b->wait("*DL1ABC*: hi\n")) << b->text();
    EXPECT_TRUE(c->wait("*DL1ABC*: hi\n")) << c->text();
    // Checked after b and c have the line, so the broadcast is already out; a pass takes the full
    // 1000 ms.
    EXPECT_FALSE(a->wait("*DL1ABC*: hi", 1000)) << "not to the sender: " << a->text();

    r = a->cmd("TALK DL9QQQ x");
    EXPECT_NE(r.find("*** DL9QQQ: user not logged on.\n"), std::string::npos) << r;
    r = a->cmd("TALK #1 x");
    EXPECT_NE(r.find("[78]TALK\n"), std::string::npos) << r;
}

TEST_P(ConversE2E, TheTalkLoopTakesCommandsAndShowsWhatOthersSend)
{
    START_BOX();
    LOGIN(a, "DL1ABC", eol());
    LOGIN(b, "DL2XYZ", eol());

    EXPECT_NE(a->cmd("CONVERS DL2XYZ", "[75]").find("[75]CONVERS DL2XYZ\n"), std::string::npos) << a->text();
    std::string r = a->cmd("/X", "!<cmd>");
    EXPECT_NE(r.find("/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n"), std::string::npos) << r;
    r = a->cmd("/T DL9QQQ", "logged on.");
    EXPECT_NE(r.find("*** DL9QQQ: user not logged on.\n"), std::string::npos) << r;
    // Without a leading "/" or "!" this is talk text. It must still reach DL2XYZ, set by CONVERS,
    // although the "/T" just before named a user who is not logged on.
    a->send("the next line");
    EXPECT_TRUE(b->wait("*DL1ABC*: the next line\n")) << "the target is kept: " << b->text();

    b->cmd("TALK DL1ABC back");
    EXPECT_TRUE(a->wait("*DL2XYZ*: back\n")) << "shown inside the loop: " << a->text();
    r = a->cmd("/W", "DL2XYZ  via");
    EXPECT_NE(r.find("DL2XYZ"), std::string::npos) << "the user list: " << r;

    // Waiting for "[75]" shows that the refusal leads back into the loop and does not end it.
    r = a->cmd("!QUIT", "[75]");
    EXPECT_NE(r.find("[81]QUIT\n"), std::string::npos) << "refused in convers: " << r;
    EXPECT_NE(r.find("[75]CONVERS DL2XYZ\n"), std::string::npos) << r;
    r = a->cmd("!TIME", "[75]");
    EXPECT_NE(r.find(" 20"), std::string::npos) << "a command through '!': " << r;
    r = a->cmd("/Q");
    EXPECT_NE(r.find("[76]CONVERS\n"), std::string::npos) << r;
    EXPECT_NE(r.find("-->"), std::string::npos) << "back at the prompt: " << r;
    r = a->cmd("TALK DL2XYZ still here");
    EXPECT_TRUE(b->wait("*DL1ABC*: still here\n")) << b->text();
}

TEST_P(ConversE2E, AnIdleUserSeesTheNewMailNoticeAndItsDirectoryLine)
{
    START_BOX();
    LOGIN(a, "DL1ABC", eol());
    LOGIN(b, "DL2XYZ", eol());
    a->cmd("MYBBS DB0TST");
    b->cmd("MYBBS DB0TST");
    // DL2XYZ stores a mail: its current board follows it to DL1ABC's mailbox.
    b->cmd("SP DL1ABC first", "[6]");
    std::string r = b->cmd("text" + eol() + "/EX");
    EXPECT_NE(r.find("(DL1ABC)-->"), std::string::npos) << r;

    // Drops what b got so far, since an earlier prompt could satisfy the wait below before the
    // notice has come.
    b->c.got.clear();
    a->cmd("SP DL2XYZ a mail for you", "[6]");
    a->cmd("hello" + eol() + "/EX");
    // The prompt marks the end of the output, so the copy taken next must already hold the notice
    // and the directory line.
    ASSERT_TRUE(b->wait("(DL2XYZ)-->")) << b->text();
    std::string t = b->text();
    size_t n = t.find("*SYSTEM*: [9]DL1ABC 1\n");
    EXPECT_NE(n, std::string::npos) << t;
    // Searching from n demands that the directory line follows the notice; if the notice is
    // missing, n is npos and this check fails too.
    EXPECT_NE(t.find("a mail for you", n), std::string::npos) << "the directory line: " << t;
}
} // namespace
