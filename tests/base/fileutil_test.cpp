// File routines, the safe replacement of a rebuilt file, the record index
// search, options, ranges, prompt makros and the session tests.
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config.h"
#include "base/datetime.h"
#include "base/fileutil.h"
#include "base/utils.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/kernel_fixture.h"

namespace {
// Writes the bytes as they are, replacing an older file. A failed ASSERT leaves just this helper,
// not the test that called it, so the test then goes on without the file.
void put_file(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Asks stat directly, so the checks on xmkdir do not lean on isdir, which is itself under test
// here.
bool dir_exists(const char *p)
{
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// The scheduler clears the configuration at its start: what a task needs.
void task_setup()
{
    // Level 1 lets the #S and #F lines through that the tests count in the syslog. boxcall is what
    // %m expands to, and the DB0TST that the automatic sysop cases link to.
    cfg.tracelevel = 1;
    strcpy(cfg.boxcall, "DB0TST");
}

// Turns capital letters into an option mask with A as bit 0: "AC" gives 1 + 4 = 5 and "" gives 0.
// Other characters would shift out of range.
uint32_t letters(const char *l)
{
    uint32_t m = 0;
    for (; *l; l++)
        m |= 1u << (*l - 'A');
    return m;
}

// Reads the whole log, so the counts taken from it cover everything the test's tasks have written
// there.
std::string syslog() { return read_file("trace/syslog.qvl"); }
} // namespace

// Bodies given to run() are lambdas without captures, so a test and its task share values through
// static variables or files. Each body ends with finish().
class FileUtil : public TaskTest {};

// --- files ---------------------------------------------------------------------

TEST_F(FileUtil, CopyMoveDeleteAndFileFacts)
{
    // The pattern i * 7 runs through all 256 byte values, so zero bytes and line ends have to
    // survive the copy as well.
    std::string big(20000, 'x');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7);
    put_file("a.bin", big);
    static std::string bigc;
    bigc = big;
    run([](char *) {
        EXPECT_EQ(filecopy("a.bin", "b.bin"), 0);
        EXPECT_EQ(read_file("b.bin"), bigc);
        EXPECT_EQ(filesize("b.bin"), 20000u);
        EXPECT_EQ(filecopy("missing", "c.bin"), -1);
        // filesize gives 0 for a missing file just as for an empty one; filetime is what the tests
        // use to see that a file is gone.
        EXPECT_EQ(filesize("c.bin"), 0u);
        EXPECT_EQ(filemove("b.bin", "temp/c.bin"), 0);
        EXPECT_EQ(filesize("b.bin"), 0u);
        EXPECT_EQ(read_file("temp/c.bin"), bigc);
        EXPECT_NE(filemove("missing", "d.bin"), 0);
        chmod("temp/c.bin", 0444);   // read-only files are deleted all the same
        EXPECT_EQ(filedel("temp/c.bin"), 0);
        EXPECT_EQ(filetime("temp/c.bin"), 0u);
        EXPECT_NE(filedel("temp/c.bin"), 0);
        finish();
    });
}

TEST_F(FileUtil, TimesAndDirectories)
{
    put_file("f.txt", "abc");
    EXPECT_GT(filetime("f.txt"), 0u);
    EXPECT_EQ(regfile_time("f.txt"), filetime("f.txt"));
    EXPECT_GT(filetime("temp"), 0u);
    // filetime also answers for a directory, while regfile_time gives 0 for whatever is not a
    // regular file.
    EXPECT_EQ(regfile_time("temp"), 0u);
    EXPECT_EQ(regfile_time("none"), 0u);
    EXPECT_EQ(isdir("temp"), 1);
    EXPECT_EQ(isdir("f.txt"), 0);
    EXPECT_EQ(isdir("none"), 0);
    EXPECT_EQ(isdir("none/.."), 1);   // taken as a directory without looking
    run([](char *) {
        // An even number of seconds, because a DOS stamp holds steps of two; an odd one would come
        // back one second off.
        uint32_t t = 1700000000u;
        EXPECT_EQ(setfiletime("f.txt", dos_ftime(t)), 1);
        EXPECT_EQ(filetime("f.txt"), t);
        EXPECT_EQ(setfiletime("f.txt", 0), 0);
        EXPECT_EQ(filetime("f.txt"), t);
        EXPECT_EQ(setfiletime("none", dos_ftime(t)), 0);
        // Values that are no date and time set nothing.
        auto dos = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
            // Packs the fields without checking them. s2 is the seconds halved. Month 13, hour 24,
            // minute 60 and s2 = 30 still fit the bits of their own fields, so the bad value
            // reaches setfiletime unchanged instead of spilling into its neighbour.
            return (uint32_t)((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s2);
        };
        for (uint32_t bad : {dos(2024, 13, 1, 0, 0, 0), dos(2024, 0, 1, 0, 0, 0), dos(2024, 2, 30, 0, 0, 0),
                             dos(2024, 1, 0, 0, 0, 0), dos(2024, 1, 1, 24, 0, 0), dos(2024, 1, 1, 0, 60, 0),
                             dos(2024, 1, 1, 0, 0, 30)})
            EXPECT_EQ(setfiletime("f.txt", bad), 0) << std::hex << bad;
        // None of the seven refused stamps may have touched the time set before.
        EXPECT_EQ(filetime("f.txt"), t);
        EXPECT_EQ(setfiletime("f.txt", dos(2024, 2, 29, 23, 59, 29)), 1);
        EXPECT_EQ(filetime("f.txt"), 1709251198u);   // 2024-02-29 23:59:58
        finish();
    });
}

TEST_F(FileUtil, NamesAndExtensions)
{
    // add_ext works inside the name buffer, which needs room for the dot and the extension. It
    // adds the extension to a name that has none and puts the result in small letters, while
    // Init.QVL keeps its own extension and ignores bak.
    char name[20] = "LIST", ext[8] = "QVL";
    EXPECT_STREQ(add_ext(name, ext), "list.qvl");
    char dotted[20] = "Init.QVL", e2[8] = "bak";
    EXPECT_EQ(add_ext(dotted, e2), dotted);
    EXPECT_STREQ(dotted, "init.qvl");
    char p[20] = "a\\b\\c/d";
    slashes(p);
    EXPECT_STREQ(p, "a/b/c/d");
    // The directory keeps its closing slash, so a file name can be appended directly; a bare name
    // gives an empty text.
    EXPECT_STREQ(dirname_of("C:\\QV\\quorvel.exe"), "C:/QV/");
    EXPECT_STREQ(dirname_of("quorvel"), "");
    char out[80];
    EXPECT_STREQ(ext_name("init.qvl", "bak", out, sizeof out), "init.bak");
    EXPECT_STREQ(ext_name("fwd/u_db0tst.qvl", "$$$", out, sizeof out), "fwd/u_db0tst.$$$");
    // The dot here belongs to the directory, so the search for an extension has to stop at the
    // last slash.
    EXPECT_STREQ(ext_name("dir.x/file", "bak", out, sizeof out), "dir.x/file.bak");
    EXPECT_EQ(disk_short(0), 0);
    // The free space of the host is unknown, so the expected answer is worked out from dfree:
    // 0xFFFFFFFF bytes are 4194303 KB, and with a reserve of 1000 KB the disk is short below
    // 4195303 KB.
    EXPECT_EQ(disk_short(0xFFFFFFFFu), dfree(".", 0) < 0xFFFFFFFFu / 1024 + 1000 ? 1 : 0);
    // A path not made yet counts on the file system it will live on: a fresh
    // box without user/ or info/ is not "full".
    EXPECT_GT(dfree("user/not/made/yet", 0), 0u);
    EXPECT_GT(dfree("C:info", 0), 0u);
}

TEST_F(FileUtil, DeleteWaitsWhileAnotherTaskHasTheFileOpen)
{
    put_file("held.qvl", "data");
    static bool closed, deleted_before_close;
    closed = deleted_before_close = false;
    run([](char *) {
        FILE *f = s_fopen("held.qvl", "sab");
        ASSERT_NE(f, nullptr);
        newtask(0, 0,
                [](char *) {
                    filedel("held.qvl");
                    // Runs once filedel has returned, so it records whether the file was still
                    // open at that moment.
                    deleted_before_close = !closed;
                },
                "Deleter");
        // Gives the Deleter time to reach filedel while the file is open. Without this pause
        // closed could be set first, and the test would pass without any waiting.
        wdelay(500);
        EXPECT_GT(filesize("held.qvl"), 0u);
        closed = true;
        s_fclose(f);
        wdelay(500);
        EXPECT_EQ(filetime("held.qvl"), 0u);
        finish();
    });
    EXPECT_FALSE(deleted_before_close);
}

TEST_F(FileUtil, ReplaceKeepsTheOldFileAsBackup)
{
    put_file("init.qvl", "old");
    put_file("init.bak", "older");
    put_file("init.$$$", "new");
    // The old init.qvl becomes init.bak, which drops "older", and the work file takes the free
    // name. One generation of backup is kept.
    EXPECT_EQ(file_replace("init.$$$", "init.qvl"), 0);
    EXPECT_EQ(read_file("init.qvl"), "new");
    EXPECT_EQ(read_file("init.bak"), "old");
    EXPECT_EQ(filetime("init.$$$"), 0u);
    // Without a work file nothing changes.
    EXPECT_EQ(file_replace("init.$$$", "init.qvl"), -1);
    // The missing work file has to be noticed before the old file is moved to init.bak; otherwise
    // the failed call would leave no init.qvl and would lose the backup.
    EXPECT_EQ(read_file("init.qvl"), "new");
    EXPECT_EQ(read_file("init.bak"), "old");
    // A first file has no backup.
    put_file("x.$$$", "first");
    EXPECT_EQ(file_replace("x.$$$", "x.qvl"), 0);
    EXPECT_EQ(read_file("x.qvl"), "first");
    EXPECT_EQ(filetime("x.bak"), 0u);
}

TEST_F(FileUtil, ReplaceWithoutBackupAndFromAnotherFileSystem)
{
    put_file("up.bin", "old");
    put_file("up.bak", "a file of its own");
    put_file("temp/work", "new");
    // FR_NOBAK replaces the target without making a backup, so a file that happens to be called
    // up.bak stays as it is.
    EXPECT_EQ(file_replace("temp/work", "up.bin", FR_NOBAK), 0);
    EXPECT_EQ(read_file("up.bin"), "new");
    EXPECT_EQ(read_file("up.bak"), "a file of its own");
    EXPECT_EQ(filetime("temp/work"), 0u);

    // A work file on another file system is copied beside the target first.
    char tmpl[] = "/dev/shm/qvwork.XXXXXX";
    // mkstemp creates the file to reserve a unique name. Just the name is needed, so the
    // descriptor is closed again.
    int fd = mkstemp(tmpl);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/shm";
    close(fd);
    struct stat a, b;
    // A rename cannot cross file systems, which is what forces the copy. On a shared device the
    // plain rename would work and this path would not be tested.
    if (stat(tmpl, &a) || stat(".", &b) || a.st_dev == b.st_dev) {
        unlink(tmpl);
        GTEST_SKIP() << "/dev/shm is on the file system of the test home";
    }
    put_file(tmpl, std::string(100000, 'z'));
    EXPECT_EQ(file_replace(tmpl, "up.bin", FR_NOBAK), 0);
    EXPECT_EQ(read_file("up.bin"), std::string(100000, 'z'));
    EXPECT_EQ(filetime(tmpl), 0u);
    EXPECT_EQ(count_of(read_file("up.bin"), "z"), 100000);
    // Nothing of the copy stays beside the target, also when it fails.
    put_file(tmpl, "again");
    // The target directory does not exist, so the copy beside the target cannot be made. The call
    // fails and the work file keeps its data for another try.
    EXPECT_EQ(file_replace(tmpl, "nosuchdir/up.bin", FR_NOBAK), -1);
    EXPECT_EQ(read_file(tmpl), "again");
    // The file lies outside the test home, so the test removes it itself.
    unlink(tmpl);
    int others = 0;
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d))
            others += strstr(e->d_name, ".$$$") != nullptr;
        closedir(d);
    }
    EXPECT_EQ(others, 0);
}

TEST_F(FileUtil, MakeDirErasesOnlyAnEmptyFileInTheWay)
{
    mkdir("info", 0755);
    // An empty file where a directory is needed may be erased, but one with content is kept and
    // makes xmkdir fail.
    put_file("info/x", "");
    put_file("info/z", "a message");
    run([](char *) {
        task_setup();
        // Capitals and backslashes are accepted and both spellings lead to info/x/y, so the second
        // call finds the directories in place and erases nothing more.
        EXPECT_EQ(xmkdir("INFO/X/Y"), 0);
        EXPECT_EQ(xmkdir("info\\x\\y"), 0);   // an existing last level is fine
        EXPECT_EQ(xmkdir("info/z/y"), -1);
        finish();
    });
    EXPECT_TRUE(dir_exists("info/x/y"));
    EXPECT_EQ(read_file("info/z"), "a message");
    EXPECT_FALSE(dir_exists("info/z/y"));
    EXPECT_EQ(count_of(syslog(), "#S xmkdir: file info/x erased"), 1) << syslog();
    EXPECT_EQ(count_of(syslog(), "#S xmkdir: file info/z"), 1) << syslog();
}

TEST_F(FileUtil, MakeDirOfAnOverlongPathEndsTheTask)
{
    static bool returned;
    returned = false;
    run(
        [](char *) {
            task_setup();
            // xmkdir does not return here but ends the task that called it. It therefore runs in a
            // task of its own, so that the outer one lives on to reach finish().
            int id = newtask(0, 0,
                             [](char *) {
                                 xmkdir("info/aaaaaaaaaa/bbbbbbbbbb/cccccccccc/dddddddddd/eeeeeeeeee");
                                 returned = true;
                             },
                             "Maker");
            // The slot in tasktab is empty once the Maker has ended; until then the wait lets it
            // run.
            while (tasktab[id])
                wdelay(55);
            finish();
        },
        0);
    EXPECT_FALSE(returned);
    EXPECT_EQ(count_of(syslog(), "#F xmkdir: path info/aaaaaaaaaa/bbbbbbbbbb/cccccccccc/dddddddddd/eeeeeeeeee too long"),
              1)
        << syslog();
    // Not even the first level exists, so the length is checked before any directory is made.
    EXPECT_FALSE(dir_exists("info"));
}

// --- record index search ------------------------------------------------------------

namespace {
// Sorted distinct names: every second 4-second period from a fixed date.
std::vector<std::string> index_names(int n, std::mt19937 *rng = nullptr)
{
    std::vector<std::string> v;
    uint32_t t = 0;
    for (int i = 0; (int)v.size() < n; i++) {
        // Steps of 8 s, or 8, 16 or 24 s with a generator, leave at least one 4-second period
        // unused between two names. t grows with each step, which keeps the names distinct and in
        // order.
        t += rng ? 8 * (1 + (*rng)() % 3) : 8;
        v.push_back(uniqname(1000000000u + t));
    }
    return v;
}

std::string index_file(const std::vector<std::string> &names, const std::string &live = "")
{
    std::string data;
    // A record has a fixed length of IDXREC bytes, with the 7-character name at the start and at
    // offset 14 a '>' for a live record or a space for an erased one. An empty live text makes all
    // records live; otherwise it needs one character per name.
    for (size_t i = 0; i < names.size(); i++) {
        std::string rec(IDXREC, ' ');
        rec.replace(0, 7, names[i]);
        rec[14] = (live.empty() || live[i] == '1') ? '>' : ' ';
        data += rec;
    }
    put_file("list.qvl", data);
    return data;
}

// The plain search that gives the expected answer: the index of the name, or -1.
int linear(const std::vector<std::string> &names, const std::string &name)
{
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return (int)i;
    return -1;
}

// Checks both searches for one name against the linear answer.
void check_search(const std::vector<std::string> &names, const std::string &name, int fallback)
{
    int fd = open("list.qvl", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Starts at a value that is neither answer, so a search that leaves found unset fails the
    // test.
    int found = -1;
    uint32_t t = seek_fname(fd, name.c_str(), &found, fallback);
    int want = linear(names, name);
    SCOPED_TRACE(name + " among " + std::to_string(names.size()) + " fallback " + std::to_string(fallback));
    EXPECT_EQ(found, want >= 0 ? 1 : 0);
    // The return value is the time of the last record, whether or not the name was found, and 0
    // for an empty file.
    EXPECT_EQ(t, names.empty() ? 0u : f2time(names.back().c_str()));
    if (want >= 0) {
        // After a hit the file stands at the start of the record, ready for reading it, and
        // linebuf holds its name.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), (off_t)want * IDXREC);
        EXPECT_EQ(std::string(cursession->linebuf), name);
    }
    close(fd);
}

// Names around every stored one: each name, one just below, one just above.
std::vector<std::string> probes(const std::vector<std::string> &names)
{
    // One name below and one above all stored ones, to reach both ends of the file.
    std::vector<std::string> p = {"0000000", "~~~~~~~"};
    for (const std::string &n : names) {
        p.push_back(n);
        std::string lo = n, hi = n;
        // Changing the last character gives close neighbours of a stored name. Should one of them
        // be stored as well, linear() still gives the right answer.
        lo[6] = (char)(lo[6] - 1);
        hi[6] = (char)(hi[6] + 1);
        p.push_back(lo);
        p.push_back(hi);
    }
    return p;
}
} // namespace

TEST_F(FileUtil, IndexSearchAgreesWithALinearSearch)
{
    run([](char *) {
        task_setup();
        // A fixed seed gives the same files in each run, so a failure can be repeated.
        std::mt19937 rng(6);
        std::vector<std::vector<std::string>> fixtures;
        // Empty and tiny files, and sizes at and just above powers of two, where the bounds of a
        // halving search are easiest to get wrong. The random files below add 1 to 70 records with
        // uneven gaps.
        for (int n : {0, 1, 2, 3, 4, 5, 8, 9, 16, 17})
            fixtures.push_back(index_names(n));
        for (int k = 0; k < 20; k++)
            fixtures.push_back(index_names(1 + (int)(rng() % 70), &rng));
        for (const auto &names : fixtures) {
            // check_search opens list.qvl by name, so the file has to match the fixture before its
            // probes run.
            index_file(names);
            for (const std::string &p : probes(names))
                for (int fallback : {0, 1})
                    check_search(names, p, fallback);
        }
        finish();
    });
}

TEST_F(FileUtil, IndexSearchForANameAboveAllReadsOnlyTheLastRecord)
{
    run([](char *) {
        task_setup();
        auto names = index_names(5);
        index_file(names);
        int fd = open("list.qvl", O_RDONLY);
        int found = -1;
        // The last record is read for the time that is returned. A name above it needs no further
        // read, so linebuf still holds names[4] and the file stands behind record 5 of 5.
        seek_fname(fd, "~~~~~~~", &found, 0);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(std::string(cursession->linebuf), names[4]);   // the last record read
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5 * IDXREC);
        // A name below all ends with the file at its start.
        seek_fname(fd, "0000000", &found, 0);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        seek_fname_all(fd, "0000000", &found);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        close(fd);
        // No file at all.
        EXPECT_EQ(seek_fname(-1, "x", &found, 1), 0u);
        EXPECT_EQ(found, 0);
        finish();
    });
    EXPECT_EQ(count_of(syslog(), "#S seek_fname: no file"), 1) << syslog();
}

TEST_F(FileUtil, SeekBackCountsRecordsThatAreNotErased)
{
    run([](char *) {
        task_setup();
        auto names = index_names(6);
        index_file(names, "110101");   // records 0, 1, 3, 5 are live
        int fd = open("list.qvl", O_RDONLY);
        struct back_case {
            int n;
            int result;
            // Counting live records from the end, 1 lands on record 5, 2 on record 3, 3 on record
            // 1 and 4 on record 0. The result is 1 when there were enough; asking for 5 or 9 goes
            // to the start and gives the 4 that exist.
            off_t pos;
        } cases[] = {{1, 1, 5}, {2, 1, 3}, {3, 1, 1}, {4, 1, 0}, {5, 4, 0}, {9, 4, 0}};
        for (const back_case &c : cases) {
            EXPECT_EQ(seek_back(fd, c.n), c.result) << c.n;
            EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.pos * IDXREC) << c.n;
        }
        // With option V every record counts.
        cursession->options = letters("V");
        // Erased records now count as well, so two back from the end of six is record 4, and
        // asking for 7 gives 6.
        EXPECT_EQ(seek_back(fd, 2), 1);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4 * IDXREC);
        EXPECT_EQ(seek_back(fd, 7), 6);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
        close(fd);
        finish();
    });
}

// --- options and ranges --------------------------------------------------------------------

TEST_F(FileUtil, OptionWordsAreTakenOutOfTheArgument)
{
    run([](char *) {
        struct opt_case {
            const char *arg;
            const char *on;
            const char *off;
            // Option words are read from the front up to the first other text, which is why "text
            // -a" stays whole. A sign behind a letter applies to that letter alone: -ab- sets A
            // and clears B. What was read becomes spaces, so the rest keeps its position.
            const char *rest;
        } cases[] = {
            {"-ab- -c+ text", "AC", "B", "         text"},
            {"-S", "S", "", "  "},
            {",-x,-Y- 5", "X", "Y", ",  ,    5"},
            {"text -a", "", "", "text -a"},
            {"-7", "", "", "-7"},               // a range, not an option
            {"-a5", "A", "", "  5"},
            {"-a-b", "", "A", "   b"},
            {"", "", "", ""},
        };
        for (const opt_case &c : cases) {
            char arg[40];
            strcpy(arg, c.arg);
            uint32_t keep = parse_opts(arg);
            // Letters switched on are collected in optset; optkeep has all bits set except those
            // of letters switched off. An empty argument thus gives 0 and all ones, which changes
            // no option.
            EXPECT_EQ(cursession->optset, letters(c.on)) << c.arg;
            EXPECT_EQ(cursession->optkeep, ~letters(c.off)) << c.arg;
            EXPECT_EQ(keep, ~letters(c.off)) << c.arg;
            EXPECT_STREQ(arg, c.rest) << c.arg;
        }
        finish();
    });
}

TEST_F(FileUtil, EffectiveOptionsComeFromTheUsersMaskOfTheKind)
{
    run([](char *) {
        session_t *s = cursession;
        s->user.idir = letters("AB");
        s->user.udir = letters("DE");
        s->user.iread = letters("CQ");
        char arg[20] = "-d- -z";
        parse_opts(arg);
        s->optkind = 0;
        // Kind 0 becomes kind 1, whose mask is udir. DE without D, plus Z, gives EZ.
        s->usermail = 1;   // a user mailbox takes the mailbox variant
        EXPECT_EQ(apply_opts(), 0);
        EXPECT_EQ(s->optkind, 1);
        EXPECT_EQ(s->options, letters("EZ"));
        // The same parsed options now work on iread: CQ has no D to lose and gains Z.
        s->optkind = 4;
        s->usermail = 0;
        EXPECT_EQ(apply_opts(), 1);   // letter C asks for no paging
        EXPECT_EQ(s->options, letters("CQZ"));
        finish();
    });
}

TEST_F(FileUtil, RangesAreTakenOutOfTheArgument)
{
    run([](char *) {
        struct range_case {
            const char *arg;
            int set;
            uint32_t from, to;
            // A range may stand anywhere in the argument, unlike options. An open start counts
            // from 0, an open end goes to the largest number, and larger numbers are cut to that.
            // A reversed range is passed over, so "7-5 2" takes the 2.
            const char *rest;
        } cases[] = {
            {"5-", 1, 5, 0xFFFFFFFFu, ""},
            {"-7", 1, 0, 7, ""},
            {"3-9 x", 1, 3, 9, "    x"},
            {"12", 1, 12, 12, ""},
            {"news 4-6", 1, 4, 6, "news "},
            {"7-5 2", 1, 2, 2, "7-5 "},
            {"99999999999-", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, ""},
            {"0", 0, 1, 0xFFFFFFFFu, "0"},
            {"7-5", 0, 1, 0xFFFFFFFFu, "7-5"},
            {"5x", 0, 1, 0xFFFFFFFFu, "5x"},
            {"-0", 0, 1, 0xFFFFFFFFu, "-0"},
            {"", 0, 1, 0xFFFFFFFFu, ""},
        };
        for (const range_case &c : cases) {
            char arg[40];
            strcpy(arg, c.arg);
            // A leftover value, to show that parse_range sets the field also when it finds no
            // range.
            cursession->rangeset = 9;
            parse_range(arg);
            EXPECT_EQ(cursession->rangeset, c.set) << c.arg;
            EXPECT_EQ(cursession->rangefrom, c.from) << c.arg;
            EXPECT_EQ(cursession->rangeto, c.to) << c.arg;
            EXPECT_STREQ(arg, c.rest) << c.arg;
        }
        finish();
    });
}

// --- prompt makros ------------------------------------------------------------------------

TEST_F(FileUtil, MakrosExpandAndNeverPassEightyCharacters)
{
    run([](char *) {
        task_setup();
        strcpy(cursession->call, "DL1ABC");
        strcpy(cursession->board, "NEWS");
        strcpy(cursession->user.name, "Fritz");
        cursession->user.helplevel = 1;
        // %w shows the sum of both counters, 1000 + 234.
        cursession->rxbytes = 1000;
        cursession->txbytes = 234;
        struct makro_case {
            const char *text;
            const char *want;
        } cases[] = {
            {"%c de %m>", "DL1ABC de DB0TST>"},
            {"%q", "%q"},
            {"abc%", "abc%"},
            {"%%", "%"},
            {"%f", "85"},
            {"%v", "1.06"},
            {"(%b)-->", "(NEWS)-->"},
            {"%n %h%r", "Fritz 1\n"},
            {"%w", "1234 Bytes"},
            {"%j", ">"},
            {"%l", "Never"},
            {"%e %o %k", "0 1 0"},   // no new bulletins, this one session logged in, no check list
        };
        for (const makro_case &c : cases) {
            // 80 characters and the closing zero.
            char out[81];
            EXPECT_STREQ(makro_expand(c.text, out), c.want) << c.text;
        }
        char out[81];
        std::string plain(100, 'x');
        EXPECT_EQ(strlen(makro_expand(plain.c_str(), out)), 80u);
        // A makro text that would pass 79 characters is left out, and ends it.
        std::string near(76, 'x');
        // 76 characters and the six of the call would make 82, so the call is left out and the yy
        // behind it too. %v has four, and 80 is already past the limit of 79, while plain text may
        // fill all 80.
        EXPECT_EQ(std::string(makro_expand((near + "%c" + "yy").c_str(), out)), near);
        EXPECT_EQ(std::string(makro_expand((near + "%v").c_str(), out)), near);
        std::string many;
        for (int i = 0; i < 30; i++)
            many += "%w";
        EXPECT_LE(strlen(makro_expand(many.c_str(), out)), 80u);
        cursession->sysop = 1;
        EXPECT_STREQ(makro_expand("%j", out), "#");
        finish();
    });
}

TEST_F(FileUtil, NewlinesPrintsTheUsersEmptyLines)
{
    run([](char *) {
        screen_open();
        for (int lf : {0, 3, 6}) {
            cursession->user.lf = (int16_t)lf;
            newlines();
            // screen_take also empties the screen; otherwise the three lines of the case before
            // would show up at 6, which prints none.
            EXPECT_EQ(screen_take(), std::string(lf == 6 ? 0 : lf, '\n')) << lf;
        }
        finish();
    });
}

// --- the current session ------------------------------------------------------------------------

TEST_F(FileUtil, AutomaticSysopLinksFollowAsysopQvl)
{
    static const struct sysop_case {
        // Each line of the file holds a call, an uplink and a downlink. As the cases show, "none"
        // as uplink accepts DB0TST but not DB0BBB, and as downlink it needs an empty one. Capitals
        // in the call do not matter, and later lines are searched too.
        const char *file;
        const char *uplink;
        const char *downlink;
        int want;
    } cases[] = {
        {"DL1ABC none none\n", "DB0TST", "", 1},
        {"DL1ABC none none\n", "DB0BBB", "", 0},
        {"DL1ABC none none\n", "DB0TST", "DB0XYZ", 0},
        {"DL1ABC DB0BBB none\n", "DB0BBB", "", 1},
        {"DL1ABC DB0BBB DB0XYZ\n", "DB0BBB", "DB0XYZ", 1},
        {"dl1abc none none\n", "DB0TST", "", 1},
        {"DL9XYZ none none\nDL1ABC none none\n", "DB0TST", "", 1},
        {"DL1ABC none\n", "DB0TST", "", 0},   // a short line matches nothing
        {"", "DB0TST", "", 0},
        {nullptr, "DB0TST", "", 0},           // no file
    };
    static int got[sizeof cases / sizeof cases[0]];
    run([](char *) {
        task_setup();
        strcpy(cursession->call, "DL1ABC");
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            // Removes the file of the case before, so that the nullptr case really runs without
            // one.
            unlink("asysop.qvl");
            if (cases[i].file)
                put_file("asysop.qvl", cases[i].file);
            strcpy(cursession->uplink, cases[i].uplink);
            strcpy(curtask->downlink, cases[i].downlink);
            got[i] = autosysop();
        }
        finish();
    });
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(got[i], cases[i].want) << i;
    EXPECT_EQ(count_of(syslog(), "autosysop: sysoplink for DL1ABC detected"), 0);   // level 0: not logged at 1
}

TEST_F(FileUtil, AutomaticSysopLinkIsLoggedAtTraceLevelZero)
{
    put_file("asysop.qvl", "DL1ABC none none\n");
    run([](char *) {
        task_setup();
        cfg.tracelevel = 0;
        strcpy(cursession->call, "DL1ABC");
        strcpy(cursession->uplink, "DB0TST");
        EXPECT_EQ(autosysop(), 1);
        finish();
    });
    // Both trace files are joined, so the line may be in either but has to be there exactly once.
    EXPECT_EQ(count_of(read_file("trace/syslog_r.qvl") + syslog(), "autosysop: sysoplink for DL1ABC detected"), 1)
        << syslog();
}

TEST_F(FileUtil, NoticeToTheSenderOnlyForPersonalMailOfAValidCall)
{
    run([](char *) {
        task_setup();
        struct notice_case {
            const char *subject, *from, *to;
            int usermail;
            char type;
            // The first case gets a notice, and the others change one thing or more about it: the
            // start of the subject, a sender that is no call, a sender equal to the addressee, or
            // a bulletin instead of personal mail.
            int want;
        } cases[] = {
            {"Hello", "DL1ABC", "DL2XYZ", 1, 'P', 1},
            {"UNKNOWN route", "DL1ABC", "DL2XYZ", 1, 'P', 0},
            {"HOLD mail", "DL1ABC", "DL2XYZ", 1, 'P', 0},
            {"CP DB0TST: x", "DL1ABC", "DL2XYZ", 1, 'P', 0},
            {"New call", "DL1ABC", "DL2XYZ", 1, 'P', 0},
            {"Hello", "NOCALL", "DL2XYZ", 1, 'P', 0},
            {"Hello", "DL1ABC", "DL1ABC", 1, 'P', 0},
            {"Hello", "DL1ABC", "ALL", 0, 'B', 0},
            {"Hello", "DL1ABC", "DL2XYZ", 1, 'B', 0},
        };
        for (const notice_case &c : cases) {
            strcpy(cursession->subject, c.subject);
            strcpy(cursession->from, c.from);
            strcpy(cursession->to, c.to);
            cursession->usermail = (uint8_t)c.usermail;
            cursession->type = c.type;
            EXPECT_EQ(route_known(), c.want) << c.subject << " " << c.from << " " << c.to;
        }
        // Radio or not is how the task started; the channel text (a link's last
        // digipeater, the caller's choice) changes nothing.
        for (uint8_t start : {ST_IMPORT, ST_IMPORT_SYSOP})
            for (const char *way : {"Import", "DB0TST"}) {
                curtask->start = start;
                strcpy(cursession->uplink, way);
                EXPECT_EQ(via_radio(), 0) << (int)start << way;
            }
        for (uint8_t start : {ST_NONE, ST_CONSOLE, ST_LINK})
            for (const char *way : {"Import", "TCP/IP", "Console", "DB0TST"}) {
                curtask->start = start;
                strcpy(cursession->uplink, way);
                EXPECT_EQ(via_radio(), 1) << (int)start << way;
            }
        // The loop leaves ST_LINK in the running task, so the start kind is put back before the
        // task ends.
        curtask->start = ST_NONE;
        finish();
    });
}

namespace {
// board_complete_in takes a plain function, so the list for the current case is passed through
// this pointer. Each list ends with nullptr, and board_at must not be asked for an index beyond
// it.
const char *const *boards;
const char *board_at(int i) { return boards[i]; }
} // namespace

TEST_F(FileUtil, BoardNamesAreCompletedWhenOnlyOneBoardFits)
{
    static const char *const two[] = {"ALL", "NEWS", "NETZ", nullptr};
    static const char *const one[] = {"ALL", "NEWS", nullptr};
    struct complete_case {
        const char *const *tree;
        const char *name;
        const char *want;
        // NE fits both NEWS and NETZ and leaves the name empty; with NEWS alone it is completed. A
        // full name keeps its spelling and an unknown one stays. Result 1 comes with an untouched
        // name: N would fit two boards but is not looked up, and neither is a call.
        int result;
    } cases[] = {
        {two, "NE", "", 0},        {one, "NE", "NEWS", 0},   {one, "ne", "NEWS", 0},
        {two, "news", "news", 0},  {two, "NEWSX", "NEWSX", 0}, {two, "ZZ", "ZZ", 0},
        {two, "N", "N", 1},        {two, "DL1ABC", "DL1ABC", 1},
    };
    for (const complete_case &c : cases) {
        boards = c.tree;
        // The completed name is written in place, so the buffer has to hold a full board name and
        // not just the typed part.
        char name[16];
        strcpy(name, c.name);
        EXPECT_EQ(board_complete_in(name, board_at), c.result) << c.name;
        EXPECT_STREQ(name, c.want) << c.name;
    }
    char name[16] = "NE";
    EXPECT_EQ(board_complete(name), 0);   // the tree itself is empty so far
    EXPECT_STREQ(name, "NE");
}
