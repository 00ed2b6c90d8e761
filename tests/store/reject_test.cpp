// Reject and hold rules: which rule of reject.qvl applies to which message in
// which session, the rule syntax with its negations and lists, bad lines, and
// the reject log.
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "kernel/kernel_fixture.h"
#include "kernel/session.h"
#include "store/reject.h"

namespace {

// Binary mode puts "\r\n" and "\x1a" on disk unchanged, and "wb" empties the file first, so no
// rule of an earlier case remains. A failed open leaves only this helper; the caller goes on.
void write_text(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The message and the session a rule is tried against.
struct msg {
    // Cases that use msg{} rely on these defaults: the sender DL1XYZ matches "<DL1", and the type
    // is 'B'.
    const char *to = "TEST", *from = "DL1XYZ", *at = "", *bid = "ABCDEF123456", *fwdby = "";
    char type = 'B';
    int fwdmode = 0, pwok = 0;
    const char *uplink = "Port 1";
};

// searchreject() takes no arguments and judges the current session, so this must run inside a
// session task, before the call.
void set_msg(const msg &m)
{
    session_t *s = cursession;
    setfield(s->to, m.to);
    setfield(s->from, m.from);
    setfield(s->at, m.at);
    setfield(s->bid, m.bid);
    setfield(s->fwdby, m.fwdby);
    s->type = m.type;
    s->fwdmode = (int16_t)m.fwdmode;
    s->pwok = (uint8_t)m.pwok;
    setfield(s->uplink, m.uplink);
}

// Starts from the defaults, so a case names just the fields it changes or wants to stress.
msg with(void (*f)(msg &))
{
    msg m;
    f(m);
    return m;
}

struct rejcase {
    const char *rules;   // reject.qvl, lines separated by "\r\n" as on disk
    msg m;
    // The action letter expected from searchreject(), 0 when no rule applies.
    char want;
};

// Conditions on one line must all hold: "R <DL1 >NEWS" gives 0 for DL1XYZ to TEST. Of several
// matching lines the first wins, so "H <DL1" before "R <DL1" gives 'H'. An empty list matches
// nothing, hence "R >(" gives 0 and its negation "R >!(" gives 'R'. The letter can also limit a
// rule to certain sessions: "P >ALL" gives 0 with pwok 1 on "Port 1", but 'P' once the uplink is
// "Import".
const rejcase rejcases[] = {
    {"R >!(ALL,INFO\r\n", with([](msg &m) { m.to = "TEST"; }), 'R'},
    {"R >!(ALL,INFO\r\n", with([](msg &m) { m.to = "INFO"; }), 0},
    {"R >!(ALL,INFO\r\n", with([](msg &m) { m.to = "all"; }), 0},
    {"R >(ALL,INFO\r\n", with([](msg &m) { m.to = "INFO"; }), 'R'},
    {"R >(\r\n", with([](msg &m) { m.to = "INFO"; }), 0},
    {"R >!(\r\n", with([](msg &m) { m.to = "INFO"; }), 'R'},
    {"H <DL1\r\nR <DL1\r\n", with([](msg &m) { m.from = "DL1XYZ"; }), 'H'},
    {"R <spam\r\n", with([](msg &m) { m.from = "XSPAMX"; }), 'R'},
    {"R <DL1 >NEWS\r\n", with([](msg &m) { m.from = "DL1XYZ", m.to = "TEST"; }), 0},
    {"G >ALL\r\n", with([](msg &m) { m.to = "ALL"; }), 'G'},
    {"G >ALL\r\n", with([](msg &m) { m.to = "ALL", m.pwok = 1; }), 0},
    {"G >ALL\r\n", with([](msg &m) { m.to = "ALL", m.fwdmode = 1; }), 0},
    {"P >ALL\r\n", with([](msg &m) { m.to = "ALL", m.pwok = 1, m.uplink = "Import"; }), 'P'},
    {"P >ALL\r\n", with([](msg &m) { m.to = "ALL", m.pwok = 1; }), 0},
    {"P >ALL\r\n", with([](msg &m) { m.to = "ALL"; }), 'P'},
    {"L >ALL\r\n", with([](msg &m) { m.to = "ALL", m.fwdby = "DB0FOO", m.fwdmode = 1; }), 0},
    {"L >ALL\r\n", with([](msg &m) { m.to = "ALL", m.fwdby = "DB0FOO", m.fwdmode = 2; }), 'L'},
    {"F >ALL\r\n", with([](msg &m) { m.to = "ALL", m.fwdmode = 1; }), 'F'},
    {"F >ALL\r\n", with([](msg &m) { m.to = "ALL"; }), 0},
    {"R .B G\r\n", with([](msg &m) { m.type = 'B'; }), 'R'},
    {"R .B G\r\n", with([](msg &m) { m.type = 'P'; }), 0},
    {"R @DB0XYZ\r\n", with([](msg &m) { m.at = "DB0XYZ.#BAY.DEU.EU"; }), 'R'},
    {"R @DEU\r\n", with([](msg &m) { m.at = "DB0XYZ.#BAY.DEU.EU"; }), 0},
    {"R @(DB0XYZ\r\n", with([](msg &m) { m.at = "DB0XYZ"; }), 0},
    {"R $!ABC\r\n", with([](msg &m) { m.bid = "XYZ"; }), 'R'},
    {"R\r\n", msg{}, 0},
    {"R <\r\n", msg{}, 0},
    {"r ; <DL1\r\n", msg{}, 0},
    {"; R <DL1\r\n\r\nr <dl1 ; comment\r\n", msg{}, 'R'},
    {"X <ABC\r\nR <DL1\r\n", msg{}, 'R'},
    {"R <DL1\x1a<NOPE\r\n", msg{}, 'R'},
};

class Reject : public TaskTest {
protected:
    static void in_session(void (*body)())
    {
        // The lambda given to run() captures nothing, so the body reaches it through this static,
        // which must be set first.
        body_fn = body;
        run([](char *) {
            cfg.tracelevel = 0;
            body_fn();
            finish();
        });
    }
    static inline void (*body_fn)();
};

TEST_F(Reject, FirstApplicableMatchingRuleGivesTheAction)
{
    // Static, because a lambda without captures can still reach it; cleared below since it
    // outlives a repeated run of the test.
    static std::vector<char> got;
    got.clear();
    in_session([] {
        for (const rejcase &c : rejcases) {
            // The file changes between calls in one session, so each call has to see the new
            // rules.
            write_text("reject.qvl", c.rules);
            set_msg(c.m);
            got.push_back(searchreject());
        }
    });
    // Stops here if the session ended early, before the loop pairs results with cases by index.
    ASSERT_EQ(got.size(), std::size(rejcases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], rejcases[i].want) << "rules: " << rejcases[i].rules << " to " << rejcases[i].m.to;
}

TEST_F(Reject, OverlongLineIsOneRuleOnly)
{
    static char got;
    in_session([] {
        // 79 characters of the first rule, then what must not become a rule.
        std::string line = "H >NOMATCH" + std::string(69, ' ') + "R <DL1\r\n";
        write_text("reject.qvl", line);
        set_msg(msg{});
        got = searchreject();
    });
    // Read as a rule of its own, the tail "R <DL1" would match the default sender and give 'R'.
    EXPECT_EQ(got, 0);
}

TEST_F(Reject, BadActionLetterIsReportedAndIgnored)
{
    static char got;
    in_session([] {
        write_text("reject.qvl", "X <ABC\r\n");
        set_msg(msg{});
        got = searchreject();
    });
    EXPECT_EQ(got, 0);
    // The entry quotes the bad line together with its line end.
    EXPECT_NE(read_file("trace/syslog.qvl").find("#L searchreject: invalid rej-action: X <ABC\r\n"), std::string::npos);
}

TEST_F(Reject, NoFileNoRule)
{
    // Starts as 'x', so the 0 expected below has to come from searchreject().
    static char got = 'x';
    in_session([] {
        set_msg(msg{});
        got = searchreject();
    });
    EXPECT_EQ(got, 0);
}

TEST(RejectRule, ParsedFields)
{
    rejrule r;
    char line[] = "h <DL1 >!(ALL,INFO $X* @DB0XYZ .P ?odd\r\n";
    // The result has one bit for each kind of condition found; the unknown word "?odd" adds none.
    EXPECT_EQ(parse_rej(&r, line), REJ_FROM | REJ_TO | REJ_BID | REJ_AT | REJ_TYPE);
    EXPECT_EQ(r.action, 'H');
    EXPECT_STREQ(r.from, "DL1");
    // The "!" and "(" stay in the field, so negation and list are still to be worked out when
    // matching.
    EXPECT_STREQ(r.to, "!(ALL,INFO");
    EXPECT_STREQ(r.bid, "X*");
    EXPECT_STREQ(r.at, "DB0XYZ");
    EXPECT_EQ(r.type, 'P');
    char none[] = "R ?odd words";
    // The action is set even without a condition, but the mask is 0; such a line rejects nothing,
    // as the "R\r\n" case shows.
    EXPECT_EQ(parse_rej(&r, none), 0);
    EXPECT_EQ(r.action, 'R');
}

TEST_F(Reject, RejlogLineBehindTheTimeStamp)
{
    static std::string log;
    in_session([] {
        msg m;
        m.type = 'P', m.from = "DL1XYZ", m.to = "DL2ABC", m.bid = "ABCDEF123456";
        set_msg(m);
        rejlog("not wanted");
        log = read_file("trace/rejlog.qvl");
    });
    // The empty at field is logged as "~".
    const std::string want = " P DL1XYZ>DL2ABC  @~      $ABCDEF123456 not wanted\r\n";
    // Strictly longer, as a time stamp must come first; this also keeps the subtraction below from
    // wrapping around.
    ASSERT_GT(log.size(), want.size());
    EXPECT_EQ(log.substr(log.size() - want.size()), want);
    // The first line feed is the last character, so exactly one line was written.
    EXPECT_EQ(log.find('\n'), log.size() - 1);
}

} // namespace
