// The purge (which index lines are due, what a board and a mailbox keep, the
// check list afterwards, notices of expired unread mail), the safety of its
// rewrite, the reorganisation's letters, REORG X's duplicate scan, PURGE and
// the post-forward.
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "forward/fwdconfig.h"
#include "kernel/sema.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/purge.h"
#include "store/store_session.h"
#include "users/alter.h"

namespace {

constexpr uint32_t DAY = 86400, HOUR = 3600;

// One message of a fixture.
struct msg {
    std::string dir;             // "info/news" or "user/dl1abc"
    uint32_t age;                // seconds before now
    int lt = 30;                 // lifetime in days
    char mark = '>';
    char type = 'B';
    char hold = '!';
    std::string subject = "Hello";
    std::string bid = "";        // empty: made from the subject
    bool read = false;           // byte 22 'R' (mailbox lines)
};

std::string to_of(const msg &m)
{
    std::string last = m.dir.substr(m.dir.rfind('/') + 1);
    return str_upper(last);
}

std::string line_for(const msg &m, const std::string &name)
{
    std::string bid = m.bid.empty() ? m.subject.substr(0, 12) : m.bid;
    std::string to = to_of(m);
    if (m.read)
        to = (to + "        ").substr(0, 7) + "R";
    std::string flags = std::string(1, m.type) + m.hold + std::string(14, '!');
    return index_line(name, "DL2XYZ", m.mark, to, "", "DB0AAA", bid, m.lt, 3, 70, flags, m.subject);
}

// Stores the messages (oldest first) with their files, list lines and, for
// boards, check lines. The file names, in the order given.
std::vector<std::string> store_all(const std::vector<msg> &ms)
{
    std::vector<std::string> names;
    uint32_t now = now_utc();
    for (const msg &m : ms) {
        make_dirs(m.dir);
        std::string name = uniqname(now - m.age);
        names.push_back(name);
        msgfields f;
        f.to = to_of(m);
        f.type = m.type;
        f.subject = m.subject;
        f.bid = m.bid.empty() ? m.subject.substr(0, 12) : m.bid;
        f.efflt = m.lt;
        put_file(m.dir + "/" + str_lower(name), message_text(f));
        std::string line = line_for(m, name);
        put_file(m.dir + "/list.qvl", read_file(m.dir + "/list.qvl") + line);
        if (m.dir.rfind("info/", 0) == 0)
            put_file("check.qvl", read_file("check.qvl") + line);
    }
    return names;
}

bool has_file(const msg &m, const std::string &name) { return exists(m.dir + "/" + str_lower(name)); }

// The file names of the lines of an index.
std::vector<std::string> names_in(const std::string &index)
{
    std::string all = read_file(index);
    std::vector<std::string> v;
    for (size_t at = 0; at + 128 <= all.size(); at += 128)
        v.push_back(all.substr(at, 7));
    return v;
}

class Purge : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        tree = "news 30 0\r\nham 30 0\r\n sat 30 0\r\n";
        boarddirs = {"info/news", "info/ham/sat"};
    }
    static void in_session(std::function<void()> f)
    {
        StoreSession::in_session([f] {
            login_as("DL1ABC", 1, [](user_t &) {});
            cfg.nopurge = 0;
            cfg.remerase = 0;
            cfg.oldumail = 0;
            f();
        });
    }
};

} // namespace

// The decision for one index line, by lifetime, mark, hold and configuration.
TEST_F(Purge, DueByLifetimeMarkHoldAndConfiguration)
{
    struct row {
        const char *what;
        msg m;
        int nopurge, remerase;
        due want;
    };
    static const std::vector<row> rows = {
        {"bulletin at its lifetime", {"info/news", 10 * DAY + 60, 10}, 0, 0, due::expired},
        {"bulletin an hour short of it", {"info/news", 10 * DAY - HOUR, 10}, 0, 0, due::none},
        {"unlimited bulletin, a year old", {"info/news", 365 * DAY, 999}, 0, 0, due::none},
        {"erased bulletin, unlimited", {"info/news", HOUR, 999, 'E'}, 0, 0, due::erased},
        {"mark X kept while remerase 3", {"info/news", HOUR, 30, 'X'}, 0, 3, due::none},
        {"mark X purged otherwise", {"info/news", HOUR, 30, 'X'}, 0, 0, due::erased},
        {"boards not purged: expired bulletin", {"info/news", 40 * DAY, 30}, 4, 0, due::none},
        {"boards not purged: marked bulletin", {"info/news", 40 * DAY, 30, 'K'}, 4, 0, due::expired},
        {"personal mail past its lifetime", {"user/dl1abc", 6 * DAY, 5, '>', 'P'}, 0, 0, due::expired},
        {"personal mail past it, boards not purged", {"user/dl1abc", 6 * DAY, 5, '>', 'P'}, 4, 0, due::expired},
        {"fresh personal mail", {"user/dl1abc", DAY, 5, '>', 'P'}, 0, 0, due::none},
        {"held personal mail, 30 days", {"user/dl1abc", 30 * DAY, 999, '>', 'P', 'H'}, 0, 0, due::erased},
        {"held personal mail, mailboxes kept", {"user/dl1abc", 30 * DAY, 999, '>', 'P', 'H'}, 8, 0, due::none},
        {"held personal mail, 29 days", {"user/dl1abc", 29 * DAY, 999, '>', 'P', 'H'}, 0, 0, due::none},
        {"held bulletin is no personal mail", {"info/news", 30 * DAY, 999, '>', 'B', 'H'}, 0, 0, due::none},
    };
    static std::vector<due> got;
    in_session([] {
        for (const row &r : rows) {
            cfg.nopurge = (int16_t)r.nopurge;
            cfg.remerase = (int16_t)r.remerase;
            got.push_back(purge_due(line_for(r.m, uniqname(now_utc() - r.m.age)).c_str(), now_utc()));
        }
    });
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ((int)got[i], (int)rows[i].want) << rows[i].what;
}

// A line whose file name holds no time (damaged) is never due.
TEST_F(Purge, LineWithoutFileTimeStays)
{
    static due d;
    in_session([] {
        std::string l = line_for({"info/news", 0, 1, 'E'}, "  !!!  ");
        d = purge_due(l.c_str(), now_utc());
    });
    EXPECT_EQ(d, due::none);
}

// The whole purge: due messages leave board and mailbox with their files,
// the rest stays in order, the check list keeps only the living bulletins
// with their numbers, and an emptied sub-board directory goes.
TEST_F(Purge, PurgeRemovesDueMessagesAndKeepsIndexAndCheckListInStep)
{
    static std::vector<msg> ms = {
        {"info/news", 20 * DAY, 10, '>', 'B', '!', "old news"},
        {"info/ham/sat", 15 * DAY, 30, '>', 'B', '!', "sat one"},
        {"info/news", 5 * DAY, 10, '>', 'B', '!', "news two"},
        {"info/news", 4 * DAY, 999, 'E', 'B', '!', "erased"},
        {"user/dl1abc", 3 * DAY, 2, '>', 'P', '!', "to you"},
        {"user/dl1abc", 2 * DAY, 30, '>', 'P', '!', "still here"},
        {"info/news", 1 * DAY, 10, 'X', 'B', '!', "remote erase"},
        {"info/news", HOUR, 10, '>', 'B', '!', "news three"},
    };
    static std::vector<std::string> names, news, mailbox, checknames;
    static std::vector<bool> files;
    static std::string nums, log;
    in_session([] {
        cfg.remerase = 3;
        names = store_all(ms);
        mbpurge(nullptr);
        for (size_t i = 0; i < ms.size(); i++)
            files.push_back(has_file(ms[i], names[i]));
        news = names_in("info/news/list.qvl");
        mailbox = names_in("user/dl1abc/list.qvl");
        checknames = names_in("check.qvl");
        nums = read_file("checknum.qvl");
        log = syslog_all();
    });
    EXPECT_EQ(files, (std::vector<bool>{false, true, true, false, false, true, true, true}));
    EXPECT_EQ(news, (std::vector<std::string>{names[2], names[6], names[7]}));
    EXPECT_EQ(mailbox, (std::vector<std::string>{names[5]}));
    EXPECT_EQ(checknames, (std::vector<std::string>{names[1], names[2], names[6], names[7]}));
    // SAT 1, NEWS 1..3, counted in each board from the oldest.
    EXPECT_EQ(nums, std::string("\1\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0", 16));
    EXPECT_NE(log.find("mbpurge: 1 era, 1 lt, 6 all"), std::string::npos) << log;
    EXPECT_NE(log.find("mbpurge: 0 era, 1 lt, 2 all"), std::string::npos) << log;
    EXPECT_NE(log.find("mbpurge: ready"), std::string::npos) << log;
}

// The configuration's purge switches: bit 1 stops everything, bit 4 spares the
// boards, bit 8 the mailboxes.
TEST_F(Purge, NopurgeBitsSpareWhatTheySay)
{
    struct row {
        int nopurge;
        bool boardkept, mailkept;
    };
    static const std::vector<row> rows = {{1, true, true}, {4, true, false}, {8, false, true}, {0, false, false}};
    static std::vector<std::pair<bool, bool>> got;
    in_session([] {
        for (const row &r : rows) {
            std::vector<msg> ms = {{"info/news", 40 * DAY, 30}, {"user/dl1abc", 40 * DAY, 30, '>', 'P'}};
            std::vector<std::string> n = store_all(ms);
            cfg.nopurge = (int16_t)r.nopurge;
            mbpurge(nullptr);
            got.push_back({has_file(ms[0], n[0]), has_file(ms[1], n[1])});
            wdelay(1000);   // the next round's names differ
        }
    });
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(got[i].first, rows[i].boardkept) << "nopurge " << rows[i].nopurge;
        EXPECT_EQ(got[i].second, rows[i].mailkept) << "nopurge " << rows[i].nopurge;
    }
}

// Nothing is deleted when the board is busy, the owner has NOPURGE, the new
// index cannot be written, or the index is damaged (it goes and is counted).
TEST_F(Purge, NothingIsDeletedWhenTheIndexCannotBeRewritten)
{
    static bool busy_kept, nopurge_kept, work_kept, work_list_same, corrupt_kept, corrupt_list_gone;
    static int busy_r, nopurge_r, reorgs;
    in_session([] {
        uint32_t e = 0, x = 0, a = 0;
        std::vector<msg> ms = {{"info/news", 40 * DAY, 30}, {"user/dl1abc", 40 * DAY, 30, '>', 'P'}};
        std::vector<std::string> n = store_all(ms);

        lock_set("NEWS");
        busy_r = purgeboard("NEWS", &e, &x, &a);
        lock_clr("NEWS");
        busy_kept = has_file(ms[0], n[0]);

        user_t u;
        char call[] = "DL1ABC";
        loaduser(call, &u, 1);
        u.nopurge = 1;
        saveuser(&u);
        nopurge_r = purgeboard("DL1ABC", &e, &x, &a);
        nopurge_kept = has_file(ms[1], n[1]);

        // A directory in the place of the work file: it cannot be made.
        std::string before = read_file("info/news/list.qvl");
        mkdir("info/news/list.$$$", 0755);
        purgeboard("NEWS", &e, &x, &a);
        work_kept = has_file(ms[0], n[0]);
        work_list_same = read_file("info/news/list.qvl") == before;
        rmdir("info/news/list.$$$");

        // A torn line: the index goes, the messages stay for its rebuild.
        std::string l = before;
        l[23] = '#';
        put_file("info/news/list.qvl", l);
        reorgneeded = 0;
        purgeboard("NEWS", &e, &x, &a);
        corrupt_kept = has_file(ms[0], n[0]);
        corrupt_list_gone = !exists("info/news/list.qvl");
        reorgs = reorgneeded;
        reorgneeded = 0;
    });
    EXPECT_EQ(busy_r, 0);
    EXPECT_TRUE(busy_kept);
    EXPECT_EQ(nopurge_r, 2);
    EXPECT_TRUE(nopurge_kept);
    EXPECT_TRUE(work_kept);
    EXPECT_TRUE(work_list_same);
    EXPECT_TRUE(corrupt_kept);
    EXPECT_TRUE(corrupt_list_gone);
    EXPECT_EQ(reorgs, 1);
}

// Expired unread user mail is reported to its sender (logged in
// trace/oldumail.qvl and written to the notice file); read mail and mail
// whose subject says that it was a notice itself are not.
TEST_F(Purge, ExpiredUnreadUserMailIsReported)
{
    static std::string log, notice;
    in_session([] {
        cfg.oldumail = 1;
        std::vector<msg> ms = {
            {"user/dl1abc", 40 * DAY, 30, '>', 'P', '!', "Meeting"},
            {"user/dl1abc", 39 * DAY, 30, '>', 'P', '!', "Read one", "", true},
            {"user/dl1abc", 38 * DAY, 30, '>', 'P', '!', "UNKNOWN call"},
        };
        store_all(ms);
        mbpurge(nullptr);
        log = read_file("trace/oldumail.qvl");
        notice = read_file(purge_noticefile);
    });
    EXPECT_NE(log.find("DL2XYZ > DL1ABC @DB0AAA Meeting"), std::string::npos) << log;
    EXPECT_EQ(log.find("Read one"), std::string::npos) << log;
    EXPECT_EQ(log.find("UNKNOWN"), std::string::npos) << log;
    // A text file of the box: CR LF line ends.
    EXPECT_EQ(notice.rfind(crlf("\nSP DL2XYZ < DB0TST\nNot read: Meeting\nYour mail to DL1ABC @ DB0AAA received "), 0),
              0u)
        << notice;
    EXPECT_NE(notice.find(crlf("has expired unread.\nnnnn\n\nimpdel\n")), std::string::npos) << notice;
    EXPECT_EQ(count_of(notice, "SP "), 1) << notice;
}

// PURGE: the own mailbox without a summary, a board with one and the check
// list cleaned afterwards, errors. A work file left by a crash is no matter.
TEST_F(Purge, PurgeCommand)
{
    static std::string own, board, unknown, disabled, busy;
    static bool mailgone, newsgone, userkept;
    static std::string checkafter;
    in_session([] {
        std::vector<msg> ms = {{"info/news", 40 * DAY, 30}, {"user/dl1abc", 40 * DAY, 30, '>', 'P'}};
        std::vector<std::string> n = store_all(ms);
        put_file("info/news/list.$$$", "left by a crash");
        login_as("DL1ABC", 0, [](user_t &) {});
        own = command("PURGE NEWS");   // a user's argument counts for nothing
        mailgone = !has_file(ms[1], n[1]);
        userkept = has_file(ms[0], n[0]);
        login_as("DL1ABC", 1, [](user_t &) {});
        board = command("PURGE NEWS");
        newsgone = !has_file(ms[0], n[0]);
        wdelay(3000);   // the task P_Check cleans the check list
        checkafter = read_file("check.qvl");
        unknown = command("PURGE NOSUCH");
        lock_set("sendlock");
        busy = command("PURGE NEWS");
        lock_clr("sendlock");
        cfg.nopurge = 1;
        disabled = command("PURGE A");
    });
    EXPECT_TRUE(mailgone);
    // The texts show their numbers: 159 "Purging", 160 the summary, 35 unknown.
    EXPECT_NE(own.find("[159]"), std::string::npos) << own;
    EXPECT_EQ(own.find("[160]"), std::string::npos) << own;
    EXPECT_TRUE(userkept);
    EXPECT_TRUE(newsgone);
    EXPECT_EQ(checkafter, "");
    EXPECT_NE(board.find("[159]"), std::string::npos) << board;
    EXPECT_NE(board.find("[160]"), std::string::npos) << board;
    EXPECT_NE(unknown.find("[35]"), std::string::npos) << unknown;
    EXPECT_NE(busy.find("PURGE/REORG semaphore set. Retry later!\n"), std::string::npos) << busy;
    EXPECT_NE(disabled.find("Purge disabled.\n"), std::string::npos) << disabled;
}

// Each REORG letter rebuilds its part and no other: board indexes (B),
// also the check list with its numbers (C), mailboxes (U), numbers (N), all
// of them (full run).
TEST_F(Purge, ReorgLettersEachDoTheirPart)
{
    struct row {
        const char *arg;
        bool boardlist, check, checknum, maillist;
    };
    static const std::vector<row> rows = {
        {"b", true, false, false, false}, {"C", true, true, true, false},  {"u", false, false, false, true},
        {"n", false, false, true, false}, {"", true, true, true, true},    {"h", false, false, false, false},
        {"l", false, false, false, false},
    };
    static std::vector<std::vector<bool>> got;
    static int after;
    in_session([] {
        std::vector<msg> ms = {{"info/news", DAY, 30}, {"info/ham/sat", DAY - 600, 30},
                               {"user/dl1abc", DAY - 1200, 30, '>', 'P'}};
        store_all(ms);
        for (const row &r : rows) {
            for (const char *f : {"info/news/list.qvl", "info/ham/sat/list.qvl", "check.qvl", "checknum.qvl",
                                  "user/dl1abc/list.qvl"})
                unlink(f);
            char arg[20];
            snprintf(arg, sizeof arg, "%s", r.arg);
            reorgneeded = 3;
            reorg(arg);
            got.push_back({exists("info/news/list.qvl") && exists("info/ham/sat/list.qvl"), exists("check.qvl"),
                           exists("checknum.qvl"), exists("user/dl1abc/list.qvl")});
            after += reorgneeded;
        }
    });
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(got[i], (std::vector<bool>{rows[i].boardlist, rows[i].check, rows[i].checknum, rows[i].maillist}))
            << "REORG " << rows[i].arg;
    EXPECT_EQ(after, 0);
}

// The full run rebuilds the indexes so that they match their messages, and
// the check list holds every bulletin in time order.
TEST_F(Purge, FullReorgRebuildsConsistentIndexes)
{
    static std::vector<std::string> names, news, check;
    in_session([] {
        std::vector<msg> ms = {{"info/news", 3 * DAY, 30, '>', 'B', '!', "first"},
                               {"info/ham/sat", 2 * DAY, 30, '>', 'B', '!', "second"},
                               {"info/news", DAY, 30, '>', 'B', '!', "third"}};
        names = store_all(ms);
        put_file("info/news/list.qvl", "garbage");
        unlink("check.qvl");
        char arg[] = "";
        reorg(arg);
        news = names_in("info/news/list.qvl");
        check = names_in("check.qvl");
    });
    EXPECT_EQ(news, (std::vector<std::string>{names[0], names[2]}));
    EXPECT_EQ(check, names);
}

// REORG X: of two bulletins with the same BID the one of the board first in
// the tree stays; the BID database is the same afterwards and the box is
// enabled again. With NOPURGE 1 it is refused.
TEST_F(Purge, ReorgXDropsRepeatsByBidAndPutsTheDatabaseBack)
{
    static bool first, second, refused_kept;
    static std::string before, after, log;
    static int16_t disable;
    in_session([] {
        // HAM/SAT comes before NEWS in the tree; the NEWS copy is older.
        std::vector<msg> ms = {{"info/news", 2 * DAY, 30, '>', 'B', '!', "copy", "SAMEBID"},
                               {"info/ham/sat", DAY, 30, '>', 'B', '!', "copy", "SAMEBID"}};
        std::vector<std::string> n = store_all(ms);
        bidinit(1);
        bidrein("OTHERBID", "NEWS/AAAAAAA");
        before = read_file("bids2.qvl");
        cfg.nopurge = 1;
        char x[] = "x";
        reorg(x);
        refused_kept = has_file(ms[0], n[0]) && has_file(ms[1], n[1]);
        cfg.nopurge = 0;
        cfg.disable = 0;
        reorg(x);
        disable = cfg.disable;
        first = has_file(ms[1], n[1]);
        second = has_file(ms[0], n[0]);
        after = read_file("bids2.qvl");
        log = syslog_all();
    });
    EXPECT_TRUE(refused_kept);
    EXPECT_NE(log.find("REORG X disabled because NOPURGE=1 or >=4"), std::string::npos) << log;
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(disable, 0);
    // The full run's REORG I may rewrite the database: what it held stays.
    EXPECT_NE(after.find("OTHERBID"), std::string::npos);
    EXPECT_EQ(before.find("SAMEBID"), std::string::npos);
}

// REORG X leaves the live BID database alone (it scans into a pair of its
// own); a board of the tree whose directory was never made is an empty board.
TEST_F(Purge, ReorgXNeverTouchesTheLivePairAndTakesABoardWithoutDirectory)
{
    static std::string before, log;
    static bool scanned_live;
    tree = "news 30 0\r\nham 30 0\r\n sat 30 0\r\ndx 30 0\r\n";
    in_session([] {
        store_all({{"info/news", DAY, 30, '>', 'B', '!', "copy", "SAMEBID"}});
        bidinit(1);
        bidrein("OTHERBID", "NEWS/AAAAAAA");
        before = read_file("bids2.qvl") + read_file("bidh2.qvl");
        reorg_step_hook = [](const char *step) {
            if (!strcmp(step, "Reorg C"))   // the scan has registered the boards' BIDs by now
                scanned_live = read_file("bids2.qvl") + read_file("bidh2.qvl") != before;
        };
        char x[] = "x";
        reorg(x);
        reorg_step_hook = nullptr;
        log = syslog_all();
    });
    EXPECT_FALSE(scanned_live);
    EXPECT_NE(log.find("reorg: ready"), std::string::npos) << log;
    EXPECT_EQ(log.find("createdirlist"), std::string::npos) << log;
    EXPECT_FALSE(exists("bidsx.$$$"));
    EXPECT_FALSE(exists("bids2.reo"));
}

// REORG X ended at any of its steps, by the end of its task or of the whole
// program (after a configuration save meanwhile): the BIDs known stay known,
// nothing of the scan stays behind, and the box is open again, at once or
// after the start.
TEST_F(Purge, ReorgXEndedAtAnyStepKeepsTheBidsAndOpensTheBox)
{
    static std::string target;
    static bool known, open, clean, unlocked;
    static auto check = [] {
        known = bidseek("SAMEBID") && bidseek("OTHERBID");
        open = cfg.disable == 0 && disable_held == -1;
        clean = !exists("bidsx.$$$") && !exists("bidhx.$$$");
        unlocked = !lock_test("purgereorg");
    };
    in_session([] {
        store_all({{"info/news", 2 * DAY, 30, '>', 'B', '!', "copy", "SAMEBID"},
                   {"info/ham/sat", DAY, 30, '>', 'B', '!', "copy", "SAMEBID"}});
        bidinit(1);
        bidrein("SAMEBID", "NEWS/AAAAAAA");
        bidrein("OTHERBID", "NEWS/AAAAAAB");
    });
    for (const char *step : {"Reorg B", "Reorg C", "Reorg X", "Reorg U", "Reorg I", "Reorg H"}) {
        target = step;
        // The task ends.
        fresh_kernel();
        known = open = clean = unlocked = false;
        in_session([] {
            reorg_step_hook = [](const char *s) {
                if (target == s)
                    trace(3, 0, "test", "end at %s", s);
            };
            int id = newtask(TF_SESSION | TF_BACKGROUND, 0, reorg, "x");
            wait_until([&] { return !tasktab[id]; });
            reorg_step_hook = nullptr;
            check();
        });
        EXPECT_TRUE(known && open && clean && unlocked) << step << known << open << clean << unlocked;
        // The program ends.
        fresh_kernel();
        int status = 0;
        fflush(nullptr);
        if (pid_t child = fork(); child == 0) {
            in_session([] {
                reorg_step_hook = [](const char *s) {
                    if (target == s) {
                        parsave();
                        _exit(9);
                    }
                };
                char x[] = "x";
                reorg(x);
            });
            _exit(0);
        } else
            waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << step;
        fresh_kernel();
        known = open = clean = unlocked = false;
        in_session([] {   // the start: the configuration, the BID database
            bidinit(1);
            check();
        });
        EXPECT_TRUE(known && open && clean && unlocked) << step << " after a restart" << known << open << clean
                                                        << unlocked;
    }
}

// A start finds the live pair set aside under the names an older program's
// REORG X used (it died in its scan): that pair is the real database again.
TEST_F(Purge, StartPutsBackAPairSetAsideByAnOlderReorgX)
{
    static bool real, scan;
    in_session([] {
        bidinit(1);
        bidrein("REALBID", "NEWS/AAAAAAA");
        put_file("bids2.reo", read_file("bids2.qvl"));
        put_file("bidh2.reo", read_file("bidh2.qvl"));
        unlink("bids2.qvl");
        unlink("bidh2.qvl");
        bidinit(0);   // the scan's pair in the live place
        bidrein("SCANBID", "NEWS/AAAAAAB");
        bidinit(1);
        real = bidseek("REALBID") != nullptr;
        scan = bidseek("SCANBID") != nullptr;
    });
    EXPECT_TRUE(real);
    EXPECT_FALSE(scan);
    EXPECT_FALSE(exists("bids2.reo"));
    EXPECT_FALSE(exists("bidh2.reo"));
}

// A reorganisation does nothing while another holds "purgereorg".
TEST_F(Purge, ReorgWaitsForNobodyAndDoesNothingWhenLocked)
{
    static bool made;
    in_session([] {
        store_all({{"info/news", DAY, 30}});
        unlink("info/news/list.qvl");
        lock_set("purgereorg");
        char arg[] = "b";
        reorg(arg);
        lock_clr("purgereorg");
        made = exists("info/news/list.qvl");
    });
    EXPECT_FALSE(made);
}

// The post-forward sends the mail of a user who moved on to the new home
// mailbox; mail of users at home here stays, and a second run meanwhile does nothing.
TEST_F(Purge, PostfwdReaddressesMailOfUsersWhoMoved)
{
    static std::string moved, home, busy, log;
    in_session([] {
        login_as("DL3MOV", 0, [](user_t &u) {
            strcpy(u.mybbs, "DB0OTH.#BAY.DEU.EU");
            u.mybbsok = 1;
        });
        login_as("DL4HOM", 0, [](user_t &u) {
            strcpy(u.mybbs, "DB0TST.#BAY.DEU.EU");
            u.mybbsok = 1;
        });
        login_as("DL1ABC", 1, [](user_t &) {});
        write_text("fwd.qvl", "DB0OTH - DB0OTH\n DB0OTH\n");
        initfwdlist();
        store_all({{"user/dl3mov", DAY, 30, '>', 'P', '!', "for mover"}, {"user/dl4hom", DAY, 30, '>', 'P', '!', "stays"}});
        lock_set("postfwd");
        postfwd(nullptr);
        lock_clr("postfwd");
        busy = read_file("user/dl3mov/list.qvl").substr(31, 6);
        postfwd(nullptr);
        moved = read_file("user/dl3mov/list.qvl").substr(31, 6);
        home = read_file("user/dl4hom/list.qvl").substr(31, 6);
        log = syslog_all();
    });
    EXPECT_EQ(busy, "DB0AAA");
    EXPECT_EQ(moved, "DB0OTH");
    EXPECT_EQ(home, "DB0AAA");
    EXPECT_NE(log.find("postfwd: 2 users, 1 forw"), std::string::npos) << log;
}
