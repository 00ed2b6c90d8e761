// TRANSFER over the TCP link, as new users and the sysop meet it: a bulletin
// moved to another board and back, the refusals, the sysop's purge of the
// old copies; a personal message moved to another mailbox by its addressee
// and by its sender, with the new-mail notice, an acknowledgement that stays
// where it is, and a binary part that reads the same from the copy. Typed with
// each line end a user's program may send. The language file names each text
// by its number ("[29]").
#include "e2e/e2e.h"

#include <sys/stat.h>

namespace {
constexpr int MS = 10000;

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

class MsgTransferE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-basic"};
    int port = 0;

    void SetUp() override
    {
        port = start_board_box(box, "dx 30 0\r\ncontest 30 0\r\n");
        ASSERT_NE(port, 0);
    }
    // A user logged in with the test's line end; one who receives mail here
    // gives this box as his home box.
    void login(TypingUser &u, const std::string &call, bool home_here = true)
    {
        u.eol = GetParam().bytes;
        login_user(u.link, port, call, MS, "DB0TST", u.eol);
        if (home_here)
            u.say("MYBBS DB0TST");
    }
    // The new-mail notice of the subject with its own prompt, seen to its end,
    // so that the next command's answer is not taken for it.
    static void notice_seen(TypingUser &u, const std::string &subject)
    {
        ASSERT_TRUE(u.link.wait(subject, MS)) << u.link.got;
        ASSERT_TRUE(u.link.wait_after(u.link.got.find(subject), "-->", MS)) << u.link.got;
    }
};

TEST_P(MsgTransferE2E, BulletinToAnotherBoardAndBack)
{
    TypingUser xyz, sys;
    login(xyz, "DL1XYZ");
    ASSERT_FALSE(HasFatalFailure());
    send_message(xyz, "SB DX Contest rules", {"Text of the rules", "second line"});
    send_message(xyz, "SB DX Antennas", {"Text about antennas"});
    std::vector<std::string> dx = index_of(box, "info/dx");
    ASSERT_EQ(dx.size(), 2u);
    const std::string name = dx[0].substr(0, 7), bid = dx[0].substr(38, 12);

    std::string r = xyz.say("TRANSFER DX 1 > CONTEST");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    std::string copy = box.file("info/contest/" + lower(name));
    ASSERT_FALSE(copy.empty()) << "the copy keeps the file name";
    EXPECT_EQ(copy.substr(0, 12), "DX < DL1XYZ ") << copy;
    EXPECT_NE(copy.substr(0, copy.find('\r')).find("$" + bid), std::string::npos) << copy;
    EXPECT_EQ(copy.find("X-Transfer"), std::string::npos) << copy;
    EXPECT_EQ(index_of(box, "info/dx")[0][14], 'T');

    r = xyz.say("CHECK");
    EXPECT_EQ(count_of(r, "Contest rules"), 1) << r;
    EXPECT_NE(r.find("    2 DL1XYZ > CONTEST"), std::string::npos) << "the old check number: " << r;
    r = xyz.say("READ CONTEST 1");
    EXPECT_NE(r.find("Text of the rules\nsecond line\n"), std::string::npos) << r;

    // Refused, nothing changed: the same source again, a message to its own board.
    std::string contest_before = box.file("info/contest/list.qvl");
    r = xyz.say("TRANSFER DX 1 > CONTEST");
    EXPECT_NE(r.find("[31]"), std::string::npos) << r;
    r = xyz.say("TRANSFER CONTEST 1 > CONTEST");
    EXPECT_NE(r.find("[31]"), std::string::npos) << r;
    EXPECT_EQ(box.file("info/contest/list.qvl"), contest_before);

    // Back to DX: a copy of its own beside the 'T' original; the sysop's purge
    // takes both old copies.
    r = xyz.say("TRANSFER CONTEST 1 > DX");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    login(sys, "G4SYS");
    ASSERT_FALSE(HasFatalFailure());
    sys.say("PURGE DX CONTEST");
    EXPECT_TRUE(box.wait_for([&] {
        return message_files(box, "info/dx").size() == 2 && message_files(box, "info/contest").empty();
    }, 30000)) << box.file("trace/syslog.qvl");
    r = xyz.say("CHECK");
    EXPECT_EQ(count_of(r, "Contest rules"), 1) << r;
    EXPECT_NE(r.find("    1 DL1XYZ > DX"), std::string::npos) << "new on DX: " << r;
    r = xyz.say("READ DX 2");
    EXPECT_NE(r.find("Text of the rules\nsecond line\n"), std::string::npos) << r;
}

TEST_P(MsgTransferE2E, PersonalMessageToAnotherMailbox)
{
    TypingUser xyz, abc, zzz;
    login(xyz, "DL1XYZ", false);   // his acknowledgement is stored here
    login(abc, "DL2ABC");
    login(zzz, "DL3ZZZ");
    ASSERT_FALSE(HasFatalFailure());
    abc.link.got.clear();
    send_message(xyz, "SP DL2ABC Meeting", {"See you on Sunday", "/ack"});
    notice_seen(abc, "Meeting");
    std::vector<std::string> mine = index_of(box, "user/dl2abc");
    ASSERT_EQ(mine.size(), 1u);
    const std::string oldbid = mine[0].substr(38, 12);

    // The addressee moves it on.
    zzz.link.got.clear();
    std::string r = abc.say("TRANSFER DL2ABC 1 > DL3ZZZ");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    ASSERT_TRUE(zzz.link.wait("CP DL2ABC: Meeting", MS)) << zzz.link.got;
    EXPECT_NE(zzz.link.got.find("*SYSTEM*: [9]"), std::string::npos) << "the new-mail notice: " << zzz.link.got;
    std::vector<std::string> theirs = index_of(box, "user/dl3zzz");
    ASSERT_EQ(theirs.size(), 1u);
    std::string copy = box.file("user/dl3zzz/" + lower(theirs[0].substr(0, 7)));
    EXPECT_EQ(copy.find("$" + oldbid), std::string::npos) << "a new BID: " << copy;
    EXPECT_NE(copy.find("\r\nCP DL2ABC: Meeting\r\nR:"), std::string::npos) << copy;
    EXPECT_EQ(count_of(copy, "R:"), 1) << copy;
    EXPECT_NE(copy.find(" by DL2ABC @ DB0TST.#BAY.DEU.EU\r\nX-Original-Date: "), std::string::npos) << copy;
    EXPECT_NE(copy.find("\r\nX-Originally From: DL1XYZ @ DB0TST.#BAY.DEU.EU"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\r\nX-Originally To:   DL2ABC"), std::string::npos) << copy;
    r = zzz.say("READ DL3ZZZ 1");
    EXPECT_NE(r.find("X-Transfer: "), std::string::npos) << r;
    EXPECT_NE(r.find("See you on Sunday\n"), std::string::npos) << r;

    // Moved by its sender, the subject stays.
    r = xyz.say("TRANSFER DL2ABC 1 > DL3ZZZ");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    theirs = index_of(box, "user/dl3zzz");
    ASSERT_EQ(theirs.size(), 2u);
    copy = box.file("user/dl3zzz/" + lower(theirs[1].substr(0, 7)));
    EXPECT_NE(copy.find("\r\nMeeting\r\nR:"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("X-Originally"), std::string::npos) << copy;

    // The acknowledgement in the sender's mailbox is not moved.
    ASSERT_TRUE(box.wait_for([&] { return index_of(box, "user/dl1xyz").size() == 1; }))
        << "no acknowledgement: " << box.file("trace/syslog.qvl");
    std::string acks = box.file("user/dl1xyz/list.qvl");
    r = xyz.say("TRANSFER DL1XYZ 1 > DL3ZZZ");
    EXPECT_NE(r.find("[31]"), std::string::npos) << r;
    EXPECT_EQ(box.file("user/dl1xyz/list.qvl"), acks);
    EXPECT_EQ(index_of(box, "user/dl3zzz").size(), 2u);
}

TEST_P(MsgTransferE2E, BinaryPartReadsTheSameFromTheCopy)
{
    TypingUser xyz, abc, zzz;
    login(xyz, "DL1XYZ");
    login(abc, "DL2ABC");
    login(zzz, "DL3ZZZ");
    ASSERT_FALSE(HasFatalFailure());
    // A picture uploaded with AutoBIN after a line of text; Ctrl-Z among its bytes.
    const std::string bytes = std::string("GIF89a\x01\x02\x1a\x7f\x80\xfe", 12);
    abc.link.got.clear();
    xyz.say("SP DL2ABC picture", "[6]");
    xyz.say("A picture follows" + xyz.eol + "#BIN#12#$585DBF7D#logo.gif", "#OK#");
    xyz.link.got.clear();
    xyz.link.send(bytes);
    ASSERT_TRUE(xyz.link.wait("-->", MS)) << xyz.link.got;
    notice_seen(abc, "picture");

    auto read_binary = [&](TypingUser &u, const std::string &what) {
        u.say("READ " + what, "#BIN#");
        std::string got = u.say("#OK#", "-->");
        return got;
    };
    std::string original = read_binary(abc, "DL2ABC 1");
    std::string r = abc.say("TRANSFER DL2ABC 1 > DL3ZZZ");
    EXPECT_NE(r.find("[29]"), std::string::npos) << r;
    std::string copied = read_binary(zzz, "DL3ZZZ 1");
    EXPECT_NE(copied.find(bytes), std::string::npos) << copied;
    size_t tx = original.find("BIN-TX OK"), txc = copied.find("BIN-TX OK");
    ASSERT_NE(tx, std::string::npos) << original;
    ASSERT_NE(txc, std::string::npos) << copied;
    EXPECT_EQ(copied.substr(txc, 22), original.substr(tx, 22)) << "the same CRC";
}

INSTANTIATE_TEST_SUITE_P(LineEnds, MsgTransferE2E, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
