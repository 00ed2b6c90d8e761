// User settings in a session on a fake link: the ALTER keywords (abbreviations,
// limits, answers, rights), the restrictions in a TELL answer and without
// password, the settings display, the option masks, the home-BBS rules
// (times, confirmation, the week rule, the warning mail), the NEWCALL chain
// and the field accessors. Language texts show their number and arguments.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "users/alter.h"
#include "users/cmd.h"
#include "users/session_home.h"

namespace {
// The session task, the fake link and the output reader have to agree on this number. A task set
// to another channel would answer where out_since does not look, and each test would then see no
// text.
constexpr int CH = 7;

// "[n]" and the arguments of the texts these tests read.
void write_alter_language()
{
    // The language name takes the first line and the texts follow in order from 0, so a text is
    // found by its place. Leaving out one line would shift all later numbers.
    std::string t = "English\n";
    for (int n = 0; n < MSGTEXTS; n++) {
        std::string arg;
        switch (n) {
        case 92: case 95: case 97: case 98: case 99: case 100: case 101: case 105: case 106: case 107: case 108:
        case 109: case 110: case 111: case 113: case 114: case 115: case 116: case 118: case 122: case 127:
        case 146: case 148: case 149: case 155: arg = "%s"; break;
        case 96: arg = "%c%s"; break;
        case 102: case 103: case 104: case 132: case 134: case 137: case 138: case 140: case 152: case 153:
        case 154: arg = "%d"; break;
        case 117: arg = "%u %u %u %u"; break;
        case 119: arg = "%s %s"; break;
        case 151: arg = "%s %d"; break;
        }
        // Texts 96 and 116 get no line end because more output is expected on the same line. The
        // display test relies on this when it looks for "[116][94]" in one piece.
        t += "\"[" + std::to_string(n) + "]" + arg + (n == 96 || n == 116 ? "" : "\\n") + "\"\n";
    }
    write_text("msg/messages.gb", t);
}

// The task entry is a plain function without captures, so the work of a test reaches it through
// this variable. The tests keep their results in static locals for a similar reason: a lambda can
// use those without capturing them, and they outlive the session task.
std::function<void()> body;
// Keeps the reading position between calls of out_since, so that each call gives only new text. It
// must start empty for each test, which SetUp sees to.
std::string taken;

std::string out_since() { return link_since(CH, taken); }

std::string syslog() { return read_file("trace/syslog_r.qvl"); }

// A record as it is on disk, changed by fn and saved (made when missing).
void edit_user(const char *call, const std::function<void(user_t &)> &fn)
{
    // loaduser wants a writable buffer, so the constant call is copied first. Seven characters and
    // the terminator fit; a longer call would be cut.
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    user_t u{};
    // A failed assertion returns from edit_user at once, so fn does not run and nothing is saved.
    // The caller carries on, though the test is already marked as failed.
    ASSERT_TRUE(loaduser(c, &u, 1));
    fn(u);
    saveuser(&u);
}

// Gives each test a home with numbered texts and a way to run code as a logged-in user. The usual
// path is in_session, then cmd for each line, then record to see what reached the disk, with the
// expectations checked after the task has ended.
class Alter : public SessionHome {
protected:
    void SetUp() override
    {
        // The order matters here. The language file has a relative path, so the base class has to
        // prepare the home first, and msg_reset comes after the file is written so that texts used
        // from then on are taken from it.
        SessionHome::SetUp();
        write_alter_language();
        msg_reset();
        taken.clear();
    }
    // Runs fn in a session task logged in as G4KLM on fake channel CH.
    static void in_session(std::function<void()> fn)
    {
        // The function is copied into the namespace variable before run starts, because the lambda
        // below captures nothing and reads it from there.
        body = fn;
        run(
            [](char *) {
                boxstart();
                l2fake_open(CH);
                // Both directions of the task are bound to the link opened just before. Without
                // this the answers would not arrive on channel CH, where out_since reads them.
                curtask->channel = CH;
                curtask->inkind = curtask->outkind = IO_LINK;
                char c[8] = "G4KLM";
                // The record is made if it is missing and saved straight away, so a test can read
                // G4KLM back from disk even when its first command changes nothing. No login
                // dialogue runs here, which is why call and uplink are filled in by hand below.
                loaduser(c, &cursession->user, 1);
                saveuser(&cursession->user);
                setfield(cursession->call, "G4KLM");
                setfield(cursession->uplink, "test");
                body();
                // Comes after the body in the same task. A failed ASSERT directly inside the body
                // only returns from the body, so the task is still ended in order.
                finish();
            },
            TF_SESSION);
    }
    static std::string cmd(const char *line)
    {
        // The command has finished when out_since is called, so the result is the answer to this
        // line, plus anything that earlier direct calls left unread. Tests that call mbalter
        // themselves therefore fetch its output before they go on.
        usercmd(line, 1);
        return out_since();
    }
};

TEST_F(Alter, KeywordsTheirLimitsAndAnswers)
{
    // One ALTER line, a piece of text its answer has to contain, and a test of the stored record
    // afterwards. The check is null where only the answer matters.
    struct Case {
        const char *line, *want;
        std::function<bool(const user_t &)> check;
    };
    static const std::vector<Case> cases = {
        {"ALTER L 20", "[140]20", [](const user_t &u) { return u.lines == 20; }},   // LINES, not LF
        {"ALTER LINES 3", "[141]", [](const user_t &u) { return u.lines == 20; }},
        {"ALTER LINES 0", "[139]", [](const user_t &u) { return u.lines == 0; }},
        {"a h 1", "[134]1", [](const user_t &u) { return u.helplevel == 1; }},   // HELPLEVEL before HTTPSURFACE
        {"ALTER HELPLEVEL 3", "[133]", [](const user_t &u) { return u.helplevel == 1; }},
        {"ALTER LF -1", "Really no linefeeds.\n", [](const user_t &u) { return u.lf == 6; }},
        {"ALTER LF 1", "[137]1", [](const user_t &u) { return u.lf == 1; }},
        {"ALTER LF 6", "[135]", [](const user_t &u) { return u.lf == 1; }},
        {"NAME hANS", "[146]Hans", [](const user_t &u) { return !strcmp(u.name, "Hans") && u.nameset; }},
        {"ALTER NAME JO ANN", "[146]JO ANN", [](const user_t &u) { return !strcmp(u.name, "JO ANN"); }},
        {"ALTER NAME McLeod", "[146]McLeod", [](const user_t &u) { return !strcmp(u.name, "McLeod"); }},
        {"ALTER NAME Fifteen-letters", "[145]", [](const user_t &u) { return !strcmp(u.name, "McLeod"); }},
        {"ALTER QTH VIENNA", "QTH set: Vienna\n", [](const user_t &u) { return u.qthset == 1; }},
        {"ALTER ZIP 123456789", "Zip-Code too long\n", [](const user_t &u) { return !u.zip[0]; }},
        {"ALTER COMMAND quit", "[126]", [](const user_t &u) { return !strcmp(u.command, cfg.defcmd); }},
        {"ALTER COMMAND dir", "[127]DIR", [](const user_t &u) { return !strcmp(u.command, "DIR"); }},
        {"ALTER PROMPT", "[129]", [](const user_t &u) { return !strcmp(u.prompt, cfg.defprompt); }},
        {"ALTER REJECT sb dx", "[148]SB DX", [](const user_t &u) { return !strcmp(u.reject, " SB DX "); }},
        {"ALTER STATUS 8", "Sysop only.\n", [](const user_t &u) { return u.status == 0; }},
        {"ALTER TTYPW abc", "Sysop only.\n", [](const user_t &u) { return !u.ttypw[0]; }},
        {"ALTER PWLINE 1", "Error: no password set.\n", [](const user_t &u) { return !u.pwline; }},
        {"ALTER ECHO 1", "ECHO 1 (ON).\n", [](const user_t &u) { return u.echo == 1; }},
        {"ALTER NOPURGE 1", "NOPURGE 0 (purge enabled)\n", [](const user_t &u) { return !u.nopurge; }},
        {"ALTER READLOCK 5", "Syntax: ALTER READLOCK 0..2\n", [](const user_t &u) { return !u.readlock; }},
        {"ALTER READLOCK 2", "Sysop only.\nREADLOCK 0\n", [](const user_t &u) { return !u.readlock; }},
        {"ALTER FDELAY 61", "Syntax: FDELAY 0..60\n", [](const user_t &u) { return !u.fdelay; }},
        {"ALTER FDELAY -1", "Syntax: FDELAY 0..60\n", [](const user_t &u) { return !u.fdelay; }},
        {"ALTER FD 30", "FDELAY 30 min\n", [](const user_t &u) { return u.fdelay == 30; }},
        {"ALTER FHOLD 1", "FHOLD 0\n", [](const user_t &u) { return !u.fhold; }},
        {"ALTER DIRFORMAT 2", "Syntax: ALTER DIRFORMAT 0|1\n", [](const user_t &u) { return !u.dirformat; }},
        {"ALTER DIRFORMAT 1", "Dirformat 1 saved.\n", [](const user_t &u) { return u.dirformat == 1; }},
        {"ALTER NEWCALL dl9new", "New call DL9NEW stored.\n",
         [](const user_t &u) { return !strcmp(u.newcall, "DL9NEW"); }},
        {"ALTER NEWCALL 1234", "New call invalid.\n", [](const user_t &u) { return !strcmp(u.newcall, "DL9NEW"); }},
        {"ALTER NEWCALL g4klm", "New call removed.\n", [](const user_t &u) { return !u.newcall[0]; }},
        {"ALTER NOTIFICATION dl1abc", "Notification enabled for call DL1ABC.\n",
         [](const user_t &u) { return !strcmp(u.notification, "DL1ABC"); }},
        {"ALTER AWAYENDTIME 1.1.30", "Away is disabled, no away endtime set.\n",
         [](const user_t &u) { return !u.awayendtime; }},
        {"ALTER AWAY gone fishing", "Away function enabled with this message:\ngone fishing\n",
         [](const user_t &u) { return u.away == 1 && !strcmp(u.awaytext, "gone fishing"); }},
        {"ALTER AWAY off", "Away function disabled.\n", [](const user_t &u) { return !u.away; }},
        {"ALTER UFWD DB0XYZ", "MYBBS is not set to DB0TST.#NOE.AUT.EU\nUser-FWD: PASSIVE.\n",
         [](const user_t &u) { return !u.ufwd[0]; }},
        {"ALTER UFWD a.b", "Syntax: ALTER UFWD <path>|PASSIVE|OFF\n", [](const user_t &u) { return !u.ufwd[0]; }},
        {"ALTER UFWD off", "User-FWD: OFF.\n", [](const user_t &u) { return !strcmp(u.ufwd, "\1"); }},
        {"ALTER BINMODE YAPP", "Syntax: ALTER BINMODE AUTOBIN\n", [](const user_t &u) { return !u.binmode; }},
        {"ALTER BINMODE autobin", "using the AutoBIN protocol", [](const user_t &u) { return !u.binmode; }},
        {"ALTER PACLEN 0", "Paclen 0\n", [](const user_t &u) { return u.paclen == 0; }},   // MAXPACLEN 256
        {"ALTER PACLEN 10", "Valid range for Paclen is 40-256.\nDisable with 0.\n",
         [](const user_t &u) { return u.paclen == 0; }},
        {"ALTER SPEECH XX", "[150]", [](const user_t &u) { return !strcmp(u.speech, "GB") || !u.speech[0]; }},
        {"ALTER LOGINPWTYPE md5", "Error: no password set.\n", [](const user_t &u) { return !u.loginpwtype; }},
        {"ALTER XYZZY", "[121]", nullptr},
        {"ALTER DELETE", "", [](const user_t &u) { return !strcmp(u.call, "G4KLM"); }},
        {"QUOTA", "[153]", nullptr},
    };
    static std::vector<std::string> outs;
    static std::vector<user_t> recs;
    // Static vectors keep their contents if the test is run again in the same process. Without
    // clearing, the old entries would stay in front and index i would no longer belong to row i.
    outs.clear();
    recs.clear();
    in_session([] {
        // The PACLEN rows depend on these limits, and the refusal quotes them as 40-256. A value
        // of 10 lies below the minimum and is turned away, while 0 is accepted because it switches
        // the setting off.
        cfg.paclen = 1;
        cfg.minpaclen = 40;
        cfg.maxpaclen = 256;
        for (const Case &c : cases) {
            outs.push_back(cmd(c.line));
            // The record is read after each line and not once at the end, because later rows
            // overwrite the same fields. The copy shows the state this one command left behind.
            recs.push_back(record("G4KLM"));
        }
    });
    for (size_t i = 0; i < cases.size(); i++) {
        // A substring is enough, since an answer can carry more than the part under test. The
        // command line and the whole answer are printed on failure, as the row number alone would
        // say little.
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].line << " gave " << outs[i];
        if (cases[i].check) {
            EXPECT_TRUE(cases[i].check(recs[i])) << cases[i].line;
        }
    }
}

// QUOTA in kB is kept in bytes: a value or a sum too large for that stops at
// the largest instead of wrapping round to a small one.
TEST_F(Alter, QuotaStopsAtTheLargestValue)
{
    static std::string set_big, set_small, shown;
    static uint32_t big, small;
    in_session([] {
        // The limit is set with sysop rights here, and the rights are taken away again before
        // QUOTA is shown to an ordinary user.
        cursession->sysop = 1;
        // 5000000 kB would be 5120000000 bytes, more than 32 bits hold. Wrapped round, it would
        // come back as 805696 kB. The value is held at 4194303 kB instead, and the answer names
        // the value kept, not the one typed.
        set_big = cmd("ALTER QUOTA 5000000");
        big = record("G4KLM").todaybytes;
        set_small = cmd("ALTER QUOTA 100");
        small = record("G4KLM").todaybytes;
        // Back to the largest value, so that the display below starts from a full counter and has
        // to add the session's traffic to it.
        cmd("ALTER QUOTA 4194303");
        cursession->sysop = 0;
        // Each count fits into 32 bits but their sum does not. With the 4294966272 bytes already
        // stored the total is 10294966272, which would wrap to 1665070 kB. The display has to stay
        // at 4194303.
        cursession->txbytes = 3000000000u;
        cursession->rxbytes = 3000000000u;
        shown = cmd("QUOTA");
    });
    EXPECT_NE(set_big.find("[152]4194303"), std::string::npos) << set_big;
    // 4194303 times 1024 is 4294966272, the last whole kilobyte below 2 to the power of 32. One
    // more kilobyte would make the product exactly 0, so the multiplication in this line is still
    // exact.
    EXPECT_EQ(big, 4194303u * 1024);
    EXPECT_NE(set_small.find("[152]100"), std::string::npos) << set_small;
    EXPECT_EQ(small, 102400u);
    EXPECT_NE(shown.find("[153]4194303"), std::string::npos) << shown;
}

TEST_F(Alter, PasswordsAppendAndAreRemoved)
{
    static std::vector<std::string> outs;
    static user_t after2, after3;
    outs.clear();
    in_session([] {
        cfg.userpw = 1;
        // A second PW does not replace the first but is added to it, so abc and def become abcdef
        // and the answers report lengths 3 and 6. PW without a value clears it. After disable the
        // user can no longer set one, so these lines work only in this order.
        outs.push_back(cmd("ALTER PW abc"));
        outs.push_back(cmd("ALTER PW def"));
        after2 = record("G4KLM");
        outs.push_back(cmd("ALTER PW"));
        after3 = record("G4KLM");
        outs.push_back(cmd("ALTER PW disable"));
        outs.push_back(cmd("ALTER PW again"));   // a disabled password is the sysop's to change
    });
    EXPECT_NE(outs[0].find("Using Drumak-PW for login, Drumak-PW for S&F. [132]3"), std::string::npos) << outs[0];
    EXPECT_NE(outs[1].find("[132]6"), std::string::npos) << outs[1];
    EXPECT_STREQ(after2.pw, "abcdef");
    EXPECT_NE(outs[2].find("[131]"), std::string::npos) << outs[2];
    EXPECT_STREQ(after3.pw, "");
    EXPECT_NE(outs[3].find("Password disabled.\n"), std::string::npos) << outs[3];
    EXPECT_NE(outs[4].find("Sysop only.\nPassword disabled.\n"), std::string::npos) << outs[4];
    std::string pl = read_file("trace/pwlog.qvl");
    EXPECT_TRUE(in_order(pl, {"pw appended (len 0 -> 3)", "pw appended (len 3 -> 6)", "Password removed."})) << pl;
    // The log may tell how the length changed, but not the characters. Looking for abc covers the
    // first value as well as the joined abcdef.
    EXPECT_EQ(pl.find("abc"), std::string::npos) << "no password in the log";
}

TEST_F(Alter, OptionMasksAddRemoveReplaceAndShow)
{
    // A command, the mask expected on disk after it, and the letters the answer has to show for
    // that mask.
    struct Case {
        const char *line;
        uint32_t mask;
        const char *want;
    };
    // Letter A is bit 0, B bit 1, X bit 23 and Z bit 25. The IDIR rows build on each other: 0x7
    // for ABC, then X is added, then B- takes out bit 1 and leaves 0x5 with bit 23. The minus may
    // stand before or after the letter. A letter without a sign is added too, as z shows.
    // Characters that are not letters, like the 1 in a1b, set nothing.
    static const Case cases[] = {
        {"ALTER IDIR ABC", 0x7, "[119]ABC Info-Dir\n[120]"},
        {"ALTER IDIR +X", 0x7 | 1u << 23, "[119]ABCX Info-Dir"},
        {"ALTER IDIR B-", 0x5 | 1u << 23, "[119]ACX Info-Dir"},
        {"ALTER IDIR -x", 0x5, "[119]AC Info-Dir"},
        {"ALTER IDIR z", 0x5 | 1u << 25, "[119]ACZ Info-Dir"},
        {"ALTER IDIR", 0x5 | 1u << 25, "[119]ACZ Info-Dir"},
        {"ALTER PS a1b", 0x3, "[119]AB PS"},
    };
    static std::vector<std::string> outs;
    static std::vector<uint32_t> masks;
    outs.clear();
    masks.clear();
    in_session([] {
        for (const Case &c : cases) {
            outs.push_back(cmd(c.line));
            user_t u = record("G4KLM");
            // PS and IDIR are separate masks in the record, so the row's own text decides which is
            // compared. The PS row must not see the IDIR bits left by the rows before it.
            masks.push_back(strstr(c.line, " PS") ? u.ps : u.idir);
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(masks[i], cases[i].mask) << cases[i].line;
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].line << " gave " << outs[i];
    }
    // The letters go on in character order past Z. Bit 0 gives A, and bit 31 gives the character
    // 31 places after A, code 96, which is the backquote.
    EXPECT_STREQ(optletters(0x80000001u), "A`");
}

TEST_F(Alter, TellAnswersAndPasswordlessSessionsOnlyShow)
{
    static std::vector<std::string> outs;
    static user_t after;
    static int points;
    outs.clear();
    in_session([] {
        session_t *s = cursession;
        // First restriction: the session is answering a TELL. The error count starts from 0 so
        // that the points of the one refusal can be read directly.
        s->userjob = UJ_TELL;
        s->errcount = 0;
        // mbalter gets writable buffers, so the texts are local arrays and not literals. Called
        // this way with a user's call, the NAME change is refused with text 121 and costs 5
        // points.
        char call[] = "G4KLM", line[] = "NAME Otto";
        mbalter(nullptr, line, call);
        outs.push_back(out_since());
        // Saved before the next command, because a command that is carried out clears the count.
        points = s->errcount;
        outs.push_back(cmd("ALTER ECHO 1"));
        // Second restriction: an ordinary session in which passwords are required but none was
        // given. MYBBS is refused with its own text, COMMAND and ECHO show the present value
        // instead of setting it, and another user's settings are not shown. NAME can still be
        // changed.
        s->userjob = UJ_IDLE;
        cfg.userpw = 2;
        outs.push_back(cmd("ALTER MYBBS DB0AAA"));
        outs.push_back(cmd("ALTER COMMAND dir"));
        outs.push_back(cmd("ALTER NAME Otto"));
        outs.push_back(cmd("ALTER ECHO 1"));
        outs.push_back(cmd("ALTER G4SYS"));
        after = record("G4KLM");
    });
    EXPECT_NE(outs[0].find("[121]"), std::string::npos) << outs[0];
    EXPECT_EQ(points, 5);
    EXPECT_NE(outs[1].find("ECHO 0 (OFF).\n"), std::string::npos) << outs[1];
    EXPECT_NE(outs[2].find("[168]"), std::string::npos) << outs[2];
    // Compares with the configured default instead of a fixed word, so the test holds whatever
    // that default is. The DIR that was typed must not appear in its place.
    EXPECT_NE(outs[3].find(std::string("[127]") + cfg.defcmd + "\n"), std::string::npos) << "shown, not set: " << outs[3];
    EXPECT_NE(outs[4].find("[146]Otto"), std::string::npos) << outs[4];
    EXPECT_NE(outs[5].find("ECHO 0 (OFF).\n"), std::string::npos) << outs[5];
    EXPECT_NE(outs[6].find("[121]"), std::string::npos) << outs[6];
    // The answers alone do not prove that nothing was stored, so the record is checked as well. Of
    // the settings tried, only the name may have changed.
    EXPECT_STREQ(after.name, "Otto");
    EXPECT_FALSE(after.mybbs[0]);
    EXPECT_STREQ(after.command, cfg.defcmd);
    EXPECT_FALSE(after.echo);
}

TEST_F(Alter, SettingsDisplayDependsOnRights)
{
    static std::string own, other, other_sysop, missing, deleted_own, deleted;
    static int other_exists;
    in_session([] {
        // A second user with known values is needed to see what a stranger's display contains. The
        // 7 logins return as the first number of text 117, followed by three counters still at 0.
        edit_user("G4SYS", [](user_t &u) {
            setfield(u.name, "Sam");
            setfield(u.mybbs, "DB0TST.#NOE.AUT.EU");
            u.mybbsok = 1;
            u.logins = 7;
            u.lastlogin = 1700000000;
        });
        own = cmd("ALTER");
        other = cmd("ALTER G4SYS");
        missing = cmd("USERS DL9ZZZ");
        // The displays above were made without rights. From here the same command for the same
        // user has to show more, and DELETE becomes possible.
        cursession->sysop = 1;
        other_sysop = cmd("ALTER g4sys");
        deleted_own = cmd("ALTER DELETE");
        // DELETE through the command line is meant for the sysop's own record and does nothing
        // there. With another call handed to mbalter the record is removed.
        char c[8] = "G4SYS", del[] = "DELETE";
        mbalter(nullptr, del, c);
        deleted = out_since();
        // The user cache could still hold G4SYS after the deletion. Emptying it makes the next
        // load depend on the disk.
        ucache_clear();
        user_t u;
        // The last argument is 0 so that a missing user is reported. With 1 the record would be
        // made again and the check would prove nothing.
        other_exists = loaduser(c, &u, 0);
    });
    EXPECT_TRUE(in_order(own, {"[95]G4KLM", "[96] not set", "[100]\n", "Status........(A ST).", "[116][94]", "[117]"}))
        << own;
    EXPECT_TRUE(in_order(other, {"[95]G4SYS", "[96]@DB0TST.#NOE.AUT.EU", "[100]Sam", "User-Forward..(A UF).passive",
                                 "[116]", "[117]7 0 0 0"}))
        << other;
    // Status and New callsign belong to the user himself and to the sysop. The same two lines are
    // looked for again in the sysop's display further down, which shows that they are absent here
    // for lack of rights.
    EXPECT_EQ(other.find("Status"), std::string::npos) << other;
    EXPECT_EQ(other.find("New callsign"), std::string::npos) << other;
    EXPECT_NE(other_sysop.find("New callsign..(A NE).none\n"), std::string::npos) << other_sysop;
    EXPECT_NE(other_sysop.find("Status........(A ST)."), std::string::npos) << other_sysop;
    EXPECT_NE(missing.find("[118]DL9ZZZ"), std::string::npos) << missing;
    EXPECT_EQ(deleted_own.find("deleted"), std::string::npos) << "a sysop does not delete himself";
    EXPECT_NE(deleted.find("G4SYS deleted.\n"), std::string::npos) << deleted;
    EXPECT_EQ(other_exists, 0);
}

// --- home BBS -----------------------------------------------------------------------------
TEST_F(Alter, OwnHomeBbsWithAndWithoutVerification)
{
    static std::vector<std::string> outs;
    static user_t a, b;
    outs.clear();
    in_session([] {
        // The SSID is dropped and the letters raised, so db0aaa-3 is stored as DB0AAA. Text 93
        // after it marks the change as passed on, which the -l form two lines below leaves out.
        outs.push_back(cmd("MYBBS db0aaa-3"));
        a = record("G4KLM");
        outs.push_back(cmd("ALTER FORWARD -l db0bbb"));
        // The number is the time of the news. 1000 seconds after the start of 1970 is far older
        // than the time stored by the command before, so DB0BBB stays and text 124 is the answer.
        outs.push_back(cmd("MYBBS db0ccc 1000"));   // older than what is stored: turned away
        b = record("G4KLM");
        outs.push_back(cmd("MYBBS g4klm"));
        outs.push_back(cmd("MYBBS"));
        outs.push_back(cmd("ALTER MYBBS"));
    });
    EXPECT_TRUE(in_order(outs[0], {"[92]DB0AAA", "[93]"})) << outs[0];
    EXPECT_STREQ(a.mybbs, "DB0AAA");
    EXPECT_EQ(a.mybbsok, 1);
    // The plus makes a temporary value of the field. The macro takes its arguments by reference,
    // and this way the reference is bound to the temporary and not to the field inside the record.
    EXPECT_NE(+a.mybbstime, 0u);
    EXPECT_NE(outs[1].find("[92]DB0BBB"), std::string::npos) << outs[1];
    EXPECT_EQ(outs[1].find("[93]"), std::string::npos) << "no BID, nothing passed on: " << outs[1];
    EXPECT_STREQ(b.mybbs, "DB0BBB");
    EXPECT_GT(+b.mybbstime, 1000u) << "old news does not replace a newer home BBS";
    EXPECT_NE(outs[2].find("[124]"), std::string::npos) << outs[2];
    EXPECT_EQ(outs[2].find("[92]"), std::string::npos) << "not said to be set: " << outs[2];
    EXPECT_NE(outs[3].find("[124]"), std::string::npos) << outs[3];
    EXPECT_NE(outs[4].find("[83]"), std::string::npos) << outs[4];
    EXPECT_NE(outs[5].find("[122]DB0BBB"), std::string::npos) << outs[5];
}

TEST_F(Alter, LearntHomeBbsFollowsTimesConfirmationAndTheWeekRule)
{
    // Describes what is stored before, what arrives and what must be stored afterwards. Ages are
    // in seconds before the common now, so a larger age means older news.
    struct Case {
        const char *what;
        int32_t stored_age;      // age of the stored time; -1: nothing stored
        const char *stored;
        uint8_t ok;
        const char *address;
        int32_t age;             // age of the news; -1 time 0
        const char *want;        // home BBS afterwards
        // True where the news is accepted. set_mybbs must then return 1, the entry must count as
        // confirmed and its time must be that of the news.
        bool restamped;
    };
    // The stored time protects only a confirmed entry: news 2000 seconds old loses against a
    // confirmed one 1000 seconds old but replaces an unconfirmed one. The same box with a longer
    // address is taken only after a week, 604800 seconds, so 86400 is too soon and 700000 is
    // enough. News without a time counts as new and gets the present time.
    static const Case cases[] = {
        {"first news", -1, "", 0, "db0aaa.#bay.deu.eu", 100, "DB0AAA.#BAY.DEU.EU", true},
        {"older news", 1000, "DB0AAA", 1, "DB0BBB", 2000, "DB0AAA", false},
        {"older news, unconfirmed", 1000, "DB0AAA", 0, "DB0BBB", 2000, "DB0BBB", true},
        {"newer news", 1000, "DB0AAA", 1, "DB0BBB", 10, "DB0BBB", true},
        {"same box within a week", 86400, "DB0AAA", 1, "DB0AAA.#BAY", 10, "DB0AAA", false},
        {"same box after a week", 700000, "DB0AAA", 1, "DB0AAA.#BAY", 10, "DB0AAA.#BAY", true},
        {"no time", 10, "DB0AAA", 1, "DB0AAA", -1, "DB0AAA", true},
        {"not a call", -1, "", 0, "ALL", 10, "", false},
    };
    static std::vector<user_t> got;
    static std::vector<int> stored;
    static uint32_t now;
    got.clear();
    stored.clear();
    in_session([] {
        // Read once, so that all stored times, news times and later comparisons refer to the same
        // moment.
        now = now_utc();
        for (const Case &c : cases) {
            // Each row sets all three home BBS fields of the same user anew, so no row depends on
            // the result of the one before.
            edit_user("DL1ABC", [&](user_t &u) {
                setfield(u.mybbs, c.stored);
                u.mybbsok = c.ok;
                u.mybbstime = c.stored_age < 0 ? 0 : now - (uint32_t)c.stored_age;
            });
            // The call is in small letters on purpose, since the record read back is that of
            // DL1ABC. Both buffers are made afresh for each row, because set_mybbs takes writable
            // text and might change it.
            char call[] = "dl1abc", addr[40];
            snprintf(addr, sizeof addr, "%s", c.address);
            uint32_t t = c.age < 0 ? 0 : now - (uint32_t)c.age;
            stored.push_back(set_mybbs(call, addr, t, nullptr, "DB0XYZ", 1, nullptr));
            got.push_back(record("DL1ABC"));
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        EXPECT_STREQ(got[i].mybbs, c.want) << c.what;
        EXPECT_EQ(stored[i], c.restamped ? 1 : 0) << c.what;
        if (c.restamped) {
            EXPECT_EQ(got[i].mybbsok, 1) << c.what;
            // Two seconds are allowed because news without a time is stamped inside set_mybbs, a
            // little later than now was read.
            EXPECT_NEAR((double)got[i].mybbstime, (double)(c.age < 0 ? now : now - (uint32_t)c.age), 2) << c.what;
        } else if (c.stored_age >= 0) {
            // A refused change must leave the stored time exactly as it was. A new time with the
            // old address would push the start of the week further away with each repeat.
            EXPECT_EQ(+got[i].mybbstime, now - (uint32_t)c.stored_age) << c.what;
        }
    }
    std::string log = syslog();
    EXPECT_NE(log.find("hadr DL1ABC@ALL"), std::string::npos) << log;
}

TEST_F(Alter, BadInputIsDroppedWithATrace)
{
    static user_t u;
    in_session([] {
        // One bad value per call: first something that is no call, then a BID of the wrong form
        // with a good call and address. Both must leave a line in the log, and the second must not
        // store the address on the way.
        char bad[] = "ALL1234", addr[] = "DB0AAA", call[] = "DL1ABC";
        set_mybbs(bad, addr, 0, nullptr, "", 0, nullptr);
        set_mybbs(call, addr, 0, "SHORT", "", 0, nullptr);
        u = record("DL1ABC");
    });
    std::string log = syslog();
    EXPECT_NE(log.find("set_mybbs: call ALL1234"), std::string::npos) << log;
    EXPECT_NE(log.find("set_mybbs: BID SHORT"), std::string::npos) << log;
    EXPECT_FALSE(u.mybbs[0]);
}

TEST_F(Alter, MovingAwayFromThisBoxWarnsTheUser)
{
    struct Case {
        const char *pw;
        const char *want;
    };
    // Without a password the home BBS is changed and the user is told. With one the stored box
    // stays, yet the same warning goes out. The mail is thus expected in both rounds and only the
    // record differs.
    static const Case cases[] = {{"", "DB0AAA"}, {"abcd", "DB0TST.#NOE.AUT.EU"}};
    static std::string mail;
    static user_t u;
    for (const Case &c : cases) {
        // The lambda captures nothing, so it reaches the row through a static pointer. The loop
        // variable itself would not be visible inside it.
        static const Case *k;
        k = &c;
        // The first round ends its session task, so the second needs a new kernel to start one in.
        fresh_kernel();
        in_session([] {
            uint32_t now = now_utc();
            edit_user("DL1ABC", [&](user_t &r) {
                setfield(r.mybbs, "DB0TST.#NOE.AUT.EU");
                r.mybbsok = 1;
                // The stored entry is 1000 seconds old and the news below 10, so the time rule
                // lets it through and only the password can decide the outcome.
                r.mybbstime = now - 1000;
                setfield(r.pw, k->pw);
                setfield(r.ufwd, "DB0TST DL1ABC");
            });
            // Import files left from earlier would be counted with the warning. After this,
            // exactly one file means exactly one mail.
            for (const std::string &f : temp_imports())
                unlink(f.c_str());
            lock_set("sendlock");   // the import of the warning waits, so its file can be read
            char call[] = "DL1ABC", addr[] = "DB0AAA";
            set_mybbs(call, addr, now - 10, "1234_DB0XYZ", "DB0XYZ", 2, "Otto");
            std::vector<std::string> files = temp_imports();
            // With no file or more than one the text stays empty, and the comparison of its
            // beginning fails instead of reading some other mail.
            mail = files.size() == 1 ? read_file(files[0]) : "";
            u = record("DL1ABC");
            lock_clr("sendlock");
        });
        // Searching backwards from position 0 can only match at the very start, so this checks the
        // beginning of the mail. The date that follows varies and is left out.
        EXPECT_EQ(mail.rfind("SP DL1ABC < DB0TST Warning: MYBBS set to DB0AAA\r\nYour home-bbs was set to DB0AAA.\r\n"
                             "Origin: DB0XYZ ID: 1234_DB0XYZ Date: ",
                             0),
                  0u)
            << mail;
        EXPECT_NE(mail.find("Please check if this is correct!"), std::string::npos) << mail;
        EXPECT_STREQ(u.mybbs, c.want) << "password '" << c.pw << "'";
        // Moving away ends the user forward to this box.
        EXPECT_EQ(u.ufwd[0] == 0, !c.pw[0]) << c.pw;
    }
}

TEST_F(Alter, NewCallChainsEndOrGiveUp)
{
    static int r1, r2, r3, r4;
    static std::string o1, o2, o3, o4;
    in_session([] {
        // DL1AAA leads to DL2AAA and on to DL3AAA, which has no further call and so ends the
        // chain. The BBB pair points at each other and would never end.
        edit_user("DL1AAA", [](user_t &u) { setfield(u.newcall, "DL2AAA"); });
        edit_user("DL2AAA", [](user_t &u) { setfield(u.newcall, "DL3AAA"); });
        edit_user("DL1BBB", [](user_t &u) { setfield(u.newcall, "DL2BBB"); });
        edit_user("DL2BBB", [](user_t &u) { setfield(u.newcall, "DL1BBB"); });
        // Makes 21 links, from DA1AC by way of DA1BC up to DA1VC, one more than the 20 at which
        // the search gives up. No call occurs twice, so it is the length and not the loop check
        // that stops it.
        for (int i = 0; i < 21; i++) {
            char from[8], to[8];
            snprintf(from, sizeof from, "DA1%cC", 'A' + i);
            snprintf(to, sizeof to, "DA1%cC", 'A' + i + 1);
            edit_user(from, [&](user_t &u) { setfield(u.newcall, to); });
        }
        char out[8];
        // The same buffer is used for four searches, so each result is copied in the same
        // statement. When a search fails, the buffer holds the call it was started with.
        r1 = get_newcall("dl1aaa", out), o1 = out;
        r2 = get_newcall("DL1BBB", out), o2 = out;
        r3 = get_newcall("DA1AC", out), o3 = out;
        r4 = get_newcall("DL9ZZZ", out), o4 = out;
    });
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(o1, "DL3AAA");
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(o2, "DL1BBB");
    EXPECT_NE(syslog().find("get_newcall: loop DL1BBB"), std::string::npos);
    EXPECT_EQ(r3, 0) << "a chain of 20 steps or more is not followed";
    EXPECT_EQ(o3, "DA1AC");
    EXPECT_EQ(r4, 0);
    EXPECT_EQ(o4, "DL9ZZZ");
}

TEST_F(Alter, FieldAccessors)
{
    static char bbs1[40], bbs2[40], bbs3[40], ttypw1[9], ttypw2[9];
    static int ok1, here1, here2, wait_user, wait_sysop, wait_fwd;
    static uint32_t last;
    static user_t named, counted;
    static std::string field1, field2, field3;
    in_session([] {
        // Home BBS: stored only where none is set, replacing an unconfirmed one only with mode 2.
        char a[40] = "DB0AAA";
        // Mode 1 stores the address only if there is none, so DB0AAA is kept when DB0BBB follows.
        // Mode 0 reads into the buffer, which is emptied before each read so that an old value
        // cannot pass for a new one. Mode 2 may replace DB0AAA because it is not confirmed yet.
        user_mybbs("DL1ABC", a, 1);
        char b[40] = "DB0BBB";
        user_mybbs("DL1ABC", b, 1);
        bbs1[0] = 0;
        user_mybbs("DL1ABC", bbs1, 0);
        user_mybbs("DL1ABC", b, 2);
        bbs2[0] = 0;
        user_mybbs("DL1ABC", bbs2, 0);
        edit_user("DL1ABC", [](user_t &u) { u.mybbsok = 1; });
        char c[40] = "DB0CCC";
        // The entry is confirmed by now, so mode 2 leaves DB0BBB alone too. The read after it
        // proves that, not the return value.
        ok1 = user_mybbs("DL1ABC", c, 2);
        bbs3[0] = 0;
        user_mybbs("DL1ABC", bbs3, 0);
        // Header fields do not overwrite what the user set himself.
        user_setname("DL1ABC", "Fritz");
        user_setqth("DL1ABC", "Graz");
        edit_user("DL1ABC", [](user_t &u) { u.nameset = 1; u.lastlogin = 1234; setfield(u.ttypw, "tty"); });
        user_setname("DL1ABC", "Franz");
        user_setzip("DL1ABC", "");
        user_incstored("DL1ABC");
        user_incsent("DL1ABC");
        user_incsent("DL1ABC");
        named = counted = record("DL1ABC");
        field1 = user_namefield("dl1abc", 1);
        field2 = user_namefield("DL1ABC", 0);
        field3 = user_namefield("ALL", 0);
        user_ttypw("DL1ABC", ttypw1);
        // Prepares the last checks in one step: a status that refuses login, so the console
        // password is withheld, a home BBS that matches this box, and both forward delays.
        edit_user("DL1ABC", [](user_t &u) { u.status = 2; setfield(u.mybbs, "DB0TST.#NOE"); u.fhold = 1; u.fdelay = 5; });
        user_ttypw("DL1ABC", ttypw2);
        here1 = user_mybbshere("DL1ABC", &last);
        // The second argument may be null when the last login is not wanted. A user without a
        // record counts as having his home elsewhere.
        here2 = user_mybbshere("DL9ZZZ", nullptr);
        session_t *s = cursession;
        // FHOLD counts 60 minutes and FDELAY its own 5, which makes 65 for an ordinary session. A
        // sysop skips the hold and waits 5, and in forward mode the delay is left out and 60
        // remain. Each flag is reset before the next is set, so the two cases do not mix.
        wait_user = user_fwdwait("DL1ABC");
        s->sysop = 1;
        wait_sysop = user_fwdwait("DL1ABC");
        s->sysop = 0;
        s->fwdmode = 1;
        wait_fwd = user_fwdwait("DL1ABC");
        s->fwdmode = 0;
    });
    EXPECT_STREQ(bbs1, "DB0AAA");
    EXPECT_STREQ(bbs2, "DB0BBB");
    EXPECT_EQ(ok1, 1);
    EXPECT_STREQ(bbs3, "DB0BBB") << "a confirmed home BBS stays";
    EXPECT_STREQ(named.name, "Fritz");
    EXPECT_STREQ(named.qth, "Graz");
    EXPECT_EQ(counted.storedcount, 1u);
    EXPECT_EQ(counted.sentcount, 2u);
    EXPECT_EQ(field1, "(Fritz) ");
    EXPECT_EQ(field2, "Fritz ");
    EXPECT_EQ(field3, "");
    EXPECT_STREQ(ttypw1, "tty");
    EXPECT_STREQ(ttypw2, "") << "login refused: no console password";
    EXPECT_EQ(here1, 1);
    EXPECT_EQ(last, 1234u);
    EXPECT_EQ(here2, 0);
    EXPECT_EQ(wait_user, 65);
    EXPECT_EQ(wait_sysop, 5);
    EXPECT_EQ(wait_fwd, 60);
}
} // namespace
