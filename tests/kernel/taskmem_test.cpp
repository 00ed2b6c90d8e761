// Task memory: the full table ends the caller, double frees and foreign
// pointers are reported, blocks of nobody outlive their creator, a dying
// task's record is freed last, and the sysop's memory list in its orders.
#include <regex>
#include <string>
#include <vector>

#include "base/config.h"
#include "kernel/taskmem.h"
#include "kernel/kernel_fixture.h"

namespace {
// Runs allocator calls inside tasks of a live scheduler, then checks the counts, memory listings
// and log text they left once the scheduler has stopped. The task bodies are lambdas without
// captures, so results reach the checks through static variables. A body opens its window with
// screen_open before memlist prints, and screen_take empties that text so the next listing starts
// afresh. Setting schedstop to 1 ends the run. The final test calls the teardown functions
// directly, with no scheduler running.
class TaskMem : public TaskTest {};

// Holder tasks poll this flag and stay alive until it is set; it outlives a test, so each test
// using it clears it before run.
bool go;

// The tags of the listed blocks, in listed order.
std::vector<std::string> listed_tags(const std::string &listing)
{
    // In a row the address takes columns 10 to 17, the owner ends at column 22 and the tag starts
    // at 24. Shorter lines and the heading are skipped.
    std::vector<std::string> tags;
    for (const std::string &l : lines_of(listing))
        if (l.size() > 24 && l.compare(0, 3, "Blk") != 0)
            tags.push_back(l.substr(24));
    return tags;
}

TEST_F(TaskMem, FullTableEndsTheCallerAndFreesItsBlocks)
{
    static int before, after, allocated;
    static bool went_on;
    allocated = 0;
    went_on = false;
    run([](char *) {
        cfg.tracelevel = 1;
        screen_open();
        memlist(nullptr);
        before = (int)listed_tags(screen_take()).size();
        int id = newtask(0, 0,
                         [](char *) {
                             while (t_malloc(10, "abcd"))
                                 allocated++;
                             // Reached only if t_malloc hands back a null pointer; the full table
                             // must end the task inside the call instead.
                             went_on = true;
                         },
                         "Filler");
        // The slot in tasktab becomes null once the filler is gone, so the second listing is made
        // after its teardown.
        while (tasktab[id])
            wdelay(55);
        memlist(nullptr);
        after = (int)listed_tags(screen_take()).size();
        schedstop = 1;
    });
    // The filler's own record and parameter block take two slots.
    EXPECT_EQ(allocated, MEMBLOCKS - before - 2);
    EXPECT_FALSE(went_on);
    EXPECT_EQ(after, before);
    EXPECT_EQ(count_of(read_file("trace/syslog.qvl"), "#F t_malloc: abcd blk full"), 1);
}

TEST_F(TaskMem, EveryTaskHoldsAsManyBlocksAsASessionAtOnce)
{
    static int holding, failed;
    holding = failed = 0;
    go = false;
    run([](char *) {
        cfg.tracelevel = 1;
        // The running test task is one of the tasks; the others fill the table.
        for (int i = 1; i < MAXTASKS; i++)
            newtask(TF_SESSION, 0,
                    [](char *) {
                        // Record and parameter block are two of the task's blocks.
                        for (int k = 2; k < TASKBLOCKS; k++)
                            if (!t_malloc(64, "sess"))
                                failed++;
                        holding++;
                        while (!go)
                            wdelay(55);
                    },
                    "Holder");
        while (holding < MAXTASKS - 1 && !failed)
            wdelay(55);
        // The test task takes its own share last, while the others still hold theirs, so that all
        // tasks are at the limit together. A refusal here would show as the blk full line searched
        // for in the log.
        for (int k = 2; k < TASKBLOCKS; k++)
            t_malloc(64, "mine");
        go = true;
        wdelay(110);
        schedstop = 1;
    });
    EXPECT_EQ(holding, MAXTASKS - 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(read_file("trace/syslog.qvl").find("blk full"), std::string::npos);
}

TEST_F(TaskMem, DoubleFreesAndForeignPointersAreReportedAndIgnored)
{
    static int handed;
    run([](char *) {
        cfg.tracelevel = 1;
        void *p = t_malloc(8, "dbl");
        t_free(p);
        t_free(p);
        t_free(nullptr);
        static int foreign;
        handed = t_settaskid(&foreign, 3) + t_settaskid(nullptr, 3);
        schedstop = 1;
    });
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_EQ(handed, 0);
    // Counts matches instead of searching for one, so a report written twice fails too. Addresses
    // vary and are matched as eight hex digits.
    auto count = [&](const char *re) {
        std::regex r(re);
        return std::distance(std::sregex_iterator(log.begin(), log.end(), r), std::sregex_iterator());
    };
    EXPECT_EQ(count("#S t_free: [0-9A-F]{8} no alloc\r\n"), 1) << log;
    EXPECT_EQ(count("#S t_free: blk NULL pointer\r\n"), 1);
    EXPECT_EQ(count("#S t_settaskid: [0-9A-F]{8} no alloc\r\n"), 1);
    EXPECT_EQ(count("#S t_settaskid: blk NULL pointer\r\n"), 1);
}

TEST_F(TaskMem, StarBlockOutlivesItsCreatorAndTheOthersGo)
{
    static std::string listing;
    static void *tmp;
    run([](char *) {
        int id = newtask(0, 0,
                         [](char *) {
                             tmp = t_malloc(20, "*tmp");
                             t_malloc(20, "abcd");
                         },
                         "Maker");
        while (tasktab[id])
            wdelay(55);
        screen_open();
        memlist(nullptr);
        listing = screen_take();
        // The block survived its creator's teardown, so it is freed by hand.
        t_free(tmp);
        schedstop = 1;
    });
    // Owner 255 marks the block as nobody's.
    EXPECT_TRUE(std::regex_search(listing, std::regex("\n *[0-9]+    20 [0-9A-F]{8}  255 \\*tmp\n"))) << listing;
    EXPECT_EQ(listing.find("abcd"), std::string::npos) << listing;
}

TEST_F(TaskMem, MemlistShowsSlotSizeAddressOwnerAndTag)
{
    static std::string listing;
    go = false;
    run([](char *) {
        // The holders are expected to get ids 1 to 3. The third must have made its block before
        // memlist runs, although no delay stands between.
        for (int i = 1; i <= 3; i++)
            newtask(0, 0,
                    [](char *) {
                        if (curtid == 3)
                            t_malloc(10, "abcd");
                        while (!go)
                            wdelay(55);
                    },
                    "Holder");
        screen_open();
        memlist(nullptr);
        listing = screen_take();
        go = true;
        schedstop = 1;
    });
    EXPECT_EQ(listing.substr(0, 29), "Blk  Size Address  Task Name\n");
    EXPECT_TRUE(std::regex_search(listing, std::regex("\n *[0-9]+    10 [0-9A-F]{8}    3 abcd\n"))) << listing;
}

TEST_F(TaskMem, MemlistOrdersBySizeAddressOwnerOrTag)
{
    struct order_case {
        const char *args;
        std::vector<std::string> ours;   // the order of the three test blocks
        const char *sorttag;             // the sort array's own block, listed too
    };
    // The blocks are made as zzzz (10 bytes), aaaa (30, moved to task 5) and mmmm (20). So -s
    // gives 10, 20, 30, and -t puts task 5 last, with the other two, which share an owner, as in
    // the plain listing. Addresses cannot be foretold, so -a is checked separately at the end.
    static const order_case cases[] = {
        {"", {"zzzz", "aaaa", "mmmm"}, nullptr},
        {"-s", {"zzzz", "mmmm", "aaaa"}, "mems"},
        {"-n", {"aaaa", "mmmm", "zzzz"}, "memn"},
        {"-t", {"zzzz", "mmmm", "aaaa"}, nullptr},
        {"-a", {}, "mema"},
    };
    static std::vector<std::string> listings;
    static std::string afterwards;
    listings.clear();
    run([](char *) {
        t_malloc(10, "zzzz");
        t_settaskid(t_malloc(30, "aaaa"), 5);
        t_malloc(20, "mmmm");
        screen_open();
        for (const order_case &c : cases) {
            char args[20];
            snprintf(args, sizeof args, "%s", c.args);
            memlist(args);
            listings.push_back(screen_take());
        }
        memlist(nullptr);
        afterwards = screen_take();
        schedstop = 1;
    });
    ASSERT_EQ(listings.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].args);
        std::vector<std::string> tags = listed_tags(listings[i]), ours;
        for (const std::string &t : tags)
            if (t == "zzzz" || t == "aaaa" || t == "mmmm")
                ours.push_back(t);
        if (!cases[i].ours.empty()) {
            EXPECT_EQ(ours, cases[i].ours);
        }
        if (cases[i].sorttag) {
            EXPECT_EQ(std::count(tags.begin(), tags.end(), cases[i].sorttag), 1) << listings[i];
        }
    }
    // Entry 4 of the table is -a. The addresses are eight upper-case hex digits each, so comparing
    // them as text gives the same order as comparing the numbers.
    std::vector<std::string> addresses;
    for (const std::string &l : lines_of(listings[4]))
        if (l.compare(0, 3, "Blk") != 0)
            addresses.push_back(l.substr(10, 8));
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    EXPECT_EQ(afterwards.find("mem"), std::string::npos) << "sort arrays are freed after listing";
}

TEST_F(TaskMem, ReallocKeepsContentAndAForeignPointerEndsTheTask)
{
    static std::string kept, listing;
    static bool went_on;
    went_on = false;
    run([](char *) {
        cfg.tracelevel = 1;
        char *p = (char *)t_malloc(4, "grow");
        // Four bytes: the three letters and the closing zero, which the copy into kept needs to
        // find its end.
        memcpy(p, "abc", 4);
        p = (char *)t_realloc(p, 5000);
        kept = p;
        screen_open();
        memlist(nullptr);
        listing = screen_take();
        // The call is expected to end its caller, so it gets a task of its own; in the test task
        // it would stop the body before schedstop is set.
        int id = newtask(0, 0,
                         [](char *) {
                             static int foreign;
                             t_realloc(&foreign, 10);
                             went_on = true;
                         },
                         "Realloc");
        while (tasktab[id])
            wdelay(55);
        schedstop = 1;
    });
    EXPECT_EQ(kept, "abc");
    EXPECT_TRUE(std::regex_search(listing, std::regex("\n *[0-9]+  5000 [0-9A-F]{8}    0 grow\n"))) << listing;
    EXPECT_FALSE(went_on);
    EXPECT_TRUE(std::regex_search(read_file("trace/syslog.qvl"), std::regex("#F realloc: [0-9A-F]{8} no alloc")));
}

// A task's teardown runs with the dying task current: its record stays usable
// until the next t_nextfree, its slot is free at once, and every other block
// of the task is freed.
TEST_F(TaskMem, TheDyingTasksRecordIsFreedLastByNextfree)
{
    cfg.tracelevel = 1;
    task_t *rec = (task_t *)t_malloc(sizeof(task_t), "task");
    void *a = t_malloc(16, "abcd"), *b = t_malloc(16, "abcd"), *keep = t_malloc(16, "keep");
    // Hands three blocks to task 7 and leaves keep with its present owner, which is what t_allfree
    // must tell apart.
    for (void *p : {(void *)rec, a, b})
        ASSERT_EQ(t_settaskid(p, 7), 1);
    curtask = rec;
    t_allfree(7);
    // Cleared before t_nextfree releases the record, so curtask does not point at freed memory.
    curtask = nullptr;
    rec->name[0] = 'x';   // still allocated: the sanitizer build would catch a freed record
    t_free(a);            // slots already free: reported, nothing freed twice
    t_free(rec);
    t_nextfree();
    t_nextfree();         // nothing left to free
    t_free(keep);         // another owner's block was left alone
    std::string log = read_file("trace/syslog.qvl");
    // Only the frees of a and rec may be reported. Had t_allfree taken keep as well, its t_free
    // would add a third.
    EXPECT_EQ(count_of(log, " no alloc"), 2) << log;
}
} // namespace
