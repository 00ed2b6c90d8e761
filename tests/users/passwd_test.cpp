// Password checks in a session on a fake link, answered the way a user's
// terminal program would: the five-position and MD challenges, the sysop
// challenges with their logs, PRIV, the password types, the downlink
// password lookup and the automatic answers to another station's challenge,
// and the user password at login and with PW.
#include <cstring>
#include <functional>
#include <string>

#include "base/datetime.h"
#include "base/md.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "users/cmd.h"
#include "users/passwd.h"
#include "users/session_home.h"

namespace {
// Plays the terminal of a calling user: it picks challenges out of the fake link's output, works
// out the answers from a known password and sends them back, then checks results, rights and logs.
// Passwd::in_session starts session_task, which runs the body stored in session_body, while the
// calling task polls the channel and answers through reply. The tests of real logins use connect
// and a polling loop of their own instead. The counts of wrong answers outlive fresh_kernel, so a
// test either clears them with pw_limits_reset or builds on them from session to session.
constexpr int CH = 6;

// Returns a reference to a static object because the global features keeps a pointer to it beyond
// the call.
const features_t &mdpw_features()
{
    // The lambda runs once, on the first call; the empty braces leave the flags not named here
    // false.
    static const features_t set = [] {
        features_t s{};
        s.progname = "quorvel-mdpw";
        s.mdpw = s.autofwd = s.runutils = s.filefwd = s.userLT = s.extract = s.fbbcheckmode = s.users4convert = true;
        return s;
    }();
    return set;
}

// The challenge line "DB0TST> ..." that went out on the channel after `from`;
// empty while there is none.
std::string challenge_after(size_t from)
{
    const std::string &out = l2fake_output(CH);
    size_t at = out.find("DB0TST> ", from);
    if (at == std::string::npos)
        return "";
    // A line without its CR has not fully arrived and counts as no challenge, so half a list of
    // positions is never answered.
    size_t end = out.find('\r', at);
    // Skips the eight characters of "DB0TST> ": from "DB0TST> 3 1 8 2 5" and a CR, "3 1 8 2 5" is
    // left.
    return end == std::string::npos ? "" : out.substr(at + 8, end - at - 8);
}

// What a user who knows the password answers.
std::string five_answer(const std::string &challenge, const std::string &pw)
{
    std::string a;
    const char *p = challenge.c_str();
    char *end;
    // strtol leaves end at p when no number follows, which ends the loop. Positions count from 1:
    // "3 1 8 2 5" on "kL9mQ2xz" gives "9kzLQ". They are not checked against the length, so a wrong
    // password used in a test must be as long as the right one.
    for (long n; (n = strtol(p, &end, 10)), end != p; p = end)
        a += pw[(size_t)n - 1];
    return a;
}
// G4KLM, a user with the login password "Geheim99" (of the given kind).
void make_pw_user(uint8_t type = 0)
{
    user_t u{};
    char call[8] = "G4KLM";
    loaduser(call, &u, 1);
    setfield(u.pw, "Geheim99");
    // Here 0 means the five positions, 1 MD2 and 2 MD5, while md_challenge takes 2 and 5 for the
    // two digests.
    u.loginpwtype = type;
    saveuser(&u);
    ucache_clear();
}
std::string md_answer(const std::string &challenge, const std::string &pw, bool md5sum)
{
    // An MD2 or MD5 digest is 16 bytes, so 32 hex digits and the terminating zero.
    char out[33];
    // The challenge is ten characters in square brackets; the brackets do not enter the digest.
    std::string digits = challenge.substr(1, 10);
    (md5sum ? md5_hexof : md2_hexof)(digits.c_str(), pw.c_str(), out);
    return out;
}

// newtask takes a plain function, which cannot carry captures, so the body to run is handed over
// in this variable.
std::function<void()> session_body;
uint8_t session_start = ST_NONE;   // how the session came in (ST_CONSOLE: the sysop's console)
void session_task(char *)
{
    curtask->inkind = curtask->outkind = IO_LINK;
    curtask->start = session_start;
    // No login runs in this task, so the call and uplink are filled in by hand; the password log
    // shows them as "G4KLM via test".
    setfield(cursession->call, "G4KLM");
    setfield(cursession->uplink, "test");
    session_body();
}

// Fixture for checks inside a session that has not gone through a login; the MD password types are
// switched on by default.
class Passwd : public SessionHome {
protected:
    // The base comes first, so the feature set chosen here is the one that stays in force.
    void SetUp() override
    {
        SessionHome::SetUp();
        features = &mdpw_features();
        pw_limits_reset();
    }
    // Failure counts and a faked clock would otherwise carry over into the next test; the base is
    // taken down last.
    void TearDown() override
    {
        pw_limits_reset();
        clock_fake_host(0);
        mono_reset();
        SessionHome::TearDown();
    }
    // Runs fn in a session task on channel CH; `reply` turns each challenge
    // into the line sent back (nullptr: the challenge is not answered).
    static std::function<std::string(const std::string &)> reply;
    // Returns after the session task has ended, so both functions may refer to local variables of
    // the caller.
    static void in_session(std::function<void()> fn, std::function<std::string(const std::string &)> answer)
    {
        session_body = fn;
        reply = answer;
        run([](char *) {
            boxstart();
            // The channel has to be open before the task that talks on it is created.
            l2fake_open(CH);
            int id = newtask(TF_SESSION, CH, session_task, "pw");
            // Output before this offset has been dealt with, so a challenge is answered once and
            // not again at every poll.
            size_t from = 0;
            while (!gone(id)) {
                std::string c = challenge_after(from);
                // A reply made from nullptr is an empty function and tests false.
                if (!c.empty() && reply) {
                    // Moved on before the answer goes out, so a challenge printed in response to
                    // it lies after the mark.
                    from = l2fake_output(CH).size();
                    l2fake_input(CH, reply(c) + "\r");
                }
                // Lets the session task run between two looks at the channel.
                wdelay(50);
            }
            finish();
        });
    }
};
std::function<std::string(const std::string &)> Passwd::reply;

// The positions are drawn at random, hence 200 rounds for each word. Words of three and four
// characters cannot supply five different positions, so repeats are accepted for them.
TEST(PwChallenge, PositionsInTheWordDistinctFromFiveCharacters)
{
    for (const std::string pw : {"abc", "abcd", "abcde", "a1b2c3d4e5f6g7"}) {
        for (int round = 0; round < 200; round++) {
            // Room for five characters and the terminating zero.
            char positions[PW_POSLEN], chars[6];
            pw_challenge(pw.c_str(), positions, chars);
            ASSERT_EQ(positions[0], ' ');
            std::vector<long> pos;
            const char *p = positions;
            char *end;
            for (long n; (n = strtol(p, &end, 10)), end != p; p = end)
                pos.push_back(n);
            // An ASSERT, because the loop below indexes five entries and must not run with fewer.
            ASSERT_EQ(pos.size(), 5u) << positions;
            ASSERT_EQ(strlen(chars), 5u);
            for (int i = 0; i < 5; i++) {
                ASSERT_GE(pos[i], 1);
                // The range is asserted before the position is used as an index into the word.
                ASSERT_LE(pos[i], (long)pw.size());
                EXPECT_EQ(chars[i], pw[(size_t)pos[i] - 1]);
                for (int k = 0; k < i && pw.size() > 4; k++)
                    ASSERT_NE(pos[i], pos[k]) << pw << positions;
            }
        }
    }
}

// Shows that the answer is looked for as a run inside the line, with order and letter case kept.
// The last two cases are exactly PW_ANSWER_MAX characters long and one more.
TEST_F(Passwd, FivePositionAnswers)
{
    struct Case {
        std::string (*answer)(const std::string &);
        int want;
    };
    static const Case cases[] = {
        {[](const std::string &c) { return five_answer(c, "kL9mQ2xz"); }, 1},
        {[](const std::string &c) { return "hello " + five_answer(c, "kL9mQ2xz") + " 73"; }, 1},   // embedded
        {[](const std::string &c) {
             // All eight characters of the password differ and so do the positions, so the
             // reversed answer can never equal the right one.
             std::string a = five_answer(c, "kL9mQ2xz");
             return std::string(a.rbegin(), a.rend());
         },
         0},   // the right characters in another order
        {[](const std::string &c) { return five_answer(c, "KL9MQ2XZ"); }, 0},   // letter case matters
        {[](const std::string &) { return std::string(); }, 0},
        // One line a terminal sends is an answer; a longer one, trying many runs at once, is none.
        {[](const std::string &c) { return std::string(PW_ANSWER_MAX - 5, '.') + five_answer(c, "kL9mQ2xz"); }, 1},
        {[](const std::string &c) { return std::string(PW_ANSWER_MAX - 4, '.') + five_answer(c, "kL9mQ2xz"); }, 0},
    };
    for (const Case &k : cases) {
        static int result;
        static std::string left;
        fresh_kernel();
        l2fake_reset();
        in_session(
            [] {
                result = pw_ask("kL9mQ2xz");
                // Copied inside the session, as cursession belongs to the running task.
                left = cursession->linebuf;
            },
            [&](const std::string &c) { return k.answer(c); });
        EXPECT_EQ(result, k.want);
        EXPECT_EQ(left, "") << "the answer is not kept";
    }
}

// Letter case is free in the hex digits of the answer but not in the password: "secret7" must fail
// where "Secret7" passes.
TEST_F(Passwd, MdAnswersIgnoreLetterCase)
{
    struct Case {
        int type;
        bool upper, right;
        int want;
    };
    static const Case cases[] = {
        {2, false, true, 1}, {2, true, true, 1}, {5, false, true, 1}, {5, true, true, 1},
        {5, false, false, 0}, {3, false, true, 0},   // MD3 is no type
    };
    for (const Case &k : cases) {
        static int result, type;
        // Copied into a static because the session body captures nothing.
        type = k.type;
        fresh_kernel();
        l2fake_reset();
        in_session([] { result = md_challenge(type, "Secret7"); },
                   [&](const std::string &c) {
                       // Ten characters and two brackets, the form md_answer relies on.
                       EXPECT_EQ(c.size(), 12u) << c;
                       EXPECT_EQ(c.front(), '[');
                       EXPECT_EQ(c.back(), ']');
                       std::string a = md_answer(c, k.right ? "Secret7" : "secret7", k.type != 2);
                       if (k.upper)
                           for (char &ch : a)
                               ch = (char)toupper(ch);
                       return a;
                   });
        EXPECT_EQ(result, k.want) << k.type << k.upper << k.right;
    }
    // The MD3 case is the last of the table, so its message stands in the log when the loop is
    // over.
    EXPECT_NE(read_file("trace/syslog.qvl").find("MD3 not implemented"), std::string::npos);
}

TEST_F(Passwd, SysopChallengesGrantRightsAndLog)
{
    struct Case {
        const char *file;       // passwd.qvl; nullptr: none
        const char *command;
        const char *pw;         // what the answerer knows; nullptr: no answer expected
        int kind;               // 0 five-position, 2 MD2, 5 MD5
        int sysop;
        const char *cmdlog, *pwlog;
    };
    static const Case cases[] = {
        {"topsecret\r\nmd2word\r\nmd5word\r\n", "SYSOP", "topsecret", 0, 1, "*** PW ok", "sysop ok"},
        {"topsecret\r\n", "PW", "wrongword", 0, 0, "*** PW FAILURE ***", "sysop failure"},
        {"topsecret\r\nmd2word\r\nmd5word\r\n", "MD2", "md2word", 2, 1, "*** MD2/5 ok", "sysop ok"},
        {"topsecret\r\nmd2word\r\nmd5word\r\n", "MD5", "md5word", 5, 1, "*** MD2/5 ok", "sysop ok"},
        {"topsecret\r\nmd2word\r\nmd5word\r\n", "MD5", "md2word", 5, 0, "*** MD2/5 FAILURE ***", "sysop failure"},
        // No line 2: the challenge is made, and not even the date text passes.
        {"topsecret\r\n", "MD2", "", 2, 0, "*** MD2/5 FAILURE ***", "sysop failure"},
        {"topsecret\r\n\r\nmd5word\r\n", "MD2", "", 2, 0, "*** MD2/5 FAILURE ***", "sysop failure"},
        {nullptr, "SYSOP", nullptr, 0, 0, nullptr, nullptr},
        {"\r\nmd2word\r\n", "SYSOP", nullptr, 0, 0, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        static const Case *c;
        static int sysop;
        c = &k;
        fresh_kernel();
        l2fake_reset();
        // Three cases in a row fail for the same call, enough to lock it, so each case starts with
        // clean counts.
        pw_limits_reset();
        // The files must be gone: a case without a password file tests just that, and a case
        // without a challenge expects both logs to be empty.
        unlink("passwd.qvl");
        unlink("trace/cmdlog.qvl");
        unlink("trace/pwlog.qvl");
        if (k.file)
            write_text("passwd.qvl", k.file);
        bool asked = false;
        in_session(
            [] {
                usercmd(c->command, 1);
                sysop = cursession->sysop;
            },
            [&](const std::string &ch) {
                asked = true;
                std::string pw = c->pw ? c->pw : "";
                // The positions can be answered from the password alone, without the MD branch
                // below.
                if (c->kind == 0)
                    return five_answer(ch, pw);
                if (pw.empty())   // what a guesser would try for a missing password
                    pw = datestr(now_utc(), 11);
                return md_answer(ch, pw, c->kind == 5);
            });
        // A null pw means that no challenge may appear, while an empty one means that it appears
        // and cannot be met.
        EXPECT_EQ(asked, k.pw != nullptr) << k.command << " " << (k.file ? k.file : "(none)");
        EXPECT_EQ(sysop, k.sysop) << k.command << " " << (k.file ? k.file : "(none)");
        std::string cl = read_file("trace/cmdlog.qvl"), pl = read_file("trace/pwlog.qvl");
        if (k.cmdlog) {
            EXPECT_NE(cl.find(k.cmdlog), std::string::npos) << cl;
            // The log line joins the call, the uplink set by session_task, padded with blanks, and
            // the outcome.
            EXPECT_NE(pl.find(std::string("G4KLM via test      ") + k.pwlog), std::string::npos) << pl;
        } else {
            EXPECT_EQ(cl, "");
            EXPECT_EQ(pl, "");
        }
        // Neither the right words nor a failed attempt may leave a password in any of the four
        // logs.
        for (const char *secret : {"topsecret", "md2word", "md5word"})
            for (const std::string &f : {cl, pl, read_file("trace/syslog.qvl"), read_file("trace/syslog_r.qvl")})
                EXPECT_EQ(f.find(secret), std::string::npos) << secret;
    }
}

// A flood of wrong answers from ever new calls fills the table of calls, but
// never frees a call that is locked.
TEST_F(Passwd, NewCallsNeverFreeALockedOne)
{
    pw_limits_reset();
    static int allowed_before, allowed_after;
    // Outcomes are reported directly to pw_outcome, so no challenge is sent and the answer
    // function has nothing to do.
    in_session([] {
        setfield(cursession->call, "G4VIC");
        // This many wrong answers are just what locks the call, as allowed_before shows by being
        // 0.
        for (int i = 0; i < PW_CALL_FREE; i++)
            pw_outcome(PWK_SYSOP, 0);
        allowed_before = pw_allowed(PWK_SYSOP, "sysop");
        // Twice as many calls as are kept, each failing once, so the table fills up and is pressed
        // for room well beyond that.
        for (int i = 0; i < 2 * PW_CALLS_KEPT; i++) {
            char call[8];
            snprintf(call, sizeof call, "G%dX", i);
            setfield(cursession->call, call);
            pw_outcome(PWK_SYSOP, 0);
        }
        // Back to the first call, which must still be refused although all the others came after
        // it.
        setfield(cursession->call, "G4VIC");
        allowed_after = pw_allowed(PWK_SYSOP, "sysop");
    }, [](const std::string &) { return std::string(); });
    EXPECT_EQ(allowed_before, 0);
    EXPECT_EQ(allowed_after, 0);
    pw_limits_reset();
}

TEST_F(Passwd, LongSysopPasswordIsCutTo80)
{
    // 80 characters that count and 10 that do not; a position such as 85 would ask for a "y".
    write_text("passwd.qvl", std::string(80, 'x') + "yyyyyyyyyy\r\n");
    static int sysop;
    in_session(
        [] {
            usercmd("SYSOP", 1);
            sysop = cursession->sysop;
        },
        [](const std::string &c) {
            std::string a = five_answer(c, std::string(80, 'x'));
            EXPECT_EQ(a, "xxxxx") << "positions only within the first 80: " << c;
            return a;
        });
    EXPECT_EQ(sysop, 1);
    // The log names the length as it stands in the file, before the cut.
    EXPECT_NE(read_file("trace/syslog.qvl").find("sysop pw 90 chars"), std::string::npos);
}

TEST_F(Passwd, PrivCodeByTheUtcLoginTime)
{
    // 60 x 27 characters; the code of 2024-03-05 13:47 UTC starts at
    // ((47 + 5) mod 60) x 27 + 13 = 1417.
    std::string table(1620, '-');
    // Overwrites four characters in place, so the table keeps its length and the offset, counted
    // from 0, holds.
    table.replace(1417, 4, "aZ3q");
    write_text("pwlist.qvl", table);
    // The same table under a second name shows that the file passed to ttypw_check is the one
    // read.
    write_text("other.pwd", table);
    struct Case {
        const char *code, *file;
        int want;
    };
    static const Case cases[] = {
        {"aZ3q", "pwlist.qvl", 1}, {"aZ3q", "other.pwd", 1}, {"az3q", "pwlist.qvl", 0}, {"aZ3", "pwlist.qvl", 0},
        {"aZ3qx", "pwlist.qvl", 0}, {"aZ3q", "missing.pwd", 0}, {"----", "pwlist.qvl", 0},
    };
    static int results[std::size(cases)];
    static uint8_t sysop_ok, sysop_bad;
    in_session(
        [] {
            // struct tm counts years from 1900 and months from 0, so 124 and 2 stand for March
            // 2024.
            struct tm t{};
            t.tm_year = 124;
            t.tm_mon = 2;
            t.tm_mday = 5;
            t.tm_hour = 13;
            t.tm_min = 47;
            // Set by hand, so the expected code does not depend on when the test runs.
            cursession->login_time = mk_time(t);
            // Five of these checks fail, more than the three that lock a call, and PRIV is still
            // accepted below: ttypw_check itself does not count failures, the command does.
            for (size_t i = 0; i < std::size(cases); i++)
                results[i] = ttypw_check(cases[i].code, cases[i].file);
            // The wrong code comes first, while sysop is still 0; after the right one a refusal
            // could not be told from the flag.
            usercmd("PRIV aZ3x", 1);
            sysop_bad = cursession->sysop;
            usercmd("PRIV aZ3q", 1);
            sysop_ok = cursession->sysop;
        },
        nullptr);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(results[i], cases[i].want) << cases[i].code << " " << cases[i].file;
    EXPECT_EQ(sysop_bad, 0);
    EXPECT_EQ(sysop_ok, 1);
    std::string out = l2fake_output(CH);
    EXPECT_NE(out.find("Login: "), std::string::npos) << out;
    EXPECT_NE(read_file("trace/cmdlog.qvl").find("******** PRIV ok"), std::string::npos);
    std::string pl = read_file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("sysop priv failure"), std::string::npos) << pl;
    EXPECT_NE(pl.find("sysop priv ok"), std::string::npos) << pl;
    // "aZ3" begins both the wrong and the right code, so this one search covers the two.
    EXPECT_EQ(pl.find("aZ3"), std::string::npos) << pl;
}

// Guessing: the third wrong answer of a session ends it; the call then waits
// a minute, each further wrong answer doubles the wait; a right answer
// clears the count; the sysop's console is never limited.
TEST_F(Passwd, WrongAnswersEndTheSessionAndLockTheCallForAGrowingWhile)
{
    write_text("passwd.qvl", "topsecret\r\n");
    // A fixed start, so the lock times below are exact to the second.
    const uint32_t t0 = 1800000000;
    static int asked;
    static uint16_t quit;
    static uint8_t sysop;
    static std::string pw;
    // One session at t0 + at typing SYSOP `tries` times with the answer of
    // one who knows pw; the challenges asked.
    auto session = [&](uint32_t at, int tries, const std::string &knows, uint8_t start = ST_NONE) {
        // The clock is set before the new kernel starts. The failure counts are deliberately not
        // reset here, since each session builds on those before it.
        clock_fake_host(t0 + at);
        mono_reset();
        fresh_kernel();
        l2fake_reset();
        // Static, so that the session body can use it without a capture.
        static int n;
        n = tries;
        pw = knows;
        asked = 0;
        session_start = start;
        in_session(
            [] {
                for (int i = 0; i < n; i++)
                    usercmd("SYSOP", 1);
                quit = cursession->quit;
                sysop = cursession->sysop;
            },
            [](const std::string &c) {
                asked++;
                return five_answer(c, pw);
            });
        // Put back at once, as session_task reads it for later sessions too.
        session_start = ST_NONE;
        return asked;
    };
    // The third wrong answer sets quit, so the fourth command gets no challenge; it also locks the
    // call until second 60.
    EXPECT_EQ(session(0, 4, "wrongword"), 3) << "the fourth SYSOP is not run";
    EXPECT_EQ(quit, 1) << "the session ends";
    EXPECT_NE(l2fake_output(CH).find("Too many wrong passwords.\r"), std::string::npos) << l2fake_output(CH);
    EXPECT_EQ(session(59, 1, "topsecret"), 0) << "locked for a minute";
    EXPECT_NE(l2fake_output(CH).find("Too many wrong passwords from G4KLM: try again in 1 min.\r"), std::string::npos)
        << l2fake_output(CH);
    EXPECT_EQ(quit, 0) << "one refusal does not end the session";
    // The fourth failure in a row, at second 61, locks for 120 seconds, until 181.
    EXPECT_EQ(session(61, 1, "wrongword"), 1) << "asked again after the minute";
    // Second 180 is still inside the lock and 182 is past it.
    EXPECT_EQ(session(61 + 119, 1, "topsecret"), 0) << "the next wrong answer locks for two minutes";
    // One second is left and the text says 1 min, so the wait is rounded up to whole minutes.
    EXPECT_NE(l2fake_output(CH).find("try again in 1 min."), std::string::npos) << l2fake_output(CH);
    EXPECT_EQ(session(61 + 121, 1, "topsecret"), 1);
    EXPECT_EQ(sysop, 1) << "the right answer passes once the wait is over";
    // Without the clearing at second 182, these would be failures five and six and the first would
    // lock the call again.
    EXPECT_EQ(session(200, 2, "wrongword"), 2) << "a right answer cleared the count";
    EXPECT_EQ(quit, 0);
    EXPECT_EQ(session(201, 1, "topsecret"), 1) << "two wrong answers do not lock";

    // The sysop at the console is never locked out, nor is the session ended.
    session(300, 3, "wrongword");
    // The three failures at second 300 lock the call until 360, yet the console gets all four
    // challenges at 301.
    EXPECT_EQ(session(301, 4, "wrongword", ST_CONSOLE), 4);
    EXPECT_EQ(quit, 0);
    EXPECT_EQ(session(302, 1, "topsecret", ST_CONSOLE), 1);
    EXPECT_EQ(sysop, 1);

    // Nothing deletes this log between the sessions, so it holds the failures of the whole test.
    std::string pl = read_file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("G4KLM via test      sysop: session ended after 3 wrong answers"), std::string::npos) << pl;
    EXPECT_NE(pl.find("G4KLM via test      sysop locked"), std::string::npos) << pl;
    size_t failures = 0;
    // Stepping at by one moves past the hit, otherwise find would return the same place for ever.
    for (size_t at = 0; (at = pl.find("sysop failure", at)) != std::string::npos; at++)
        failures++;
    // The terms are the wrong answers at seconds 0, 61, 200, 300 and 301, 13 in all.
    EXPECT_EQ(failures, 3u + 1 + 2 + 3 + 4) << "every wrong answer is logged, the console's too";
}

// PRIV, MD5 and the user's PW answers count in the same session; a right
// user password does not clear the sysop password's failures.
TEST_F(Passwd, EveryPasswordCheckCountsAndKindsLockApart)
{
    write_text("passwd.qvl", "topsecret\r\nmd2word\r\nmd5word\r\n");
    static uint16_t quit;
    static int pwok, asked;
    // A run of its own stores the user record, which the sessions below then load.
    run([](char *) {
        boxstart();
        make_pw_user();
        finish();
    });
    // session_task performs no login, so the record has to be loaded into curuser before PW can
    // find the user's password.
    auto as_user = [] {
        cfg.userpw = 3;
        char call[8] = "G4KLM";
        loaduser(call, curuser, 0);
    };
    static std::function<void()> user;
    user = as_user;
    fresh_kernel();
    l2fake_reset();
    // Three kinds of check fail once each: PRIV with a wrong code, MD5 answered with the MD2 word,
    // PW with a wrong word. Together they reach the limit of one session.
    in_session(
        [] {
            user();
            cfg.userpw = 0;   // PRIV and MD5 would wait for the user's password first
            usercmd("PRIV abcd", 1);
            usercmd("MD5", 1);
            cfg.userpw = 3;
            usercmd("PW", 1);
            quit = cursession->quit;
        },
        [](const std::string &c) { return c[0] == '[' ? md_answer(c, "md2word", true) : five_answer(c, "zzzzzzzz"); });
    EXPECT_EQ(quit, 1) << l2fake_output(CH);
    std::string pl = read_file("trace/pwlog.qvl");
    // The entry carries the kind of the answer that reached the limit, here the user password.
    EXPECT_NE(pl.find("userpw: session ended after 3 wrong answers"), std::string::npos) << pl;

    fresh_kernel();
    l2fake_reset();
    asked = 0;
    // The call brings two sysop failures from the session before. The right PW answer leaves them,
    // so the wrong PRIV makes three and SYSOP is refused without a challenge.
    in_session(
        [] {
            user();
            usercmd("PW", 1);
            pwok = cursession->pwok;
            usercmd("PRIV abcd", 1);   // the third wrong sysop answer of the call
            usercmd("SYSOP", 1);
            quit = cursession->quit;
        },
        [](const std::string &c) {
            asked++;
            return five_answer(c, "Geheim99");
        });
    EXPECT_EQ(pwok, 1);
    EXPECT_EQ(asked, 1) << "only PW was asked: " << l2fake_output(CH);
    // This session has given one wrong answer itself; the lock belongs to the call and does not
    // end it.
    EXPECT_EQ(quit, 0);
    EXPECT_NE(l2fake_output(CH).find("try again in 1 min."), std::string::npos) << l2fake_output(CH);
    pl = read_file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("G4KLM via test      sysop locked"), std::string::npos) << pl;
}

// Logins of a call with a password: after three wrong answers (one per
// login, each ending its session) the next login is refused without a
// challenge, even with the right password at hand.
TEST_F(Passwd, WrongLoginPasswordsLockTheLogin)
{
    static std::string outs[4];
    run([](char *) {
        boxstart();
        make_pw_user();
        for (int i = 0; i < 4; i++) {
            // Each login gets an empty channel, so a text found below belongs to this login and
            // not to an earlier one.
            l2fake_reset();
            // Connects with an SSID, while the refusal names plain G4KLM: the count belongs to the
            // call without it.
            int id = connect(3, "G4KLM-2");
            std::string pw = i < 3 ? "zzzzzzzz" : "Geheim99";
            for (int t = 0; t < 400 && !gone(id); t++) {
                const std::string &out = l2fake_output(3);
                size_t at = out.find("DB0TST> ");
                // Keeps npos when there is no challenge yet, so the test below covers both a
                // missing and an unfinished line.
                size_t end = at == std::string::npos ? at : out.find('\r', at);
                if (end != std::string::npos) {
                    l2fake_input(3, five_answer(out.substr(at + 8, end - at - 8), pw) + "\r");
                    // One answer per login; a second challenge would stay unanswered.
                    break;
                }
                if (out.find("try again") != std::string::npos)
                    break;
                wdelay(50);
            }
            // Not asserted, because the saved outputs show how each login went; it gives the
            // session time to end or to reach the prompt.
            wait_until([&] { return gone(id) || l2fake_output(3).find("-->") != std::string::npos; }, 5000);
            outs[i] = l2fake_output(3);
            // A session still open is cut off, so the next login does not meet it.
            if (!gone(id))
                drop(3);
        }
        finish();
    });
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(outs[i].find("-->"), std::string::npos) << i << ": " << outs[i];
    EXPECT_NE(outs[3].find("Too many wrong passwords from G4KLM: try again in 1 min."), std::string::npos) << outs[3];
    EXPECT_EQ(outs[3].find("DB0TST> "), std::string::npos) << outs[3];
    EXPECT_EQ(outs[3].find("-->"), std::string::npos) << outs[3];
    std::string pl = read_file("trace/pwlog.qvl");
    EXPECT_NE(pl.find("userpw locked"), std::string::npos) << pl;
}

// Types 0 to 2 are usable, 100 is an explicit "off" and 101 stands for a word that is not known,
// the empty one included. Without the mdpw feature, MD2 falls to 101 while DRUMAK stays 0.
TEST_F(Passwd, PasswordTypeNames)
{
    struct Case {
        bool mdpw;
        const char *word;
        int type;
        const char *name;
    };
    static const Case cases[] = {
        {true, "drumak", 0, "Drumak"},   {true, "md2", 1, "MD2"},         {true, "MD5", 2, "MD5"},
        {true, "off", 100, "inactive"},  {true, "Inactive", 100, "inactive"}, {true, "", 101, "inactive"},
        {true, "md4", 101, "inactive"},  {false, "MD2", 101, "inactive"}, {false, "DRUMAK", 0, "Drumak"},
    };
    for (const Case &k : cases) {
        features = k.mdpw ? &mdpw_features() : &test_features();
        int t = pwtype_of(k.word);
        EXPECT_EQ(t, k.type) << k.word;
        EXPECT_STREQ(pwtype_name(t), k.name) << k.word;
    }
    features = &test_features();
    // A record may carry type 1 or 2 from elsewhere; without the feature it is shown as inactive.
    EXPECT_STREQ(pwtype_name(1), "inactive");
    EXPECT_STREQ(pwtype_name(2), "inactive");
}

TEST_F(Passwd, DownlinkPasswordLookup)
{
    write_text("passwd.qvl", "DB0\r\nmd2word\r\nmd5word\r\nDB0ABC--\r\n12345abc\r\nDL\r\ndlpass\r\nDB0NOPW\r\n");
    struct Case {
        const char *call, *want;
        int found;
    };
    std::string pad(80, '0');
    static const Case cases[] = {
        {"DB0ABC", "12345abc", 1},
        {"db0abc-3", "12345abc", 1},   // the beginning of the call, ignoring case
        {"DL1XYZ", "dlpass", 1},
        {"DB0XYZ", "DB0", 1},          // no station line: line 1, never line 2
        {"DB0NOPW", "", 0},            // a station without its password line
    };
    static std::string got[std::size(cases)];
    static int found[std::size(cases)], missing;
    run([](char *) {
        for (size_t i = 0; i < std::size(cases); i++) {
            // One byte more than the size passed to pw_lookup, and enough for the 80 characters it
            // returns with their zero.
            char buf[86];
            found[i] = pw_lookup(cases[i].call, buf, 85);
            got[i] = buf;
        }
        unlink("passwd.qvl");
        char buf[86];
        missing = pw_lookup("DB0ABC", buf, 85);
        finish();
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(found[i], cases[i].found) << cases[i].call;
        // A password that was found is filled up with "0" to 80 characters, "12345abc" thus with
        // 72 of them; one not found leaves an empty string.
        std::string want = cases[i].found ? (cases[i].want + pad).substr(0, 80) : "";
        EXPECT_EQ(got[i], want) << cases[i].call;
    }
    EXPECT_EQ(missing, 0);
}

// The password of DB0XYZ has 15 characters, so position 15 is its last one and the list 1 6 7 15 2
// gives "3abj1".
TEST_F(Passwd, AnswersToAnotherStationsChallenge)
{
    write_text("passwd.qvl", "sys\r\n\r\n\r\nDB0XYZ\r\n31415abcdefghij\r\n");
    struct Case {
        const char *line;
        bool answered;
    };
    static const Case cases[] = {
        {"12) 11111", true},                       // numeric: 3+1+4+1+5
        {"12) 20000", true},                       // 2 x 3
        {"DB0XYZ> 1 6 7 15 2", true},              // positions
        {"DB0XYZ> 1 6 7 99 2", false},             // a position beyond the password
        {"Hello, this is DB0XYZ", false},          // neither form: still armed
        {"123) 12345678", false},                  // too long for the numeric form
    };
    static std::string answers[std::size(cases)];
    static uint8_t armed[std::size(cases)];
    run([](char *) {
        l2fake_open(CH);
        // pw_answer writes to the channel of the running task, which is lent CH for the loop and
        // gets 0 back before finish.
        curtask->channel = CH;
        for (size_t i = 0; i < std::size(cases); i++) {
            pw_downrec r{};
            snprintf(r.call, sizeof r.call, "DB0XYZ");
            r.armed = 1;
            // The channel is shared by all cases, so each answer is cut out from this offset on.
            size_t from = l2fake_output(CH).size();
            pw_answer(&r, cases[i].line);
            answers[i] = l2fake_output(CH).substr(from);
            armed[i] = r.armed;
        }
        curtask->channel = 0;
        finish();
    });
    EXPECT_EQ(answers[0], "14\r");
    EXPECT_EQ(answers[1], "6\r");
    const std::string &a = answers[2];
    // Six groups of five characters and the CR.
    ASSERT_EQ(a.size(), 31u) << a;
    EXPECT_EQ(a.back(), '\r');
    int groups = 0;
    for (int g = 0; g < 6; g++)
        groups += a.substr((size_t)g * 5, 5) == "3abj1";
    // The true answer stands in one of the groups among filler. Filler could equal it by chance,
    // so more than one match is allowed.
    EXPECT_GE(groups, 1) << a;
    for (char ch : a.substr(0, 30))
        EXPECT_NE(std::string("31415abcdefghij0").find(ch), std::string::npos) << a;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(!answers[i].empty(), cases[i].answered) << cases[i].line;
        // An answer disarms the record; any other line leaves it armed, so a challenge that comes
        // later can still be answered.
        EXPECT_EQ(armed[i], cases[i].answered ? 0 : 1) << cases[i].line;
    }
}

// USERPW 0 asks at the login and a wrong answer never reaches the prompt; USERPW 3 lets the user
// in and leaves the question to PW, where a wrong answer leaves pwok at 0.
TEST_F(Passwd, UserPasswordAtLoginAndWithPw)
{
    struct Case {
        int userpw, type;
        bool right;
        bool loggedin;   // the prompt came
        int pwok;
    };
    static const Case cases[] = {
        {0, 0, true, true, 1},  {0, 0, false, false, 0}, {0, 1, true, true, 1},
        {0, 2, false, false, 0}, {3, 0, true, true, 1},   {3, 2, false, true, 0},
    };
    for (const Case &k : cases) {
        static const Case *c;
        static int pwok;
        c = &k;
        fresh_kernel();
        l2fake_reset();
        pw_limits_reset();
        unlink("trace/pwlog.qvl");
        run([](char *) {
            boxstart();
            cfg.userpw = (int16_t)c->userpw;
            make_pw_user((uint8_t)c->type);
            // Neither of the expected values, so a session whose flag was never read cannot pass
            // for one.
            pwok = -1;
            int id = connect(3, "G4KLM");
            auto respond = [](const std::string &ch) {
                std::string pw = c->right ? "Geheim99" : "zzzzzzzz";
                return c->type == 0 ? five_answer(ch, pw) : md_answer(ch, pw, c->type == 2);
            };
            size_t from = 0;
            bool prompt = false;
            for (int t = 0; t < 400 && !gone(id) && !prompt; t++) {
                std::string ch;
                const std::string &out = l2fake_output(3);
                size_t at = out.find("DB0TST> ", from);
                size_t end = at == std::string::npos ? at : out.find('\r', at);
                if (end != std::string::npos) {
                    l2fake_input(3, respond(out.substr(at + 8, end - at - 8)) + "\r");
                    // Later searches start behind this challenge, so it is not answered twice.
                    from = end;
                }
                prompt = out.find("-->", from) != std::string::npos;
                wdelay(50);
            }
            if (prompt && c->userpw == 3) {
                // USERPW 3: the login asks nothing, PW does.
                size_t start = l2fake_output(3).size();
                l2fake_input(3, "PW\r");
                wait_until([&] { return l2fake_output(3).find("DB0TST> ", start) != std::string::npos; }, 5000);
                std::string out = l2fake_output(3);
                size_t at = out.find("DB0TST> ", start);
                size_t end = out.find('\r', at);
                l2fake_input(3, respond(out.substr(at + 8, end - at - 8)) + "\r");
                // The prompt after the answer shows that PW has finished; read earlier, pwok could
                // still have its old value.
                wait_until([&] { return l2fake_output(3).find("-->", end) != std::string::npos; }, 5000);
                pwok = tasktab[id]->session->pwok;
            } else if (prompt)
                pwok = tasktab[id]->session->pwok;
            EXPECT_EQ(prompt, c->loggedin) << c->userpw << c->type << c->right << l2fake_output(3);
            // Done after pwok has been read, as the session goes with its task.
            if (!gone(id))
                drop(3);
            finish();
        });
        // Without a login there is no session to read pwok from, so the value is compared just for
        // the cases that reach the prompt.
        if (k.loggedin) {
            EXPECT_EQ(pwok, k.pwok) << k.userpw << k.type << k.right;
        }
        std::string pl = read_file("trace/pwlog.qvl");
        EXPECT_EQ(pl.find("userpw failure") != std::string::npos, !k.right) << pl;
        EXPECT_EQ(pl.find("Geheim9"), std::string::npos);
    }
}
} // namespace
