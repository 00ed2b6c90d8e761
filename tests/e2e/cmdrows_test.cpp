// Commands of the user table as users meet them over the TCP link, typed with
// each line end a user's program may send: CD moves the current board (the
// prompt shows it), CP copies a message to another board as TRANSFER does,
// WLOG shows the quality log of a box, F> turns the session into user
// store-and-forward, and a six-character call stays the user's mailbox even
// where a board begins with it. The language file names each text by its
// number ("[87]").
#include "e2e/e2e.h"

#include <sys/stat.h>

namespace {
constexpr int MS = 10000;

class CmdRowsE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-basic"};
    int port = 0;

    void SetUp() override
    {
        // Short closing waits: a store-and-forward session ends at once.
        port = start_board_box(box, "dx 30 0\r\ncontest 30 0\r\npacket 30 0\r\npactor 30 0\r\nx 30 0\r\n"
                                    "packetrd 30 0\r\ndl1aaaxy 30 0\r\n",
                               {SHORT_TIMERS});
        ASSERT_NE(port, 0);
    }
    void login(TypingUser &u, const std::string &call)
    {
        u.eol = GetParam().bytes;
        login_user(u.link, port, call, MS, "DB0TST", u.eol);
    }
    // DL1AAA, whose home box this is, and DL2BBB, who sends him a message.
    void mail_for_dl1aaa(TypingUser &aaa, TypingUser &bbb, const std::string &subject, const std::string &text)
    {
        login(aaa, "DL1AAA");
        login(bbb, "DL2BBB");
        ASSERT_FALSE(HasFatalFailure());
        aaa.say("MYBBS DB0TST");
        send_message(bbb, "SP DL1AAA " + subject, {text});
    }
};

TEST_P(CmdRowsE2E, CdMovesTheCurrentBoard)
{
    TypingUser xyz, sys;
    login(xyz, "DL1XYZ");
    ASSERT_FALSE(HasFatalFailure());
    send_message(xyz, "SB DX Contest rules", {"Text of the rules"});

    std::string r = xyz.say("CD DX", "(DX)-->");
    EXPECT_EQ(r.find("[87]"), std::string::npos) << r;
    r = xyz.say("LIST");
    EXPECT_NE(r.find("Contest rules"), std::string::npos) << "LIST takes the current board: " << r;
    r = xyz.say("READ 1");
    EXPECT_NE(r.find("Text of the rules"), std::string::npos) << r;

    // Shortened, in lower case; a call is its mailbox; alone the own one.
    xyz.say("cd cont", "(CONTEST)-->");
    xyz.say("CD DL2ABC", "(DL2ABC)-->");
    xyz.say("CD", "(DL1XYZ)-->");

    // Not found: text 87 with the name, and the board stays.
    xyz.say("CD DX", "(DX)-->");
    r = xyz.say("CD NOSUCH", "(DX)-->");
    EXPECT_NE(r.find("[87]NOSUCH"), std::string::npos) << r;
    // Two boards begin so: said, and the board stays.
    r = xyz.say("CD PAC", "(DX)-->");
    EXPECT_NE(r.find("[169]"), std::string::npos) << r;
    EXPECT_EQ(r.find("[87]"), std::string::npos) << r;
    // A one-letter board is the sysop's.
    r = xyz.say("CD X", "(DX)-->");
    EXPECT_NE(r.find("[87]X"), std::string::npos) << r;
    login(sys, "G4SYS");
    ASSERT_FALSE(HasFatalFailure());
    sys.say("CD X", "(X)-->");
}

TEST_P(CmdRowsE2E, CpCopiesAsTransferDoes)
{
    TypingUser xyz, bad, sys;
    login(xyz, "DL1XYZ");
    login(sys, "G4SYS");
    ASSERT_FALSE(HasFatalFailure());
    send_message(xyz, "SB DX Contest rules", {"Text of the rules"});
    send_message(xyz, "SB DX Antennas", {"Text about antennas"});
    const std::string name = index_of(box, "info/dx")[0].substr(0, 7);

    std::string r = xyz.say("CP DX 1 > CONTEST");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    std::vector<std::string> contest = index_of(box, "info/contest");
    ASSERT_EQ(contest.size(), 1u);
    EXPECT_EQ(contest[0].substr(0, 7), name) << "the copy keeps the file name";
    EXPECT_EQ(index_of(box, "info/dx")[0][14], 'T');
    r = xyz.say("READ CONTEST 1");
    EXPECT_NE(r.find("Text of the rules"), std::string::npos) << r;

    // Errors change nothing: no target, the message's own board, the same
    // source again.
    std::string before = box.file("info/contest/list.qvl");
    r = xyz.say("CP DX 2");
    EXPECT_NE(r.find("[27]"), std::string::npos) << r;
    r = xyz.say("CP CONTEST 1 > CONTEST");
    EXPECT_NE(r.find("[31]"), std::string::npos) << r;
    r = xyz.say("CP DX 1 > CONTEST");
    EXPECT_NE(r.find("[31]"), std::string::npos) << r;
    EXPECT_EQ(box.file("info/contest/list.qvl"), before);

    // A user with status bit 8 is refused as for TRANSFER.
    login(bad, "DL3BAD");
    ASSERT_FALSE(HasFatalFailure());
    bad.say("BYE", "");
    ASSERT_TRUE(bad.link.wait_eof(MS));
    r = sys.say("SETUSER DL3BAD STATUS 8");
    EXPECT_EQ(r.find("[118]"), std::string::npos) << r;
    login(bad, "DL3BAD");
    ASSERT_FALSE(HasFatalFailure());
    for (const char *command : {"CP DX 2 > CONTEST", "TRANSFER DX 2 > CONTEST"}) {
        r = bad.say(command);
        EXPECT_NE(r.find(std::string("[81]") + command), std::string::npos) << r;
    }
    EXPECT_EQ(box.file("info/contest/list.qvl"), before);
}

TEST_P(CmdRowsE2E, WlogShowsAndSearchesTheQualityLogOfABox)
{
    mkdir((box.home + "/fwd/wlog").c_str(), 0755);
    box.put("fwd/wlog/r_db0par.qvl", "M DB0PAR DB0TST 03.03.24 12:00 (1709467200) 10 1   150   (3m/7g)\r\n"
                                     "M DB0PAR DB0TST 04.03.24 12:00 (1709553600) 10 1   32767 NO LINK\r\n");
    TypingUser u;
    login(u, "DL1XYZ");
    ASSERT_FALSE(HasFatalFailure());
    std::string r = u.say("WLOG DB0PAR");
    EXPECT_NE(r.find("(1709467200) 10 1   150   (3m/7g)\n"), std::string::npos) << r;
    EXPECT_NE(r.find("NO LINK\n"), std::string::npos) << r;
    r = u.say("wlog db0par no link");
    EXPECT_NE(r.find("NO LINK\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("(3m/7g)"), std::string::npos) << "only the matching line: " << r;

    // No log of that box: the file cannot be opened.
    r = u.say("WLOG DB0XYZ");
    EXPECT_NE(r.find("[172]"), std::string::npos) << r;
    // Only a call becomes part of the path.
    for (const char *line : {"WLOG", "WLOG ../x", "WLOG 3DA/..", "WLOG NOCALL"}) {
        r = u.say(line);
        EXPECT_NE(r.find("Syntax: WLOG <call>\n"), std::string::npos) << line << ": " << r;
    }
}

// What the box sends in a user store-and-forward session, up to `text`
// behind `from`.
std::string await(TypingUser &u, size_t from, const std::string &text)
{
    EXPECT_TRUE(u.link.wait_after(from, text, MS)) << text << " in: " << u.link.got.substr(from);
    return u.link.got.substr(from);
}

TEST_P(CmdRowsE2E, FwdPromptTurnsTheSessionIntoUserStoreAndForward)
{
    TypingUser aaa, bbb;
    ASSERT_NO_FATAL_FAILURE(mail_for_dl1aaa(aaa, bbb, "Waiting mail", "Collected by S&F"));
    ASSERT_EQ(index_of(box, "user/dl1aaa").size(), 1u);

    const std::string &eol = aaa.eol;
    aaa.link.got.clear();
    aaa.link.send("F>" + eol);
    std::string got = await(aaa, 0, "$]\n>\n");
    EXPECT_NE(got.find("\n[Quorvel-1.06-AB1D1FHMRW$]\n>\n"), std::string::npos) << got;
    size_t at = aaa.link.got.size();
    aaa.link.send("[TEST-1.0-H$]" + eol);
    await(aaa, at, ">\n");

    // Mail from the user's own call is taken, from another call refused.
    at = aaa.link.got.size();
    aaa.link.send("SP DL2BBB < DL1AAA $DL1AAA_S001" + eol);
    await(aaa, at, "OK\n");
    at = aaa.link.got.size();
    aaa.link.send("Sent by S&F" + eol + "text of the upload" + eol + "\x1a" + eol);
    await(aaa, at, ">\n");
    at = aaa.link.got.size();
    aaa.link.send("SP DL2BBB < DL9XXX $DL9XXX_S001" + eol);
    got = await(aaa, at, ">\n");
    EXPECT_EQ(got.rfind("NO", 0), 0u) << got;

    // The user's turn ends: the box hands over the mail of his mailbox.
    at = aaa.link.got.size();
    aaa.link.send("F>" + eol);
    got = await(aaa, at, "\n");
    EXPECT_EQ(got.rfind("SP DL1AAA < DL2BBB $", 0), 0u) << got;
    at = aaa.link.got.size();
    aaa.link.send("OK" + eol);
    got = await(aaa, at, "\x1a");
    EXPECT_NE(got.find("Waiting mail\nR:"), std::string::npos) << got;
    EXPECT_NE(got.find("\nCollected by S&F\n"), std::string::npos) << got;
    at = aaa.link.got.size();
    aaa.link.send(">" + eol);
    await(aaa, at, "***done");
    EXPECT_TRUE(aaa.link.wait_eof(MS)) << "the session ends with the exchange";

    std::string upload = messages_in(box, "user/dl2bbb");
    EXPECT_NE(upload.find("\r\nSent by S&F\r\n"), std::string::npos) << upload;
    EXPECT_NE(upload.find("X-Info: User S&F received from DL1AAA"), std::string::npos) << upload;
    EXPECT_NE(upload.find("text of the upload\r\n"), std::string::npos) << upload;
    EXPECT_EQ(upload.find("DL9XXX"), std::string::npos) << upload;
    std::vector<std::string> mine = index_of(box, "user/dl1aaa");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0][14], 'F') << "collected: " << mine[0];
}

TEST_P(CmdRowsE2E, FwdPromptAsksTheUploadPasswordAndWantsAnIdentifier)
{
    TypingUser u, v;
    login(u, "DL3PWD");
    ASSERT_FALSE(HasFatalFailure());
    u.say("ALTER PW Geheim12");
    u.say("ALTER LOGINPWTYPE INACTIVE");   // no question at the next login

    // With a password the box's identifier carries its question; an answer
    // without the password is refused and the session ends.
    u.link.got.clear();
    u.link.send("F>" + u.eol);
    std::string got = await(u, 0, "\n>\n");
    size_t sid = got.find("[Quorvel-1.06-AB1D1FHMRW$] ");
    ASSERT_NE(sid, std::string::npos) << got;
    size_t at = u.link.got.size();
    u.link.send("[TEST-1.0-H$]" + u.eol);
    await(u, at, "*** password expected");
    EXPECT_TRUE(u.link.wait_eof(MS));

    // The right characters let it in.
    login(v, "DL3PWD");
    ASSERT_FALSE(HasFatalFailure());
    v.link.got.clear();
    v.link.send("F>" + v.eol);
    got = await(v, 0, "\n>\n");
    sid = got.find("$] ");
    ASSERT_NE(sid, std::string::npos) << got;
    std::istringstream positions(got.substr(sid + 3, got.find('\n', sid) - sid - 3));
    std::string answer, pw = "Geheim12";
    for (int p; positions >> p;)
        answer += pw.at((size_t)p - 1);
    ASSERT_EQ(answer.size(), 5u) << got;
    at = v.link.got.size();
    v.link.send("[TEST-1.0-H$] xx" + answer + "yy" + v.eol);
    got = await(v, at, ">\n");
    EXPECT_EQ(got.find("***"), std::string::npos) << got;
    at = v.link.got.size();
    v.link.send("SP DL2BBB < DL3PWD $DL3PWD_S001" + v.eol);
    await(v, at, "OK\n");
    v.link.close();

    // No identifier within eight lines: the session ends.
    TypingUser w;
    login(w, "DL4NOS");
    ASSERT_FALSE(HasFatalFailure());
    w.link.got.clear();
    w.link.send("F>" + w.eol);
    await(w, 0, "$]\n>\n");
    std::string lines;
    for (int i = 0; i < 8; i++)
        lines += "DIR" + w.eol;
    w.link.send(lines);
    EXPECT_TRUE(w.link.wait_eof(MS)) << w.link.got;
    EXPECT_EQ(w.link.got.find("-->", w.link.got.find("$]")), std::string::npos) << "no command ran: " << w.link.got;
}

TEST_P(CmdRowsE2E, FwdPromptLeavesTheSysopRightsOfALinkBehind)
{
    // G4SYS is a sysop on every link here: a one-letter board takes his bulletin.
    TypingUser sys;
    login(sys, "G4SYS");
    ASSERT_FALSE(HasFatalFailure());
    send_message(sys, "SB X Typed", {"by the sysop"});
    ASSERT_EQ(index_of(box, "info/x").size(), 1u);

    // In user store-and-forward he is a user like any other: the forward
    // login would not have given him the rights either.
    sys.link.got.clear();
    sys.link.send("F>" + sys.eol);
    await(sys, 0, "$]\n>\n");
    size_t at = sys.link.got.size();
    sys.link.send("[TEST-1.0-H$]" + sys.eol);
    await(sys, at, ">\n");
    at = sys.link.got.size();
    sys.link.send("SB X < G4SYS $G4SYS_X0001" + sys.eol);
    std::string got = await(sys, at, ">\n");
    EXPECT_EQ(got.rfind("NO", 0), 0u) << got;
    EXPECT_EQ(index_of(box, "info/x").size(), 1u);
}

TEST_P(CmdRowsE2E, ASixCharacterCallStaysAMailboxBesideALongerBoard)
{
    TypingUser aaa, bbb;
    ASSERT_NO_FATAL_FAILURE(mail_for_dl1aaa(aaa, bbb, "Personal", "For DL1AAA only"));
    EXPECT_EQ(index_of(box, "user/dl1aaa").size(), 1u) << box.file("trace/syslog.qvl");
    EXPECT_TRUE(index_of(box, "info/dl1aaaxy").empty()) << "no personal mail in the public board";
    std::string r = aaa.say("READ DL1AAA 1");
    EXPECT_NE(r.find("For DL1AAA only"), std::string::npos) << r;

    // A board name cut to six characters still finds its board; a board of
    // that name stays itself.
    send_message(bbb, "SB CONTES Cut name", {"goes to CONTEST"});
    send_message(bbb, "SB PACKET Equal name", {"stays on PACKET"});
    EXPECT_EQ(index_of(box, "info/contest").size(), 1u);
    EXPECT_EQ(index_of(box, "info/packet").size(), 1u);
    EXPECT_TRUE(index_of(box, "info/packetrd").empty());
}

INSTANTIATE_TEST_SUITE_P(LineEnds, CmdRowsE2E, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
