// Data files over POSIX: text mode with CR LF on disk and exact positions,
// binary mode keeping every byte, close-on-exec, and what is refused.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "testutil.h"

namespace {
// Checks the pf_ file calls from both sides of the disk: what goes in through them is read back
// raw, and what is put there raw is read through them. The put helper and the tests' reads by
// read_file go round the text translation, so one wrong conversion cannot hide another. Paths are
// relative, so the tests lean on the current directory, which the path tests treat as the home.
class Files : public TempHome {};

void put(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    // ASSERT in a helper leaves only the helper; the calling test carries on after a failure here.
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

std::string read_all(FILE *f)
{
    std::string s;
    // c is an int so that a 0xFF byte stays distinct from EOF.
    for (int c; (c = fgetc(f)) != EOF;)
        s += (char)c;
    return s;
}

TEST_F(Files, TextWritesCrLfAndBinaryKeepsEveryByte)
{
    // A mode without a letter must mean text, so both spellings give the same bytes.
    for (const char *mode : {"wt", "w"}) {
        FILE *f = pf_fopen("t", mode, nullptr);
        ASSERT_NE(f, nullptr);
        fputs("one\ntwo\n", f);
        fprintf(f, "%d\n", 3);
        fclose(f);
        EXPECT_EQ(read_file("t"), "one\r\ntwo\r\n3\r\n") << mode;
    }
    FILE *f = pf_fopen("b", "wb", nullptr);
    // The literal is split because \x1a would take the following c as a further hex digit. It
    // holds 7 bytes.
    fwrite("a\nb\r\n\x1a" "c", 1, 7, f);
    fclose(f);
    EXPECT_EQ(read_file("b"), std::string("a\nb\r\n\x1a" "c", 7));
    f = pf_fopen("b", "rb", nullptr);
    EXPECT_EQ(read_all(f), std::string("a\nb\r\n\x1a" "c", 7));
    fclose(f);
}

TEST_F(Files, TextReadDropsTheCrOfCrLfKeepsALoneCrAndEndsAtCtrlZ)
{
    // In the last case 4095 bytes precede the CR, so it is byte 4096 and the LF is the first byte
    // after a 4096-byte block.
    struct { std::string disk, seen; } cases[] = {
        {"a\r\nb\nc", "a\nb\nc"},
        {"a\rb\r", "a\rb\r"},
        {"x\r\ny\x1azz\r\n", "x\ny"},
        {std::string(4095, 'q') + "\r\nz", std::string(4095, 'q') + "\nz"},   // CR LF across a read-ahead block
    };
    for (auto &c : cases) {
        put("t", c.disk);
        FILE *f = pf_fopen("t", "rt", nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), c.seen);
        fclose(f);
    }
}

TEST_F(Files, TextPositionsAreFileOffsetsThatCanBeWrittenAt)
{
    put("q", "first\r\nsecond\r\nthird\r\n");
    int fd = -1;
    FILE *f = pf_fopen("q", "r+t", &fd);
    ASSERT_NE(f, nullptr);
    // A text stream has no descriptor of its own to show, so the third argument is the way to get
    // one; a binary stream gives the same number both ways.
    EXPECT_EQ(fileno(f), -1);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char line[40];
    ASSERT_TRUE(fgets(line, sizeof line, f));
    long second = ftell(f);
    // fgets returned the 6 characters "first\n", but 7 bytes were passed on disk. The next line
    // adds 8 and gives 15.
    EXPECT_EQ(second, 7);
    ASSERT_TRUE(fgets(line, sizeof line, f));
    long third = ftell(f);
    EXPECT_EQ(third, 15);
    // A line is deleted by a blank over its first character.
    fseek(f, second, SEEK_SET);
    // One byte replaces one byte and no newline is written, so the offset kept in third stays
    // right.
    fputc(' ', f);
    // C requires a seek between writing and reading on an update stream.
    fseek(f, third, SEEK_SET);
    ASSERT_TRUE(fgets(line, sizeof line, f));
    EXPECT_STREQ(line, "third\n");
    fclose(f);
    EXPECT_EQ(read_file("q"), "first\r\n econd\r\nthird\r\n");
}

TEST_F(Files, DescriptorsAreCloseOnExecAndDirectoriesAndBadModesAreRefused)
{
    int fd = -1;
    FILE *f = pf_fopen("b", "ab", &fd);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fd, fileno(f));
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    fclose(f);
    mkdir("d", 0755);
    errno = 0;
    EXPECT_EQ(pf_fopen("d", "rb", nullptr), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_LT(pf_open("d", PF_READ), 0);
    // File b exists by now, so a null result comes from the mode and not from a missing file. Even
    // "rb+", which C allows, is refused.
    for (const char *bad : {"", "x", "rw", "r+bt", "rb+", "wz"})
        EXPECT_EQ(pf_fopen("b", bad, nullptr), nullptr) << bad;
}
TEST_F(Files, DirectoryListingInNameOrder)
{
    mkdir("d", 0755);
    mkdir("d/sub", 0755);
    put("d/b", "");
    put("d/a", "");
    put("d/.hidden", "");
    std::vector<pf_dirent> e;
    ASSERT_TRUE(pf_listdir("d", e));
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, ".hidden");
    EXPECT_EQ(e[1].name, "a");
    EXPECT_FALSE(e[1].isdir);
    EXPECT_EQ(e[3].name, "sub");
    EXPECT_TRUE(e[3].isdir);
    // e still holds four entries from the call before, so finding it empty shows that a failed
    // listing clears it.
    EXPECT_FALSE(pf_listdir("missing", e));
    EXPECT_TRUE(e.empty());
}

TEST_F(Files, DosPathsOfDriveCAreHomePathsFoundWithoutRegardToCase)
{
    mkdir("Pub", 0755);
    mkdir("Pub/Old", 0755);
    mkdir("PUB", 0755);
    put("Pub/Old/ReadMe.TXT", "");
    // For C:\pub neither directory matches exactly, and PUB sorts before Pub because 'U' is below
    // 'u'. Once PUB is chosen there is no going back to Pub, so old\readme.txt is not found and
    // keeps its spelling.
    struct {
        const char *dos, *host;
    } cases[] = {
        {"C:\\", "."},
        {"c:", "."},
        {"C:\\PUB", "PUB"},                                 // the exact name first
        {"C:\\Pub\\old\\readme.txt", "Pub/Old/ReadMe.TXT"},   // else the one that differs in case
        {"C:\\pub\\old\\readme.txt", "PUB/old/readme.txt"},   // the first of them in name order
        {"C:\\Pub\\Old\\new.txt\\", "Pub/Old/new.txt"},      // a new name as written
        {"C:\\none\\x", "none/x"},
    };
    for (auto &c : cases) {
        std::string host;
        EXPECT_TRUE(pf_dospath(c.dos, host)) << c.dos;
        EXPECT_EQ(host, c.host) << c.dos;
    }
    for (const char *bad : {"A:\\x", "\\x", "C:x", "C:\\a\\..\\b", "C:\\.\\b", "C:\\a/b", ""}) {
        std::string host = "?";
        EXPECT_FALSE(pf_dospath(bad, host)) << bad;
    }
}

TEST_F(Files, RealPathsFollowLinksAndKeepAMissingTail)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string home = here;
    mkdir("area", 0755);
    mkdir("outside", 0755);
    // A link target counts from the directory holding the link, so this one leads to outside
    // beside area.
    ASSERT_EQ(symlink("../outside", "area/link"), 0);
    ASSERT_EQ(symlink("missing", "area/dangling"), 0);
    EXPECT_EQ(pf_realpath("area"), home + "/area");
    EXPECT_EQ(pf_realpath("."), home);
    EXPECT_EQ(pf_realpath("area/link/x/y"), home + "/outside/x/y");
    EXPECT_EQ(pf_realpath("area/new.txt"), home + "/area/new.txt");
    // A link to nothing is kept by its own name, not replaced by its target.
    EXPECT_EQ(pf_realpath("area/dangling"), home + "/area/dangling");
    // This link names itself. Such a loop is a failure with an empty result, not a missing tail.
    ASSERT_EQ(symlink("loop", "area/loop"), 0);
    EXPECT_EQ(pf_realpath("area/loop/x"), "");
}

TEST_F(Files, RecordsAppendWholeOrNotAtAll)
{
    int fd = pf_open("r", PF_CREATE);
    ASSERT_GE(fd, 0);
    std::string rec(128, 'a');
    EXPECT_TRUE(pf_writerec(fd, rec.data(), rec.size()));
    // A file size limit lets only part of the next record through: it is taken back.
    struct rlimit old, lim;
    getrlimit(RLIMIT_FSIZE, &old);
    lim = old;
    // With 128 bytes in the file, 72 of the next 128 still fit.
    lim.rlim_cur = 200;
    // The default action of SIGXFSZ would end the test program; ignored, the write fails instead.
    auto oldsig = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lim);
    EXPECT_FALSE(pf_writerec(fd, rec.data(), rec.size()));
    // The limit holds for the whole process, so it goes back before the checks. Only the soft
    // limit was lowered, so it may be raised again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    EXPECT_EQ(read_file("r").size(), 128u);
    EXPECT_TRUE(pf_writerec(fd, "bb", 2));
    EXPECT_EQ(read_file("r"), rec + "bb");
    // Positioned reads and writes leave the file position alone.
    char buf[4] = {};
    EXPECT_TRUE(pf_writeat(fd, "XY", 2, 10));
    EXPECT_TRUE(pf_readat(fd, buf, 3, 9));
    EXPECT_EQ(std::string(buf), "aXY");
    // The file has 130 bytes, so only 2 are left at offset 128: a short read counts as failure.
    EXPECT_FALSE(pf_readat(fd, buf, 4, 128));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 130);
    pf_close(fd);
}
} // namespace
