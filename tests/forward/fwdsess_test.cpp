// Forward sessions: a partner calling in on a link (identifiers both ways,
// the box's password challenge), the box calling a partner over the TCP link
// driver (identifiers, answering a challenge, hops of the connect path,
// failed connects and the lost link), the reading of identifiers and of
// password parts (a caller that answers a challenge with one of its own is
// refused), and the forward trace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/md.h"
#include "forward/fwd_fixture.h"
#include "forward/fwdsess.h"
#include "forward/routing.h"
#include "kernel/features.h"
#include "link/l2.h"
#include "link/l2fake.h"
#include "link/tcp_peer.h"
#include "platform/timers.h"
#include "link/termio.h"
#include "store/store_fixture.h"

namespace {

// Three partners: DB0PAR is called directly; DB0FAR is reached through DB0NOD, where "%DB0HOP"
// sends "C DB0HOP" and "=ATT=C DB0FAR" sends the two texts "ATT" and "C DB0FAR" one after the
// other; DB0TRC carries -T, which asks for a trace when cfg.fwdtrace is 2.
const char *const partners = "DB0PAR - DB0PAR\n"
                             "DB0FAR - DB0NOD / %DB0HOP / =ATT=C DB0FAR\n"
                             "DB0TRC - DB0TRC\n"
                             " -T\n";

// Gives a partner's user record a forward password of a type.
void partner_pw(const char *call, const char *pw, int type)
{
    user_t u{};
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    // A failed ASSERT in a helper returns from the helper only, so the calling test goes on
    // without the password set.
    ASSERT_TRUE(loaduser(c, &u, 1));
    setfield(u.pw, pw);
    // Types used by these tests: 0 is five positions, 1 is MD2, 2 is MD5; 5 stands for a scheme
    // the box cannot check, and with 100 an empty password part is accepted although a password is
    // stored.
    u.sfpwtype = (uint8_t)type;
    saveuser(&u);
}

// The five characters of a password at the positions of a challenge text.
std::string pick(const std::string &pw, const std::string &positions)
{
    // Positions count from 1 and may repeat: "3 1 4 1 5" on SECRETPASSWORD gives C, S, R, S, E, so
    // "CSRSE". The text must hold five numbers, each from 1 to the length of pw.
    std::string out;
    size_t at = 0;
    for (int i = 0; i < 5; i++) {
        size_t end;
        // stoi skips leading blanks and sets end relative to the substring, which is why it is
        // added to at and not assigned.
        int n = std::stoi(positions.substr(at), &end);
        at += end;
        out += pw[(size_t)n - 1];
    }
    return out;
}

// The line of `out` (lines end with CR) that begins with `head`, "" if none.
std::string line_with(const std::string &out, const std::string &head)
{
    // compare() looks at no more than head.size() characters, so a line shorter than head is
    // unequal and is passed over.
    for (const std::string &l : link_lines(out))
        if (l.compare(0, head.size(), head) == 0)
            return l;
    return "";
}

class FwdSession : public FwdHome {
protected:
    static std::string tracefile(const char *call) { return read_file(std::string("trace/t_") + call + ".qvl"); }
    // Between the cases of a table: a new kernel, no links, fresh logs.
    static void next_case()
    {
        // The links are closed before the kernel is replaced. The logs go last, because the checks
        // search whole files and would otherwise find lines written by the case before. A file
        // that does not exist is no problem, as the result of remove() is ignored.
        tnc_exit();
        fresh_kernel();
        for (const char *f : {"trace/t_db0par.qvl", "trace/t_db0far.qvl", "trace/pwlog.qvl", "trace/syslog.qvl",
                              "trace/syslog_r.qvl"})
            remove(f);
    }
};

// --- a partner calls in -----------------------------------------------------------------------

TEST_F(FwdSession, IncomingPartnerGetsTheOfferAndItsIdentifierChoosesTheProtocol)
{
    struct Case {
        const char *sid;
        const char *protocol;
        const char *then;   // the partner's next lines and what the trace shows of them
        const char *traced;
    };
    // Both partners get the same offer from the box; the identifier they send back decides between
    // FBB and RLI, and the next line must suit that protocol: "FQ" or "***done". The ">>" before
    // the first identifier must not disturb its reading.
    static const Case cases[] = {{">>[FBB-7.00-AB1FHMRX$]", "[FBB Fwd incoming connection]", "FQ\r", "R FQ"},
                                 {"[RLI-3.0-ABHM$]", "[RLI Fwd incoming connection]", "***done\r", "R ***done"}};
    for (const Case &c : cases) {
        next_case();
        l2fake_reset();
        // The function given to in_box captures nothing, so the case and the collected output pass
        // through statics. They are assigned anew in each round, since a static's initialiser
        // would run only once.
        static const Case *now;
        static std::string out;
        now = &c;
        in_box(partners, [] {
            cfg.fwdtrace = 1;
            int id = connect(3, "DB0PAR");
            ASSERT_TRUE(answer(3, "\r>\r", std::string(now->sid) + "\r" + now->then));
            ASSERT_TRUE(wait_until([&] { return gone(id); }));
            out = l2fake_output(3);
            fwdpara &p = fp[fwdidx("DB0PAR")];
            // The unary plus hands gtest a promoted copy, so it binds no reference to the field
            // and prints a small integer as a number instead of a character.
            EXPECT_EQ(+p.incount, 1u);
            EXPECT_NE(+p.lastin, 0u);
        });
        std::vector<std::string> lines = link_lines(out);
        ASSERT_GE(lines.size(), 2u) << out;
        // The box offers compressed transfer with resumption (B1).
        EXPECT_EQ(lines[0], "[Quorvel-1.06-AB1D1FHMRW$]") << "the box speaks first, without a greeting";
        EXPECT_EQ(lines[1], ">");
        std::string t = tracefile("db0par");
        // The order matters here: the box's identifier and prompt come before the partner's
        // identifier, and the protocol line follows only once that has been read.
        EXPECT_TRUE(in_order(t, {"- ---- login", "S [Quorvel-1.06-AB1D1FHMRW$]", "S >",
                                 std::string("R ") + c.sid, c.protocol, c.traced, "- ---- logout"}))
            << t;
        EXPECT_NE(syslog().find("fwdlogin: DB0PAR via"), std::string::npos);
    }
}

TEST_F(FwdSession, IncomingPartnerMustAnswerTheFivePositionChallenge)
{
    // The same dialogue runs with the right group and with a wrong one; only the five characters
    // in the middle of the filler differ.
    for (bool right : {true, false}) {
        next_case();
        l2fake_reset();
        static bool ok;
        static std::string out;
        ok = right;
        in_box(partners, [] {
            cfg.fwdtrace = 1;
            partner_pw("DB0PAR", "SECRETPASSWORD", 0);
            int id = connect(3, "DB0PAR");
            ASSERT_TRUE(wait_until([] { return l2fake_output(3).find("\r>\r") != std::string::npos; }));
            std::string sid = line_with(l2fake_output(3), "[Quorvel");
            ASSERT_EQ(sid.find("[Quorvel-1.06-AB1D1FHMRW$]  "), 0u) << sid;
            // The identifier has 26 characters and two blanks follow, so substr(27) begins on the
            // second blank, which stoi in pick() skips.
            std::string want = pick("SECRETPASSWORD", sid.substr(27));
            // SECRETPASSWORD has no X, so neither the wrong group nor the filler can match by
            // chance.
            std::string group = ok ? want : std::string("XXXXX");
            l2fake_input(3, "[FBB-7.00-AB1FHMR$] XXXXXXXXXX" + group + "XXXXXXXXXXXXXXX\rFQ\r");
            ASSERT_TRUE(wait_until([&] { return gone(id); }));
            out = l2fake_output(3);
        });
        std::string t = tracefile("db0par");
        // The filler doubles as a marker: a run of five Xs in the trace would mean that the
        // password part was written out instead of "***".
        EXPECT_EQ(t.find("XXXXX"), std::string::npos) << "password parts are masked: " << t;
        EXPECT_NE(t.find("R [FBB-7.00-AB1FHMR$] ***"), std::string::npos) << t;
        if (right) {
            EXPECT_NE(t.find("[FBB Fwd incoming connection]"), std::string::npos) << t;
            EXPECT_EQ(out.find("*** pw failure"), std::string::npos);
        } else {
            EXPECT_NE(out.find("*** pw failure\r"), std::string::npos) << out;
            // The password is checked before a protocol is started, so a refused caller leaves no
            // protocol line in the trace.
            EXPECT_EQ(t.find("[FBB Fwd"), std::string::npos);
            EXPECT_NE(read_file("trace/pwlog.qvl").find("DB0PAR via"), std::string::npos);
            EXPECT_NE(read_file("trace/pwlog.qvl").find("fwd pw failure"), std::string::npos);
        }
    }
}

TEST_F(FwdSession, CallerSendingAChallengeInsteadOfTheAnswerIsRefusedAndStoresNothing)
{
    // The caller claims to be a partner with a password and answers the box's
    // challenge with a challenge of its own, then offers a mail.
    struct Case {
        const char *name;
        int type;              // password type of the partner; -1 a code table
        // Each forged text has the form of a challenge for its scheme: a login time of ten digits,
        // five positions, or a bracketed string.
        const char *forged;    // the password part of its identifier
        const char *refusal, *log;
    };
    static const Case cases[] = {
        {"code table", -1, "0703251442", "*** priv failure", "fwd priv failure"},
        {"five positions", 0, "3 1 4 1 5", "*** pw failure", "fwd pw failure"},
        {"MD5 in a build without digests", 2, "[1234567890]", "*** pw failure", "fwd pw failure"},
    };
    for (const Case &c : cases) {
        next_case();
        l2fake_reset();
        // Only the first case may have a code table; the other two must be judged by the password
        // type in the user record.
        remove("db0par.pwd");
        // 1620 is 60 * 27, the range of the offsets that fwd_privauswert works out from a login
        // time.
        if (c.type < 0)
            write_text("db0par.pwd", std::string(1620, 'Q'));
        static const Case *now;
        static std::string out;
        now = &c;
        in_box(partners, [] {
            cfg.fwdtrace = 1;
            if (now->type >= 0)
                partner_pw("DB0PAR", "SECRETPASSWORD", now->type);
            int id = connect(3, "DB0PAR");
            // The proposal and the whole mail already wait behind the identifier, so a session
            // that went on after the bad password part would answer with "FS " and store the mail.
            // The checks below look for both traces.
            ASSERT_TRUE(answer(3, "\r>\r", std::string("[XYZ-1.0-FHM$] ") + now->forged + "\r" +
                                                "FB P DL1AAA DB0TST DL2XYZ FORGED000001 30\rF>\r" +
                                                "Subject\rtext\r\x1a\rFQ\r"));
            ASSERT_TRUE(wait_until([&] { return gone(id); }));
            out = l2fake_output(3);
        });
        // The CR on both sides makes sure that the refusal stands as a line of its own.
        EXPECT_NE(out.find(std::string("\r") + c.refusal + "\r"), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("FS "), std::string::npos) << c.name << ": no proposal was answered";
        EXPECT_EQ(tracefile("db0par").find("[FBB Fwd"), std::string::npos) << c.name;
        EXPECT_FALSE(exists("user/dl2xyz/list.qvl")) << c.name << ": nothing stored";
        EXPECT_NE(read_file("trace/pwlog.qvl").find(c.log), std::string::npos) << c.name;
    }
    remove("db0par.pwd");
}

// --- identifiers and password parts, read in a session on a fake link ---------------------------

// Runs fn in a session of the partner DB0PAR on fake channel 5 (partner's
// lines already waiting), then ends the box.

void in_partner_session(const std::string &input, std::function<void()> fn)
{
    l2fake_open(5);
    l2fake_input(5, input);
    // The task runs what is in onlink, so it is set before newtask. Callers pass functions that
    // capture by reference, which is why the wait below must last until the session has ended.
    onlink = std::move(fn);
    int id = newtask(TF_SESSION, 5, onlink_task, "DB0PAR");
    // The task's slot becomes null when it ends. The loop gives up after 400 delays, so a session
    // that hangs does not hold the test for good.
    for (int i = 0; i < 400 && tasktab[id]; i++)
        wdelay(50);
}

TEST_F(FwdSession, IdentifiersGiveLettersSoftwareAndVersion)
{
    struct Case {
        const char *line;
        int ok;
        // "B1" sets the bit of B and SID_B1 as well; both "D1" and "D2" set the bit of D and
        // SID_D1.
        uint32_t letters;   // as bits, B1/D1 included
        int boxtype, version;
    };
    const uint32_t A = fwdopt('A'), B = fwdopt('B'), D = fwdopt('D'), F = fwdopt('F'), H = fwdopt('H'),
                   M = fwdopt('M'), R = fwdopt('R'), X = fwdopt('X'), W = fwdopt('W');
    // The version is the major number and the first digit of the minor one: 7.00 gives 70, 5.15
    // gives 51, 1.06 gives 10, 1.9a gives 19, and without a version it is 0. Other lines before
    // the identifier are skipped, but not without limit: in the last case eight of them come first
    // and the identifier on the ninth is not found.
    static const std::vector<Case> cases = {
        {"[FBB-7.00-AB1FHMRX$]\r", 1, A | B | F | H | M | R | X | SID_B1, 3, 70},
        {"hello\r>>[FBB-5.15-ABFHM$]\r", 1, A | B | F | H | M, 3, 51},
        {"[Quorvel-1.06-AB1D1FHMRW$]\r", 1, A | B | D | F | H | M | R | W | SID_B1 | SID_D1, 0, 10},
        {"[THEBOX-1.9a-D2FHM$]\r", 1, D | F | H | M | SID_D1, 2, 19},
        {"[DP-6.00-AFHM$]\r", 1, A | F | H | M, 6, 60},
        {"[RLI-3.0-ABHM$]\r", 1, A | B | H | M, 4, 30},
        {"[WinGT-2.1-HM$]\r", 1, H | M, 7, 21},
        {"[XYZ$]\r", 1, 0, 8, 0},
        {"1\r2\r3\r4\r5\r6\r7\r8\r[FBB-7.00-F$]\r", 0, 0, 0, 0},
    };
    in_box(partners, [] {
        for (const Case &c : cases) {
            in_partner_session(c.line, [&c] {
                char buf[120];
                session_t *s = cursession;
                EXPECT_EQ(sidauswert(buf, 1), c.ok) << c.line;
                // A line that gives no identifier promises nothing about the session's fields, so
                // they are compared only on success.
                if (c.ok) {
                    EXPECT_EQ(s->options, c.letters) << c.line;
                    EXPECT_EQ(s->boxtype, c.boxtype) << c.line;
                    EXPECT_EQ(s->boxversion, c.version) << c.line;
                }
            });
        }
    });
}

TEST_F(FwdSession, PasswordPartsOfAReceivedIdentifier)
{
    // The calling side (out 1) takes only the called side's challenge, the
    // called side (out 0) only the answer to its own challenge.
    struct Case {
        int type;
        const char *pw;
        int out;
        const char *answer;   // session_t.pwanswer before
        const char *text;
        int ok;
        const char *reply;    // what the box sent, "" nothing
        const char *after;    // session_t.pwanswer after ("*" unchecked)
    };
    // With type 0 a challenge is turned into the answer and kept in pwanswer, while an answer may
    // stand anywhere in the text but in one piece: "xxCSRSExx" passes, "xxCSRxSEx" does not.
    // SECRET has six letters, so position 7 is out of range and pwanswer stays empty. An empty
    // text is refused if a password is due, and a text is refused if none is stored.
    static const std::vector<Case> cases = {
        {0, "SECRETPASSWORD", 1, "", "3 1 4 1 5", 1, "", "CSRSE"},
        {0, "SECRET", 1, "", "3 1 4 1 7", 0, "*** pw value out of range", ""},
        {0, "SECRET", 1, "", "xxCSRSExx", 0, "*** pw failure", "*"},     // an answer where a challenge is due
        {0, "SECRET", 0, "CSRSE", "xxCSRSExx", 1, "", "*"},
        {0, "SECRET", 0, "CSRSE", "xxCSRxSEx", 0, "*** pw failure", "*"},
        {0, "SECRET", 0, "CSRSE", "3 1 4 1 5", 0, "*** pw failure", "*"},  // a challenge back instead of the answer
        {0, "SECRET", 0, "", "", 0, "*** password expected", "*"},
        {0, "SECRET", 1, "", "", 0, "*** password expected", "*"},
        {0, "", 0, "", "", 1, "", "*"},
        {0, "", 0, "", "12345", 0, "*** no password expected", "*"},
        {100, "SECRET", 0, "", "", 1, "", "*"},
        {5, "SECRET", 0, "", "anything", 0, "*** pw failure", "*"},   // a scheme this box cannot check
        {5, "SECRET", 1, "", "anything", 1, "", "*"},                 // calling: the partner decides
        {1, "SECRET", 1, "", "whatever", 1, "", "*"},   // this build cannot answer: the partner decides
        {1, "SECRET", 0, "", "whatever", 0, "*** pw failure", "*"},   // nor check a caller: refused
    };
    in_box(partners, [] {
        for (const Case &c : cases) {
            in_partner_session("", [&c] {
                session_t *s = cursession;
                setfield(s->user.pw, c.pw);
                s->user.sfpwtype = (uint8_t)c.type;
                setfield(s->pwanswer, c.answer);
                // Only what this one call sends is to be compared, so the length of the earlier
                // output is kept and cut off below.
                size_t before = l2fake_output(5).size();
                std::string what = std::string(c.text) + (c.out ? " calling" : " called");
                EXPECT_EQ(fwd_pwauswert(c.text, c.out), c.ok) << what;
                EXPECT_EQ(s->pwok, c.ok);
                // The reply may still be in the session's output buffer; without the flush it
                // would be missing from the fake link.
                put_flush();
                std::string sent = l2fake_output(5).substr(before);
                EXPECT_EQ(sent, c.reply[0] ? std::string(c.reply) + "\r" : "") << what;
                if (strcmp(c.after, "*")) {
                    EXPECT_STREQ(s->pwanswer, c.after) << what;
                }
            });
        }
    });
    // Five rows of the table reply "*** pw failure", and each adds one line to the log. The
    // refusals for a range error or for a password expected or not expected do not count among
    // them.
    EXPECT_EQ(count_of(read_file("trace/pwlog.qvl"), "fwd pw failure"), 5) << read_file("trace/pwlog.qvl");
}

TEST_F(FwdSession, DigestChallengesInBuildsWithDigests)
{
    // The global features pointer will point at this copy, so it is static; the captureless
    // function below needs no access to it by name.
    static features_t md = test_features();
    md.mdpw = true;
    features = &md;
    in_box(partners, [] {
        in_partner_session("", [] {
            session_t *s = cursession;
            setfield(s->user.pw, "SECRET");
            for (int type : {1, 2}) {
                s->user.sfpwtype = (uint8_t)type;
                // Both digests have 16 bytes, which makes 32 hex digits and the closing null.
                char want[33];
                (type == 1 ? md2_hexof : md5_hexof)("1234567890", "SECRET", want);
                // This call must come first: it stores the digest in pwanswer, and the calls with
                // out 0 compare the received text with that.
                EXPECT_EQ(fwd_pwauswert("[1234567890]", 1), 1);
                EXPECT_STREQ(s->pwanswer, want) << "the answer this box will send";
                EXPECT_EQ(fwd_pwauswert(want, 0), 1) << "the partner's answer to the same challenge";
                EXPECT_EQ(fwd_pwauswert("[1234567890]", 0), 0) << "a caller's challenge is no answer";
                EXPECT_EQ(fwd_pwauswert(want, 1), 0) << "an answer where a challenge is due";
                EXPECT_EQ(fwd_pwauswert("[12345]", 1), 0);
                std::string wrong(want);
                // The digit is replaced by one that surely differs, so the text keeps the form and
                // length of an answer and fails by its value alone.
                wrong[0] = wrong[0] == '0' ? '1' : '0';
                EXPECT_EQ(fwd_pwauswert(wrong.c_str(), 0), 0);
            }
            put_flush();
            std::string sent = l2fake_output(5);
            EXPECT_NE(sent.find("*** pw request string invalid\r"), std::string::npos);
            EXPECT_NE(sent.find("*** pw failure\r"), std::string::npos);
        });
    });
    // The pointer is put back for the tests that follow, which expect a build without digests.
    features = &test_features();
}

TEST_F(FwdSession, CodeTableTimeGivesTheOffsetAndCodesAreChecked)
{
    in_box(partners, [] {
        in_partner_session("", [] {
            session_t *s = cursession;
            EXPECT_EQ(fwd_privauswert("1612260530", "db0par.pwd", 1), 1);
            // The time reads as day 16, hour 05, minute 30, and the offset is hour + ((minute +
            // day) % 60) * 27, so 5 + 46 * 27 = 1247. Month and year do not enter.
            EXPECT_EQ(s->privofs, 1247);
            // The time may follow other text on the line. Day 1 at 00:00 gives row 1, hour 0, so
            // 27.
            EXPECT_EQ(fwd_privauswert("Login: 0101250000", "db0par.pwd", 1), 1);
            EXPECT_EQ(s->privofs, 0 + ((0 + 1) % 60) * 27);
            EXPECT_EQ(fwd_privauswert("no time", "db0par.pwd", 1), 0);
            EXPECT_EQ(fwd_privauswert("ABCD", "db0par.pwd", 0), 0) << "no code table file";
            EXPECT_EQ(fwd_privauswert("1612260530", "db0par.pwd", 0), 0) << "a caller's login time is no code";
            put_flush();
            std::string sent = l2fake_output(5);
            EXPECT_NE(sent.find("*** no priv logindate\r"), std::string::npos);
            // The two calls with out 0 fail this way; the missing login time has its own message
            // and does not count in the log either.
            EXPECT_EQ(count_of(sent, "*** priv failure\r"), 2) << sent;
        });
    });
    EXPECT_EQ(count_of(read_file("trace/pwlog.qvl"), "fwd priv failure"), 2);
}

TEST_F(FwdSession, TraceOnlyForPartnersThatAskWhenTheSettingIsTwo)
{
    in_box(partners, [] {
        // With 1 every partner in these tests is traced, with 2 only those with -T in the routing
        // text, and with 0 not even those.
        cfg.fwdtrace = 2;
        for (const char *call : {"DB0PAR", "DB0TRC"})
            in_partner_session("", [call] {
                // in_partner_session logs in as DB0PAR each time; the trace takes its partner from
                // the call in the session, so changing it is enough.
                setfield(cursession->call, call);
                // The two parts form one traced line, which ends at the 0x1a: " hidden" must not
                // appear. The blank after the escape also ends it, since a hex digit there would
                // be read as part of it.
                fwdputs("hello ", "there\x1a hidden");
                // 100 characters go in and 80 come out: a traced text is cut at that length.
                fwdtrace_line(std::string(100, 'x').c_str(), "", '-');
            });
        cfg.fwdtrace = 0;
        in_partner_session("", [] {
            setfield(cursession->call, "DB0TRC");
            fwdputs("quiet", "");
        });
    });
    EXPECT_EQ(tracefile("db0par"), "");
    std::vector<std::string> lines = lines_of(tracefile("db0trc"));
    // Exactly two lines also proves that "quiet", sent with the trace off, was not written.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("S hello there\r"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("- " + std::string(80, 'x') + "\r"), std::string::npos) << lines[1];
}

// --- the box calls a partner over the TCP link driver ----------------------------------------------


// A partner mailbox on a TCP port in a thread: each connection gets the call
// prompt, and then the script talks; everything received is kept.
struct Partner {
    int lfd = -1, port = 0;
    std::thread th;
    std::atomic<bool> quit{false};
    std::atomic<int> served{0};
    std::mutex m;
    std::string got;
    std::function<void(int, std::string &)> script;

    explicit Partner(std::function<void(int, std::string &)> s) : script(std::move(s))
    {
        // listen_socket fills in port, and the socket listens before the constructor returns, so a
        // test may write the port into its routes at once.
        lfd = listen_socket(SOCK_STREAM, port);
        // The thread is started in the body, when all members exist. In the initialiser list it
        // could run before script, the mutex and got, which are declared after th.
        th = std::thread([this] {
            while (!quit) {
                pollfd p{lfd, POLLIN, 0};
                // The short poll lets the loop look at quit again; a bare accept would block for
                // good and the destructor's join with it.
                if (poll(&p, 1, 10) <= 0)
                    continue;
                int fd = accept(lfd, nullptr, nullptr);
                std::string in;
                send_text(fd, "Callsign : ");
                // The first line from the box names the calls and ends with CR LF. Without it the
                // script is not run.
                if (read_until(fd, in, "\r\n", 10000))
                    script(fd, in);
                // The pattern is one the box does not send, so this reads on until the box closes
                // the link or the time is up. The escape ends before the n, which is no hex digit.
                read_until(fd, in, "\x01never", 10000);   // to the end of the stream
                close(fd);
                std::lock_guard<std::mutex> g(m);
                // The text is added before served is raised, so text() finds it complete once it
                // sees the count.
                got += in;
                served++;
            }
        });
    }
    ~Partner()
    {
        quit = true;
        // The thread still polls lfd until it has ended, so the socket is closed only after the
        // join.
        th.join();
        close(lfd);
    }
    // What came, once the first connection has ended (the box may have
    // closed it a moment ago).
    std::string text()
    {
        // Waits up to 500 times 10 ms, five seconds, and then returns what there is, possibly
        // nothing.
        for (int i = 0; i < 500 && !served; i++)
            usleep(10000);
        std::lock_guard<std::mutex> g(m);
        return got;
    }
};

// The partner's end of an FBB exchange in which neither side has mail: the
// box's "FF" answered by "FQ", after which the box ends the link.
void partner_quits(int fd, std::string &in)
{
    if (read_until(fd, in, "FF\r", 10000))
        send_text(fd, "FQ\r");
}

class FwdCall : public FwdSession {
protected:
    void SetUp() override
    {
        FwdSession::SetUp();
        tnc_exit();            // the TCP driver of linkdrv.qvl, not the fake one
        ticks_manual(false);   // the links run in real time
        timers_fake(20);       // and the box's closing waits a twentieth as long
    }
    void TearDown() override
    {
        // The links are closed while the faked timers still apply, and the base class cleans up
        // last, the reverse of SetUp.
        tnc_exit();
        timers_fake(0);
        FwdSession::TearDown();
    }
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // init_tnc is called later. Port 0 lets the system pick a free port to listen on.
    static void routes(const std::string &lines) { std::ofstream("linkdrv.qvl") << "listen 127.0.0.1:0\n" << lines; }
    static std::string route(const char *call, int port)
    {
        return std::string("route ") + call + " 127.0.0.1:" + std::to_string(port) + "\n";
    }
    // Runs an outgoing session to the call in its own task until it ends.
    static void call_partner(const char *call)
    {
        int id = newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, call);
        ASSERT_TRUE(wait_until([&] { return gone(id); }, 60000));
    }
};

TEST_F(FwdCall, CallsThePartnerAndAnswersItsIdentifier)
{
    Partner partner([](int fd, std::string &in) {
        // The greeting before the identifier and the text before the ">" of the prompt must both
        // be tolerated by the box.
        send_text(fd, "Welcome at DB0PAR\r[FBB-7.00-AB1FHMRX$]\rDB0PAR>\r");
        read_until(fd, in, "$]\r", 10000);
        partner_quits(fd, in);
    });
    routes(route("DB0PAR", partner.port));
    in_box(partners, [] {
        cfg.fwdtrace = 1;
        init_tnc();
        call_partner("DB0PAR");
        fwdpara &p = fp[fwdidx("DB0PAR")];
        EXPECT_EQ(+p.link, 1);
        EXPECT_EQ(+p.failcnt, 0);
        EXPECT_EQ(+p.outcount, 1u);
        EXPECT_GE(+p.rtt, 1u);
        EXPECT_EQ(+p.ssid, 9) << "the next call goes out as -9";
    });
    // Then the FBB exchange begins: the box has nothing to propose.
    EXPECT_EQ(partner.text(), "DB0TST-8 DB0PAR\r\n[Quorvel-1.06-AB1FHMR$]\rFF\r");
    EXPECT_NE(syslog().find("fwdsend: DB0PAR (DB0TST-8 > DB0PAR)"), std::string::npos) << syslog();
    EXPECT_TRUE(in_order(tracefile("db0par"), {"- ---- connect ok", "R [FBB-7.00-AB1FHMRX$]", "R DB0PAR>",
                                              "S [Quorvel-1.06-AB1FHMR$]", "[FBB Fwd outgoing connection]",
                                              "- ---- logout"}))
        << tracefile("db0par");
}

TEST_F(FwdCall, AnswersThePartnersChallengeInsideThirtyPasswordCharacters)
{
    Partner partner([](int fd, std::string &in) {
        send_text(fd, "[FBB-7.00-AB1FHMRX$] 3 1 4 1 5\r>\r");
        // The password part stands between "$]" and the CR, so the line is read in two steps.
        read_until(fd, in, "$]", 10000);
        read_until(fd, in, "\r", 10000);
        partner_quits(fd, in);
    });
    routes(route("DB0PAR", partner.port));
    in_box(partners, [] {
        cfg.fwdtrace = 1;
        init_tnc();
        partner_pw("DB0PAR", "SECRETPASSWORD", 0);
        call_partner("DB0PAR");
    });
    // The call line ends with CR LF, and link_lines splits at CR; without the cut the LF would
    // stand before the identifier and line_with would not find it.
    std::string sid = line_with(partner.text().substr(partner.text().find("\r\n") + 2), "[Quorvel");
    ASSERT_EQ(sid.substr(0, 25), "[Quorvel-1.06-AB1FHMR$]  ") << sid;
    std::string answer = sid.substr(25);
    ASSERT_EQ(answer.size(), 30u) << sid;
    bool found = false;
    // The 30 characters are six groups of five, and the answer to 3 1 4 1 5, "CSRSE", must fill
    // one of them exactly.
    for (size_t g = 0; g < 30; g += 5)
        found |= answer.substr(g, 5) == "CSRSE";
    EXPECT_TRUE(found) << answer;
    // The filler consists of the password's own letters; the set names each of them.
    EXPECT_EQ(answer.find_first_not_of("SECRETPASWOD"), std::string::npos) << answer;
    EXPECT_EQ(tracefile("db0par").find(answer), std::string::npos) << "the answer is not traced";
}

TEST_F(FwdCall, WalksTheHopsOfTheConnectPath)
{
    // Written by the partner's thread and read by the test, hence atomic.
    static std::atomic<long> gap{0};
    for (bool busy : {false, true}) {
        next_case();
        static bool fail;
        // Set before the Partner exists, so its thread sees the value of this round.
        fail = busy;
        Partner node([](int fd, std::string &in) {
            if (!read_until(fd, in, "C DB0HOP\r", 10000))
                return;
            if (fail) {
                send_text(fd, "*** DB0HOP busy\r");
                return;
            }
            // The first line is only a progress message; the box has to wait for "connected"
            // before it sends the next hop.
            send_text(fd, "DB0NOD:DB0NOD} link setup...\rDB0NOD} DB0HOP @ 123 connected\r");
            read_until(fd, in, "ATT\r", 10000);
            // The clock runs from the arrival of "ATT" to that of "C DB0FAR", which is the pause
            // the box makes between the two texts.
            auto t0 = std::chrono::steady_clock::now();
            read_until(fd, in, "C DB0FAR\r", 10000);
            gap = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      .count();
            send_text(fd, "*** connected to DB0FAR\r[FBB-7.00-FHM$]\r>\r");
            read_until(fd, in, "$]\r", 10000);
            partner_quits(fd, in);
        });
        routes(route("DB0NOD", node.port));
        in_box(partners, [] {
            init_tnc();
            call_partner("DB0FAR");
        });
        std::string got = node.text();
        if (busy) {
            // After "busy" the box gives up: neither "ATT" nor an identifier follows.
            EXPECT_EQ(got, "DB0TST-8 DB0NOD\r\nC DB0HOP\r");
            EXPECT_NE(syslog().find("waitconnect: 'BUSY' detected"), std::string::npos) << syslog();
        } else {
            // rfind with position 0 tests for a prefix. The letters FHM are again those the
            // partner offered.
            EXPECT_EQ(got.rfind("DB0TST-8 DB0NOD\r\nC DB0HOP\rATT\rC DB0FAR\r[Quorvel-1.06-FHM$]\r", 0), 0u) << got;
            EXPECT_GE(gap, 1100) << "a pause between the texts of a '=' hop";
        }
    }
}

TEST_F(FwdCall, FailedConnectsAreCountedAndTheFourthPublishesTheLostLink)
{
    int closed;
    // The port is taken and given back at once, so nothing listens there and each call is refused.
    close(listen_socket(SOCK_STREAM, closed));
    routes(route("DB0PAR", closed));
    in_box(partners, [] {
        cfg.fwdtrace = 1;
        init_tnc();
        fwdpara &p = fp[fwdidx("DB0PAR")];
        for (int i = 1; i <= 5; i++) {
            call_partner("DB0PAR");
            EXPECT_EQ(+p.failcnt, i);
            EXPECT_EQ(+p.link, 0);
            // qtime stays 0 for three failures and is set from the fourth on.
            EXPECT_EQ(+p.qtime != 0, i >= 4) << i;
        }
    });
    std::string log = syslog();
    EXPECT_TRUE(in_order(log, {"(DB0TST-8 > DB0PAR)", "(DB0TST-9 > DB0PAR)", "(DB0TST-8 > DB0PAR)"})) << log;
    EXPECT_EQ(count_of(tracefile("db0par"), "- ---- connect failed"), 5);
    std::string q = read_file("fwd/wlog/r_db0par.qvl");
    // The fifth failure does not publish the lost link again, so one entry stands for calls four
    // and five.
    EXPECT_EQ(count_of(q, "NO LINK"), 1) << q;
    EXPECT_EQ(q.find("M DB0PAR DB0TST "), 0u) << q;
    EXPECT_NE(q.find(" 10 1   32767 NO LINK\r\nD "), std::string::npos) << q;
}

TEST_F(FwdSession, PartnerWithoutPathIsNeverDialled)
{
    make_dirs("fwd");
    // Mail is waiting for the partner, so the periodic start has a reason to call; only the
    // missing path keeps it from doing so.
    write_text("fwd/u_db0nop.qvl", "DL1AAA/AAA0001 100\n");
    in_box("DB0NOP -\n", [] {
        // Neither the periodic start nor a direct one calls it.
        int id = newtask(TF_BACKGROUND, 0, startfwd, "Forward");
        ASSERT_TRUE(wait_until([&] { return gone(id); }, 120000));
        id = newtask(TF_SESSION | TF_BACKGROUND, 0, fwdsend, "DB0NOP");
        ASSERT_TRUE(wait_until([&] { return gone(id); }));
        fwdpara &p = fp[fwdidx("DB0NOP")];
        EXPECT_EQ(+p.failcnt, 0);
        EXPECT_EQ(+p.link, 0);
        EXPECT_EQ(+p.qtime, 0u) << "no lost link published";
    });
    EXPECT_EQ(syslog().find("fwdsend: DB0NOP ("), std::string::npos) << syslog();
    EXPECT_FALSE(exists("fwd/wlog/r_db0nop.qvl"));
    EXPECT_TRUE(exists("fwd/u_db0nop.qvl")) << "its mail waits for its call";
}

TEST_F(FwdCall, SsidsAlternateAboveTheConfiguredOne)
{
    int closed;
    close(listen_socket(SOCK_STREAM, closed));
    routes(route("DB0PAR", closed));
    in_box(partners, [] {
        init_tnc();
        // 15 is the highest SSID in AX.25, so the one above it wraps to 1, and the third call
        // returns to 15. The partner's own field holds the SSID of its next call and must be set
        // as well.
        cfg.fwdssid = 15;
        fp[fwdidx("DB0PAR")].ssid = 15;
        for (int i = 0; i < 3; i++)
            call_partner("DB0PAR");
    });
    EXPECT_TRUE(in_order(syslog(), {"(DB0TST-15 > DB0PAR)", "(DB0TST-1 > DB0PAR)", "(DB0TST-15 > DB0PAR)"}))
        << syslog();
}

} // namespace
