// Board-name conversion: loading convert.qvl, the rules with their wildcards,
// lifetimes and conditions as message entry meets them, the completion of
// six-character names, and the area conversion of convat.qvl.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "kernel/kernel_fixture.h"
#include "kernel/session.h"
#include "store/convert.h"
#include "store/tree.h"

namespace {
// The file is opened in binary mode, so the "\r\n" of the rule files reaches the loader byte for
// byte. An earlier file is replaced, and an empty text leaves an empty file.
void write_text(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The rule table and the board tree are global and outlive a test, so SetUp starts with an empty
// tree and TearDown empties both. Tests do their work through in_box, which hands back what the
// body wrote on the screen.
class Convert : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        boardnames = 0;   // an empty board tree
    }
    void TearDown() override
    {
        // The test has normally used up its kernel with a run of its own, so a further run needs a
        // fresh one.
        fresh_kernel();
        run([](char *) {
            // A file without rules makes cvtload end with an empty table. Without this step the
            // rules of one test would still convert names in the next.
            write_text("convert.qvl", "");
            cvtload();   // the table is freed for the next test
            finish();
        });
        boardnames = 0;
        TaskTest::TearDown();
    }
    // The task function given to run captures nothing, so the body travels through this static
    // member. For the same reason the tests keep their results in static locals, which a lambda
    // can use without capturing them.
    static inline std::function<void()> body;
    static std::string in_box(std::function<void()> b)
    {
        // Overwritten by each call; the caller gets a copy.
        static std::string out;
        body = std::move(b);
        run([](char *) {
            init_defaults();
            // Set after init_defaults, so that a default cannot replace it.
            cfg.tracelevel = 0;
            // The screen is opened before the body and taken after it, so the result holds just
            // what the body printed.
            screen_open();
            body();
            out = screen_take();
            finish();
        });
        return out;
    }
};

// The message being entered.
struct msg {
    const char *board;
    char type;
    // 0 is a message entered by a user, 1 one from a forward partner, 2 a user's store-and-forward
    // upload. The '$' condition holds for 1, 2 and 3, not for 0.
    int16_t fwdmode;
    const char *subject = "";
    const char *from = "DL1ABC";
    const char *at = "";
    const char *pw = "";
};

// Runs convert for one message: "<board> <lifetime>".
std::string converted(const msg &m)
{
    // The conditions of the rules are read from the current session, so this must run inside a
    // task. All the session fields that msg describes are set on each call, and no value of an
    // earlier case leaks into the next.
    session_t *s = cursession;
    s->type = m.type;
    s->fwdmode = m.fwdmode;
    setfield(s->subject, m.subject);
    setfield(s->from, m.from);
    setfield(s->at, m.at);
    setfield(s->user.pw, m.pw);
    // Eight characters and the closing zero. convert writes the new name into the same buffer.
    char board[9];
    setfield(board, m.board);
    // convert leaves this alone when no lifetime applies, so "DX 0" means renamed without a
    // lifetime.
    int16_t lt = 0;
    convert(board, &lt);
    return std::string(board) + " " + std::to_string(lt);
}

// Of the five lines two are rules: the comment, the single word LONELY and the blank line are
// skipped. The text after ';' in the last line is no part of its rule.
TEST_F(Convert, TableCountsOnlyRules)
{
    write_text("convert.qvl", "; board renames\r\n"
                              "DXNEWS DX\r\n"
                              "LONELY\r\n"
                              "   \r\n"
                              "ALL * 30 %   ; user bulletins to ALL live 30 days\r\n");
    static int count;
    static std::string limits;
    std::string out = in_box([] {
        setfield(cursession->call, "DL1ABC");
        cvtload();
        count = cvtcount();
        char line[60];
        // The widths give the expected text: 2 is padded to eight places and the limit 1000 to
        // eleven.
        snprintf(line, sizeof line, "convert     %8u %11u\n", (unsigned)cvtcount(), (unsigned)CVTMAX);
        limits = line;
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(limits, "convert            2        1000\n");
    EXPECT_EQ(out, "2 convert.\n");
    EXPECT_NE(read_file("trace/syslog_r.qvl").find("cvtload: 2 convert"), std::string::npos);
}

// A missing file is a normal state: nothing on the screen, nothing in the trace, and names pass
// through unchanged.
TEST_F(Convert, NoFileNoRulesAndNoTrace)
{
    static int count;
    static std::string result;
    std::string out = in_box([] {
        setfield(cursession->call, "DL1ABC");
        cvtload();
        count = cvtcount();
        result = converted({"DXNEWS", 'B', 0});
    });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(result, "DXNEWS 0");
    EXPECT_EQ(out, "");
    EXPECT_EQ(read_file("trace/syslog_r.qvl").find("cvtload"), std::string::npos);
}

TEST_F(Convert, AtMostAThousandRules)
{
    // The rules run from OLD0 to OLD1004. OLD999 is the thousandth and still works; OLD1000 is the
    // first one beyond the limit, and its name stays as it was.
    std::string text;
    for (int i = 0; i < 1005; i++)
        text += "OLD" + std::to_string(i) + " NEW" + std::to_string(i) + "\r\n";
    write_text("convert.qvl", text);
    static int count;
    static std::string last, beyond;
    in_box([] {
        cvtload();
        count = cvtcount();
        last = converted({"OLD999", 'P', 0});
        beyond = converted({"OLD1000", 'P', 0});
    });
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(last, "NEW999 0");
    EXPECT_EQ(beyond, "OLD1000 0");
}

// The first rule that fits ends the search. KEPT shows it: the result is "KEPT 20", not "CATCH 1",
// although the last rule fits every name. A rule whose condition fails is passed over, which is
// why "* CATCH 1" tells a failed condition apart from a name left alone on purpose.
TEST_F(Convert, RulesInOrder)
{
    write_text("convert.qvl", "DXNEWS DX\r\n"
                              "* * 10 $\r\n"
                              "ALL * 30 %\r\n"
                              "KEPT * 20 %\r\n"
                              "INFO* INFOS\r\n"
                              "A*B AB\r\n"
                              "\"QUOTED\" QNEW\r\n"
                              "ALL TESTS 7 ~TEST\r\n"
                              "WX WETTER 14 <DK @DB0\r\n"
                              "SALE FLEA 3 &\r\n"
                              "RADIO RADIOS 5 KENWOOD\r\n"
                              "* CATCH 1\r\n");
    struct {
        msg m;
        const char *want;
    } table[] = {
        // A rule without lifetime renames every message.
        {{"DXNEWS", 'P', 0}, "DX 0"},
        {{"dxnews", 'B', 1}, "DX 0"},
        // "* * 10 $" ends the search for forwarded bulletins, unchanged.
        {{"ALL", 'B', 1}, "ALL 0"},
        {{"OTHER", 'B', 3}, "OTHER 0"},
        // Users' bulletins pass it: "ALL * 30 %" gives a lifetime, no new name.
        {{"ALL", 'B', 0}, "ALL 30"},
        // A user's store-and-forward upload counts as forwarded for '$'.
        {{"ALL", 'B', 2}, "ALL 0"},
        {{"KEPT", 'B', 0}, "KEPT 20"},
        // Rules with a lifetime are for bulletins only.
        {{"ALL", 'P', 0}, "ALL 0"},
        // Wildcards: a '*' from the third place on; in the second it is a character.
        {{"INFOXYZ", 'P', 0}, "INFOS 0"},
        {{"INF", 'P', 0}, "INF 0"},
        {{"A*B", 'P', 0}, "AB 0"},
        {{"AXB", 'P', 0}, "AXB 0"},
        {{"QUOTED", 'P', 0}, "QNEW 0"},
        // Sender and first part of the forward address.
        {{"WX", 'B', 0, "", "DK5XY", "DB0ABC.#BAY.DEU.EU"}, "WETTER 14"},
        {{"WX", 'B', 0, "", "DL5XY", "DB0ABC"}, "CATCH 1"},
        {{"WX", 'B', 0, "", "DK5XY", "OE1XAB"}, "CATCH 1"},
        // '&': entered by a user without password.
        {{"SALE", 'B', 0}, "FLEA 3"},
        {{"SALE", 'B', 0, "", "DL1ABC", "", "secret"}, "CATCH 1"},
        // Any other token is searched in the subject, letter case ignored.
        {{"RADIO", 'B', 0, "Old Kenwood TS-50"}, "RADIOS 5"},
        {{"RADIO", 'B', 0, "Old Icom"}, "CATCH 1"},
    };
    // The table is a local of this function, so the lambda reaches it through a static pointer. It
    // stays valid because in_box returns before the table goes out of scope.
    static const decltype(table) *cases;
    static std::vector<std::string> got;
    cases = &table;
    // The vector is static and would keep the results of an earlier pass if the test is repeated
    // in one process.
    got.clear();
    in_box([] {
        // Loading once is enough, since converting a message does not use up or change a rule.
        cvtload();
        for (auto &t : *cases)
            got.push_back(converted(t.m));
    });
    // Results and table are matched by index below, so a short result list must stop the test
    // here.
    ASSERT_EQ(got.size(), std::size(table));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], table[i].want) << "case " << i << ": " << table[i].m.board;
}

// '~' asks for a word with an edge on both sides: TESTING fails at its end, ATEST at its start,
// while "test 1" fits because case is ignored. With no catch-all rule in the file, a failed
// condition leaves "ALL 0".
TEST_F(Convert, WordConditionNeedsTheWholeWord)
{
    write_text("convert.qvl", "ALL TESTS 7 ~TEST\r\n");
    struct {
        const char *subject, *want;
    } table[] = {
        {"TEST", "TESTS 7"},      {"test 1", "TESTS 7"}, {"MY TEST", "TESTS 7"}, {"A TEST B", "TESTS 7"},
        {"TESTING", "ALL 0"},     {"MY TESTS", "ALL 0"}, {"ATEST", "ALL 0"},     {"", "ALL 0"},
    };
    static const decltype(table) *cases;
    static std::vector<std::string> got;
    cases = &table;
    got.clear();
    in_box([] {
        cvtload();
        for (auto &t : *cases)
            got.push_back(converted({"ALL", 'B', 0, t.subject}));
    });
    ASSERT_EQ(got.size(), std::size(table));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], table[i].want) << table[i].subject;
}

// Completion needs no rule file and works only from the board tree. An exact name wins over a
// longer one, names of five or seven characters stay as they are, and of two candidates KLEINANZ
// is taken, which is both the first made and the first in the alphabet.
TEST_F(Convert, SixCharacterNamesFindTheirBoard)
{
    struct {
        std::vector<std::string> tree;
        const char *board, *want;
    } table[] = {
        {{"NEWS", "PACKETRD"}, "PACKET", "PACKETRD 0"},
        {{"PACKET", "PACKETRD"}, "PACKET", "PACKET 0"},
        {{"KLEINANZ", "KLEINAXX"}, "KLEINA", "KLEINANZ 0"},
        {{"PACKETRD"}, "PACKE", "PACKE 0"},
        {{"PACKETRD"}, "PACKETR", "PACKETR 0"},
        // A call names a mailbox, also one that has no directory yet.
        {{"DL1AAAXY"}, "DL1AAA", "DL1AAA 0"},
    };
    for (auto &t : table) {
        // Statics keep their values from one pass of the loop to the next, so each is set anew
        // before in_box.
        static std::vector<std::string> tree, got;
        static const char *name;
        tree = t.tree;
        got.clear();
        name = t.board;
        fresh_kernel();
        // Without an empty tree a board of the previous case, such as PACKETRD, could complete the
        // name of this one.
        boardnames = 0;
        in_box([] {
            // A failed ASSERT leaves only the lambda, not the test. The check for three results
            // after in_box then stops the test.
            for (const std::string &b : tree)
                ASSERT_EQ(mkboard("", b.c_str(), 0), 0) << b;
            for (int16_t fwdmode : {0, 1, 2})   // entered by a user, a partner, user store-and-forward
                got.push_back(converted({name, 'B', fwdmode}));
        });
        ASSERT_EQ(got.size(), 3u) << t.board;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], t.want) << t.board << " in session kind " << i;
    }
}

// --- convat.qvl -------------------------------------------------------------------

TEST_F(Convert, AreaConversionChainsAndTellsTheUser)
{
    write_text("convat.qvl", "; areas\r\n"
                             "a b\r\n"
                             "  B   c   ; again\r\n"
                             "C " + std::string(40, 'X') + "\r\n"
                             "x\r\n");
    static std::string area, quiet;
    std::string out = in_box([] {
        cursession->fwdmode = 0;
        char a[40] = "A";
        convat(a);
        area = a;
        // In this session kind the same chain runs silently: the expected output holds the two
        // lines of the first call alone.
        cursession->fwdmode = 2;
        char q[40] = "a";
        convat(q);
        quiet = q;
    });
    EXPECT_EQ(area, "C");
    EXPECT_EQ(quiet, "C");
    EXPECT_EQ(out, "Converting: A -> B\nConverting: B -> C\n");
}

TEST_F(Convert, NoAreaFileChangesNothing)
{
    static std::string area;
    std::string out = in_box([] {
        char a[40] = "EU";
        convat(a);
        area = a;
    });
    EXPECT_EQ(area, "EU");
    EXPECT_EQ(out, "");
}
} // namespace
