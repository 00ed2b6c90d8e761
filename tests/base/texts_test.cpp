// Language texts: the default speech.qvl, the language of a call, reading the
// texts of a file (escapes, ends, short and damaged files), the fallbacks to
// GB and DL, the short code, unloading unused languages and the bad input of
// speech.qvl and msg/.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/textfields.h"
#include "base/texts.h"
#include "kernel/session.h"
#include "kernel/kernel_fixture.h"

namespace {
// Follows language texts from the files on disk to the string a caller gets. Most tests write
// speech.qvl or files under msg/, then call the lookup functions inside a task and compare results
// carried out in statics, often with the trace log as a second witness. The user's speech field
// selects the language; a test that changes it between two lookups sets the session's msgver to 0
// first, or relies on msg_dealloc(1) having rebuilt the list. The file reader and the formatter
// are also tested directly, without a task.
class Texts : public TaskTest {};

// Binary mode keeps LF and CR LF exactly as given, which the reader tests depend on. A failed open
// ends only this helper, not the calling test.
void write_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// A language file of n texts "<tag> <number>", LF line ends.
void write_lang(const std::string &name, const std::string &tag, int n, const std::string &descr = "Test language")
{
    // The description line comes first and does not count as a text. Text i ends in its own
    // number, so a lookup that is off by one shows at once: text 3 of tag DL reads "DL 3".
    std::string s = descr + "\n";
    for (int i = 0; i < n; i++)
        s += "\"" + tag + " " + std::to_string(i) + "\"\n";
    write_file("msg/" + name, s);
}

// Every trace line (the trace level is 0 in these tests).
std::string syslog() { return read_file("trace/syslog_r.qvl"); }

// The first word of a line is the language code, the rest are call prefixes; the last lines have a
// code and no prefixes. One test compares the whole file with this, CR LF included, so a change to
// the built-in default has to be made here too.
const char *const ham_default =
    "GB A EI G K M N VE VK W\r\n"
    "CT CS CT CU PY\r\n"
    "DL DB DC DD DEU DF DG DH DJ DK DL DM DN DO OE HB IN3 IW3\r\n"
    "EA EA EB EC ED XE LU CE\r\n"
    "FF F ON 3A 3C VE2 VA2 VE9 T\r\n"
    "HA HA HG\r\n"
    "HRV 9A T9 Z3\r\n"
    "I I HV\r\n"
    "JA JA JD JE JF JG JH JI JK JL JM JN JO JP JQ JR JS 7K 7L 7M 7N 8J 8K 8L 8M 8N\r\n"
    "LX LX\r\n"
    "NL PD PE PA PB PI\r\n"
    "OK OK\r\n"
    "OM OM\r\n"
    "PL SN SO SP SQ SR 3Z HF\r\n"
    "RUS R U EW EX EY EZ\r\n"
    "S5 S5 SVN SI\r\n"
    "TA TA\r\n"
    "TRK\r\nBAD\r\nBAY\r\nBW\r\nKL\r\nPF\r\nDLA\r\n";

TEST_F(Texts, MissingSpeechFileGetsTheDefaultOfTheCallFormat)
{
    struct Case {
        int callformat;
        const char *first, *last, *traced;
    };
    static const Case cases[] = {
        {0, "GB A EI G K M N VE VK W\r\n", "TA TA\r\nTRK\r\n", "speech.qvl (ham) created"},
        {1, "GB AUS UK ENG SCO USA\r\n", "TA TUR\r\nTRK\r\n", "speech.qvl (cb) created"},
    };
    for (const Case &c : cases) {
        static int format;
        format = c.callformat;
        // The default is written only when the file is missing. Without this the second round
        // would find the file left by the first.
        unlink("speech.qvl");
        run([](char *) {
            // Has to be set before msg_search, which picks the ham or the cb list by it.
            cfg.callformat = (int16_t)format;
            msg_search();
            finish();
        });
        std::string file = read_file("speech.qvl");
        // Position 0 means that the file begins with this line.
        EXPECT_EQ(file.find(c.first), 0u) << c.callformat;
        EXPECT_NE(file.find(c.last), std::string::npos) << c.callformat;
        EXPECT_NE(file.find("PF\r\nDLA\r\n"), std::string::npos);
        EXPECT_NE(syslog().find(std::string("#S msg_search: ") + c.traced), std::string::npos) << syslog();
        if (c.callformat == 0) {
            EXPECT_EQ(file, ham_default);
        }
        fresh_kernel();
    }
}

TEST_F(Texts, LanguageOfACallByItsLongestListedPrefix)
{
    write_lang("messages.dl", "DL", 190);
    write_lang("messages.hrv", "HRV", 190);
    struct Case {
        const char *call, *code;
    };
    static const Case cases[] = {
        {"DL1ABC", "DL"}, {"dl1abc", "DL"}, {"9A2ABC", "HRV"}, {"G4XYZ", "GB"},
        {"XX1ABC", "??"}, {"D", "??"},      // " D" is no whole word of any list
        {"OE3ABC", "DL"},
    };
    static std::vector<std::string> got;
    // A static outlives the test, so results of an earlier run in the same process are removed
    // first.
    got.clear();
    run([](char *) {
        for (const Case &c : cases)
            got.push_back(msg_calllang(c.call));
        finish();
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].code) << cases[i].call;
}

TEST_F(Texts, ReadingTextsOfAFile)
{
    struct Case {
        std::string line, text;
    };
    // A text starts at a quote and ends at the next unescaped one, at a control character other
    // than ESC, or at the line end. The last row is longer than a text may be: of 250 letters 197
    // are kept, and the rest must not turn up as the next text.
    const Case cases[] = {
        {"\"a\\\"b\\\\c\\nd\"", "a\"b\\c\nd"},
        {"\"ab\\\\\" tail", "ab\\\" tail"},        // an escaped backslash before the quote keeps it
        {"\"bell\\a cr\\r\"", "bell\a cr\r"},
        {"\"x\\q\"", "x\\q"},                     // an unknown escape keeps its backslash
        {"\"esc\x1b[1m ok\"", "esc\x1b[1m ok"},   // ESC may stand in a text
        {"\"tab\there\"", "tab"},                 // another control character ends it
        {"\"no end", "no end"},
        {"\"\"", ""},
        {"\"" + std::string(250, 'w') + "\"", std::string(197, 'w')},
    };
    // None of these lines begins with a quote, so the first read has to pass over all of them.
    std::string file = "; a comment line\n\nnot a text\n";
    for (const Case &c : cases)
        file += c.line + "\r\n";
    write_file("texts.txt", file);
    FILE *f = fopen("texts.txt", "rb");
    ASSERT_NE(f, nullptr);
    char buf[MSGLINE + 1];
    for (const Case &c : cases) {
        int n = msg_readtext(buf, f);
        EXPECT_EQ(std::string(buf), c.text) << c.line;
        // The count includes the terminating zero. An empty text therefore gives 1 and stays
        // distinct from the 0 at the end of the file.
        EXPECT_EQ(n, (int)c.text.size() + 1) << c.line;
    }
    EXPECT_EQ(msg_readtext(buf, f), 0);
    fclose(f);
}

TEST_F(Texts, MissingTextsReadAsUnderscore)
{
    // Numbers 0 to 187 exist in the file; 188 and 189 are valid numbers without a text, and the
    // log counts these two as missing. 190 and -1 are outside the range, yet read as the same
    // underscore.
    write_lang("messages.gb", "GB", 188);
    static std::string t0, t187, t188, t189, tbad, tneg;
    run([](char *) {
        t0 = ms(0);
        t187 = ms(187);
        t188 = ms(188);
        t189 = ms(189);
        tbad = ms(190);
        tneg = ms(-1);
        finish();
    });
    EXPECT_EQ(t0, "GB 0");
    EXPECT_EQ(t187, "GB 187");
    EXPECT_EQ(t188, "_");
    EXPECT_EQ(t189, "_");
    EXPECT_EQ(tbad, "_");
    EXPECT_EQ(tneg, "_");
    EXPECT_NE(syslog().find("#S msg_load: GB: 2 lines missing"), std::string::npos) << syslog();
    EXPECT_NE(syslog().find("#R msg_load: GB: 188 lines"), std::string::npos);
}

TEST_F(Texts, TheBlockHoldsWhateverTheFileDecodesTo)
{
    // LF-only lines without closing quotes and an empty description: much
    // more text than "file length less 570" would leave room for.
    std::string s = "\n";
    // The texts are 0 to 6 letters long, 567 letters in all. The file has 948 bytes: those
    // letters, a quote and a line feed for each of the 190 texts, and the empty first line. Less
    // 570 that leaves 378, too little even for the letters alone.
    for (int i = 0; i < 190; i++)
        s += "\"" + std::string(i % 7, 'q') + "\n";
    write_file("msg/messages.gb", s);
    static std::vector<std::string> got;
    got.clear();
    run([](char *) {
        for (int i = 0; i < 190; i++)
            got.push_back(ms(i));
        finish();
    });
    for (int i = 0; i < 190; i++)
        EXPECT_EQ(got[i], std::string(i % 7, 'q')) << i;
    const langentry *l = msg_lang(msg_langindex("GB"));
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->descr, " GB") << "an empty description shows the code";
}

TEST_F(Texts, UsersLanguageElseGBElseDL)
{
    struct Case {
        const char *speech;
        std::vector<const char *> files;
        const char *text0;
    };
    // FF has no file in any row, so it shows the fallback: GB first, and DL only when GB is
    // missing too. The second row shows that the code in the user's field may be in small letters.
    static const Case cases[] = {
        {"DL", {"messages.gb", "messages.dl"}, "DL 0"},
        {"dl", {"messages.gb", "messages.dl"}, "DL 0"},
        {"FF", {"messages.gb", "messages.dl"}, "GB 0"},
        {"FF", {"messages.dl"}, "DL 0"},
        {"", {"messages.dl", "MESSAGES.GB"}, "GB 0"},   // a name found in capitals works
    };
    for (const Case &c : cases) {
        static const Case *cur;
        static std::string got;
        cur = &c;
        // All three names are removed so that a row sees only its own files. Where file names are
        // case-sensitive, the one in capitals is a separate file.
        unlink("msg/messages.gb");
        unlink("msg/messages.dl");
        unlink("msg/MESSAGES.GB");
        // "messages." has 9 characters, so the rest is the language code; whatever is not "dl"
        // gets the tag GB.
        for (const char *f : c.files)
            write_lang(f, std::string(f).substr(9) == "dl" ? "DL" : "GB", 190);
        run([](char *) {
            setfield(curuser->speech, cur->speech);
            got = ms(0);
            finish();
        });
        EXPECT_EQ(got, c.text0) << c.speech << " " << c.files.size();
        fresh_kernel();
    }
}

TEST_F(Texts, WithoutGBAndDLTheFirstTextEndsTheProgram)
{
    // The statement runs in a child process, because ms ends the program when neither GB nor DL
    // can be loaded; a file for FF alone does not help. The child's trace file stays on disk,
    // where the check below reads it.
    EXPECT_EXIT(
        {
            unlink("msg/messages.gb");
            write_lang("messages.ff", "FF", 190);
            ms(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(syslog().find("#A ms: no msg file ('msg/messages.gb' must exist)"), std::string::npos) << syslog();
}

TEST_F(Texts, ShortCodeFromTheParenthesesElseTheUsersCode)
{
    // Only the DL line has a short code in parentheses. FF has none and gives its own code, and a
    // user without a language gets that of GB.
    write_file("speech.qvl", "GB G M ; English\r\nDL DB DK (DEU) DL\r\nFF F\r\n");
    write_lang("messages.dl", "DL", 190);
    write_lang("messages.ff", "FF", 190);
    static std::string dl, ff, none;
    run([](char *) {
        setfield(curuser->speech, "DL");
        dl = ms(MSGSHORT);
        setfield(curuser->speech, "FF");
        // The session remembers the language it chose. Without this reset the new speech field
        // would not be looked at and the answer would still be that of DL.
        cursession->msgver = 0;
        ff = ms(MSGSHORT);
        setfield(curuser->speech, "");
        cursession->msgver = 0;
        none = ms(MSGSHORT);
        finish();
    });
    EXPECT_EQ(dl, "DEU");
    EXPECT_EQ(ff, "FF");
    EXPECT_EQ(none, "GB");
}

TEST_F(Texts, UnusedLanguageIsDroppedAndReloadsTheSameTexts)
{
    static std::string before, after;
    static bool loaded_before, dropped, kept_early;
    run([](char *) {
        before = ms(89);
        int gb = msg_langindex("GB");
        loaded_before = msg_lang(gb)->texts != nullptr;
        // 3000 ticks after its last use the language must still be loaded, and 300 ticks later it
        // must be gone, so the limit lies between 3000 and 3300. Looking at the entry with
        // msg_lang must not count as a use, or the second call would keep it.
        ticks_advance(3000);
        msg_dealloc(0);
        kept_early = msg_lang(gb)->texts != nullptr;
        ticks_advance(300);
        msg_dealloc(0);
        dropped = msg_lang(gb)->texts == nullptr;
        // The entry stays in the list without its texts, and this lookup loads them again from the
        // file.
        after = ms(89);
        finish();
    });
    EXPECT_TRUE(loaded_before);
    EXPECT_TRUE(kept_early);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(after, before);
    EXPECT_EQ(before, "Invalid date (day.month.year).\n");
    EXPECT_NE(syslog().find("#R msg_dealloc: GB remove"), std::string::npos);
}

TEST_F(Texts, ReloadRebuildsTheList)
{
    static int before, after;
    static std::string text;
    run([](char *) {
        before = msg_languages(1);
        // Makes the session settle on GB before the list changes. The later lookup has to give DL
        // without a reset of msgver, so the rebuild must also undo that choice.
        ms(0);
        write_lang("messages.dl", "DL", 190);
        // With 1 the whole list is rebuilt, which brings in the file just written; with 0 only
        // unused texts are dropped.
        msg_dealloc(1);
        after = msg_languages(1);
        setfield(curuser->speech, "DL");
        text = ms(3);
        finish();
    });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 2);
    EXPECT_EQ(text, "DL 3");
    EXPECT_NE(syslog().find("#R msg_dealloc: new messages"), std::string::npos);
}

TEST_F(Texts, BadSpeechFileAndLanguageFilesAreReported)
{
    std::string speech = "; languages\r\nGB G M\r\n\r\n   ; only a comment\r\nDL DB DL\r\n";
    // With GB and DL this makes 42 languages, two more than fit.
    for (int i = 0; i < 40; i++)
        speech += "X" + std::to_string(i) + "\r\n";
    write_file("speech.qvl", speech);
    write_lang("messages.dl", "DL", 190, "Deutsch");
    // This name and the next one must not become languages; the listing is searched for both codes
    // at the end.
    write_lang("messages.bak", "BAK", 190);
    write_lang("messages.1ab", "BAD", 190);
    write_lang("messages.hrv", "HRV", 190, "  hrvatski  ");
    // Together with the files for GB, DL and HRV these 40 make 43, so the limit on files is passed
    // as well.
    for (int i = 0; i < 40; i++)
        write_lang("messages.z" + std::to_string(10 + i), "Z", 1);
    static std::string listing;
    static int count, limit, dl, hrvexists, emptyexists;
    run([](char *) {
        screen_open();
        count = msg_languages(1);
        limit = msg_languages(0);
        dl = msg_langexists("dl");
        hrvexists = msg_langexists("HRV");
        emptyexists = msg_langexists("");
        msg_showlang();
        listing = screen_take();
        finish();
    });
    std::string log = syslog();
    EXPECT_NE(log.find("speech.qvl has corrupt format, line 3"), std::string::npos) << log;
    EXPECT_NE(log.find("speech.qvl has corrupt format, line 4"), std::string::npos);
    EXPECT_EQ(count_of(log, "corrupt format"), 2) << "a line beginning with ';' is no fault";
    EXPECT_NE(log.find("#S msg_search: HRV not defined in speech.qvl"), std::string::npos);
    // One report for each of the two lists, although more than one entry is too many in both.
    EXPECT_EQ(count_of(log, "too many languages"), 2) << "speech lines and files past 40";
    EXPECT_EQ(count, 40);
    EXPECT_EQ(limit, 40);
    EXPECT_EQ(dl, 1);
    EXPECT_EQ(hrvexists, 1);
    EXPECT_EQ(emptyexists, 0);
    std::vector<std::string> lines = lines_of(listing);
    ASSERT_GE(lines.size(), 3u);
    // The listing is ordered by code and shows descriptions in capitals. The brackets hold the
    // prefixes without the code itself: the line "DL DB DL" gives "( DB DL )".
    EXPECT_EQ(lines[0], " DL:  DEUTSCH ( DB DL )");
    EXPECT_EQ(lines[1], " GB:  ENGLISH ( G M )");
    EXPECT_EQ(lines[2], "HRV:    HRVATSKI ( NONE )") << "leading blanks of the description stay";
    EXPECT_EQ(listing.find("BAK"), std::string::npos);
    EXPECT_EQ(listing.find("1AB"), std::string::npos);
}

// Formatting fills what fits and prints the rest as it stands: a text from a
// damaged or hostile file never reads an argument that is not there.
TEST(TextFormat, FieldsFilledWhenTheyFitTheArguments)
{
    const msarg one_text[] = {msarg::text("all")};
    const msarg num_text[] = {msarg::number(-7), msarg::text("TEST")};
    const msarg big[] = {msarg::unumber(4000000000u)};
    const msarg letter[] = {msarg::character('@'), msarg::text("DB0ABC")};
    // Filling is all or nothing. If one field lacks an argument or has the wrong kind, the whole
    // text comes back unchanged, even its "%%". Spare arguments do no harm. Width and precision
    // work as in printf: -7 in "%-4d" becomes "-7  ", and 4000000000 in "%04lx" gives all eight
    // digits, because a width is only a minimum.
    struct Case {
        const char *text;
        const msarg *args;
        int n;
        const char *out;
    } cases[] = {
        {"%s of 100%%", one_text, 1, "all of 100%"},
        {"%d%% of %s, %s %n", one_text, 1, "%d%% of %s, %s %n"},   // more fields than arguments
        {"%d lines", one_text, 1, "%d lines"},                     // a number field given a text
        {"%s", num_text, 2, "%s"},                                 // a text field given a number
        {"nothing", num_text, 2, "nothing"},                       // fields may be left out
        {"%-4d|%5.5s|", num_text, 2, "-7  | TEST|"},
        {"%u and %i", num_text, 1, "%u and %i"},
        {"%u", big, 1, "4000000000"},                              // no sign wraps
        {"%d", big, 1, "4000000000"},
        {"%04lx", big, 1, "ee6b2800"},
        {"%c%s", letter, 2, "@DB0ABC"},
        {"%s%c", letter, 2, "%s%c"},
        {"%9999999s", one_text, 1, "%9999999s"},                   // no field needs that width
        {"%*s", one_text, 1, "%*s"},
        {"100%", one_text, 1, "100%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ms_format(c.text, c.args, c.n), c.out) << c.text;
}

// Every text of the shipped English file takes exactly the fields its call
// gives (the compiler holds each call to the table).
TEST(TextFormat, EnglishTextsTakeTheFieldsOfTheirCalls)
{
    FILE *f = fopen(QV_MSG_GB, "rb");
    ASSERT_NE(f, nullptr);
    char buf[MSGLINE + 1];
    int n = 0;
    // The count is tested before reading, so no text is consumed once MSGTEXTS are read. The read
    // after the loop can then tell whether the file holds one more.
    while (n < MSGTEXTS && msg_readtext(buf, f)) {
        char kinds[32];
        EXPECT_TRUE(ms_kinds(buf, kinds, sizeof kinds)) << "text " << n << ": " << buf;
        // A translator's change to the fields of a text, or a changed table entry, fails here with
        // the number of the text.
        EXPECT_STREQ(kinds, ms_fields[n]) << "text " << n << ": " << buf;
        n++;
    }
    EXPECT_EQ(n, MSGTEXTS);
    EXPECT_EQ(msg_readtext(buf, f), 0) << "more texts than " << MSGTEXTS;
    fclose(f);
}
} // namespace
