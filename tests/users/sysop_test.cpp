// The sysop command table in a session task on a fake link: its rows per
// program, the refusal of a user without sysop rights, the commands and their
// effects on boards, files, records and the configuration, IMPORT of a command
// file, EXPORT into a file, the confinement of built names, and the shutdown.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/config.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/startup.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "store/tree.h"
#include "testutil.h"
#include "users/cmd.h"
#include "users/session_home.h"
#include "users/sysop.h"

namespace {
// The session task, the output capture and the writer task of the TAIL -F test share this one
// channel number; a different number in any of them would leave cmd with nothing to read.
constexpr int CH = 6;

// A task entry takes just a char pointer and can't carry captures, so in_session parks the test's
// function here and trampoline calls it.
std::function<void()> body;
// All output already handed out. link_since skips as many characters as this holds, so it must
// never be longer than the channel's present output, or substr throws; SetUp therefore empties it
// for each test.
std::string taken;
std::string out_since() { return link_since(CH, taken); }

// Entry of the session task: it builds by hand the state a login would leave, runs the test's
// function inside the task and then stops the scheduler. Commands need curtask and cursession, so
// they can't be called from the test itself.
void trampoline(char *)
{
    curtask->channel = CH;
    // Both directions start on the link. IMPORT and EXPORT switch one of them to IO_FILE, and
    // their tests compare against this starting state.
    curtask->inkind = curtask->outkind = IO_LINK;
    init_defaults();
    userinit();
    readtree(cfg.infopath);
    // Puts two records on disk before any command runs. SETPW and SETUSER work on G4KLM, while
    // G9ZZZ gets no record and so provokes the answer for an unknown user.
    for (const char *call : {"G4SYS", "G4KLM"}) {
        user_t u{};
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        loaduser(c, &u, 1);
        saveuser(&u);
    }
    char own[] = "G4SYS";
    loaduser(own, &cursession->user, 1);
    setfield(cursession->call, "G4SYS");
    setfield(cursession->uplink, "test");
    // Rights are set directly, without a password exchange; OnlyASysopReachesTheTable clears the
    // flag again to see the refusal.
    cursession->sysop = 1;
    body();
    // Lets maintask_with return, so that the test can check what the session left behind. A
    // function that never returns would keep the scheduler running.
    schedstop = 1;
}

class Sysop : public SessionHome {
protected:
    void SetUp() override
    {
        SessionHome::SetUp();
        taken.clear();
        // The base goes first because this path is relative, like the init.qvl it writes.
        // trampoline later reads the board tree with the info path from the configuration.
        mkdir("info", 0755);
    }
    void TearDown() override
    {
        // SHUTDOWN -R sets this global to 2; without the reset the value would carry over into the
        // next test of the same process.
        exit_status_restart = 0;
        SessionHome::TearDown();
    }
    // Runs fn to its end inside a session before it returns, so results can be checked right after
    // the call. The tests hand them out through static locals, which lambdas without captures can
    // reach.
    void in_session(std::function<void()> fn)
    {
        body = fn;
        maintask_with(trampoline, "Test", TF_SESSION);
    }
    // One command line through the user interpreter; what it printed.
    static std::string cmd(const char *line)
    {
        // Discards what is still unread, so that the returned text holds only the output of this
        // line and not that of an earlier command.
        out_since();
        usercmd(line, 0);
        return out_since();
    }
    // A command line and a text its answer must hold.
    struct Step {
        // An empty answer accepts any output, since searching for "" succeeds at position 0. Steps
        // such as NOTE use it and have their effect on disk checked after the run.
        const char *line, *answer;
    };
    // Runs the lines in one session, checks each answer; what each printed.
    template <size_t N> std::vector<std::string> run_steps(const Step (&steps)[N])
    {
        // Static because the lambda below captures nothing; N is a constant and needs no capture.
        // Each table size gets its own pair, and outs is cleared in case two tables have the same
        // size.
        static const Step *table;
        static std::vector<std::string> outs;
        table = steps;
        outs.clear();
        in_session([] {
            for (size_t i = 0; i < N; i++)
                outs.push_back(cmd(table[i].line));
        });
        EXPECT_EQ(outs.size(), N);
        // Goes by the number of answers, not by N, so a session that ended early fails the count
        // above without reading past the end of outs.
        for (size_t i = 0; i < outs.size(); i++)
            EXPECT_NE(outs[i].find(steps[i].answer), std::string::npos) << steps[i].line << ": " << outs[i];
        return outs;
    }
};

features_t with(bool extract, bool mdpw, bool autofwd, bool filefwd, bool yapp)
{
    // Zeroes the whole structure first, so that the cases differ in nothing but the five switches
    // passed in.
    features_t f{};
    f.extract = extract;
    f.mdpw = mdpw;
    f.autofwd = autofwd;
    f.filefwd = filefwd;
    f.yapp = yapp;
    return f;
}

TEST(SysopTable, RowsOfEachProgram)
{
    struct Case {
        features_t f;
        // Expected number of rows. With all five switches off there are 52; autofwd alone makes
        // 53, and filefwd with yapp makes 56, four more than the base.
        int rows;
    } cases[] = {
        {with(true, true, true, true, false), 58},
        {with(false, false, false, true, true), 56},
        {with(false, false, true, false, false), 53},
        {with(false, false, false, false, false), 52},
    };
    for (const Case &c : cases) {
        // One place more than the largest table, for the null pointer that ends the list; the
        // check of words[c.rows] relies on it.
        const char *words[SYSOP_ROWS_MAX + 1];
        EXPECT_EQ(sysop_words(c.f, words), c.rows);
        EXPECT_STREQ(words[0], "CONNECT");
        // The last word stays the same in each case, so optional rows must be inserted before it
        // and shift its number.
        EXPECT_STREQ(words[c.rows - 1], "SCMDLIST");
        EXPECT_EQ(words[c.rows], nullptr);
    }
    const char *words[SYSOP_ROWS_MAX + 1];
    int n = sysop_words(with(true, true, true, true, false), words);
    std::vector<std::string> v(words, words + n);
    EXPECT_NE(std::find(v.begin(), v.end(), "EXTRACT"), v.end());
    EXPECT_EQ(std::find(v.begin(), v.end(), "WYAPP"), v.end());
}

TEST_F(Sysop, OnlyASysopReachesTheTable)
{
    static std::string user, sysop, list;
    in_session([] {
        cursession->sysop = 0;
        // "[81]" is the fixture's form of text 81, the answer to a command that isn't found. A
        // user without rights gets the same answer as for an unknown word.
        user = cmd("MKBOARD / LOCAL");
        cursession->sysop = 1;
        // "Board created." also proves that the refused line made no board, because a repeated
        // MKBOARD would answer "Boardname exists."
        sysop = cmd("MKB / LOCAL");   // abbreviated
        list = cmd("SCMDLIST");
    });
    EXPECT_NE(user.find("[81]"), std::string::npos) << user;
    EXPECT_NE(sysop.find("Board created.\n"), std::string::npos) << sysop;
    EXPECT_NE(read_file("bulletin.qvl").find("local"), std::string::npos);
    EXPECT_NE(list.find("(01) CONNECT\n(02) LOGIN\n"), std::string::npos) << list;
    // The number 52 ties the running program to the case with all switches off in
    // RowsOfEachProgram; a new row in the base table changes both.
    EXPECT_NE(list.find("(52) SCMDLIST\n"), std::string::npos) << list;
}

TEST_F(Sysop, BoardCommands)
{
    // The order matters, as each line works on the boards left by the ones before. LIFETIME limits
    // its value: 0 becomes 1 and 5000 becomes 999, and a call without a number shows the stored
    // value. OTHER can't be removed while LOCAL is below it, and NEWS can go because LOCAL has
    // been moved away.
    static const Step steps[] = {
        {"MKBOARD", "Syntax: MKBOARD <mainboard> <subboard>\n"},
        {"MKBOARD /NEWS", "Board created.\n"},
        {"MKBOARD NEWS/LOCAL", "Board created.\n"},
        {"MKBOARD NEWS LOCAL", "Boardname exists.\n"},
        {"MKBOARD NONE SUB", "Main board not found.\n"},
        {"MKBOARD / ../X", "Invalid Boardname.\n"},
        {"MKBOARD / OTHER", "Board created.\n"},
        {"LIFETIME", "Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]\n"},
        {"LIFETIME NOSUCH 5", "Board NOSUCH not found.\n"},
        {"LIFETIME local 0", "Lifetime NEWS/LOCAL: 1 (min=1) days.\n"},
        {"LIFETIME LOCAL 5000 3", "Lifetime NEWS/LOCAL: 999 (min=3) days.\n"},
        {"LIFETIME LOCAL", "Lifetime NEWS/LOCAL: 999 (min=3) days.\n"},
        {"MVBOARD NEWS LOCAL", "Syntax: MVBOARD <oldboard> <subboard> <newboard>\n"},
        {"MVBOARD NEWS NOSUCH OTHER", "Old board not found.\n"},
        {"MVBOARD NEWS LOCAL NOSUCH", "New mainboard not found.\n"},
        {"MVBOARD NEWS LOCAL OTHER", "Board moved.\n"},
        {"RMBOARD", "Syntax: RMBOARD <mainboard> <subboard>\n"},
        {"RMBOARD OTHER", "Board is not empty.\n"},
        {"RMBOARD OTHER LOCAL", "Board removed.\n"},
        {"RMBOARD OTHER LOCAL", "Board not found.\n"},
        {"RMBOARD / NEWS", "Board removed.\n"},
    };
    std::vector<std::string> outs = run_steps(steps);
    ASSERT_EQ(outs.size(), std::size(steps));
    std::string tree = read_file("bulletin.qvl");
    EXPECT_EQ(tree.find("news"), std::string::npos) << tree;
    EXPECT_NE(tree.find("other"), std::string::npos) << tree;
    EXPECT_EQ(tree.find(" local"), std::string::npos) << tree;
}

TEST_F(Sysop, FileCommandsAndViewers)
{
    write_text("a.txt", "alpha one\r\nbeta two\r\ngamma three\r\n");
    write_text("trace/t_db0abc.qvl", "partner line\r\nother line\r\n");
    // "ABX" matches [a-c]x through its "BX", as letter case is ignored by default. With -i- the
    // pattern abx no longer fits, so the count falls from 1 to 0.
    write_text("f.txt", "ABX\r\nother\r\n");
    mkdir("notes", 0755);
    write_text("notes/read.me", "kept here\r\n");
    static const Step steps[] = {
        {"OCP a.txt b.txt", "cp ok.\n"},
        {"OCP nosuch.txt c.txt", "cp error.\n"},
        {"OMV b.txt c.txt", "mv ok.\n"},
        {"OMV c.txt", "mv error.\n"},
        {"ORM c.txt", "rm ok.\n"},
        {"ORM c.txt", "rm error.\n"},
        {"ORM", "rm error.\n"},
        {"OMD sub\\dir", "md ok.\n"},
        {"APPEND \"delta four\" a.txt", ""},
        {"APPEND word", "Syntax: APPEND <textline> <filename>\n"},
        {"BEGIN a.txt", "alpha one\nbeta two\ngamma three\ndelta four\n"},
        {"TAIL a.txt", "alpha one\nbeta two\n"},
        {"GREP BETA a.txt", "beta two\n"},
        {"GREP \"a t\" a.txt", "beta two\n"},
        {"GREP x nosuch.txt", "[172]"},
        {"GREP -N GAMMA a.txt", "3:gamma three\n"},   // the search options reach the search
        {"GREP -C A a.txt", "4 matching lines\n"},
        {"GREP -r [a-c]x f.txt", "RegEx: \"(5)(4)(9)AC(1)X(14)\"\nABX\n"},   // R: the compiled pattern first
        {"GREP -c -i- abx f.txt", "0 matching lines\n"},                    // -i-: letter case counts
        {"GREP -c abx f.txt", "1 matching lines\n"},
        {"GREP -c abx F.TXT", "1 matching lines\n"},                        // names: any case,
        {"BEGIN NOTES\\READ.ME", "kept here\n"},                             // '\\' for '/'
        {"APPEND \"new line\" NOTES\\NEW.TXT", ""},                          // a new file: lower case
        {"TGREP partner DB0ABC", "partner line\n"},
        {"TGREP db0abc", "partner line\nother line\n"},
        {"TGREP x ../../etc/passwd", "Syntax: TGREP [pattern] <fwd-bbs>\n"},
        {"TGREP", "Syntax: TGREP [pattern] <fwd-bbs>\n"},
        {"MD5SUM a.txt", "[81]"},   // not a row of this program
        {"NOTE hello there", ""},
        {"TNC trace 1", "TRACE 0x0002\n"},
    };
    std::vector<std::string> outs = run_steps(steps);
    ASSERT_EQ(outs.size(), std::size(steps));
    // Index 12 is the step GREP BETA, which may print just the matching line. Inserting a step
    // before it shifts this number.
    EXPECT_EQ(outs[12].find("alpha"), std::string::npos) << outs[12];
    EXPECT_TRUE(isdir("sub/dir"));
    // The name was given in capitals with a backslash; the directory that existed is found and the
    // new file gets a lower case name. The text keeps its case and ends in CR LF.
    EXPECT_EQ(read_file("notes/new.txt"), "new line\r\n");
    EXPECT_EQ(read_file("a.txt"), "alpha one\r\nbeta two\r\ngamma three\r\ndelta four\r\n");
    // NOTE shows nothing on the link that could be checked, so its text is looked for in the log.
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("hello there"), std::string::npos);
}

TEST_F(Sysop, TailAndBeginEdges)
{
    std::string text;
    for (int i = 1; i <= 2500; i++)
        text += "line " + std::to_string(i) + "\r\n";
    write_text("long.txt", text);
    // The 400 characters must come out unbroken, and "last" must get a line end that the file
    // lacks.
    write_text("wide.txt", "short\r\n" + std::string(400, 'w') + "\r\nlast");
    write_text("one.txt", "only line");
    static const Step steps[] = {
        {"BEGIN long.txt", "line 1\n"},
        {"TAIL long.txt", "line 2500\n"},
        {"TAIL wide.txt", "short\n"},
        {"BEGIN one.txt", "only line\n"},
        {"TAIL nosuch.txt", "[172]"},
        {"BEGIN", "[172]"},
        {"RTEXT nosuch.txt", "[170]"},
        {"CAT", "[171]"},
        {"WTEXT", "[171]"},
        {"RBIN", "[171]"},
        {"WPRG", "[171]"},
    };
    std::vector<std::string> outs = run_steps(steps);
    ASSERT_EQ(outs.size(), std::size(steps));
    // The first 2000 lines, the last 2000 lines.
    EXPECT_EQ(count_of(outs[0], "\n"), 2000 + 1) << outs[0].substr(0, 40);
    EXPECT_NE(outs[0].find("\nline 2000\n"), std::string::npos);
    EXPECT_EQ(outs[0].find("line 2001\n"), std::string::npos);
    EXPECT_EQ(count_of(outs[1], "\n"), 2000 + 1);
    EXPECT_NE(outs[1].find("\nline 501\n"), std::string::npos);
    EXPECT_EQ(outs[1].find("\nline 500\n"), std::string::npos);
    // A line longer than any buffer stays one line; the last has no line end on disk.
    EXPECT_NE(outs[2].find("short\n" + std::string(400, 'w') + "\nlast\n"), std::string::npos) << outs[2];
    // RTEXT and CAT end with Ctrl-Z and a line end, also after a refusal.
    EXPECT_NE(outs[6].find("\x1a\n"), std::string::npos);
    EXPECT_NE(outs[7].find("\x1a\n"), std::string::npos);
}

TEST_F(Sysop, ConfigurationDisableAndAssignments)
{
    static std::string disable, enable, assign, unknown, zero, one;
    static int16_t after_disable, after_enable, after_zero, after_one;
    in_session([] {
        disable = cmd("DISABLE");
        after_disable = cfg.disable;
        enable = cmd("ENABLE");
        after_enable = cfg.disable;
        // The configuration line "disable <n>" reads its value as every numeric key does.
        cmd("DISABLE");
        // DISABLE just before sets the value to 1, so a 0 afterwards can come only from this line.
        // The next one goes back to 1 to try the other direction.
        zero = cmd("disable 0");
        after_zero = cfg.disable;
        one = cmd("disable 1");
        after_one = cfg.disable;
        cmd("DISABLE");
        assign = cmd("tracelevel 2");
        unknown = cmd("NOSUCHKEY 5");
    });
    EXPECT_NE(disable.find("Box disabled\n"), std::string::npos);
    EXPECT_NE(enable.find("Box enabled\n"), std::string::npos);
    EXPECT_EQ(after_disable, 1);
    EXPECT_EQ(after_enable, 0);
    EXPECT_NE(zero.find("Box enabled\n"), std::string::npos) << zero;
    EXPECT_EQ(after_zero, 0);
    EXPECT_NE(one.find("Box disabled\n"), std::string::npos) << one;
    EXPECT_EQ(after_one, 1);
    std::string init = read_file("init.qvl");
    EXPECT_NE(stristr(init.c_str(), "disable"), nullptr);
    EXPECT_NE(assign.find("2"), std::string::npos) << assign;
    EXPECT_NE(stristr(assign.c_str(), "tracelevel"), nullptr) << assign;
    // The fixture's init.qvl sets tracelevel to 0, so the 2 shows that the typed line changed the
    // running configuration.
    EXPECT_EQ(cfg.tracelevel, 2);
    EXPECT_NE(unknown.find("[81]"), std::string::npos) << unknown;
}

TEST_F(Sysop, PasswordListAndSetpwAndSetuser)
{
    static std::string gen, last, beyond, syntax, nouser, setuser;
    static user_t klm_after, own_after;
    // An old list readable by all: the new one replaces it, for the box alone.
    write_text("userpw.qvl", "old list\r\n");
    chmod("userpw.qvl", 0644);
    in_session([] {
        // Without a name the list goes to userpw.qvl and the old one becomes userpw.bak. The next
        // call names a file, which is written in lower case and in another layout.
        gen = cmd("PWGEN");
        cmd("PWGEN CODES.TXT");
        // SETPW counts lines from 1: number 81 takes lines[80], the last one, and 82 is already
        // beyond the list.
        last = cmd("SETPW G4KLM 81");
        // Read at once, before the failing SETPW calls and SETUSER. The later comparison of the
        // same field shows that none of them changed the password.
        klm_after = record("G4KLM");
        beyond = cmd("SETPW G4KLM 82");
        syntax = cmd("SETPW G4KLM");
        nouser = cmd("SETPW G9ZZZ 1");
        setuser = cmd("SETUSER G4KLM NAME Fred");
        // SETUSER works on another user's record from within the sysop's session; this copy shows
        // whose record the session holds afterwards.
        own_after = cursession->user;
    });
    std::string pw = read_file("userpw.qvl");
    std::vector<std::string> lines;
    for (size_t at = 0; at < pw.size();) {
        size_t e = pw.find("\r\n", at);
        // A missing CR LF ends the test here; otherwise e + 2 would wrap around and the loop could
        // start over.
        ASSERT_NE(e, std::string::npos);
        lines.push_back(pw.substr(at, e - at));
        at = e + 2;
    }
    ASSERT_EQ(lines.size(), 81u);
    for (const std::string &l : lines) {
        ASSERT_EQ(l.size(), 20u);
        for (char c : l)
            EXPECT_TRUE(isalnum((unsigned char)c) && c != 'z') << l;
    }
    for (const char *f : {"userpw.qvl", "codes.txt", "userpw.bak"}) {
        struct stat st;
        ASSERT_EQ(stat(f, &st), 0) << f;
        // The backup is included although the old list began as 0644, so its rights have to be
        // tightened as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    EXPECT_EQ(read_file("userpw.bak"), "old list\r\n");
    EXPECT_NE(access("userpw.$$$", F_OK), 0);
    std::string codes = read_file("codes.txt");
    // 81 passwords of 20 characters make 1620, which leaves no room for line ends. The character
    // check below also rules out CR, LF and the letter z.
    EXPECT_EQ(codes.size(), 1620u);
    EXPECT_EQ(codes.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy"), std::string::npos);
    EXPECT_STREQ(klm_after.pw, lines[80].c_str());
    EXPECT_NE(last.find("[132]"), std::string::npos) << last;
    EXPECT_NE(beyond.find("userpw.qvl has only 81 lines!\n"), std::string::npos) << beyond;
    EXPECT_STREQ(record("G4KLM").pw, lines[80].c_str());
    EXPECT_NE(syntax.find("Syntax: SETPW <call> <number>\n"), std::string::npos);
    EXPECT_NE(nouser.find("[118]"), std::string::npos) << nouser;
    EXPECT_STREQ(record("G4KLM").name, "Fred") << setuser;
    EXPECT_STREQ(own_after.call, "G4SYS");   // the sysop's own record is back
    // The log may record that a password was set, but must not contain the password itself.
    EXPECT_EQ(read_file("trace/pwlog.qvl").find(lines[80]), std::string::npos);
}

TEST_F(Sysop, ImportRunsTheFileAsTheSessionsCommands)
{
    // The second line needs the board made by the first, so the sub board appears only if the
    // lines run in file order.
    write_text("jobs.imp", "MKBOARD / FROMIMP\r\nMKBOARD FROMIMP SUB\r\n");
    static std::string missing, syntax;
    static int kind_after;
    in_session([] {
        missing = cmd("IMPORT nosuch");
        syntax = cmd("IMPORT");
        // Finds jobs.imp from a name in capitals without an extension. The command itself only
        // redirects the input; the lines run when the loop below fetches them.
        cmd("IMPORT JOBS");
        char line[200];
        // Plays the session's own read loop. Input falls back to the link at the end of the file,
        // which ends the loop; the limit of 10 keeps a failure from hanging the test.
        for (int i = 0; i < 10 && curtask->inkind == IO_FILE; i++)
            if (get_line(line, 190, 1))
                usercmd(line, 0);
        kind_after = curtask->inkind;
    });
    EXPECT_NE(missing.find("import: file not found.\n"), std::string::npos) << missing;
    EXPECT_NE(syntax.find("Syntax: IMPORT <filename>\n"), std::string::npos) << syntax;
    EXPECT_EQ(kind_after, IO_LINK);
    std::string tree = read_file("bulletin.qvl");
    EXPECT_NE(tree.find("fromimp"), std::string::npos) << tree;
    EXPECT_NE(tree.find(" sub"), std::string::npos) << tree;
}

TEST_F(Sysop, ExportWritesACommandsOutputToAFile)
{
    static std::string on_link;
    static int second_kind;
    in_session([] {
        out_since();
        // Calls usercmd directly, as cmd would collect the link's output, and here that output
        // must stay uncollected until the end to show that nothing of the list went there.
        usercmd("EXPORT out.txt SCMDLIST", 0);
        // Output still goes to the file after the command has finished, which is why the second
        // EXPORT meets a running one.
        second_kind = curtask->outkind;
        usercmd("EXPORT other.txt SCMDLIST", 0);   // an export is running: nothing
        char line[20];
        get_line(line, 10, 1);   // the next input request closes the file
        on_link = out_since();
    });
    EXPECT_EQ(second_kind, IO_FILE);
    EXPECT_NE(read_file("out.txt").find("(01) CONNECT"), std::string::npos);
    EXPECT_EQ(read_file("other.txt"), "");
    EXPECT_EQ(on_link.find("CONNECT"), std::string::npos) << on_link;
}

TEST_F(Sysop, KillAndTest)
{
    static std::string none, refused;
    static bool victim_gone, tester_gone, still_here;
    in_session([] {
        // The endless loop makes sure that the task can disappear only by being killed.
        int victim = newtask(TF_SESSION | TF_BACKGROUND, 0, [](char *) {
            for (;;)
                wdelay(1000);
        }, "victim");
        wdelay(100);
        none = cmd("KILL");
        char line[40];
        // Three ids in one line: 77 and the session's own id each give a refusal, and the victim
        // after them must still be killed.
        snprintf(line, sizeof line, "KILL 77 %d %d", curtid, victim);
        refused = cmd(line);
        victim_gone = wait_until([&] { return !tasktab[victim]; });
        int tester = newtask(TF_SESSION | TF_BACKGROUND, 0, [](char *) {
            // An array and not a literal, since mbsysop takes a writable line. The tester runs the
            // command on itself, and the loop after it would keep the task alive if TEST S came
            // back.
            char l[] = "TEST S";
            mbsysop(l);
            for (;;)
                wdelay(1000);
        }, "tester");
        tester_gone = wait_until([&] { return !tasktab[tester]; });
        // Reached only if the session task survived both the KILL with its own id and the end of
        // the tester.
        still_here = true;
    });
    EXPECT_NE(none.find("Syntax: KILL <task-id>\n"), std::string::npos);
    size_t first = refused.find("kill: own task ID or task not found.\n");
    ASSERT_NE(first, std::string::npos) << refused;
    EXPECT_NE(refused.find("kill: own task ID or task not found.\n", first + 1), std::string::npos) << refused;
    EXPECT_TRUE(victim_gone);
    EXPECT_TRUE(tester_gone);
    EXPECT_TRUE(still_here);
}

// BEACON with a text sends it at once to every destination of beacon.qvl;
// TAIL -F follows the file until the sysop sends a line; W2, UWIN and TWIN
// open their windows as tasks of their own.
TEST_F(Sysop, BeaconTextTailFollowAndWindows)
{
    // The empty line between the two entries must be skipped: two frames are expected, not three.
    write_text("beacon.qvl", "DB0TST MAIL\n\nDB0TST-1 BEACON DB0DIG\n");
    write_text("grow.txt", "old line\r\n");
    static std::string beacon, tail;
    static std::vector<std::string> ui;
    static bool windows[3];
    in_session([] {
        beacon = cmd("BEACON Box back at 18z");
        ui = l2fake_uiframes();
        // TAIL -F keeps the session task busy, so a second task has to feed it. The first pause
        // lets TAIL reach the end of the file, the second gives it time to show the new line, and
        // the CR then ends it.
        newtask(0, 0,
                [](char *) {
                    wdelay(400);
                    FILE *f = fopen("grow.txt", "ab");
                    fputs("new line\r\n", f);
                    fclose(f);
                    wdelay(800);
                    l2fake_input(CH, "\r");
                },
                "Writer");
        tail = cmd("TAIL -F grow.txt");
        const char *names[] = {"G4SYS", "Users", "Tasks"};
        for (const char *line : {"W2", "UWIN", "TWIN"})
            cmd(line);
        // The windows belong to new tasks, which need a turn of the scheduler before they have a
        // name and a window to find.
        wdelay(100);
        for (int w = 0; w < 3; w++)
            for (int i = 0; i < MAXTASKS; i++)
                if (tasktab[i] && i != curtid && !strcmp(tasktab[i]->name, names[w]) && tasktab[i]->win) {
                    windows[w] = true;
                    // Ends each window task once found, and the pause after the loop lets them go
                    // before the session stops the scheduler.
                    killtask(i, 0);
                }
        wdelay(100);
    });
    EXPECT_NE(beacon.find("2 beacon frames sent.\n"), std::string::npos) << beacon;
    EXPECT_EQ(ui, (std::vector<std::string>{"DB0TST>MAIL:Box back at 18z", "DB0TST-1>BEACON DB0DIG:Box back at 18z"}));
    EXPECT_EQ(tail.find("old line"), std::string::npos) << "it follows from the end: " << tail;
    EXPECT_NE(tail.find("new line\n"), std::string::npos) << tail;
    EXPECT_TRUE(windows[0] && windows[1] && windows[2]) << windows[0] << windows[1] << windows[2];
}

TEST_F(Sysop, ShutdownSetsTheStopRequest)
{
    static int16_t req;
    static std::string text;
    in_session([] {
        cmd("SHUTDOWN -R");
        req = stopreq;
        // stoptext may be null, and a std::string must not be built from a null pointer.
        text = stoptext ? stoptext : "";
        // Cleared once copied, so that the run ends through trampoline's schedstop and the request
        // doesn't reach a later test.
        stopreq = 0;
    });
    EXPECT_EQ(req, 1);
    EXPECT_EQ(text, "shutdown by G4SYS");
    EXPECT_EQ(exit_status_restart, 2);
}
} // namespace
