// Message entry: the decision and its answers to users and forward partners,
// the refusals with their reasons and what a refusal records, mail to SYSOP,
// boards that do not exist yet, lifetimes, E and M records and the header
// adjustments. The language texts show their number ("[5]").
#include <dirent.h>
#include <functional>
#include <string>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "link/termio.h"
#include "users/cmd.h"
#include "kernel/sema.h"
#include "store/bid.h"
#include "store/convert.h"
#include "store/listfile.h"
#include "store/send.h"
#include "store/tree.h"
#include "users/session_home.h"

namespace {

class Send : public SessionHome {
protected:
    static inline std::function<void()> body;
    // Runs body in a session task of DL2XYZ on a link port, the box started
    // with the boards NEWS and ALL, every trace logged.
    static void in_box(std::function<void()> b, const std::string &init_extra = "")
    {
        write_text("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Test\nsysopcall G4SYS\ndisable 0\n"
                               "tracelevel 0\n" + init_extra);
        body = std::move(b);
        run(
            [](char *) {
                boxstart();
                cfg.tracelevel = 0;
                screen_open();
                bidinit(1);
                readtree(cfg.infopath);
                mkboard("", "NEWS", 0);
                mkboard("", "ALL", 0);
                as_user("DL2XYZ");
                body();
                finish();
            },
            TF_SESSION | TF_WINDOW);
    }
    static void as_user(const char *call)
    {
        session_t *s = cursession;
        setfield(s->call, call);
        setfield(s->uplink, "Port 1");
        s->fwdmode = 0;
        s->options = 0;
        s->sysop = s->pwok = 0;
        for (auto &slot : s->bidtmp)
            slot[0] = 0;
    }
    // A partner session: fwdmode 1, the system-identifier letters given.
    static void as_partner(const char *call, const char *letters)
    {
        as_user(call);
        cursession->fwdmode = 1;
        for (const char *l = letters; *l; l++)
            cursession->options |= 1u << (*l - 'A');
    }
    // Input of the session from a file (what a user or partner types next).
    static void input(const std::string &text)
    {
        session_t *s = cursession;
        if (s->infile)
            s_fclose(s->infile);
        write_text("input.txt", text);
        s->infile = s_fopen("input.txt", "lrt");
        curtask->inkind = IO_FILE;
    }
    // mbsend of a command line with the Type preset; what the session got.
    static std::string send(char type, const std::string &args, int *result = nullptr, int command = 1)
    {
        screen_take();
        cursession->type = type;
        char buf[CMDARG_SIZE];
        snprintf(buf, sizeof buf, "%s", args.c_str());
        int r = mbsend(buf, command);
        if (result)
            *result = r;
        return screen_take();
    }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
};

TEST_F(Send, AnswersByCaseAndSessionKind)
{
    in_box([] {
        write_text("reject.qvl", "R >JUNK\r\n");
        struct kind {
            const char *letters;   // partner letters; null: a user
        };
        const kind kinds[] = {{"R"}, {"F"}, {""}, {nullptr}};
        struct row {
            const char *name;
            const char *want[4];
        };
        const row rows[] = {
            {"known",
             {"NO - BID ALREADY RECEIVED", "NO - BID ALREADY RECEIVED", "NO - BID ALREADY RECEIVED",
              "No, BID already received"}},
            {"receiving",
             {"LATER - ALREADY RECEIVING BID", "LATER - ALREADY RECEIVING BID", "NO - ALREADY RECEIVING BID",
              "No, already receiving BID"}},
            {"reject", {"REJ - NOT WANTED", "NO - NOT WANTED", "NO - NOT WANTED", "No, not wanted"}},
        };
        bidrein("KNOWN0000001", "NEWS/X");
        int n = 0;
        for (const row &r : rows)
            for (int k = 0; k < 4; k++) {
                if (kinds[k].letters)
                    as_partner("DB0ABC", kinds[k].letters);
                else
                    as_user("DL2XYZ");
                std::string bid = "BID" + std::to_string(++n);
                // A partner names the sender; a user is the sender.
                std::string from = kinds[k].letters ? " < DL1ABC" : "";
                std::string line;
                if (!strcmp(r.name, "known"))
                    line = "NEWS" + from + " $KNOWN0000001 hello";
                else if (!strcmp(r.name, "receiving")) {
                    setfield(cursession->bidtmp[2], bid.c_str());   // the slot of a reception in progress
                    line = "NEWS" + from + " $" + bid + " hello";
                } else
                    line = "JUNK" + from + " $" + bid + " hello";
                int result = -1;
                std::string out = send('B', line, &result, 0);
                EXPECT_TRUE(has(out, r.want[k])) << r.name << " kind " << k << ": " << out;
                EXPECT_EQ(result, 0);
                EXPECT_EQ(bidintmp(bid.c_str()), !strcmp(r.name, "receiving")) << "slot 0 stays free";
            }
        // Rejected with a BID: recorded with To as reference and logged.
        EXPECT_STREQ(bidseek("BID9"), "JUNK");
        EXPECT_TRUE(has(read_file("trace/rejlog.qvl"), "not wanted"));
    });
}

TEST_F(Send, UserRefusalsGiveTheirReasonAndLeaveNoFile)
{
    in_box([] {
        struct c {
            char type;
            const char *line, *want;
        };
        const c cases[] = {
            {'P', "DL1ABC < DL9ZZZ hi", "No, only from login call"},
            {'P', "DL9ZZZ hi", "No, user unknown"},
            {'A', "ALL hello", "No, SA not allowed"},
            {'T', "DL9ZZZ @ DB0ABC hi", "No, NTS not supported"},
            {'B', "DL9ZZZ @ WW hi", "No, bulletin to user"},
            {'P', "DL1ABC @ #BAY.DEU hi", "No, invalid address"},
        };
        for (const c &k : cases) {
            as_user("DL2XYZ");
            int result = -1;
            std::string out = send(k.type, k.line, &result);
            EXPECT_TRUE(has(out, k.want)) << k.line << ": " << out;
            EXPECT_EQ(result, 0) << k.line;
        }
        EXPECT_FALSE(isdir("user/dl9zzz")) << "a refused message makes no mailbox";
        // The same line in an import file: the addressee need not be known.
        as_user("DB0TST");
        setfield(cursession->uplink, "Import");
        input("text\nnnnn\n");
        int imported = -1;
        send('P', "DL9ZZZ hi", &imported, 0);
        EXPECT_EQ(imported, 1);
        EXPECT_TRUE(isdir("user/dl9zzz"));
        EXPECT_FALSE(isdir("user/dl1abc"));
        // Sysop rights allow another sender and SA.
        as_user("DL2XYZ");
        cursession->sysop = 1;
        input("\nnnnn\n");
        int result = -1;
        std::string out = send('A', "ALL < DL1ABC hello", &result);
        EXPECT_EQ(result, 1) << out;
        // One-letter boards are for sysops and partners only: text 1.
        as_user("DL2XYZ");
        out = send('B', "X hello", &result);
        EXPECT_TRUE(has(out, "[1]")) << out;
        EXPECT_EQ(result, 0);
    });
}

TEST_F(Send, SysopMailGoesToTheSysopsMailbox)
{
    in_box([] {
        input("line\nnnnn\n");
        int result = -1;
        std::string out = send('P', "SYSOP hi", &result);
        EXPECT_EQ(result, 1) << out;
        EXPECT_STREQ(cursession->toboard, "G4SYS");
        EXPECT_STREQ(cursession->to, "G4SYS");
        EXPECT_EQ(cursession->type, 'P');
        EXPECT_TRUE(isdir("user/g4sys"));
        EXPECT_TRUE(has(out, "[5]")) << "the text prompt: " << out;
        EXPECT_EQ(bidintmp(cursession->bid), 0) << "slot 0 is cleared after saving";
        // SYSOP with another box's address stays addressed there.
        as_user("DL2XYZ");
        input("nnnn\n");
        send('P', "SYSOP @ DB0ABC hi", &result);
        EXPECT_STREQ(cursession->to, "SYSOP");
    });
}

TEST_F(Send, UnknownBoardsFollowCreateboard)
{
    struct c {
        const char *init;
        bool partner;
        int result;
        const char *toboard, *board_made, *answer;
    };
    const c cases[] = {
        {"createboard 0\n", false, 1, "TMP", nullptr, nullptr},
        {"createboard 1\n", false, 1, "FOOBAR", "TMP/FOOBAR", nullptr},
        {"createboard 2\n", true, 0, nullptr, nullptr, "NO - BOARD NOT WANTED"},
        {"createboard 2\n", false, 1, "TMP", nullptr, nullptr},
    };
    for (const c &k : cases) {
        static const c *cur;
        cur = &k;
        fresh_kernel();
        // Each case starts with the boards of a fresh box.
        ASSERT_EQ(system("rm -rf info bulletin.qvl"), 0);
        in_box(
            [] {
                if (cur->partner)
                    as_partner("DB0ABC", "");
                input("subject line\nnnnn\n");
                int result = -1;
                std::string out = send('B', cur->partner ? "FOOBAR $ABCDEF123456 < DL1ABC x" : "FOOBAR x", &result,
                                       cur->partner ? 0 : 1);
                EXPECT_EQ(result, cur->result) << cur->init << out;
                if (cur->toboard) {
                    EXPECT_STREQ(cursession->toboard, cur->toboard) << cur->init;
                }
                if (cur->board_made) {
                    bool found = false;
                    for (int i = 0; i < boardnames; i++)
                        found |= !strcmp(boardtree[i].path, cur->board_made);
                    EXPECT_TRUE(found) << cur->board_made;
                    EXPECT_TRUE(isdir("info/tmp/foobar"));
                }
                if (cur->answer)
                    EXPECT_TRUE(has(out, cur->answer)) << out;
                else
                    EXPECT_TRUE(isdir("info/tmp"));
            },
            k.init);
    }
}

TEST_F(Send, BoardNameBlockedByAFileIsRefused)
{
    in_box([] {
        cfg.createboard = 1;
        mkboard("", "TMP", 0);
        xmkdir("info/tmp");
        write_text("info/tmp/zz12345", "a message file\n");
        int result = -1;
        std::string out = send('B', "ZZ12345 hello", &result);
        EXPECT_TRUE(has(out, "No, invalid board name")) << out;
        EXPECT_EQ(read_file("info/tmp/zz12345"), "a message file\n");
        // Names that are not plain board names never become a path.
        out = send('B', "A.B hello", &result);
        EXPECT_TRUE(has(out, "No, board not wanted")) << out;
    });
}

TEST_F(Send, SetlifetimeKeepsWithinTheBoardsLimits)
{
    in_box([] {
        struct c {
            int16_t requested, eff, min, value;
            uint8_t sysop;
            int16_t want;
        };
        const c cases[] = {
            {10, 30, 0, 0, 0, 10},  {50, 30, 0, 0, 0, 30}, {50, 30, 0, 0, 1, 50}, {0, 30, 0, 20, 0, 20},
            {0, 30, 0, 40, 0, 30},  {5, 30, 7, 0, 0, 7},   {50, 30, 0, 40, 1, 30}, {0, 30, 0, 0, 0, 30},
        };
        for (const c &k : cases) {
            cursession->lifetime = k.requested;
            cursession->efflt = k.eff;
            cursession->minlt = k.min;
            cursession->sysop = k.sysop;
            EXPECT_EQ(setlifetime(k.value), k.want) << k.requested << " " << k.eff << " " << k.value;
            EXPECT_EQ(cursession->efflt, k.want);
        }
    });
}

TEST_F(Send, LifetimeQuestionRepeatsAndEndsOnZero)
{
    in_box(
        [] {
            // An input file has no empty lines: answers outside 1..999 ask again too.
            input("1000\nx\n0\nsubject\nnnnn\n");
            int result = -1;
            std::string out = send('B', "NEWS hello", &result);
            EXPECT_EQ(result, 1) << out;
            size_t first = out.find("Lifetime (1-999) #");
            ASSERT_NE(first, std::string::npos) << out;
            size_t count = 0;
            for (size_t p = first; p != std::string::npos; p = out.find("Lifetime (1-999) #", p + 1))
                count++;
            EXPECT_EQ(count, 3u) << out;
            EXPECT_EQ(cursession->lifetime, 0);
            input("#5\nnnnn\n");
            out = send('B', "NEWS hello", &result);
            EXPECT_EQ(cursession->lifetime, 5) << out;
            EXPECT_EQ(cursession->efflt, 5);
        },
        "ltquery 2\n");
}

TEST_F(Send, SubjectQuestionAbandonsOnCtrlZAndAsksAgainWhenShort)
{
    in_box([] {
        input("x\n\x1a\n");
        int result = -1;
        std::string out = send('B', "NEWS", &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(bidintmp(cursession->bid), 0);
        size_t n = 0;
        for (size_t p = out.find("[4]"); p != std::string::npos; p = out.find("[4]", p + 1))
            n++;
        EXPECT_EQ(n, 2u) << out;
        input("ok subject\nnnnn\n");
        out = send('B', "NEWS", &result);
        EXPECT_EQ(result, 1);
        EXPECT_STREQ(cursession->subject, "ok subject");
    });
}

TEST_F(Send, EAndMRecordsAreHandedOnNotStored)
{
    in_box([] {
        as_partner("DB0ABC", "");
        char old[64];
        snprintf(old, sizeof old, "M $MREC00000001 < DL1ABC DB0ABC.#BAY %u", now_utc() - 2529000);
        int result = -1;
        // The record is in the send line; its (empty) text ends with Ctrl-Z.
        input("\x1a\n");
        std::string out = send('?', old, &result, 0);
        EXPECT_EQ(result, 1) << out;
        EXPECT_STREQ(bidseek("MREC00000001"), "E/M");
        // A message to E: handled, never stored.
        input("\x1a\n");
        out = send('?', "E $EREC00000001 < DL1ABC ABCDEF123456", &result, 0);
        EXPECT_EQ(result, 1) << out;
        EXPECT_FALSE(has(read_file("trace/syslog_r.qvl"), "savemail")) << "no message was saved";
        EXPECT_FALSE(isdir("info/e"));
        EXPECT_FALSE(isdir("info/m"));
    });
}

TEST_F(Send, NewCallAndAwayReplyAdjustTheHeader)
{
    in_box([] {
        user_t u{};
        char c[8] = "DL9ZZZ";
        ASSERT_EQ(loaduser(c, &u, 1), 1);
        setfield(u.newcall, "DL8NEW");
        saveuser(&u);
        char n[8] = "DL8NEW";
        user_t v{};
        ASSERT_EQ(loaduser(n, &v, 1), 1);
        v.away = 1;
        setfield(v.awaytext, "back in May");
        saveuser(&v);
        ucache_clear();
        screen_take();
        setfield(cursession->to, "DL9ZZZ");
        setfield(cursession->toboard, "DL9ZZZ");
        setfield(cursession->from, "DL2XYZ");
        setfield(cursession->bid, "OLDBID000001");
        setfield(cursession->subject, "Meeting");
        cursession->type = 'P';
        update_mail();
        EXPECT_TRUE(has(screen_take(), "New call: DL9ZZZ -> DL8NEW"));
        EXPECT_STREQ(cursession->to, "DL8NEW");
        EXPECT_STRNE(cursession->bid, "OLDBID000001");
        // The away reply is a mail the box writes to itself, with the subject.
        std::string imp;
        if (DIR *d = opendir("temp")) {
            while (dirent *e = readdir(d))
                if (strstr(e->d_name, ".imp"))
                    imp += read_file(std::string("temp/") + e->d_name);
            closedir(d);
        }
        EXPECT_TRUE(has(imp, "SP DL2XYZ < DB0TST DL8NEW is marked as away")) << imp;
        EXPECT_TRUE(has(imp, "\"Meeting\"")) << imp;
        EXPECT_TRUE(has(imp, "back in May")) << imp;
    });
}

} // namespace
