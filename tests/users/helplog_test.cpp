// HELP with its index file, the log book lines written at logout and LOG's
// listing and summary. Texts show their number ("[158]") and arguments.
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "base/datetime.h"
#include "base/texts.h"
#include "kernel/kernel_fixture.h"
#include "kernel/session.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "users/cmd.h"
#include "users/help.h"
#include "users/logbook.h"
#include "users/session_home.h"
#include "users/user.h"

namespace {
// The channel given to the test task's curtask and also read back by cmd; the two must agree, or
// the output collected would not be the session's.
constexpr int CH = 6;
// run takes a plain function pointer, which cannot capture, so the work of a test is parked here
// and trampoline calls it.
std::function<void()> body;
void trampoline(char *)
{
    // A failed ASSERT inside body leaves only that lambda, so schedstop is set in that case too.
    body();
    schedstop = 1;
}
// Carried from one link_since call to the next within a test. SetUp empties it, so that no test
// starts with what an earlier one collected.
std::string taken;

// Writes a message file in which text n is just "[n]", so a test can tell which text was sent
// without knowing its wording. Text 64 also shows a number and text 158 two strings, which is how
// "[158]READ NONE" comes about.
void language()
{
    FILE *f = fopen("msg/messages.gb", "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "English\n");
    // The formats for 64 and 158 are passed as arguments, so their percent signs reach the file
    // unexpanded. The doubled backslash likewise puts a backslash and an n into the file, not a
    // line break.
    for (int n = 0; n < MSGTEXTS; n++)
        fprintf(f, "\"[%d]%s\\n\"\n", n, n == 64 ? "%d" : n == 158 ? "%s %s" : "");
    fclose(f);
}

// Two backslashes open a topic, a dot joins a subtopic to its topic and an equals sign makes an
// alias. X and Y name each other, which gives the loop that one of the HELP cases has to get out
// of.
const char HELPTEXT[] = "\\\\HELP\nHelp on help.\n\\\\READ\nRead messages.\n\\\\READ.ALL\nRead all of them.\n"
                        "\\\\R=READ\n\\\\X=Y\n\\\\Y=X\n\\\\LIST\nList line 1\nList line 2\n";

class HelpLog : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        l2fake_reset();
        language();
        msg_reset();
        mkdir("log", 0755);
        write_text("msg/help.gb", HELPTEXT);
        taken.clear();
    }
    // Runs fn as a logged-in user inside a task. The output variables of the tests are static so
    // that lambdas without captures can fill them; the checks follow once run has returned.
    static void in_session(const char *call, std::function<void()> fn)
    {
        // Static, so the lambda stored in body can read it without capturing it.
        static std::string c;
        c = call;
        body = [fn] {
            curtask->channel = CH;
            curtask->inkind = curtask->outkind = IO_LINK;
            userinit();
            // Holds a call of up to seven characters; snprintf cuts a longer one.
            char cc[8];
            snprintf(cc, sizeof cc, "%s", c.c_str());
            ASSERT_EQ(loaduser(cc, &cursession->user, 1), 1);
            saveuser(&cursession->user);
            setfield(cursession->call, cc);
            // This uplink is what the log lines show after "via" unless a test sets another.
            setfield(cursession->uplink, "test");
            cursession->login_time = now_utc();
            fn();
        };
        run(trampoline);
    }
    // Returns only what this command sent, as taken marks what was fetched before. Commands whose
    // result is ignored must go through here too, or their output would turn up in the next
    // result.
    static std::string cmd(const char *line)
    {
        usercmd(line, 1);
        return link_since(CH, taken);
    }
};

TEST_F(HelpLog, TopicsAliasesSubtopicsAndUnknown)
{
    struct Case {
        const char *line, *want, *not_want;
    };
    // "::" as the unwanted text means that no heading may appear, so the topic was not found. Text
    // 158 then names the topic and the subtopic, with "*" standing in when no subtopic was given.
    static const Case cases[] = {
        {"HELP", ":: HELP ::\n::::::::::\nHelp on help.\n", "Read"},
        {"HELP R", ":: READ ::", "all of"},
        {"HELP READ ALL", ":: READ ALL ::\n", "Read messages"},
        {"HELP READ.ALL", "Read all of them.\n", "Read messages"},
        {"HELP READ NONE", "[158]READ NONE", "::"},
        {"HELP NOSUCH", "[158]NOSUCH *", "::"},
        {"HELP LIST", "List line 1\nList line 2\n", "[158]"},
        {"HELP X", "[158]", "::"},   // alias loop ends
        {"HELP ../../ETC/PASSWD", "[158]", "::"},
    };
    static std::string outs[std::size(cases)];
    in_session("G4KLM", [] {
        for (size_t i = 0; i < std::size(cases); i++)
            outs[i] = cmd(cases[i].line);
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].line << " gave " << outs[i];
        EXPECT_EQ(outs[i].find(cases[i].not_want), std::string::npos) << cases[i].line << " gave " << outs[i];
    }
}

TEST_F(HelpLog, AliasHeadingAndIndexListing)
{
    static std::string alias, index;
    in_session("G4KLM", [] {
        cmd("HELP R");   // R matches READ first; the alias is reached by its full name
        alias = cmd("HELP R=");
        index = cmd("HELP IND");
    });
    // Names come in the order of the help file, four to a line and 20 columns apart. An alias is
    // listed under its own name, without its target.
    EXPECT_NE(index.find("[157]\nHELP                READ                READ.ALL            R                  \n"
                         "X                   Y                   LIST"),
              std::string::npos)
        << index;
}

TEST_F(HelpLog, IndexIsRebuiltWhenTheHelpFileChanges)
{
    static std::string before, after;
    in_session("G4KLM", [] {
        // Asking before the change makes the box write an index for the old file, so the second
        // answer depends on that index being replaced.
        before = cmd("HELP NEW");
        write_text("msg/help.gb", std::string(HELPTEXT) + "\\\\NEW\nNew topic.\n");
        // The new time is far older than the one before. A check for a newer help file would miss
        // it, so any difference has to cause the rebuild. The fixed value also makes the first
        // index line predictable.
        struct utimbuf t{1000, 1000};
        utime("msg/help.gb", &t);
        after = cmd("HELP NEW");
    });
    EXPECT_NE(before.find("[158]NEW *"), std::string::npos) << before;
    EXPECT_NE(after.find("New topic."), std::string::npos) << after;
    FILE *f = fopen("msg/helpidx.gb", "r");
    ASSERT_NE(f, nullptr);
    char line[100];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(std::string(line, strcspn(line, "\r\n")), "1000");
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    // The number is the byte position of the topic's text: two backslashes, the four letters of
    // HELP and the line break make 7.
    EXPECT_EQ(std::string(line, strcspn(line, "\r\n")), "HELP 7");
    fclose(f);
}

TEST_F(HelpLog, NoHelpFileGivesText112)
{
    remove("msg/help.gb");
    static std::string out;
    in_session("G4KLM", [] { out = cmd("HELP"); });
    EXPECT_NE(out.find("[112]"), std::string::npos) << out;
}

// Damaged input never crashes HELP: index lines without a position, with a
// position beyond the file or with a header that does not fit are passed over
// (their topics are not found), a line longer than the buffer is cut, and a
// language without a help file of its own reads the English one.
TEST_F(HelpLog, DamagedIndexLongLinesAndAMissingLanguage)
{
    std::string longline(200, 'x');
    write_text("msg/help.gb", "\\\\HELP\nHelp on help.\n\\\\LONG\n" + longline + "\nafter\n\\\\READ\nRead messages.\n");
    static std::string first, lng, damaged_read, damaged_help, beyond, german;
    in_session("G4KLM", [] {
        first = cmd("HELP");
        lng = cmd("HELP LONG");
        // Damage the index the box just wrote, keeping its time line.
        FILE *f = fopen("msg/helpidx.gb", "r");
        // fgets keeps the line break, so this can be put back as a complete first line.
        char time[40] = "";
        if (f) {
            if (!fgets(time, sizeof time, f))
                time[0] = 0;
            fclose(f);
        }
        // With the time line unchanged the index still matches the help file and is used as it
        // stands. Another time would have it rebuilt, and the damage would never be read.
        write_text("msg/helpidx.gb", std::string(time) + "HELP\nREAD x\n" + std::string(60, 'H') +
                                         " 7\nLONG 999999999\n");
        damaged_help = cmd("HELP");
        damaged_read = cmd("HELP READ");
        beyond = cmd("HELP LONG");
        // The test wrote a help file for gb only, so this session has to fall back to it.
        strcpy(cursession->user.speech, "DL");
        german = cmd("HELP LONG");
    });
    EXPECT_NE(first.find("Help on help."), std::string::npos) << first;
    EXPECT_NE(lng.find("\n" + std::string(80, 'x') + "\n"), std::string::npos) << lng;
    EXPECT_EQ(lng.find(std::string(81, 'x')), std::string::npos) << lng;
    EXPECT_NE(lng.find("after"), std::string::npos) << lng;
    EXPECT_NE(damaged_help.find("[158]HELP *"), std::string::npos) << damaged_help;
    EXPECT_NE(damaged_read.find("[158]READ *"), std::string::npos) << damaged_read;
    EXPECT_NE(beyond.find(":: LONG ::"), std::string::npos) << beyond;   // the heading, no text
    EXPECT_EQ(beyond.find("after"), std::string::npos) << beyond;
    EXPECT_NE(german.find(":: LONG ::"), std::string::npos) << german;
    // No work file of index building may be left behind, neither for the language that has a help
    // file nor for the one without.
    for (const char *work : {"msg/hidx_gb.$$$", "msg/hidx_dl.$$$"})
        EXPECT_NE(access(work, F_OK), 0) << work;
}

// Reads the day's log file.
std::string today_log()
{
    std::string path = std::string("log/log") + datestr(now_utc(), 16) + ".qvl";
    FILE *f = fopen(path.c_str(), "r");
    std::string s;
    if (!f)
        return s;
    int c;
    // Carriage returns are dropped so that the column checks work with either line ending. c is an
    // int because EOF must differ from every character.
    while ((c = getc(f)) != EOF)
        if (c != '\r')
            s += (char)c;
    fclose(f);
    return s;
}

TEST_F(HelpLog, LogbuchWritesOneLinePerActiveSession)
{
    struct Case {
        const char *call;
        uint32_t rx;
        bool sysop, quit;
        const char *uplink;
        char kind;   // 0: no line
    };
    // The rows also fix which mark wins: G4FFF is a sysop who quit, and S goes before Q. G4EEE
    // received nothing, yet gets its line because it came by SMTP.
    static const Case cases[] = {
        {"G4AAA", 1, false, false, "test", 0},      // sent nothing worth logging
        {"G4BBB", 1, true, false, "test", 'S'},     // but a sysop is logged
        {"G4CCC", 50, false, true, "test", 'Q'},
        {"G4DDD", 50, false, false, "test", ' '},
        {"G4EEE", 0, false, false, "SMTP", 'E'},
        {"G4FFF", 50, true, true, "test", 'S'},
    };
    in_session("G4KLM", [] {
        // One session plays all the callers in turn, so each field that matters is set again
        // before logbuch is called.
        for (const Case &c : cases) {
            setfield(cursession->call, c.call);
            cursession->rxbytes = c.rx;
            cursession->txbytes = 1234;
            cursession->sysop = c.sysop;
            // The current time is not before the login_time set by in_session, while 0 is, which
            // separates a quit in this session from none.
            cursession->user.lastquit = c.quit ? now_utc() : 0;
            setfield(cursession->uplink, c.uplink);
            logbuch();
        }
    });
    std::string log = today_log();
    ASSERT_EQ(log.rfind("Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n", 0), 0u) << log;
    for (const Case &c : cases) {
        // The leading line break ties the match to the start of a line. It works for the first
        // entry too, because the heading stands above it.
        size_t at = log.find(std::string("\n") + c.call);
        if (!c.kind) {
            EXPECT_EQ(at, std::string::npos) << c.call;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.call;
        std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
        // Six for the call, a blank and 14 for the start put the dash at 21. The end time takes 22
        // to 27, TxBytes 28 to 35, RxBytes 36 to 43 and CPU 44 to 49; after a blank the mark is at
        // 51, and the two counts end at 59.
        EXPECT_EQ(line[21], '-') << line;
        EXPECT_EQ(line.substr(28, 8), "    1234") << line;
        EXPECT_EQ(line[51], c.kind) << line;
        EXPECT_EQ(line.substr(60), std::string("  via ") + c.uplink) << line;
    }
}

// Builds a line in the columns logbuch uses, always with 50 bytes received and the counts 2 and 3.
// The date in it is fixed, so the day a line belongs to comes from the name of the file it is put
// in.
std::string logline(const char *call, char kind, const char *via, unsigned tx = 100)
{
    char b[120];
    snprintf(b, sizeof b, "%-6.6s %-14.14s-%s%8u%8u%6s %c%4u%4u  via %s\n", call, "01.01.24 10:00", "10:05z", tx, 50u,
             "0.1s", kind, 2u, 3u, via);
    return b;
}

TEST_F(HelpLog, LogListsFiltersCountsAndSums)
{
    std::string day = std::string("Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n");
    // The calls G4U0 to G4U4 get three lines each and G4U5 to G4U9 two. G4U3, for example, comes
    // from i = 3, 13 and 23.
    for (int i = 0; i < 25; i++)
        day += logline(("G4U" + std::to_string(i % 10)).c_str(), ' ', "test");
    day += logline("DB0FWD", 'F', "test");
    day += logline("G4TTY", ' ', "TTY0");
    write_text(std::string("log/log") + datestr(now_utc(), 16) + ".qvl", day);
    static std::string plain, all, cnt, fwd, call, sum;
    in_session("G4KLM", [] {
        plain = cmd("LOG");
        all = cmd("LOG -A");
        cnt = cmd("LOG -C");
        fwd = cmd("LOG -G");
        call = cmd("LOG G4U3");
        sum = cmd("LOG -Z");
    });
    // Counts entries by " via " with a blank on both sides. The heading ends in "via" and a line
    // break, so it is not counted.
    auto lines = [](const std::string &s) {
        size_t n = 0;
        for (size_t p = 0; (p = s.find(" via ", p)) != std::string::npos; p++)
            n++;
        return n;
    };
    EXPECT_NE(plain.find("[62]\n(max 20) "), std::string::npos) << plain;
    // Only 20 entries are listed, but the total below still counts all 25.
    EXPECT_EQ(lines(plain), 20u) << plain;
    EXPECT_NE(plain.find("[64]25"), std::string::npos) << plain;   // forward and TTY lines left out
    EXPECT_EQ(lines(all), 25u) << all;
    EXPECT_EQ(all.find("(max"), std::string::npos) << all;
    EXPECT_EQ(cnt.find("[62]"), std::string::npos) << cnt;
    EXPECT_NE(cnt.find("[64]25\n"), std::string::npos) << cnt;
    EXPECT_EQ(lines(cnt), 0u) << cnt;
    EXPECT_NE(fwd.find("DB0FWD"), std::string::npos) << fwd;
    // A single entry is reported with text 65, which has no number, instead of text 64.
    EXPECT_NE(fwd.find("[65]"), std::string::npos) << fwd;
    EXPECT_NE(call.find("(\"G4U3\")"), std::string::npos) << call;
    EXPECT_NE(call.find("[64]3"), std::string::npos) << call;
    // Three lines of 100 and 50 bytes with counts 2 and 3 give 300, 150, 6 and 9; the last column
    // is the number of lines.
    EXPECT_NE(sum.find(" G4U3        300        150          6          9          3\n"), std::string::npos) << sum;
    // The totals cover the 25 user lines: 25 times 100, 50, 2 and 3. The forward and TTY lines
    // would show up here if they were added in.
    EXPECT_NE(sum.find("\n             2500       1250         50         75         25\n\n"), std::string::npos)
        << sum;
}

// The period of LOG: a date as its end day, W a week of 8 days, Y a year;
// lines of a console (TTY) channel only for a sysop.
TEST_F(HelpLog, LogPeriodsAndTheConsoleLinesOnlyForSysops)
{
    const std::string head = "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";
    static uint32_t now;
    // Taken once, so that the file names and the dates in the commands are worked out from the
    // same moment.
    now = now_utc();
    for (auto [ago, lines] : {std::pair{0, logline("G4TOD", ' ', "test") + logline("G4TTY", ' ', "TTY0")},
                              {3, logline("G4THR", ' ', "test") + logline("G4OTH", ' ', "test")},
                              {10, logline("G4TEN", ' ', "test")}})
        write_text(std::string("log/log") + datestr(now - (uint32_t)ago * 86400, 16) + ".qvl", head + lines);
    static std::string week, dated, year, user_all, sysop_all, first_day;
    in_session("G4KLM", [] {
        week = cmd("LOG -WA");
        std::string day = datestr(now - 3 * 86400, 2);
        dated = cmd(("LOG " + day + " G4THR").c_str());
        year = cmd("LOG -YZ");
        user_all = cmd("LOG -A");
        // The same command is repeated with only this flag changed, so the extra line can come
        // from nothing else.
        cursession->sysop = 1;
        sysop_all = cmd("LOG -A");
        // Eight days including today begin seven days back; the file of ten days ago lies outside.
        first_day = datestr(now - 7 * 86400, 2);
    });
    EXPECT_NE(week.find("[62]\n" + first_day + "-"), std::string::npos) << week;
    for (const char *c : {"G4TOD", "G4THR", "G4OTH"})
        EXPECT_NE(week.find(c), std::string::npos) << c << week;
    EXPECT_EQ(week.find("G4TEN"), std::string::npos) << week;
    EXPECT_NE(dated.find("G4THR"), std::string::npos) << dated;
    // G4OTH stands in the same day's file as G4THR, so its absence shows the call filter at work
    // and not the date.
    EXPECT_EQ(dated.find("G4OTH"), std::string::npos) << dated;
    EXPECT_EQ(dated.find("G4TOD"), std::string::npos) << dated;
    EXPECT_NE(dated.find("[65]"), std::string::npos) << "one line: " << dated;
    // Rows of the summary begin with a blank before the call, unlike the lines of the log itself.
    for (const char *c : {" G4TOD ", " G4THR ", " G4TEN "})
        EXPECT_NE(year.find(std::string("\n") + c), std::string::npos) << c << year;
    EXPECT_EQ(user_all.find("G4TTY"), std::string::npos) << user_all;
    EXPECT_NE(sysop_all.find("G4TTY"), std::string::npos) << sysop_all;
}

TEST_F(HelpLog, LogSummaryGivesUpAtTheThousandthCall)
{
    std::string day = "Call   Date     Start End    TxBytes RxBytes CPU s F TXF RXF  via\n";
    // Every call is different, because the limit concerns the calls in the summary and not the
    // lines read.
    for (int i = 0; i < 1000; i++) {
        char c[8];
        snprintf(c, sizeof c, "G%04d", i);
        day += logline(c, ' ', "test");
    }
    write_text(std::string("log/log") + datestr(now_utc(), 16) + ".qvl", day);
    static std::string sum;
    in_session("G4KLM", [] { sum = cmd("LOG -Z"); });
    EXPECT_NE(sum.find("More than 1000 entries found, too much for me... aborting.\n\n"), std::string::npos);
    // G0998 is the 999th call and so came before the limit was reached; its row must be missing
    // all the same.
    EXPECT_EQ(sum.find("G0998"), std::string::npos);
}
}   // namespace
