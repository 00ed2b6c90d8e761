// The check list: what CHECK shows and how it numbers it, the count of new
// bulletins, the turn of a check number into board and number, and the
// rebuilds (merge of the board indexes, the board numbers, the clean-up of
// deleted lines) with the repairs a broken list starts. The language texts
// show their number ("[61]").
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/texts.h"
#include "kernel/features.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "store/check.h"
#include "store/store_session.h"
#include "users/cmd.h"

namespace {

constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// One bulletin of a fixture: board, subject, time offset, mark.
struct bull {
    std::string board, subject;
    char mark = '>';
    std::string from = "DL2XYZ";
    char type = 'B';
};

std::string le32(uint32_t v)
{
    return std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF), (char)(v >> 16 & 0xFF), (char)(v >> 24 & 0xFF)};
}

// The index line of a bulletin stored at time t; its BID is made of the subject.
std::string line_of(const bull &b, uint32_t t)
{
    std::string bid = b.subject.substr(0, 12);
    for (char &c : bid)
        if (c == ' ')
            c = '_';
    return index_line(uniqname(t), b.from, b.mark, b.board, "", "DB0AAA", bid, 30, 3, 70,
                      std::string(1, b.type) + "!!!!!!!!!!!!!!!", b.subject);
}

// The directory of a board of the fixture's tree.
std::string board_dir(const std::string &board)
{
    return board == "SAT" ? "info/ham/sat" : "info/" + str_lower(board);
}

// Stores the bulletins (oldest first) as the box does: each board's list.qvl,
// check.qvl and checknum.qvl with the number in its board. Ten minutes apart,
// ending an hour ago.
void store_bulletins(const std::vector<bull> &bs)
{
    std::string check, nums;
    std::map<std::string, std::string> lists;
    uint32_t t = now_utc() - 3600 - 600 * (uint32_t)bs.size();
    for (const bull &b : bs) {
        std::string l = line_of(b, t += 600);
        std::string &list = lists[b.board];
        list += l;
        check += l;
        nums += le32((uint32_t)(list.size() / 128));
    }
    for (auto &[board, list] : lists) {
        std::string dir = board_dir(board);
        make_dirs(dir);
        put_file(dir + "/list.qvl", list);
    }
    put_file("check.qvl", check);
    put_file("checknum.qvl", nums);
}

// Sets the deleted mark (a blank at byte 7) of check line i (0 = oldest).
void delete_checkline(int i)
{
    std::string c = read_file("check.qvl");
    c[(size_t)i * 128 + 7] = ' ';
    put_file("check.qvl", c);
}

const features_t &fbb_features()
{
    static const features_t set = [] {
        features_t s = test_features();
        s.fbbcheckmode = true;
        return s;
    }();
    return set;
}

class Check : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        tree = "news 30 0\r\nham 30 0\r\n sat 30 0\r\nx 30 0\r\n";
        boarddirs = {"info/news", "info/ham/sat", "info/x"};
    }
    static void in_session(std::function<void()> f)
    {
        StoreSession::in_session([f] {
            user("DL1ABC", opt('W'));
            f();
        });
    }
    // The session's user with its CHECK options (record and session).
    static void user(const char *call, uint32_t checkopts, int sysop = 0)
    {
        login_as(call, sysop, [&](user_t &u) { u.check = checkopts; });
    }
};

std::vector<bull> ten_news()
{
    std::vector<bull> v;
    for (int i = 1; i <= 10; i++)
        v.push_back({i % 2 ? "NEWS" : "SAT", "subj" + std::to_string(i)});
    return v;
}

} // namespace

TEST_F(Check, NumbersCountNonDeletedLinesFromTheNewest)
{
    static std::string out;
    in_session([] {
        store_bulletins(ten_news());
        delete_checkline(7);   // the third newest
        out = command("CHECK 1-");
    });
    auto v = listed(out);
    ASSERT_EQ(v.size(), 9u) << out;
    const char *subjects[] = {"subj10", "subj9", "subj7", "subj6", "subj5", "subj4", "subj3", "subj2", "subj1"};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(v[i].first, i + 1) << out;
        EXPECT_NE(v[i].second.find(subjects[i]), std::string::npos) << v[i].second;
    }
    EXPECT_EQ(out.find("subj8"), std::string::npos) << out;
    // Board and board number: subj10 is the fifth of SAT, subj9 the fifth of NEWS.
    EXPECT_NE(v[0].second.find("DL2XYZ > SAT        5 "), std::string::npos) << v[0].second;
    EXPECT_NE(v[1].second.find("DL2XYZ > NEWS       5 "), std::string::npos) << v[1].second;
}

// CHECK from inside a mailbox (where a session stands after its login) takes
// the user's CHECK options, not those of the mailbox variant.
TEST_F(Check, OptionsFromInsideAMailboxAreTheCheckOptions)
{
    static std::string out;
    in_session([] {
        store_bulletins(ten_news());
        cursession->usermail = 1;
        setfield(cursession->board, "DL1ABC");
        out = command("CHECK 1-");
    });
    EXPECT_NE(out.find("subj10"), std::string::npos) << out;
}

TEST_F(Check, FiltersKeepTheNumbering)
{
    struct Case {
        const char *cmd;
        uint32_t opts;             // the user's CHECK options
        const char *reject;        // the user's reject list
        int sysop;
        std::vector<int> shown;
    };
    // Newest first: 1 "e" on X (one-character board), 2 "d" marked L, 3 "c"
    // from DK1OOO, 4 "b" on SAT, 5 "a" marked E, 6 "old" on NEWS.
    static const Case cases[] = {
        {"CHECK 1-", opt('W'), "", 0, {3, 4, 6}},
        {"CHECK 1-", opt('W'), "", 1, {1, 3, 4, 6}},                 // sysop: board X too
        {"CHECK -v 1-", opt('W'), "", 0, {2, 3, 4, 5, 6}},           // V: marked ones too
        {"CHECK -r 1-", opt('W'), "", 0, {2}},                      // R: only marks L and X
        {"CHECK 2-4", opt('W'), "", 0, {3, 4}},
        {"CHECK 4", opt('W'), "", 0, {3, 4}},                        // a single n: the n newest
        {"CHECK 1- \"SUBJB\"", opt('W'), "", 0, {4}},                // a pattern in quotes
        {"CHECK 1- dk1ooo", opt('W'), "", 0, {3}},                   // a plain pattern
        {"CHECK 1-", opt('W'), " SAT ", 0, {3, 6}},                  // reject list: board
        {"CHECK 1-", opt('W'), " <DK1OOO ", 0, {4, 6}},              // reject list: sender
        {"CHECK 1-", opt('W'), " -SAT ", 0, {4}},                    // wanted list
        {"CHECK 1- \"SUBJB\"", opt('W'), " SAT ", 0, {4}},           // a pattern passes the list
    };
    static std::vector<std::string> outs;
    in_session([] {
        store_bulletins({{"NEWS", "subjold"},
                         {"NEWS", "subja", 'E'},
                         {"SAT", "subjb"},
                         {"NEWS", "subjc", '>', "DK1OOO"},
                         {"NEWS", "subjd", 'L'},
                         {"X", "subje"}});
        for (const Case &c : cases) {
            user("DL1ABC", c.opts, c.sysop);
            setfield(cursession->user.reject, c.reject);
            saveuser(&cursession->user);
            outs.push_back(command(c.cmd));
        }
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(numbers(outs[i]), cases[i].shown) << cases[i].cmd << " [" << cases[i].reject << "]\n" << outs[i];
}

TEST_F(Check, SinceEndsTheListingButAlwaysShowsNumberOne)
{
    static std::string first, second, again, count;
    in_session([] {
        store_bulletins(ten_news());
        // The last CHECK was after every line: only number 1.
        user("DL1ABC", opt('W'));
        cursession->user.lastcheck = now_utc();
        saveuser(&cursession->user);
        first = command("CHECK");
        // Between the seventh and the eighth bulletin: the three newest.
        cursession->user.lastcheck = now_utc() - 3600 - 600 * 3 + 300;
        saveuser(&cursession->user);
        second = command("CHECK");
        cursession->lastcheck = now_utc() - 3600 - 600 * 3 + 300;
        count = command("CHECKCOUNT");
        again = command("CHECK 1-");   // with an argument: no time limit
    });
    EXPECT_EQ(numbers(first), (std::vector<int>{1})) << first;
    EXPECT_EQ(numbers(second), (std::vector<int>{1, 2, 3})) << second;
    EXPECT_EQ(numbers(again).size(), 10u) << again;
    EXPECT_NE(count.find("[64]"), std::string::npos) << count;
}

// A file name keeps the time only to the minute (and the 4-second period in
// its characters): bulletins stored seconds after the last CHECK, in the same
// minute, are new all the same, for CHECK and for the count.
TEST_F(Check, BulletinsOfTheMinuteOfTheLastCheckAreNew)
{
    static std::string out;
    static uint32_t count;
    in_session([] {
        uint32_t last = (now_utc() - 3600) / 60 * 60 + 40;
        std::string a = line_of({"NEWS", "first"}, last + 4), b = line_of({"NEWS", "second"}, last + 8);
        put_file("info/news/list.qvl", a + b);
        put_file("check.qvl", a + b);
        put_file("checknum.qvl", le32(1) + le32(2));
        cursession->user.lastcheck = last;
        saveuser(&cursession->user);
        out = command("CHECK");
        cursession->lastcheck = last;
        count = checkcount();
    });
    EXPECT_EQ(numbers(out), (std::vector<int>{1, 2})) << out;
    EXPECT_EQ(count, 2u);
}

// At start a check list torn by a crash (stray bytes behind its last whole
// line) is cut back to whole lines, and the work files of a rebuild that
// never ended are gone; other files stay.
TEST_F(Check, StartCutsATornListAndDropsLeftoverWorkFiles)
{
    static std::string out;
    in_session([] {
        store_bulletins({{"NEWS", "first"}, {"SAT", "second"}});
        put_file("check.qvl", read_file("check.qvl") + std::string(50, 'x'));
        for (const char *f : {"c0_0.$$$", "c12_3.$$$", "check.$$$", "checknum.$$$", "c0_x.$$$", "other.$$$"})
            put_file(f, "work");
        checkinit();
        out = command("CHECK 1-");
    });
    EXPECT_EQ(read_file("check.qvl").size(), 256u);
    for (const char *f : {"c0_0.$$$", "c12_3.$$$", "check.$$$", "checknum.$$$"})
        EXPECT_FALSE(exists(f)) << f;
    for (const char *f : {"c0_x.$$$", "other.$$$"})
        EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(numbers(out), (std::vector<int>{1, 2})) << out;
}

TEST_F(Check, CheckCountCountsNewBulletins)
{
    struct Case {
        uint32_t since_ago;   // seconds ago; 0 the session has no check time
        uint32_t count;
    };
    // Lines every 600 s, the newest an hour ago.
    static const Case cases[] = {{0, 1}, {100000, 10}, {3600 + 1200 + 100, 3}, {3600 - 1, 1}};
    static std::vector<uint32_t> got;
    static std::string empty_out;
    in_session([] {
        store_bulletins(ten_news());
        for (const Case &c : cases) {
            cursession->lastcheck = c.since_ago ? now_utc() - c.since_ago : 0;
            got.push_back(checkcount());
            EXPECT_EQ(cursession->userjob, UJ_LIST);
            EXPECT_EQ(cursession->optkind, 6);
        }
        put_file("check.qvl", "");
        put_file("checknum.qvl", "");
        screen_take();
        got.push_back(checkcount());
        empty_out = screen_take();
    });
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(got[i], cases[i].count) << cases[i].since_ago;
    EXPECT_EQ(got.back(), 0u);
    EXPECT_NE(empty_out.find("[60]"), std::string::npos) << empty_out;
}

// The count of the prompt keeps its last result and reads only the lines
// added since; a list rebuilt into a new file, or another check time, is
// counted again from the end.
TEST_F(Check, CheckCountReadsOnlyLinesAddedSince)
{
    static std::vector<uint32_t> got;
    in_session([] {
        store_bulletins(ten_news());
        cursession->lastcheck = now_utc() - 100000;
        got.push_back(checkcount());
        delete_checkline(9);   // in place: the lines counted before are not read again
        got.push_back(checkcount());
        std::string added = line_of({"NEWS", "added"}, now_utc() - 60);
        put_file("check.qvl", read_file("check.qvl") + added);
        put_file("checknum.qvl", read_file("checknum.qvl") + le32(6));
        got.push_back(checkcount());
        put_file("check.new", read_file("check.qvl"));
        rename("check.new", "check.qvl");   // a rebuilt list
        got.push_back(checkcount());
        cursession->lastcheck = now_utc() - 3600 - 600 * 2 + 300;
        got.push_back(checkcount());
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{10, 10, 11, 10, 2}));
}

TEST_F(Check, BrokenListsAreRebuiltAndMeanwhileBusy)
{
    static std::string shortnum, missing, busy, after;
    static std::string nums_before, check_before;
    in_session([] {
        store_bulletins(ten_news());
        nums_before = read_file("checknum.qvl");
        check_before = read_file("check.qvl");
        // Numbers four bytes short: text 61 and REORG N.
        put_file("checknum.qvl", nums_before.substr(0, nums_before.size() - 4));
        shortnum = command("CHECK 1-");
        EXPECT_TRUE(wait_until([] { return read_file("checknum.qvl") == nums_before; }));
        // No list: text 61 and REORG C, which also makes the numbers.
        filedel("check.qvl");
        filedel("checknum.qvl");
        missing = command("CHECK 1-");
        EXPECT_TRUE(wait_until([] { return read_file("checknum.qvl") == nums_before; }));
        EXPECT_EQ(read_file("check.qvl"), check_before);
        // The numbers being rebuilt: busy, and nothing started.
        FILE *w = s_fopen("checknum.$$$", "lwb");
        busy = command("CHECK 1-");
        s_fclose(w);
        filedel("checknum.$$$");
        after = command("CHECK 1-");
    });
    EXPECT_NE(shortnum.find("[61]"), std::string::npos) << shortnum;
    EXPECT_NE(syslog_all().find("checknum.qvl not valid, force REORG N"), std::string::npos);
    EXPECT_NE(missing.find("[61]"), std::string::npos) << missing;
    EXPECT_NE(busy.find("[61]"), std::string::npos) << busy;
    EXPECT_TRUE(numbers(busy).empty()) << busy;
    EXPECT_EQ(numbers(after).size(), 10u) << after;
}

TEST_F(Check, MakecheckMergesTheBoardIndexesInTimeOrder)
{
    static std::string check_expected, check, nums, leftovers;
    in_session([] {
        // Three boards with interleaved times; the check list is not there.
        std::vector<bull> bs;
        for (int i = 0; i < 12; i++)
            bs.push_back({i % 3 == 0 ? "NEWS" : i % 3 == 1 ? "SAT" : "X", "s" + std::to_string(i)});
        store_bulletins(bs);
        check_expected = read_file("check.qvl");
        filedel("check.qvl");
        put_file("checknum.qvl", "junk");
        makecheck();
        check = read_file("check.qvl");
        nums = read_file("checknum.qvl");
        for (const char *w : {"c0_0.$$$", "c0_1.$$$", "c1_0.$$$", "c2_0.$$$", "checknum.$$$"})
            if (exists(w))
                leftovers += std::string(w) + " ";
    });
    EXPECT_EQ(check, check_expected);
    std::string want;
    for (int i = 0; i < 12; i++)
        want += le32((uint32_t)(i / 3 + 1));
    EXPECT_EQ(nums, want);
    EXPECT_EQ(leftovers, "");
}

TEST_F(Check, MakecheckWithoutAnyIndexGivesAnEmptyList)
{
    static bool made;
    static uint32_t size = 1;
    in_session([] {
        put_file("check.qvl", std::string(128, 'x'));
        makecheck();
        made = exists("check.qvl") && exists("checknum.qvl");
        size = filesize("check.qvl") + filesize("checknum.qvl");
    });
    EXPECT_TRUE(made);
    EXPECT_EQ(size, 0u);
}

TEST_F(Check, MergeTakesTheSmallerNameAndTheFirstStreamOnEqualNames)
{
    static std::string out;
    in_session([] {
        auto line = [](const std::string &name, char tag) {
            bull b{"NEWS", std::string(1, tag)};
            std::string l = index_line(name, b.from, '>', b.board, "", "", "", 30, 1, 1, "B!!!!!!!!!!!!!!!", b.subject);
            return l;
        };
        put_file("a", line("AAAAAA1", '1') + line("AAAAAA3", '1') + line("AAAAAA5", '1'));
        put_file("b", line("AAAAAA2", '2') + line("AAAAAA3", '2') + line("AAAAAA9", '2') + "torn");
        int fa = s_open("a", "srb"), fb = s_open("b", "srb");
        EXPECT_EQ(checkmerge(fa, fb, "m"), 1);
        s_close(fa);
        s_close(fb);
        std::string m = read_file("m");
        for (size_t i = 0; i + 128 <= m.size(); i += 128)
            out += m.substr(i + 6, 1) + m.substr(i + 78, 1) + " ";
        // A missing stream is empty: the other one is copied.
        fa = s_open("a", "srb");
        EXPECT_EQ(checkmerge(-1, fa, "n"), 1);
        s_close(fa);
        EXPECT_EQ(read_file("n"), read_file("a"));
    });
    EXPECT_EQ(out, "11 22 31 32 51 92 ");
}

TEST_F(Check, MoreCheckLinesThanTheIndexHoldsStartsRebuild)
{
    static std::string nums;
    static int needed;
    in_session([] {
        store_bulletins(ten_news());
        // The NEWS index lost its two oldest lines.
        std::string l = read_file("info/news/list.qvl");
        put_file("info/news/list.qvl", l.substr(256));
        // The rebuild it starts waits for the lock, so the count stays.
        lock_set("purgereorg");
        reorgneeded = 0;
        makechecknum("test");
        needed = reorgneeded;
        nums = read_file("checknum.qvl");
        reorgneeded = 0;
        lock_clr("purgereorg");
    });
    EXPECT_EQ(needed, 1);
    // NEWS lines oldest first get 0 0 0 1 2 ... : three left for five lines.
    std::string want;
    uint32_t news[] = {0, 0, 1, 2, 3}, sat[] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 10; i++)
        want += le32(i % 2 ? sat[i / 2] : news[i / 2]);
    EXPECT_EQ(nums, want);
    EXPECT_NE(syslog_all().find("numofboard"), std::string::npos) << syslog_all();
}

TEST_F(Check, PurgecheckDropsDeletedLinesAndRenumbers)
{
    static std::string check, nums, out;
    static std::string expect_check;
    in_session([] {
        store_bulletins(ten_news());
        std::string c = read_file("check.qvl");
        delete_checkline(0);
        delete_checkline(9);
        // The indexes no longer hold the purged messages either.
        std::string news = read_file("info/news/list.qvl");
        put_file("info/news/list.qvl", news.substr(128));
        std::string satdir = "info/ham/sat/list.qvl";
        std::string s = read_file(satdir);
        put_file(satdir, s.substr(0, s.size() - 128));
        expect_check = c.substr(128, 8 * 128);
        purgecheck();
        check = read_file("check.qvl");
        nums = read_file("checknum.qvl");
        out = command("CHECK 1-");
    });
    EXPECT_EQ(check, expect_check);
    // Oldest first: SAT 1, NEWS 1, SAT 2, NEWS 2, ... SAT 4, NEWS 4.
    std::string want;
    for (int i = 0; i < 8; i++)
        want += le32((uint32_t)(i / 2 + 1));
    EXPECT_EQ(nums, want);
    EXPECT_EQ(numbers(out), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8})) << out;
}

TEST_F(Check, ChecknumStaysValidWhenTheNewestLinesAreDeleted)
{
    static uint32_t numsize;
    in_session([] {
        store_bulletins(ten_news());
        delete_checkline(9);
        delete_checkline(8);
        makechecknum("test");
        numsize = filesize("checknum.qvl");
    });
    EXPECT_EQ(numsize, 40u);
}

TEST_F(Check, FbbNumbersAndTheirTurnIntoBoardAndNumber)
{
    static std::string out, head;
    static std::vector<std::string> turned;
    features = &fbb_features();
    in_session([] {
        std::vector<bull> bs;
        for (int i = 0; i < 500; i++)
            bs.push_back({i % 2 ? "NEWS" : "SAT", "f" + std::to_string(i)});
        store_bulletins(bs);
        delete_checkline(497);
        cursession->user.fbbcheckmode = 1;
        saveuser(&cursession->user);
        out = command("CHECK 3");
        // Check number 2 is line 498 (SAT, its 250th), number 3 line 496.
        for (uint32_t n : {1u, 2u, 3u, 499u, 500u, 600u})
            turned.push_back(checklinetoboard(n));
    });
    features = &test_features();
    auto v = listed(out);
    ASSERT_EQ(v.size(), 3u) << out;
    EXPECT_EQ(v[0].first, 100499) << out;
    EXPECT_EQ(v[1].first, 100498) << out;
    EXPECT_NE(v[0].second.find("B    70 NEWS    @DB0AAA DL2XYZ "), std::string::npos) << v[0].second;
    EXPECT_NE(v[0].second.find("f499"), std::string::npos) << v[0].second;
    EXPECT_NE(out.find("#MSG   T Bytes To      @BBS    From   Date      Title\n"), std::string::npos) << out;
    EXPECT_EQ(turned, (std::vector<std::string>{"NEWS 250", "SAT 250", "SAT 249", "SAT 1", "0", "0"}));
}

TEST_F(Check, BoardNumberColumnGivesWayToLongNumbers)
{
    struct Case {
        const char *to;
        uint32_t boardnum;
        uint32_t opts;
        const char *want;   // the line up to the board number
    };
    static const Case cases[] = {
        {"NEWS", 7, 0, "DL2XYZ > NEWS       7 "},
        {"ABCDEFGH", 1234, 0, "DL2XYZ > ABCDEFGH1234 "},
        {"ABCDEFGH", 12345, 0, "DL2XYZ > ABCDEFG12345 "},
        {"ABCDEFG", 123456, 0, "DL2XYZ > ABCDEF123456 "},
        {"ABCDEFGH", 123456, 0, "DL2XYZ > ABCDEF123456 "},
        {"NEWS", 7, opt('X'), "DL2XYZ > NEWS          7 "},
        {"ABCDEFGH", 1234567, opt('X'), "DL2XYZ > ABCDEFG 1234567 "},
    };
    static std::vector<std::string> outs;
    in_session([] {
        for (const Case &c : cases) {
            bull b{c.to, "subject"};
            std::string l = line_of(b, now_utc() - 60);
            cursession->options = c.opts | opt('W');
            screen_take();
            checkline(1, l.c_str(), c.boardnum, 0);
            outs.push_back(screen_take());
        }
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_NE(outs[i].find(std::string("    1 ") + cases[i].want + "subject\n"), std::string::npos)
            << cases[i].to << " " << cases[i].boardnum << ":\n" << outs[i];
}

TEST_F(Check, ColumnsAndTheirTitles)
{
    static std::string out;
    in_session([] {
        std::vector<bull> bs = {{"NEWS", "a bulletin"}, {"NEWS", "a personal one"}};
        bs[1].type = 'P';
        store_bulletins(bs);
        user("DL1ABC", opt('J') | opt('A') | opt('B') | opt('Z') | opt('S') | opt('I') | opt('L') | opt('W'));
        out = command("CHECK 1-");
    });
    // Title line (the test's texts end in a newline each): number, sender,
    // recipient, board number, then the columns in order.
    EXPECT_NE(out.find("     # [41]\n  [42]\n [40]\n[46]\n[45]\nT [47]\n[48]\n[50]\n"), std::string::npos) << out;
    // With S the personal message is listed too; A widens the number.
    EXPECT_NE(out.find("     1 DL2XYZ > NEWS       2    70    3 P $a_personal_o  30 a personal one\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("     2 DL2XYZ > NEWS       1    70    3 B $a_bulletin    30 a bulletin\n"), std::string::npos)
        << out;
}
