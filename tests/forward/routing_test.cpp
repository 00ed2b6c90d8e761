// The routing decision over a fwd.qvl (exact boxes, suffixes, prefixes, the
// default route, bulletin boards and option R, the own box, home BBS), the
// queue lines with hold rules and sorted queues, reading, compacting and
// deleting queue entries, marking a partner done, and the check before sending
// (a hold for one partner keeps the mail from no other).
#include <string>

#include "base/datetime.h"
#include "base/utils.h"
#include "forward/fwd_fixture.h"
#include "forward/routing.h"
#include "store/store_fixture.h"
#include "store/tree.h"
#include "kernel/sema.h"

namespace {

const char *const route_cfg = "DB0ABC - DB0ABC\n"
                              " .#WIE ZZ0* *DL\n"
                              "DB0XYZ - DB0XYZ\n"
                              " ** *TEST -D\n"
                              "DB0RRR - DB0RRR\n"
                              " -R *DL\n"
                              "DB0SRT - DB0SRT\n"
                              " -O -D\n"
                              "DUMMY\n"
                              " .#STM\n";

class Routing : public FwdHome {
protected:
    // The message fields of the session for a routing or queuing step.
    static void message(char type, const char *to, const char *at, int fwdmode = 0, const char *call = "DL2XYZ")
    {
        session_t *s = cursession;
        s->type = type;
        setfield(s->to, to);
        setfield(s->toboard, to);
        setfield(s->at, at);
        setfield(s->call, call);
        setfield(s->from, "DL2XYZ");
        s->fwdmode = (int16_t)fwdmode;
        s->hold = '!';
        s->sysop = 0;
        s->usermail = type != 'B';
    }
    // The stored message's queue fields: board, file name, size, partner list.
    static void stored_as(const char *board, const char *file, uint32_t bytes, const char *list)
    {
        session_t *s = cursession;
        setfield(s->boardname, board);
        setfield(s->mailfile, file);
        s->bytes = bytes;
        setfield(s->fwdlist, list);
    }
    static void set_mybbs(const char *call, const char *bbs)
    {
        user_t u{};
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        ASSERT_EQ(loaduser(c, &u, 1), 1);
        setfield(u.mybbs, bbs);
        saveuser(&u);
    }
    // A stored message text with an R: line of now (or `rlines` own ones).
    static std::string stored(msgfields m, int rlines = 1, const char *box = "DB9OTH")
    {
        std::string t = message_text(m);
        std::string r;
        for (int i = 0; i < rlines; i++)
            r += std::string(rline_make(0)).substr(0, 15) + "@:" + (i ? "DB0TST.#NOE.AUT.EU" : box) + "\r\n";
        size_t p = t.find("R:250101/1200z @:DB0TST\r\n");
        return t.replace(p, 25, r);
    }
    // The personal message user/dl1aaa/aaa0001 for DL1AAA, with the fields of m.
    static void put_usermail(msgfields m)
    {
        make_dirs("user/dl1aaa");
        m.to = "DL1AAA";
        m.type = 'P';
        put_file("user/dl1aaa/aaa0001", stored(m));
    }
};

TEST_F(Routing, DecisionByCase)
{
    static const struct {
        char type;
        const char *to, *at;
        int fwdmode;
        int result;
        const char *list, *atafter;
    } cases[] = {
        {'P', "DL1AAA", "DB0ABC", 0, 1, "DB0ABC ", "DB0ABC"},                        // exact box
        {'P', "DL1AAA", "ZZ0XFB.#WIE.AUT.EU", 0, 1, "DB0ABC ", "ZZ0XFB.#WIE.AUT.EU"}, // suffix of the region
        {'P', "DL1AAA", "DB0XYZ.#WIE.AUT.EU", 0, 1, "DB0XYZ ", "DB0XYZ.#WIE.AUT.EU"}, // an exact box beats it
        {'P', "DL1AAA", "ZZ0XFB", 0, 1, "DB0ABC ", "ZZ0XFB"},                         // prefix ZZ0* beats **
        {'P', "DL1AAA", "DB9ZZZ.#XX.DEU.EU", 0, 1, "DB0XYZ ", "DB9ZZZ.#XX.DEU.EU"},   // default route
        {'P', "DL1AAA", "ZZ0XFB.#STM.AUT.EU", 0, 1, "DUMMY ", "ZZ0XFB.#STM.AUT.EU"},  // routed, queued nowhere
        {'P', "DL1AAA", "DB0TST", 0, 2, "", "DB0TST"},                                // this box
        {'P', "DL1AAA", "", 0, 0, "", ""},                                            // no @, no home BBS
        {'P', "DL1HOM", "", 0, 1, "DB0ABC ", "DB0ABC"},                               // home BBS filled in
        {'P', "DL1HOM", "DB0TST.#NOE.AUT.EU", 1, 1, "DB0ABC ", "DB0ABC"},             // own box from a partner
        {'P', "DL1AAA", "#WIE.AUT.EU", 0, 0, "", "#WIE.AUT.EU"},                      // user mail to an area
        {'B', "DL", "EU", 0, 1, "DB0XYZ DB0RRR ", "EU"},                              // *DL: R partner only
        {'B', "TEST", "WW", 0, 0, "", "WW"},                                          // *TEST keeps it away
        {'B', "ALL", "WW", 0, 1, "DB0XYZ ", "WW"},                                    // default route
        {'B', "ALL", "", 0, 2, "", ""},                                               // no @: stays here
        {'B', "ALL", "DB0TST", 1, 2, "", "DB0TST"},                                       // own box from a partner
    };
    in_box(route_cfg, [] {
        set_mybbs("DL1HOM", "DB0ABC");
        for (const auto &c : cases) {
            message(c.type, c.to, c.at, c.fwdmode, c.fwdmode ? "DB0XYZ" : "DL2XYZ");
            int r = weiterleiten(0, c.to);
            std::string what = std::string(c.to) + " @ " + c.at;
            EXPECT_EQ(r, c.result) << what;
            EXPECT_STREQ(cursession->fwdlist, c.list) << what;
            EXPECT_STREQ(cursession->at, c.atafter) << what;
        }
    });
}

TEST_F(Routing, QueueLinesAndHoldRules)
{
    in_box(route_cfg, [] {
        session_t *s = cursession;
        message('P', "DL1AAA", "DB0ABC");
        stored_as("DL1AAA", "AAA0001", 1234, "DB0ABC DUMMY DB9NOP ........");
        add_fwdfile("", 0, 0);
        EXPECT_EQ(read_file("fwd/u_db0abc.qvl"), "DL1AAA/AAA0001 1234\r\n");
        EXPECT_EQ(fp[0].pending, 2);
        EXPECT_FALSE(exists("fwd/u_dummy.qvl"));
        EXPECT_FALSE(exists("fwd/u_db9nop.qvl"));
        // Queued again: the older line is deleted in place.
        add_fwdfile("", 0, 0);
        EXPECT_EQ(read_file("fwd/u_db0abc.qvl"), " L1AAA/AAA0001 1234\r\nDL1AAA/AAA0001 1234\r\n");
        // Requeue only where it was queued before.
        setfield(s->fwdlist, "DB0XYZ ");
        add_fwdfile("", 0, 1);
        EXPECT_FALSE(exists("fwd/u_db0xyz.qvl"));
        // A bulletin is not sent back where it came from.
        message('B', "DL", "EU", 1, "DB0XYZ");
        stored_as("DL", "BBB0001", 700, "DB0XYZ DB0RRR ");
        add_fwdfile("DB0XYZ", 0, 0);
        EXPECT_FALSE(exists("fwd/i_db0xyz.qvl"));
        EXPECT_EQ(read_file("fwd/i_db0rrr.qvl"), "DL/BBB0001 700\r\n");
        EXPECT_EQ(fp[2].pending, 1);
        // A hold rule: the line waits holdtime hours, the hold is logged and told.
        cfg.holdtime = 12;
        write_text("reject.qvl", "H >DL1AAA\r\n");
        message('P', "DL1AAA", "DB0XYZ");
        stored_as("DL1AAA", "CCC0001", 50, "DB0XYZ ");
        screen_take();
        uint32_t before = now_utc();
        add_fwdfile("", 0, 0);
        EXPECT_EQ(screen_take(), "Message on hold for 12 hours\n");
        EXPECT_EQ(s->hold, 'H');
        std::string q = read_file("fwd/u_db0xyz.qvl");
        ASSERT_EQ(q.rfind("DL1AAA/CCC0001 50 ", 0), 0u) << q;
        uint32_t until = (uint32_t)strtoul(q.c_str() + 18, nullptr, 10);
        EXPECT_GE(until, before + 43200);
        EXPECT_LE(until, now_utc() + 43200);
        std::string hold = read_file("trace/sfhold.qvl");
        EXPECT_NE(hold.find("#H DL2XYZ:DL2XYZ > DL1AAA @ DB0XYZ $"), std::string::npos) << hold;
        EXPECT_NE(hold.find(" general hold\r\n"), std::string::npos);
    });
}

TEST_F(Routing, MailIsQueuedWhileAReloadRunsAndAfterItFailed)
{
    in_box(route_cfg, [] {
        // A long fwd.qvl that ends in a line error, loaded by a task of its own.
        std::string text = "DB0ABC - DB0ABC\n";
        for (int i = 0; i < 60; i++)
            text += " *B" + std::to_string(i) + " *C" + std::to_string(i) + " *D" + std::to_string(i) + "\n";
        write_text("fwd.qvl", text + "BAD*X -\n");
        int id = newtask(TF_BACKGROUND, 0, [](char *) { initfwdlist(); }, "reload");
        int round = 0;
        do {
            // Each round a mail for DB0ABC is routed and queued.
            message('P', "DL1AAA", "DB0ABC");
            ASSERT_EQ(weiterleiten(0, "DL1AAA"), 1) << round;
            EXPECT_STREQ(cursession->fwdlist, "DB0ABC ") << round;
            char file[8];
            snprintf(file, sizeof file, "AAA%04d", round++);
            stored_as("DL1AAA", file, 100, cursession->fwdlist);
            add_fwdfile("", 0, 0);
            waitevent(EV_SWITCH);
        } while (tasktab[id] && round < 1000);
        EXPECT_FALSE(tasktab[id]);
        EXPECT_EQ(fwdpartners, 5) << "the configuration in use stays";
        std::string q = read_file("fwd/u_db0abc.qvl");
        EXPECT_EQ(count_of(q, "DL1AAA/AAA"), round) << q;
    });
    EXPECT_NE(syslog().find("initfwdlist: line 62 error"), std::string::npos) << syslog();
}

TEST_F(Routing, SortedQueueTakesTheLineBySize)
{
    write_text("fwd/u_db0srt.qvl", "DL1AAA/AAA0001 100\r\nDL1AAA/AAA0002 500\r\n");
    in_box(route_cfg, [] {
        session_t *s = cursession;
        message('P', "DL1AAA", "DB0SRT");
        stored_as("DL1AAA", "AAA0003", 300, "DB0SRT ");
        add_fwdfile("", 0, 0);
        setfield(s->mailfile, "AAA0004");
        s->bytes = 900;
        add_fwdfile("", 0, 0);
    });
    EXPECT_EQ(read_file("fwd/u_db0srt.qvl"),
              "DL1AAA/AAA0001 100\r\nDL1AAA/AAA0003 300\r\nDL1AAA/AAA0002 500\r\nDL1AAA/AAA0004 900\r\n");
    EXPECT_FALSE(exists("fwd/u-db0srt.qvl"));
    EXPECT_TRUE(exists("fwd/u_db0srt.bak")) << "replaced safely";
}

TEST_F(Routing, QueueIsReadCompactedAndDeleted)
{
    make_dirs("user/dl1aaa");
    msgfields m;
    m.to = "DL1AAA";
    m.type = 'P';
    put_file("user/dl1aaa/aaa0001", stored(m));
    put_file("user/dl1aaa/aaa0002", stored(m));
    m.hold = 'X';
    put_file("user/dl1aaa/aaa0004", stored(m));   // held by the sysop
    m.hold = '!';
    m.fwdline = "*";
    put_file("user/dl1aaa/aaa0003", stored(m));   // erased
    static std::string later;
    later = std::to_string(now_utc() + 3600);
    write_text("fwd/u_db0abc.qvl", "DL1AAA/AAA0001 100\n"
                                   " L1AAA/AAA0002 100\n"           // deleted
                                   "DL1AAA/AAA0002 200 " + later + "\n"   // held for an hour
                                   "DL1AAA/AAA0004 400\n"            // held message
                                   "DL1AAA/AAA0003 300\n"            // erased message
                                   "DL1AAA/AAA0009 300\n"            // no message file
                                   "DL1AAA/AAA0001 100\n");          // a duplicate
    in_box(route_cfg, [] {
        char buf[200], *p = buf;
        EXPECT_EQ(getfwdlistentry("DB0ABC", 'u', 5, &p), 1);
        EXPECT_STREQ(buf, "DL1AAA/AAA0001");
        EXPECT_EQ(p, buf + 15);
        // Compacting dropped the deleted and the dead lines; the held one waits.
        EXPECT_EQ(read_file("fwd/u_db0abc.qvl"), "DL1AAA/AAA0001 100\r\nDL1AAA/AAA0002 200 " + later +
                                                     "\r\nDL1AAA/AAA0004 400\r\nDL1AAA/AAA0001 100\r\n");
        EXPECT_TRUE(exists("fwd/u_db0abc.bak")) << "replaced safely, the old queue kept as .bak";
        setfield(cursession->call, "DB0ABC");
        cursession->fwdmode = 1;
        EXPECT_EQ(delfwdlistentry("dl1aaa/aaa0001"), 2);   // both, ambiguous
        EXPECT_EQ(delfwdlistentry("DL1AAA/AAA0007"), 0);
        EXPECT_EQ(delfwdlistentry("garbage"), 0);
        EXPECT_TRUE(exists("fwd/u_db0abc.qvl"));
        EXPECT_EQ(delfwdlistentry("DL1AAA/AAA0002"), 1);
        EXPECT_EQ(delfwdlistentry("DL1AAA/AAA0004"), 1);
        EXPECT_FALSE(exists("fwd/u_db0abc.qvl"));   // nothing live left
    });
    std::string log = syslog();
    EXPECT_NE(log.find("ambiguous: dl1aaa/aaa0001"), std::string::npos);
    EXPECT_NE(log.find("not found: DL1AAA/AAA0007"), std::string::npos);
    EXPECT_NE(log.find("invalid: garbage"), std::string::npos);
}

// The queue as the index keeps it: queueing, removing an older line, reading
// and deleting entries across compactions leave the file in the same format,
// line for line, as an old reader takes it (blanked lines in place until a
// compaction), and lines another writer appends are seen.
TEST_F(Routing, QueueIndexKeepsTheFileAsAnyReaderTakesIt)
{
    make_dirs("user/dl1aaa");
    msgfields m;
    m.to = "DL1AAA";
    m.type = 'P';
    auto file = [](int n) {
        char f[8];
        snprintf(f, sizeof f, "AAA%04d", n);
        return std::string(f);
    };
    for (int n = 1; n <= 41; n++)
        put_file(("user/dl1aaa/" + lower_ascii(file(n))).c_str(), stored(m));
    // The live lines of the file as a plain reader sees them.
    auto live = [] {
        std::string q = read_file("fwd/u_db0xyz.qvl"), out;
        for (size_t at = 0; at < q.size();) {
            size_t nl = q.find("\r\n", at);
            EXPECT_NE(nl, std::string::npos) << "every line ends with CR LF";
            if (nl == std::string::npos)
                break;
            if (q[at] != ' ')
                out += q.substr(at, nl - at) + "\n";
            at = nl + 2;
        }
        return out;
    };
    in_box(route_cfg, [&] {
        session_t *s = cursession;
        message('P', "DL1AAA", "DB0XYZ");
        std::string all;
        for (int n = 1; n <= 40; n++) {
            stored_as("DL1AAA", file(n).c_str(), 100 + n, "DB0XYZ ");
            add_fwdfile("", 0, 0);
            all += "DL1AAA/" + file(n) + " " + std::to_string(100 + n) + "\r\n";
        }
        EXPECT_EQ(read_file("fwd/u_db0xyz.qvl"), all);
        // Queued again: the older line is blanked in place, the new one appended.
        stored_as("DL1AAA", file(3).c_str(), 103, "DB0XYZ ");
        add_fwdfile("", 0, 0);
        std::string q = read_file("fwd/u_db0xyz.qvl");
        all[all.find("DL1AAA/AAA0003")] = ' ';
        EXPECT_EQ(q, all + "DL1AAA/AAA0003 103\r\n");
        EXPECT_EQ(remove_oldentry("fwd/u_db0xyz.qvl", "aaa0005"), 1);
        EXPECT_EQ(remove_oldentry("fwd/u_db0xyz.qvl", "AAA0099"), 0);

        // The first read of the session compacts.
        char buf[200], *p = buf;
        ASSERT_EQ(getfwdlistentry("DB0XYZ", 'u', 5, &p), 5);
        std::string got;
        for (char *e = buf; e < p; e += strlen(e) + 1)
            got += std::string(e) + " ";
        EXPECT_EQ(got, "DL1AAA/AAA0001 DL1AAA/AAA0002 DL1AAA/AAA0004 DL1AAA/AAA0006 DL1AAA/AAA0007 ");
        EXPECT_EQ(read_file("fwd/u_db0xyz.qvl").find(' ' + std::string("L1AAA")), std::string::npos);

        // Sent ones are blanked in place; a crash now leaves what any reader takes.
        setfield(s->call, "DB0XYZ");
        s->fwdmode = 1;
        for (int n = 1; n <= 30; n++) {
            if (n != 3 && n != 5) {
                EXPECT_EQ(delfwdlistentry(("DL1AAA/" + file(n)).c_str()), 1) << n;
            }
        }
        std::string expect;
        for (int n = 31; n <= 40; n++)
            expect += "DL1AAA/" + file(n) + " " + std::to_string(100 + n) + "\n";
        expect += "DL1AAA/AAA0003 103\n";
        EXPECT_EQ(live(), expect);
        EXPECT_GT(read_file("fwd/u_db0xyz.qvl").size(), expect.size() + 11) << "not compacted yet";

        // Another writer appends a line; the next read compacts (more deleted
        // lines than live ones) and sees it.
        std::string before = read_file("fwd/u_db0xyz.qvl");
        write_text("fwd/u_db0xyz.qvl", before + "DL1AAA/AAA0041 141\r\n");
        p = buf;
        ASSERT_EQ(getfwdlistentry("DB0XYZ", 'u', 20, &p), 12);
        EXPECT_EQ(read_file("fwd/u_db0xyz.qvl"), [&] {
            std::string crlf;
            for (char c : expect + "DL1AAA/AAA0041 141\n")
                crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            return crlf;
        }());
        // Everything sent: the queue is gone.
        for (int n : {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 3, 41})
            EXPECT_EQ(delfwdlistentry(("DL1AAA/" + file(n)).c_str()), 1) << n;
        EXPECT_FALSE(exists("fwd/u_db0xyz.qvl"));
        p = buf;
        EXPECT_EQ(getfwdlistentry("DB0XYZ", 'u', 5, &p), 0);
    });
}

TEST_F(Routing, PartnerIsMarkedInTheMessage)
{
    msgfields m;
    m.fwdline = "DB0XYZA DB0XYZ DB0ABC ";
    put_usermail(m);
    in_box(route_cfg, [] {
        ASSERT_EQ(setfullpath("DL1AAA/AAA0001"), 1);
        EXPECT_EQ(std::string(cursession->mailpath), "user/dl1aaa/aaa0001");
        setfield(cursession->call, "DB0XYZ");
        markfwd();
        EXPECT_EQ(setfullpath("NOBOARD/AAA0001"), 0);
        EXPECT_EQ(setfullpath("DL1AAA/../x"), 0);
    });
    std::string t = read_file("user/dl1aaa/aaa0001");
    EXPECT_NE(t.find("\r\nDB0XYZA DB0XYZ*DB0ABC ...."), std::string::npos) << t.substr(0, 300);
}

TEST_F(Routing, CheckBeforeSending)
{
    static const struct {
        const char *name;
        char type;
        uint32_t bytes;
        char cont;
        const char *bid, *fwdby, *options;
        int ownr;   // own R: lines
        int want;
        char hold;  // hold mark afterwards
        char before = '!';   // hold mark of the stored message
    } cases[] = {
        {"plain bulletin", 'B', 900, '!', "BID0000001", "", "", 0, 1, '!'},
        {"too large", 'B', 2100, '!', "BID0000001", "", "-B2000", 0, 0, '!'},
        {"within the limit", 'B', 1900, '!', "BID0000001", "", "-B2000", 0, 1, '!'},
        {"limit of 1023 or less does not apply", 'B', 1024, '!', "BID0000001", "", "-B1000", 0, 1, '!'},
        {"back to its sender", 'B', 900, '!', "BID0000001", "DB0ABC", "", 0, 0, '!'},
        {"7plus bulletin, -M", 'B', 900, '7', "BID0000001", "", "-M", 0, 0, '!'},
        {"7plus user mail, -N", 'P', 900, '6', "BID0000001", "", "-N", 0, 0, '7'},
        {"7plus user mail held by another partner's -N", 'P', 900, '7', "BID0000001", "", "", 0, 1, '7', '7'},
        {"bulletin without BID", 'B', 900, '!', "", "", "", 0, 0, 'E'},
        {"bulletin loop", 'B', 900, '!', "BID0000001", "", "", 2, 0, '!'},
        {"user mail, 3 own lines", 'P', 900, '!', "BID0000001", "", "", 3, 1, '!'},
        {"user mail loop", 'P', 900, '!', "BID0000001", "", "", 4, 0, 'L'},
        {"held by the sysop", 'P', 900, '!', "BID0000001", "", "", 0, 0, 'X', 'X'},
        {"held by the filter", 'B', 900, '!', "BID0000001", "", "", 0, 0, 'M', 'M'},
        {"another hold does not keep it back", 'P', 900, '!', "BID0000001", "", "", 0, 1, 'N', 'N'},
    };
    static int i;
    for (i = 0; i < (int)std::size(cases); i++) {
        fresh_kernel();
        make_dirs("info/news");
        msgfields m;
        m.type = cases[i].type;
        m.to = m.type == 'B' ? "NEWS" : "DL1AAA";
        m.bytes = cases[i].bytes;
        m.cont = cases[i].cont;
        m.bid = cases[i].bid;
        m.fwdby = cases[i].fwdby;
        m.hold = cases[i].before;
        std::string dir = m.type == 'B' ? "info/news" : "user/dl1aaa";
        make_dirs(dir);
        put_file(dir + "/aaa0001", stored(m, cases[i].ownr + 1));
        std::string cfgtext = std::string("DB0ABC - DB0ABC\n ") + cases[i].options + "\n";
        in_box(cfgtext.c_str(), [] {
            const auto &c = cases[i];
            readtree(cfg.infopath);
            std::string ref = c.type == 'B' ? "NEWS/AAA0001" : "DL1AAA/AAA0001";
            ASSERT_EQ(setfullpath(ref.c_str()), 1);
            setfield(cursession->call, "DB0ABC");
            cursession->fwdmode = 1;
            cursession->options = fwdopt('D');
            FILE *f = s_fopen(cursession->mailpath, "srt");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(scanheader(f, &fp[0]), c.want) << c.name;
            s_fclose(f);
            EXPECT_EQ(cursession->hold, c.hold) << c.name;
        });
        if (cases[i].hold != cases[i].before) {
            EXPECT_NE(read_file("trace/sfhold.qvl").find("#" + std::string(1, cases[i].hold)), std::string::npos)
                << cases[i].name;
        }
    }
}

// User mail with 7PLUS content routed to two partners: the one with option N
// does not take it and puts it on hold, the other still gets it.
TEST_F(Routing, AHoldForOnePartnerKeepsNoOtherFromTheMail)
{
    msgfields m;
    m.cont = '7';
    put_usermail(m);
    in_box("DB0ABC - DB0ABC\n -N\nDB0XYZ - DB0XYZ\n", [] {
        session_t *s = cursession;
        s->fwdmode = 1;
        s->options = fwdopt('D');
        for (int i : {0, 1, 0}) {
            ASSERT_EQ(setfullpath("DL1AAA/AAA0001"), 1);
            setfield(s->call, fp[i].call);
            FILE *f = s_fopen(s->mailpath, "srt");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(scanheader(f, &fp[i]), i) << fp[i].call;
            s_fclose(f);
            EXPECT_FALSE(held_back(s->hold)) << fp[i].call << " " << s->hold;
        }
    });
    std::string line1 = read_file("user/dl1aaa/aaa0001").substr(0, 120);
    EXPECT_NE(line1.find("|P7"), std::string::npos) << line1;
    EXPECT_NE(read_file("trace/sfhold.qvl").find("#7"), std::string::npos);
}

} // namespace
