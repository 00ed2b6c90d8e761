// The BID database on disk: a fresh start, storing and finding, chains that
// are long or damaged, repair at start after a crash, the own BIDs, the
// in-reception slots, BIDLIST and REORG I.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/box_clock.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/startup.h"
#include "store/bid.h"
#include "store/convert.h"
#include "store/tree.h"
#include "users/user.h"

namespace {
// Text longer than its field is cut, and text that fills the field leaves no ending zero; shorter
// text ends in the zeros of the initializer. The BIDs passed in here are short enough to keep that
// zero, which strcrc relies on in write_linked.
bidrec mkrec(const std::string &bid, const std::string &ref, uint32_t next = 0)
{
    bidrec r{};
    memcpy(r.bid, bid.data(), std::min(bid.size(), sizeof r.bid));
    memcpy(r.file, ref.data(), std::min(ref.size(), sizeof r.file));
    r.next = next;
    return r;
}

// Writes both files as given: records 1.. after a header with the counter.
void write_files(const std::vector<bidrec> &recs, const std::vector<uint32_t> &slots, uint16_t counter = 0)
{
    // The header takes the place of record 0, so recs[i] becomes record i + 1 on disk. That leaves
    // 0 free to mean an empty slot or the end of a chain.
    bidrec head{};
    memcpy((char *)&head + BIDLASTBID, &counter, 2);
    FILE *f = fopen("bids2.qvl", "wb");
    fwrite(&head, BIDRECSIZE, 1, f);
    if (!recs.empty())
        fwrite(recs.data(), BIDRECSIZE, recs.size(), f);
    fclose(f);
    f = fopen("bidh2.qvl", "wb");
    fwrite(slots.data(), 4, slots.size(), f);
    fclose(f);
}

// A sound database: each record is put in front of its slot's chain.
void write_linked(std::vector<bidrec> recs, uint16_t counter = 0)
{
    // The records are taken by value because their links are overwritten here. With one BID given
    // twice, the first record gets next 0 and the slot 1, then the second gets next 1 and the slot
    // 2. A link therefore leads to a lower record number.
    std::vector<uint32_t> slots(BIDHASH_SLOTS, 0);
    for (uint32_t i = 0; i < recs.size(); i++) {
        uint16_t h = strcrc(recs[i].bid);
        recs[i].next = slots[h];
        slots[h] = i + 1;
    }
    write_files(recs, slots, counter);
}

// A missing file gives -1, which differs from the 0 of an empty one.
long size_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

// Record n starts at byte n * BIDRECSIZE, and 0 is the header. A record that is not wholly in the
// file comes back as zeros.
bidrec record_at(uint32_t n)
{
    bidrec r{};
    std::string d = read_file("bids2.qvl");
    if (d.size() >= (n + 1) * BIDRECSIZE)
        memcpy(&r, d.data() + n * BIDRECSIZE, BIDRECSIZE);
    return r;
}

std::string syslog() { return read_file("trace/syslog_r.qvl"); }

// Counts the used entries of tasktab, the calling task included. Inside in_box a result of 1 means
// that no rebuild task is running.
int tasks_alive()
{
    int n = 0;
    for (task_t *t : tasktab)
        n += t != nullptr;
    return n;
}

// A test body runs as a kernel task and hands its results out through static variables, because
// the task lambdas capture nothing. The files stay on disk when the kernel is started again within
// a test, and the restart tests build on that.
class Bids : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        // These globals outlive a test, so a flag left by a damaged chain or a simulated crash
        // would reach the next one.
        reorgneeded = 0;
        bidswap_crash = 0;
        newbid_reset();
    }
    void TearDown() override
    {
        // A failed ASSERT can leave a test while the simulated crash is still switched on.
        bidswap_crash = 0;
        TaskTest::TearDown();
    }
    // Runs body in a session task with a window, the default configuration,
    // every trace logged, and the BID files opened as at start.
    static inline std::function<void()> body;
    static void in_box(std::function<void()> b)
    {
        // The lambda below has no captures, so the body travels through the static member; a
        // nested call would overwrite it.
        body = std::move(b);
        run([](char *) {
            init_defaults();
            // This comes after init_defaults, which would otherwise put the default level back.
            cfg.tracelevel = 0;
            screen_open();
            // Repair at start happens in this call, so running in_box a second time over damaged
            // files is enough to test it.
            bidinit(1);
            body();
            finish();
        });
    }
    // Starts the box again and counts the BIDs it no longer finds.
    static int missing_after_start(const std::vector<std::string> &bids)
    {
        static const std::vector<std::string> *list;
        static int missing;
        // A pointer is enough, since in_box has run the body before it returns.
        list = &bids;
        missing = 0;
        // Memory starts afresh while both BID files stay, so a BID counts as present only if the
        // files lead to it.
        fresh_kernel();
        in_box([] {
            for (auto &b : *list)
                missing += bidseek(b.c_str()) == nullptr;
        });
        return missing;
    }
};

TEST_F(Bids, RecordIsTheFileLayout)
{
    in_box([] { bidrein("db1abc$x", "news/abc1234"); });
    std::string d = read_file("bids2.qvl");
    // Header and one record of 34 bytes: 13 for the BID, 17 for the reference, 4 for the link. The
    // record begins at byte 34, hence its reference at 47 and its link at 64.
    ASSERT_EQ(d.size(), 68u);
    EXPECT_EQ(d.substr(34, 13), std::string("DB1ABC$X\0\0\0\0\0", 13));
    EXPECT_EQ(d.substr(47, 17), std::string("NEWS/ABC1234\0\0\0\0\0", 17));
    EXPECT_EQ(d.substr(64, 4), std::string(4, '\0'));   // end of its chain
    std::string h = read_file("bidh2.qvl");
    uint16_t slot = strcrc("DB1ABC$X");
    // The slot holds record number 1 in four bytes, lowest byte first.
    EXPECT_EQ(h.substr(slot * 4u, 4), std::string("\x01\0\0\0", 4));
}

TEST_F(Bids, FreshStartMakesEmptyFiles)
{
    run([](char *) {
        screen_open();
        mbmainbegin();
        finish();
    });
    EXPECT_EQ(read_file("bids2.qvl"), std::string(34, '\0'));
    // 65536 empty slots of 4 bytes.
    EXPECT_EQ(read_file("bidh2.qvl"), std::string(262144, '\0'));
}

TEST_F(Bids, BidStoredTwiceGivesTwoRecordsAndTheSecondReference)
{
    static std::string first, second, missing;
    in_box([] {
        // A known BID is not refused: the second call adds a record of its own in front of the
        // first, so a search meets the newer reference.
        EXPECT_EQ(bidrein("DUPBID", "NEWS/AAA0001"), 1);
        EXPECT_EQ(bidrein("DUPBID", "NEWS/AAA0002"), 1);
        const char *r = bidseek("dupbid");
        second = r ? r : "(none)";
        missing = bidseek("OTHER") ? "found" : "none";
        // The header is counted too: 1 + 2 records.
        EXPECT_EQ(bidcount(), 3u);
        // A new reference replaces the one found: the newer record's.
        const char *n = bidnewfilename("DUPBID", "DX/BBB0003");
        first = n ? n : "(none)";
    });
    EXPECT_EQ(second, "NEWS/AAA0002");
    EXPECT_EQ(missing, "none");
    EXPECT_EQ(first, "DX/BBB0003");
    EXPECT_STREQ(record_at(1).file, "NEWS/AAA0001");
    EXPECT_STREQ(record_at(2).file, "DX/BBB0003");
    // The changed record keeps its link to the older one. The unary plus passes a copy of the
    // value, because a reference cannot be bound to a field of a packed record.
    EXPECT_EQ(+record_at(2).next, 1u);
}

TEST_F(Bids, BadInputIsCutOrRefused)
{
    static int empty;
    static bool emptyfound, cutfound;
    in_box([] {
        // An empty BID is turned away with 0 and adds no record: the 68 bytes checked below are
        // the header and the one long BID.
        empty = bidrein("", "NEWS/X");
        emptyfound = bidseek("") != nullptr;
        // 16 characters are cut to 12 and the reference of 21 to 16, which leaves the last byte of
        // each field for the zero. The log shows both texts uncut.
        bidrein("ABCDEFGHIJKLMNOP", "VERYLONGBOARD/ABCDEFG");
        cutfound = bidseek("ABCDEFGHIJKL") != nullptr;
    });
    EXPECT_EQ(empty, 0);
    EXPECT_FALSE(emptyfound);
    EXPECT_TRUE(cutfound);
    EXPECT_EQ(size_of("bids2.qvl"), 68);
    EXPECT_STREQ(record_at(1).bid, "ABCDEFGHIJKL");
    EXPECT_EQ(std::string(record_at(1).file, 16), "VERYLONGBOARD/AB");
    EXPECT_EQ(record_at(1).file[16], '\0');
    std::string log = syslog();
    EXPECT_NE(log.find("BID ABCDEFGHIJKLMNOP too long"), std::string::npos);
    EXPECT_NE(log.find("filename VERYLONGBOARD/ABCDEFG too long"), std::string::npos);
}

TEST_F(Bids, ListingShowsEveryRecordAndTheCount)
{
    static std::string out;
    in_box([] {
        readtree(cfg.infopath);   // the board NEWS, where the path of a BID is looked up
        bidrein("DUPBID", "NEWS/AAA0001");
        bidrein("DUPBID", "NEWS/AAA0002");
        bidrein("OTHER1", "DX/CCC0001");
        // Throws away what was printed so far, so that out holds the listing alone.
        screen_take();
        char arg[] = "";
        mbbid(arg);
        out = screen_take();
    });
    // Filesize counts the header as well, here 1 + 3. The arrow names the record that a link leads
    // to; records 1 and 3 end their chains and show none.
    EXPECT_EQ(out, "Filesize=4 lastbid=0\n"
                   "1          NEWS/AAA0001:DUPBID      \n"
                   "2          NEWS/AAA0002:DUPBID       --> 1 (DUPBID) 1\n"
                   "3            DX/CCC0001:OTHER1      \n"
                   "3 found.\n");
}

TEST_F(Bids, ListingOptionsFilterLinkedOrCountOnly)
{
    // The rows read the same three records: a word selects by its text in either case, -k keeps
    // the records that have a link, and -c prints the count without the lines.
    struct {
        const char *arg, *want;
    } table[] = {
        {"news", "Filesize=4 lastbid=0\n1          NEWS/AAA0001:DUPBID      \n"
                 "2          NEWS/AAA0002:DUPBID       --> 1 (DUPBID) 1\n2 found.\n"},
        {"-k", "Filesize=4 lastbid=0\n2          NEWS/AAA0002:DUPBID       --> 1 (DUPBID) 1\n1 found.\n"},
        {"-c", "Filesize=4 lastbid=0\n3 found.\n"},
        {"nothing", "Filesize=4 lastbid=0\n0 found.\n"},
    };
    for (auto &t : table) {
        static std::string out;
        static const char *arg;
        arg = t.arg;
        fresh_kernel();
        in_box([] {
            // The files survive fresh_kernel, so only the first round stores: a header alone
            // counts 1, later rounds find 4. Storing again would add duplicates to each listing.
            if (bidcount() < 2) {
                bidrein("DUPBID", "NEWS/AAA0001");
                bidrein("DUPBID", "NEWS/AAA0002");
                bidrein("OTHER1", "DX/CCC0001");
            }
            screen_take();
            char a[20];
            snprintf(a, sizeof a, "%s", arg);
            mbbid(a);
            out = screen_take();
        });
        EXPECT_EQ(out, t.want) << t.arg;
    }
}

TEST_F(Bids, ListingFindShowsPathAndHeader)
{
    static std::string found, missing, notsysop, sysop;
    mkdir("info", 0755);
    mkdir("info/news", 0755);
    // The reference is kept in capitals while the file lies under lower-case names. Its first line
    // supplies the sender, addressee and box of the Found line.
    FILE *f = fopen("info/news/aaa0001", "wb");
    fputs("ALL < DL1ABC @WW                                      $DUPBID       #030 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! \r\n",
          f);
    fclose(f);
    in_box([] {
        readtree(cfg.infopath);   // the board NEWS, where the path of a BID is looked up
        bidrein("DUPBID", "NEWS/AAA0001");
        screen_take();
        char a1[] = "-f dupbid";
        mbbid(a1);
        found = screen_take();
        char a2[] = "-f NOSUCH";
        mbbid(a2);
        missing = screen_take();
        // Storing a BID by hand needs sysop rights, so this first try must add nothing; the same
        // command with the flag set stores it with the reference DUMMY.
        char a3[] = "-s HANDBID";
        mbbid(a3);
        notsysop = bidseek("HANDBID") ? "stored" : "not stored";
        cursession->sysop = 1;
        char a4[] = "-s HANDBID";
        mbbid(a4);
        const char *r = bidseek("HANDBID");
        sysop = r ? r : "not stored";
    });
    EXPECT_EQ(found, "DUPBID -> NEWS/AAA0001 -> info/news/aaa0001\nFound: B DL1ABC > ALL      @ WW\n");
    EXPECT_EQ(missing, "Not found.\n");
    EXPECT_EQ(notsysop, "not stored");
    EXPECT_EQ(sysop, "DUMMY");
}

TEST_F(Bids, HashOptionShowsTheChain)
{
    static std::string out;
    in_box([] {
        readtree(cfg.infopath);   // the board NEWS, where the path of a BID is looked up
        bidrein("DUPBID", "NEWS/AAA0001");
        bidrein("DUPBID", "NEWS/AAA0002");
        // Occupying in-reception slot 2 brings the TMP line into the output; the chain printed
        // after it comes from the files.
        bidtmpset("DUPBID", 2);
        screen_take();
        char a[] = "-h dupbid";
        mbbid(a);
        out = screen_take();
        bidtmpclear(2);
    });
    char want[200];
    // The chain is printed from its slot on: record 2 first, then record 1, whose link 0 ends it.
    snprintf(want, sizeof want,
             "Hashcode=%04X\nBID in TMP buffer.\n"
             "2          NEWS/AAA0002:DUPBID       --> 1\n"
             "1          NEWS/AAA0001:DUPBID       --> 0\n",
             strcrc("DUPBID"));
    EXPECT_EQ(out, want);
}

// --- chains ------------------------------------------------------------------------

TEST_F(Bids, LongSoundChainIsWalkedToItsEnd)
{
    // 150 records in the slot of the BIDs looked for: the oldest is another BID
    // of that slot, the 149 after it are other BIDs.
    static std::string twin;
    // Tries Z0, Z1 and so on until one has the 16-bit hash of NEWONE, which takes some 65536 tries
    // on average.
    for (int i = 0; twin.empty(); i++)
        if (std::string t = "Z" + std::to_string(i); strcrc(t.c_str()) == strcrc("NEWONE"))
            twin = t;
    std::vector<bidrec> recs = {mkrec(twin, "NEWS/TWIN")};
    // Record i links to i - 1, so slot value 150 leads down to the twin in record 1. The search
    // for NEWONE has to pass all 150 before it may give up.
    for (uint32_t i = 2; i <= 150; i++)
        recs.push_back(mkrec("OTHER" + std::to_string(i), "NEWS/X" + std::to_string(i), i - 1));
    std::vector<uint32_t> slots(BIDHASH_SLOTS, 0);
    slots[strcrc("NEWONE")] = 150;
    write_files(recs, slots);
    static bool found;
    static std::string last;
    static int tasks;
    in_box([] {
        found = bidseek("NEWONE") != nullptr;
        const char *r = bidseek(twin.c_str());
        last = r ? r : "(none)";
        tasks = tasks_alive();
    });
    EXPECT_FALSE(found);
    EXPECT_EQ(last, "NEWS/TWIN");
    // Only the test's own task is left: a long chain taken for a loop would show up as a rebuild
    // task, as reorgneeded or in the log.
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(reorgneeded, 0);
    EXPECT_EQ(syslog().find("loop"), std::string::npos);
}

TEST_F(Bids, DamagedChainsCountAsFoundAndAreCounted)
{
    // Sound links lead to lower numbers because new records go in front. Record 2 linking to 2 or
    // to 3 breaks that rule, and slot value 9 lies beyond the three records.
    struct {
        const char *what;
        uint32_t next;       // link of the record in the slot
        uint32_t slot;       // slot value
    } table[] = {
        {"link to itself", 2, 2},
        {"link forward", 3, 2},
        {"slot past the end", 0, 9},
    };
    for (auto &t : table) {
        std::vector<bidrec> recs = {mkrec("AAA", "NEWS/A1"), mkrec("BBB", "NEWS/B1", t.next),
                                    mkrec("CCC", "NEWS/C1", 1)};
        std::vector<uint32_t> slots(BIDHASH_SLOTS, 0);
        slots[strcrc("TARGET")] = t.slot;
        write_files(recs, slots);
        // Each row must produce its own loop message, not find the one of the row before.
        unlink("trace/syslog_r.qvl");
        reorgneeded = 0;
        static std::string got;
        fresh_kernel();
        in_box([] {
            // With this lock held the damage is only noted in reorgneeded. Otherwise a rebuild
            // would start and mend the files, as the next test shows.
            lock_set("purgereorg");
            const char *r = bidseek("TARGET");
            // Three results are told apart: null for not found, an empty text for a damaged chain,
            // and a real reference.
            got = r ? (*r ? r : "(empty)") : "(none)";
            lock_clr("purgereorg");
        });
        EXPECT_EQ(got, "(empty)") << t.what;
        EXPECT_EQ(reorgneeded, 1) << t.what;
        EXPECT_NE(syslog().find("loop"), std::string::npos) << t.what;
    }
}

TEST_F(Bids, DamagedChainOutsideAPurgeStartsTheRebuild)
{
    std::vector<bidrec> recs = {mkrec("AAA", "NEWS/A1"), mkrec("BBB", "NEWS/B1", 2)};
    std::vector<uint32_t> slots(BIDHASH_SLOTS, 0);
    slots[strcrc("AAA")] = 1;
    slots[strcrc("BBB")] = 2;
    // TARGET matches neither record and runs into the link of record 2 to itself. BBB also enters
    // at record 2 but matches there, before the link is followed.
    slots[strcrc("TARGET")] = 2;
    write_files(recs, slots);
    static bool afterwards_target, afterwards_bbb;
    in_box([] {
        EXPECT_TRUE(bidseek("TARGET") != nullptr);
        // Waits for the rebuild task to end, with a limit so that a task that hangs makes the
        // checks fail and does not block the run.
        for (int i = 0; i < 100 && tasks_alive() > 1; i++)
            wdelay(55);
        afterwards_target = bidseek("TARGET") != nullptr;
        afterwards_bbb = bidseek("BBB") != nullptr;
    });
    EXPECT_FALSE(afterwards_target);
    EXPECT_TRUE(afterwards_bbb);
    // The links were made anew, and record 2 is now alone in its chain. The backup keeps the old
    // file: header and two records.
    EXPECT_EQ(+record_at(2).next, 0u);
    EXPECT_EQ(size_of("bids2.bak"), 3 * 34);
    EXPECT_EQ(reorgneeded, 0);
}

// --- repair at start --------------------------------------------------------------

TEST_F(Bids, StartRepairsACutRecordAndAShortHash)
{
    static std::vector<std::string> bids;
    for (int i = 0; i < 300; i++)
        bids.push_back("R" + std::to_string(i * 7919));
    in_box([] {
        for (auto &b : bids)
            bidrein(b.c_str(), ("NEWS/" + b.substr(0, 8)).c_str());
    });
    FILE *f = fopen("bids2.qvl", "ab");
    // 20 bytes are less than a record of 34, like a write that was cut off.
    fwrite("twenty stray bytes!!", 1, 20, f);
    fclose(f);
    // 200000 bytes hold 50000 slots. BIDs whose slot is 50000 or higher can be found again only if
    // the hash is rebuilt from the records.
    ASSERT_EQ(truncate("bidh2.qvl", 200000), 0);
    EXPECT_EQ(missing_after_start(bids), 0);
    EXPECT_EQ(size_of("bids2.qvl"), 301 * 34);
    EXPECT_EQ(size_of("bidh2.qvl"), 262144);
}

TEST_F(Bids, StartFinishesAnInterruptedSwap)
{
    static std::vector<std::string> bids;
    for (int i = 0; i < 200; i++)
        bids.push_back("S" + std::to_string(i * 104729));
    in_box([] {
        // Two records that REORG I drops, so that every index changes.
        bidrein("X", "AB");
        bidrein("Y", "CD");
        for (auto &b : bids)
            bidrein(b.c_str(), "NEWS/ABC");
        // Makes reorgbid stop inside the swap, with the marker bidswap.$$$ left behind. As X and Y
        // are dropped, the first BID moves from record 3 to record 1, so new records beside the
        // old hash would not fit together.
        bidswap_crash = 1;
        reorgbid();
    });
    ASSERT_EQ(access("bidswap.$$$", F_OK), 0);
    bidswap_crash = 0;
    EXPECT_EQ(missing_after_start(bids), 0);
    EXPECT_NE(access("bidswap.$$$", F_OK), 0);
    // The header and the 200 valid records: the start completed the swap and did not go back to
    // the old pair.
    EXPECT_EQ(size_of("bids2.qvl"), 201 * 34);
}

// REORG I puts its new pair in place while another task has the hash file
// open; a BID stored by a third task as soon as it can run afterwards lands
// in the new pair, never in records without their hash.
TEST_F(Bids, ABidStoredDuringTheSwapIsKept)
{
    static bool reorged;
    static bool found;
    reorged = false;
    in_box([] {
        bidrein("X", "AB");   // dropped by REORG I: every index changes
        for (int i = 0; i < 50; i++)
            bidrein(("K" + std::to_string(i * 7919)).c_str(), "NEWS/ABC");
        newtask(0, 0,
                [](char *) {
                    int fd = s_open("bidh2.qvl", "srb");   // a long reader of the hash
                    wdelay(300);
                    s_close(fd);
                },
                "Reader");
        newtask(0, 0,
                [](char *) {
                    // The marker file is the signal to store. The flag ends the wait if the marker
                    // came and went between two looks.
                    while (!reorged && access("bidswap.$$$", F_OK) != 0)
                        wdelay(1);
                    bidrein("LATEBID", "NEWS/LATE001");
                },
                "Storer");
        // Lets both tasks start first; the Reader has to hold the hash before the swap begins.
        wdelay(5);
        reorgbid();
        reorged = true;
        wdelay(20);
        found = bidseek("LATEBID") != nullptr;
    });
    EXPECT_TRUE(found);
    // K0 and K7919 are the first two BIDs of the loop above. After a restart all three must be
    // found through the files alone.
    EXPECT_EQ(missing_after_start({"LATEBID", "K0", "K7919"}), 0);
}

// --- in reception ---------------------------------------------------------------------

TEST_F(Bids, BidInReceptionIsSeenFromEveryTask)
{
    // Works in both directions: the test sets it to let the partner go on, and the partner sets it
    // back once its slots are cleared.
    static bool release;
    static int seen, afterclear;
    static std::string shown;
    release = false;
    in_box([] {
        newtask(TF_SESSION, 0,
                [](char *) {
                    setfield(cursession->call, "DB0XYZ");
                    setfield(cursession->from, "DL1ABC");
                    setfield(cursession->to, "ALL");
                    setfield(cursession->at, "WW");
                    cursession->type = 'B';
                    // The slots used are 0 and 3. Only the BID in slot 0 is listed with the
                    // session's type, sender and addressee, as the expected text shows.
                    bidtmpset("rx1bid", 0);
                    bidtmpset("RX2BID", 3);
                    while (!release)
                        wdelay(55);
                    bidtmpclear(0);
                    bidtmpclear(3);
                    release = false;
                },
                "Partner");
        for (int i = 0; i < 50 && !bidintmp("RX1BID"); i++)
            wdelay(55);
        // Two of the four count: RX1BID and rx2bid in either case. RX3BID is in no slot, and an
        // empty BID must not match an empty slot.
        seen = bidintmp("RX1BID") + bidintmp("rx2bid") + bidintmp("RX3BID") + bidintmp("");
        screen_take();
        char a[] = "-i RX";
        mbbid(a);
        shown = screen_take();
        release = true;
        while (release)
            wdelay(55);
        afterclear = bidintmp("RX1BID") + bidintmp("RX2BID");
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(afterclear, 0);
    EXPECT_EQ(shown, "Incoming BIDs:\n\nDB0XYZ: $RX1BID       (B DL1ABC > ALL      @ WW)\n        $RX2BID      \n");
}

// --- REORG I -------------------------------------------------------------------------

TEST_F(Bids, ReorgKeepsTheValidAmongTheLastMaxbids)
{
    std::vector<bidrec> recs;
    // 131099 records, of which the last 131072 are looked at: 131099 - 131072 = 27, so B27 is the
    // last one to fall away and record 28 the first to be examined.
    for (uint32_t i = 1; i < 131100; i++)
        recs.push_back(mkrec("B" + std::to_string(i), "NEWS/M" + std::to_string(i)));
    recs[28 - 1] = mkrec("SHORTREF", "AB");        // the first record kept: reference of 2
    recs[29 - 1] = mkrec("BAD BID", "NEWS/OK");    // a blank in the BID
    write_linked(recs, 1234);
    static bool early, kept, last, shortref;
    static uint32_t count;
    in_box([] {
        cfg.maxbids = 131072;
        reorgbid();
        early = bidseek("B27") != nullptr;
        kept = bidseek("B30") != nullptr;
        last = bidseek("B131099") != nullptr;
        shortref = bidseek("SHORTREF") != nullptr;
        count = bidcount();
    });
    EXPECT_FALSE(early);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(last);
    EXPECT_FALSE(shortref);
    // Two of the 131072 are dropped, one for its short reference and one for the blank, which the
    // log gives as 1/1 errors. The header adds 1.
    EXPECT_EQ(count, 1u + 131070u);
    bidrec head = record_at(0);
    uint16_t counter;
    memcpy(&counter, (char *)&head + BIDLASTBID, 2);
    // The counter has to move into the new header, or own BIDs already given out could come again.
    EXPECT_EQ(counter, 1234);
    std::string log = syslog();
    EXPECT_NE(log.find("bidlist"), std::string::npos);
    EXPECT_NE(log.find("131070 bids, 1/1 errors"), std::string::npos);
    EXPECT_NE(log.find("er:SHORTREF:AB"), std::string::npos);
    EXPECT_EQ(size_of("bids2.bak"), 131100L * 34);
    EXPECT_EQ(size_of("bidh2.bak"), 262144);
    EXPECT_NE(access("bids2.$$$", F_OK), 0);
}

TEST_F(Bids, ReorgDoesNothingWhileSendlockIsHeld)
{
    static bool sent;
    in_box([] {
        bidrein("KEEP1", "NEWS/A");
        lock_set("sendlock");
        reorgbid();   // held by us already: nothing happens
        // The lock is still set: reorgbid gave up without releasing what it had not taken.
        sent = lock_test("sendlock");
        lock_clr("sendlock");
    });
    EXPECT_TRUE(sent);
    EXPECT_NE(access("bids2.bak", F_OK), 0);
}

TEST_F(Bids, TooManyRecordsStartTheRebuild)
{
    std::vector<bidrec> recs;
    for (uint32_t i = 1; i <= 10005; i++)
        recs.push_back(mkrec("M" + std::to_string(i), "NEWS/M"));
    write_linked(recs);
    static uint32_t after;
    in_box([] {
        cfg.maxbids = 5;
        bidrein("NEWEST", "NEWS/N");
        for (int i = 0; i < 200 && tasks_alive() > 1; i++)
            wdelay(55);
        after = bidcount();
    });
    // 10005 records, NEWEST and the header. The last five are kept, M10002 to M10005 and NEWEST,
    // so bidcount gives 6 and NEWEST is record 5.
    EXPECT_EQ(size_of("bids2.bak"), 10007L * 34);   // the rebuild came after the store
    EXPECT_EQ(after, 6u);
    EXPECT_NE(syslog().find("maxbids"), std::string::npos);
    EXPECT_STREQ(record_at(5).bid, "NEWEST");
}

// --- own BIDs ------------------------------------------------------------------------

class OwnBids : public BoxClock {
protected:
    void SetUp() override
    {
        BoxClock::SetUp();
        // newbid keeps state in memory between calls, which would carry over from the test before.
        newbid_reset();
    }
    // Runs body in a task with the box call set and fresh BID files whose
    // header holds the counter.
    static std::string with_box(const char *call, uint16_t counter, std::function<void()> body,
                                std::function<void()> conf = [] {})
    {
        static std::string c;
        static std::function<void()> more;
        static uint16_t start;
        c = call;
        start = counter;
        more = std::move(conf);
        kernel_reset();
        schedstop = 0;
        return in_task(std::move(body), [] {
            snprintf(cfg.boxcall, sizeof cfg.boxcall, "%s", c.c_str());
            // Runs after the call is set and before the files are opened, so a test can change the
            // configuration in time.
            more();
            write_linked({}, start);
            bidinit(1);
        });
    }
};

TEST_F(OwnBids, BidOfDateCallAndCounter)
{
    set_clock(at(2025, 3, 5, 12, 0));
    static std::string a, b;
    // Day 5, month 3, Z for 2025, the call, then the counter raised to 37 as three digits of base
    // 36: 1 * 36 + 1 gives 011. A shorter call is filled up with underscores to six places.
    with_box("Q0ABCD", 36, [] { a = newbid(); });
    EXPECT_EQ(a, "53ZQ0ABCD011");
    bidrec head{};
    std::string d = read_file("bids2.qvl");
    memcpy(&head, d.data(), 34);
    uint16_t counter;
    memcpy(&counter, (char *)&head + BIDLASTBID, 2);
    EXPECT_EQ(counter, 37);
    newbid_reset();
    with_box("Q0AB", 36, [] { b = newbid(); });
    EXPECT_EQ(b, "53ZQ0AB__011");
}

TEST_F(OwnBids, KnownBidsAreSkippedAndTheCounterWraps)
{
    set_clock(at(2025, 12, 31, 23, 0));
    static std::string skipped, wrapped, year;
    // In base 36, V is day 31 and C month 12. Counter 0 leads to 001, which the database already
    // knows, so 002 is taken.
    with_box("DB0AA", 0, [] {
        bidrein("VCZDB0AA_001", "NEWS/X");
        skipped = newbid();
    });
    EXPECT_EQ(skipped, "VCZDB0AA_002");
    newbid_reset();
    // 46655 is 36 * 36 * 36 - 1, the highest value of three digits, so the next one is 000.
    with_box("DB0AA", 46655, [] { wrapped = newbid(); });
    EXPECT_EQ(wrapped, "VCZDB0AA_000");
    newbid_reset();
    set_clock(at(2026, 1, 2, 8, 0));
    // The year's character goes on in ASCII order: Z for 2025 is followed by [ for 2026.
    with_box("DB0AA", 5, [] { year = newbid(); });
    EXPECT_EQ(year, "21[DB0AA_006");
}

TEST_F(OwnBids, DayChangeRestartsAtTheOffset)
{
    set_clock(at(2025, 3, 5, 23, 0));
    static std::string sameday, nextday, second;
    with_box(
        "Q0ABCD", 100,
        [] {
            // 101 is 2 * 36 + 29, hence 02T: the offset plays no part while the day stays the
            // same.
            sameday = newbid();
            set_clock(at(2025, 3, 6, 0, 30));
            // With bidoffset 1 the new day restarts the count at 8 * 36 * 36 = 10368, so its first
            // BID ends in 801.
            nextday = newbid();
            second = newbid();
        },
        [] { cfg.bidoffset = 1; });
    EXPECT_EQ(sameday, "53ZQ0ABCD02T");
    EXPECT_EQ(nextday, "63ZQ0ABCD801");
    EXPECT_EQ(second, "63ZQ0ABCD802");
}

TEST_F(OwnBids, BidsDoNotRepeatAcrossARestart)
{
    // The BIDs of the first run were given to messages that were never stored
    // (no record in the database): only the counter in the header remembers them.
    set_clock(at(2025, 3, 5, 12, 0));
    static std::vector<std::string> got;
    got.clear();
    with_box("Q0ABCD", 7, [] {
        for (int i = 0; i < 3; i++)
            got.push_back(newbid());
    });
    for (int run = 0; run < 2; run++) {
        newbid_reset();   // a new start forgets everything held in memory
        kernel_reset();
        schedstop = 0;
        // Calls in_task directly, because with_box would write a new header and lose the counter
        // that is tested here.
        in_task([] {
            bidinit(1);
            for (int i = 0; i < 3; i++)
                got.push_back(newbid());
        }, [] { snprintf(cfg.boxcall, sizeof cfg.boxcall, "Q0ABCD"); });
    }
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got.front(), "53ZQ0ABCD008");
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 9u);
}

TEST_F(OwnBids, TwoTasksNeverDrawOneBid)
{
    set_clock(at(2025, 3, 5, 12, 0));
    static std::vector<std::string> got;
    static int done;
    got.clear();
    done = 0;
    with_box("Q0ABCD", 0, [] {
        for (int i = 0; i < 3; i++)
            newtask(TF_SESSION, 0,
                    [](char *) {
                        // The wait after each draw lets the other drawers in between, so the draws
                        // of the three tasks mix.
                        for (int k = 0; k < 5; k++) {
                            got.push_back(newbid());
                            waitevent(EV_SWITCH);
                        }
                        done++;
                    },
                    "Drawer");
        while (done < 3)
            wdelay(55);
    });
    ASSERT_EQ(got.size(), 15u);
    std::sort(got.begin(), got.end());
    // unique compares neighbours only, hence the sort; it returns the end if no two are equal.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}
} // namespace
