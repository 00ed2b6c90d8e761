// The sysop's maintenance over the TCP link: passwords kept out of traces and
// the process list, a private code list, "disable 0", REORG X with a board
// that has no directory, a check list torn by a crash, a box with more than
// 2000 mailboxes, the language table of a CB box, the file viewers and the
// search options.
#include "e2e/e2e.h"

#include <sys/stat.h>

namespace {
const std::string sysoppw = "Qu1ckBrownFox";

// What a client received, its line ends (CR, or CR LF for a telnet user) as '\n'.
std::string lines(const std::string &got)
{
    std::string out;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] == '\r') {
            out += '\n';
            if (i + 1 < got.size() && got[i + 1] == '\n')
                i++;
        } else
            out += got[i];
    }
    return out;
}

// Everything under a directory of the home, read into one text.
std::string all_files(const std::string &dir)
{
    std::string text;
    for (const std::string &e : entries(dir)) {
        std::string p = dir + "/" + e;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            text += all_files(p);
        else
            text += slurp(p);
    }
    return text;
}

// The line ends tried: a packet terminal's CR. (A telnet user's CR LF or CR
// NUL and a script's LF are for the link layer to turn into line ends.)
const std::string eols[] = {"\r"};

struct MaintE2E : ::testing::Test {
    Box box{"quorvel-basic"};
    int port = 0;

    // Starts the box DB0TST (sysop G4SYS) with the further init.qvl lines.
    void start(const std::string &init = "disable 0\r\n")
    {
        box.put("passwd.qvl", sysoppw + "\r\n");
        port = box.listen();
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n" +
                                init);
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    // Stops the box as an operator does, runs between, and starts the box
    // again in the same home.
    void restart(const std::function<void()> &between)
    {
        kill(box.pid, SIGTERM);
        ASSERT_EQ(box.wait_exit(10), 0);
        between();
        int starts = count(box.file("trace/syslog.qvl"), "Start:");
        box.start({"/N"});
        ASSERT_TRUE(box.wait_for([&] { return count(box.file("trace/syslog.qvl"), "Start:") > starts; }));
    }
    static int count(const std::string &hay, const std::string &needle)
    {
        int n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
            n++;
        return n;
    }
    // A user logged in with the line end eol, at the first prompt.
    void login(LinkClient &u, const std::string &call, const std::string &eol = "\r")
    {
        ASSERT_TRUE(u.open(port, 3000));
        ASSERT_TRUE(u.wait("Callsign : ")) << u.got;
        u.send(call + " DB0TST" + eol);
        ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    }
    // A command line and its answer up to the next prompt, line ends as '\n'.
    static std::string cmd(LinkClient &u, const std::string &line, const std::string &eol = "\r", int ms = 8000)
    {
        u.got.clear();
        u.send(line + eol);
        u.wait("-->", ms);
        return lines(u.got);
    }
    // The sysop challenge answered with the password of passwd.qvl.
    static void sysop(LinkClient &u, const std::string &eol = "\r")
    {
        u.got.clear();
        u.send("SYSOP" + eol);
        ASSERT_TRUE(u.wait("DB0TST> ")) << u.got;
        ASSERT_TRUE(u.wait_after(u.got.find("DB0TST> "), "\r")) << u.got;
        std::string answer = five_answer(lines(u.got), sysoppw);
        ASSERT_EQ(answer.size(), 5u) << u.got;
        cmd(u, answer, eol);
    }
};

// Passwords given to SETUSER, to ALTER inside EXPORT and in the lines of an
// imported file reach no trace and no log in the clear; the process list shows
// them masked; PWGEN's code list can be read by the box alone.
TEST_F(MaintE2E, SecretsStayOutOfTracesAndTheProcessList)
{
    start("disable 0\r\ntracelevel 0\r\n");
    box.put("job.imp", "SETUSER DL2ABC TTYPW Imp55\r\n");
    LinkClient op, other;
    login(op, "DL1ABC");
    sysop(op);
    EXPECT_NE(cmd(op, "PWGEN").find("-->"), std::string::npos);
    cmd(op, "EXPORT out.txt ALTER PW Secret9");
    cmd(op, "IMPORT job");
    cmd(op, "WHOAMI");   // the imported line runs before the next input
    cmd(op, "SETUSER DL2ABC PW Tango5");
    login(other, "DL3XYZ");
    std::string ps = cmd(other, "PS");
    EXPECT_NE(ps.find("SETUSER DL2ABC PW ***"), std::string::npos) << ps;
    std::string traces = all_files(box.home + "/trace");
    EXPECT_NE(traces.find("SETUSER DL2ABC PW ***"), std::string::npos);
    for (const char *secret : {"Tango5", "Secret9", "Imp55"})
        EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
    struct stat st;
    ASSERT_EQ(stat((box.home + "/userpw.qvl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// "disable 0" typed by the sysop opens a closed box: the next caller is greeted.
TEST_F(MaintE2E, DisableZeroOpensTheBox)
{
    start("disable 1\r\n");
    LinkClient op, caller;
    login(op, "G4SYS");   // the sysop call gets into a closed box
    sysop(op);
    std::string answer = cmd(op, "disable 0");
    EXPECT_NE(answer.find("Box enabled"), std::string::npos) << answer;
    login(caller, "DL5NEW");
    EXPECT_EQ(caller.got.find("closed"), std::string::npos) << caller.got;
    EXPECT_NE(box.file("init.qvl").find("disable 0\r\n"), std::string::npos);
}

// REORG X over a tree with a board that has no directory yet runs to its end
// and leaves the box open.
TEST_F(MaintE2E, ReorgXWithANewEmptyBoard)
{
    start();
    LinkClient op;
    login(op, "DL1ABC");
    sysop(op);
    EXPECT_NE(cmd(op, "MKBOARD / DX").find("Board created."), std::string::npos);
    EXPECT_NE(cmd(op, "REORG X").find("REORG invoked."), std::string::npos);
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "reorg: ready")) << box.file("trace/syslog.qvl");
    EXPECT_EQ(box.file("trace/syslog.qvl").find("#F"), std::string::npos) << box.file("trace/syslog.qvl");
    LinkClient caller;
    login(caller, "DL5NEW");
    EXPECT_EQ(caller.got.find("closed"), std::string::npos) << caller.got;
}

// Stray bytes at the end of check.qvl (a crash while a line was appended) are
// cut at the next start: a bulletin stored then is listed by CHECK.
TEST_F(MaintE2E, TornCheckListIsMendedAtStart)
{
    start();
    auto store = [&](const std::string &subject) {
        LinkClient u;
        login(u, "DL1ABC");
        u.got.clear();
        u.send("SB ALL\r");
        ASSERT_TRUE(u.wait("ubject")) << u.got;
        u.send(subject + "\r");
        ASSERT_TRUE(u.wait("/EX")) << u.got;
        u.got.clear();
        u.send("text\r/EX\r");
        ASSERT_TRUE(u.wait("stored")) << u.got;
    };
    store("first one");
    restart([&] { box.put("check.qvl", box.file("check.qvl") + std::string(50, 'x')); });
    store("second one");
    LinkClient reader;
    login(reader, "DL2XYZ");
    std::string check = cmd(reader, "CHECK");
    EXPECT_NE(check.find("second one"), std::string::npos) << check;
    EXPECT_EQ(box.file("check.qvl").size(), 256u);
}

// More than 2000 mailboxes: the purge, REORG U and DIR UNKNOWN go through all.
TEST_F(MaintE2E, BoxWithMoreThanTwoThousandMailboxes)
{
    mkdir((box.home + "/user").c_str(), 0755);
    for (int i = 0; i < 2101; i++) {
        std::string call = std::string("dd1") + (char)('a' + i / 676) + (char)('a' + i / 26 % 26) + (char)('a' + i % 26);
        mkdir((box.home + "/user/" + call).c_str(), 0755);
    }
    start();
    LinkClient op;
    login(op, "DL1ABC");
    sysop(op);
    cmd(op, "PURGE A");
    EXPECT_TRUE(box.wait_file_has("trace/syslog.qvl", "mbpurge: ready", 60000)) << box.file("trace/syslog.qvl");
    cmd(op, "REORG U");
    EXPECT_TRUE(box.wait_file_has("trace/syslog.qvl", "reorg: ready", 60000)) << box.file("trace/syslog.qvl");
    std::string dir = cmd(op, "DIR UNKNOWN", "\r", 60000);
    EXPECT_NE(dir.find("-->"), std::string::npos) << dir.substr(dir.size() > 500 ? dir.size() - 500 : 0);
    EXPECT_EQ(box.file("trace/syslog.qvl").find("too many"), std::string::npos);
}

// A fresh home of a CB box gets the language table of the CB call format.
TEST_F(MaintE2E, FreshCbHomeGetsTheCbLanguageTable)
{
    start("disable 0\r\ncallformat 1\r\n");
    ASSERT_TRUE(box.wait_for([&] { return !box.file("speech.qvl").empty(); }));
    EXPECT_EQ(box.file("speech.qvl").rfind("GB AUS UK ENG SCO USA\r\n", 0), 0u) << box.file("speech.qvl");
}

// The file viewers of the users and the sysop's search options: a viewer shows its file or the lines that hold a pattern,
// PARAMETER searches init.qvl, GREP -r shows the compiled pattern and -i-
// makes letter case count.
TEST_F(MaintE2E, ViewersAndSearchOptions)
{
    start();
    box.put("f.txt", "ABX\r\nother\r\n");
    box.put("reject.qvl", "; rules\r\nB SPAM * * *\r\n");
    for (const std::string &eol : eols) {
        LinkClient u;
        login(u, "DL1ABC", eol);
        std::string rej = cmd(u, "REJECT", eol);
        EXPECT_NE(rej.find("; rules\nB SPAM * * *\n"), std::string::npos) << rej;
        EXPECT_NE(cmd(u, "REJECT spam", eol).find("B SPAM * * *\n"), std::string::npos);
        EXPECT_NE(cmd(u, "SLOG -c Start:", eol).find("1 matching lines\n"), std::string::npos);
        std::string param = cmd(u, "PARAMETER BOXADDR", eol);
        EXPECT_NE(param.find("boxaddress DB0TST.#BAY.DEU.EU\n"), std::string::npos) << param;
        sysop(u, eol);
        std::string r = cmd(u, "GREP -r [a-c]x f.txt", eol);
        EXPECT_NE(r.find("RegEx: \"(5)(4)(9)AC(1)X(14)\"\nABX\n"), std::string::npos) << r;
        std::string c = cmd(u, "GREP -c -i- abx f.txt", eol);
        EXPECT_NE(c.find("0 matching lines\n"), std::string::npos) << c;
        std::string file = cmd(u, "BEGIN F.TXT", eol);   // a name in any case
        EXPECT_NE(file.find("ABX\nother\n"), std::string::npos) << file;
    }
}
} // namespace
