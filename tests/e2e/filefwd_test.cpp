// Forward files with the real program: the box ZZ0XFA (quorvel-mdpw) has the
// partner ZZ0XFB, which has no path and serves WW. The sysop G4SYS (through
// asysop.qvl) exports what users stored over the link into files and imports
// the partner's files with FWDEXPORT and FWDIMPORT; a partner whose path
// begins with "FILE:" is served through fwd/import and fwd/export by SF. The
// language file names each text by its number ("[172]").
#include "e2e/e2e.h"

#include <ctime>
#include <sys/stat.h>

namespace {
constexpr int MS = 10000;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The files of a board or mailbox directory whose text holds `part`, joined.
std::string messages_with(const Box &box, const std::string &dir, const std::string &part)
{
    std::string all;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7) {
            std::string m = box.file(dir + "/" + e);
            if (m.find(part) != std::string::npos)
                all += m;
        }
    return all;
}

// The live lines of a queue file (deleted lines begin with a blank).
int live_lines(const std::string &queue)
{
    int n = 0;
    for (const std::string &l : lines_of(queue))
        if (!l.empty() && l[0] != ' ' && l[0] != '\r')
            n++;
    return n;
}

// The line of a partner in STATUS F.
std::string status_line(const std::string &status, const std::string &call)
{
    for (const std::string &l : lines_of(status))
        if (l.rfind(call, 0) == 0)
            return l;
    return "";
}

class FileFwdE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-mdpw"};
    int port = 0;
    TypingUser user, sys;

    // Starts the box with its fwd.qvl and further init.qvl lines; the files
    // of `files` are put into the home first.
    void start(const std::string &fwdqvl, const std::string &init_extra = "",
               const std::vector<std::pair<std::string, std::string>> &files = {})
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress ZZ0XFA.#BAY.DEU.EU\r\nmycall ZZ0XFA\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\nfwdtrace 1\r\npcisutc 1\r\n" +
                                init_extra);
        std::string texts = bracket_language();
        texts.replace(texts.find("\"[172]\\n\""), 9, "\"[172]%s\\n\"");
        texts.replace(texts.find("\"[188]\\n\""), 9, "\"[188]%c\\n\"");
        box.put("msg/messages.gb", texts);
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.put("bulletin.qvl", "test 30 0\r\nnews 30 0\r\nlongbord 30 0\r\n");
        box.put("fwd.qvl", fwdqvl);
        for (const char *d : {"/info", "/info/test", "/info/news", "/info/longbord", "/fwd", "/fwd/import"})
            mkdir((box.home + d).c_str(), 0755);
        for (const auto &f : files)
            box.put(f.first, f.second);
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
        login(user, "DL2XYZ");
        login(sys, "G4SYS");
    }
    void login(TypingUser &u, const std::string &call)
    {
        u.eol = GetParam().bytes;
        ASSERT_TRUE(u.link.open(port, 3000));
        ASSERT_TRUE(u.link.wait("Callsign : ", MS)) << u.link.got;
        u.link.send(call + " ZZ0XFA" + u.eol);
        ASSERT_TRUE(u.link.wait("-->", MS)) << call << ": " << u.link.got;
    }
    // The user's bulletin: the send line, the subject asked for, one line.
    void bulletin(const std::string &line, const std::string &subject, const std::string &text)
    {
        user.say(line, "[4]");
        user.say(subject, "[6]");
        user.say(text + user.eol + "/EX");
    }
    // The body of a stored message from its line 5 on, with LF line ends.
    static std::string body_of(const std::string &message)
    {
        std::vector<std::string> l = lines_of(message);
        std::string s;
        for (size_t i = 4; i < l.size(); i++) {
            std::string x = l[i];
            if (!x.empty() && x.back() == '\r')
                x.pop_back();
            s += x + "\n";
        }
        return s;
    }
    // ZZ0XFC has the path `path`; a bulletin is queued for it and `import`
    // holds a message of it; the sysop's SF serves it.
    void file_partner(const std::string &path, const std::string &import, const std::string &exported,
                      const std::string &offer)
    {
        start("ZZ0XFB\r\n WW\r\nZZ0XFC - " + path + "\r\n -D WW\r\n", "",
              {{import, "SB NEWS @ WW < ZZ9QRS $4730_ZZ0XFC\nFrom the file\nits text\n/EX\n"}});
        if (HasFatalFailure())
            return;
        bulletin("SB LONGBORD @ WW", "Long", "For the file partner");
        ASSERT_TRUE(box.wait_for([&] { return live_lines(box.file("fwd/i_zz0xfc.qvl")) == 1; }));
        std::string r = sys.say("SF ZZ0XFC");
        EXPECT_TRUE(box.wait_for([&] { return !box.file(exported).empty(); }, 20000)) << r;
        EXPECT_EQ(box.file(exported).rfind(offer + " @ WW < DL2XYZ $", 0), 0u) << box.file(exported);
        EXPECT_TRUE(box.wait_for([&] { return !messages_with(box, "info/news", "From the file").empty(); }));
        // The entry goes once the message is in the file.
        EXPECT_TRUE(box.wait_for([&] { return live_lines(box.file("fwd/i_zz0xfc.qvl")) == 0; }))
            << box.file("fwd/i_zz0xfc.qvl");
        EXPECT_NE(box.file("trace/t_zz0xfc.qvl").find("fwdimport - end"), std::string::npos);
    }
};

TEST_P(FileFwdE2E, SysopExportsQueuedMailAndImportsThePartnersFile)
{
    start("ZZ0XFB\r\n WW\r\n");
    if (HasFatalFailure())
        return;
    // Bad commands: the answer, nothing else.
    std::string r = sys.say("FWDEXPORT ZZ0XFB");
    EXPECT_NE(r.find("Syntax: FWDEXPORT [-<option>] <partner_call> <file>\n"), std::string::npos) << r;
    r = sys.say("FWDEXPORT -X ZZ0XFB out.txt");
    EXPECT_NE(r.find("[188]X\n"), std::string::npos) << r;
    r = sys.say("FWDIMPORT ZZ9ZZZ in.txt");
    EXPECT_NE(r.find("\"ZZ9ZZZ\" not found in fwd.qvl.\n"), std::string::npos) << r;
    r = sys.say("FWDIMPORT ZZ0XFB none.txt");
    EXPECT_NE(r.find("Importing forward-file from ZZ0XFB (file none.txt)\n[172]none.txt\n"), std::string::npos) << r;
    EXPECT_FALSE(exists(box.home + "/out.txt"));

    bulletin("SB TEST @ WW", "Test", "One line of the bulletin");
    ASSERT_TRUE(box.wait_for([&] { return live_lines(box.file("fwd/i_zz0xfb.qvl")) == 1; }))
        << box.file("fwd/i_zz0xfb.qvl");
    std::string before = status_line(sys.say("STATUS F"), "ZZ0XFB");
    ASSERT_FALSE(before.empty());

    // An export file that cannot be made: the bulletin stays queued and the
    // partner's figures and quality log stay as they were.
    r = sys.say("FWDEXPORT ZZ0XFB nodir/bull.fwd");
    EXPECT_NE(r.find("[172]nodir/bull.fwd\n"), std::string::npos) << r;
    EXPECT_EQ(live_lines(box.file("fwd/i_zz0xfb.qvl")), 1);
    EXPECT_EQ(status_line(sys.say("STATUS F"), "ZZ0XFB"), before);
    EXPECT_FALSE(exists(box.home + "/fwd/wlog/r_zz0xfb.qvl"));

    r = sys.say("FWDEXPORT ZZ0XFB bull.fwd");
    EXPECT_NE(r.find("Exporting forward-file for ZZ0XFB (file bull.fwd)\n"), std::string::npos) << r;
    std::string message = messages_with(box, "info/test", "One line of the bulletin");
    ASSERT_FALSE(message.empty());
    std::string bid = lines_of(message)[0];
    bid = bid.substr(bid.rfind('$') + 1);
    bid = bid.substr(0, bid.find_first_of(" \r"));
    ASSERT_FALSE(bid.empty()) << message;
    std::string exported = box.file("bull.fwd");
    EXPECT_EQ(exported, "SB TEST @ WW < DL2XYZ $" + bid + "\nTest\n" + body_of(message) + "/EX\n");
    EXPECT_NE(body_of(message).find("One line of the bulletin\n"), std::string::npos) << message;
    std::string after = status_line(sys.say("STATUS F"), "ZZ0XFB");
    EXPECT_NE(after, before);
    EXPECT_EQ(live_lines(box.file("fwd/i_zz0xfb.qvl")), 0);
    EXPECT_EQ(box.file("fwd/wlog/r_zz0xfb.qvl").rfind("F ", 0), 0u) << box.file("fwd/wlog/r_zz0xfb.qvl");
    // Nothing is queued any more: a second export adds nothing.
    sys.say("FWDEXPORT ZZ0XFB bull.fwd");
    EXPECT_EQ(box.file("bull.fwd"), exported);

    // The partner's file, CR LF line ends, a Ctrl-Z ending the first text.
    box.put("in.txt", "SB NEWS @ WW < ZZ9QRS $4711_ZZ0XFB\r\nFirst\r\nline\r\n\x1a\r\n"
                      "SP DL2XYZ < ZZ9QRS $4712_ZZ0XFB\r\nSecond\r\nhello\r\n/EX\r\n");
    r = sys.say("FWDIMPORT ZZ0XFB in.txt");
    EXPECT_NE(r.find("Importing forward-file from ZZ0XFB (file in.txt)\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Import terminated"), std::string::npos) << r;
    std::string first = messages_with(box, "info/news", "First");
    std::string second = messages_with(box, "user/dl2xyz", "Second");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(lines_of(body_of(first)).back(), "line") << first;
    EXPECT_EQ(lines_of(body_of(second)).back(), "hello") << second;
    EXPECT_EQ(first.find("\r\r"), std::string::npos);
    EXPECT_EQ(second.find("\r\r"), std::string::npos);
    EXPECT_NE(box.file("info/news/list.qvl").find("ZZ0XFB"), std::string::npos) << "forwarded by the partner";
    EXPECT_NE(box.file("user/dl2xyz/list.qvl").find("ZZ0XFB"), std::string::npos) << "forwarded by the partner";

    // A file whose second command is no command: the first message is stored.
    box.put("bad.txt", "SB NEWS @ WW < ZZ9QRS $4713_ZZ0XFB\r\nThird\r\nbody\r\n/EX\r\nHELLO\r\n"
                       "SB NEWS @ WW < ZZ9QRS $4714_ZZ0XFB\r\nFourth\r\nbody\r\n/EX\r\n");
    r = sys.say("FWDIMPORT ZZ0XFB bad.txt");
    EXPECT_NE(r.find("Import terminated, bad import file.\n"), std::string::npos) << r;
    EXPECT_FALSE(messages_with(box, "info/news", "Third").empty());
    EXPECT_TRUE(messages_with(box, "info/news", "Fourth").empty());
    // The sysop's session is his own again.
    r = sys.say("FWDEXPORT -X ZZ0XFB out.txt");
    EXPECT_NE(r.find("[188]X\n"), std::string::npos) << r;
}

TEST_P(FileFwdE2E, AnImportedBulletinIsHeldAsFromAnyPartner)
{
    start("ZZ0XFB\r\n WW\r\nZZ0XFC\r\n WW\r\n", "holdtime 5\r\n", {{"reject.qvl", "H <ZZ9QRS\r\n"}});
    if (HasFatalFailure())
        return;
    box.put("hold.txt", "SB NEWS @ WW < ZZ9QRS $4720_ZZ0XFB\r\nHeld\r\ntext\r\n/EX\r\n");
    std::string r = sys.say("FWDIMPORT ZZ0XFB hold.txt");
    EXPECT_EQ(r.find("Import terminated"), std::string::npos) << r;
    std::string queue = box.file("fwd/i_zz0xfc.qvl");
    std::vector<std::string> l = lines_of(queue);
    ASSERT_EQ(l.size(), 1u) << queue;
    std::istringstream in(l[0]);
    std::string ref;
    long size = 0, until = 0;
    in >> ref >> size >> until;
    EXPECT_EQ(ref.rfind("NEWS/", 0), 0u) << queue;
    long ahead = until - (long)time(nullptr);
    EXPECT_GT(ahead, 5 * 3600 - 600) << queue;
    EXPECT_LT(ahead, 5 * 3600 + 600) << queue;
    EXPECT_TRUE(box.file("fwd/i_zz0xfb.qvl").empty()) << "not back to where it came from";
}

TEST_P(FileFwdE2E, AFilePartnerIsServedBySFWithItsNamesAndOption)
{
    // With D the addressee is not cut to 6 characters.
    file_partner("FILE:IN.FWD OUT.FWD D", "fwd/import/in.fwd", "fwd/export/out.fwd", "SB LONGBORD");
}

TEST_P(FileFwdE2E, AFilePartnerWithoutNamesUsesItsCall)
{
    file_partner("FILE:", "fwd/import/zz0xfc.imp", "fwd/export/zz0xfc.exp", "SB LONGBO");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, FileFwdE2E, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
