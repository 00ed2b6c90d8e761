// Extraction as a box's users meet it over the TCP link: DL1ABC stores
// bulletins in the board TEST with SB (an AutoBIN upload, 7PLUS and info
// parts, names that point outside, a message without parts), and the sysop
// G4SYS (through asysop.qvl) takes them out with EXTRACT into temp/. Typed
// with each line end a user's program may send (CR, LF, CR LF, CR NUL). The
// language file names each text by its number ("[162]").
#include "e2e/e2e.h"

#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr int MS = 10000;
const uint32_t LEAPDAY = 1709251198u;   // 2024-02-29 23:59:58, DOS time 585DBF7D

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint32_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint32_t)st.st_mtime : 0;
}

struct User : TypingUser {
    // A bulletin to TEST with the subject and the text lines.
    void bulletin(const std::string &subject, const std::vector<std::string> &text)
    {
        say("SB TEST " + subject, "[6]");
        std::string all;
        for (const std::string &l : text)
            all += l + eol;
        say(all + "/EX");
    }
    // A bulletin to TEST whose text is an AutoBIN upload of the bytes.
    void upload(const std::string &subject, const std::string &header, const std::string &bytes)
    {
        say("SB TEST " + subject, "[6]");
        say(header, "#OK#");
        say_raw(bytes);
    }
    void say_raw(const std::string &bytes)
    {
        link.got.clear();
        link.send(bytes);
        EXPECT_TRUE(link.wait("-->", MS)) << link.got;
    }
};

class ExtractE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-mdpw"};
    int port = 0;
    User abc, sys;

    void SetUp() override
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\n");
        // Text 163 also shows the count it is given.
        std::string texts = bracket_language();
        texts.replace(texts.find("\"[163]\\n\""), 9, "\"[163]%d\\n\"");
        box.put("msg/messages.gb", texts);
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.put("bulletin.qvl", "test 30 0\r\n");
        mkdir((box.home + "/info").c_str(), 0755);
        mkdir((box.home + "/info/test").c_str(), 0755);
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    // Logs the call in with the line end of the test: false when no prompt came.
    bool login(User &u, const std::string &call)
    {
        u.eol = GetParam().bytes;
        if (!u.link.open(port, 3000) || !u.link.wait("Callsign : ", MS))
            return false;
        u.link.send(call + " DB0TST" + u.eol);
        return u.link.wait("-->", MS);
    }
    std::string temp(const std::string &name) const { return box.file("temp/" + name); }
};

#define LOGIN(u, call) ASSERT_TRUE(login(u, call)) << call << ": " << u.link.got

TEST_P(ExtractE2E, SysopExtractsWhatUsersStored)
{
    LOGIN(abc, "DL1ABC");
    LOGIN(sys, "G4SYS");
    std::string outside = box.home + "/../minute.bat";
    bool outside_before = exists(outside);

    // 1: a picture uploaded with AutoBIN.
    abc.upload("logo", "#BIN#5#$585DBF7D#C:\\PICS\\LOGO.GIF", "GIF89");
    // 2: 7PLUS parts and an info part.
    abc.bulletin("sat", {" go_7+. 003 of 005 SAT.ZIP 0004567", "code", " stop_7+. (SAT.P03)",
                         " go_7+. 001 of 001 ONE.ZIP", "x", " stop_7+.", " go_info. INFO.DOC", "hi", " stop_info."});
    // 3: names that point out of temp/.
    abc.bulletin("names", {" go_text. ../../minute.bat", "* * * * * evil", " stop_text.", " go_info. C:\\DOS\\AUTOEXEC.BAT",
                           "echo evil", " stop_info.", " go_text. ..", "lost", " stop_text."});
    // 4: an upload whose header names no file; 5: no parts; 6: a text part.
    abc.upload("noname", "#BIN#3#$585DBF7D#..\\", "abc");
    abc.bulletin("plain", {"just text"});
    abc.bulletin("last", {" go_text. LAST.TXT", "the end", " stop_text."});
    ASSERT_EQ(box.file("info/test/list.qvl").size(), 6u * 128);

    std::string r = sys.say("EXTRACT TEST 1");
    EXPECT_NE(r.find("BIN-file temp/logo.gif extracted (5/5 Bytes) from TEST 1."), std::string::npos) << r;
    EXPECT_NE(r.find("[162]"), std::string::npos) << r;
    EXPECT_EQ(temp("logo.gif"), "GIF89");
    EXPECT_EQ(mtime_of(box.home + "/temp/logo.gif"), LEAPDAY);

    r = sys.say("EXTRACT TEST 2");
    const char *files[] = {"sat.p03", "one.7pl", "info.doc"};
    for (const char *f : files)
        EXPECT_NE(r.find("File temp/" + std::string(f) + " extracted from TEST 2."), std::string::npos) << f << r;
    EXPECT_EQ(temp("sat.p03"), " go_7+. 003 of 005 SAT.ZIP 0004567\r\ncode\r\n stop_7+. (SAT.P03)\r\n");
    EXPECT_EQ(temp("one.7pl"), " go_7+. 001 of 001 ONE.ZIP\r\nx\r\n stop_7+.\r\n");
    EXPECT_EQ(temp("info.doc"), "hi\r\n");
    r = sys.say("EXTRACT TEST 2");
    EXPECT_NE(r.find("File temp/info.d01 extracted from TEST 2."), std::string::npos) << r;
    EXPECT_EQ(temp("info.d01"), "hi\r\n");

    r = sys.say("EXTRACT TEST 3");
    EXPECT_NE(r.find("File temp/minute.bat extracted from TEST 3."), std::string::npos) << r;
    EXPECT_NE(r.find("File temp/autoexec.bat extracted from TEST 3."), std::string::npos) << r;
    EXPECT_NE(r.find("Invalid start-line found in TEST 3!"), std::string::npos) << r;
    EXPECT_EQ(temp("minute.bat"), "* * * * * evil\r\n");
    EXPECT_EQ(temp("autoexec.bat"), "echo evil\r\n");
    EXPECT_FALSE(exists(box.home + "/minute.bat"));
    EXPECT_EQ(exists(outside), outside_before);
    std::vector<std::string> home = entries(box.home);
    EXPECT_EQ(std::count_if(home.begin(), home.end(), [](const std::string &n) { return n.find(".bat") != std::string::npos; }),
              0);

    r = sys.say("EXTRACT TEST 4");
    EXPECT_NE(r.find("Missing filename in BIN-Header, Creating filename: temp/test.001"), std::string::npos) << r;
    EXPECT_NE(r.find("BIN-file temp/test.001 extracted (3/3 Bytes) from TEST 4."), std::string::npos) << r;
    EXPECT_EQ(temp("test.001"), "abc");

    // A range goes on past a message without parts and counts all three.
    r = sys.say("EXTRACT TEST 4-6");
    size_t a = r.find("BIN-file temp/test.002 extracted (3/3 Bytes) from TEST 4."),
           b = r.find("No start-line found in TEST 5."), c = r.find("File temp/last.txt extracted from TEST 6."),
           d = r.find("[163]3");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c && c < d && d != std::string::npos) << r;
    EXPECT_EQ(temp("last.txt"), "the end\r\n");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ExtractE2E, ::testing::ValuesIn(line_ends), line_end_name);

// A program without extraction has no EXTRACT: the sysop gets the unknown-command text.
TEST(ExtractAbsent, NoExtractInAProgramWithoutIt)
{
    Box box{"quorvel-basic"};
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    box.put("msg/messages.gb", bracket_language());
    box.put("asysop.qvl", "G4SYS none none\r\n");
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    LinkClient sys(LinkClient::cr_to_lf);
    login_user(sys, port, "G4SYS");
    std::string r = sys.command("EXTRACT TEST 1");
    EXPECT_NE(r.find("[81]EXTRACT"), std::string::npos) << r;
    EXPECT_FALSE(exists(box.home + "/temp") && !entries(box.home + "/temp").empty());
}
} // namespace
