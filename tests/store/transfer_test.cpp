// Message transfer: messages are stored the way users send them (SB, SP with
// their text), then moved with TRANSFER; what the copy, both list.qvl lines,
// check.qvl and checknum.qvl hold afterwards, the refusals, the way back to
// the board a bulletin came from, and crashes in the middle (the transfer
// runs in a child process that is killed at a stage, then the box starts
// again). The language texts show their number ("[29]").
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/datetime.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "store/bid.h"
#include "store/check.h"
#include "store/listfile.h"
#include "store/purge.h"
#include "store/savemail.h"
#include "store/store_session.h"
#include "store/transfer.h"

namespace {

// One message of a board or mailbox as its index and its file show it.
struct msg {
    std::string dir, name;   // "info/dx", upper-case name
    std::string path() const { return dir + "/" + str_lower(name); }
    std::string file() const { return read_file(path()); }
    std::vector<std::string> lines() const { return lines_of(file()); }
};

// The index lines of a directory, 128 bytes each.
std::vector<std::string> index_of(const std::string &dir)
{
    std::string all = read_file(dir + "/list.qvl");
    std::vector<std::string> v;
    for (size_t at = 0; at + LISTLEN <= all.size(); at += LISTLEN)
        v.push_back(all.substr(at, LISTLEN));
    return v;
}

msg nth(const std::string &dir, size_t n)
{
    std::vector<std::string> l = index_of(dir);
    return n && n <= l.size() ? msg{dir, l[n - 1].substr(0, 7)} : msg{dir, ""};
}

// The live check.qvl lines (byte 7 '<') and the numbers beside them.
struct checkrow {
    std::string line;
    uint32_t number;
};
std::vector<checkrow> live_checklines()
{
    std::string all = read_file("check.qvl"), nums = read_file("checknum.qvl");
    std::vector<checkrow> v;
    for (size_t i = 0; (i + 1) * LISTLEN <= all.size(); i++) {
        std::string l = all.substr(i * LISTLEN, LISTLEN);
        uint32_t n = 0;
        if ((i + 1) * 4 <= nums.size())
            memcpy(&n, nums.data() + i * 4, 4);
        if (l[7] == '<')
            v.push_back({l, n});
    }
    return v;
}

// Message files (7-character names) of a directory.
std::vector<std::string> message_files(const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &n : dirsort(dir.c_str(), 0))
        v.push_back(n);
    return v;
}

// What the session reads next, as a user types it.
void typed(const std::string &text)
{
    session_t *s = cursession;
    put_file("typed.txt", text);
    s->infile = s_fopen("typed.txt", "lrt");
    s->savedin = curtask->inkind;
    curtask->inkind = IO_FILE;
}

// A bulletin with a binary part after its text: the AutoBIN record of 80
// bytes at the binary start, then the bytes.
const std::string PAYLOAD = std::string("\x00\x01\x1a\r\n\xff bin", 10);

class Transfer : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        tree = "dx 30 0\r\ncontest 30 0\r\n";
        boarddirs = {"info/dx", "info/contest"};
        mbtransfer_crash_hook = nullptr;
    }
    void TearDown() override
    {
        mbtransfer_crash_hook = nullptr;
        StoreSession::TearDown();
    }
    static void box(std::function<void()> f)
    {
        in_session([f] {
            bidinit(1);
            for (const char *call : {"DL1XYZ", "DL2ABC", "DL3ZZZ"})   // users of this box
                login_as(call, 0, [](user_t &u) { setfield(u.mybbs, "DB0TST.#NOE.AUT.EU"); });
            f();
        });
    }
    // The call logs in (sysop or not) and types the command, then the text.
    static std::string as(const char *call, const std::string &line, const std::string &text = "", int sysop = 0)
    {
        login_as(call, sysop, [](user_t &) {});
        setfield(cursession->uplink, "Port 1");
        cursession->optset = 0;
        if (!text.empty())
            typed(text);
        return command(line);
    }
    // DL1XYZ's bulletins to DX, one per subject, oldest first.
    static void dx_bulletins(const std::vector<std::string> &subjects)
    {
        for (const std::string &s : subjects)
            as("DL1XYZ", "SB DX " + s, "Text of " + s + "\nsecond line\n/ex\n");
    }
};

} // namespace

TEST_F(Transfer, BulletinMovesWithItsNameToBidAndCheckNumber)
{
    static std::string out, again, back, check, before_body, readout, bidref;
    static msg src, copy;
    static std::vector<std::string> dx;
    static std::vector<checkrow> rows;
    box([] {
        dx_bulletins({"first", "second"});
        src = nth("info/dx", 1);
        before_body = src.file().substr(src.file().find("R:"));
        out = as("DL1XYZ", "TRANSFER DX 1 > CONTEST");
        copy = {"info/contest", src.name};
        const char *ref = bidseek(index_of("info/dx")[0].substr(38, 12).c_str());
        bidref = ref ? ref : "";
        dx = index_of("info/dx");
        rows = live_checklines();
        check = command("CHECK");
        readout = command("READ CONTEST 1");
        // A second transfer of the same source, and one to the board a message is on.
        again = command("TRANSFER DX 1 > CONTEST");
        back = command("TRANSFER DX 2 > DX");
    });
    EXPECT_NE(out.find("[29]"), std::string::npos) << out;
    ASSERT_FALSE(copy.file().empty()) << "the copy keeps the name";
    std::vector<std::string> l = copy.lines();
    EXPECT_EQ(l[0].substr(0, 12), "DX < DL1XYZ ") << "To stays";
    EXPECT_EQ(bidref, "CONTEST/" + src.name) << "the BID names the live copy";
    EXPECT_NE(l[0].find("$" + index_of("info/dx")[0].substr(38, 12)), std::string::npos) << l[0];
    EXPECT_EQ(l[3], "first\r");
    EXPECT_EQ(copy.file().find("X-Transfer"), std::string::npos);
    EXPECT_EQ(copy.file().substr(copy.file().find("R:")), before_body) << "the text as it was";
    ASSERT_EQ(index_of("info/contest").size(), 1u);
    EXPECT_EQ(index_of("info/contest")[0].substr(15, 8), "CONTEST ");
    EXPECT_EQ(index_of("info/contest")[0][14], '>');
    ASSERT_EQ(dx.size(), 2u);
    EXPECT_EQ(dx[0][14], 'T');
    EXPECT_EQ(src.lines()[1].substr(0, 2), "*T");
    // One live check line each: the moved one on CONTEST, numbered 1 there.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line.substr(0, 7), src.name);
    EXPECT_EQ(rows[0].line.substr(15, 9), "CONTEST ~");
    EXPECT_EQ(rows[0].number, 1u);
    EXPECT_EQ(count_of(check, "first"), 1) << check;
    EXPECT_NE(check.find("    2 DL1XYZ > CONTEST"), std::string::npos) << "its old check number: " << check;
    EXPECT_NE(readout.find("Text of first"), std::string::npos) << readout;
    EXPECT_NE(again.find("[31]"), std::string::npos) << "already transferred: " << again;
    EXPECT_NE(back.find("[31]"), std::string::npos) << "its own board: " << back;
    EXPECT_EQ(index_of("info/contest").size(), 1u);
}

// CP is TRANSFER under another word.
TEST_F(Transfer, CpMovesAsTransferDoes)
{
    static std::string out;
    static std::vector<std::string> dx, contest;
    box([] {
        dx_bulletins({"copied"});
        out = as("DL1XYZ", "CP DX 1 > CONTEST");
        dx = index_of("info/dx");
        contest = index_of("info/contest");
    });
    EXPECT_NE(out.find("[29]"), std::string::npos) << out;
    ASSERT_EQ(dx.size(), 1u);
    EXPECT_EQ(dx[0][14], 'T');
    ASSERT_EQ(contest.size(), 1u);
    EXPECT_EQ(contest[0].substr(0, 7), dx[0].substr(0, 7));
    EXPECT_EQ(contest[0][14], '>');
}

TEST_F(Transfer, PersonalMessageOfAnotherGetsCpAndStamp)
{
    struct Case {
        const char *who;
        bool stamped_subject;
    };
    static const Case cases[] = {{"DL2ABC", true}, {"DL1XYZ", false}};
    static std::vector<std::string> copies;
    static std::string src_before, src_after, oldbid;
    box([] {
        std::string sent = as("DL1XYZ", "SP DL2ABC Meeting", "From: someone in the text\nX-MID: 123@abc\n\nSee you\n/ex\n");
        ASSERT_EQ(index_of("user/dl2abc").size(), 1u) << sent;
        // Ids in its header, as mail from another system has them.
        msg m = nth("user/dl2abc", 1);
        std::string text = m.file();
        size_t info = text.find("X-Info: ");
        ASSERT_NE(info, std::string::npos) << text;
        put_file(m.path(), text.insert(info, "X-MID: 77@old\r\nX-BID: OLDBID\r\nde DL1XYZ\r\n"));
        src_before = m.file();
        oldbid = index_of("user/dl2abc")[0].substr(38, 12);
        for (const Case &c : cases) {
            as(c.who, "TRANSFER DL2ABC 1 > DL3ZZZ");
            copies.push_back(nth("user/dl3zzz", (int)copies.size() + 1).file());
        }
        src_after = nth("user/dl2abc", 1).file();
    });
    ASSERT_EQ(copies.size(), 2u);
    for (size_t i = 0; i < copies.size(); i++) {
        SCOPED_TRACE(cases[i].who);
        std::vector<std::string> l = lines_of(copies[i]);
        ASSERT_GT(l.size(), 12u) << copies[i];
        EXPECT_EQ(l[0].substr(0, 16), "DL3ZZZ < DL1XYZ ");
        EXPECT_EQ(l[0].find("$" + oldbid), std::string::npos) << "a new BID: " << l[0];
        EXPECT_EQ(l[3], cases[i].stamped_subject ? "CP DL2ABC: Meeting\r" : "Meeting\r");
        EXPECT_EQ(l[4].substr(0, 2), "R:");
        EXPECT_NE(l[4].find("@:DB0TST.#NOE.AUT.EU"), std::string::npos) << l[4];
        EXPECT_NE(l[5].find("X-Transfer: "), std::string::npos);
        EXPECT_NE(l[5].find(std::string(" by ") + cases[i].who + " @ DB0TST.#NOE.AUT.EU\r"), std::string::npos) << l[5];
        EXPECT_EQ(l[6].substr(0, 17), "X-Original-Date: ");
        EXPECT_EQ(count_of(copies[i], "R:"), 1) << "only the new R: line";
        const char *originally = cases[i].stamped_subject ? "X-Originally " : "";
        EXPECT_EQ(l[7].rfind(std::string(originally) + "From: DL1XYZ @ DB0TST", 0), 0u) << l[7];
        EXPECT_EQ(l[8].rfind(std::string(originally) + "To:   DL2ABC", 0), 0u) << l[8];
        EXPECT_EQ(l[9], "X-Old-MID: 77@old\r");
        EXPECT_EQ(l[10], "X-Old-BID: OLDBID\r");
        EXPECT_EQ(l[11], std::string(originally) + "de DL1XYZ\r");
        EXPECT_NE(copies[i].find("X-Info: No login password\r\n\r\nFrom: someone in the text\r\nX-MID: 123@abc\r\n"
                                 "\r\nSee you\r\n"),
                  std::string::npos)
            << "the header ends at the empty line, the body as it was: " << copies[i];
    }
    EXPECT_EQ(src_after, src_before) << "a copy into a mailbox leaves the source alone";
}

TEST_F(Transfer, RefusalsChangeNothing)
{
    struct Case {
        const char *command;
        const char *want;
    };
    static const Case cases[] = {
        {"TRANSFER DL1XYZ 1 > DL2ABC", "[31]"},   // an acknowledgement
        {"TRANSFER DX 1 > DX", "[31]"},           // the board it is on
        {"TRANSFER DL2ABC 1 > DL2ABC", "[31]"},   // the mailbox it is in
        {"TRANSFER DX 1 > X", "[1]"},             // a one-letter board, not a sysop
    };
    static std::vector<std::string> outs;
    static std::string before, after;
    auto snapshot = [] {
        std::string all;
        for (const char *d : {"info/dx", "info/contest", "user/dl1xyz", "user/dl2abc"})
            for (const std::string &n : message_files(d))
                all += n + read_file(std::string(d) + "/" + str_lower(n));
        return all + read_file("info/dx/list.qvl") + read_file("check.qvl") + read_file("checknum.qvl");
    };
    box([snapshot] {
        dx_bulletins({"first"});
        as("G4SYS", "SA DL1XYZ ACK:test", "Your mail was read\n/ex\n", 1);
        ASSERT_EQ(index_of("user/dl1xyz").size(), 1u);
        as("DL1XYZ", "SP DL2ABC hello", "text\n/ex\n");
        before = snapshot();
        for (const Case &c : cases)
            outs.push_back(as("DL1XYZ", c.command));
        after = snapshot();
    });
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].command << ": " << outs[i];
    EXPECT_EQ(after, before);
}

TEST_F(Transfer, BinaryPartKeepsItsStart)
{
    static std::string src, copy;
    static uint32_t srcstart, copystart;
    box([] {
        as("DL1XYZ", "SP DL2ABC picture", "A picture\n/ex\n");
        // The binary part behind the text, its start in the header.
        msg m = nth("user/dl2abc", 1);
        std::string text = m.file();
        std::string rec = "#BIN#10#|00000#$00000000#x.bin\n";
        rec.resize(80, '\0');
        size_t eq = text.find(" =!!! ");
        ASSERT_NE(eq, std::string::npos);
        std::string head = text.substr(0, eq + 2) + dezasc((uint32_t)text.size(), 3) + text.substr(eq + 5);
        put_file(m.path(), head + rec + PAYLOAD);
        as("DL2ABC", "TRANSFER DL2ABC 1 > DL3ZZZ");
        src = m.file();
        copy = nth("user/dl3zzz", 1).file();
    });
    auto start_of = [](const std::string &text) {
        size_t eq = text.find(" =");
        return eq == std::string::npos ? 0u : ascdez(text.c_str() + eq + 2, 3);
    };
    srcstart = start_of(src);
    copystart = start_of(copy);
    ASSERT_GT(copystart, 0u) << copy;
    EXPECT_NE(copystart, srcstart) << "the head grew";
    EXPECT_EQ(copy.substr(copystart), src.substr(srcstart)) << "record and bytes at the new start";
}

TEST_F(Transfer, BackToTheBoardItCameFrom)
{
    static std::string dx0, first, second, check, purge_out;
    static std::vector<checkrow> rows;
    static std::vector<std::string> dxfiles, contestfiles;
    static msg copy;
    box([] {
        dx_bulletins({"roundtrip"});
        first = as("DL1XYZ", "TRANSFER DX 1 > CONTEST");
        second = as("DL1XYZ", "TRANSFER CONTEST 1 > DX");
        copy = nth("info/dx", 2);
        rows = live_checklines();
        // The sysop purges both boards: the two 'T' copies go.
        as("G4SYS", "PURGE DX CONTEST", "", 1);
        wait_until([] { return !lock_test("purgereorg"); });
        for (int i = 0; i < 50; i++)
            waitevent(EV_SWITCH);
        dxfiles = message_files("info/dx");
        contestfiles = message_files("info/contest");
        check = as("DL1XYZ", "CHECK");
        dx0 = command("READ DX 1");
    });
    EXPECT_NE(first.find("[29]"), std::string::npos) << first;
    EXPECT_NE(second.find("[29]"), std::string::npos) << second;
    ASSERT_FALSE(copy.name.empty());
    // One live check line: the copy's, new in DX.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].line.substr(0, 7), copy.name);
    EXPECT_EQ(rows[0].line.substr(15, 3), "DX ");
    EXPECT_EQ(rows[0].number, 2u);
    ASSERT_EQ(dxfiles.size(), 1u);
    EXPECT_EQ(dxfiles[0], copy.name);
    EXPECT_TRUE(contestfiles.empty());
    EXPECT_EQ(count_of(check, "roundtrip"), 1) << check;
    EXPECT_NE(dx0.find("Text of roundtrip"), std::string::npos) << dx0;
}

// A bulletin moved between boards shares its BID with its erased original.
// REORG X keeps the live copy whether its board comes after the original's
// in the tree (DX to CONTEST) or before it (CONTEST to DX); the originals,
// marked, are left for the purge.
TEST_F(Transfer, ReorgXKeepsTheLiveCopyOfAMovedBulletin)
{
    static std::string down, up;
    static std::vector<std::string> dxfiles, contestfiles, dxlist, contestlist;
    box([] {
        dx_bulletins({"down"});
        as("DL1XYZ", "SB CONTEST up", "Text of up\n/ex\n");
        down = nth("info/dx", 1).name;
        up = nth("info/contest", 1).name;
        as("DL1XYZ", "TRANSFER DX 1 > CONTEST");
        as("DL1XYZ", "TRANSFER CONTEST 1 > DX");
        cfg.nopurge = 0;
        char x[] = "x";
        reorg(x);
        dxfiles = message_files("info/dx");
        contestfiles = message_files("info/contest");
        for (const std::string &l : index_of("info/dx"))
            dxlist.push_back(l.substr(0, 7) + l[14]);
        for (const std::string &l : index_of("info/contest"))
            contestlist.push_back(l.substr(0, 7) + l[14]);
    });
    ASSERT_FALSE(down.empty());
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(dxfiles, (std::vector<std::string>{down, up}));
    EXPECT_EQ(contestfiles, (std::vector<std::string>{down, up}));
    EXPECT_EQ(dxlist, (std::vector<std::string>{down + "T", up + ">"})) << "the copy of up lives in DX";
    EXPECT_EQ(contestlist, (std::vector<std::string>{down + ">", up + "T"})) << "the copy of down lives in CONTEST";
}

TEST_F(Transfer, BusyBoxOrMissingFileMovesNothing)
{
    static std::string busy, disabled, missing, log, contest;
    static std::vector<std::string> dx;
    box([] {
        dx_bulletins({"first", "second"});
        lock_set("sendlock");
        busy = as("DL1XYZ", "TRANSFER DX 1 > CONTEST");
        lock_clr("sendlock");
        cfg.disable = 1;
        disabled = as("DL1XYZ", "TRANSFER DX 1 > CONTEST");
        cfg.disable = 0;
        // The file of the first is gone: the range ends there.
        unlink(nth("info/dx", 1).path().c_str());
        missing = as("DL1XYZ", "TRANSFER DX 1-2 > CONTEST");
        log = syslog_all();
        contest = read_file("info/contest/list.qvl");
        dx = index_of("info/dx");
    });
    EXPECT_NE(busy.find("[0]"), std::string::npos) << busy;
    EXPECT_NE(disabled.find("[0]"), std::string::npos) << disabled;
    EXPECT_NE(missing.find("[161]"), std::string::npos) << missing;
    EXPECT_NE(log.find("mbtransfer: fopen info/dx/"), std::string::npos) << log;
    EXPECT_EQ(contest, "");
    ASSERT_EQ(dx.size(), 2u);
    EXPECT_EQ(std::string() + dx[0][14] + dx[1][14], ">>");
}

// A crash in the middle: the transfer runs in a child that dies at a stage;
// the box starts again (start-up recovery), then REORG B rebuilds what is out of order.
struct CrashCase {
    int stage;
    bool copied;      // the copy was complete: the restart finishes the transfer
    bool note_lost;   // savemail.qvl lost too: only the rebuild sees the copy
};
void PrintTo(const CrashCase &c, std::ostream *os) { *os << "stage " << c.stage << (c.note_lost ? " no note" : ""); }

class TransferCrash : public Transfer, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(TransferCrash, LeavesOneLiveCopy)
{
    static int stage;
    stage = GetParam().stage;
    int status = in_child([] {
        box([] {
            // A long text: the copy takes many blocks.
            dx_bulletins({"first", "second"});
            as("DL1XYZ", "SB DX long", std::string(40, 'x') + "\n" + std::string(3000, 'y') + "\n/ex\n");
            mbtransfer_crash_hook = [](int at) {
                if (at == stage)
                    raise(SIGKILL);
            };
            as("DL1XYZ", "TRANSFER DX 3 > CONTEST");
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(exists("savemail.qvl"));
    if (GetParam().note_lost) {
        ASSERT_EQ(message_files("info/contest").size(), 1u) << "the unfinished copy";
        unlink("savemail.qvl");
    }
    static msg src;
    src = nth("info/dx", 3);
    static std::vector<std::string> contest, contest_after_reorg;
    static std::vector<checkrow> rows;
    static std::string srcline2, check;
    fresh_kernel();
    box([] {
        savemail_recover();
        contest = message_files("info/contest");
        char b[] = "B";
        reorg(b);
        contest_after_reorg = message_files("info/contest");
        rows = live_checklines();
        srcline2 = src.lines()[1];
        check = as("DL1XYZ", "CHECK");
    });
    EXPECT_FALSE(exists("savemail.qvl"));
    if (!GetParam().note_lost) {
        EXPECT_EQ(contest_after_reorg, contest);
    }
    contest = contest_after_reorg;
    EXPECT_EQ(count_of(check, "long"), 1) << check;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].line.substr(0, 7), src.name);
    if (GetParam().copied) {
        ASSERT_EQ(contest.size(), 1u);
        EXPECT_EQ(contest[0], src.name);
        EXPECT_EQ(index_of("info/contest").size(), 1u);
        EXPECT_EQ(srcline2.substr(0, 2), "*T");
        EXPECT_EQ(index_of("info/dx")[2][14], 'T');
        EXPECT_EQ(rows[2].line.substr(15, 8), "CONTEST ");
        EXPECT_EQ(rows[2].number, 1u);
    } else {
        EXPECT_TRUE(contest.empty());
        EXPECT_TRUE(index_of("info/contest").empty());
        EXPECT_EQ(srcline2.substr(0, 1), ".");
        EXPECT_EQ(index_of("info/dx")[2][14], '>');
        EXPECT_EQ(rows[2].line.substr(15, 3), "DX ");
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, TransferCrash,
                         ::testing::Values(CrashCase{TS_COPYING, false, false}, CrashCase{TS_COPYING, false, true},
                                           CrashCase{TS_COPIED, true, false}, CrashCase{TS_LISTED, true, false}));
