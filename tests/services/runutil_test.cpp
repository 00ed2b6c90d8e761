// External utilities inside the box: the lines of runutil.qvl, the choice of
// an entry by an abbreviation, the argument vector (no shell, the cut at '|',
// '>' and '<'), and runs in a user session on a test channel: the hand-over
// file, the results, the refusals, a missing or failing program, the listing.
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/texts.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "services/runutil.h"

namespace {
// The fixture opens this channel on the fake link, the session tasks start on it, and sent() reads
// its output back; all three must use the same number.
constexpr int CHAN = 5;

// Bit 0 stands for 'A' and bit 25 for 'Z'. Scanning upwards gives the letters in alphabetical
// order whatever their order in the line, so "-AQD" compares as "ADQ".
std::string flagtext(uint32_t flags)
{
    std::string s;
    for (char c = 'A'; c <= 'Z'; c++)
        if (flags & (1u << (c - 'A')))
            s += c;
    return s;
}

// A '*' splits the name into a required and an optional part: minlen counts the letters before it,
// so QRZ*DB gives QRZDB with 3, while a name without a star needs its full length.
TEST(RunutilParse, LinesBecomeEntries)
{
    struct Case {
        const char *line;
        const char *name;
        int minlen;
        const char *program, *flags, *descr;
    };
    // The odd rows pin the limits: LONGCOMMANDWORD* has 15 letters, but name and minlen both stop
    // at 11; a program name is cut at 18 characters; an unclosed quote runs to the end of the
    // line. A '-' followed by a blank ends the flags and stays in the description.
    const Case cases[] = {
        {"QRZ*DB ./qrz.sh -I Callbook lookup", "QRZDB", 3, "./qrz.sh", "I", "Callbook lookup"},
        {"adm ./adm.sh -S Admin tool  ", "ADM", 3, "./adm.sh", "S", "Admin tool"},
        {"WX*REPORT wx -AQD Weather", "WXREPORT", 2, "wx", "ADQ", "Weather"},
        {"Wx*report wx -a -q -d   Weather", "WXREPORT", 2, "wx", "ADQ", "Weather"},
        {"*ANY prog", "ANY", 0, "prog", "", ""},
        {"LONGCOMMANDWORD* \"prog with blanks\" -c", "LONGCOMMAND", 11, "prog with blanks", "C", ""},
        {"P averyveryverylongprogramname x", "P", 1, "averyveryverylongp", "", "x"},
        {"P \"unclosed quote", "P", 1, "unclosed quote", "", ""},
        {"NAME", "NAME", 4, "", "", ""},
        {"", "", 0, "", "", ""},
        {"D p -T - not a flag", "D", 1, "p", "T", "- not a flag"},
    };
    for (const Case &c : cases) {
        runutil e;
        runutil_parse(c.line, e);
        EXPECT_STREQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.minlen, c.minlen) << c.line;
        EXPECT_STREQ(e.program, c.program) << c.line;
        EXPECT_EQ(flagtext(e.flags), c.flags) << c.line;
        EXPECT_STREQ(e.descr, c.descr) << c.line;
    }
    // The description of 100 letters has to come out as 65, the longest that an entry keeps.
    runutil e;
    std::string longdescr = "N p " + std::string(100, 'd');
    runutil_parse(longdescr.c_str(), e);
    EXPECT_EQ(strlen(e.descr), 65u);
}

// A table of entries from lines, in task-less memory for the lookups.
struct Table {
    std::vector<runutil> v;
    explicit Table(std::initializer_list<const char *> lines)
    {
        for (const char *l : lines) {
            v.emplace_back();
            runutil_parse(l, v.back());
        }
        // The address is taken only after the last emplace_back, since a growing vector moves its
        // entries and would leave runtab pointing at freed memory.
        runtab = v.data();
        runutil_count = (int)v.size();
    }
    // runtab points into v, which dies with this object, so pointer and count are cleared
    // together.
    ~Table()
    {
        runtab = nullptr;
        runutil_count = 0;
    }
};

TEST(RunutilFind, AbbreviationsAndTheEarlierLine)
{
    // The empty first line parses to an empty name with minlen 0 and must still match nothing, as
    // X shows.
    Table t{"", "TEST*LONG p first", "TES*TER p second", "T*WO p third"};
    struct Case {
        const char *command, *descr;
    };
    // TEST fits both TEST*LONG and TES*TER, and the earlier line wins. TES is too short for the
    // first, TESTE is no beginning of TESTLONG, so both fall to the second. TESTLONGER is longer
    // than the name it starts with and finds nothing.
    const Case cases[] = {{"TEST", "first"},     {"TESTL", "first"}, {"TESTLONG", "first"}, {"TES", "second"},
                          {"TESTE", "second"},   {"TESTLONGER", nullptr}, {"T", "third"}, {"TW", "third"},
                          {"X", nullptr}};
    for (const Case &c : cases) {
        const runutil *u = runutil_find(c.command);
        // EXPECT_STREQ takes null pointers: two nulls are equal, and a null differs from every
        // string, so a command without a match needs no branch of its own.
        EXPECT_STREQ(u ? u->descr : nullptr, c.descr) << c.command;
    }
}

class RunutilHome : public KernelHome {
protected:
    void SetUp() override
    {
        KernelHome::SetUp();
        opt_novideo = true;
        homedir = dir;
        uniqname_reset();
        l2fake_reset();
        l2fake_open(CHAN);
        // The offset is static and outlives a test; left beyond the end of the new output it would
        // make substr() in sent() throw.
        taken = 0;
        // Text n is "[n]" and its argument, so the answers show the text chosen.
        std::string texts = "English\n";
        for (int n = 0; n < MSGTEXTS; n++)
            texts += "\"[" + std::to_string(n) + "]" + (n == 81 ? "%s" : "") + "\\n\"\n";
        put("msg/messages.gb", texts);
        msg_reset();
    }
    // The globals outlive the fixture, so a table loaded by one test must not remain visible to
    // the next.
    void TearDown() override
    {
        runtab = nullptr;
        runutil_count = 0;
        opt_novideo = false;
        homedir.clear();
        KernelHome::TearDown();
    }
    // Binary mode keeps CR LF exactly as given, which the tests of both line ends rely on. The
    // file is closed before it can be run, as Linux refuses to execute a file still open for
    // writing.
    static void put(const std::string &name, const std::string &data, bool program = false)
    {
        FILE *f = fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        if (program)
            chmod(name.c_str(), 0755);
    }
    // What went out on the test channel since the last look, CR read as LF.
    static size_t taken;
    // Each call moves the offset to the end of what it returned, so a byte is reported once and a
    // call whose result is dropped serves to skip output.
    static std::string sent()
    {
        std::string s = l2fake_output(CHAN).substr(taken);
        taken += s.size();
        for (char &c : s)
            if (c == '\r')
                c = '\n';
        return s;
    }
    // Names starting with a dot are left out, and a directory that cannot be opened gives an empty
    // set.
    static std::set<std::string> names_in(const char *path)
    {
        std::set<std::string> s;
        DIR *d = opendir(path);
        while (dirent *e = d ? readdir(d) : nullptr)
            if (e->d_name[0] != '.')
                s.insert(e->d_name);
        if (d)
            closedir(d);
        return s;
    }

    // Runs body in a session task of DL1ABC on the test channel, with the
    // table loaded from runutil.qvl.
    static std::function<void()> body;
    // Task functions here are lambdas without captures, so body is handed over in a static, and
    // the tests keep their results in statics for the same reason.
    static void in_session(std::function<void()> fn)
    {
        body = std::move(fn);
        run([](char *) {
            int id = newtask(TF_SESSION, CHAN, [](char *) {
                // These values come back in the first lines of rundat.qvl, where the tests look
                // for them.
                setfield(cursession->call, "DL1ABC");
                setfield(cursession->user.call, "DL1ABC");
                setfield(cursession->user.mybbs, "DB0TST");
                setfield(cursession->user.speech, "GB");
                runutil_init();
                sent();   // "<n> runutils."
                body();
            }, "User");
            // The slot in tasktab empties when the session task ends; wdelay lets that task run
            // meanwhile. Only then does finish() end the run, so the checks after in_session() see
            // final results.
            while (tasktab[id])
                wdelay(55);
            finish();
        });
    }
};
size_t RunutilHome::taken;
std::function<void()> RunutilHome::body;

// The test utility: its arguments one per line and a copy of rundat.qvl into
// txt_output; with the first argument "fail" it writes them and fails.
const char *const ECHO_SH = "#!/bin/sh\n"
                            "out=$(sed -n 's/^txt_output *//p' rundat.qvl | tr -d '\\r')\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
                            "cat rundat.qvl >> \"$out\"\n"
                            "[ \"$1\" != fail ]\n";

TEST_F(RunutilHome, ArgumentsArriveAsWordsThatNoShellReads)
{
    put("echo.sh", ECHO_SH, true);
    put("runutil.qvl", "ECHO ./echo.sh desc\r\n");
    static std::string out;
    static int r;
    in_session([] {
        // The line is an array because runutil_exec takes writable text. Everything from the '<'
        // on is cut from the arguments, so the last word is b.
        char line[] = "ECHO a;touch x $(id) `id` \"q\" && b<in >out |tail";
        r = runutil_exec(line);
        out = sent();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(out.rfind("\na;touch\nx\n$(id)\n`id`\n\"q\"\n&&\nb\nDL1ABC DB0TST  GB 0 0 0 0 \n", 0), 0u) << out;
    // The hand-over file carries the whole command line, including the part that was cut from the
    // arguments.
    EXPECT_NE(out.find("\ncmdline    ECHO a;touch x $(id) `id` \"q\" && b<in >out |tail\n"), std::string::npos)
        << out;
    // A shell would have created x through touch and out through the redirection.
    EXPECT_EQ(access("x", F_OK), -1);
    EXPECT_EQ(access("out", F_OK), -1);
    EXPECT_TRUE(names_in("temp").empty());
    // The hand-over file is text with CR LF; the result names are fresh in temp/.
    std::string rundat = read_file("rundat.qvl");
    EXPECT_EQ(rundat.rfind("DL1ABC DB0TST  GB 0 0 0 0 \r\ncall       DL1ABC\r\nmybbs      DB0TST\r\n", 0), 0u) << rundat;
    std::set<std::string> names;
    for (const char *key : {"txt_output", "bin_output", "imp_output", "user_imp  ", "abinoutput", "yappoutput"}) {
        size_t at = rundat.find(std::string("\n") + key + " temp/");
        ASSERT_NE(at, std::string::npos) << key << rundat;
        // The name starts 17 characters after the match: 1 for the line feed, 10 for the padded
        // key and 6 for " temp/". Names are 7 characters long, and the set drops duplicates, so a
        // size of 6 proves them distinct.
        names.insert(rundat.substr(at + 17, 7));
    }
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(rundat.find("fspath"), std::string::npos) << "only in programs with the file server";
}

TEST_F(RunutilHome, ArgumentVector)
{
    // An executable in the home directory is called as ./inhome, whereas echo, which is not there,
    // keeps its bare name.
    put("inhome", "", true);
    struct Case {
        const char *line, *args;
        std::vector<std::string> argv;
    };
    // Blanks inside the quoted program field separate its own arguments, which come before the
    // user's. With -C the user's words are not passed, and an entry without a program gives an
    // empty vector.
    const Case cases[] = {
        {"A /bin/echo", "a;touch x", {"/bin/echo", "a;touch", "x"}},
        {"A echo", "one  two|three", {"echo", "one", "two"}},
        {"A echo", "x>y", {"echo", "x"}},
        {"A echo", "x<y|z", {"echo", "x"}},
        {"A inhome", "z", {"./inhome", "z"}},
        {"A \"inhome -v\"", "", {"./inhome", "-v"}},
        {"A echo -C", "not passed", {"echo"}},
        {"A", "word", {}},
    };
    for (const Case &c : cases) {
        runutil u;
        runutil_parse(c.line, u);
        EXPECT_EQ(runutil_argv(u, c.args), c.argv) << c.line << " / " << c.args;
    }
}

TEST_F(RunutilHome, ResultsComeBackAndNothingStays)
{
    // txt, bin, AutoBIN and user_imp results, in that order; the user_imp lines
    // become the session's input. This program has no YAPP: that file is dropped.
    put("res.sh",
        "#!/bin/sh\n"
        "get() { sed -n \"s/^$1 *//p\" rundat.qvl | tr -d '\\r'; }\n"
        "printf 'VERSION\\n' > \"$(get user_imp)\"\n"
        "printf 'yapp' > \"$(get yappoutput)\"\n"
        "printf 'xyz' > \"$(get abinoutput)\"\n"
        "printf 'A\\000\\377B' > \"$(get bin_output)\"\n"
        "printf 'text line\\r\\nsecond\\n' > \"$(get txt_output)\"\n"
        "echo captured\n",
        true);
    // The line starting with ';' is a comment, and the command is typed below in small letters to
    // show that case does not matter.
    put("runutil.qvl", "; results\nRES ./res.sh\n");
    static std::string out, line;
    static int inkind;
    in_session([] {
        char cmd[] = "res";
        runutil_exec(cmd);
        out = sent();
        // This is read before the first get_line, because reaching the end of the file switches
        // the input back.
        inkind = curtask->inkind;
        char buf[81];
        get_line(buf, 80, 1);
        line = buf;
        get_line(buf, 80, 1);   // the end of the file gives the input back
    });
    // The two bytes need an explicit length, as a plain literal would end at the NUL, and their
    // own literal, as "\xffB" would be read as one hex escape. The 3 in the header is the length
    // of "xyz".
    const std::string first = "\ncaptured\ntext line\nsecond\nA" + std::string("\0\xff", 2) + "B#BIN#3#|";
    EXPECT_EQ(out.substr(0, first.size()), first) << out;
    EXPECT_NE(out.find("\nxyz\nBIN-TX OK", first.size()), std::string::npos) << out;
    EXPECT_EQ(inkind, IO_FILE);
    EXPECT_EQ(line, "VERSION");
    EXPECT_TRUE(names_in("temp").empty());
}

TEST_F(RunutilHome, MissingOrFailingProgramSendsNothing)
{
    put("echo.sh", ECHO_SH, true);
    put("runutil.qvl", "NONE ./nosuch\nECHO ./echo.sh\nQUIET /bin/echo -Q\n");
    // The snapshot is taken after the test's own files are written, so later differences come from
    // the runs alone.
    std::set<std::string> before = names_in(".");
    static std::string out[3];
    in_session([] {
        int i = 0;
        for (const char *l : {"NONE x", "ECHO fail x", "QUIET x"}) {
            char line[40];
            snprintf(line, sizeof line, "%s", l);
            EXPECT_EQ(runutil_exec(line), 1) << l;
            out[i++] = sent();
        }
    });
    // A missing program and a failing one look alike to the user: a lone line feed, although the
    // failing script had already filled its text result. The call still returns 1, since the
    // command was recognised.
    EXPECT_EQ(out[0], "\n");
    EXPECT_EQ(out[1], "\n");
    EXPECT_EQ(out[2], "\nx\n") << "only the program's own output";
    EXPECT_TRUE(names_in("temp").empty());
    before.insert("rundat.qvl");   // from the failing run; the quiet one writes none
    EXPECT_EQ(names_in("."), before);
    EXPECT_EQ(read_file("rundat.qvl").find("cmdline    QUIET"), std::string::npos);
    EXPECT_EQ(children_of_ours(), 0);
}

TEST_F(RunutilHome, KilledRunEndsItsProgramAndFreesTheLock)
{
    // The script creates its text result first, so there is a file to clean up, then exec replaces
    // the shell, leaving sleep itself as the process to be ended.
    put("hang.sh",
        "#!/bin/sh\n"
        "sed -n 's/^txt_output *//p' rundat.qvl | tr -d '\\r' | xargs touch\n"
        "exec sleep 623\n",
        true);
    put("runutil.qvl", "HANG ./hang.sh\n");
    static bool locked, freed;
    static int tempfiles;
    // The task is built by hand instead of through in_session(), because the outer task needs the
    // id to kill the session while its program runs.
    run([](char *) {
        int id = newtask(TF_SESSION, CHAN, [](char *) {
            setfield(cursession->user.call, "DL1ABC");
            runutil_init();
            char line[] = "HANG";
            runutil_exec(line);
        }, "User");
        // usleep gives the program real time to start and wdelay gives the session its turn. The
        // limit of 2000 rounds keeps a program that never starts from hanging the test.
        for (int i = 0; i < 2000 && !processes_named("sleep 623"); i++) {
            usleep(1000);
            wdelay(55);
        }
        // Lock and file count are sampled while the program still runs; they prove that there was
        // something to release, without which the later checks would mean little.
        locked = lock_test("rundat");
        tempfiles = (int)names_in("temp").size();
        killtask(id, 0);
        while (tasktab[id])
            wdelay(55);
        freed = !lock_test("rundat");
        finish();
    });
    EXPECT_TRUE(locked);
    EXPECT_EQ(tempfiles, 1);
    EXPECT_TRUE(freed);
    EXPECT_EQ(processes_named("sleep 623"), 0);
    EXPECT_EQ(children_of_ours(), 0);
    EXPECT_TRUE(names_in("temp").empty());
}

TEST_F(RunutilHome, RightsDecideWhoMayRunWhat)
{
    put("echo.sh", ECHO_SH, true);
    put("runutil.qvl", "SYS ./echo.sh -S\nPW ./echo.sh -P\nTELL ./echo.sh -I\nPLAIN ./echo.sh\n"
                       "FS ./echo.sh -F\n");
    struct Case {
        const char *line;
        int sysop, pwok, tell;
        int result;
        const char *start;   // what the user sees first
    };
    // -S wants sysop, -P wants pwok or sysop, and -F is refused here even with both. Under UJ_TELL
    // only an -I entry runs; others answer with text 81 and return 1. SYS without sysop gives that
    // text too, so the tell check comes before the silent refusal with 0.
    static const Case cases[] = {
        {"SYS", 0, 0, 0, 0, ""},          {"SYS", 1, 0, 0, 1, "\nDL1ABC"},  {"SYS", 0, 0, 1, 1, "[81]"},
        {"PW", 0, 0, 0, 0, ""},           {"PW", 0, 1, 0, 1, "\nDL1ABC"},   {"PW", 1, 0, 0, 1, "\nDL1ABC"},
        {"PLAIN", 0, 0, 1, 1, "[81]"},    {"TELL", 0, 0, 1, 1, "\nDL1ABC"}, {"FS", 1, 1, 0, 0, ""},
        {"PLAIN", 0, 0, 0, 1, "\nDL1ABC"},
    };
    static int results[std::size(cases)];
    static std::string outs[std::size(cases)];
    in_session([] {
        for (size_t i = 0; i < std::size(cases); i++) {
            const Case &c = cases[i];
            // One session serves all cases, so every right is set anew each round and none carries
            // over.
            cursession->sysop = (uint8_t)c.sysop;
            cursession->pwok = (uint8_t)c.pwok;
            cursession->userjob = c.tell ? UJ_TELL : UJ_CMD;
            settaskcmd(c.line);
            char line[20];
            snprintf(line, sizeof line, "%s", c.line);
            results[i] = runutil_exec(line);
            outs[i] = sent();
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        EXPECT_EQ(results[i], c.result) << i << " " << c.line;
        EXPECT_EQ(outs[i].substr(0, strlen(c.start)), c.start) << i << " " << c.line;
        // Comparing an empty beginning succeeds for any output, so a silent refusal needs this
        // check of the whole text.
        if (!*c.start) {
            EXPECT_EQ(outs[i], "") << i << " " << c.line;
        }
    }
}

TEST_F(RunutilHome, TableAndListing)
{
    static std::string none, list, sysop, tell, reloaded;
    static int count;
    in_session([] {
        // No runutil.qvl exists yet, which must give an empty table and not an error.
        runutil_init();
        char a0[] = "";
        runutil_list(a0);
        none = sent();
        put("runutil.qvl", "; utilities\r\nQRZ*DB ./qrz.sh -I Callbook lookup\r\nADM ./adm.sh -S Admin tool\r\n"
                           "\r\nWX*REPORT wx -AQD Weather\r\n" + std::string(300, 'L') + "\r\n");
        runutil_init();
        count = runutil_count;
        sent();
        char a1[] = "-L";
        runutil_list(a1);
        list = sent();
        char a2[] = "-ls";
        runutil_list(a2);
        sysop = sent();
        char a3[] = "-I";
        runutil_list(a3);
        tell = sent();
        // Loading again without the file must also drop the entries of the previous load.
        unlink("runutil.qvl");
        runutil_init();
        runutil_list(a0);
        reloaded = sent();
    });
    EXPECT_EQ(none, "No runutils active.\n");
    EXPECT_EQ(count, 5) << "an empty line is an entry; a long line is cut, not split";
    // The digits follow the letters ASFQCIPDT: -I sets the sixth, giving 000001000, and -AQD the
    // first, fourth and eighth, giving 100100010. Brackets in a name enclose the letters that may
    // be left out.
    const std::string head = "Command        External program    ASFQCIPDT\n";
    const std::string qrz = "QRZ(DB)        ./qrz.sh            000001000 Callbook lookup\n";
    const std::string adm = "ADM            ./adm.sh            010000000 Admin tool\n";
    const std::string wx = "WX(REPORT)     wx                  100100010 Weather\n";
    const std::string empty = std::string(15, ' ') + std::string(20, ' ') + "000000000 \n";
    const std::string longname = "LLLLLLLLLLL    " + std::string(20, ' ') + "000000000 \n";
    // ADM has flag S and is missing from the plain listing, yet the total still counts it; with
    // -ls it appears.
    EXPECT_EQ(list, head + qrz + empty + wx + longname + "5 runutils active\n");
    EXPECT_EQ(sysop, head + qrz + adm + empty + wx + longname + "5 runutils active\n");
    // -I lists only entries with that flag, without program and flag columns, and again the total
    // covers the whole table.
    EXPECT_EQ(tell, "Command       \nQRZ(DB)" + std::string(9, ' ') + "Callbook lookup\n5 runutils active\n");
    EXPECT_EQ(reloaded, "No runutils active.\n");
}
} // namespace
