// Words, calls, numbers and names as the rest of the box relies on them:
// command abbreviations, the call-sign rules, the header number code and the
// hash, time-ordered file names (also after 2025), the own R: line and 7PLUS.
#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "base/box_clock.h"
#include "kernel/session.h"
#include "kernel/trace.h"

namespace {
using Utils = BoxClock;

// --- keyword lookup ---------------------------------------------------------------------

struct KwCase {
    const char *word;
    // Shortest word that may count as an abbreviation: "r" with a minimum of 2 finds nothing, with
    // 0 it finds READ.
    int minimum;
    // Counted from 1, so that 0 is free to mean no match; "rep" gives 2 for REPLY.
    int row;
    // Where the cursor stands afterwards. A match moves it past the word and the separators behind
    // it. Without a match it moves only past leading blanks, so the word is still there to be read
    // as something else.
    const char *rest;
};

TEST(Kwlookup, LongestAbbreviationWinsEarliestOnATie)
{
    static const char *const rows[] = {"READ", "REPLY", "REJECT", nullptr};
    // "re" fits all three rows and the first wins, so the order of a table decides what a short
    // form means. "readx" fails because the typed word may not be longer than the keyword, while
    // "=" ends a word: "READ=5" leaves "=5". The byte 0xE1 does not end a word, so "re" followed
    // by it is no abbreviation.
    static const KwCase cases[] = {
        {"re", 0, 1, ""},          {"rea", 0, 1, ""},     {"rep", 0, 2, ""},
        {"readx", 0, 0, "readx"},  {"READ=5", 0, 1, "=5"}, {"r", 2, 0, "r"},
        {"r", 0, 1, ""},           {"reject", 0, 3, ""},  {"rejectx", 0, 0, "rejectx"},
        {"Reply  ,\rnext", 0, 2, "next"}, {"", 0, 0, ""}, {"  re", 0, 0, "re"},
        {"x", 0, 0, "x"},          {"re\xE1", 0, 0, "re\xE1"},
    };
    for (auto &c : cases) {
        const char *cur = c.word;
        EXPECT_EQ(kwlookup(rows, &cur, c.minimum), c.row) << c.word;
        EXPECT_STREQ(cur, c.rest) << c.word;
    }
}

// --- words and text ----------------------------------------------------------------------------

TEST(Words, SkipEndsTheFirstWord)
{
    char line[] = " ,send  dl1abc, x";
    char *rest = skip(line);
    // The word starts behind the leading blank and comma, and skip writes its end into the line
    // itself, so the line has to be writable.
    EXPECT_STREQ(line + 2, "send");
    EXPECT_STREQ(rest, "dl1abc, x");
    char one[] = "a,b";
    EXPECT_STREQ(skip(one), "b");
    char none[] = "word";
    // Without a second word the result points at the closing zero byte, not at null, so a caller
    // can go on reading from it.
    char *end = skip(none);
    EXPECT_EQ(end, none + 4);
    EXPECT_EQ(blankcount(" ,\r x"), 4);
    EXPECT_EQ(blankcount(""), 0);
}

TEST(Words, GetWordCutsLongWordsAndStopsInside)
{
    // One byte more than the largest limit used below: the limit counts characters without the
    // closing zero.
    char buf[8];
    char line[] = "  hello   world";
    char *rest = get_word(line, buf, 7);
    EXPECT_STREQ(buf, "hello");
    EXPECT_STREQ(rest, "world");
    char longw[] = "abcdefghij next";
    // A word cut at the limit is not skipped to its end. Its remainder "efghij" comes back as the
    // start of the rest and would be read as the next word.
    rest = get_word(longw, buf, 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_STREQ(rest, "efghij next");
    char high[] = "\xC4rger x";
    get_word(high, buf, 7);
    EXPECT_STREQ(buf, "\xC4rger");
}

TEST(Words, GetWordQuotedAndAtSigns)
{
    struct Case {
        const char *line;
        int max;
        const char *word, *rest;
    };
    // An "@" ends a word and stays in the rest, so an address can be taken apart in two steps. A
    // missing closing quote takes everything to the end of the line. The literal with \x01 is
    // split in two because a hex escape would otherwise swallow the "cd" behind it.
    static const Case cases[] = {
        {"  \"two words\" next", 20, "two words", "next"},
        {"\"unclosed", 20, "unclosed", ""},
        {"\"ab\x01" "cd\" x", 20, "ab", "\x01" "cd\" x"},
        {"DB0ABC@DB0XYZ rest", 20, "DB0ABC", "@DB0XYZ rest"},
        {"longword@x", 4, "long", "@x"},
        {"ab\x02z  y", 9, "ab", "y"},
        {"", 5, "", ""},
    };
    for (auto &c : cases) {
        // A fresh copy, as get_word_q takes a writable line and the table holds literals.
        std::string line = c.line;
        char buf[24];
        char *rest = get_word_q(line.data(), buf, c.max);
        EXPECT_STREQ(buf, c.word) << c.line;
        EXPECT_STREQ(rest, c.rest) << c.line;
    }
}

TEST(Words, SplitWordsInPlace)
{
    char line[] = " send, dl1abc @ db0abc\r junk";
    // One entry more than the most words, for the 0 that follows the last offset even when the
    // line is full.
    uint8_t off[MAXWORDS + 1];
    // The carriage return ends the line, so "junk" is not counted. The "@" stands as a word of its
    // own.
    ASSERT_EQ(split_words(line, off), 4);
    const char *want[] = {"send", "dl1abc", "@", "db0abc"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(line + off[i], want[i]);
    EXPECT_EQ(off[4], 0);

    std::string many;
    for (int i = 0; i < 50; i++)
        many += "w ";
    uint8_t off2[MAXWORDS + 1];
    // Fifty words are offered, and those beyond MAXWORDS are dropped without an error; the count
    // returned is the number stored.
    EXPECT_EQ(split_words(many.data(), off2), MAXWORDS);
    EXPECT_EQ(off2[MAXWORDS], 0);
    char empty[] = "";
    EXPECT_EQ(split_words(empty, off2), 0);
}

TEST(Words, QuotedArgIsTakenOutOfTheLine)
{
    char line[] = "find \"Some Text\"   ";
    char out[20];
    char *end = quoted_arg(line, out, 19);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(out, "SOME TEXT");
    // The result is the end of the copied text in out, not a place in the line: "SOME TEXT" has
    // nine characters.
    EXPECT_EQ(end, out + 9);
    // The quoted part is blanked and trailing blanks are then cut off, so later parsing of the
    // line sees only the command.
    EXPECT_STREQ(line, "find");
    char cut[] = "\"abcdef\" x";
    // The limit shortens only the copy. All eight characters from quote to quote are blanked,
    // which with the blank already there makes nine before the "x".
    quoted_arg(cut, out, 3);
    EXPECT_STREQ(out, "ABC");
    EXPECT_STREQ(cut, "         x");
    char one[] = "only \"one";
    // A single quote is no argument: null comes back and the line stays as it was.
    EXPECT_EQ(quoted_arg(one, out, 19), nullptr);
    EXPECT_STREQ(one, "only \"one");
}

TEST(Words, TokensNumbersAndTrims)
{
    char text[] = ",,a,b;;c,";
    char *state = nullptr;
    std::vector<std::string> toks;
    // The text is passed only on the first call, and the position then lives in state. Runs of
    // separators give no empty tokens, and state is null once the text is used up.
    for (char *t = strtoken(text, ",;", &state); t; t = strtoken(nullptr, ",;", &state))
        toks.push_back(t);
    EXPECT_EQ(toks, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(state, nullptr);

    const char *p = "x12, 7\r 99999999999 end";
    EXPECT_EQ(nextnum(&p), 12);
    EXPECT_STREQ(p, "7\r 99999999999 end");
    EXPECT_EQ(nextnum(&p), 7);
    // A number too large for 32 bits is held at INT32_MAX instead of wrapping, so it cannot turn
    // into the -1 that means no number was found.
    EXPECT_EQ(nextnum(&p), INT32_MAX);
    EXPECT_EQ(nextnum(&p), -1);
    const char *none = "";
    EXPECT_EQ(nextnum(&none), -1);

    char t1[] = "text \t\r\n  ";
    rtrim(t1);
    EXPECT_STREQ(t1, "text");
    char t2[] = "ab\rcd\nef";
    // Cuts at the first line end and drops all behind it, where rtrim works from the back and only
    // removes blanks and line ends.
    cut_crlf(t2);
    EXPECT_STREQ(t2, "ab");
    char t3[] = "a.b.c";
    strrepl1(t3, '.', '/');
    EXPECT_STREQ(t3, "a/b.c");
    strrepl_all(t3, '.', '/');
    EXPECT_STREQ(t3, "a/b/c");
}

TEST(Words, CaseBlindSearchIgnoresBits20And80)
{
    EXPECT_EQ(stripos("Hello World", "WORLD"), 6);
    EXPECT_EQ(stripos("Hello", "hello!"), -1);   // never past the end of the text
    EXPECT_EQ(stripos("abc", ""), 0);
    EXPECT_EQ(stripos("x\xC1y", "a"), 1);          // 0xC1 differs from 'a' only in 0x20 and 0x80
    EXPECT_EQ(stristr("abc", "d"), nullptr);
    const char *t = "subject: Test";
    EXPECT_EQ(stristr(t, "test"), t + 9);
}

TEST(Words, WildcardMatch)
{
    struct Case {
        const char *name, *pattern;
        char neg;
        int match;
    };
    // In "abcbd" against "a*b?" the star cannot stop at the first "b", since "?" would take "c"
    // and leave "bd" over. It has to try again and take "bc". A leading "!" turns the result round
    // only if it is passed as neg; with 0 it is an ordinary character.
    static const Case cases[] = {
        {"readme.txt", "*.txt", 0, 1}, {"my.notes.txt", "*.txt", 0, 1}, {"readme.txt", "*.TXT", 0, 0},
        {"abc", "a?c", 0, 1},          {"abc", "a?", 0, 0},             {"abc", "*", 0, 1},
        {"", "*", 0, 1},               {"", "", 0, 1},                  {"a", "", 0, 0},
        {"abc", "a*?", 0, 1},          {"abc", "**c", 0, 1},            {"abcbd", "a*b?", 0, 1},
        {"readme.txt", "!*.txt", '!', 0}, {"file.bin", "!*.txt", '!', 1}, {"!x", "!x", 0, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(wildmatch(c.name, c.pattern, c.neg), c.match) << c.name << " ~ " << c.pattern;
}

TEST_F(Utils, Base8AndTheBoxCall)
{
    EXPECT_STREQ(base8("verylongname.txt"), "verylong");
    EXPECT_STREQ(base8("abc.d"), "abc");
    // An empty call gives 2, which is also true in a plain condition, so a caller that means only
    // the box's own call has to compare with 1.
    EXPECT_EQ(is_boxcall(""), 2);
    EXPECT_EQ(is_boxcall("mycall.qvl"), 1);
    EXPECT_EQ(is_boxcall("MYCALL"), 1);
    EXPECT_EQ(is_boxcall("mycall2"), 0);
}

// --- numbers and encodings --------------------------------------------------------------------------

TEST_F(Utils, NumberCodeOfHeadersAndListEntries)
{
    // The digits are base 128, highest first, each stored as its value plus 33: 300 = 2 * 128 + 44
    // gives 35 and 77, or 0x23 and 0x4D. The offset keeps zero bytes and blanks out of the text.
    EXPECT_STREQ(dezasc(300, 2), "\x23\x4D");
    EXPECT_EQ(ascdez("\x23\x4D", 2), 300u);
    EXPECT_STREQ(dezasc(0, 3), "!!!");
    // Five digits hold 35 bits, enough for any 32-bit value, while four would hold only 28. The
    // other values lie at the edges where one more digit becomes necessary: 127 and 128, 16383,
    // 2097151.
    for (uint32_t v : {0u, 1u, 127u, 128u, 16383u, 2097151u, 0xFFFFFFFFu})
        EXPECT_EQ(ascdez(dezasc(v, 5), 5), v) << v;
    EXPECT_EQ(ascdez("\x23\x4D", 1), 2u);      // at most n characters
    EXPECT_EQ(ascdez("\x23", 4), 2u);          // stops at the end of the text

    EXPECT_STREQ(dezasc(300, 1), "\x4D");      // the low digits, and a complaint
    // The 2 is what remains of 300 after its low digit 44 was written, the 0 the places left for
    // it.
    EXPECT_STREQ(lasttrace, "#S dezasc: too short: 2/0");
    // A blank lies below "!", the digit for zero, so it makes the whole number 0 and not just its
    // own place.
    EXPECT_EQ(ascdez("\x23 \x4D", 3), 0u);
    EXPECT_STREQ(lasttrace, "#S ascdez: range \x23 \x4D");
    EXPECT_EQ(strlen(dezasc(1, 10)), 9u);      // a program error, held to 9 characters
    EXPECT_STREQ(lasttrace, "#F dezasc: too long 10");
    EXPECT_EQ(ascdez("!!!!!!!!!!", 10), 0u);
    EXPECT_STREQ(lasttrace, "#F ascdez: too long 10:!!!!!!!!!!");
}

TEST(Numbers, PackedSizes)
{
    struct Case {
        uint32_t size, packed, unpacked;
    };
    // Sizes up to 1 MiB (1 << 20) are kept exactly. Larger ones become 1 MiB plus the size in
    // whole KiB: 5 MiB is 5120 KiB, stored as (1 << 20) + 5120. Unpacking therefore loses up to
    // 1023 bytes, always downwards, and the largest size returns as 0xFFFFFC00.
    static const Case cases[] = {
        {0, 0, 0},
        {1u << 20, 1u << 20, 1u << 20},
        {(1u << 20) + 1, (1u << 20) + 1024, 1u << 20},
        {5u << 20, (1u << 20) + 5120, 5u << 20},
        {0xFFFFFFFFu, (1u << 20) + 0x3FFFFF, 0xFFFFFC00u},
    };
    for (auto &c : cases) {
        EXPECT_EQ(size_pack(c.size), c.packed) << c.size;
        EXPECT_EQ(size_unpack(size_pack(c.size)), c.unpacked) << c.size;
    }
}

TEST(Numbers, Digit36ContinuesPastZInOrderAndReadsBack)
{
    // The seven characters after Z go on in ASCII order but leave out the backslash, the backquote
    // and the bar. They are what lets the year digit of a file name run past 2025.
    const char want[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_{}~";
    for (int v = 0; v <= 42; v++) {
        EXPECT_EQ(digit36(v), want[v]) << v;
        EXPECT_EQ(digit36_value(want[v]), v) << want[v];
        // Rising character codes are what make names built from these digits sort by time as plain
        // text.
        if (v) {
            EXPECT_LT((unsigned char)digit36(v - 1), (unsigned char)digit36(v));
        }
    }
    // Characters that are no digits read as 0, just as "0" does, so a caller cannot tell them
    // apart. Lower case is not folded here.
    for (char c : {'\\', '`', '|', 'a', '!', '/', '\0'})
        EXPECT_EQ(digit36_value(c), 0) << (int)c;
}

TEST(Numbers, StringHash)
{
    EXPECT_EQ(strcrc("abc"), 0x8089);
    EXPECT_EQ(strcrc("A"), 0x1C9B);
    EXPECT_EQ(strcrc(""), 0);
}

// --- calls and addresses ------------------------------------------------------------------------------------

struct CallCase {
    const char *text;
    int format;
    int ok;
};

TEST_F(Utils, CallSignRules)
{
    // The same text can pass or fail by format: "AB1234" and "SF12" are refused with 0 and
    // accepted with 1, while "K1A" is refused with both.
    static const CallCase cases[] = {
        {"DL1ABC", 0, 1}, {"9A1AA", 0, 1},  {"3DA0XY", 0, 1}, {"K1A", 0, 0},     {"1ABCD", 0, 0},
        {"DL1ABCD", 0, 0}, {"AB1234", 0, 0}, {"AB1234", 1, 1}, {"AB1234", 2, 1}, {"G0ABC", 0, 1},
        {"W1AW", 0, 1},   {"AO12", 0, 1},   {"BO12", 0, 1},   {"12ABC", 0, 0},   {"DL12AB", 0, 0},
        {"DL1AB-", 0, 0}, {"", 0, 0},       {"ALL", 0, 0},    {"SF12", 1, 1},    {"SF12", 0, 0},
        {"DL1AB5", 1, 1}, {"DL1ABC", 1, 1}, {"DL1ABC", 2, 1}, {"K1A", 1, 0},     {"LLL1", 0, 0},
        {"\xE4L1ABC", 0, 0},
    };
    for (auto &c : cases) {
        cfg.callformat = (int16_t)c.format;
        // call_ok turns the text into capitals in place, so each case works on its own copy.
        std::string t = c.text;
        EXPECT_EQ(call_ok(t.data()), c.ok) << c.text << " format " << c.format;
    }
    char lower[] = "dl1abc";
    EXPECT_EQ(call_ok(lower), 1);
    EXPECT_STREQ(lower, "DL1ABC");
}

TEST_F(Utils, AddressKindAndMessageType)
{
    struct Case {
        const char *word;
        int kind;
    };
    std::string forty(40, 'A');
    // Set before the loop because two cases depend on it: a suffix such as "-8" is accepted on the
    // box's own call, but "DL1ABC-5" is refused.
    strcpy(cfg.boxcall, "DB0TST");
    // Kind 1 is a call sign or this box, 2 a board name, 0 no usable address. Only the part before
    // the first dot decides between a call and a board, as "TEST.X" shows. The table keeps a
    // pointer into forty, which therefore has to outlive it.
    const Case cases[] = {
        {"DL1ABC.#BAY.DEU.EU", 1}, {"db0tst", 1},   {"ALL", 2},       {"X", 0},
        {forty.c_str(), 0},        {"DB0TST-8", 1}, {"DL1ABC-5", 0},  {"TESTBOARD", 0},
        {"TEST.X", 2},
    };
    for (auto &c : cases)
        EXPECT_EQ(addr_kind(c.word), c.kind) << c.word;
    EXPECT_EQ(mtype_of("DL1ABC"), 'P');
    EXPECT_EQ(mtype_of("dl1abc"), 'P');
    EXPECT_EQ(mtype_of("ALL"), 'B');
    EXPECT_EQ(mtype_of("AMSAT-DL"), 'B');
}

// --- time-ordered names ---------------------------------------------------------------------------------------

TEST_F(Utils, NamesCountWithinAFourSecondPeriodAndReadBack)
{
    // Static because the functions given to in_task capture nothing and can reach no local
    // variable of the test.
    static std::vector<std::string> names;
    names.clear();
    set_clock(at(2005, 3, 6, 12, 7, 45));
    in_task([] {
        for (int i = 0; i < 4; i++)
            names.push_back(uniqname(0));
    }, [] { cfg.pcisutc = 1; });
    ASSERT_EQ(names.size(), 4u);
    // Year since 1990 (F = 15), month, day and hour take one digit each. The next two count
    // 4-second periods of the hour in base 30: 7:45 is 465 seconds, period 116 = 3 * 30 + 26, so
    // "3Q". The last digit is the counter.
    EXPECT_EQ(names[0], "F36C3Q0");
    EXPECT_EQ(names[3], "F36C3Q3");
    EXPECT_EQ(f2time("F36C3Q3"), at(2005, 3, 6, 12, 7, 3));
    EXPECT_EQ(f2time("f36c3q3"), at(2005, 3, 6, 12, 7, 3));
}

// Takes n names in a task while a clock task moves the clock on by one second
// every tick it waits; the names and the clock when each was taken.
struct Taken {
    std::string name;
    // Read straight after uniqname returns, so it includes any wait for a new period.
    uint32_t when;
};
class Names : public BoxClock {
protected:
    static std::vector<Taken> take_names(int n, std::function<void()> before = [] {});
};

std::vector<Taken> Names::take_names(int n, std::function<void()> before)
{
    static std::vector<Taken> taken;
    static int count;
    static bool done;
    static std::function<void()> first;
    taken.clear();
    count = n;
    done = false;
    // Kept in a static for the same reason as the count: the task function cannot capture it. It
    // runs before the clock task starts and before the first name is taken.
    first = std::move(before);
    in_task([] {
        first();
        newtask(0, 0, [](char *) {
            while (!done) {
                wdelay(55);
                pass(1, 1);
            }
        }, "Clock");
        for (int i = 0; i < count; i++) {
            std::string name = uniqname(0);
            taken.push_back({name, now_utc()});
        }
        done = true;
        // Gives the clock task a turn to see done and leave its loop before this task ends.
        wdelay(55);
    }, [] { cfg.pcisutc = 1; });
    return taken;
}

TEST_F(Names, ThirtySeventhNameWaitsForTheNextPeriod)
{
    // 12:07:44 is the first second of period "3Q", so all four seconds lie ahead and the 37th name
    // cannot come before start + 4.
    uint32_t start = at(2005, 3, 6, 12, 7, 44);
    set_clock(start);
    std::vector<Taken> names = take_names(37);
    ASSERT_EQ(names.size(), 37u);
    // The counter is one digit from 0 to Z, which makes 36 names for each period.
    EXPECT_EQ(names[35].name, "F36C3QZ");
    EXPECT_EQ(names[35].when, start) << "36 names without a wait";
    // The 37th waited for the clock's next period and took its first name.
    EXPECT_GE(names[36].when, start + 4);
    EXPECT_GT(names[36].name, names[35].name);
    EXPECT_EQ(names[36].name.back(), '0');
    EXPECT_GE(name_period_time(names[36].name.c_str()), start + 4);
    EXPECT_LE(name_period_time(names[36].name.c_str()), names[36].when);
}

// A burst never runs ahead of the clock: each name's period has begun when it
// is taken, so no listing shows a time to come.
TEST_F(Names, ABurstStaysUniqueSortedAndNeverAheadOfTheClock)
{
    set_clock(at(2025, 11, 30, 23, 59, 30));   // the burst runs over midnight
    // At 36 names a period, 500 names need 14 periods, or 13 waits. Starting in the period of
    // 23:59:28 the last one begins at 00:00:20. The day digit falls from U (30) to 1 there, but
    // the month digit before it rises from B to C, so the order holds.
    std::vector<Taken> names = take_names(500);
    std::set<std::string> unique;
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(names[i].name.size(), 7u);
        unique.insert(names[i].name);
        EXPECT_LE(name_period_time(names[i].name.c_str()), names[i].when) << names[i].name;
        if (i) {
            EXPECT_LT(names[i - 1].name, names[i].name);
        }
    }
    EXPECT_EQ(unique.size(), names.size());
    EXPECT_EQ(names.back().name.substr(0, 3), "ZC1");   // 1 December
}

// The names stored before a restart (the newest found at start) may lie ahead
// of the clock: the series goes on after them, at most as far ahead as they
// were, and waits only when that lead is used; the clock catches it up.
TEST_F(Names, ASeriesStartingAheadGoesOnAfterTheNewestName)
{
    uint32_t start = at(2005, 3, 6, 12, 0, 0);
    set_clock(start);
    // The first period has only the counters B to Z left, 25 names. The other 119 need four more
    // periods, so the series has to wait for the clock before it is through.
    std::vector<Taken> names = take_names(36 * 4, [] {
        uniqname_after("F36C0AA");   // 12:00:40, counter 10: ten seconds ahead of the clock
        uniqname_after("F36C09Z");   // older: changes nothing
    });
    ASSERT_EQ(names.size(), 36u * 4);
    EXPECT_EQ(names[0].name, "F36C0AB");
    EXPECT_EQ(names[0].when, start);
    for (size_t i = 1; i < names.size(); i++)
        EXPECT_LT(names[i - 1].name, names[i].name);
    // The 40 is the lead given by the period digits "0A": 10 periods of 4 seconds after 12:00:00.
    for (const Taken &t : names)
        EXPECT_LE(name_period_time(t.name.c_str()), t.when + 40) << "never further ahead than at the start";
    // The last periods were taken at the pace of the clock.
    EXPECT_GE(names.back().when, start + 4);
}

// A clock set back (a restart on an earlier clock) never puts a new name
// before one taken earlier.
TEST_F(Names, ClockSetBackKeepsTheOrder)
{
    set_clock(at(2005, 3, 6, 12, 0, 0));
    cfg.pcisutc = 1;
    std::string last;
    // Fewer than 36 names, so none of the calls has to wait, and the period still has room for the
    // one taken after the restart: the last is "F36C00T", the next "F36C00U".
    for (int i = 0; i < 30; i++)
        last = uniqname(0);
    uniqname_reset();                      // a restart
    set_clock(at(2005, 3, 6, 11, 0, 0));   // an hour back
    uniqname_after(last.c_str());
    std::string next = uniqname(0);
    EXPECT_GT(next, last);
    EXPECT_EQ(next.substr(0, 6), last.substr(0, 6));
}

// "New since" judged by names: only the 4-second period counts, never the
// counter of a name nor that of the names taken last; a name's period reads
// back as a time, where f2time takes the counter for the seconds.
TEST_F(Utils, NewSinceComparesTheNamePeriod)
{
    set_clock(at(2005, 3, 6, 12, 7, 45));
    cfg.pcisutc = 1;
    // A counter other than 0 makes a mistake visible: if the limit were built as "F36C3P4", the
    // name "F36C3P0" of the same period would wrongly count as older.
    for (int i = 0; i < 5; i++)
        uniqname(0);   // the counter now stands at 4
    uint32_t since = at(2005, 3, 6, 12, 7, 41);   // the period "F36C3P", 12:07:40 to 12:07:43
    const struct {
        const char *name;
        bool older;
    } names[] = {{"F36C3P0", false}, {"F36C3PZ", false}, {"F36C3Q0", false}, {"F36C3OZ", true}, {"E36C3P0", true}};
    for (const auto &n : names) {
        EXPECT_EQ(name_older(n.name, since), n.older) << n.name;
        // A limit of 0 means no limit, so no name is older.
        EXPECT_FALSE(name_older(n.name, 0)) << n.name;
    }
    const struct {
        uint32_t t, since;
        bool older;
    } times[] = {
        {at(2005, 3, 6, 12, 7, 40), since, false}, {at(2005, 3, 6, 12, 7, 39), since, true},
        {at(2005, 3, 6, 12, 9, 0), since, false},  {0, since, true},
        {at(2005, 3, 6, 12, 7, 39), 0, false},
    };
    for (const auto &t : times)
        EXPECT_EQ(time_older(t.t, t.since), t.older) << t.t << " " << t.since;
    EXPECT_EQ(uniqname(0), std::string("F36C3Q5")) << "no name was taken by the comparisons";
    // "3P" is 3 * 30 + 25 = 115 periods, or 460 seconds: 12:07:40. f2time takes only the minute
    // from these digits and puts the counter 7 in place of the seconds.
    EXPECT_EQ(name_period_time("F36C3P7"), at(2005, 3, 6, 12, 7, 40));
    EXPECT_EQ(f2time("F36C3P7"), at(2005, 3, 6, 12, 7, 7));
    EXPECT_EQ(name_period_time("f36c3a0"), at(2005, 3, 6, 12, 6, 40));
    EXPECT_EQ(name_period_time("F36C3QZ"), at(2005, 3, 6, 12, 7, 44));
}

TEST_F(Utils, NamesAfter2025KeepTheirOrderAndReadBack)
{
    set_clock(at(2026, 12, 17, 10, 0, 0));
    cfg.pcisutc = 1;
    std::string first = uniqname(0);
    // "[" is digit 36 and stands for 1990 + 36 = 2026; C is December, H the 17th and A ten
    // o'clock.
    EXPECT_EQ(first, "[CHA000");
    EXPECT_EQ(f2time(first.c_str()), at(2026, 12, 17, 10, 0, 0));

    // Given times use the current counter (0 here).
    std::vector<std::string> byyear;
    for (int y : {2024, 2025, 2026, 2027, 2028, 2029, 2030, 2031, 2032})
        byyear.push_back(uniqname(at(y, 6, 1, 8, 30, 20)));
    EXPECT_EQ(byyear[1][0], 'Z');
    EXPECT_EQ(byyear[2][0], '[');
    EXPECT_EQ(byyear[3][0], ']');
    EXPECT_TRUE(std::is_sorted(byyear.begin(), byyear.end()));
    for (size_t i = 0; i < byyear.size(); i++) {
        std::string lower = byyear[i];
        // tolower leaves the brackets and braces alone, so the year digits after Z reach f2time
        // unchanged.
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        EXPECT_EQ(f2time(lower.c_str()), f2time(byyear[i].c_str())) << byyear[i];
        EXPECT_EQ(ltime(f2time(byyear[i].c_str())).tm_year + 1900, 2024 + (int)i) << byyear[i];
    }
    // "{" and "[" differ only in bit 0x20. Folding case by clearing that bit would read this 2030
    // name as 2026.
    EXPECT_EQ(ltime(f2time("{110000")).tm_year + 1900, 2030);
}

TEST_F(Utils, NamesSortInTimeOrder)
{
    std::vector<std::string> names;
    // 421 seconds are 105 periods and one second, so each name falls in a period of its own and
    // moves through the four seconds of a period. With given times the counter does not advance;
    // the names differ only by their periods.
    for (uint32_t t = at(2025, 12, 31, 20); t < at(2026, 1, 1, 4); t += 421)
        names.push_back(uniqname(t));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // The names serve as file names, so no digit may be a path separator, a dot or a blank.
    for (auto &n : names)
        for (char c : n)
            EXPECT_TRUE(c != '/' && c != '\\' && c != '.' && c != ' ') << n;
}

TEST_F(Utils, BadNamesAreProgramErrors)
{
    // Outside a task the level-3 trace only reports; the name is read cut to 8.
    EXPECT_EQ(f2time("F36C3Q3XYZ"), at(2005, 3, 6, 12, 7, 3));
    EXPECT_STREQ(lasttrace, "#F f2time: F36C3Q3X too long");
    f2time(" F36C3Q");
    EXPECT_STREQ(lasttrace, "#F f2time:  F36C3Q too long");
}

// --- routing line -------------------------------------------------------------------------------------

TEST_F(Utils, OwnRoutingLineFitsSeventyThreeCharacters)
{
    set_clock(at(2005, 3, 6, 13, 5, 0));
    cfg.pcisutc = 1;
    std::string addr = "DB0ABC.#ABC.DEU.EU" + std::string(21, 'X');
    ASSERT_EQ(addr.size(), 39u);
    std::string header(50, 'h');
    header.replace(0, 5, "Quorv");
    strcpy(cfg.boxaddress, addr.c_str());
    strcpy(cfg.boxheader, header.c_str());
    std::string line = rline_make(1);
    // The fixed start has 17 characters, the address 39, " [Quorv] " 9 and the version 8, which
    // makes 73. Only five characters are left for the header text, so it gives way while the
    // address stays whole.
    EXPECT_EQ(line, "R:050306/1305z @:" + addr + " [Quorv] QVRL1.06");
    EXPECT_EQ(line.size(), 73u);
    // The shortening is done on a copy, boxheader_cut; the configured text stays complete for a
    // shorter address.
    EXPECT_EQ(cfg.boxheader, header);
    EXPECT_STREQ(boxheader_cut, "Quorv");

    strcpy(cfg.boxaddress, "DB0TST.#BAY.DEU.EU");
    strcpy(cfg.boxheader, "Quorvel");
    session_t s{};
    s.lifetime = 30;
    strcpy(s.bid, "123_DB0TST");
    cursession = &s;
    // The lifetime of the current session is added with three digits. The form for 0 carries the
    // message's bid instead and leaves out the header, the version and the lifetime.
    EXPECT_STREQ(rline_make(1), "R:050306/1305z @:DB0TST.#BAY.DEU.EU [Quorvel] QVRL1.06 LT:030");
    EXPECT_STREQ(rline_make(0), "R:050306/1305z @:DB0TST.#BAY.DEU.EU $:123_DB0TST");
    // Without a session there is no lifetime to add, and the pointer must not outlast the local s.
    cursession = nullptr;
    EXPECT_STREQ(rline_make(1), "R:050306/1305z @:DB0TST.#BAY.DEU.EU [Quorvel] QVRL1.06");

    cfg.pcisutc = 0;   // local time on the PC clock: the line still carries UTC
    set_clock(at(2005, 3, 6, 14, 5, 0));
    EXPECT_STREQ(rline_make(1), "R:050306/1305z @:DB0TST.#BAY.DEU.EU [Quorvel] QVRL1.06");
}

TEST(RoutingLine, TimeOfAStamp)
{
    struct Case {
        const char *line;
        uint32_t t;
    };
    // 0 stands for a stamp that cannot be read: month 13, day 0, year 00, hour 25, a letter among
    // the digits, a wrong separator or a line that ends too early. The "z" may be missing, but a
    // blank has to follow the time. Year 99 is read as 1999 and 05 as 2005.
    const Case cases[] = {
        {"R:050306/1405z @:DB0TST.#BAY.DEU.EU", 1110117900},
        {"R:050306/1405 @:DB0TST", 1110117900},
        {"R:991231/2359z @:X", at(1999, 12, 31, 23, 59)},
        {"R:051306/1405z @:X", 0},
        {"R:050300/1405z @:X", 0},
        {"R:000306/1405z @:X", 0},
        {"R:050306-1405z @:X", 0},
        {"R:050306/1405zz@:X", 0},
        {"R:05a306/1405z @:X", 0},
        {"R:050306/2505z @:X", 0},
        {"R:050306/14", 0},
        {"", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(rline_time(c.line), c.t) << c.line;
}

TEST(RoutingLine, BoxOfALine)
{
    struct Case {
        const char *line, *bbs;
    };
    // The box name follows "@:", a bare "@" or "&:" and ends at the next blank. Null comes back
    // when the mark or the name is missing or the line does not begin with "R:".
    const Case cases[] = {
        {"R:050306/1405z @:DB0TST.#BAY.DEU.EU [Quorvel] QVRL1.06", "DB0TST.#BAY.DEU.EU"},
        {"R:050306/1405z @DB0ABC", "DB0ABC"},
        {"R:050306/1405z &:DB0XYZ", "DB0XYZ"},
        {"R:050306/1405z @:", nullptr},
        {"R:050306/1405z DB0XYZ", nullptr},
        {"X:050306/1405z @:DB0XYZ", nullptr},
    };
    for (auto &c : cases) {
        const char *got = rline_bbs(c.line);
        if (c.bbs)
            EXPECT_STREQ(got, c.bbs) << c.line;
        else
            EXPECT_EQ(got, nullptr) << c.line;
    }
    std::string longbox = "R:050306/1405z @:" + std::string(60, 'B');
    // Held to 39 characters, the same length as the longest address used for the own line above.
    EXPECT_EQ(strlen(rline_bbs(longbox.c_str())), 39u);
}

// --- 7PLUS ----------------------------------------------------------------------------------------------------

TEST(SevenPlus, HeaderAndCodeLines)
{
    std::string code;
    // The 64 characters from 0x30 to 0x6F fill the data part of a code line; three check
    // characters follow it.
    for (int c = 0x30; c <= 0x6F; c++)
        code += (char)c;
    ASSERT_EQ(code.size(), 64u);
    std::string good = code + "\x22\x44\x21";
    // Differs from the good line only in its last character, so only the check can refuse it.
    std::string bad = code + "\x22\x44\x22";
    std::string header = std::string(62, 'x') + "\xB0\xB1\xB2";
    struct Case {
        std::string line;
        int kind;
    };
    // A header is known by the three bytes at positions 62 to 64, a code line by a check that
    // fits. Up to 71 characters pass, so a few trailing ones do no harm. Lines of 65 or 66
    // characters are the edge: long enough for a header, too short for all three check characters.
    const Case cases[] = {
        {std::string(63, 'x'), 0},
        {header, 2},
        {header + std::string(6, 'y'), 2},
        {good, 1},
        {good + "abcd", 1},
        {bad, 0},
        {code + "\x22", 0},              // 65 characters: no check value to read
        {std::string(65, 'x'), 0},
        {code + "\x22\x44", 0},
        {header + std::string(7, 'y'), 0},   // 72 characters
        {std::string(62, 'x') + "\xB0\xB1", 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(check7plus(cases[i].line.c_str()), cases[i].kind) << "case " << i;
}
} // namespace
