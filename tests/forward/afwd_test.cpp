// Automatic routes: the neighbour the router chooses from a box's slots, the
// addresses afwd.qvl may hold, folding sorted boxes into region prefixes, the
// generation of afwd.qvl from the home-address table with the routes it gives
// and its failures, and loading the file with its bad lines and full tables.
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "forward/afwd.h"
#include "forward/fwd_fixture.h"
#include "forward/hadr.h"
#include "forward/hadr_bytes.h"
#include "forward/routing.h"
#include "kernel/features.h"
#include "store/store_fixture.h"

namespace {
constexpr uint32_t DAY = 86400;
const char *const two_partners = "ZZ0XFB - ZZ0XFB\nZZ0XFC - ZZ0XFC\n";

class Afwd : public FwdHome {
protected:
    // One slot of a record: partner, count, hops, delay, age of its update.
    struct slot {
        const char *call;
        uint16_t count;
        int16_t hops;
        uint32_t delay, age;
    };
    static hadr_t record(const std::vector<slot> &slots)
    {
        hadr_t r{};
        setfield(r.address, "ZZ0XFD.#NRW.DEU.EU");
        uint32_t now = now_utc();
        for (size_t i = 0; i < slots.size(); i++) {
            if (!slots[i].call)
                continue;
            setfield(r.neighbour[i], slots[i].call);
            r.count[i] = slots[i].count;
            r.hops[i] = slots[i].hops;
            r.delay[i] = slots[i].delay;
            r.lastupd[i] = now - slots[i].age;
        }
        return r;
    }
    // The partners of the tables in force with their address lists, "CALL:list".
    static std::vector<std::string> tables()
    {
        std::vector<std::string> v;
        for (int i = 0; afp && i < afpcount; i++)
            v.push_back(std::string(afp[i].call) + ":" + (ads + afp[i].list));
        return v;
    }
    // Routing by the automatic router alone: the partner, "" for none.
    static std::string routed(const char *address)
    {
        cursession->fwdlist[0] = 0;
        return autofwd(address, 0) == RT_AUTO ? cursession->fwdlist : "";
    }
};

TEST_F(Afwd, NeighbourByCountAgeHopsDelayAndPartner)
{
    in_box(two_partners, [] {
        cfg.autofwdtime = 30;
        const struct {
            slot a, b;
            int chosen;
            const char *what;
        } cases[] = {
            {{"ZZ0XFB", 2, 1, 1000, DAY}, {"ZZ0XFC", 5, 3, 1000, DAY}, 1, "counted only twice"},
            {{"ZZ0XFB", 5, 1, 1000, 31 * DAY}, {nullptr, 0, 0, 0, 0}, -1, "updated 31 days ago"},
            {{"ZZ0XFB", 5, 3, 1000, DAY}, {"ZZ0XFC", 5, 2, 1299, DAY}, 1, "fewer hops, delay 299 s above"},
            {{"ZZ0XFB", 5, 3, 1000, DAY}, {"ZZ0XFC", 5, 2, 1300, DAY}, 0, "fewer hops, delay 300 s above"},
            {{"ZZ0XFB", 5, 3, 1000, DAY}, {"ZZ0XFC", 5, 3, 900, DAY - 60}, 1, "equal hops, updated later"},
            {{"ZZ0XFB", 5, 3, 900, DAY - 60}, {"ZZ0XFC", 5, 3, 1000, DAY}, 0, "equal hops, updated earlier"},
            {{"DB9NOP", 5, 1, 1000, DAY}, {"ZZ0XFC", 5, 4, 1000, DAY}, 1, "neighbour not a partner"},
        };
        for (const auto &c : cases) {
            hadr_t r = record({c.a, c.b});
            EXPECT_EQ(afwd_neighbour(nullptr, r), c.chosen) << c.what;
            EXPECT_EQ(afwd_neighbour("ZZ0XFD.#NRW", r), c.chosen) << c.what << ", with an address";
        }
    });
}

TEST_F(Afwd, PartnerWithOptionCTakesOnlyPlainCalls)
{
    in_box("ZZ0XFB - ZZ0XFB\n -C\n", [] {
        cfg.autofwdtime = 30;
        hadr_t r = record({{"ZZ0XFB", 5, 1, 1000, DAY}});
        cursession->from[0] = 0;
        EXPECT_EQ(afwd_neighbour("ZZ0XFD", r), 0);
        EXPECT_EQ(afwd_neighbour("ZZ0XFD.#NRW", r), -1);
        EXPECT_EQ(afwd_neighbour(nullptr, r), 0) << "the scan of the table names no address";
        setfield(cursession->from, "DL2XYZ");
        EXPECT_EQ(afwd_neighbour("ZZ0XFD", r), 0);
        setfield(cursession->from, "NEWS");
        EXPECT_EQ(afwd_neighbour("ZZ0XFD", r), -1) << "a sender that is no call";
    });
}

TEST(AfwdAddress, UsableAddresses)
{
    const struct {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {
        {"ZZ0XFB.#NRW.DEU.EU", true, "ZZ0XFB.#NRW.DEU.EU"},
        {"ZZ0XFB.#NRW.DEU.EU.WW", true, "ZZ0XFB.#NRW.DEU.EU"},
        {"ZZ0XFB.#NRW.DEU.EURO", true, "ZZ0XFB.#NRW.DEU.EU"},
        {"ZZ0XFB.#NORDRH.DEU.EU", true, "ZZ0XFB.#NORDRH.DEU.EU"},
        {"ZZ0XFB.A.B.C.D.E.F", true, "ZZ0XFB.A.B.C.D.E.F"},
        {"ZZ0XFB.#NRW", false, ""},
        {"ZZ0XFB.EU", false, ""},
        {"ZZ0XFB.WW", false, ""},
        {"ZZ0XFB.#NRW-1.DEU.EU", false, ""},
        {"ZZ0XFB.A.B.C.D.E.F.G", false, ""},
        {"ZZ0XFB.#NORDRHE.DEU.EU", false, ""},
        {"ZZ0XFB", false, ""},
    };
    for (const auto &c : cases) {
        char a[40];
        setfield(a, c.in);
        EXPECT_EQ(afwd_validaddr(a), c.ok) << c.in;
        if (c.ok) {
            EXPECT_STREQ(a, c.out) << c.in;
        }
    }
}

TEST(AfwdAddress, PartsTurnAround)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ZZ0XFB.#NRW", "#NRW.ZZ0XFB"}, {"#NRW.", ".#NRW"}, {"OE3XSR.#NOE.AUT", "AUT.#NOE.OE3XSR"}, {"DB0ABC", "DB0ABC"}};
    for (const auto &[in, out] : cases) {
        char a[40], b[40];
        afwd_reverse(in, a);
        EXPECT_STREQ(a, out);
        afwd_reverse(a, b);
        EXPECT_STREQ(b, in);
    }
}

TEST_F(Afwd, SortedBoxesFoldIntoPrefixesOfOnePartner)
{
    in_box(two_partners, [] {
        using boxes = std::vector<std::pair<const char *, const char *>>;
        const char *B = "ZZ0XFB", *C = "ZZ0XFC";
        const struct {
            const char *what;
            boxes in;
            std::vector<std::string> out;
        } cases[] = {
            {"one partner", {{B, "ZZ0XFE.#NRW"}, {B, "ZZ0XFD.#NRW"}, {B, "ZZ0XFF.#NRW"}}, {"ZZ0XFB .#NRW"}},
            {"another partner first",
             {{C, "ZZ0XFD.#NRW"}, {B, "ZZ0XFE.#NRW"}, {B, "ZZ0XFF.#NRW"}},
             {"ZZ0XFC ZZ0XFD.#NRW", "ZZ0XFB ZZ0XFE.#NRW", "ZZ0XFB ZZ0XFF.#NRW"}},
            {"another partner in the middle",
             {{B, "ZZ0XFD.#NRW"}, {C, "ZZ0XFE.#NRW"}, {B, "ZZ0XFF.#NRW"}},
             {"ZZ0XFB ZZ0XFD.#NRW", "ZZ0XFC ZZ0XFE.#NRW", "ZZ0XFB ZZ0XFF.#NRW"}},
            {"another partner last",
             {{B, "ZZ0XFD.#NRW"}, {B, "ZZ0XFE.#NRW"}, {C, "ZZ0XFF.#NRW"}},
             {"ZZ0XFB ZZ0XFD.#NRW", "ZZ0XFB ZZ0XFE.#NRW", "ZZ0XFC ZZ0XFF.#NRW"}},
            {"regions of a country with two partners",
             {{C, "OE1XAB.#WIE.AUT"}, {C, "OE3XSR.#NOE.AUT"}, {B, "OE5XYZ.#OOE.AUT"}, {C, "OE3XAA.#NOE.AUT"}},
             {"ZZ0XFC .#NOE.AUT", "ZZ0XFB .#OOE.AUT", "ZZ0XFC .#WIE.AUT"}},
            {"a lone box", {{C, "OE3XSR.#NOE.AUT"}}, {"ZZ0XFC .AUT"}},
            {"boxes of the own region", {{B, "DB0ABD"}, {C, "DB0ABC"}}, {"ZZ0XFC DB0ABC", "ZZ0XFB DB0ABD"}},
        };
        for (const auto &c : cases) {
            afwdentries e;
            ASSERT_TRUE(e.take((uint32_t)c.in.size()));
            for (uint32_t i = 0; i < c.in.size(); i++) {
                setfield(e[i].call, c.in[i].first);
                afwd_reverse(c.in[i].second, e[i].addr);
            }
            afwd_sort(e, (uint32_t)c.in.size());
            uint32_t d = process_afwd_data(e, (uint32_t)c.in.size());
            std::vector<std::string> out;
            for (uint32_t i = 0; i < d; i++) {
                char a[40];
                afwd_reverse(e[i].addr, a);
                out.push_back(std::string(e[i].call) + " " + a);
            }
            EXPECT_EQ(out, c.out) << c.what;
        }
    });
}

TEST_F(Afwd, ScratchEntriesSpanTaskMemoryBlocks)
{
    in_box(two_partners, [] {
        // 1395 entries need more than one block of 65535 bytes; sorted and
        // folded across the blocks they give one prefix per partner.
        const uint32_t n = 3000;
        afwdentries e;
        ASSERT_TRUE(e.take(n));
        for (uint32_t i = 0; i < n; i++) {
            char a[40];
            snprintf(a, sizeof a, "ZZ%uX.#R%c", n - i, i % 2 ? 'B' : 'C');
            setfield(e[i].call, i % 2 ? "ZZ0XFB" : "ZZ0XFC");
            afwd_reverse(a, e[i].addr);
        }
        afwd_sort(e, n);
        for (uint32_t i = 1; i < n; i++)
            ASSERT_LT(strcmp(e[i - 1].addr, e[i].addr), 0) << i;
        ASSERT_EQ(process_afwd_data(e, n), 2u);
        EXPECT_STREQ(e[0].addr, "#RB.");
        EXPECT_STREQ(e[0].call, "ZZ0XFB");
        EXPECT_STREQ(e[1].addr, "#RC.");
    });
}

// The table of the generation tests: five regions of DEU through ZZ0XFB and
// one through ZZ0XFC, a box of the own region, the own box, and boxes the
// router does not use (counted twice, a '-' in the address).
void put_table()
{
    uint32_t day_old = now_utc() - DAY;
    std::vector<hadr_box_bytes> boxes;
    for (int i = 1; i <= 5; i++)
        boxes.push_back({"ZZ" + std::to_string(i) + "XA.#R" + std::to_string(i) + ".DEU.EU",
                         {{"ZZ0XFB", 5, 2, 7200, day_old}}});
    boxes.push_back({"ZZ6XA.#R6.DEU.EU", {{"DB9NOP", 9, 1, 7200, day_old}, {"ZZ0XFC", 5, 2, 7200, day_old}}});
    boxes.push_back({"DB0TST.#NOE.AUT.EU", {{"ZZ0XFB", 5, 2, 7200, day_old}}});
    boxes.push_back({"ZZ7XA.#R7.DEU.EU", {{"ZZ0XFB", 2, 2, 7200, day_old}}});
    boxes.push_back({"DB0ABC.#NOE.AUT.EU", {{"ZZ0XFC", 5, 1, 7200, day_old}}});
    boxes.push_back({"ZZ8XA.#R8-X.DEU.EU", {{"ZZ0XFB", 5, 2, 7200, day_old}}});
    auto [data, hash] = hadr_table_bytes(boxes);
    put_file("hadr4.qvl", data);
    put_file("hadrhash.qvl", hash);
}

const char *const generated = "; Quorvel AutoFwd File !!! DO NOT EDIT !!!\n"
                              "; This file is generated automatically. (use fwd.qvl for manual editing!)\n"
                              "ZZ0XFC\n"
                              " DB0ABC .#R6.DEU\n"
                              "ZZ0XFB\n"
                              " .#R1.DEU .#R2.DEU .#R3.DEU .#R4.DEU\n"
                              " .#R5.DEU\n";

TEST_F(Afwd, GenerationWritesAfwdQvlAndRoutesByIt)
{
    in_box(two_partners, [] {
        static features_t set = test_features();
        set.autofwd = true;
        features = &set;
        cfg.autofwdtime = 30;
        put_table();
        screen_take();
        afwdlist(nullptr);
        EXPECT_EQ(screen_take(), "9 searched, 7 found\ninitafwdlist: 2 partners.\n");
        EXPECT_EQ(read_file("afwd.qvl"), crlf(generated));
        std::string scratch = read_file("temp/afwd1.tmp");
        EXPECT_NE(scratch.find("ZZ0XFB ZZ1XA.#R1.DEU \r\n"), std::string::npos) << scratch;
        EXPECT_NE(scratch.find("ZZ0XFC DB0ABC \r\n"), std::string::npos) << scratch;
        EXPECT_EQ(tables(), (std::vector<std::string>{"ZZ0XFC:DB0ABC .#R6.DEU ", "ZZ0XFB:.#R1.DEU .#R2.DEU .#R3.DEU "
                                                                                ".#R4.DEU .#R5.DEU "}));

        EXPECT_EQ(routed("ZZ9XZ.#R5.DEU"), "ZZ0XFB");
        EXPECT_EQ(routed("ZZ9XZ.#R6.DEU"), "ZZ0XFC");
        EXPECT_EQ(routed("DB0ABC"), "ZZ0XFC");
        EXPECT_EQ(routed("ZZ9XZ.#R9.DEU"), "") << "no prefix, no record";
        EXPECT_EQ(routed("ZZ7XA.#R7.DEU"), "") << "a record whose only slot is counted twice";
        // The routing decision: no destination of fwd.qvl serves the address.
        setfield(cursession->at, "ZZ9XZ.#R5.DEU.EU");
        EXPECT_EQ(weiterleiten(0, "DL1ABC"), RT_AUTO);
        EXPECT_STREQ(cursession->fwdlist, "ZZ0XFB ");
        // Switched off, the router routes nothing.
        cfg.autofwdtime = 0;
        EXPECT_EQ(routed("ZZ9XZ.#R5.DEU"), "");
    });
}

TEST_F(Afwd, FailedGenerationKeepsTheOldFileAndTables)
{
    in_box(two_partners, [] {
        cfg.autofwdtime = 30;
        put_file("afwd.qvl", "ZZ0XFC\r\n .AUT\r\n");
        initafwdlist();
        put_table();
        // The scratch file cannot be written.
        make_dirs("temp/afwd1.tmp");
        screen_take();
        afwdlist(nullptr);
        EXPECT_EQ(screen_take(), "[172]\n");
        EXPECT_EQ(read_file("afwd.qvl"), "ZZ0XFC\r\n .AUT\r\n");
        EXPECT_EQ(tables(), std::vector<std::string>{"ZZ0XFC:.AUT "});
        // No table to read.
        rmdir("temp/afwd1.tmp");
        filedel("hadr4.qvl");
        afwdlist(nullptr);
        EXPECT_EQ(screen_take(), "[172]\n");
        EXPECT_EQ(read_file("afwd.qvl"), "ZZ0XFC\r\n .AUT\r\n");
        EXPECT_EQ(tables(), std::vector<std::string>{"ZZ0XFC:.AUT "});
        // Switched off, nothing is generated at all.
        put_table();
        cfg.autofwdtime = 0;
        afwdlist(nullptr);
        EXPECT_EQ(screen_take(), "");
        EXPECT_FALSE(exists("temp/afwd1.tmp"));
    });
}

TEST_F(Afwd, LoadingTakesPartnersAndRefusesBadLines)
{
    in_box(two_partners, [] {
        cfg.autofwdtime = 30;
        const struct {
            const char *what;
            const char *file;   // null: no afwd.qvl
            const char *said;
            std::vector<std::string> tables;
            bool loaded;
        } cases[] = {
            {"no file", nullptr, "initafwdlist: afwd.qvl not found.\n", {}, true},
            {"comments, short lines, commas and case",
             "; head\r\nAB\r\n\r\nZZ0XFB ; partner\r\n .#nrw,.aut ; two\r\n  x\r\nZZ0XFC more words\n ZZ0XFD.#SAX\n",
             "initafwdlist: 2 partners.\n",
             {"ZZ0XFB:.#NRW .AUT ", "ZZ0XFC:ZZ0XFD.#SAX "},
             true},
            {"a blank line before any partner", " .#NRW\r\nZZ0XFB\r\n", "initafwdlist: line 1 error.\n", {}, true},
            {"a partner call of 7 characters", "ZZ0XFB\r\n .#NRW\r\nZZ0XFBX\r\n .AUT\r\n",
             "initafwdlist: line 3 error.\n", {}, true},
            {"no partner at all", "; nothing\r\n", "initafwdlist: 0 partners.\n", {}, false},
        };
        for (const auto &c : cases) {
            put_file("afwd.qvl", "ZZ0XFC\n .OLD\n");
            initafwdlist();
            if (c.file)
                put_file("afwd.qvl", c.file);
            else
                filedel("afwd.qvl");
            screen_take();
            initafwdlist();
            EXPECT_EQ(screen_take(), c.said) << c.what;
            EXPECT_EQ(tables(), c.tables) << c.what;
            EXPECT_EQ(afp != nullptr && ads != nullptr, c.loaded) << c.what;
        }
    });
}

TEST_F(Afwd, FullTablesKeepWhatFits)
{
    in_box(two_partners, [] {
        cfg.autofwdtime = 30;
        // A 24th partner: 23 are kept.
        std::string file;
        for (int i = 1; i <= 24; i++) {
            file += "PART" + std::to_string(10 + i) + "\r\n";
            file += " .R" + std::to_string(10 + i) + "\r\n";
        }
        put_file("afwd.qvl", file);
        screen_take();
        initafwdlist();
        EXPECT_EQ(screen_take(), "[187]\ninitafwdlist: 23 partners.\n");
        ASSERT_EQ(afpcount, 23);
        EXPECT_STREQ(afp[22].call, "PART33");
        EXPECT_EQ(afp[23].call[0], 0);

        // Addresses beyond 3000 characters: the rest of that line is dropped,
        // the lines after it still count.
        std::string word = ".A" + std::string(37, 'B');
        file = "ZZ0XFB\r\n";
        for (int i = 0; i < 38; i++)
            file += " " + word + " " + word + "\r\n";
        file += "ZZ0XFC\r\n .AUT\r\n";
        put_file("afwd.qvl", file);
        initafwdlist();
        EXPECT_EQ(screen_take(), "[186]\ninitafwdlist: 2 partners.\n");
        std::vector<std::string> t = tables();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].size(), 7u + 74 * 40) << "74 words of 39 characters";
        EXPECT_EQ(t[1], "ZZ0XFC:.AUT ");
        EXPECT_EQ(routed("OE1ABC.#WIE.AUT"), "ZZ0XFC");
    });
}

} // namespace
