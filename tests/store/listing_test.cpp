// DIR and LIST as a user sees them: the columns of a list line, ranges,
// patterns and options over one board, mailboxes with their read locks, the
// lists over many boards (news, held mail, mailboxes), the board list with
// descriptions and a partner's forward queue. The language texts show their
// number ("[53]") and their argument.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/texts.h"
#include "forward/fwdconfig.h"
#include "link/termio.h"
#include "store/listing.h"
#include "store/store_session.h"

namespace {

constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }
uint32_t opts(const char *letters)
{
    uint32_t o = 0;
    for (const char *c = letters; *c; c++)
        o |= opt(*c);
    return o;
}

// One message of a fixture; entries are stored ten minutes apart.
struct entry {
    std::string subject;
    char mark = '>';
    std::string from = "DL2XYZ";
    std::string flags = "B!!!!!!!!!!!!!!!";
    bool read = false;        // mailbox: read by its owner
    std::string bid = "";
};

// The index of a board or mailbox directory (relative to the home), oldest
// first, ending an hour ago; the board name goes into the to field.
void store_index(const std::string &dir, const std::string &to, const std::vector<entry> &es, uint32_t end = 0)
{
    make_dirs(dir);
    std::string list;
    uint32_t t = (end ? end : now_utc() - 3600) - 600 * (uint32_t)es.size();
    for (const entry &e : es) {
        std::string l = index_line(uniqname(t += 600), e.from, e.mark, to, "", "DB0AAA",
                                   e.bid.empty() ? e.subject.substr(0, 12) : e.bid, 30, 3, 70, e.flags, e.subject);
        if (e.read)
            l[22] = 'R';
        list += l;
    }
    put_file(dir + "/list.qvl", list);
}

// Subjects of the listed lines, in order, as "a b c".
std::string subjects(const std::string &out)
{
    std::string s;
    for (auto &[n, l] : listed(out)) {
        size_t b = l.rfind(' ');
        s += (s.empty() ? "" : " ") + l.substr(b + 1);
    }
    return s;
}

class Listing : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        tree = "all 30 0\r\nham 30 0\r\n sat 30 0\r\n packet 30 0\r\nx 30 0\r\ntmp 30 0\r\n";
        boarddirs = {"info/all", "info/ham/sat", "info/ham/packet", "info/x", "info/tmp"};
        // Texts that take a text argument show it.
        std::string texts = "English\n";
        for (int n = 0; n < MSGTEXTS; n++) {
            std::string arg;
            switch (n) {
            case 11: case 35: case 39: case 52: case 53: case 55: case 56: case 165: arg = "%s"; break;
            }
            texts += "\"[" + std::to_string(n) + "]" + arg + (n == 39 ? "" : "\\n") + "\"\n";
        }
        write_text("msg/messages.gb", texts);
    }
    static void in_session(std::function<void()> f)
    {
        StoreSession::in_session([f] {
            user("DL1ABC", opt('W'));
            f();
        });
    }
    // The session's user with DIR options for boards and mailboxes (and LIST).
    static void user(const char *call, uint32_t diropts, int sysop = 0)
    {
        login_as(call, sysop, [&](user_t &u) {
            u.idir = u.ilist = u.udir = u.ulist = diropts;
            u.lf = 0;
        });
        cursession->board[0] = 0;
    }
    static void set_user(std::function<void(user_t &)> change)
    {
        change(cursession->user);
        saveuser(&cursession->user);
    }
};

// Newest last: 1 "one", 2 "two" erased, 3 "three" from DK1OOO and held,
// 4 "four", 5 "five" with Rep set.
const std::vector<entry> &news5()
{
    static const std::vector<entry> v = {
        {"one"},
        {"two", 'E'},
        {"three", '>', "DK1OOO", "BH!!!!!!!!!!!!!!"},
        {"four"},
        {"five", '>', "DL2XYZ", "B!!1!!!!!!!!!!!!"},
    };
    return v;
}

} // namespace

TEST_F(Listing, RangesPatternsAndOptionsOfOneBoard)
{
    struct Case {
        const char *cmd;
        const char *opts;      // the user's DIR options
        const char *reject;    // the user's reject list
        std::vector<int> shown;
        const char *text;      // in the output too
    };
    static const Case cases[] = {
        {"DIR ALL", "W", "", {1, 3, 4, 5}, "[39]ALL:"},
        {"LIST ALL", "W", "", {1, 3, 4, 5}, ""},
        {"DIR ALL -V", "W", "", {1, 2, 3, 4, 5}, ""},                 // V: marked lines too
        {"DIR ALL 2-4", "W", "", {3, 4}, ""},
        {"DIR ALL 3-", "W", "", {3, 4, 5}, ""},
        {"DIR ALL -3", "W", "", {3, 4, 5}, ""},                       // the three newest unmarked
        {"DIR ALL -9", "W", "", {1, 3, 4, 5}, ""},                    // fewer: from the first
        {"DIR ALL 9", "W", "", {5}, "[51]"},                          // beyond the end: the newest
        {"DIR ALL \"FOUR\"", "W", "", {4}, "[56]FOUR"},
        {"DIR ALL <DK1OOO", "W", "", {3}, "[56]<DK1OOO"},
        {"DIR ALL thr", "W", "", {3}, "[56]thr"},                     // the text behind the board
        {"DIR ALL zzz", "W", "", {}, "[31]"},
        {"DIR ALL -P", "W", "", {3}, ""},                             // P: only held ones
        {"DIR ALL -H", "W", "", {1, 3, 4, 5}, ""},
        {"DIR ALL", "W", " <DK1OOO ", {1, 4, 5}, ""},                 // reject list: sender
        {"DIR ALL", "W", " -<DK1OOO ", {3}, ""},                      // wanted list
        {"DIR ALL thr", "W", " <DK1OOO ", {3}, ""},                   // a pattern passes the list
        {"DIR ALL", "W", " @DB0AAA ", {}, "[53]ALL"},                // reject list: @ field
        {"DIR PACK", "W", "", {}, "[53]HAM/PACKET"},                   // completed board name
        {"DIR", "W", "", {1, 3, 4, 5}, ""},                            // the current board
        {"DIR NOSUCH", "W", "", {}, "[35]NOSUCH"},
        {"DIR HAM", "W", "", {}, "[53]HAM"},                           // empty board
        {"DIR HAM -S", "W", "", {1}, "[39]HAM/SAT:"},                      // with its sub-boards
        {"DIR X", "W", "", {}, "[35]X"},                               // one-character board
    };
    static std::vector<std::string> outs;
    in_session([] {
        store_index("info/all", "ALL", news5());
        store_index("info/ham/sat", "SAT", {{"satmsg"}});
        store_index("info/x", "X", {{"xmsg"}});
        for (const Case &c : cases) {
            user("DL1ABC", opts(c.opts));
            setfield(cursession->board, "ALL");
            set_user([&](user_t &u) { setfield(u.reject, c.reject); });
            outs.push_back(command(c.cmd));
        }
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(numbers(outs[i]), cases[i].shown) << cases[i].cmd << " [" << cases[i].reject << "]\n" << outs[i];
        EXPECT_NE(outs[i].find(cases[i].text), std::string::npos) << cases[i].cmd << "\n" << outs[i];
    }
}

TEST_F(Listing, ColumnsOfALine)
{
    struct Case {
        const char *opts;
        std::string want;   // the line behind the number
    };
    static std::vector<Case> cases;
    static std::vector<std::string> outs;
    in_session([] {
        store_index("info/all", "ALL", {{"Hello world", '>', "DL2XYZ", "BH!1!!!!!!!!!!!!", false, "BID1"}});
        uint32_t t = now_utc() - 3600;
        std::string date = datestr(t, 0), time = datestr(t, 3);
        cases = {
            {"W", " Hello world"},
            {"AEW", " DL2XYZ > ALL      Hello world"},
            {"KW", "H Hello world"},                                  // held beats Rep
            {"D", " " + date + " "},
            {"DT", " " + date + " " + time.substr(0, 5) + " "},
            {"ZB", "    3     70 "},
            {"IL", " $BID1         #30  "},
            {"F", "        @ "},                                      // no fwd-by: blanks, then "@ "
            {"FM", "        @DB0AAA "},
            {"M", " @DB0AAA "},
            {"XP", "  BH!1!! "},
        };
        user("DL1ABC", 0);
        for (const Case &c : cases) {
            set_user([&](user_t &u) { u.idir = opts(c.opts); });
            outs.push_back(command("DIR ALL -H"));
        }
    });
    ASSERT_EQ(outs.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        auto v = listed(outs[i]);
        ASSERT_EQ(v.size(), 1u) << cases[i].opts << "\n" << outs[i];
        EXPECT_EQ(v[0].second, "   1" + cases[i].want) << cases[i].opts;
    }
}

TEST_F(Listing, TheSubjectShrinksToFitSeventyFourColumns)
{
    static std::string some, all;
    in_session([] {
        std::string subj = "A very long subject that goes on and on, far beyond any line";
        // Held, so that option P lists it.
        store_index("info/all", "ALL", {{subj.substr(0, 48), '>', "DL2XYZ", "BH!!!!!!!!!!!!!!", false,
                                            "LONGBID12345"}});
        user("DL1ABC", opts("AEDILFMW"));
        some = command("DIR ALL -H");
        user("DL1ABC", opts("AEDTZBILFMXPW"));
        all = command("DIR ALL -H -K");
    });
    auto v = listed(some);
    ASSERT_EQ(v.size(), 1u) << some;
    std::string l = v[0].second.substr(4);
    EXPECT_LE(l.size(), 74u) << l;
    EXPECT_GE(l.size(), 73u) << l;   // only a blank at the cut can make it shorter
    EXPECT_NE(l.find("$LONGBID12345 #30  "), std::string::npos) << l;
    EXPECT_NE(l.find("A very long"), std::string::npos) << l;
    v = listed(all);
    ASSERT_EQ(v.size(), 1u) << all;
    l = v[0].second.substr(4);
    EXPECT_GT(l.size(), 74u) << l;
    EXPECT_EQ(l.find("A very"), std::string::npos) << l;    // no room for the subject
    EXPECT_EQ(l.back(), ' ') << l;                          // the columns stay whole
}

TEST_F(Listing, StateColumnAndHead)
{
    static std::string out, mbox, titled;
    in_session([] {
        store_index("info/all", "ALL",
                    {{"plain"}, {"erased", 'K'}, {"replied", '>', "DL2XYZ", "B!!1!!!!!!!!!!!!"},
                     {"held", '>', "DL2XYZ", "BH!!!!!!!!!!!!!!"}});
        store_index("user/dl1abc", "DL1ABC", {{"unread", '>', "DL2XYZ", "P!!!!!!!!!!!!!!!"},
                                              {"seen", '>', "DL2XYZ", "P!!!!!!!!!!!!!!!", true}});
        put_file("boardinf.qvl", "  all   The board for all\r\nall\r\nsat  Satellites\r\nallx other\r\n");
        user("DL1ABC", opts("KW"));
        out = command("DIR ALL -V");
        mbox = command("DIR DL1ABC");
        user("DL1ABC", opts("KAEW"));
        titled = command("DIR ALL -J");
    });
    EXPECT_EQ(subjects(out), "plain erased replied held") << out;
    auto v = listed(out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].second, "   1  plain");
    EXPECT_EQ(v[1].second, "   2K erased");
    EXPECT_EQ(v[2].second, "   3r replied");
    EXPECT_EQ(v[3].second, "   4H held");
    // The head: board, then its description from boardinf.qvl.
    EXPECT_NE(out.find("[39]ALL:\nThe board for all\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("other"), std::string::npos) << out;
    v = listed(mbox);
    ASSERT_EQ(v.size(), 2u) << mbox;
    EXPECT_EQ(v[0].second, "   1) unread");
    EXPECT_EQ(v[1].second, "   2R seen");
    EXPECT_NE(mbox.find("[39]DL1ABC:\n"), std::string::npos) << mbox;
    // The column titles follow the head with J.
    EXPECT_NE(titled.find("  [40]\n [41]\n  [42]\n[50]\n"), std::string::npos) << titled;
}

TEST_F(Listing, MailboxesReadLocksAndReadMessages)
{
    struct Case {
        const char *lister;
        int readlock;          // of the owner DL1ABC
        int rlimit;            // of the lister
        int sysop;
        const char *cmd;
        std::vector<int> shown;
        const char *text;
    };
    // 1 from DL9ZZZ unread, 2 from DL2XYZ read, 3 from DL2XYZ unread.
    static const Case cases[] = {
        {"DL1ABC", 2, 0, 0, "DIR DL1ABC", {1, 2, 3}, "[39]DL1ABC"},
        {"DL9ZZZ", 0, 0, 0, "DIR DL1ABC", {1, 2, 3}, ""},
        {"DL9ZZZ", 2, 0, 0, "DIR DL1ABC", {1}, ""},                 // only what the lister sent
        {"DL8YYY", 2, 0, 0, "DIR DL1ABC", {}, "[53]DL1ABC (home BBS unknown)"},
        {"DL8YYY", 1, 0, 0, "DIR DL1ABC", {2}, ""},                 // what the owner has read
        {"DL8YYY", 0, 2, 0, "DIR DL1ABC", {}, ""},                  // the lister's limit
        {"DL8YYY", 2, 1, 0, "DIR DL1ABC", {}, ""},                  // never opens a lock 2
        {"DL8YYY", 1, 2, 0, "DIR DL1ABC", {}, ""},                  // the stronger of the two
        {"DL8YYY", 2, 0, 1, "DIR DL1ABC", {1, 2, 3}, ""},           // sysop
        {"DL1ABC", 0, 0, 0, "DIR DL1ABC -G", {1, 3}, ""},           // G: read ones hidden
        {"DL1ABC", 0, 0, 0, "DIR DL1ABC -G 2", {}, "[52]DL1ABC (home BBS unknown)"},
        {"DL1ABC", 0, 0, 0, "DIR DL7NOB", {}, "[53]DL7NOB (home BBS unknown)"},   // no mailbox yet
    };
    static std::vector<std::string> outs;
    in_session([] {
        store_index("user/dl1abc", "DL1ABC",
                    {{"a", '>', "DL9ZZZ", "P!!!!!!!!!!!!!!!"}, {"b", '>', "DL2XYZ", "P!!!!!!!!!!!!!!!", true},
                     {"c", '>', "DL2XYZ", "P!!!!!!!!!!!!!!!"}});
        for (const Case &c : cases) {
            user("DL1ABC", opt('W'));
            set_user([&](user_t &u) { u.readlock = (uint8_t)c.readlock; });
            user(c.lister, opt('W'), c.sysop);
            set_user([&](user_t &u) { u.rlimit = (uint8_t)c.rlimit; });
            outs.push_back(command(c.cmd));
        }
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(numbers(outs[i]), cases[i].shown) << i << " " << cases[i].cmd << "\n" << outs[i];
        EXPECT_NE(outs[i].find(cases[i].text), std::string::npos) << i << " " << cases[i].cmd << "\n" << outs[i];
    }
}

TEST_F(Listing, SinceTheLastQuitWithOptionQ)
{
    static std::string since, ranged, nothing, empty, hidden;
    in_session([] {
        store_index("info/all", "ALL", news5());
        store_index("info/ham/packet", "PACKET", {{"gone", 'E'}});
        user("DL1ABC", opts("WQ"));
        // Between the fourth and the fifth line.
        set_user([](user_t &u) { u.lastquit = now_utc() - 3600 - 300; });
        since = command("DIR ALL");
        ranged = command("DIR ALL 1-");     // a range: no time limit
        set_user([](user_t &u) { u.lastquit = now_utc(); });
        nothing = command("DIR ALL");
        empty = command("DIR HAM");         // no index at all
        hidden = command("DIR PACKET");     // only an erased message
    });
    EXPECT_EQ(numbers(since), (std::vector<int>{5})) << since;
    EXPECT_EQ(numbers(ranged), (std::vector<int>{1, 3, 4, 5})) << ranged;
    // Messages there, none new: the answer says so.
    EXPECT_EQ(numbers(nothing), std::vector<int>{}) << nothing;
    EXPECT_NE(nothing.find("[11]ALL"), std::string::npos) << nothing;
    EXPECT_NE(empty.find("[53]HAM"), std::string::npos) << empty;
    EXPECT_NE(hidden.find("[53]HAM/PACKET"), std::string::npos) << hidden;
}

TEST_F(Listing, NewsMessagesAndTheRejectListOverAllBoards)
{
    static std::string news, messages, wanted, after, none;
    static uint32_t lastcheck, before;
    in_session([] {
        uint32_t now = now_utc();
        store_index("info/all", "ALL", {{"n1"}, {"n2"}}, now - 1000);
        store_index("info/ham/sat", "SAT", {{"s1"}, {"s2"}}, now - 1000);
        store_index("info/ham/packet", "PACKET", {{"pkt1"}}, now - 1000);
        // SAT's newest message stored since start is older than the last
        // check: the board is skipped although its index says otherwise.
        boardtree[treefind("SAT")].newest = now - 50000;
        boardtree[treefind("ALL")].newest = now - 1200;
        user("DL1ABC", opt('W'));
        set_user([&](user_t &u) { u.lastcheck = now - 1300; });
        before = now;
        news = command("DIR NEWS");
        lastcheck = cursession->lastcheck;
        messages = command("DIR MESSAGES");
        set_user([](user_t &u) { setfield(u.reject, " -ALL "); });
        wanted = command("DIR M");
        set_user([](user_t &u) { setfield(u.reject, ""); });
        after = command("DIR AFTER 1.1.20 pkt1");
        set_user([&](user_t &u) { u.lastcheck = now; });
        for (int i = 0; i < (int)boardnames; i++)
            boardtree[i].newest = now - 1000;
        none = command("DIR NEWS");
    });
    EXPECT_EQ(subjects(news), "n2 pkt1") << news;   // in tree order; n1 is older than the check
    EXPECT_NE(news.find("[55]"), std::string::npos) << news;
    EXPECT_GE(lastcheck, before);                    // DIR NEWS counts as a check
    EXPECT_EQ(subjects(messages), "n1 n2 pkt1 s1 s2") << messages;
    // One head for HAM's sub-boards, one for ALL.
    EXPECT_EQ(count_of(messages, "[39]"), 2) << messages;
    EXPECT_EQ(subjects(wanted), "n1 n2") << wanted;
    EXPECT_EQ(subjects(after), "pkt1") << after;
    EXPECT_NE(after.find("[56]pkt1"), std::string::npos) << after;
    EXPECT_EQ(subjects(none), "") << none;
    EXPECT_NE(none.find("[57]"), std::string::npos) << none;
}

// The last CHECK and QUIT lie in the 4-second name period of two bulletins
// whose names were taken before further names: DIR NEWS and the Q option list
// both, as CHECK does. The board's newest time came from a transfer, which
// reads it from the name: ALL is not passed over for it.
TEST_F(Listing, MessagesOfThePeriodOfTheLastCheckAndQuitAreNew)
{
    static std::string news, quit;
    in_session([] {
        uint32_t last = (now_utc() - 3600) / 60 * 60 + 40;
        std::string name = uniqname(last);
        std::vector<std::string> names = {name.substr(0, 6) + "0", name.substr(0, 6) + "1"};
        store_index("info/ham/sat", "SAT", {{"old"}}, last - 3600);
        std::string list;
        for (size_t i = 0; i < names.size(); i++)
            list += index_line(names[i], "DL2XYZ", '>', "ALL", "", "DB0AAA", "BID" + std::to_string(i), 30, 3,
                               70, "B!!!!!!!!!!!!!!!", i ? "second" : "first");
        put_file("info/all/list.qvl", list);
        for (int i = 0; i < 3; i++)
            uniqname(0);   // names taken since: the counter is 2 or more
        for (int i = 0; i < (int)boardnames; i++)
            boardtree[i].newest = last - 3600;
        boardtree[treefind("ALL")].newest = name_period_time(names[1].c_str());
        user("DL1ABC", opts("WQ"));
        set_user([&](user_t &u) {
            u.lastcheck = last + 2;
            u.lastquit = last + 3;
        });
        news = command("DIR NEWS");
        quit = command("DIR ALL");
    });
    EXPECT_EQ(subjects(news), "first second") << news;
    EXPECT_EQ(subjects(quit), "first second") << quit;
}

TEST_F(Listing, HeldMailUnknownUsersAndMailboxLists)
{
    static std::string hold, h, unknown, holdusers, users;
    in_session([] {
        cfg.holdtime = 12;
        store_index("info/all", "ALL", {{"free"}, {"kept", '>', "DL2XYZ", "BH!!!!!!!!!!!!!!"}});
        store_index("user/dl1abc", "DL1ABC", {{"mine", '>', "DL2XYZ", "PH!!!!!!!!!!!!!!"}});
        store_index("user/dl2xyz", "DL2XYZ", {{"local", '>', "DL1ABC", "P!!!!!!!!!!!!!!!"}});
        // DL2XYZ lives at this box: the unknown-user list skips its mailbox.
        login_as("DL2XYZ", 0, [](user_t &u) {
            setfield(u.mybbs, "DB0TST.#NOE.AUT.EU");
            u.mybbsok = 1;
        });
        user("DL1ABC", opt('W'));
        hold = command("DIR HOLD");
        h = command("DIR H");
        unknown = command("DIR UNKNOWN");
        holdusers = command("DIR HOLDUSERS");
        users = command("DIR USERS M");
    });
    // Held bulletins, then the held mail of the mailboxes; E H P on.
    EXPECT_EQ(subjects(hold), "kept mine") << hold;
    EXPECT_NE(hold.find("> ALL      BH!!!! kept"), std::string::npos) << hold;
    EXPECT_NE(hold.find("[54]"), std::string::npos) << hold;
    EXPECT_EQ(h, hold);                                  // H is HOLD
    EXPECT_EQ(subjects(unknown), "mine") << unknown;     // not DL2XYZ, whose box is this one
    EXPECT_EQ(subjects(holdusers), "mine") << holdusers;
    EXPECT_EQ(subjects(users), "local mine") << users;   // from the last mailbox to the first
    EXPECT_NE(users.find("[39]DL2XYZ @ DB0TST.#NOE.AUT.EU:"), std::string::npos) << users;
}

TEST_F(Listing, BoardListsWithDescriptions)
{
    static std::string compact, sysop, found, subs, described;
    in_session([] {
        // The newest an hour and half a minute old. Its name keeps the minute but
        // not the seconds, so the age shown is 60m or 61m.
        store_index("info/all", "ALL", {{"a1"}, {"a2"}}, now_utc() - 3630);
        put_file("boardinf.qvl", "all The board for all\r\nsat Satellites\r\n");
        // Many sub-boards wrap the compact list.
        for (int i = 0; i < 12; i++)
            mkboard("HAM", ("SUBB" + std::to_string(i)).c_str(), 0);
        user("DL1ABC", 0);
        compact = command("DIR BOARDS");
        cursession->sysop = 1;
        sysop = command("DIR B");
        cursession->sysop = 0;
        found = command("DIR BOARDS -J- -S- A");
        subs = command("DIR BOARDS -J- *");
        described = command("DIR BOARDS SAT");
    });
    auto lines = lines_of(compact);
    ASSERT_GE(lines.size(), 5u) << compact;
    EXPECT_EQ(lines[1], "[37]");
    EXPECT_EQ(lines[2], "ALL     ");
    EXPECT_EQ(lines[3].substr(0, 19), "HAM      / PACKET S") << compact;
    EXPECT_EQ(lines[4], "         / SUBB7 SUBB8 SUBB9") << compact;   // wrapped before column 80
    for (const std::string &l : lines)
        EXPECT_LT(l.size(), 80u) << l;
    EXPECT_EQ(compact.find("TMP"), std::string::npos) << compact;   // hidden from users
    EXPECT_EQ(compact.find("\nX"), std::string::npos) << compact;
    EXPECT_NE(sysop.find("TMP"), std::string::npos) << sysop;
    EXPECT_NE(sysop.find("\nX"), std::string::npos) << sysop;
    // With a pattern: path, lifetimes, count and age of the newest.
    EXPECT_NE(found.find("[38]\n"), std::string::npos) << found;
    EXPECT_TRUE(found.find("\nALL                  0- 30     2  60m\n") != std::string::npos ||
                found.find("\nALL                  0- 30     2  61m\n") != std::string::npos)
        << found;
    EXPECT_NE(found.find("\nHAM                  0- 30\n"), std::string::npos) << found;   // no index yet
    EXPECT_EQ(found.find("SAT"), std::string::npos) << found;    // sub-boards only with S
    EXPECT_NE(subs.find("HAM/SAT"), std::string::npos) << subs;
    EXPECT_NE(described.find("Satellites\nHAM/SAT "), std::string::npos) << described;
}

TEST_F(Listing, KeywordsOfTheForwardTablesAndFiles)
{
    static std::string queue, all, bulletins, unknown, path, dest, headers, search, userlist;
    in_session([] {
        write_text("fwd.qvl", "DB0AAA - DB0AAA\n .#NOE\nDB0BBB - DB0BBB\n ALL\n");
        initfwdlist();
        msgfields m;
        m.to = "ALL";
        m.subject = "Queued bulletin";
        make_dirs("info/all");
        put_file("info/all/q1a0001", message_text(m));
        msgfields gone = m;
        gone.fwdline = "*";
        put_file("info/all/q1a0002", message_text(gone));
        make_dirs("fwd");
        write_text("fwd/i_db0aaa.qvl", "ALL/Q1A0001 70\n ALL/Q1A0009 70\nALL/Q1A0002 70\nALL/Q1A0003 70\n");
        write_text("fwd/u_db0bbb.qvl", "ALL/Q1A0001 70\n");
        put_file("boardinf.qvl", "all The board for all\r\n");
        user("DL1ABC", 0);
        queue = command("DIR OUTSTANDING DB0AAA");
        all = command("DIR OUTSTANDING");
        bulletins = command("DIR OUTSTANDING I");
        unknown = command("DIR OUTSTANDING DB0ZZZ");
        path = command("DIR PATH");
        dest = command("DIR DESTINATIONS");
        headers = command("DIR HEADERS");
        search = command("DIR HEADERS all");
        userlist = command("DIR USERS");
    });
    EXPECT_NE(queue.find("\nForward queue of DB0AAA:\n"), std::string::npos) << queue;
    auto v = listed(queue);
    ASSERT_EQ(v.size(), 1u) << queue;   // the deleted line and the '*' message are left out
    EXPECT_NE(v[0].second.find("DL2XYZ > ALL      "), std::string::npos) << v[0].second;
    EXPECT_NE(v[0].second.find("@DB0XYZ Queued bulletin"), std::string::npos) << v[0].second;
    EXPECT_NE(all.find("queue of DB0AAA"), std::string::npos) << all;
    EXPECT_NE(all.find("queue of DB0BBB"), std::string::npos) << all;
    EXPECT_NE(bulletins.find("queue of DB0AAA"), std::string::npos) << bulletins;
    EXPECT_EQ(bulletins.find("queue of DB0BBB"), std::string::npos) << bulletins;   // user mail only
    EXPECT_EQ(unknown, "\nSyntax: DIR OUTSTANDING <adjacent bbs call>\n");
    EXPECT_NE(path.find("[58]\n"), std::string::npos) << path;
    EXPECT_NE(path.find("DB0BBB"), std::string::npos) << path;
    EXPECT_NE(dest.find("[58]\n"), std::string::npos) << dest;
    EXPECT_NE(dest.find(".#NOE"), std::string::npos) << dest;
    EXPECT_EQ(headers, "\nall The board for all\n");
    EXPECT_NE(search.find("all The board for all\n"), std::string::npos) << search;   // the search's hit
    // No mailbox holds mail: the head alone.
    EXPECT_EQ(userlist, "\n[36]\n") << userlist;
}
