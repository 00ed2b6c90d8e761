// The home-address table: learning from R: lines (new boxes, counters,
// neighbour slots and their replacement, halving, older lines, the own box),
// completing addresses, the active route of the routing decision, box
// information and routing records, damaged files, the rebuild, the
// conversion of the older file, and the PATH, FIND, FWDCHECK and edit views.
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/fwd_fixture.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "forward/wprec.h"
#include "platform/files.h"
#include "store/store_fixture.h"

namespace {

const char *const hadr_cfg = "DB0ABC - DB0ABC\n"
                             " ZZ0*\n"
                             "DB0XYZ - DB0XYZ\n"
                             " **\n";

class Hadr : public FwdHome {
protected:
    // A fresh table in the box under test (as the start of the mailbox makes it).
    static void in_table(std::function<void()> b)
    {
        static std::function<void()> inner;
        inner = std::move(b);
        in_box(hadr_cfg, [] {
            filedel("hadr4.qvl");
            filedel("hadrhash.qvl");
            hadr_convert();
            inner();
        });
    }
    // An R: line of a box, `ago` seconds old, with a text behind the address.
    static std::string rl(const char *box, uint32_t ago, const char *tail = "")
    {
        return std::string("R:") + datestr(now_utc() - local_offset() - ago, 5) + "z @:" + box + tail;
    }
    // The session as message saving leaves it for a mail from a partner.
    static void mail_from(const char *partner, const char *board = "DL", const char *bid = "")
    {
        setfield(cursession->fwdby, partner);
        setfield(cursession->boardname, board);
        setfield(cursession->bid, bid);
        cursession->usermail = is_mailboxname(board);
    }
    // The record of an address as it is on disk; an empty address when unknown.
    static hadr_t rec(const char *address)
    {
        hadr_t r{};
        hadrfiles h;
        if (hadr_open(h)) {
            if (!hadr_find(address, &r, 0, h))
                r = hadr_t{};
            hadr_close(h);
        }
        return r;
    }
    // Changes the stored record of an address.
    template <class F> static void patch(const char *address, F fn)
    {
        hadr_t r;
        hadrfiles h;
        ASSERT_TRUE(hadr_open(h));
        uint32_t n = hadr_find(address, &r, 0, h);
        ASSERT_NE(n, 0u) << address;
        fn(r);
        hadr_write(h.data, n, &r);
        hadr_close(h);
    }
    static int slot_of(const hadr_t &r, const char *call)
    {
        for (int i = 0; i < HADRSLOTS; i++)
            if (!strcmp(r.neighbour[i], call))
                return i;
        return -1;
    }
};

TEST_F(Hadr, RoutingLinesTeachBoxesAndCounters)
{
    in_table([] {
        mail_from("DB0ABC", "DL", "123ZZ0XFB");
        // The top line (hops 1) and the origin (count 1) of one bulletin.
        EXPECT_EQ(update_hadr(rl("DB0MID.#WIE.AUT.EU", 60, " [Middle box] QVRL1.06 $:123ZZ0XFB").c_str(), 1, 0), 1);
        EXPECT_EQ(update_hadr((rl("ZZ0XFB.#BAY.DEU.EU", 600, " [Far away box] XYZ3.1 LT:030") + "\r\n").c_str(), 2, 1), 1);
        hadr_t m = rec("DB0MID"), z = rec("ZZ0XFB.SOMEWHERE");
        EXPECT_STREQ(m.address, "DB0MID.#WIE.AUT.EU");
        EXPECT_STREQ(m.rheader, "[Middle box] QVRL1.06 ");
        EXPECT_EQ(m.bulletins, 0u);   // only the origin counts the mail
        EXPECT_STREQ(z.address, "ZZ0XFB.#BAY.DEU.EU");
        EXPECT_STREQ(z.rheader, "[Far away box] XYZ3.1 ");
        EXPECT_EQ(z.bulletins, 1u);
        EXPECT_STREQ(z.lastboard, "DL");
        EXPECT_STREQ(z.lastbid, "123ZZ0XFB");
        int s = slot_of(z, "DB0ABC");
        ASSERT_EQ(s, 0);
        EXPECT_EQ(z.count[0], 1);
        EXPECT_EQ(z.hops[0], 2);
        EXPECT_GE(z.delay[0], 600u + 7200u - 60u);
        EXPECT_NE(z.hdate, 0u);
        EXPECT_EQ(hadr_lastdate("zz0xfb"), z.hdate);
        EXPECT_EQ(hadr_lastdate("DB9NON"), 0u);

        // A key-equal address is the same box: one record, the address follows
        // the newest line; user mail is counted apart; a second partner gets a slot.
        uint32_t size = hadr_size(0);
        mail_from("DB0XYZ", "DL1AAA", "777DB0XYZ");
        EXPECT_EQ(update_hadr(rl("ZZ0XFB.#BY.DEU.EU", 30, " short").c_str(), 3, 1), 1);
        EXPECT_EQ(hadr_size(0), size);
        z = rec("ZZ0XFB");
        EXPECT_STREQ(z.address, "ZZ0XFB.#BY.DEU.EU");
        EXPECT_EQ(z.usermails, 1u);
        EXPECT_STREQ(z.lastuser, "DL1AAA");
        EXPECT_STREQ(z.lastbid, "123ZZ0XFB");       // the BID does not name the box
        EXPECT_STREQ(z.rheader, "[Far away box] XYZ3.1 ");   // 10 characters or fewer: kept
        EXPECT_EQ(slot_of(z, "DB0XYZ"), 1);
        EXPECT_EQ(z.hops[1], 3);

        // An older line than known changes only the counters.
        hadr_t before = z;
        mail_from("DB0ABC", "DL");
        EXPECT_EQ(update_hadr(rl("ZZ0XFB.OLD", 86400, " [Old header text here]").c_str(), 1, 1), 1);
        z = rec("ZZ0XFB");
        EXPECT_STREQ(z.address, before.address);
        EXPECT_EQ(z.hdate, before.hdate);
        EXPECT_EQ(z.count[0], before.count[0]);
        EXPECT_EQ(z.bulletins, before.bulletins + 1);
        EXPECT_STREQ(z.rheader, before.rheader);

        // Lines that name no box, or no valid one, teach nothing.
        EXPECT_EQ(update_hadr("R:250101/1200z no box here", 1, 0), 0);
        EXPECT_EQ(update_hadr(rl("#NOE.AUT.EU", 0).c_str(), 1, 0), 0);
        EXPECT_EQ(hadr_size(0), size);
    });
}

TEST_F(Hadr, QvrlHeaderIsReplacedOnlyByTheOrigin)
{
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("DB0MID.#WIE.AUT.EU", 60, " [Middle] QVRL1.06").c_str(), 1, 0);
        update_hadr(rl("DB0MID.#WIE.AUT.EU", 50, " [Another software]").c_str(), 1, 0);
        EXPECT_STREQ(rec("DB0MID").rheader, "[Middle] QVRL1.06");
        update_hadr(rl("DB0MID.#WIE.AUT.EU", 40, " [Another software]").c_str(), 1, 1);
        EXPECT_STREQ(rec("DB0MID").rheader, "[Another software]");
    });
}

TEST_F(Hadr, OwnRoutingLineMakesTheOwnEntry)
{
    in_table([] {
        strcpy(cfg.boxheader, "Test box");
        EXPECT_EQ(update_hadr(rline_make(1), -1, 0), 1);
        hadr_t o = rec("DB0TST");
        EXPECT_STREQ(o.address, "DB0TST.#NOE.AUT.EU");
        EXPECT_STREQ(o.rheader, "[Test box] QVRL1.06");
        EXPECT_STREQ(o.sysop, "G4SYS");
        EXPECT_STREQ(o.protocol, "AX25");
        EXPECT_STREQ(o.hwaddr, cfg.mycall[0]);
        EXPECT_EQ(o.version, 10u);
        EXPECT_STREQ(o.software, "0");
        EXPECT_NE(o.hdate, 0u);
        EXPECT_EQ(o.wpdate, o.hdate);
        EXPECT_EQ(slot_of(o, ""), 0);   // hops -1: no neighbour slot is used
        EXPECT_EQ(o.count[0], 0);
    });
}

TEST_F(Hadr, NeighbourSlotsAreReplacedAndCountsHalved)
{
    in_table([] {
        const std::string line = rl("ZZ0XFB.#BAY.DEU.EU", 60);
        for (int i = 0; i < HADRSLOTS; i++) {
            char call[8];
            snprintf(call, sizeof call, "DB%dAA%c", i % 10, 'A' + i);
            mail_from(call);
            ASSERT_EQ(update_hadr(line.c_str(), 2, 1), 1);
        }
        // All slots fresh and no worse than a 21st neighbour: it is dropped.
        mail_from("DB0NEW");
        EXPECT_EQ(update_hadr(line.c_str(), 2, 1), 0);
        EXPECT_EQ(slot_of(rec("ZZ0XFB"), "DB0NEW"), -1);
        // A slot with more hops (and an older update) makes room for it.
        patch("ZZ0XFB", [](hadr_t &r) {
            r.hops[7] = 5;
            r.lastupd[7] -= 100;
            r.count[7] = 9;
        });
        EXPECT_EQ(update_hadr(line.c_str(), 2, 1), 1);
        hadr_t z = rec("ZZ0XFB");
        EXPECT_EQ(slot_of(z, "DB0NEW"), 7);
        EXPECT_EQ(z.count[7], 1);   // a replaced slot counts afresh
        // A slot not updated for a month goes first, whatever its figures.
        patch("ZZ0XFB", [](hadr_t &r) { r.lastupd[12] = now_utc() - 2529001; });
        mail_from("DB0OLD");
        EXPECT_EQ(update_hadr(line.c_str(), 9, 1), 1);
        EXPECT_EQ(slot_of(rec("ZZ0XFB"), "DB0OLD"), 12);

        // The 51st mail counted in one slot halves all 20 counts.
        patch("ZZ0XFB", [](hadr_t &r) {
            for (int i = 0; i < HADRSLOTS; i++)
                r.count[i] = (uint16_t)(i + 10);
            r.count[3] = 50;
        });
        mail_from(rec("ZZ0XFB").neighbour[3]);
        EXPECT_EQ(update_hadr(line.c_str(), 2, 1), 1);
        z = rec("ZZ0XFB");
        EXPECT_EQ(z.count[3], 25);
        EXPECT_EQ(z.count[0], 5);
        EXPECT_EQ(z.count[19], 14);
    });
}

TEST_F(Hadr, AddressesAreCompleted)
{
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("ZZ0XFA.#BAY.DEU.EURO", 60).c_str(), 1, 0);
        update_hadr(rl("DB0SHT.EU", 60).c_str(), 1, 0);
        static const struct {
            const char *in;
            int level;
            const char *out;
        } cases[] = {
            {"zz0xfa", 2, "ZZ0XFA.#BAY.DEU.EU"},           // bare call: the stored address
            {"ZZ0XFA.DEU", 2, "ZZ0XFA.DEU"},               // dotted: kept at level 2
            {"ZZ0XFA.DEU", 3, "ZZ0XFA.#BAY.DEU.EU"},       // and replaced at level 3
            {"ZZ0XFA", 1, "ZZ0XFA"},                       // level 1 looks nothing up
            {"DB0SHT", 2, "DB0SHT"},                       // a stored address of 9 characters
            {"DB9NON", 2, "DB9NON"},                       // unknown
            {"DB9NON.#XX.DEU.EURO", 2, "DB9NON.#XX.DEU.EU"},
            {"DB0TST", 2, "DB0TST.#NOE.AUT.EU"},           // the own box
            {"db0tst.old", 1, "DB0TST.#NOE.AUT.EU"},
            {"DB0TST-3", 2, "DB0TST-3"},                   // another box on the own call
        };
        for (const auto &c : cases) {
            char a[40];
            snprintf(a, sizeof a, "%s", c.in);
            expand_hadr(a, c.level);
            EXPECT_STREQ(a, c.out) << c.in << " " << c.level;
        }
    });
}

TEST_F(Hadr, ActiveRouteIsTakenByTheRoutingDecision)
{
    static const struct {
        const char *route;
        int32_t quality;
        int32_t age;   // seconds before now (negative: in the future)
        int result;
        const char *list;
    } cases[] = {
        {"DB0XYZ", 100, 60, RT_HADR, "DB0XYZ "},
        {"DB0XYZ", 0x7ffe, 259000, RT_HADR, "DB0XYZ "},
        {"DB0XYZ", 0, 60, RT_PARTNERS, "DB0ABC "},          // no quality
        {"DB0XYZ", 0x7fff, 60, RT_PARTNERS, "DB0ABC "},     // "none"
        {"DB0XYZ", 100, 259200, RT_PARTNERS, "DB0ABC "},    // too old
        {"DB0XYZ", 100, -600, RT_PARTNERS, "DB0ABC "},      // in the future
        {"DB9NOP", 100, 60, RT_PARTNERS, "DB0ABC "},        // not a partner
    };
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 60).c_str(), 1, 0);
        for (const auto &c : cases) {
            patch("ZZ0XFB", [&](hadr_t &r) {
                setfield(r.route, c.route);
                r.quality = c.quality;
                r.rtime = now_utc() - (uint32_t)c.age;
            });
            setfield(cursession->at, "ZZ0XFB");
            int r = weiterleiten(0, "DL1AAA");
            EXPECT_EQ(r, c.result) << c.route << " " << c.quality << " " << c.age;
            EXPECT_STREQ(cursession->fwdlist, c.list) << c.route << " " << c.quality << " " << c.age;
            EXPECT_STREQ(cursession->at, "ZZ0XFB.#BAY.DEU.EU");
        }
        // Both the own and the box's address in DLNET: the table is not used.
        patch("ZZ0XFB", [](hadr_t &r) {
            setfield(r.address, "ZZ0XFB.DLNET.DEU");
            setfield(r.route, "DB0XYZ");
            r.quality = 100;
            r.rtime = now_utc() - 60;
        });
        setfield(cfg.boxaddress, "DB0TST.DLNET.AUT");
        setfield(cursession->at, "ZZ0XFB");
        EXPECT_EQ(weiterleiten(0, "DL1AAA"), RT_PARTNERS);
        setfield(cfg.boxaddress, "DB0TST.#NOE.AUT.EU");
        setfield(cursession->at, "ZZ0XFB");
        EXPECT_EQ(weiterleiten(0, "DL1AAA"), RT_HADR);
        // A partner found without link gets the worst quality: its route is no longer taken.
        hadr_setquality("ZZ0XFB", 32767);
        EXPECT_EQ(rec("ZZ0XFB").quality, 32767);
        setfield(cursession->at, "ZZ0XFB");
        EXPECT_EQ(weiterleiten(0, "DL1AAA"), RT_PARTNERS);
        hadr_setquality("NOSUCH", 32767);   // an unknown box: nothing is made
        EXPECT_EQ(rec("NOSUCH").address[0], 0);
    });
}

TEST_F(Hadr, BoxInformationAndRoutingRecords)
{
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 60).c_str(), 1, 0);
        wprec w{};
        setfield(w.boxaddr, "ZZ0XFB.#BAY.DEU.EU");
        setfield(w.sysop, "dl1sys");
        setfield(w.protocol, "AX25");
        setfield(w.hwaddr, "ZZ0XFB-8");
        setfield(w.software, "XYZ");
        w.version = 7;
        w.time = now_utc() - 3600;
        w.hops = 3;
        EXPECT_EQ(wpupdate_hadr(&w), 3);   // new sysop and new hardware address, passed on
        hadr_t z = rec("ZZ0XFB");
        EXPECT_STREQ(z.sysop, "DL1SYS");
        EXPECT_STREQ(z.hwaddr, "ZZ0XFB-8");
        EXPECT_EQ(z.version, 7u);
        EXPECT_EQ(z.wpdate, w.time);
        EXPECT_EQ(hadr_lastdate("ZZ0XFB"), w.time);
        EXPECT_EQ(wpupdate_hadr(&w), 0);   // not newer: nothing changes
        w.time += 60;
        EXPECT_EQ(wpupdate_hadr(&w), 0);   // nothing new and passed on lately
        w.time += 60;
        setfield(w.software, "XYZ2");
        setfield(w.sysop, "DL2NEW");
        w.hops = 51;
        EXPECT_EQ(wpupdate_hadr(&w), 0);   // applied but not passed on
        EXPECT_STREQ(rec("ZZ0XFB").software, "XYZ2");
        setfield(w.boxaddr, "DB9NON.EU");
        EXPECT_EQ(wpupdate_hadr(&w), 0);   // unknown box

        // A routing record from the session partner.
        make_dirs("fwd/wlog");
        setfield(cursession->call, "DB0XYZ");
        wprec q{};
        setfield(q.home, "ZZ0XFB.#BAY.DEU.EU");
        q.time = now_utc() - 100;
        q.version = 10;
        q.hops = 2;
        q.quality = 500;
        EXPECT_EQ(wprot_hadr(&q), 1);
        z = rec("ZZ0XFB");
        EXPECT_STREQ(z.route, "DB0XYZ");
        EXPECT_EQ(z.quality, 500);
        EXPECT_EQ(z.rhops, 2);
        // Another partner with a worse quality is not taken; a better one is.
        setfield(cursession->call, "DB0ABC");
        q.time += 10;
        q.quality = 900;
        EXPECT_EQ(wprot_hadr(&q), 0);
        q.quality = 0;
        EXPECT_EQ(wprot_hadr(&q), 0);
        q.quality = 300;
        EXPECT_EQ(wprot_hadr(&q), 1);
        EXPECT_STREQ(rec("ZZ0XFB").route, "DB0ABC");
        std::string log = read_file("fwd/wlog/r_zz0xfb.qvl");
        EXPECT_NE(log.find("ZZ0XFB DB0XYZ "), std::string::npos) << log;
        EXPECT_NE(log.find(" UPDATE HADR\r\n"), std::string::npos) << log;
    });
}

TEST_F(Hadr, DamagedFilesAreErrorsNeverReadBeyond)
{
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 60).c_str(), 1, 0);
        update_hadr(rl("DB0MID.#WIE.AUT.EU", 60).c_str(), 1, 0);
        // A record whose chain points at itself: the walk gives up.
        patch("DB0MID", [](hadr_t &r) {
            r.next = (uint16_t)hadr_size(0) - 1;
            memset(r.address, 'X', sizeof r.address);   // no end inside its width
        });
        char a[40] = "DB0MID";
        expand_hadr(a, 2);
        EXPECT_STREQ(a, "DB0MID");
        uint32_t size = hadr_size(0);
        // A data file cut inside a record: that record is not found.
        int fd = pf_open("hadr4.qvl", PF_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (off_t)size * HADRSIZE - 100), 0);
        pf_close(fd);
        EXPECT_EQ(hadr_lastdate("DB0MID"), 0u);
        EXPECT_NE(hadr_lastdate("ZZ0XFB"), 0u);
        // A hash slot that points past the end.
        fd = pf_open("hadrhash.qvl", PF_RDWR);
        uint16_t far = 60000;
        ASSERT_TRUE(pf_writeat(fd, &far, 2, (uint64_t)strcrc("DB0BAD") * 2));
        pf_close(fd);
        EXPECT_EQ(hadr_lastdate("DB0BAD"), 0u);
        EXPECT_EQ(update_hadr(rl("DB0BAD.EU", 60).c_str(), 1, 0), 0);
    });
}

TEST_F(Hadr, RebuildKeepsLiveRecordsAndDropsStaleAndDamaged)
{
    in_table([] {
        mail_from("DB0ABC");
        for (const char *b : {"ZZ0XFB.#BAY.DEU.EU", "DB0OLD.EU", "DB0WPD.EU", "DB0BAD.EU", "DB0DEL.EU", "DB0SHR.EU"})
            update_hadr(rl(b, 60, " [A header text]").c_str(), 1, 0);
        uint32_t now = now_utc();
        patch("DB0OLD", [&](hadr_t &r) { r.hdate = now - 15552001; });
        patch("DB0WPD", [&](hadr_t &r) {   // 181 days without mail, but recent box information
            r.hdate = now - 181 * 86400;
            r.wpdate = now - 86400;
        });
        patch("DB0BAD", [](hadr_t &r) { memset(r.address, 'X', sizeof r.address); });
        patch("DB0DEL", [](hadr_t &r) { r.address[0] = 0; });
        patch("DB0SHR", [](hadr_t &r) { setfield(r.rheader, "[short]\r\n"); });
        reorghadr();
        EXPECT_EQ(hadr_size(0), 4u);   // record 0 and three boxes
        EXPECT_STREQ(rec("ZZ0XFB").address, "ZZ0XFB.#BAY.DEU.EU");
        EXPECT_STREQ(rec("ZZ0XFB").rheader, "[A header text]");
        EXPECT_STREQ(rec("DB0WPD").address, "DB0WPD.EU");
        EXPECT_STREQ(rec("DB0SHR").address, "DB0SHR.EU");
        EXPECT_STREQ(rec("DB0SHR").rheader, "");
        EXPECT_STREQ(rec("DB0OLD").address, "");
        EXPECT_TRUE(exists("hadr4.bak"));
        EXPECT_NE(syslog().find("1 errors"), std::string::npos) << syslog();
        // The rebuilt table learns on.
        EXPECT_EQ(update_hadr(rl("DB0NEW.EU", 60).c_str(), 1, 0), 1);
        EXPECT_STREQ(rec("DB0NEW").address, "DB0NEW.EU");
    });
}

TEST_F(Hadr, RebuildCutShortIsFinishedOrDroppedAtStart)
{
    // A rebuild that moves records (the stale first one is dropped), killed
    // between the replacement of the data and that of the hash.
    int status = in_child([] {
        in_table([] {
            mail_from("DB0ABC");
            for (const char *b : {"DB0OLD.EU", "ZZ0XFB.#BAY.DEU.EU", "DB0XYZ.EU"})
                update_hadr(rl(b, 60, " [Header text]").c_str(), 1, 0);
            patch("DB0OLD", [](hadr_t &r) { r.hdate = now_utc() - 15552001; });
            reorghadr_crash_hook = [] { _exit(7); };
            reorghadr();
        });
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(exists("hadrhash.rdy")) << "the new hash is still waiting";
    fresh_kernel();
    in_box(hadr_cfg, [] {
        hadr_recover();   // as the start of the box does
        hadr_convert();
        uint32_t size = hadr_size(0);
        EXPECT_STREQ(rec("ZZ0XFB").address, "ZZ0XFB.#BAY.DEU.EU");
        EXPECT_STREQ(rec("DB0XYZ").address, "DB0XYZ.EU");
        EXPECT_STREQ(rec("DB0OLD").address, "");
        screen_take();
        char arg[80] = "ZZ0XFB";
        showpath(arg, 2);
        std::string find = screen_take();
        EXPECT_NE(find.find("H-Addr:      ZZ0XFB.#BAY.DEU.EU\n"), std::string::npos) << find;
        // The rebuilt table learns on, without a second record for a box.
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 30).c_str(), 1, 0);
        EXPECT_EQ(hadr_size(0), size);
    });
    EXPECT_FALSE(exists("hadrhash.rdy"));
    EXPECT_FALSE(exists("hadrs.rdy"));

    // Work files of a rebuild that never reached its end are dropped.
    for (const char *f : {"hadrs.$$$", "hadrhash.$$$", "hadrs.rdy"})
        write_text(f, std::string(2048, 'x'));
    fresh_kernel();
    in_box(hadr_cfg, [] {
        hadr_recover();
        EXPECT_STREQ(rec("ZZ0XFB").address, "ZZ0XFB.#BAY.DEU.EU");
    });
    for (const char *f : {"hadrs.$$$", "hadrhash.$$$", "hadrs.rdy"})
        EXPECT_FALSE(exists(f)) << f;
}

TEST_F(Hadr, OldTableIsConvertedAtStart)
{
    // hadr2.qvl: record 0 empty, record 1 ZZ0XFB in slot 0 of the hash.
    std::string old(512, '\0');
    char *r = old.data() + 256;
    strcpy(r, "ZZ0XFB.#BAY.DEU.EU");
    strcpy(r + 40, "DB0ABC");
    uint16_t cnt = 7;
    memcpy(r + 75, &cnt, 2);
    uint32_t delay = 9000, bul = 12, hdate = 1700000000;
    memcpy(r + 85, &delay, 4);
    memcpy(r + 135, &bul, 4);
    memcpy(r + 143, &hdate, 4);
    strcpy(r + 147, "[Far box] XYZ");
    strcpy(r + 208, "1ZZ0XFB");
    write_text("hadr2.qvl", old);
    std::string hash(131072, '\0');
    hash[strcrc("ZZ0XFB") * 2] = 1;
    write_text("hadrhash.qvl", hash);
    static std::string hashfile;
    hashfile = hash;
    in_box(hadr_cfg, [] {
        filedel("hadr4.qvl");   // as the box start may have made it
        write_text("hadrhash.qvl", hashfile);
        hadr_convert();
        EXPECT_EQ(hadr_size(0), 2u);
        hadr_t z = rec("ZZ0XFB");
        EXPECT_STREQ(z.address, "ZZ0XFB.#BAY.DEU.EU");
        EXPECT_STREQ(z.neighbour[0], "DB0ABC");
        EXPECT_EQ(z.count[0], 7);
        EXPECT_EQ(z.delay[0], 9000u);
        EXPECT_EQ(z.bulletins, 12u);
        EXPECT_EQ(z.hdate, 1700000000u);
        EXPECT_STREQ(z.rheader, "[Far box] XYZ");
        EXPECT_STREQ(z.lastbid, "1ZZ0XFB");
        EXPECT_NE(syslog().find("converting format"), std::string::npos);
        // Not again once the table is newer.
        hadr_convert();
        EXPECT_EQ(syslog().find("converting format"), syslog().rfind("converting format"));
    });
}

TEST_F(Hadr, PathFindAndFwdcheckShowTheTable)
{
    in_table([] {
        mail_from("DB0ABC", "DL");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 60, " [Far box] XYZ").c_str(), 2, 1);
        mail_from("DB0XYZ", "DL");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 30).c_str(), 1, 0);
        screen_take();
        char arg[80];
        strcpy(arg, "@ zz0xfb");
        showpath(arg, 1);
        EXPECT_EQ(screen_take(), "[12]\n[14]\nDB0ABC \n");
        strcpy(arg, "");
        showpath(arg, 1);
        EXPECT_EQ(screen_take(), "[17]\n");
        strcpy(arg, "DB0TST");
        showpath(arg, 1);
        EXPECT_EQ(screen_take(), "[12]\n[16]\n");
        strcpy(arg, "ZZ0XFB");
        showpath(arg, 0);   // after a new home BBS: silent when there is a route
        EXPECT_EQ(screen_take(), "");

        strcpy(arg, "ZZ0XFB");
        showpath(arg, 2);
        std::string find = screen_take();
        EXPECT_TRUE(in_order(find, {"[12]\n[14]\nDB0ABC \n", "\nH-Addr:      ZZ0XFB.#BAY.DEU.EU\n",
                                    "R-Header:    [Far box] XYZ\n", "Last Board:  DL\n", "Header Date: ",
                                    "Bulletins:   1\n", "Neighbour Count Update +Delay Hops\n", "DB0ABC        1",
                                    "DB0XYZ        1"}))
            << find;
        EXPECT_EQ(find.find("Usermails"), std::string::npos);

        strcpy(arg, "-a ZZ0XFB");
        fwdcheck(arg);
        std::string check = screen_take();
        EXPECT_TRUE(in_order(check, {"Fwd-Check:        ZZ0XFB (ZZ0XFB.#BAY.DEU.EU)\n\n",
                                     "Neighbour Count Update +Delay Hops\n", "Current Routing:        DB0ABC\n",
                                     "Possible best Routing:  DB0XYZ\n",
                                     "\nChange fwd.qvl or switch on autorouter!\n"}))
            << check;
        strcpy(arg, "DB9NON.#XX.DEU.EU");
        fwdcheck(arg);
        EXPECT_EQ(screen_take(), "Current Routing:        DB0XYZ\nPossible best Routing:  \n"
                                 "\nChange fwd.qvl or switch on autorouter!\n");

        // The table list with the routing of each box.
        strcpy(arg, "-sf bay");
        showpath(arg, 1);
        std::string list = screen_take();
        EXPECT_TRUE(in_order(list, {"Mails Since Address", "Forward\n", "    1", ": ZZ0XFB.#BAY.DEU.EU", "DB0ABC \n",
                                    "0 active-routing, 1 fwd, 0 unknown, 0 nofwd, ", "\n1 searched, 1 found.\n"}))
            << list;
    });
}

TEST_F(Hadr, SysopEditsRecords)
{
    in_table([] {
        mail_from("DB0ABC");
        update_hadr(rl("ZZ0XFB.#BAY.DEU.EU", 60, " [Far box] XYZ").c_str(), 2, 1);
        cursession->sysop = 1;
        char arg[80];
        strcpy(arg, "-eh ZZ0XFB [New header] ABC");
        showpath(arg, 1);
        EXPECT_STREQ(rec("ZZ0XFB").rheader, "[New header] ABC");
        EXPECT_NE(screen_take().find("R-Header:    [New header] ABC\n"), std::string::npos);
        strcpy(arg, "-ea DB0NEW.#HH.DEU.EU");
        showpath(arg, 1);
        EXPECT_STREQ(rec("DB0NEW").address, "DB0NEW.#HH.DEU.EU");
        strcpy(arg, "-ed ZZ0XFB");
        showpath(arg, 1);
        EXPECT_STREQ(rec("ZZ0XFB").address, "");
        strcpy(arg, "-ew DB9NON");
        screen_take();
        showpath(arg, 1);
        EXPECT_EQ(screen_take(), "edit_hadr: DB9NON not found.\n");
        // Without sysop rights -E is only a PATH.
        cursession->sysop = 0;
        strcpy(arg, "-ed DB0NEW");
        showpath(arg, 1);
        EXPECT_STREQ(rec("DB0NEW").address, "DB0NEW.#HH.DEU.EU");
    });
}

} // namespace
