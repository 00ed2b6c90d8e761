// Logins over a link (a session task on a fake channel, started as the login
// daemon starts it), at the console (keys fed to the task "Sysop"), the
// refusals, logout on QUIT and on a broken link, and the text files.
#include <cstring>
#include <string>

#include "base/datetime.h"
#include "console/window.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "platform/sysio.h"
#include "users/session_home.h"

namespace {
// Runs whole sessions inside the kernel and checks what reached the fake link, the console window,
// the user record and the logs. A test hands run a lambda without captures, so cases and results
// pass through static variables, and most checks follow once run has returned. For link logins,
// connect starts the session task, answer waits for a text before it sends its reply, and gone
// tells that the task has ended. Loops over cases begin each round with fresh_kernel and
// l2fake_reset, and each link test reads its output before finish.
class Login : public SessionHome {};

std::string syslog() { return read_file("trace/syslog_r.qvl"); }

TEST_F(Login, LinkLoginGreetsRunsThePromptAndQuitLogsOut)
{
    static std::string out;
    static user_t rec;
    static int discs;
    // Taken before the connect and after the task has ended, so the stored login time can be
    // checked against a range without a fixed clock.
    static uint32_t t0, t1;
    run([](char *) {
        boxstart();
        t0 = now_utc();
        int id = connect(3, "G4KLM");
        EXPECT_TRUE(answer(3, "(G4KLM)-->", "QUIT\r"));
        EXPECT_TRUE(wait_until([&] { return gone(id); }));
        t1 = now_utc();
        out = l2fake_output(3);
        discs = l2fake_discs(3);
        // Read once the task is gone, because lastquit, checked below, is stored by the logout.
        rec = record("G4KLM");
        finish();
    });
    EXPECT_TRUE(in_order(out, {"\rQuorvel V1.06 (DOS)\r", "Welcome G4KLM>\r", "[71]\r", "[72]\r", "(G4KLM)-->",
                               "Bye G4KLM\r"}))
        << out;
    // Refused callers must bring the same counter to at least 10 in RefusalsAndTheClosedBox, so 10
    // divides the two ways of closing a link.
    EXPECT_LT(discs, 10) << "after QUIT the link is dropped without waiting";
    EXPECT_EQ(uint32_t(rec.logins), 1u);
    EXPECT_GE(uint32_t(rec.lastlogin), t0);
    EXPECT_LE(uint32_t(rec.lastlogin), t1);
    EXPECT_GE(uint32_t(rec.lastquit), t0);
    EXPECT_STREQ(rec.digi, "DB0TST") << "no digipeater: the box call is the channel";
    EXPECT_NE(syslog().find("G4KLM DB0TST"), std::string::npos);
    EXPECT_NE(syslog().find("G4KLM (logout)"), std::string::npos);
}

// Uses channel 3 and then 4 under one kernel, so the outputs stay apart while both sessions work
// on the same user record.
TEST_F(Login, SecondLoginOfTheDayAndABrokenLink)
{
    static std::string out2;
    static user_t rec1, rec2;
    run([](char *) {
        boxstart();
        int id = connect(3, "G4KLM");
        answer(3, "(G4KLM)-->", "QUIT\r");
        wait_until([&] { return gone(id); });
        rec1 = record("G4KLM");
        id = connect(4, "G4KLM");
        // The empty reply sends nothing: the session sits at its prompt when the link breaks.
        EXPECT_TRUE(answer(4, "(G4KLM)-->", ""));
        drop(4);
        // Checked without a wait, so this relies on drop returning after the session task has
        // ended.
        EXPECT_TRUE(gone(id));
        out2 = l2fake_output(4);
        rec2 = record("G4KLM");
        finish();
    });
    EXPECT_NE(out2.find("[70]"), std::string::npos) << out2;
    EXPECT_EQ(out2.find("[71]"), std::string::npos) << out2;
    EXPECT_EQ(out2.find("Bye"), std::string::npos) << "no farewell on a broken link";
    EXPECT_EQ(uint32_t(rec2.logins), 2u);
    EXPECT_GT(uint32_t(rec1.todaybytes), 0u);
    // With 300 bytes stored after the first session and 200 sent in the second, the record must
    // hold 500.
    EXPECT_EQ(uint32_t(rec2.todaybytes), uint32_t(rec1.todaybytes) + out2.size()) << "the day's bytes are kept and the session's added";
    EXPECT_NE(syslog().find("G4KLM (disc)"), std::string::npos);
}

TEST_F(Login, RefusalsAndTheClosedBox)
{
    struct Case {
        // The first word is the call; further words go to connect as they stand and select the
        // kind of login.
        const char *conn;
        int disable, status;
        const char *reply_to;     // answer "hello" when this appears
        const char *want;         // the output holds this ("" = no byte at all)
        bool record;              // a user record exists afterwards
        const char *log;          // syslog text
    };
    static const Case cases[] = {
        {"G4AAA", 0, 2, nullptr, "", true, "G4AAA - login rejected - status 2"},
        {"G4BBB", 1, 0, "[73]DB0TST", "[73]DB0TST\r", false, nullptr},
        {"G4CCC Import Import", 1, 0, "[73]DB0TST", "[73]DB0TST\r", false, nullptr},
        {"G4DDD Console Console", 1, 0, "[73]DB0TST", "[73]DB0TST\r", false, nullptr},
        {"G4EEE Console Console", 0, 0, nullptr, "Welcome G4EEE>\r", true, "G4EEE Console"},
        {"G4SYS", 1, 0, nullptr, "Welcome G4SYS>\r", true, "G4SYS DB0TST"},
    };
    static const Case *c;
    static std::string out;
    static bool rec;
    static int discs;
    for (const Case &k : cases) {
        c = &k;
        // Each case also has a call of its own, so a record or log line of one case cannot satisfy
        // the check of another.
        fresh_kernel();
        l2fake_reset();
        run([](char *) {
            boxstart();
            cfg.disable = (int16_t)c->disable;
            // Cuts the call out of the connect text, "G4CCC Import Import" giving "G4CCC"; every
            // call in the table has five characters.
            char call[8];
            snprintf(call, sizeof call, "%.5s", c->conn);
            // The status has to be in the stored record before the connect, since the login
            // decides by it.
            if (c->status) {
                user_t u{};
                loaduser(call, &u, 1);
                u.status = (int16_t)c->status;
                saveuser(&u);
            }
            int id = connect(3, c->conn);
            // Three courses: a closed box gets "hello" for its notice, an admitted user quits at
            // the prompt, and a caller who is to see nothing sends nothing.
            if (c->reply_to) {
                EXPECT_TRUE(answer(3, c->reply_to, "hello\r"));
            } else if (c->want[0]) {
                EXPECT_TRUE(answer(3, "-->", "QUIT\r"));
            }
            EXPECT_TRUE(wait_until([&] { return gone(id); }));
            out = l2fake_output(3);
            discs = l2fake_discs(3);
            rec = record(call).call[0] != 0;
            finish();
        });
        if (c->want[0]) {
            EXPECT_NE(out.find(c->want), std::string::npos) << c->conn << ": " << out;
        } else {
            // Compared as a whole, because a search for an empty string would succeed in any
            // output.
            EXPECT_EQ(out, "") << c->conn;
        }
        if (c->reply_to) {
            EXPECT_EQ(out.find("Welcome"), std::string::npos) << c->conn << ": " << out;
            EXPECT_GE(discs, 10) << c->conn << ": without QUIT the link is closed waiting until it is down";
        }
        EXPECT_EQ(rec, c->record) << c->conn;
        if (c->log) {
            EXPECT_NE(syslog().find(c->log), std::string::npos) << c->conn;
        }
    }
}

// G4KLM logs in elsewhere in these tests, so in its case the foreign own call DB0XYZ is what stops
// the login.
TEST_F(Login, InvalidCallsAndForeignOwnCallsAreNotLoggedIn)
{
    struct Case {
        const char *conn, *own, *call;
    };
    static const Case cases[] = {{"X", "DB0TST-8", "X"}, {"G4KLM", "DB0XYZ", "G4KLM"}, {"9", "DB0TST-8", "9"}};
    static const Case *c;
    static std::string out;
    static bool rec;
    for (const Case &k : cases) {
        c = &k;
        fresh_kernel();
        l2fake_reset();
        run([](char *) {
            boxstart();
            int id = connect(3, c->conn, c->own);
            EXPECT_TRUE(wait_until([&] { return gone(id); }));
            out = l2fake_output(3);
            rec = record(c->call).call[0] != 0;
            finish();
        });
        EXPECT_EQ(out, "") << c->conn << " > " << c->own;
        EXPECT_FALSE(rec) << c->conn << " > " << c->own;
    }
}

TEST_F(Login, MaxloginsRefusesASecondSessionOfTheCall)
{
    static std::string first, second;
    run([](char *) {
        boxstart();
        cfg.maxlogins = 1;
        int id1 = connect(3, "G4KLM");
        // Leaves the first session waiting at its prompt, so that it still counts when the second
        // one connects.
        EXPECT_TRUE(answer(3, "(G4KLM)-->", ""));
        int id2 = connect(4, "G4KLM");
        EXPECT_TRUE(wait_until([&] { return gone(id2); }));
        // The search for the reply starts here, which proves that the first session still takes
        // commands after the refusal.
        size_t mark = l2fake_output(3).size();
        l2fake_input(3, "hello\r");
        EXPECT_TRUE(answer(3, "[81]hello", "QUIT\r", mark));
        EXPECT_TRUE(wait_until([&] { return gone(id1); }));
        first = l2fake_output(3);
        second = l2fake_output(4);
        finish();
    });
    EXPECT_EQ(second, "");
    EXPECT_NE(first.find("Bye G4KLM"), std::string::npos);
    EXPECT_NE(syslog().find("G4KLM - login rejected - maxlogin"), std::string::npos);
}

// --- the console ----------------------------------------------------------------------------

void type(const char *text)
{
    // Enter goes in as a BIOS key word, scan code 0x1C above character 0x0D. The cast through
    // unsigned char keeps characters from 0x80 up from being sign-extended: 0xE4 becomes 0x00E4,
    // not 0xFFE4.
    for (const char *p = text; *p; p++)
        bios_inject(*p == '\r' ? 0x1C0D : (uint16_t)(unsigned char)*p);
}

std::string window_text(int id)
{
    win_t *w = tasktab[id] ? tasktab[id]->win : nullptr;
    if (!w || !w->ring)
        return "";
    // Before the first wrap the text is simply the bytes below ringpos.
    if (!w->wraps)
        return std::string(w->ring, w->ringpos);
    // After a wrap the oldest byte stands at ringpos: with a ring of 8 and ringpos 3, bytes 3 to 7
    // come first, then 0 to 2.
    return std::string(w->ring + w->ringpos, w->ringsize - w->ringpos) + std::string(w->ring, w->ringpos);
}

TEST_F(Login, ConsolePromptSysopLoginAndThreeBadTries)
{
    static std::string screen;
    run([](char *) {
        int id = newtask(TF_SESSION | TF_WINDOW | TF_FOCUS, 0, mbwindows, "Sysop");
        // Counts over the whole window text, which keeps earlier rounds, so each step must ask for
        // one more prompt than the step before.
        auto shows = [&](const std::string &text, int times) {
            return wait_until([&] { return count_of(window_text(id), text) >= times; });
        };
        EXPECT_TRUE(shows("Quorvel-Mailbox V1.06 (DOS)\n", 1));
        EXPECT_TRUE(shows("DB0TST login: ", 1));
        type("x1\r");
        EXPECT_TRUE(shows("login incorrect.", 1));
        EXPECT_TRUE(shows("DB0TST login: ", 2));
        type(".\r");
        EXPECT_TRUE(shows("Welcome G4SYS#", 1)) << window_text(id);
        EXPECT_TRUE(shows("(G4SYS)-->", 1));
        type("QUIT\r");
        EXPECT_TRUE(shows("Bye G4SYS", 1));
        // Prompt 1 came at the start, 2 after the bad call and 3 after the logout. The login in
        // between restarts the count of tries, so three more bad ones are needed for "sorry.".
        EXPECT_TRUE(shows("DB0TST login: ", 3));
        type("x1\r");
        EXPECT_TRUE(shows("DB0TST login: ", 4));
        type("\r");
        EXPECT_TRUE(shows("DB0TST login: ", 5));
        type("x2\r");
        EXPECT_TRUE(shows("sorry.", 1));
        // The banner opens each round: at the start, after the logout and after "sorry.".
        EXPECT_TRUE(shows("Quorvel-Mailbox V1.06 (DOS)\n", 3));
        EXPECT_TRUE(shows("DB0TST login: ", 6));
        screen = window_text(id);
        stopreq = 1;
        finish();
    });
    EXPECT_EQ(count_of(screen, "Welcome"), 1) << screen;
    EXPECT_EQ(count_of(screen, "login incorrect."), 3) << "an empty answer is a try without the message";
    EXPECT_NE(syslog().find("G4SYS Console"), std::string::npos);
    EXPECT_NE(read_file("trace/cmdlog.qvl").find("G4SYS: ******** Logout"), std::string::npos);
}

// --- texts ----------------------------------------------------------------------------------

TEST_F(Login, TextFilesFallBackExpandMakrosAndEndWithALineBreak)
{
    static std::string shown;
    static int missing;
    write_text("msg/info.dl", "Box %m for %c");
    run(
        [](char *) {
            screen_open();
            strcpy(cursession->call, "G4KLM");
            strcpy(curuser->speech, "GB");
            EXPECT_EQ(readtext("info"), 1);
            // A missing text returns 0 and prints nothing, as the captured screen below holds the
            // other text alone.
            missing = readtext("nothing");
            shown = screen_take();
            finish();
        },
        TF_SESSION | TF_WINDOW);
    EXPECT_EQ(missing, 0);
    // %m yields nothing here, which leaves the two blanks in a row.
    EXPECT_EQ(shown, "Box  for G4KLM\n") << "DL after GB; a line break added";
}

TEST_F(Login, LanguageTextsWithWrongConversionsArePrintedAsTheyStand)
{
    static std::string shown;
    std::string texts = "English\n";
    // Text n must stand n lines after the title line, so the others are filled with "x". Text 73
    // gets conversions that do not fit its string argument, text 69 fitting ones.
    for (int n = 0; n < MSGTEXTS; n++)
        texts += n == 73 ? "\"[73]%d%n\\n\"\n" : n == 69 ? "\"[69]%d %d\\n\"\n" : "\"x\"\n";
    write_text("msg/messages.gb", texts);
    run(
        [](char *) {
            screen_open();
            strcpy(curuser->speech, "GB");
            put_ms<73>("DB0TST");
            put_ms<69>(2, 24);
            shown = screen_take();
            finish();
        },
        TF_SESSION | TF_WINDOW);
    // Text 73 appears unformatted, since a string passed to %d, or a %n that writes through an
    // argument, would be undefined; its line break is still converted.
    EXPECT_EQ(shown, "[73]%d%n\n[69]2 24\n");
}
} // namespace
