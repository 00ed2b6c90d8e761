// The file server as users meet it over the TCP link of quorvel-surfyapp:
// FSPATH "C:\pub +C:\up" (two directories of the home), the user DL1ABC and
// the sysop G4SYS (asysop.qvl). DudaDado mode with its prompt, the area list,
// the listing, paths that try to leave the areas ("..", a symbolic link), a
// text upload, the sysop's file operations, a file mailed by BMAIL, and the
// utilities of DudaDado mode. The user paths are typed with each line end of
// a user's client. The language file names each text by its number ("[183]").
#include "e2e/e2e.h"

#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr int MS = 10000;
const uint32_t NOON = 1709208000u;   // 2024-02-29 12:00:00 UTC
const char NOONTEXT[] = "29.02.2024 12:00:00z";

void set_mtime(const std::string &path, uint32_t t)
{
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

std::string padded(const std::string &name, const std::string &rest)
{
    std::string s = name;
    s.resize(40, ' ');
    return s + rest;
}

struct User {
    LinkClient link;
    std::string eol;

    // One line as the user types it; what came back up to `until`, as text.
    std::string say(const std::string &line, const std::string &until)
    {
        link.got.clear();
        link.send(line + eol);
        EXPECT_TRUE(link.wait(until, MS)) << line << ": " << link.got;
        return text_of(link.got);
    }
};

const char PUBPROMPT[] = "DudaDado:C:\\pub\\> ";
const char UPPROMPT[] = "DudaDado:C:\\up\\> ";
const char AREAS[] = "[185]\n     C:\\pub\n     C:\\up (read/write) \n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class FileServerE2E : public ::testing::Test {
protected:
    Box box{"quorvel-surfyapp"};
    int port = 0;

    void start(const std::string &init = "fspath C:\\pub +/up\r\n")
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\npcisutc 1\r\n" + init);
        box.put("msg/messages.gb", bracket_language());
        box.put("msg/fsintro.gb", "Welcome to the files.\r\n");
        box.put("asysop.qvl", "G4SYS none none\r\n");
        mkdir((box.home + "/pub").c_str(), 0755);
        mkdir((box.home + "/pub/OLD").c_str(), 0755);
        mkdir((box.home + "/up").c_str(), 0755);
        mkdir((box.home + "/update").c_str(), 0755);
        mkdir((box.home + "/etc").c_str(), 0755);
        box.put("pub/readme.txt", "hello world\n");   // 12 bytes
        box.put("pub/trans.tbl", "x");
        box.put("pub/.fs_text", "Hi");
        box.put("etc/passwd", "the box's own etc\n");
        set_mtime(box.home + "/pub/readme.txt", NOON);
        set_mtime(box.home + "/pub/OLD", NOON);
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    void login(User &u, const std::string &call, const std::string &eol)
    {
        u.eol = eol;
        login_user(u.link, port, call, MS, "DB0TST", eol);
    }
    // The mails in a call's mailbox.
    std::vector<std::string> mailbox(const std::string &call) const
    {
        std::vector<std::string> v;
        for (const std::string &e : entries(box.home + "/user/" + call))
            if (e.size() == 7)
                v.push_back(box.file("user/" + call + "/" + e));
        return v;
    }
    std::vector<std::string> imports() const
    {
        std::vector<std::string> v;
        for (const std::string &e : entries(box.home + "/temp"))
            if (e.size() > 4 && e.substr(e.size() - 4) == ".imp")
                v.push_back(e);
        return v;
    }
};

TEST_F(FileServerE2E, SwitchedOffOrWithoutBmail)
{
    ASSERT_NO_FATAL_FAILURE(start("fspath off\r\n"));
    User u;
    ASSERT_NO_FATAL_FAILURE(login(u, "DL1ABC", "\r"));
    EXPECT_TRUE(has(u.say("FS", "-->"), "[183]\n"));
    EXPECT_TRUE(has(u.say("FILESERVER DIR", "-->"), "[183]\n"));
}

TEST_F(FileServerE2E, BmailSwitchedOff)
{
    ASSERT_NO_FATAL_FAILURE(start("fspath C:\\pub +/up\r\nfsbmail 0\r\n"));
    User u;
    ASSERT_NO_FATAL_FAILURE(login(u, "DL1ABC", "\r"));
    EXPECT_TRUE(has(u.say("FS BMAIL README.TXT", "-->"), "BMAIL feature is disabled by sysop, use BGET instead!\n"));
}

// The user's paths, typed with each line end.
class FileServerLineEnds : public FileServerE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(FileServerLineEnds, UserBrowsesFetchesAndUploads)
{
    ASSERT_NO_FATAL_FAILURE(start());
    User u;
    ASSERT_NO_FATAL_FAILURE(login(u, "DL1ABC", GetParam()));
    u.link.got.clear();
    u.link.send("FS" + u.eol);
    ASSERT_TRUE(u.link.wait(PUBPROMPT, 5000)) << u.link.got;
    std::string t = text_of(u.link.got);
    EXPECT_TRUE(has(t, "[182]\nWelcome to the files.\n")) << t;

    t = u.say("PATH", PUBPROMPT);
    EXPECT_TRUE(has(t, AREAS)) << t;

    t = u.say("DIR", PUBPROMPT);
    std::string want = "Hi\n\nFiles in directory: C:\\pub\nFilemask: *\n\n" +
                       padded("OLD", " <DIR>      " + std::string(NOONTEXT)) + "\n" +
                       padded("readme.txt", "         12 " + std::string(NOONTEXT)) + "\n\n2 file(s) found.\n";
    EXPECT_TRUE(has(t, want)) << t;
    t = u.say("DIR *.TXT", PUBPROMPT);
    EXPECT_TRUE(has(t, "Filemask: *.TXT\n\n" + padded("readme.txt", "         12 " + std::string(NOONTEXT)) +
                           "\n\n1 file(s) found.\n"))
        << t;

    // Out of the areas: "..", a neighbour whose name begins like an area, a link.
    ASSERT_EQ(symlink("/etc", (box.home + "/pub/LINK").c_str()), 0);
    for (const auto &[line, path] : std::vector<std::pair<std::string, std::string>>{
             {"CD C:\\pub\\..\\update", "C:\\update"},
             {"GET ..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", "C:\\etc\\passwd"},
             {"GET LINK\\passwd", "C:\\pub\\LINK\\passwd"},
             {"PUT NOTE.TXT", "C:\\pub\\NOTE.TXT"}}) {
        t = u.say(line, PUBPROMPT);
        EXPECT_TRUE(has(t, "Access to " + path + " denied.\n" + AREAS)) << line << ": " << t;
        EXPECT_FALSE(has(t, "root:") || has(t, "own etc")) << t;
    }

    // An upload into the writable area, once.
    u.say("CD \\up", UPPROMPT);
    t = u.say("PUT NOTE.TXT", "[175]");
    t = u.say("first line" + u.eol + "second" + u.eol + "/EX", UPPROMPT);
    EXPECT_TRUE(has(t, "[179]")) << t;
    EXPECT_EQ(box.file("up/NOTE.TXT"), "first line\r\nsecond\r\n");
    EXPECT_TRUE(has(u.say("PUT NOTE.TXT", UPPROMPT), "[174]C:\\up\\NOTE.TXT\n"));
    EXPECT_TRUE(has(u.say("GET note.txt", UPPROMPT), "first line\nsecond\n"));
    EXPECT_TRUE(has(u.say("GET NOPE", UPPROMPT), "[170]C:\\up\\NOPE\n"));
    EXPECT_TRUE(has(u.say("GET", UPPROMPT), "Syntax: GET <FileName>\n"));
    EXPECT_TRUE(has(u.say("MD X", UPPROMPT), "[81]MD X\n"));
    EXPECT_EQ(entries(box.home + "/up"), std::vector<std::string>{"NOTE.TXT"});

    t = u.say("QUIT", "-->");
    EXPECT_TRUE(has(t, "[184]\n")) << t;
    EXPECT_FALSE(has(t, "DudaDado:")) << t;
    EXPECT_TRUE(has(u.say("FS GET", "-->"), "Syntax: DudaDado GET <FileName>\n"));

    // A file mailed to the user: the binary part of a mail from the box.
    u.say("FS CD \\pub", "-->");
    u.say("FS BMAIL README.TXT", "-->");
    // The import reads its IMPDEL only when the mail is stored whole: then its file goes.
    auto titled = [&] {
        for (const std::string &m : mailbox("dl1abc"))
            if (has(m, "\r\nREADME.TXT\r\n"))
                return m;
        return std::string();
    };
    EXPECT_TRUE(box.wait_for([&] { return !titled().empty() && imports().empty(); })) << "a mail, no import file";
    std::string mail = titled();
    EXPECT_EQ(mail.rfind("DL1ABC < DB0TST ", 0), 0u) << mail;
    size_t bar = mail.find('|');
    ASSERT_NE(bar, std::string::npos) << mail;
    EXPECT_EQ(mail[bar + 5], 'B') << "the mail carries a binary part: " << mail;
    EXPECT_TRUE(has(mail, "#BIN#00012#|")) << mail;
    EXPECT_EQ(mail.substr(mail.size() - 12), "hello world\n") << mail;
    EXPECT_EQ(box.file("pub/readme.txt"), "hello world\n");
}

INSTANTIATE_TEST_SUITE_P(EachLineEnd, FileServerLineEnds,
                         ::testing::Values(std::string("\r"), std::string("\n"), std::string("\r\n"),
                                           std::string("\r\0", 2)),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                             return i.param == "\r" ? "CR" : i.param == "\n" ? "LF" : i.param == "\r\n" ? "CRLF" : "CRNUL";
                         });

TEST_F(FileServerE2E, SysopWorksOnTheWholeDrive)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(symlink("/etc", (box.home + "/pub/LINK").c_str()), 0);
    box.put("up/NOTE.TXT", "note\n");
    User s;
    ASSERT_NO_FATAL_FAILURE(login(s, "G4SYS", "\r"));
    s.say("FS", PUBPROMPT);
    // ".." ends at the root of the drive, the home: never the host's /etc.
    EXPECT_TRUE(has(s.say("GET ..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd", PUBPROMPT), "the box's own etc\n"));
    EXPECT_TRUE(has(s.say("GET LINK\\passwd", PUBPROMPT), "root:"));
    s.say("CD C:\\pub\\..\\update", "DudaDado:C:\\update\\> ");

    s.say("CD \\up", UPPROMPT);
    struct {
        const char *line, *answer;
    } steps[] = {
        {"MD NEW", "Directory C:\\up\\NEW created.\n"},
        {"MD NEW", "File or directory C:\\up\\NEW already exists.\n"},
        {"CP NOTE.TXT N2.TXT", "Copying file C:\\up\\NOTE.TXT to C:\\up\\N2.TXT.\n"},
        {"RM N2.TXT", "File C:\\up\\N2.TXT deleted.\n"},
        {"RD NEW", "Directory C:\\up\\NEW removed.\n"},
    };
    for (auto &st : steps) {
        std::string t = s.say(st.line, UPPROMPT);
        EXPECT_TRUE(has(t, st.answer)) << st.line << ": " << t;
    }
    std::vector<std::string> left = entries(box.home + "/up");
    EXPECT_EQ(left, std::vector<std::string>{"NOTE.TXT"});
}

TEST_F(FileServerE2E, UtilitiesOfDudaDadoMode)
{
    box.put("runutil.qvl", "FSUTIL echo -F in DudaDado mode only\r\nPLAIN echo outside DudaDado mode\r\n");
    ASSERT_NO_FATAL_FAILURE(start());
    User u;
    ASSERT_NO_FATAL_FAILURE(login(u, "DL1ABC", "\r"));
    if (has(u.say("RUNUTILS", "-->"), "[165]RUNUTILS"))
        GTEST_SKIP() << "the external utilities are not built yet";
    EXPECT_TRUE(has(u.say("PLAIN plainran", "-->"), "plainran\n"));
    u.say("FS", PUBPROMPT);
    EXPECT_TRUE(has(u.say("FSUTIL fsran", PUBPROMPT), "fsran\n"));
    EXPECT_TRUE(has(u.say("PLAIN plainran", PUBPROMPT), "[81]PLAIN plainran\n"));
}
} // namespace
