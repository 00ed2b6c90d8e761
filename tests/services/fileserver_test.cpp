// The file server in a session task: paths in DOS form and their
// normalisation, the areas (a boundary at '\', case, symbolic links), the
// listing, the commands with their refusals and syntax texts, the transfers
// and the sysop's file operations. The home holds the areas "C:\pub" (read)
// and "C:\up" (read and write); language texts show their number ("[170]").
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "platform/files.h"
#include "services/fileserver.h"
#include "store/store_session.h"

namespace {
// Both feature sets are function-local statics, built once at first use and kept until the program
// ends, so "features" may point at either without an owner. They differ in progname and in yapp:
// the set without it lets a test show that the YAPP words are no longer commands.
const features_t &fs_features(bool yapp)
{
    static const features_t with = [] {
        features_t s = test_features();
        s.progname = "quorvel-surfyapp";
        s.dudadado = s.yapp = true;
        return s;
    }();
    static const features_t without = [] {
        features_t s = test_features();
        s.progname = "quorvel-surffwd";
        s.dudadado = true;
        return s;
    }();
    return yapp ? with : without;
}

const uint32_t NOON = 1709208000u;   // 2024-02-29 12:00:00 UTC

// Writes access and modification time alike, in whole seconds. AT_SYMLINK_NOFOLLOW stamps a link
// itself and not its target, and a relative path counts from the working directory.
void set_mtime(const std::string &path, uint32_t t)
{
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

class FileServer : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        features = &fs_features(true);
        std::string texts = "English\n";
        for (int n = 0; n < MSGTEXTS; n++) {
            // These five texts take an argument, so their entry ends in "%s": number 170 becomes
            // "[170]%s" and prints "[170]C:\pub\NOPE" for a missing file. A test that expects a
            // name after another number needs that number added here.
            bool arg = n == 81 || n == 87 || n == 165 || n == 170 || n == 174;
            // The entry holds a backslash and an 'n' inside the quotes, not a line break; the line
            // break after the closing quote only separates the entries of the file.
            texts += "\"[" + std::to_string(n) + "]" + (arg ? "%s" : "") + "\\n\"\n";
        }
        write_text("msg/messages.gb", texts);
        write_text("msg/fsintro.gb", "Intro text\n");
        write_text("msg/fshelp.gb", "User help\n");
        write_text("msg/fsshelp.gb", "Sysop help\n");
        // The directory is in capitals on purpose: later tests reach it as "old" and check both
        // the search without regard to case and the sorting.
        make_dirs("pub/OLD");
        make_dirs("up");
        write_text("pub/readme.txt", "hello world\n");   // 12 bytes
        // A listing leaves out trans.tbl and names that begin with a dot. The text of .fs_text is
        // printed above the listing instead, which is where the "Hi" in the expected outputs comes
        // from.
        write_text("pub/trans.tbl", "x");
        write_text("pub/.fs_text", "Hi");
        // The times are set last, since making or writing entries would stamp them with the
        // current time again.
        set_mtime("pub/readme.txt", NOON);
        set_mtime("pub/OLD", NOON);
    }
    void TearDown() override
    {
        // "features" is global, so it goes back to the common set here; otherwise tests that run
        // later in the same process would see the file server's set.
        features = &test_features();
        StoreSession::TearDown();
    }
    // Runs f as DL1ABC (a user) with FSPATH "C:\pub +/up", in the first area.
    static void in_box(std::function<void()> f, const char *fspath = "C:\\pub +/up")
    {
        // The lambda runs inside the session task, where cursession and curtask are valid. Both
        // captures are copies; the pointer fspath must stay valid while the task runs, which
        // string literals do.
        in_session([f, fspath] {
            snprintf(cfg.fspath, sizeof cfg.fspath, "%s", fspath);
            cfg.fsbmail = 1;
            as_user("DL1ABC");
            // The areas and the user have to be in place first, because the starting path comes
            // from them: "C:\pub +/up" gives "C:\pub\".
            fs_resetpath(cursession->fspath);
            // Mode 0 means single commands from outside the file server's own mode. Syntax texts
            // then carry the prefix "DudaDado " and answers have no leading line break.
            cursession->fsmode = 0;
            f();
        });
    }
    // One file-server command line; what it printed.
    static std::string fs(const std::string &line)
    {
        // Output left by earlier calls is thrown away, so the result holds just what this one line
        // printed.
        screen_take();
        // The command gets a writable copy of the line, cut at 299 characters. The longest line
        // used here has 125, so the refusal of long input comes from the command and not from this
        // buffer.
        char buf[300];
        snprintf(buf, sizeof buf, "%s", line.c_str());
        fs_command(buf);
        return screen_take();
    }
    static std::string path() { return cursession->fspath; }
    // What the session types next.
    static void input(const std::string &text)
    {
        session_t *s = cursession;
        write_text("input.txt", text);
        s->infile = s_fopen("input.txt", "lrt");
        // The present input kind has to be saved before IO_FILE overwrites it, as it is what the
        // task returns to after the file.
        s->savedin = (uint8_t)curtask->inkind;
        curtask->inkind = IO_FILE;
    }
};

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

// The list of areas as the default FSPATH shows it, in the order of the setting. A writable area
// ends in "(read/write) " with a blank before the line break; a refusal prints this list after its
// "denied." line.
const char AREAS[] = "[185]\n     C:\\pub\n     C:\\up (read/write) \n";

TEST(FsNormpath, DotsDoubledSeparatorsAndTheRoot)
{
    // The result ends in '\', and ".." at the root stays at the root. In "C:\a\b\..\..\..\c\.\.."
    // the first two ".." take away b and a, the third finds nothing to remove, "c" is added, "."
    // is skipped and the last ".." removes c, which leaves "C:\". A path without a drive stays
    // without one.
    struct {
        const char *in, *out;
    } cases[] = {
        {"C:\\pub", "C:\\pub\\"},
        {"C:\\pub\\.\\old\\\\x\\", "C:\\pub\\old\\x\\"},
        {"C:\\pub\\..\\update", "C:\\update\\"},
        {"C:\\pub\\..\\..\\..\\..\\etc\\passwd", "C:\\etc\\passwd\\"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\b\\..\\..\\..\\c\\.\\..", "C:\\"},
        {"\\x\\..\\y", "\\y\\"},
        {"C:\\...\\x", "C:\\...\\x\\"},   // three dots are a name
        {"a:", "a:\\"},
    };
    for (auto &c : cases) {
        // fs_normpath works in place, so it gets a copy and the original input remains for the
        // failure message.
        std::string p = c.in;
        fs_normpath(p);
        EXPECT_EQ(p, c.out) << c.in;
    }
}

TEST_F(FileServer, NamesBecomePathsFromTheCurrentOne)
{
    in_box([] {
        // A plain name is added to the current path, a leading '\' keeps only the drive, and a
        // name with a drive replaces the whole path. '/' counts as '\', and the result is
        // normalised, so ".." cannot climb above the root.
        struct {
            const char *name, *out;
        } cases[] = {
            {"readme.txt", "C:\\pub\\readme.txt\\"},
            {"OLD/../x", "C:\\pub\\x\\"},
            {"\\up\\n.txt", "C:\\up\\n.txt\\"},
            {"A:\\x", "A:\\x\\"},
            {"..\\..\\..\\..\\etc", "C:\\etc\\"},
        };
        for (auto &c : cases) {
            // The array is both the current path and the result, so each case needs it set afresh.
            char p[FS_PATHMAX + 1] = "C:\\pub\\";
            screen_take();
            EXPECT_EQ(fs_makepath(p, c.name), 1) << c.name;
            EXPECT_STREQ(p, c.out) << c.name;
        }
        char p[FS_PATHMAX + 1] = "C:\\pub\\";
        // "C:\pub\" has 7 characters: with 93 more and the final '\' the path would have 101 and
        // is refused.
        EXPECT_EQ(fs_makepath(p, std::string(93, 'x').c_str()), 0);
        EXPECT_EQ(screen_take(), "Sorry - path/filename is too long, please contact your sysop.\n");
        // A refused name leaves the current path as it was, so a caller can go on using it.
        EXPECT_STREQ(p, "C:\\pub\\");
        EXPECT_EQ(fs_makepath(p, std::string(91, 'x').c_str()), 1);   // 99 characters with the final '\'
    });
}

TEST_F(FileServer, AreasEndAtABackslashAndIgnoreCase)
{
    // Both names begin with "up". An area test that compared only the beginning of the string
    // would let them in as part of the area C:\UP.
    make_dirs("UP2");
    make_dirs("UPDATE");
    write_text("UPDATE/x", "secret");
    in_box(
        [] {
            // Level 1 asks for reading, level 2 for writing. C:\pub may be read but not written,
            // the root and another drive belong to no area, and the sysop passes every case.
            struct {
                const char *path;
                int level, user, sysop;
            } cases[] = {
                {"C:\\UP", 1, 1, 1},          {"c:\\up\\new.txt", 2, 1, 1}, {"C:\\UPDATE", 1, 0, 1},
                {"C:\\UPDATE\\x", 1, 0, 1},    {"C:\\UP2\\x", 2, 0, 1},      {"C:\\pub\\x", 1, 1, 1},
                {"C:\\PUB\\x", 2, 0, 1},       {"C:\\", 1, 0, 1},            {"A:\\UP\\x", 1, 0, 1},
            };
            for (auto &c : cases) {
                for (int sysop : {0, 1}) {
                    // The flag is set for both rounds of a case, so no round inherits the rights
                    // of the one before.
                    cursession->sysop = (uint8_t)sysop;
                    screen_take();
                    int want = sysop ? c.sysop : c.user;
                    EXPECT_EQ(fs_access(c.path, c.level), want) << c.path << " level " << c.level << " sysop " << sysop;
                    std::string out = screen_take();
                    // Only a user's refusal has a text to compare. It repeats the path in the case
                    // it was given, and the list follows the order and spelling of this test's own
                    // FSPATH, with '/' turned into '\'.
                    if (!want && !sysop) {
                        EXPECT_EQ(out, std::string("Access to ") + c.path + " denied.\n" +
                                           "[185]\n     C:\\UP (read/write) \n     C:\\pub\n")
                            << c.path;
                    }
                }
            }
            // These are the paths of the three level 2 cases as the host sees them. Asking whether
            // a file may be written must not create it.
            for (const char *left : {"up/new.txt", "UP2/x", "pub/x"})
                EXPECT_NE(access(left, F_OK), 0) << left << ": the sysop's test of writing leaves nothing";
        },
        "+C:\\UP C:/pub");
}

TEST_F(FileServer, SymbolicLinksOutOfAnAreaServeOnlyTheSysop)
{
    // This directory lies in the home but in no area, so a user can reach it only through the
    // link. The link's target counts from pub, where the link lies, hence the "../".
    make_dirs("outside");
    write_text("outside/secret", "top secret\n");
    ASSERT_EQ(symlink("../outside", "pub/LINK"), 0);
    ASSERT_EQ(symlink("OLD", "pub/INNER"), 0);
    write_text("pub/OLD/inner.txt", "inner\n");
    // The exact name goes first: "PUB" is another directory than "pub".
    make_dirs("PUB");
    write_text("PUB/other", "other\n");
    in_box([] {
        for (const char *line : {"GET LINK\\secret", "GET C:\\PUB\\other", "CD LINK"}) {
            std::string out = fs(line);
            EXPECT_TRUE(has(out, "denied.\n") && has(out, AREAS)) << line << ": " << out;
            // The refusal itself names the path and so contains "secret". With the line break in
            // the pattern only the file's contents can match.
            EXPECT_FALSE(has(out, "secret\n") || has(out, "other\n")) << line << ": " << out;
            EXPECT_EQ(path(), "C:\\pub\\");
        }
        // A link whose target stays inside the area is followed for a user too.
        EXPECT_EQ(fs("GET INNER\\inner.txt"), "inner\n");
        cursession->sysop = 1;
        EXPECT_EQ(fs("GET LINK\\secret"), "top secret\n");
        EXPECT_EQ(fs("GET C:\\PUB\\other"), "other\n");
        fs("CD LINK");
        // The current path keeps the name of the link and not the place it points to.
        EXPECT_EQ(path(), "C:\\pub\\LINK\\");
    });
}

TEST_F(FileServer, ListingLongShortMaskedAndSorted)
{
    write_text("pub/b.bin", std::string(300, 'b'));
    write_text("pub/.hidden", "x");
    write_text("pub/TRANS.TBL.old", "x");
    make_dirs("pub/adir");
    // The dates decide the order of -D: b.bin is 100 seconds older than readme.txt, and
    // TRANS.TBL.old keeps the present time and comes last. Both directories share NOON, so they
    // stay in the order of their names.
    set_mtime("pub/b.bin", NOON - 100);
    set_mtime("pub/adir", NOON);
    in_box([] {
        std::string t = datestr(NOON, 12), old = datestr(NOON - 100, 12);
        char line[3][120];
        // "<DIR>" with its six blanks is as wide as a size of ten digits and one blank, 11
        // characters, so the dates stand in one column.
        snprintf(line[0], sizeof line[0], "%-40s <DIR>      %s\n", "OLD", t.c_str());
        snprintf(line[1], sizeof line[1], "%-40s %10d %s\n", "readme.txt", 12, t.c_str());
        snprintf(line[2], sizeof line[2], "%-40s %10d %s\n", "b.bin", 300, old.c_str());
        EXPECT_EQ(fs("DIR *.TXT"),
                  "Hi\n\nFiles in directory: C:\\pub\nFilemask: *.TXT\n\n" + std::string(line[1]) + "\n1 file(s) found.\n");
        // Directories first; by name, by size (-S), by time (-D).
        std::string out = fs("DIR -L");
        // Names sort by their bytes, capitals before small letters: OLD before adir, TRANS.TBL.old
        // before b.bin. The five are two directories and three files; the two dot files and
        // trans.tbl are not counted.
        EXPECT_TRUE(in_order(out, {"Hi\n\nFiles in directory: C:\\pub\nFilemask: *\n\n", line[0], "adir", "TRANS.TBL.old",
                                   line[2], line[1], "\n5 file(s) found.\n"}))
            << out;
        EXPECT_FALSE(has(out, "hidden") || has(out, "trans.tbl ") || has(out, "fs_text")) << out;
        out = fs("DIR -S");
        EXPECT_TRUE(in_order(out, {"OLD", "adir", "TRANS.TBL.old", "readme.txt", "b.bin"})) << out;
        out = fs("DIR -D");
        EXPECT_TRUE(in_order(out, {"OLD", "adir", "b.bin", "readme.txt", "TRANS.TBL.old"})) << out;
        EXPECT_TRUE(has(fs("DIR *.*"), "\n3 file(s) found.\n")) << "a mask *.* wants a dot";
        // The short form: names in columns, a directory with its '\'.
        char cols[200];
        snprintf(cols, sizeof cols, "%-16s%-16s%-16s\n", "adir\\", "TRANS.TBL.old", "readme.txt");
        // The path part is normalised back to C:\pub and only the last part is the mask. It is
        // shown in capitals and matches without regard to case: adir, TRANS.TBL.old and readme.txt
        // contain an 'a'.
        EXPECT_EQ(fs("LS OLD\\..\\*a*"),
                  "Hi\n\nFiles in directory: C:\\pub\nFilemask: *A*\n\n" + std::string(cols) + "\n3 file(s) found.\n");
        // Five columns of 16 would reach character 80: the fifth name starts a new line.
        snprintf(cols, sizeof cols, "%-16s%-16s%-16s%-16s\n%-16s\n", "OLD\\", "adir\\", "TRANS.TBL.old", "b.bin",
                 "readme.txt");
        EXPECT_TRUE(has(fs("LS"), std::string("Filemask: *\n\n") + cols + "\n5 file(s) found.\n"));
        // OLD is empty and has no .fs_text, so there is no "Hi", and the text for nothing found
        // names the mask instead of a count.
        EXPECT_EQ(fs("LS OLD"), "Files in directory: C:\\pub\\OLD\nFilemask: *\n\n[170]*\n");
        EXPECT_EQ(fs("DIR *.XYZ"), "Hi\n\nFiles in directory: C:\\pub\nFilemask: *.XYZ\n\n[170]*.XYZ\n");
        EXPECT_EQ(fs("DIR NODIR\\*.*"), "[87]C:\\pub\\NODIR\n");
    });
}

TEST_F(FileServer, ListingOfMoreThan84NamesIsRefused)
{
    make_dirs("up/many");
    for (int i = 0; i < 84; i++)
        write_text("up/many/f" + std::to_string(i), "");
    in_box([] {
        std::string out = fs("DIR C:\\up\\many");
        EXPECT_TRUE(has(out, "\n84 file(s) found.\n")) << out;
        // The 85th name passes the limit: the heading is still printed, but no name follows it.
        write_text("up/many/f84", "");
        EXPECT_EQ(fs("DIR C:\\up\\many"), "Files in directory: C:\\up\\many\nFilemask: *\n\nSorry, directory too complex!\n");
        // The limit counts the names that match the mask and not the entries of the directory: f1
        // and f10 to f19 are 11 of the 85.
        EXPECT_TRUE(has(fs("DIR C:\\up\\many\\f1*"), "\n11 file(s) found.\n"));
    });
}

TEST_F(FileServer, ModeEntryPromptSyntaxAndLeaving)
{
    in_box([] {
        session_t *s = cursession;
        EXPECT_EQ(fs("GET"), "Syntax: DudaDado GET <FileName>\n");
        EXPECT_EQ(fs("CMDMODE"), "[182]\nIntro text\n");
        EXPECT_EQ(s->fsmode, 1);
        // Inside the mode an answer starts with a line break, and the syntax text drops the
        // "DudaDado " prefix.
        EXPECT_EQ(fs("GET"), "\nSyntax: GET <FileName>\n");
        EXPECT_EQ(fs("BPUT"), "\nSyntax: BPUT <FileName>\n");
        EXPECT_EQ(fs("BMAIL"), "\nSyntax: BMAIL <FileName>\n");
        screen_take();
        fs_prompt();
        EXPECT_EQ(screen_take(), "DudaDado:C:\\pub\\> ");
        EXPECT_EQ(fs("PATH"), std::string("\n") + AREAS);
        // "#OK#" is the AutoBIN answer of the other side. One that arrives as a command line is
        // passed over and not reported as an unknown command.
        EXPECT_EQ(fs("#OK#"), "\n");
        EXPECT_EQ(fs("YGET"), "\nSyntax: YGET <FileName>\n");
        EXPECT_EQ(fs("WYAPP"), "\nSyntax: YPUT <FileName>\n");
        EXPECT_EQ(fs("NOSUCH thing"), "\n[81]NOSUCH thing\n");
        EXPECT_EQ(fs("HELP"), "\n[112]\nUser help\n");   // no help file: the topic is named
        EXPECT_EQ(fs("QUIT"), "\n[184]\n");
        EXPECT_EQ(s->fsmode, 0);
        // Outside the mode there is nothing to leave, so QUIT stays silent.
        EXPECT_EQ(fs("QUIT"), "");
        // Without YAPP the YAPP words are no commands.
        features = &fs_features(false);
        EXPECT_EQ(fs("YGET x"), "[81]YGET x\n");
        features = &fs_features(true);
    });
}

TEST_F(FileServer, CurrentPathDrivesAndLongLines)
{
    in_box([] {
        EXPECT_EQ(fs("CD"), "Current path: C:\\pub\\\n");
        // The path keeps the spelling that was typed, "old", although the directory is called OLD.
        fs("CD old");
        EXPECT_EQ(path(), "C:\\pub\\old\\");
        fs("CD..");
        EXPECT_EQ(path(), "C:\\pub\\");
        EXPECT_EQ(fs("CD readme.txt"), "[87]C:\\pub\\readme.txt\n");
        std::string out = fs("CD ..");
        // The parent of an area is no area itself. The refused change must leave the path alone,
        // which the next check shows.
        EXPECT_TRUE(has(out, "Access to C:\\ denied.\n")) << out;
        EXPECT_EQ(path(), "C:\\pub\\");
        fs("CD \\up");
        EXPECT_EQ(path(), "C:\\up\\");
        fs("c:");
        EXPECT_EQ(path(), "C:\\pub\\");
        EXPECT_EQ(fs("A:"), "Drive a: not available.\n");
        EXPECT_EQ(path(), "C:\\pub\\");
        EXPECT_EQ(fs("PATH " + std::string(120, 'x')), "Sorry, input too long\n");
        // A path the user can no longer read goes back to the first area.
        setfield(cursession->fspath, "C:\\gone\\");
        EXPECT_TRUE(has(fs("PATH"), "Access to C:\\gone\\ denied.\n"));
        EXPECT_EQ(path(), "C:\\pub\\");
        cursession->sysop = 1;
        fs("C:");
        EXPECT_EQ(path(), "C:\\pub\\");
        EXPECT_EQ(fs("B:"), "Drive b: not available.\n");
        fs("CD ..\\..");
        EXPECT_EQ(path(), "C:\\");
        cfg.fspath[0] = 0;   // no area: the sysop's drive letter leads to its root
        fs("CD \\up");
        fs("c:");
        EXPECT_EQ(path(), "c:\\");
        // The value "off" closes the server even for the sysop, who is still set here.
        snprintf(cfg.fspath, sizeof cfg.fspath, "off");
        EXPECT_EQ(fs("DIR"), "[183]\n");
    });
}

TEST_F(FileServer, TransfersInTheAreas)
{
    write_text("up/have.txt", "x");
    in_box([] {
        EXPECT_EQ(fs("GET readme.txt"), "hello world\n");
        EXPECT_EQ(fs("TYPE NOPE"), "[170]C:\\pub\\NOPE\n");
        EXPECT_EQ(fs("PUT note.txt"), std::string("Access to C:\\pub\\note.txt denied.\n") + AREAS);
        // The area may be written, but an upload never replaces an existing file.
        EXPECT_EQ(fs("PUT \\up\\have.txt"), "[174]C:\\up\\have.txt\n");
        fs("CD C:\\up");
        input("first line\nsecond\n/EX\n");
        std::string out = fs("PUT NOTE.TXT");
        EXPECT_TRUE(has(out, "[179]")) << out;
        // Text is stored with CR LF line ends, and the line "/EX" that ends the input is not part
        // of the file.
        EXPECT_EQ(read_file("up/NOTE.TXT"), "first line\r\nsecond\r\n");
        EXPECT_EQ(fs("GET note.txt"), "first line\nsecond\n");   // found without regard to case
        EXPECT_EQ(fs("PUT note.txt"), "[174]C:\\up\\note.txt\n");
        // AutoBIN both ways.
        out = fs("BGET \\pub\\README.TXT");
        EXPECT_TRUE(in_order(out, {"#BIN#12#|", "#readme.txt\nhello world\n", "BIN-TX OK ("})) << out;
        // The header announces 5 bytes and the checksum 41831, which is A367h in the receipt
        // below. Its own name x.bin is ignored: the file gets the name from the command.
        input("#BIN#5#|41831#$585DBF7D#x.bin\n12345");
        out = fs("BPUT b.bin");
        EXPECT_TRUE(in_order(out, {"#OK#\n", "BIN-RX OK (41831/A367h, "})) << out;
        EXPECT_EQ(read_file("up/b.bin"), "12345");
        EXPECT_EQ(fs("WPRG B.BIN"), "[174]C:\\up\\B.BIN\n");
        EXPECT_TRUE(has(fs("BPUT \\pub\\b.bin"), "Access to C:\\pub\\b.bin denied.\n"));
        // BMAIL has its own switch, so it is refused here although BGET of the same file would be
        // served.
        cfg.fsbmail = 0;
        EXPECT_EQ(fs("BMAIL NOTE.TXT"), "BMAIL feature is disabled by sysop, use BGET instead!\n");
        cfg.fsbmail = 1;
        // The file exists, yet a name with a control character is answered as not found.
        write_text("up/bad\x01name", "x");
        EXPECT_EQ(fs("BMAIL bad\x01name"), "[170]C:\\up\\bad\x01name\n");
        EXPECT_TRUE(temp_imports().empty());
    });
}

TEST_F(FileServer, SysopFileOperations)
{
    write_text("up/a.txt", "A");
    in_box([] {
        // The steps build on each other and must keep their order. "MD new" fails because NEW
        // exists in another case, "COPY" finds B.TXT already there as b.txt, and "RD NEW" succeeds
        // only after MV has emptied the directory.
        struct {
            const char *line, *out;
        } steps[] = {
            {"MD NEW", "Directory C:\\up\\NEW created.\n"},
            {"MD new", "File or directory C:\\up\\new already exists.\n"},
            {"MD NOPE\\X", "Directory C:\\up\\NOPE\\X could not be created.\n"},
            {"CP a.txt NEW\\b.txt", "Copying file C:\\up\\a.txt to C:\\up\\NEW\\b.txt.\n"},
            {"COPY a.txt new\\B.TXT", "[174]C:\\up\\new\\B.TXT\n"},
            {"CP none.txt c.txt", "[170]C:\\up\\none.txt\n"},
            {"CP a.txt", "Syntax: DudaDado CP <OldName> <NewName>\n"},
            {"MV NEW\\b.txt c.txt", "Moving file C:\\up\\NEW\\b.txt to C:\\up\\c.txt.\n"},
            {"RD NEW", "Directory C:\\up\\NEW removed.\n"},
            {"RD NEW", "Directory C:\\up\\NEW does not exist.\n"},
            {"RM c.txt", "File C:\\up\\c.txt deleted.\n"},
            {"DEL c.txt", "File C:\\up\\c.txt does not exist.\n"},
            {"MKDIR", "Syntax: DudaDado MD <DirName>\n"},
        };
        // The sysop flag comes only after this: a user may enter the writable area as well.
        fs("CD \\up");
        cursession->sysop = 1;
        for (auto &st : steps)
            EXPECT_EQ(fs(st.line), st.out) << st.line;
        // Copying leaves the source; the next two checks look at the disk, so the answers alone
        // are not taken as proof.
        EXPECT_EQ(read_file("up/a.txt"), "A");
        EXPECT_NE(access("up/c.txt", F_OK), 0);
        EXPECT_NE(access("up/NEW", F_OK), 0);
        // No area limits the sysop; a user has no file operations.
        EXPECT_EQ(fs("MD C:\\made"), "Directory C:\\made created.\n");
        cursession->sysop = 0;
        // For a user these words are unknown commands and not refused ones, so the answer is text
        // 81 with the whole line.
        EXPECT_EQ(fs("MD X"), "[81]MD X\n");
        EXPECT_EQ(fs("RM a.txt"), "[81]RM a.txt\n");
        EXPECT_EQ(read_file("up/a.txt"), "A");
    });
}
} // namespace
