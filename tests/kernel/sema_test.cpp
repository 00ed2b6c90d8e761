// File semaphores and named locks between tasks: who waits, who opens at once
// and who is refused; what a dying task leaves behind; the open-file table
// when full; the listings; and the bad input that must not leave anything held.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/taskmem.h"
#include "kernel/kernel_fixture.h"

namespace {
// Built on TaskTest because the first task needs a window of its own: screen_open() and
// screen_take() read the listings from it.
class Sema : public TaskTest {};

// Goes through plain stdio, so the file appears without any semaphore count or entry in the
// open-file table. A failed open ends only this helper, not the test that called it.
void write_file(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

// To be called from inside a task, since it sleeps. A negative id, as a refused newtask() returns
// it, counts as gone; otherwise it would index in front of the table.
void wait_gone(int id)
{
    while (id >= 0 && tasktab[id])
        wdelay(55);
}

// The entry lines of a listing: between its header and the first empty line.
std::vector<std::string> entries(const std::string &listing)
{
    std::vector<std::string> all = lines_of(listing), v;
    for (size_t i = 1; i < all.size() && !all[i].empty(); i++)
        v.push_back(all[i]);
    return v;
}

// Memory-list lines whose owner column is `tid`.
int blocks_of(const std::string &memlisting, int tid)
{
    int n = 0;
    // The owner stands in the five characters from column 18 on. Shorter lines are skipped before
    // substr() and stoi() see them, as both throw on text that does not fit.
    for (const std::string &l : entries(memlisting))
        if (l.size() > 24 && std::stoi(l.substr(18, 5)) == tid)
            n++;
    return n;
}

// --- two tasks on one file --------------------------------------------------

enum outcome { WAITS, AT_ONCE, REFUSED };

// One row of the table below: A opens first and keeps the file, then B tries its own mode and
// path.
struct holdcase {
    const char *amode, *apath;   // what task A holds
    const char *bmode, *bpath;   // what task B then opens
    outcome expect;
};

// What A holds decides. A writer with "s" makes a reader wait, one with "l" has it refused; a
// reader does not hold up a writer; a long append lets a reader in but refuses another append.
const holdcase holdcases[] = {
    {"swb", "x", "srb", "x", WAITS},
    {"srb", "x", "swb", "x", AT_ONCE},
    {"lwb", "x", "srb", "x", REFUSED},
    {"lab", "x", "srb", "x", AT_ONCE},
    {"lab", "x", "sab", "x", REFUSED},
    {"swb", "INFO/X", "srb", "info/x", WAITS},   // one entry for both spellings
};

// Filled by both tasks and by the first one during a single case, then copied into the results
// once both are gone.
struct holdresult {
    bool a_held, b_done_before_release, b_opened, b_after_a_closed;
    int semafail;
    std::string semas;   // sema_list while both were at it
};

// The case being played and the signals between the tasks. Plain bools are enough, because tasks
// change over only where they wait or yield.
const holdcase *cur;
bool a_holds, release, a_closed, b_done;
holdresult res;

void holder(char *)
{
    FILE *f = s_fopen(cur->apath, cur->amode);
    // Set even when the open failed, so the first task does not wait for ever; whether A really
    // has the file is kept in `a_held`.
    a_holds = true;
    res.a_held = f != nullptr;
    while (!release)
        wdelay(55);
    s_fclose(f);
    a_closed = true;
}

void opener(char *)
{
    FILE *f = s_fopen(cur->bpath, cur->bmode);
    res.b_opened = f != nullptr;
    // Copied right after B's open returns, so true means that B got through only after A had
    // closed. Reading it any later would blur that order.
    res.b_after_a_closed = a_closed;
    res.semafail = cursession->semafail;
    b_done = true;
    if (f)
        s_fclose(f);
}

TEST_F(Sema, SecondOpenerWaitsOpensAtOnceOrIsRefusedByWhatTheFirstHolds)
{
    static std::vector<holdresult> results;
    results.clear();
    // On a file system that tells case apart these are two directories with two files. The
    // semaphore table must still treat both spellings as one name.
    mkdir("info", 0755);
    mkdir("INFO", 0755);
    for (const char *p : {"x", "info/x", "INFO/X"})
        write_file(p, "data");
    run([](char *) {
        cfg.tracelevel = 0;
        screen_open();
        for (const holdcase &c : holdcases) {
            // The case and the cleared signals must be in place before either task exists, since
            // both read them as soon as they run.
            cur = &c;
            res = holdresult{};
            a_holds = release = a_closed = b_done = false;
            int a = newtask(0, 0, holder, "A");
            // B is made only after A has the file; otherwise B could open first and the roles
            // would be swapped.
            while (!a_holds)
                wdelay(55);
            int b = newtask(TF_SESSION, 0, opener, "B");
            wdelay(2000);   // room for several of B's waiting steps
            res.b_done_before_release = b_done;
            // Listed while A still holds the file. One entry is expected in every case: B is
            // waiting for the same name, has closed it again, or was refused.
            sema_list();
            res.semas = screen_take();
            release = true;
            wait_gone(a);
            wait_gone(b);
            results.push_back(res);
        }
        // With both tasks of the last case gone nothing may be held any more. `res` is free for
        // this final listing because its case has been copied already.
        sema_list();
        res.semas = screen_take();
        schedstop = 1;
    });
    ASSERT_EQ(results.size(), std::size(holdcases));
    for (size_t i = 0; i < results.size(); i++) {
        const holdcase &c = holdcases[i];
        const holdresult &r = results[i];
        SCOPED_TRACE(std::string(c.amode) + " " + c.apath + " / " + c.bmode + " " + c.bpath);
        EXPECT_TRUE(r.a_held);
        // The three outcomes follow from the one enum. WAITS: not done before the release, opened,
        // and after A's close. AT_ONCE: done before it and opened. REFUSED: done before it, not
        // opened, and semafail at 1.
        EXPECT_EQ(r.b_done_before_release, c.expect != WAITS);
        EXPECT_EQ(r.b_opened, c.expect != REFUSED);
        EXPECT_EQ(r.b_after_a_closed, c.expect == WAITS);
        EXPECT_EQ(r.semafail, c.expect == REFUSED ? 1 : 0);
        EXPECT_EQ(entries(r.semas).size(), 1u) << r.semas;
    }
    EXPECT_EQ(entries(res.semas).size(), 0u) << "all released: " << res.semas;
    std::string rlog = read_file("trace/syslog_r.qvl");
    // Only the row "lab" against "sab" is refused because of a long append, so the line appears
    // once although "lab" is held in two rows.
    EXPECT_EQ(count_of(rlog, "#R sema_set: longappend x\r\n"), 1) << rlog;
}

TEST_F(Sema, AWaitThatCannotSwitchIsRefusedAtOnce)
{
    static bool opened = true;
    static int semafail;
    static uint32_t took = 99;
    write_file("x", "data");
    run([](char *) {
        FILE *w = s_fopen("x", "swb");
        int id = newtask(TF_SESSION, 0,
                         [](char *) {
                             uint32_t t = ticks();
                             // The same pair of modes waits in the table above. Here the switch
                             // lock rules out any waiting, so the open must fail at once: no tick
                             // passes and semafail becomes 1.
                             t_lock();
                             FILE *f = s_fopen("x", "srb");
                             t_unlock(0);
                             took = ticks() - t;
                             opened = f != nullptr;
                             semafail = cursession->semafail;
                         },
                         "Locked");
        wait_gone(id);
        s_fclose(w);
        schedstop = 1;
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(semafail, 1);
    EXPECT_EQ(took, 0u);
}

TEST_F(Sema, SemaTestTellsHowAFileIsHeld)
{
    // The second letter gives read, append or write, and a "+" turns reading into writing, so
    // "sr+b" counts as SM_WR. "s" and "l" have separate numbers but the same test result: 1 read,
    // 2 append, 3 write.
    static const struct {
        const char *mode;
        int number, test;
    } modes[] = {
        {"srb", SM_RD, 1}, {"lrt", SM_LRD, 1}, {"sab", SM_AP, 2}, {"la", SM_LAP, 2},
        {"swb", SM_WR, 3}, {"sr+b", SM_WR, 3}, {"lr+", SM_LWR, 3}, {"lwt", SM_LWR, 3},
    };
    static std::vector<int> tests;
    static int free_test = -1;
    tests.clear();
    write_file("x", "data");
    for (auto &m : modes)
        EXPECT_EQ(s_fmode(m.mode), m.number) << m.mode;
    run([](char *) {
        for (auto &m : modes) {
            FILE *f = s_fopen("x", m.mode);
            // Asked in capitals for a file opened in small letters, since names match whatever
            // their case. -1 stands for an open that failed, which no expected value equals.
            tests.push_back(f ? sema_test("X") : -1);
            // Closed before the next mode is tried, or the next open would meet this one's hold.
            // After the last round sema_test() must therefore give 0.
            s_fclose(f);
        }
        free_test = sema_test("x");
        schedstop = 1;
    });
    ASSERT_EQ(tests.size(), std::size(modes));
    for (size_t i = 0; i < std::size(modes); i++)
        EXPECT_EQ(tests[i], modes[i].test) << modes[i].mode;
    EXPECT_EQ(free_test, 0);
}

// --- what a task leaves behind ----------------------------------------------

TEST_F(Sema, KilledTaskLeavesNoFileHandleLockOrBlock)
{
    static int vid;
    static bool ready;
    static std::string desc_before, desc_after, mem_before, mem_after, semas_after;
    static int locked_after = -1;
    ready = false;
    run([](char *) {
        vid = newtask(0, 0,
                      [](char *) {
                          // The victim takes one of each kind: a stream, two handles, a named lock
                          // and memory blocks. `ready` comes last, so the first listings see all
                          // of it.
                          FILE *f = s_fopen("temp/scratch.$$$", "swb");
                          s_fsetopt(f, SO_DELDEATH);
                          s_open("h1", "swb");
                          s_open("h2", "sw+b");
                          lock_set("victim");
                          for (int i = 0; i < 3; i++)
                              t_malloc(10, "vict");
                          ready = true;
                          for (;;)
                              wdelay(1000);
                      },
                      "Victim");
        while (!ready)
            wdelay(55);
        screen_open();
        desc_list();
        // screen_take() empties the ring, so each string holds exactly one listing.
        desc_before = screen_take();
        memlist(nullptr);
        mem_before = screen_take();
        // The listings follow without any wait, so everything must have been given back by the
        // time killtask() returns.
        killtask(vid, 0);
        desc_list();
        desc_after = screen_take();
        memlist(nullptr);
        mem_after = screen_take();
        sema_list();
        semas_after = screen_take();
        locked_after = lock_test("victim");
        schedstop = 1;
    });
    EXPECT_EQ(entries(desc_before).size(), 3u) << desc_before;
    EXPECT_EQ(blocks_of(mem_before, vid), 5) << mem_before;   // record, parameter, three blocks
    // The scratch file goes because of SO_DELDEATH. "h1" was opened without an option and stays on
    // disk, though its handle is closed.
    EXPECT_FALSE(exists("temp/scratch.$$$"));
    EXPECT_TRUE(exists("h1"));
    EXPECT_EQ(entries(desc_after).size(), 0u) << desc_after;
    EXPECT_EQ(blocks_of(mem_after, vid), 0) << mem_after;
    EXPECT_EQ(entries(semas_after).size(), 0u) << semas_after;
    EXPECT_EQ(semas_after.find("lock="), std::string::npos) << semas_after;
    EXPECT_EQ(locked_after, 0);
}

TEST_F(Sema, OptionTwoFileGoesAtItsCloseAndTheHigherOptionStays)
{
    static bool before_close, after_close = true;
    static std::string semas;
    run([](char *) {
        FILE *f = s_fopen("temp/work.$$$", "swb");
        s_fsetopt(f, SO_DELCLOSE);
        // The second call asks for the lower option and must not replace the first. The O column
        // still shows 2, so the file is deleted at its close.
        s_fsetopt(f, SO_DELDEATH);
        screen_open();
        sema_list();
        semas = screen_take();
        before_close = exists("temp/work.$$$");
        s_fclose(f);
        after_close = exists("temp/work.$$$");
        schedstop = 1;
    });
    EXPECT_TRUE(before_close);
    EXPECT_FALSE(after_close);
    ASSERT_EQ(entries(semas).size(), 1u);
    // In the order of the header: no waiting count and no readers or appenders, one writer under
    // Wr, none under LWr, then option 2.
    EXPECT_EQ(entries(semas)[0], "0   0   0   0   0   1   0   2 temp/work.$$$");
}

// --- named locks --------------------------------------------------------------

TEST_F(Sema, LocksHaveOneHolderUntilItClearsThemOrDies)
{
    static int first, again, other, after_foreign_clr, after_death, after_clr;
    static int longa, longb, longa_again;
    static std::string listing;
    // Both names have 60 characters and differ only in the last one. If names were cut or compared
    // short of that, the second lock_set() would return 0.
    static const std::string name_a = std::string(59, 'n') + "a", name_b = std::string(59, 'n') + "b";
    run([](char *) {
        first = lock_set("forward");
        // The other spelling names the same lock, and asking again returns 0 even for the task
        // that holds it. Locks do not nest, so one lock_clr() is enough to free it.
        again = lock_set("FORWARD");
        wait_gone(newtask(0, 0,
                          [](char *) {
                              other = lock_set("forward");
                              // This task does not hold the lock, so its lock_clr() must change
                              // nothing; the lock_test() after its end still returns 1.
                              lock_clr("forward");
                          },
                          "Other"));
        after_foreign_clr = lock_test("forward");
        // Ends without clearing its lock. wait_gone() returns after the task has left its slot, so
        // the test below sees what its death left.
        wait_gone(newtask(0, 0, [](char *) { lock_set("purgereorg"); }, "Dies"));
        after_death = lock_test("purgereorg");
        lock_clr("forward");
        after_clr = lock_test("forward");
        longa = lock_set(name_a.c_str());
        longb = lock_set(name_b.c_str());
        longa_again = lock_set(name_a.c_str());
        screen_open();
        sema_list();
        listing = screen_take();
        schedstop = 1;
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(after_foreign_clr, 1);
    EXPECT_EQ(after_death, 0);
    EXPECT_EQ(after_clr, 0);
    EXPECT_EQ(longa, 1);
    EXPECT_EQ(longb, 1);
    EXPECT_EQ(longa_again, 0);
    EXPECT_NE(listing.find("tid=0 lock=\"" + name_a + "\"\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("tid=0 lock=\"" + name_b + "\"\n"), std::string::npos) << listing;
}

// --- listings and the open-file table ----------------------------------------

TEST_F(Sema, ListingsShowCountsCountersAndOpenFiles)
{
    static std::string semas, desc;
    static int fd;
    run([](char *) {
        FILE *f = s_fopen("trace/x.qvl", "sab");
        // The descriptor number depends on what the process has open already, so it is taken from
        // the stream and put into the expected line.
        fd = fileno(f);
        screen_open();
        sema_list();
        semas = screen_take();
        desc_list();
        desc = screen_take();
        s_fclose(f);
        schedstop = 1;
    });
    EXPECT_EQ(semas, "#   Rd LRd  Ap LAp  Wr LWr  O Name\n"
                     "0   0   0   1   0   0   0   0 trace/x.qvl\n"
                     "\nfopens=1 (max=1), hopens=0 (max=0).\n");
    char line[80];
    // Builds the expected row in the same column widths. %-8.8s both pads and cuts the owner's
    // name to eight characters, whatever its length.
    snprintf(line, sizeof line, "%3d  *   0   Ap    0  %-8.8s trace/x.qvl\n", fd, taskname(0));
    EXPECT_EQ(desc, std::string("Desc P Sema Mode Task Owner    Name\n") + line + "\nNFILE=" + std::to_string(NFILE) + " SEMA_MAX=" + std::to_string(SEMA_MAX) + "\n");
}

TEST_F(Sema, AFullTableOfOpenFilesRefusesTheNextAndAClosedOneMakesRoom)
{
    static FILE *files[NFILE];
    static bool all_open, b_went_on, c_opened;
    static uint32_t c_took = 99;
    static std::string semas;
    run([](char *) {
        cfg.tracelevel = 1;
        all_open = true;
        // Takes every entry of the open-file table, each under a name of its own so that no
        // semaphore gets in the way.
        for (int i = 0; i < NFILE; i++) {
            std::string name = "f" + std::to_string(i);
            files[i] = s_fopen(name.c_str(), "swb");
            all_open &= files[i] != nullptr;
        }
        wait_gone(newtask(0, 0,
                          [](char *) {
                              // Does not return: the full table ends the calling task, so
                              // `b_went_on` stays false. wait_gone() coming back shows that B is
                              // really gone and not just waiting.
                              s_fopen("extra", "swb");
                              b_went_on = true;
                          },
                          "B"));
        screen_open();
        sema_list();
        semas = screen_take();
        // One free entry is enough for C, whose open must succeed without a tick passing. The loop
        // further down starts at 1 because this file is closed already.
        s_fclose(files[0]);
        wait_gone(newtask(0, 0,
                          [](char *) {
                              uint32_t t = ticks();
                              FILE *f = s_fopen("extra", "swb");
                              c_took = ticks() - t;
                              c_opened = f != nullptr;
                              s_fclose(f);
                          },
                          "C"));
        for (int i = 1; i < NFILE; i++)
            s_fclose(files[i]);
        schedstop = 1;
    });
    EXPECT_TRUE(all_open);
    EXPECT_FALSE(b_went_on);
    EXPECT_EQ(count_of(read_file("trace/syslog.qvl"), "#F s_fopen: handle busy extra\r\n"), 1);
    EXPECT_EQ(semas.find("extra"), std::string::npos) << "the refused open holds no count: " << semas;
    EXPECT_TRUE(c_opened);
    EXPECT_EQ(c_took, 0u);
}

// --- low-level handles ----------------------------------------------------------

TEST_F(Sema, HandleModesOpenCreateEmptyOrKeepTheFile)
{
    struct handlecase {
        const char *mode;
        const char *before;   // null: no file
        bool opens;
        const char *after;    // null: still no file
    };
    // With "de" written after the open: "sab" needs an existing file and appends, "swb" empties it
    // first, "sw+b" creates it or keeps it and writes from the start, so "abc" becomes "dec".
    static const handlecase cases[] = {
        {"sab", nullptr, false, nullptr},
        {"sab", "abc", true, "abcde"},
        {"swb", "abc", true, "de"},
        {"sw+b", nullptr, true, "de"},
        {"sw+b", "abc", true, "dec"},
        {"srb", "abc", true, "abc"},
    };
    static std::vector<int> opened, cloexec;
    opened.clear();
    cloexec.clear();
    run([](char *) {
        for (const handlecase &c : cases) {
            unlink("h");
            if (c.before)
                write_file("h", c.before);
            int fd = s_open("h", c.mode);
            opened.push_back(fd >= 0);
            if (fd >= 0) {
                // Close-on-exec must be set on each handle, so that programs started later do not
                // inherit it. A refused open adds no value here.
                cloexec.push_back(fcntl(fd, F_GETFD) & FD_CLOEXEC);
                if (c.mode[1] != 'r' && write(fd, "de", 2) != 2)
                    ADD_FAILURE() << c.mode;
                s_close(fd);
            }
            // A missing file gets a text of its own, so it cannot be mistaken for one that exists
            // but is empty.
            std::string after = exists("h") ? read_file("h") : "(none)";
            EXPECT_EQ(after, c.after ? c.after : "(none)") << c.mode << " " << (c.before ? c.before : "-");
        }
        schedstop = 1;
    });
    ASSERT_EQ(opened.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(opened[i], cases[i].opens) << cases[i].mode;
    for (int c : cloexec)
        EXPECT_TRUE(c);
}

TEST_F(Sema, ReadOnlyFileIsMadeWritableUnlessInUse)
{
    static mode_t free_mode, busy_mode;
    write_file("ro", "x");
    write_file("busy", "x");
    // Without write permission the first append open fails for an ordinary user, which is what
    // brings in the attempt to reset the mode.
    chmod("ro", 0444);
    chmod("busy", 0444);
    run([](char *) {
        cfg.tracelevel = 1;
        s_fclose(s_fopen("ro", "sab"));
        // The reader keeps "busy" in use, so its mode must stay 0444. "ro" is held by nobody and
        // becomes writable for its owner. The log names both files once.
        FILE *r = s_fopen("busy", "srb");
        FILE *w = s_fopen("busy", "sab");   // refused by the file system unless run as root
        s_fclose(w);
        s_fclose(r);
        struct stat st;
        stat("ro", &st);
        free_mode = st.st_mode & 0777;
        stat("busy", &st);
        busy_mode = st.st_mode & 0777;
        schedstop = 1;
    });
    EXPECT_TRUE(free_mode & S_IWUSR);
    EXPECT_FALSE(busy_mode & S_IWUSR);
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_EQ(count_of(log, "#L resetreadonly: ro\r\n"), 1) << log;
    EXPECT_EQ(count_of(log, "#L resetreadonly: busy\r\n"), 1) << log;
}

// --- bad input ------------------------------------------------------------------

TEST_F(Sema, BadCallsAreReportedAndHoldNothing)
{
    static bool nulls;
    static bool created;
    static std::string listing;
    run([](char *) {
        cfg.tracelevel = 1;
        // An empty name, a null name and a missing file must each be turned away by the call
        // itself. One of them that opened something would make `nulls` false.
        nulls = !s_fopen("", "srb") && s_open("", "srb") < 0 && !s_fopen(nullptr, "srb");
        nulls &= !s_fopen("missing", "srb") && s_open("missing", "sab") < 0 && s_open("missing", "srb") < 0;
        created = exists("missing");
        s_fclose(nullptr);
        s_close(-1);
        FILE *f = s_fopen("y", "swb");
        s_fclose(f);
        s_fclose(f);   // closed already: only compared, never touched
        s_close(0);    // never opened here
        s_setopt(0, SO_DELCLOSE);
        screen_open();
        sema_list();
        desc_list();
        listing = screen_take();
        schedstop = 1;
    });
    EXPECT_TRUE(nulls);
    EXPECT_FALSE(created);
    // The maximum of 1 comes from the one good open of "y". The refused handle opens were never
    // counted, so hopens still shows a maximum of 0.
    EXPECT_EQ(listing, "#   Rd LRd  Ap LAp  Wr LWr  O Name\n"
                       "\nfopens=0 (max=1), hopens=0 (max=0).\n"
                       "Desc P Sema Mode Task Owner    Name\n"
                       "\nNFILE=" + std::to_string(NFILE) + " SEMA_MAX=" + std::to_string(SEMA_MAX) + "\n");
    std::string log = read_file("trace/syslog.qvl");
    for (const char *t : {"#S s_fopen: fname empty\r\n", "#S s_open: fname empty\r\n", "#S s_fclose: file not open\r\n",
                          "#S s_close: file not open\r\n", "#S s_fclose: no sema set\r\n", "#S s_close: no sema set\r\n",
                          "#S s_setopt: no sema set\r\n"})
        EXPECT_GE(count_of(log, t), 1) << t << log;
}

class SemaDeath : public Sema {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Sema::SetUp();
    }
};

TEST_F(SemaDeath, ModeOfAnotherFormEndsTheProgram)
{
    // A mode of the wrong form ends the whole program with status 1, not just the calling task,
    // and does so before any file "p" is made. 8 would mean that run() came back.
    EXPECT_EXIT(
        {
            if (!freopen("stdout.txt", "w", stdout))
                _exit(9);
            atexit(exitmsg);
            run([](char *) { s_fopen("p", "xr"); });
            _exit(8);
        },
        ::testing::ExitedWithCode(1), "");
    std::string o = read_file("stdout.txt");
    std::string tail = "\n    s_fmode: mode syntax xr\n";
    ASSERT_GE(o.size(), tail.size());
    EXPECT_EQ(o.substr(o.size() - tail.size()), tail);
    EXPECT_FALSE(exists("p"));
}
} // namespace
