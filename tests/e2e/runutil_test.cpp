// External utilities as users meet them over the TCP link, with the language
// file that names each text by its number ("[81]"): the RUNUTILS listing and
// the sysop's NEW, abbreviations and rights, arguments that no shell reads,
// the hand-over file, every kind of result, and one run at a time. The user
// is DL1ABC, the sysop G4SYS (asysop.qvl). Each user path with every line end
// a user's program may send.
#include "e2e/e2e.h"

#include <algorithm>

namespace {
const char *const TABLE = "; utilities\r\n"
                          "QRZ*DB ./qrz.sh -I Callbook lookup\r\n"
                          "ADM ./adm.sh -S Admin tool\r\n"
                          "WX*REPORT wx -AQD Weather\r\n";

// The test utility: what its first argument asks for, else its arguments one
// per line and a copy of rundat.qvl as text.
const char *const QRZ_SH = "#!/bin/sh\n"
                           "get() { sed -n \"s/^$1 *//p\" rundat.qvl | tr -d '\\r'; }\n"
                           "case \"$1\" in\n"
                           "bin) cat all.bin > \"$(get bin_output)\" ;;\n"
                           "cmd) printf 'VERSION\\r\\n' > \"$(get user_imp)\" ;;\n"
                           "mail) printf 'SP DL1ABC\\r\\nt\\r\\nx\\r\\nnnnn\\r\\nOSHELL touch owned\\r\\n' "
                           "> \"$(get imp_output)\" ;;\n"
                           "*) out=$(get txt_output)\n"
                           "   for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
                           "   cat rundat.qvl >> \"$out\" ;;\n"
                           "esac\n";
const char *const ADM_SH = "#!/bin/sh\necho admin tool ran\n";

class RunutilE2E : public ::testing::Test {
protected:
    Box box{"quorvel-basic"};
    int port = 0;

    void program(const std::string &name, const std::string &text)
    {
        box.put(name, text);
        chmod((box.home + "/" + name).c_str(), 0755);
    }
    void start(bool table = true)
    {
        box.put("msg/messages.gb", bracket_language());
        box.put("asysop.qvl", "G4SYS none none\r\n");
        program("qrz.sh", QRZ_SH);
        program("adm.sh", ADM_SH);
        if (table)
            box.put("runutil.qvl", TABLE);
        port = start_user_box(box);
        ASSERT_NE(port, 0);
    }
    bool login(LinkClient &u, const std::string &call, const std::string &end)
    {
        return login_ending(u, port, call, end);
    }
    // A command line; what came back up to the prompt, line ends as LF.
    std::string command(LinkClient &u, const std::string &line, const std::string &end)
    {
        u.got.clear();
        u.send(line + end);
        EXPECT_TRUE(u.wait("-->", 8000)) << line << ": " << u.got;
        return text_of(u.got);
    }
    // The files in the home without an extension: capture files would be such.
    std::vector<std::string> plain_names() const
    {
        std::vector<std::string> v;
        struct stat st;
        for (const std::string &n : entries(box.home))
            if (n.find('.') == std::string::npos && stat((box.home + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                v.push_back(n);
        std::sort(v.begin(), v.end());
        return v;
    }
};

#define LOGIN_AS(u, call, e) ASSERT_TRUE(login(u, call, e.bytes)) << e.name

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class UtilLineEnd : public RunutilE2E, public ::testing::WithParamInterface<LineEnd> {};

TEST_P(UtilLineEnd, ListingNewAndWhoMayRunWhat)
{
    const LineEnd &e = GetParam();
    start(false);
    LinkClient u, sys;
    LOGIN_AS(u, "DL1ABC", e);
    LOGIN_AS(sys, "G4SYS", e);
    EXPECT_TRUE(has(command(u, "RUNUTILS", e.bytes), "\nNo runutils active.\n")) << u.got;
    EXPECT_TRUE(has(command(u, "QRZ", e.bytes), "[81]QRZ\n")) << u.got;

    box.put("runutil.qvl", TABLE);
    EXPECT_TRUE(has(command(sys, "NEW -Q", e.bytes), "3 runutils.\n")) << sys.got;

    const std::string head = "\nCommand        External program    ASFQCIPDT\n";
    const std::string qrz = "QRZ(DB)        ./qrz.sh            000001000 Callbook lookup\n";
    const std::string adm = "ADM            ./adm.sh            010000000 Admin tool\n";
    const std::string wx = "WX(REPORT)     wx                  100100010 Weather\n";
    const std::string count = "3 runutils active\n";
    EXPECT_TRUE(has(command(u, "RUNUTILS -L", e.bytes), head + qrz + wx + count)) << u.got;
    EXPECT_TRUE(has(command(u, "RUNUTILS -LI", e.bytes), head + qrz + count)) << u.got;
    EXPECT_TRUE(has(command(sys, "RUNUTILS -LS", e.bytes), head + qrz + adm + wx + count)) << sys.got;

    for (const char *word : {"QRZ", "qrzd", "QRZDB"}) {
        std::string t = command(u, word, e.bytes);
        EXPECT_TRUE(has(t, "\ncall       DL1ABC\n")) << word << ": " << t;
    }
    EXPECT_TRUE(has(command(u, "QR", e.bytes), "[81]QR\n")) << u.got;
    std::string t = command(u, "ADM", e.bytes);
    EXPECT_TRUE(has(t, "[81]ADM\n")) << t;
    EXPECT_FALSE(has(t, "admin tool ran")) << t;
    t = command(sys, "ADM", e.bytes);
    EXPECT_TRUE(has(t, "\nadmin tool ran\n")) << t;
}

TEST_P(UtilLineEnd, ArgumentsAreWordsThatNoShellReads)
{
    const LineEnd &e = GetParam();
    start();
    LinkClient u;
    LOGIN_AS(u, "DL1ABC", e);
    const std::string line = "QRZ dl1abc 'x' $(id) && echo `id` <in >out | tail";
    std::string t = command(u, line, e.bytes);
    EXPECT_TRUE(has(t, "\ndl1abc\n'x'\n$(id)\n&&\necho\n`id`\nDL1ABC ")) << t;
    EXPECT_TRUE(has(t, "\ncall       DL1ABC\n")) << t;
    EXPECT_TRUE(has(t, "\ncmdline    " + line + "\n")) << t;
    EXPECT_FALSE(has(t, "uid=")) << t;
    EXPECT_NE(access((box.home + "/out").c_str(), F_OK), 0) << "a redirection ran";
    std::string rundat = box.file("rundat.qvl");
    EXPECT_EQ(rundat.rfind("DL1ABC ", 0), 0u) << rundat;
    EXPECT_TRUE(has(rundat, "\r\ncall       DL1ABC\r\n")) << "a text file with CR LF: " << rundat;
    EXPECT_TRUE(entries(box.home + "/temp").empty());
}

TEST_P(UtilLineEnd, ResultsReachTheUserAndNothingStays)
{
    const LineEnd &e = GetParam();
    box.put("all.bin", all_bytes());
    start();
    LinkClient u;
    LOGIN_AS(u, "DL1ABC", e);
    std::vector<std::string> before = plain_names();

    // Raw bytes, every value, as the link carries them.
    u.got.clear();
    u.send("QRZ bin" + e.bytes);
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_TRUE(has(u.got, on_link(all_bytes(), e.bytes))) << u.got;

    // Command lines for the session: it answers VERSION next.
    std::string t = command(u, "QRZ cmd", e.bytes);
    EXPECT_TRUE(has(t, "Quorvel V1.06 (DOS)")) << t;

    // A mail, imported without sysop rights: stored, its OSHELL line refused.
    command(u, "QRZ mail", e.bytes);
    ASSERT_TRUE(box.wait_for([&] {
        for (const std::string &n : entries(box.home + "/user/dl1abc"))
            if (n.size() == 7)
                return true;
        return false;
    })) << "the mail was not stored";
    std::string mail;
    for (const std::string &n : entries(box.home + "/user/dl1abc"))
        if (n.size() == 7)
            mail = box.file("user/dl1abc/" + n);
    EXPECT_TRUE(has(mail, "DL1ABC < DB0TST ")) << mail;
    EXPECT_TRUE(box.wait_for([&] { return entries(box.home + "/temp").empty(); })) << "results left in temp/";
    EXPECT_FALSE(box.wait_for([&] { return access((box.home + "/owned").c_str(), F_OK) == 0; }, 500));
    EXPECT_EQ(plain_names(), before) << "capture files left in the home";
}

INSTANTIATE_TEST_SUITE_P(LineEnds, UtilLineEnd, ::testing::ValuesIn(line_ends), line_end_name);

TEST_F(RunutilE2E, OneRunAtATimeWhileOthersGoOn)
{
    box.put("runutil.qvl", "SLOW ./slow.sh\r\n");
    program("slow.sh", "#!/bin/sh\n"
                       "cp rundat.qvl copy.$$\n"
                       "call=$(sed -n 's/^call *//p' copy.$$ | tr -d '\\r')\n"
                       "echo \"start $call\" >> runs.log\n"
                       "sleep 2\n"
                       "cat copy.$$; rm -f copy.$$\n"
                       "echo \"end $call\" >> runs.log\n");
    start(false);
    LinkClient a, b, c;
    ASSERT_TRUE(login(a, "DL1ABC", "\r"));
    ASSERT_TRUE(login(b, "DL2XYZ", "\r"));
    ASSERT_TRUE(login(c, "DL3ABC", "\r"));
    a.got.clear();
    b.got.clear();
    a.send("SLOW\r");
    ASSERT_TRUE(box.wait_file_has("runs.log", "start DL1ABC"));
    b.send("SLOW\r");
    // A third user is answered while the runs go on.
    EXPECT_TRUE(has(command(c, "TIME", "\r"), "-->"));
    EXPECT_FALSE(has(box.file("runs.log"), "end DL2XYZ")) << box.file("runs.log");
    ASSERT_TRUE(a.wait("-->", 15000)) << a.got;
    ASSERT_TRUE(b.wait("-->", 15000)) << b.got;
    EXPECT_TRUE(has(text_of(a.got), "\ncall       DL1ABC\n")) << a.got;
    EXPECT_TRUE(has(text_of(b.got), "\ncall       DL2XYZ\n")) << b.got;
    EXPECT_EQ(box.file("runs.log"), "start DL1ABC\nend DL1ABC\nstart DL2XYZ\nend DL2XYZ\n");
}
} // namespace
