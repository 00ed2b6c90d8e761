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

// The 128-byte lines of an index in the box's home.
std::vector<std::string> index_of(const Box &box, const std::string &dir)
{
    std::string all = box.file(dir + "/list.qvl");
    std::vector<std::string> v;
    for (size_t at = 0; at + 128 <= all.size(); at += 128)
        v.push_back(all.substr(at, 128));
    return v;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// The message files (7-character names) of a directory.
std::vector<std::string> message_files(const Box &box, const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7)
            v.push_back(e);
    return v;
}

class MsgTransferE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-basic"};
    int port = 0;

    void SetUp() override
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\n");
        box.put("msg/messages.gb", bracket_language());
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.put("bulletin.qvl", "dx 30 0\r\ncontest 30 0\r\n");
        mkdir((box.home + "/info").c_str(), 0755);
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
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
    // A message: the send command, then its text lines and the end mark.
    static std::string send(TypingUser &u, const std::string &command, const std::vector<std::string> &text)
    {
        u.say(command, "[6]");
        std::string all;
        for (const std::string &l : text)
            all += l + u.eol;
        return u.say(all + "/EX");
    }
};

TEST_P(MsgTransferE2E, BulletinToAnotherBoardAndBack)
{
    TypingUser xyz, sys;
    login(xyz, "DL1XYZ");
    ASSERT_FALSE(HasFatalFailure());
    send(xyz, "SB DX Contest rules", {"Text of the rules", "second line"});
    send(xyz, "SB DX Antennas", {"Text about antennas"});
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
    send(xyz, "SP DL2ABC Meeting", {"See you on Sunday", "/ack"});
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
