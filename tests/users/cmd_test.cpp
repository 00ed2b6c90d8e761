// The command interpreter in a session task on a fake link: the command table
// of every program, abbreviations, refusals, the bad-command count, the ';'
// split, the commands built with the interpreter, password masking and the
// small helpers. The language file names each text by its number ("[81]"),
// so the tests see which text a command chose.
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "forward/fwdconfig.h"
#include "users/cmd.h"
#include "users/session_home.h"
#include "users/user.h"

namespace {
// login binds the task to this channel, and loop_over feeds its input to the same one. out_since
// reads there as well, so the three must not drift apart.
constexpr int CH = 5;

// Text n is "[n]" followed by its argument: a number for 64 and 79, a text
// for those that take one, nothing for the rest. 91 (the prompt hint) has no
// line end.
void write_bracket_language()
{
    FILE *f = fopen("msg/messages.gb", "wb");
    // Leaves only this function on failure. SetUp goes on without a language file, and the test is
    // marked as failed.
    ASSERT_NE(f, nullptr);
    fprintf(f, "English\n");
    for (int n = 0; n < MSGTEXTS; n++) {
        // The conversion must suit the argument the command passes. Text 81 takes the refused line
        // and gives "[81]sendx", and 79 takes the quota and gives "[79]5". A text with an argument
        // that no test reads can stay without a conversion.
        const char *arg = (n == 64 || n == 79) ? "%d" : (n == 73 || n == 81 || n == 87 || n == 165) ? "%s" : "";
        fprintf(f, "\"[%d]%s%s\"\n", n, arg, n == 91 ? "" : "\\n");
    }
    fclose(f);
}

// The task entry has a fixed form and cannot carry captures, so trampoline picks up the work from
// here. It must be set before the task is started.
std::function<void()> body;
void trampoline(char *)
{
    body();
    // Tells the scheduler to stop once the body is done, so that control returns to the test. The
    // flag stays set, and code that starts another task in the same test has to clear it first.
    schedstop = 1;
}

// Logs the running task in as call on fake channel CH (a fresh user record).
void login(const char *call)
{
    // Stands in for the real login and has to run inside the session task, since it fills in
    // curtask and cursession. The user record and call are put in after userinit, so that its
    // setting up cannot undo them.
    curtask->channel = CH;
    curtask->inkind = curtask->outkind = IO_LINK;
    userinit();
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    ASSERT_EQ(loaduser(c, &cursession->user, 1), 1);
    // Saved at once so that the user exists on disk. Tests that load G4KLM without creating it
    // depend on this.
    saveuser(&cursession->user);
    setfield(cursession->call, call);
    setfield(cursession->uplink, "test");
}

// What went out on the link since the last call, line ends as '\n'.
std::string taken;
std::string out_since() { return link_since(CH, taken); }

// Supplies the tests with numbered texts, an empty fake link and a session logged in as G4KLM.
// Commands are given with usercmd and their answers fetched with out_since while the session is
// running.
class Cmd : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        // The link and the text already taken from it belong together. If only one of them were
        // reset, out_since would compare new output with an old position.
        l2fake_reset();
        write_bracket_language();
        msg_reset();
        taken.clear();
    }
    // Runs fn inside a session task logged in as G4KLM.
    static void in_session(std::function<void()> fn)
    {
        // The function is copied into the stored lambda, so it does not matter that the parameter
        // is gone later. login comes first because it needs the running task.
        body = [fn] {
            login("G4KLM");
            fn();
        };
        run(trampoline);
    }
};

features_t program(const char *name)
{
    features_t f{};
    f.progname = name;
    // A string object makes the comparisons below compare characters. With two char pointers the
    // == would compare addresses.
    std::string n = name;
    // These two are on in all programs. A name that matches none of the lines below, such as
    // quorvel-basic, gets them and RUNUTILS and nothing else, which makes it the plain case in the
    // table test.
    f.userLT = f.users4convert = true;
    f.mdpw = n == "quorvel-mdpw";
    f.autofwd = n == "quorvel-mdpw" || n == "quorvel-mailfwd" || n == "quorvel-surffwd";
    f.runutils = n != "quorvel-surfmail";
    f.filefwd = f.fbbcheckmode = n == "quorvel-mdpw" || n == "quorvel-mailyapp" || n == "quorvel-surfyapp";
    f.extract = n == "quorvel-mdpw";
    f.mailserver = n == "quorvel-mailyapp" || n == "quorvel-mailfwd" || n == "quorvel-surfmail";
    f.yapp = n == "quorvel-mailyapp" || n == "quorvel-surfyapp";
    f.dudadado = n == "quorvel-surfyapp" || n == "quorvel-surfmail" || n == "quorvel-surffwd";
    return f;
}

TEST(CmdTable, EveryProgramHasRows1To88ThenItsTail)
{
    // The place in this list is the row number that CMDLIST shows, and where two words share an
    // abbreviation the earlier one wins. A new word therefore belongs in the tail, as one put in
    // here would move the rows behind it.
    const std::vector<std::string> fixed = {
        "ALTER",      "DIR",       "LIST",     "SEND",     "SA",         "SB",          "SP",          "READ",
        "TALK",       "WRITE",     "WALL",     "ERASE",    "FORWARD",    "TRANSFER",    "REPLY",       "HELP",
        "?",          "HEADER",    "KOPF",     "CHECK",    "CD",         "QUIT",        "CT",          "QT",
        "BYE",        "MSG",       "MYBBS",    "NEXT",     "NH",         "USERS",       "TIME",        "DATE",
        "AKTUELL",    "PATH",      "CONVERS",  "CHAT",     "UNERASE",    "SETLIFETIME", "LT",          "STATUS",
        "LOG",        "INFO",      "VERSION",  "BIDLIST",  "PS",         "SEMAPHORES",  "MEM",         "PW",
        "SYSOP",      "PRIV",      "WHOAMI",   "QUOTA",    "PURGE",      "PARAMETER",   "FIND",        "#OK#",
        "BIN-RX",     "BIN-TX",    "(BIN-RX):", "(BIN-TX):", "(YAPP-RX):", "(YAPP-TX):", "(DIDADIT-RX):",
        "(DIDADIT-TX):", "<GP>:",  "(WPP)",    "CRONTAB",  "CONVAT",     "REJECT",      "CONVERT",     "NAME",
        "EXIT",       "F>",        "FINGER",   "SLOG",     "SWAPLOG",    "ERLOG",       "UNKNOWN",     "SLEEP",
        "SF",         "MAN",       "COMMENT",  "FOLLOWUP", "LOGOUT",     "PWLOG",       "CP",          "SFHOLD",
        "FWDCHECK"};
    // Checked before the comparisons, so that a slip in this list shows up as such and not as a
    // wrong table in each program.
    ASSERT_EQ(fixed.size(), 88u);
    const std::vector<std::string> common = {"TELL", "PING", "UNREAD", "IMPDEL", "CMDLIST", "WLOG"};
    struct Case {
        const char *prog;
        std::vector<std::string> tail;   // before TELL ... WLOG
    };
    const Case cases[] = {
        {"quorvel-mdpw", {"MD2", "MD5", "RLOG", "CHECKCOUNT", "AUTOPATH", "RUNUTILS"}},
        {"quorvel-mailyapp", {"RLOG", "MAILSERVER", "CHECKCOUNT", "RUNUTILS"}},
        {"quorvel-surfyapp", {"RLOG", "DUDADADO", "FS", "FILESERVER", "CHECKCOUNT", "RUNUTILS"}},
        {"quorvel-mailfwd", {"RLOG", "MAILSERVER", "CHECKCOUNT", "AUTOPATH", "RUNUTILS"}},
        {"quorvel-surfmail", {"RLOG", "DUDADADO", "FS", "FILESERVER", "MAILSERVER", "CHECKCOUNT"}},
        {"quorvel-surffwd", {"RLOG", "DUDADADO", "FS", "FILESERVER", "CHECKCOUNT", "AUTOPATH", "RUNUTILS"}},
        {"quorvel-basic", {"RLOG", "CHECKCOUNT", "RUNUTILS"}},
    };
    for (const Case &c : cases) {
        cmdtable t;
        cmd_maketable(program(c.prog), t);
        // The table is the fixed rows, then those of the program, then the common end. Comparing
        // whole lists finds a missing word as well as one in the wrong order.
        std::vector<std::string> want = fixed;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        want.insert(want.end(), common.begin(), common.end());
        std::vector<std::string> got(t.words, t.words + t.n);
        EXPECT_EQ(got, want) << c.prog;
        // The entry after the last word has to be null, so that the table can also be walked
        // without its count.
        EXPECT_EQ(t.words[t.n], nullptr);
    }
    // WLOG is row 100 in surfmail, 101 in surffwd, 98 in mailyapp, 99 in mailfwd.
    for (auto [prog, last] : {std::pair{"quorvel-surfmail", 100}, {"quorvel-surffwd", 101},
                              {"quorvel-mailyapp", 98}, {"quorvel-mailfwd", 99}}) {
        cmdtable t;
        cmd_maketable(program(prog), t);
        // The sums follow from the tails above: 88 fixed rows, 6 of its own and 6 common ones make
        // 100 for surfmail. The others come to 88+7+6 = 101, 88+4+6 = 98 and 88+5+6 = 99.
        EXPECT_EQ(t.n, last) << prog;
    }
}

TEST_F(Cmd, AbbreviationsResolveToTheEarliestLongestRow)
{
    struct Case {
        const char *line, *want;
    };
    // A short form takes the first row that begins with it: s and se both reach SEND, although SA,
    // SETLIFETIME and SEMAPHORES fit one or the other. One more letter can move it on, as a is
    // ALTER and ak is AKTUELL. A word longer than its row, like sendx, is unknown. An equals sign
    // ends the command word, a comma does not.
    static const Case cases[] = {
        {"s", "[85]"},           {"se", "[85]"},       {"set", "[25]"},
        {"conv", "[78]"}, {"checkc", "[61]\n[64]"}, {"h", "[112]"},
        {"read=5", "[35]"}, {"READ,5", "[81]READ,5"}, {"?", "[112]"},
        {"sendx", "[81]sendx"},  {"a", "[95]"}, {"ak", "[67]"},
    };
    static std::vector<std::string> outs;
    outs.clear();
    in_session([] {
        for (const Case &c : cases) {
            usercmd(c.line, 1);
            outs.push_back(out_since());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].line << " gave " << outs[i];
}

TEST_F(Cmd, RefusalsByStatusActivityAndPassword)
{
    // The state of the session, the line given in it, and the outcome: the text, the return value
    // of usercmd and the points added to the bad-command count.
    struct Case {
        int16_t status, job, userpw;
        uint8_t pwok, sysop;
        const char *line, *want;
        int result, points;
    };
    // Status 8 bars WALL but not READ. A TELL answer allows DIR but neither SEND nor HELP, and
    // convers mode refuses TALK and QUIT. With userpw 2 sending needs either the password or sysop
    // rights, so each of the two is tried alone, and userpw 1 does not ask for it.
    static const Case cases[] = {
        {8, 0, 0, 0, 0, "WALL hi", "[81]WALL hi", 1, 5},
        {8, 0, 0, 0, 0, "READ NOSUCH", "[35]", 0, 0},
        {0, UJ_TELL, 0, 0, 0, "SEND X", "[81]SEND X", 1, 5},
        {0, UJ_TELL, 0, 0, 0, "HELP", "[81]HELP", 1, 5},
        {0, UJ_TELL, 0, 0, 0, "DIR NOSUCH", "[35]", 0, 0},
        {0, UJ_CONVERS, 0, 0, 0, "TALK X", "[81]TALK X", 1, 5},
        {0, UJ_CONVERS, 0, 0, 0, "QUIT", "[81]QUIT", 1, 5},
        {0, UJ_CONVERS, 0, 0, 0, "MYBBS", "[83]", 0, 0},
        {0, 0, 2, 0, 0, "SB ALL", "[167]", 1, 0},
        {0, 0, 2, 0, 0, "READ NOSUCH", "[35]", 0, 0},
        // Allowed, the line reaches message entry, which refuses it for its own reason.
        {0, 0, 2, 1, 0, "SP DL9ZZZ hi", "No, user unknown", 0, 0},
        {0, 0, 2, 0, 1, "SP DL9ZZZ hi", "No, user unknown", 0, 0},
        {0, 0, 1, 0, 0, "SP DL9ZZZ hi", "No, user unknown", 0, 0},
    };
    static std::vector<std::string> outs;
    static std::vector<int> results, points;
    outs.clear();
    results.clear();
    points.clear();
    in_session([] {
        session_t *s = cursession;
        for (const Case &c : cases) {
            // All the fields a row depends on are set each time, so a row can be added or moved
            // without regard to its neighbours.
            s->user.status = c.status;
            s->userjob = c.job;
            cfg.userpw = c.userpw;
            s->pwok = c.pwok;
            s->sysop = c.sysop;
            // Starting from 10 tells the three outcomes apart. A command that is carried out
            // leaves 0, a refusal 15, and text 167 leaves the 10 untouched.
            s->errcount = 10;
            results.push_back(usercmd(c.line, 1));
            points.push_back(s->errcount);
            outs.push_back(out_since());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        EXPECT_NE(outs[i].find(c.want), std::string::npos) << c.line << " gave " << outs[i];
        EXPECT_EQ(results[i], c.result) << c.line;
        // An executed command clears the count; a refusal adds its points; text 167 counts nothing.
        EXPECT_EQ(points[i], c.result ? 10 + c.points : 0) << c.line;
    }
}

TEST_F(Cmd, CmdRefusedAnswersOnlyInThatActivity)
{
    static int in19, in0;
    static std::string out;
    in_session([] {
        // Leaves its line behind as the current command, which the refusal below repeats in text
        // 81. Its own answer is thrown away so that it is not mistaken for the refusal.
        usercmd("ALTER IDIR X", 0);
        out_since();
        cursession->userjob = UJ_TELL;
        in19 = cmd_refused(UJ_TELL);
        out = out_since();
        cursession->userjob = UJ_IDLE;
        // The session is idle now, so the question about TELL is answered with 0 and the command
        // may go on. The caller gets 1 only when the activity matches.
        in0 = cmd_refused(UJ_TELL);
    });
    EXPECT_EQ(in19, 1);
    EXPECT_EQ(in0, 0);
    EXPECT_NE(out.find("[81]ALTER IDIR X"), std::string::npos) << out;
}

// Runs the command loop over the input and gives what it sent and whether it
// ended by the bad-command count (rather than by BYE).
struct LoopResult {
    std::string out;
    // Set by BYE and its relatives. It is still 0 when the loop gave up because of too many bad
    // commands, and this is how the two endings are told apart.
    int quit;
    int errcount;
};
LoopResult loop_over(const std::string &input)
{
    // Static because the body captures nothing and the values are needed after the task has gone.
    static LoopResult r;
    static std::string in;
    in = input;
    body = [] {
        login("G4KLM");
        // The whole input is queued before the loop starts, so cmdloop never has to wait for a
        // line. The input has to end the loop itself, by BYE or by enough bad lines.
        l2fake_input(CH, in);
        cmdloop(0);
        // The session belongs to the task, so its values are copied here while the task still
        // runs.
        r.quit = cursession->quit;
        r.errcount = cursession->errcount;
        r.out = out_since();
    };
    maintask_with(trampoline, "Test", TF_SESSION | TF_WINDOW);
    // Makes a further call in the same test possible. trampoline left schedstop at 1, and the link
    // still holds the old output, so both are cleared together with the reading position.
    kernel_reset();
    schedstop = 0;
    l2fake_reset();
    taken.clear();
    return r;
}

std::string times(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

TEST_F(Cmd, BadCommandCountEndsTheSessionAbove30)
{
    struct Case {
        const char *what;
        std::string input;
        int walls;      // "[90]" answers seen
        bool by_count;  // the loop ended by the count, not by BYE
    };
    const std::string bad = "xyz\r", empty = "\r", wall = "WALL\r", bye = "BYE\r";
    // The session ends above 30, not at 30. Five unknown words and five empty lines make 30 and
    // WALL is still answered; the sixth empty line makes 31 and it is not. In the last row the
    // count reaches 25, WALL sets it to 0, and six more unknown words make just 30.
    const Case cases[] = {
        {"5 unknown, 5 empty keep it", times(bad, 5) + times(empty, 5) + wall + bye, 1, false},
        {"one more empty ends it", times(bad, 5) + times(empty, 6) + wall + bye, 0, true},
        {"6 unknown (30) keep it", times(bad, 6) + wall + bye, 1, false},
        {"7 unknown (35) end it", times(bad, 7) + wall + bye, 0, true},
        {"30 empty lines keep it", times(empty, 30) + wall + bye, 1, false},
        {"31 empty lines end it", times(empty, 31) + wall + bye, 0, true},
        {"a command clears the count", times(bad, 5) + wall + times(bad, 6) + wall + bye, 2, false},
    };
    for (const Case &c : cases) {
        LoopResult r = loop_over(c.input);
        // WALL stands behind the bad lines, so the number of its answers shows how far the loop
        // came. BYE after it ends the loop in the rows that stay within the limit.
        EXPECT_EQ(count_of(r.out, "[90]"), c.walls) << c.what;
        EXPECT_EQ(r.quit, c.by_count ? 0 : 1) << c.what;
        if (c.by_count) {
            EXPECT_GT(r.errcount, CMD_BADLIMIT) << c.what;
        }
    }
}

TEST_F(Cmd, LinesAreSplitAtSemicolons)
{
    struct Case {
        const char *input;
        const char *want;
        int count;
    };
    // An empty piece between two semicolons is skipped, so two and one give the same result. A
    // semicolon at the very start does not split: the whole line is taken as one unknown command.
    // BYE in the middle leaves the rest of its line undone, so only one answer is seen.
    const Case cases[] = {
        {"WALL;;WALL\rBYE\r", "[90]", 2},
        {"WALL;WALL\rBYE\r", "[90]", 2},
        {";WALL\rBYE\r", "[81];WALL", 1},
        {"READ NOSUCH;READ NOSUCH\rBYE\r", "[35]", 2},
        {"WALL;BYE;WALL\r", "[90]", 1},   // after BYE the rest of the line does nothing
    };
    for (const Case &c : cases) {
        LoopResult r = loop_over(c.input);
        EXPECT_EQ(count_of(r.out, c.want), c.count) << c.input << " gave " << r.out;
    }
}

TEST_F(Cmd, QuitAndTimeStampsUpdateTheUserRecord)
{
    // What a command does to the session's quit value and to the two times in the user record. The
    // last field is the beginning of its answer, or null if none is checked.
    struct Case {
        const char *line;
        int quit;
        bool check_now, quit_now;   // lastcheck / lastquit set to now
        const char *says;
    };
    // CT moves the check time to now. QT and the quits store the time the session already had, and
    // they set the quit time to now. BYE ends the session too but touches neither, so the user
    // finds the same mails as new next time.
    static const Case cases[] = {
        {"CT", 0, true, false, "Last D N (CHECK) is set to:       "},
        {"QT", 0, false, true, "Last QUIT is set to current time: "},
        {"QUIT", 2, false, true, nullptr},
        {"EXIT", 1, false, true, nullptr},
        {"LOGOUT", 1, false, true, nullptr},
        {"BYE", 1, false, false, nullptr},
    };
    for (const Case &c : cases) {
        // A static pointer hands the row to the lambda, which has no captures.
        static const Case *cur;
        static user_t rec;
        static uint32_t before, after, sesscheck;
        static int quit;
        static std::string out;
        cur = &c;
        in_session([] {
            session_t *s = cursession;
            // 1000 lies far from the present and from the 0 stored in the record. A check time of
            // 1000 afterwards can therefore only have come from the session.
            s->lastcheck = 1000;   // the session's check time, stored by QT and the quits
            s->user.lastcheck = s->user.lastquit = 0;
            saveuser(&s->user);
            // The clock is read on both sides of the command, so the test accepts a stored time
            // anywhere between and does not fail when a second passes.
            before = now_utc();
            usercmd(cur->line, 1);
            after = now_utc();
            quit = s->quit;
            sesscheck = s->lastcheck;
            out = out_since();
            char call[8] = "G4KLM";
            // Loaded with 0 so that nothing is created. It is the stored record that counts here,
            // not the copy in the session.
            loaduser(call, &rec, 0);
        });
        EXPECT_EQ(quit, c.quit) << c.line;
        if (c.check_now) {
            EXPECT_GE(rec.lastcheck, before) << c.line;
            EXPECT_LE(rec.lastcheck, after) << c.line;
            EXPECT_EQ(sesscheck, rec.lastcheck) << c.line;
        } else if (c.quit_now) {
            EXPECT_EQ(rec.lastcheck, 1000u) << c.line;
        }
        if (c.quit_now) {
            EXPECT_GE(rec.lastquit, before) << c.line;
            EXPECT_LE(rec.lastquit, after) << c.line;
        } else
            EXPECT_EQ(rec.lastquit, 0u) << c.line;
        if (c.says) {
            // The text must show the same moment as the record, so it is built from the stored
            // time instead of from the clock.
            uint32_t t = c.check_now ? rec.lastcheck : rec.lastquit;
            EXPECT_NE(out.find(std::string(c.says) + datestr(t, 12) + "\n"), std::string::npos) << out;
        }
        // The loop opens a new session for each row, and each needs a kernel that has not been
        // stopped and a link without old output.
        fresh_kernel();
        l2fake_reset();
        taken.clear();
    }
}

TEST_F(Cmd, PasswordsNeverReachALogOrTheCommandText)
{
    static std::string command, replay;
    static int replay_points;
    cfg.tracelevel = 0;
    in_session([] {
        cursession->sysop = 1;
        // Three forms that carry a secret: the full keyword, the shortest abbreviation and PRIV.
        // PRIV comes last because the command text checked below is the one it leaves.
        for (const char *line : {"ALTER PW geheim1", "a t geheim2", "PRIV x7Qz"})
            usercmd(line, 1);
        command = curtask->command;
        out_since();
        cursession->errcount = 0;
        // This is the cursor-up key, which repeats the last command. That command is masked, so
        // nothing can be repeated and the key counts as an empty line, with 1 point.
        usercmd("\x1b[A", 1);
        replay = out_since();
        replay_points = cursession->errcount;
    });
    EXPECT_EQ(command, "PRIV ***");
    EXPECT_EQ(replay.find("PRIV"), std::string::npos) << "a masked line is never replayed: " << replay;
    EXPECT_EQ(replay_points, 1) << "it counts as an empty line";
    // All the places a line is written to are joined, the three log files and the trace ring in
    // memory, so one search for each secret covers them.
    std::string logs;
    for (const char *f : {"trace/syslog.qvl", "trace/syslog_r.qvl", "trace/cmdlog.qvl"})
        logs += read_file(f);
    // The result is kept as an int because a negative value marks the end. Cut down to a char
    // first, an ordinary byte could look like that end.
    for (int c; (c = tracering_get()) >= 0;)
        logs += (char)c;
    for (const char *secret : {"geheim1", "geheim2", "x7Qz"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in " << logs;
    // Finding the masked line shows that the command was logged at all. An empty log would pass
    // the search for secrets as well.
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("ALTER PW ***"), std::string::npos);
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("a t ***"), std::string::npos);
    EXPECT_NE(read_file("trace/cmdlog.qvl").find("PRIV ***"), std::string::npos);
}

TEST_F(Cmd, ArrowUpRepeatsTheLastCommand)
{
    static std::string out;
    in_session([] {
        usercmd("WALL", 1);
        // The first answer is taken away, so the text 90 found at the end can only come from the
        // repeat.
        out_since();
        usercmd("\x1b[A", 1);
        out = out_since();
    });
    EXPECT_NE(out.find("[90]"), std::string::npos) << out;
}

TEST(PwMask, SecretsOfPrivAlterSetuserAndExport)
{
    // Static because features keeps pointing to it after the test. Masking needs the command table
    // to tell which word an abbreviation stands for.
    static const features_t basic = program("quorvel-basic");
    features = &basic;
    struct Case {
        const char *line, *masked;
        int result;
    };
    // The mask runs from the secret to the end of the line and leaves everything before it as
    // typed, spaces and abbreviations included. What counts is the row a word resolves to: P is
    // PROMPT and PWLINE is a word of its own, so neither is masked. EXPORT passes on a whole
    // command, so the search goes on inside it, even through a second EXPORT.
    static const Case cases[] = {
        {"PRIV x7Qz", "PRIV ***", 1},
        {"pr x7Qz", "pr ***", 1},
        {"  priv   code 2", "  priv   ***", 1},
        {"ALTER PW geheim", "ALTER PW ***", 1},
        {"alter pw two words", "alter pw ***", 1},
        {"a t geheim", "a t ***", 1},
        {"ALTER TTYPW=abc", "ALTER TTYPW=***", 1},
        {"ALTER PW", "ALTER PW", 0},
        {"PRIV", "PRIV", 0},
        {"ALTER P abc", "ALTER P abc", 0},          // PROMPT
        {"ALTER PWLINE 1", "ALTER PWLINE 1", 0},
        {"ALTER NAME Hans", "ALTER NAME Hans", 0},
        {"p x", "p x", 0},                          // PATH
        {"PS -a", "PS -a", 0},
        {"xyz PW abc", "xyz PW abc", 0},
        // the sysop's rows that pass a password on
        {"SETUSER DL1ABC PW Tango5", "SETUSER DL1ABC PW ***", 1},
        {"setu dl1abc tt Tty7", "setu dl1abc tt ***", 1},
        {"SETUSER DL1ABC NAME Hans", "SETUSER DL1ABC NAME Hans", 0},
        {"EXPORT out.txt ALTER PW Secret9", "EXPORT out.txt ALTER PW ***", 1},
        {"EXPORT -a -u out.txt PRIV x7Qz", "EXPORT -a -u out.txt PRIV ***", 1},
        {"EXPORT out.txt SETUSER DL1ABC PW Deep3", "EXPORT out.txt SETUSER DL1ABC PW ***", 1},
        {"EXPORT out.txt EXPORT b.txt a pw x", "EXPORT out.txt EXPORT b.txt a pw ***", 1},
        {"EXPORT out.txt DIR", "EXPORT out.txt DIR", 0},
        {"SETUSERX DL1ABC PW x", "SETUSERX DL1ABC PW x", 0},   // no row
    };
    for (const Case &c : cases) {
        // Masking is done in place and can make a line longer, as a secret of one character turns
        // into three stars. The extra 8 bytes leave room for that.
        char buf[CMDLINE_MAX + 8];
        snprintf(buf, sizeof buf, "%s", c.line);
        EXPECT_EQ(pw_mask(buf), c.result) << c.line;
        EXPECT_STREQ(buf, c.masked);
    }
    // pw_mask_alter gets only what follows the word ALTER, so the line begins with the keyword.
    char args[40] = "t secret";
    EXPECT_EQ(pw_mask_alter(args), 1);
    EXPECT_STREQ(args, "t ***");
}

// The rows that show a file (its last part) or search it with their options:
// each row's file, the search with the letter case ignored unless -i- says
// otherwise, a missing file, and PARAMETER's search of init.qvl.
TEST_F(Cmd, ViewerRowsShowAndSearchTheirFiles)
{
    // The command word and the file it shows. The loops below run through this one list to write
    // the files, give the commands and check the answers, so a new viewer needs only a row here.
    static const std::pair<const char *, const char *> rows[] = {
        {"CRONTAB", "crontab.qvl"},      {"CONVAT", "convat.qvl"},         {"REJECT", "reject.qvl"},
        {"CONVERT", "convert.qvl"},      {"SLOG", "trace/syslog.qvl"},     {"SWAPLOG", "trace/swap.qvl"},
        {"ERLOG", "trace/eraselog.qvl"}, {"UNKNOWN", "trace/unknown.qvl"}, {"PWLOG", "trace/pwlog.qvl"},
        {"SFHOLD", "trace/sfhold.qvl"},  {"RLOG", "trace/rejlog.qvl"},
    };
    // The result is not looked at, since a directory that is already there serves as well. Without
    // it the files under trace could not be written.
    mkdir("trace", 0755);
    for (auto [word, file] : rows)
        write_text(file, std::string("first of ") + word + "\r\nSecond Line\r\n");
    write_text("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nboxheader Test\r\n");
    static std::vector<std::string> shown, found, counted, cased;
    static std::string missing, param, param_cased, param_all;
    in_session([] {
        for (auto [word, file] : rows) {
            out_since();
            usercmd(word, 1);
            shown.push_back(out_since());
            // Each row is asked four times: for the whole file, for a search in the wrong letter
            // case, for the number of matching lines, and with -i-. The answers are kept in
            // separate lists so that a failure names the form that broke.
            usercmd((std::string(word) + " ^second").c_str(), 1);
            found.push_back(out_since());
            usercmd((std::string(word) + " -c ^second").c_str(), 1);
            counted.push_back(out_since());
            usercmd((std::string(word) + " -i- ^second").c_str(), 1);
            cased.push_back(out_since());
        }
        // Removed only after the loop, which needs the file for its own row. SFHOLD is then given
        // once more to see the answer for a missing file.
        unlink("trace/sfhold.qvl");
        usercmd("SFHOLD", 1);
        missing = out_since();
        usercmd("PARAMETER BOXADDR", 1);
        param = out_since();
        usercmd("PARAMETER -i- BOXADDR", 1);
        param_cased = out_since();
        usercmd("PARAMETER", 1);
        param_all = out_since();
    });
    for (size_t i = 0; i < std::size(rows); i++) {
        const char *w = rows[i].first;
        // The files have CR LF ends, and the output is compared with plain newlines, the form in
        // which out_since returns it.
        EXPECT_NE(shown[i].find(std::string("first of ") + w + "\nSecond Line\n"), std::string::npos) << w << shown[i];
        EXPECT_NE(found[i].find("Second Line\n"), std::string::npos) << w << found[i];
        EXPECT_EQ(found[i].find("first of"), std::string::npos) << w << found[i];
        EXPECT_NE(counted[i].find("1 matching lines\n"), std::string::npos) << w << counted[i];
        // With -i- the letter case counts, so second does not match Second and the line must not
        // appear. PARAMETER behaves alike with BOXADDR below.
        EXPECT_EQ(cased[i].find("Second"), std::string::npos) << w << cased[i];
    }
    EXPECT_NE(missing.find("[172]"), std::string::npos) << missing;
    EXPECT_NE(param.find("boxaddress DB0TST.#BAY.DEU.EU\n"), std::string::npos) << param;
    EXPECT_EQ(param.find("boxheader"), std::string::npos) << param;
    EXPECT_EQ(param_cased.find("boxaddress"), std::string::npos) << param_cased;
    EXPECT_NE(param_all.find("boxheader Test\n"), std::string::npos) << param_all;
}

TEST_F(Cmd, SleepTakesWholeSeconds)
{
    static std::vector<std::string> outs;
    static uint32_t t0, t1;
    outs.clear();
    in_session([] {
        t0 = ticks();
        usercmd("SLEEP 2", 1);
        t1 = ticks();
        outs.push_back(out_since());
        // No number, no digits, letters after the number and a negative value. Each must be
        // answered with the syntax line.
        for (const char *line : {"SLEEP", "SLEEP x", "SLEEP 2x", "SLEEP -1"}) {
            usercmd(line, 1);
            outs.push_back(out_since());
        }
    });
    // A tick is about 55 milliseconds, so 2 seconds are 2000 / 55, cut to 36 ticks. Only the lower
    // limit is checked, as a busy machine may take longer.
    EXPECT_GE(t1 - t0, 2000u / 55);
    EXPECT_EQ(outs[0].find("Syntax"), std::string::npos);
    for (size_t i = 1; i < outs.size(); i++)
        EXPECT_NE(outs[i].find("Syntax: SLEEP <seconds>\n"), std::string::npos) << i;
}

TEST_F(Cmd, InformationCommands)
{
    struct Case {
        const char *line;
        std::vector<std::string> want;
    };
    // Each row names pieces its answer must contain, in no fixed order. The rows share one
    // session, and many rest on a home without news, check list, quality log or forward partners;
    // adding such a file to the fixture would change the answers expected here.
    static const Case cases[] = {
        {"WHOAMI", {"You are Hans (G4KLM).\n"}},
        {"USERS", {"You      G4KLM   via test\n"}},
        {"USERS *", {"You      G4KLM  > (n/a)      via test\n"}},
        {"USERS DB0ABC", {"[118]"}},   // no such user
        {"FINGER G4KLM", {"[95]", "[100]", "[117]"}},
        {"STATUS C", {"CPU load in 5sec-intervals:\n"}},
        {"STATUS F", {"   BBS  Status    In   Out MailTX", "\nTotal ("}},
        {"STATUS x", {"Syntax: STATUS C|F|L|M|O|S\n"}},
        {"INFO", {"Info for BBS DB0TST.#BAY.DEU.EU [Test box]\n", "Logincall:   DB0TST\n"}},
        {"TIME -A", {"\nLocal time:\n", " File: ", "\nTimezone:\nTZ : UTC", "\nUTC:\n ANSI: "}},
        {"WLOG ../x", {"Syntax: WLOG <call>\n"}},
        {"WLOG DB0ABC", {"[172]"}},   // no quality log of that box
        {"SF", {"User-S&F not enabled.\n"}},
        {"SF DB0ABC", {"Only sysops can start forward.\n"}},
        {"PS -b", {"Command\n", " PS -b\n"}},
        {"CMDLIST", {"( 1) ALTER\n", "(88) FWDCHECK\n", "(89) RLOG\n"}},
        {"AKTUELL", {"[67]"}},   // no news text in the home
        {"REPLY", {"[86]"}},
        {"CD", {"\n"}},   // to the own mailbox, silently
        {"CD NOSUCH", {"[87]NOSUCH"}},
        {"CHECK", {"[61]"}},   // no check list in the home yet
        {"NEXT", {"\n"}},   // no board to go on in: nothing to read,
        {"TELL DB0ABC DIR", {"[165]TELL"}},
    };
    static std::vector<std::string> outs;
    outs.clear();
    in_session([] {
        // These values appear in the answers: address and header in INFO, and the call as its
        // login call. The user's name is saved as well, since WHOAMI greets him with it.
        snprintf(cfg.boxaddress, sizeof cfg.boxaddress, "DB0TST.#BAY.DEU.EU");
        snprintf(cfg.boxheader, sizeof cfg.boxheader, "Test box");
        snprintf(cfg.mycall[0], sizeof cfg.mycall[0], "DB0TST");
        snprintf(cursession->user.name, sizeof cursession->user.name, "Hans");
        saveuser(&cursession->user);
        for (const Case &c : cases) {
            usercmd(c.line, 1);
            outs.push_back(out_since());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        for (const std::string &w : cases[i].want)
            EXPECT_NE(outs[i].find(w), std::string::npos) << cases[i].line << " gave " << outs[i];
        // Only TELL, switched off here, is not available.
        if (strncmp(cases[i].line, "TELL", 4)) {
            // Text 165 says that a command is not available. The other rows are also checked
            // against it, so that a row which is switched off by mistake does not pass unnoticed.
            EXPECT_EQ(outs[i].find("[165]"), std::string::npos) << cases[i].line << " gave " << outs[i];
        }
    }
}

TEST_F(Cmd, SysopStartsForward)
{
    // A target is accepted if it is ALL, a partner in the forward list or a user with a forward
    // path of his own. DB0ZZZ is neither, and SF without a target concerns the sysop's own user
    // forward, which is not enabled.
    static const struct {
        const char *line, *want;
    } cases[] = {
        {"SF ALL", "Starting forward to all partners.\n"},
        {"SF db0abc", "Starting forward to DB0ABC.\n"},
        {"SF DL1UFW", "Starting forward to DL1UFW.\n"},   // a user with a user-forward path
        {"SF DB0ZZZ", "Syntax: SF <adjacent bbs call>\n"},
        {"SF ../X", "Syntax: SF <adjacent bbs call>\n"},
        {"SF", "User-S&F not enabled.\n"},
    };
    static std::vector<std::string> outs;
    outs.clear();
    in_session([] {
        FILE *f = fopen("fwd.qvl", "w");
        fputs("DB0ABC - DB0ABC\n", f);
        fclose(f);
        // The list is read after the file has been closed, so the partner is completely on disk by
        // then. DB0ABC would otherwise get the syntax line like DB0ZZZ.
        initfwdlist();
        user_t u{};
        char c[8] = "DL1UFW";
        ASSERT_EQ(loaduser(c, &u, 1), 1);
        // The path is what makes DL1UFW a valid target, as he is not in fwd.qvl.
        setfield(u.ufwd, "DB0UFW");
        saveuser(&u);
        cursession->sysop = 1;
        out_since();
        for (const auto &k : cases) {
            usercmd(k.line, 1);
            outs.push_back(out_since());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++)   // after the new line a sysop's command begins with
        EXPECT_EQ(outs[i].substr(outs[i].find_first_not_of('\n')), cases[i].want) << cases[i].line;
}

TEST_F(Cmd, VersionListsTheFeaturesInShortLines)
{
    // Static because features goes on pointing to it after the test. mailfwd is used since its
    // list is long enough to need a second line.
    static const features_t mailfwd = program("quorvel-mailfwd");
    features = &mailfwd;
    static std::string out;
    in_session([] {
        usercmd("VERSION", 1);
        out = out_since();
    });
    EXPECT_NE(out.find("\nQuorvel V1.06 (DOS)"), std::string::npos) << out;
    size_t at = out.find(" with support for:\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::string words;
    // The heading is 19 characters long with its line end, so the text starts with the first line
    // of features.
    std::vector<std::string> lines = lines_of(out.substr(at + 19));
    for (size_t i = 0; i < 2; i++) {
        EXPECT_LE(lines[i].size(), 40u) << lines[i];
        // A space after each line lets a word at the end of a line be found by the same search as
        // one in the middle, which looks for the name with a space behind it.
        words += lines[i] + " ";
    }
    for (const char *f : {"mailserver", "autofwd", "runutils", "userLT", "users4convert"})
        EXPECT_NE(words.find(std::string(f) + " "), std::string::npos) << f << " in " << words;
    for (const char *line : {"Uptime: ", "PR-Interface: ", "Available Memory", "Info-Path: ", "User-Path: ", "QVL-Home:  "})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(Cmd, SysopOffAndPasswordOnlyText)
{
    static uint8_t sysop_after;
    static std::string out;
    in_session([] {
        cursession->sysop = 1;
        usercmd("SYSOP off", 1);
        sysop_after = cursession->sysop;
        cfg.userpw = 3;
        // Takes away what SYSOP off has written, so that only the answer to PW is examined.
        out_since();
        usercmd("PW", 1);   // no password of his own: the text pwonly
        out = out_since();
    });
    EXPECT_EQ(sysop_after, 0);
    EXPECT_EQ(out.find("[165]"), std::string::npos) << out;
}

TEST_F(Cmd, ImpdelDeletesTheInputFileOnClose)
{
    FILE *f = fopen("job.imp", "w");
    fputs("impdel\n", f);
    fclose(f);
    in_session([] {
        cursession->infile = s_fopen("job.imp", "lrt");
        // Makes the session look as if it were reading its commands from this file, which is the
        // input IMPDEL applies to.
        cursession->savedin = IO_NONE;
        curtask->inkind = IO_FILE;
        usercmd("IMPDEL", 0);
        // IMPDEL itself only marks the file, and it goes away when it is closed. The pointer is
        // cleared afterwards so that nobody closes it a second time when the session ends.
        s_fclose(cursession->infile);
        cursession->infile = nullptr;
    });
    EXPECT_EQ(access("job.imp", F_OK), -1);
}

TEST_F(Cmd, QuotaCheck)
{
    struct Case {
        int16_t quota, status;
        uint8_t sysop;
        uint32_t today, rx, tx;
        int result;
    };
    // The quota is counted in units of 1000 bytes. A quota of 5 allows 5000, so 4000 + 500 + 500
    // still passes and one byte more is refused. Status 1 frees a user only when it stands alone:
    // 3 contains that bit and is refused all the same.
    static const Case cases[] = {
        {0, 0, 0, 999999, 0, 0, 0},   // no quota
        {5, 0, 1, 999999, 0, 0, 0},   // sysop
        {5, 1, 0, 999999, 0, 0, 0},   // status exactly 1 is free
        {5, 3, 0, 999999, 0, 0, 1},   // 1 with other bits is not
        {5, 0, 0, 4000, 500, 500, 0}, // exactly the quota
        {5, 0, 0, 4000, 500, 501, 1},
    };
    static std::vector<int> results;
    static std::vector<std::string> outs;
    results.clear();
    outs.clear();
    in_session([] {
        session_t *s = cursession;
        for (const Case &c : cases) {
            cfg.userquota = c.quota;
            s->user.status = c.status;
            s->sysop = c.sysop;
            // The day's bytes and both directions of the session are added up, so each row sets
            // all three.
            s->user.todaybytes = c.today;
            s->rxbytes = c.rx;
            s->txbytes = c.tx;
            results.push_back(quotacheck());
            outs.push_back(out_since());
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(results[i], cases[i].result) << i;
        // A refusal names the quota and adds a second text. When the user may go on, nothing at
        // all is written, so the whole output is compared.
        EXPECT_EQ(outs[i], cases[i].result ? "[79]5\n[80]\n" : "") << i;
    }
}

TEST(CmdHelpers, HomepathLowerCasesOnlyWhatItAppends)
{
    struct Case {
        const char *home, *path, *want;
    };
    // Only a relative path is joined to the home and put into small letters, while the home keeps
    // its case. A path that starts with a slash, a backslash or a drive letter is returned
    // unchanged. A slash at the end of the home is not doubled.
    static const Case cases[] = {
        {"/Home/Box", "INFO", "/Home/Box/info"},
        {"/Home/Box/", "Info/Sub", "/Home/Box/info/sub"},
        {"/Home/Box", "/Abs/Path", "/Abs/Path"},
        {"/Home/Box", "\\Dos", "\\Dos"},
        {"/Home/Box", "C:\\BOX", "C:\\BOX"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(homepath(c.home, c.path), c.want) << c.path;
}

TEST(CmdHelpers, DiskfreeTextIsKilobytesOrMegabytes)
{
    for (int total : {0, 1}) {
        std::string t = diskfree_text(".", total);
        // The text begins with the number, and atol stops at the space before the unit.
        long n = atol(t.c_str());
        // The length is tested first, because size() - 3 on a shorter text would wrap round to a
        // huge position and substr would throw.
        bool mb = t.size() > 3 && t.substr(t.size() - 3) == " MB";
        bool kb = t.size() > 3 && t.substr(t.size() - 3) == " kB";
        EXPECT_TRUE(mb || kb) << t;
        if (kb) {
            // From 10000 kB on the text has to change to MB, so a value in kB has four digits at
            // most.
            EXPECT_LT(n, 10000) << t;
        }
    }
}
} // namespace
