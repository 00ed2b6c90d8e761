// The pattern matcher: how patterns compile (plain search or program), what
// they match, letter case, bad and oversized patterns, a hostile pattern, and
// GREP through files with its options.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/regex.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"

namespace {

// Takes the matcher from compiling to matching, then tests grep on top of it. The main table sets
// flags, compiles and tests one object per row, then repeats the row through regex_match, which
// does both steps in one call. Further tests look at the compiled bytes, the size limit and the
// work done on a costly pattern. The grep tests run inside a task with the screen captured,
// because they compare the printed lines as well as the returned count.
constexpr uint32_t I = rx_opt('I');

// For a bad pattern mode is not looked at, but match still is: regex_match has to return 0 for it.
struct MatchCase {
    const char *pattern;
    uint32_t flags;
    const char *text;
    int compiled; // 1 ok, 0 bad
    int mode;     // RX_PLAIN or RX_PROG (when compiled)
    int match;
};

TEST(Regex, PatternsAgainstTexts)
{
    // Some rows fix rules that are easy to miss. A leading quote makes a plain search that ends at
    // the closing quote, so "rest" is ignored, while a quote further in is an ordinary character.
    // '$' needs a real line feed: "end$" finds "the end\n" but not "the end". A '-' at either edge
    // of a set stands for itself, and so does a backslash that ends the pattern. A repetition sign
    // needs something to repeat, so it is bad at the start, after an anchor or after another
    // repetition.
    static const MatchCase cases[] = {
        // plain searches
        {"abc", I, "xxABCxx", 1, RX_PLAIN, 1},
        {"abc", 0, "xxABCxx", 1, RX_PLAIN, 0},
        {"abc", 0, "xxabcxx", 1, RX_PLAIN, 1},
        {"abd", I, "abcd", 1, RX_PLAIN, 0},
        {"a\"b", I, "a\"b", 1, RX_PLAIN, 1},
        {"\"two words\" rest", I, "say TWO WORDS now", 1, RX_PLAIN, 1},
        {"\"two words\" rest", I, "two", 1, RX_PLAIN, 0},
        {"\"open quote", I, "an open quote", 1, RX_PLAIN, 1},
        // literals and '.'
        {"a\\.c", I, "abc", 1, RX_PROG, 0},
        {"a\\.c", I, "a.c", 1, RX_PROG, 1},
        {"a.c", I, "abc", 1, RX_PROG, 1},
        {"a.c", I, "a\nc", 1, RX_PROG, 0},
        {"a.c", I, "ab", 1, RX_PROG, 0},
        {"ab\\", I, "xab\\", 1, RX_PROG, 1},
        // anchors
        {"^From", I, "From dl1abc", 1, RX_PROG, 1},
        {"^From", I, "Re: From dl1abc", 1, RX_PROG, 0},
        {"end$", I, "the end\n", 1, RX_PROG, 1},
        {"end$", I, "the end", 1, RX_PROG, 0},
        {"end$", I, "the ending\n", 1, RX_PROG, 0},
        // sets and ranges
        {"[a-c]x", I, "bx", 1, RX_PROG, 1},
        {"[a-c]x", I, "dx", 1, RX_PROG, 0},
        {"[^0-9]", I, "7", 1, RX_PROG, 0},
        {"[^0-9]", I, "7a", 1, RX_PROG, 1},
        {"[-a]", 0, "-", 1, RX_PROG, 1},
        {"[-a]", 0, "a", 1, RX_PROG, 1},
        {"[-a]", 0, "b", 1, RX_PROG, 0},
        {"[a-]", 0, "-", 1, RX_PROG, 1},
        {"[\\]]", 0, "]", 1, RX_PROG, 1},
        {"[a\tb]", 0, "\t", 1, RX_PROG, 1},
        {"[a\tb]", 0, "\n", 1, RX_PROG, 0},
        {"[x-z]", I, "Y", 1, RX_PROG, 1},
        {"[X-Z]", 0, "y", 1, RX_PROG, 0},
        // repetition
        {"ab*c", I, "ac", 1, RX_PROG, 1},
        {"ab*c", I, "abbbc", 1, RX_PROG, 1},
        {"ab+c", I, "ac", 1, RX_PROG, 0},
        {"ab+c", I, "abbc", 1, RX_PROG, 1},
        {"^a.*z$", I, "a to z\n", 1, RX_PROG, 1},
        {"^a.*z$", I, "a to z.\n", 1, RX_PROG, 0},
        {"x[0-9]+y", I, "x123y", 1, RX_PROG, 1},
        {"x[0-9]+y", I, "x12a3y", 1, RX_PROG, 0},
        {"a*b", I, "b", 1, RX_PROG, 1},
        {"", I, "any", 1, RX_PLAIN, 1},
        // bad patterns
        {"a**", I, "a", 0, 0, 0},
        {"x*+", I, "x", 0, 0, 0},
        {"*a", I, "a", 0, 0, 0},
        {"+a", I, "a", 0, 0, 0},
        {"^*a", I, "a", 0, 0, 0},
        {"a$+", I, "a", 0, 0, 0},
        {"a+*", I, "a", 0, 0, 0},
        {"[abc", I, "a", 0, 0, 0},
        {"[^", I, "a", 0, 0, 0},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(std::string("pattern ") + c.pattern + " text " + c.text);
        regex r;
        regex_init(&r);
        // Set after regex_init, which puts in its own default of option I, and before compiling,
        // which takes the flags into account.
        r.flags = c.flags;
        // A wrong result leaves the test here, so regex_test never runs on a pattern that
        // unexpectedly failed to compile.
        ASSERT_EQ(regex_compile(&r, c.pattern), c.compiled);
        if (c.compiled) {
            EXPECT_EQ(r.mode, c.mode);
            EXPECT_EQ(r.casemode, c.flags & I ? RX_NOCASE : RX_CASE);
            EXPECT_EQ(regex_test(&r, c.text), c.match);
        }
        EXPECT_EQ(regex_match(&r, c.pattern, c.text), c.match);
    }
}

TEST(Regex, InitAndQuoteOptions)
{
    regex r;
    EXPECT_EQ(regex_init(&r), &r);
    EXPECT_EQ(r.flags, rx_opt('I'));
    r.flags = I | rx_opt('Q');
    ASSERT_EQ(regex_compile(&r, "a.c"), 1);
    EXPECT_EQ(r.mode, RX_PLAIN) << "option Q: plain search even with special characters";
    EXPECT_EQ(regex_test(&r, "abc"), 0);
    EXPECT_EQ(regex_test(&r, "xA.Cx"), 1);
    // the program layout of a set, a repetition and a range
    r.flags = 0;
    ASSERT_EQ(regex_compile(&r, "[a-c]*x"), 1);
    // The repetition code stands ahead of what it repeats, and a range is followed by its two end
    // characters. RX_END occurs twice, once behind the range and once at the end of the program.
    // Only these bytes are compared, not what follows them in the area.
    const uint8_t want[] = {RX_STAR, RX_SET, 4, RX_RANGE, 'a', 'c', RX_END, RX_CHAR, 'x', RX_END};
    EXPECT_EQ(memcmp(r.program, want, sizeof want), 0);
}

TEST(Regex, ProgramThatWouldNotFitIsRefused)
{
    regex r;
    regex_init(&r);
    std::string fits = "^" + std::string(98, 'a'); // 1 + 98 literals of 2 bytes + end: 198
    EXPECT_EQ(regex_compile(&r, fits.c_str()), 1);
    // The anchored pattern needs all 98 letters; a match on 97 would mean that a literal was lost
    // while compiling.
    EXPECT_EQ(regex_test(&r, std::string(98, 'a').c_str()), 1);
    EXPECT_EQ(regex_test(&r, std::string(97, 'a').c_str()), 0);
    // One more literal takes the program from 198 to 200 bytes, which is refused.
    std::string big = fits + "a";
    EXPECT_EQ(regex_compile(&r, big.c_str()), 0);
    std::string set = "[" + std::string(300, 'q') + "]";
    EXPECT_EQ(regex_compile(&r, set.c_str()), 0);
    EXPECT_EQ(regex_compile(&r, std::string(198, 'p').c_str()), 0) << "plain text beyond the area";
    EXPECT_EQ(regex_compile(&r, std::string(197, 'p').c_str()), 1) << "plain text needs no program";
    // 150 literals at 2 bytes each come to 300, so the area is full before the doubled repetition
    // is reached. Either cause gives 0.
    EXPECT_EQ(regex_compile(&r, (std::string(150, 'p') + "**").c_str()), 0);
    EXPECT_EQ(regex_compile(&r, (std::string(150, 'p') + "+*").c_str()), 0) << "bad after the area is full";
}

TEST(Regex, HostilePatternEndsQuickly)
{
    // many repetitions that each could take any share of a long line: a
    // backtracking matcher would try far too many splits
    regex r;
    regex_init(&r);
    std::string pat;
    for (int i = 0; i < 30; i++)
        pat += "a*";
    pat += "b";
    // The text has no 'b', so the pattern can fail only after every way of sharing out the letters
    // is ruled out. No time is measured; a matcher that tries the splits one by one would show as
    // a test that does not end.
    std::string text(4000, 'a');
    ASSERT_EQ(regex_compile(&r, pat.c_str()), 1);
    EXPECT_EQ(regex_test(&r, text.c_str()), 0);
    EXPECT_EQ(regex_test(&r, (text + "b").c_str()), 1);
    ASSERT_EQ(regex_compile(&r, ".*.*.*.*.*.*.*.*x$"), 1);
    EXPECT_EQ(regex_test(&r, text.c_str()), 0);
}

class Grep : public TaskTest {};

void write_file(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

TEST_F(Grep, OptionsSelectAndPrintLines)
{
    struct Case {
        const char *pattern;
        const char *opts;
        int selected;
        const char *out;
    };
    // The count is of selected lines, whatever is printed: with X nothing appears, yet 2 comes
    // back. V selects the lines that do not match; "fox" with ICV also gives 2, since two of the
    // four lines lack it. Line numbers begin at 1.
    static const Case cases[] = {
        {"fox", "I", 2, "the quick Fox\nfox end\n"},
        {"fox", "", 1, "fox end\n"},
        {"fox", "IN", 2, "1:the quick Fox\n4:fox end\n"},
        {"fox", "IC", 2, "2 matching lines\n"},
        {"fox", "ICV", 2, "2 matching lines\n"},
        {"fox", "ICX", 2, ""},
        {"^l", "IV", 2, "the quick Fox\nfox end\n"},
        {"d$", "I", 1, "fox end\n"},
        {"a**", "I", 0, "bad regular expression.\n"},
    };
    // The task function captures nothing, so the row and the results pass through statics.
    static const Case *cur;
    static std::string out;
    static int got;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " -" + c.opts);
        cur = &c;
        fresh_kernel();
        write_file("text.txt", "the quick Fox\nlazy dog\nline three\nfox end\n");
        run([](char *) {
            screen_open();
            uint32_t flags = 0;
            for (const char *o = cur->opts; *o; o++)
                flags |= rx_opt(*o);
            got = grep("text.txt", cur->pattern, flags);
            out = screen_take();
            finish();
        });
        EXPECT_EQ(got, c.selected);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(Grep, MissingFileAndEmptyName)
{
    static std::string out;
    static int missing, empty;
    run([](char *) {
        screen_open();
        missing = grep("nosuch.txt", "x", I);
        empty = grep("", "x", I);
        out = screen_take();
        finish();
    });
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(empty, 0);
    // Only the file name is looked for, so the wording of the message is left open.
    EXPECT_NE(out.find("nosuch.txt"), std::string::npos) << out;
}

} // namespace
