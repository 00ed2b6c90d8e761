// Forward files with the partner DB0PAR: FWDEXPORT writes what is queued in
// the lines of the plain-text protocol (the session letters decide the offer
// line), keeps mail queued when the file cannot take it and counts only an
// export that was written, and stays out of a link session with the partner;
// FWDIMPORT reads a partner's file as the partner
// would send it and stops at a line that is no command; the names of a
// "FILE:" path become the arguments of both.
#include <functional>
#include <string>

#include "base/datetime.h"
#include "forward/filefwd.h"
#include "forward/fwd_fixture.h"
#include "forward/fwdsess.h"
#include "kernel/task.h"
#include "link/termio.h"
#include "store/bid.h"
#include "store/store_fixture.h"
#include "testutil.h"

namespace {

// Runs the export and import commands in a sysop's session and checks the files, queues and
// partner figures they leave behind. A case first puts messages and queue files on disk; then
// box() starts the kernel and prepares store, BIDs and board tree, and command() runs one command
// and hands back what it printed. The list here names a single partner, so fp[0] is DB0PAR's
// record throughout. Figures and session state are read inside the box body, files mostly after it
// has returned. A case that starts the box more than once calls fresh_kernel() before each start
// and clears the files that an earlier pass could have left.
const char *const partners = "DB0PAR AAAAAAAAAAAAAAAAAAAAAAAA DB0PAR\n";

// The helpers are static so that the test bodies, lambdas that capture no fixture object, can call
// them from inside the box's task.
class FileFwd : public FwdHome {
protected:
    // Each case a fresh box: no messages of DL2XYZ and no BIDs yet.
    static void fresh_box()
    {
        // A loop that imports the same BIDs twice depends on this: with the list and BID files of
        // the first pass still there, the second would find its messages known and the counts of
        // list entries would be wrong.
        fresh_kernel();
        remove("user/dl2xyz/list.qvl");
        remove("bids2.qvl");
        remove("bidh2.qvl");
    }
    // The programs with forward files.
    void SetUp() override
    {
        FwdHome::SetUp();
        // Static, because features keeps pointing at it after SetUp has returned. The set starts
        // from test_features() and is built once for the whole run.
        static const features_t set = [] {
            features_t f = test_features();
            f.progname = "quorvel-mdpw";
            f.filefwd = f.mdpw = true;
            return f;
        }();
        features = &set;
    }
    // A bulletin of today to LONGBORD @ WW with a lifetime of 30 days, queued
    // for the partner.
    static void queue_bulletin() { queue_bulletin_today("LONGBORD", "FILEBID00001", "Bulletin", 30); }
    // Runs b in the sysop's session of a box with its store and BIDs.
    static void box(std::function<void()> b)
    {
        // The target lives outside the call so that the lambda handed to in_box can reach it
        // without a capture. It is assigned anew on every call, so a loop runs the body of its own
        // pass.
        static std::function<void()> then;
        then = std::move(b);
        in_box(partners, [] {
            store_setup();
            bidinit(1);
            readtree(cfg.infopath);
            cfg.fwdtrace = 1;
            // Throws away what the start-up printed. Without it the first command() of a body
            // would return that text too, and the exact comparisons of answers would fail.
            screen_take();
            then();
        });
    }
    // Runs a command in the sysop's session of DL2XYZ; what it printed.
    static std::string command(int (*fn)(char *), const std::string &argument)
    {
        cursession->sysop = 1;
        // The commands take a writable char *, so they get a copy and the caller's string stays as
        // it was.
        std::string a = argument;
        fn(a.data());
        return screen_take();
    }
    // Counts the entries still waiting in a queue file. A line with a blank in its first column is
    // an entry already dealt with and does not count, so 1 after a queue_bulletin() means the mail
    // is still queued and 0 that it has gone.
    static int live_lines(const std::string &file)
    {
        int n = 0;
        for (const std::string &l : lines_of(read_file(file)))
            if (!l.empty() && l[0] != ' ')
                n++;
        return n;
    }
};

TEST_F(FileFwd, TheLettersOfTheExportDecideTheOfferLine)
{
    // The full form needs a D or a B among the letters: "-S ADM" contains a D and gives LONGBORD
    // with its lifetime "# 30", while "-S AM" has neither and gives the plain form, with the board
    // cut to the six characters LONGBO and no lifetime.
    static const struct {
        const char *option, *offer;
    } cases[] = {
        {"", "SB LONGBO @ WW < DL2XYZ $FILEBID00001"},
        {"-F ", "SB LONGBO @ WW < DL2XYZ $FILEBID00001"},
        {"-f ", "SB LONGBO @ WW < DL2XYZ $FILEBID00001"},
        {"-D ", "SB LONGBORD @ WW < DL2XYZ $FILEBID00001 # 30"},
        {"-B ", "SB LONGBORD @ WW < DL2XYZ $FILEBID00001 # 30"},
        {"-S ADM ", "SB LONGBORD @ WW < DL2XYZ $FILEBID00001 # 30"},
        {"-S AM ", "SB LONGBO @ WW < DL2XYZ $FILEBID00001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        // A successful export empties the queue, so every case starts a new kernel and queues the
        // bulletin again. The old out.fwd goes too, or a case that wrote nothing could pass on the
        // file of the one before.
        fresh_kernel();
        remove("out.fwd");
        queue_bulletin();
        static std::string option;
        option = c.option;
        box([] {
            std::string r = command(fwd_export, option + "DB0PAR out.fwd");
            EXPECT_NE(r.find("Exporting forward-file for DB0PAR (file out.fwd)\n"), std::string::npos) << r;
        });
        std::string out = read_file("out.fwd");
        std::vector<std::string> l = lines_of(out);
        // An offer, a subject, some text and the end line make at least four lines. The check
        // stops the test here, before a shorter file is indexed.
        ASSERT_GE(l.size(), 4u) << out;
        EXPECT_EQ(l[0], c.offer);
        EXPECT_EQ(l[1], "Bulletin");
        EXPECT_EQ(l.back(), "/EX");
        EXPECT_EQ(out.find('\r'), std::string::npos) << "LF line ends";
        EXPECT_EQ(live_lines("fwd/i_db0par.qvl"), 0);
    }
}

TEST_F(FileFwd, BadArgumentsChangeNothing)
{
    // The answers show the order of the checks. "-B DB0PAR" has two words but no file name, so it
    // gets the syntax text before the option is judged; "DB0PARX" must not match DB0PAR by its
    // beginning; a call typed in small letters is reported in capitals.
    static const struct {
        int (*fn)(char *);
        const char *argument, *answer;
    } cases[] = {
        {fwd_export, "", "Syntax: FWDEXPORT [-<option>] <partner_call> <file>\n"},
        {fwd_export, "DB0PAR", "Syntax: FWDEXPORT [-<option>] <partner_call> <file>\n"},
        {fwd_import, "  ", "Syntax: FWDIMPORT <partner_call> <file>\n"},
        {fwd_import, "-B DB0PAR", "Syntax: FWDIMPORT <partner_call> <file>\n"},
        {fwd_export, "-X DB0PAR out.fwd", "[188]\n"},
        {fwd_import, "-Q DB0PAR out.fwd", "[188]\n"},
        {fwd_export, "DB0XXX out.fwd", "\"DB0XXX\" not found in fwd.qvl.\n"},
        {fwd_export, "DB0PARX out.fwd", "\"DB0PARX\" not found in fwd.qvl.\n"},
        {fwd_import, "db0xxx out.fwd", "\"DB0XXX\" not found in fwd.qvl.\n"},
    };
    // Gives the export something to lose: a refused command has to leave this entry queued, which
    // the last check of the test counts.
    queue_bulletin();
    box([] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.argument);
            EXPECT_EQ(command(c.fn, c.argument), c.answer);
            // A running command puts the partner's call into the session, so a refusal must not
            // leave it there.
            EXPECT_STREQ(cursession->call, "DL2XYZ");
        }
        // The unary plus makes a plain value of the field, so the macro is not handed a reference
        // into the partner record.
        EXPECT_EQ(+fp[0].lastout, 0u);
        EXPECT_EQ(+fp[0].lastin, 0u);
    });
    EXPECT_FALSE(exists("out.fwd"));
    EXPECT_EQ(live_lines("fwd/i_db0par.qvl"), 1);
}

TEST_F(FileFwd, EraseRecordsGoOnlyWithD)
{
    const std::string record = "E @ THEBOX < DB0XYZ $EREC00000002 NOSUCHBID001";
    for (const char *option : {"-D ", ""}) {
        SCOPED_TRACE(option);
        fresh_kernel();
        remove("out.fwd");
        make_dirs("fwd");
        // The m_ queue holds erase records. The line is stored with CR LF and must appear in the
        // export file with LF alone.
        put_file("fwd/m_db0par.qvl", record + "\r\n");
        static std::string arg;
        arg = std::string(option) + "DB0PAR out.fwd";
        box([] { command(fwd_export, arg); });
        // With D the record goes out as a send line, "S " before its text, followed directly by
        // /EX with no subject or body, and its queue file disappears. Without D nothing is written
        // and the queue keeps the record byte for byte, ready for a later export with D.
        if (*option) {
            EXPECT_EQ(read_file("out.fwd"), "S " + record + "\n/EX\n");
            EXPECT_FALSE(exists("fwd/m_db0par.qvl"));
        } else {
            EXPECT_EQ(read_file("out.fwd"), "");
            EXPECT_EQ(read_file("fwd/m_db0par.qvl"), record + "\r\n");
        }
    }
}

TEST_F(FileFwd, AnExportThatCannotWriteKeepsTheMailAndTheFigures)
{
    queue_bulletin();
    std::string before = read_file("info/longbord/bbb0001");
    box([] {
        // /dev/full can be opened, but writes to it fail for want of space, so this reaches the
        // error after the export has begun. The path in a missing directory below fails earlier,
        // at the opening, and gets a different answer.
        std::string r = command(fwd_export, "DB0PAR /dev/full");
        EXPECT_NE(r.find("Export terminated, write error on /dev/full.\n"), std::string::npos) << r;
        r = command(fwd_export, "DB0PAR nodir/out.fwd");
        EXPECT_NE(r.find("[172]"), std::string::npos) << r;
        EXPECT_EQ(+fp[0].lastout, 0u);
        EXPECT_EQ(+fp[0].outcount, 0u);
        // The count stands at 1 after both failures: the first got as far as the bulletin, the
        // second added nothing. So mailtx tells of mail attempted here, while outcount stays with
        // exports that were written.
        EXPECT_EQ(+fp[0].mailtx, 1u) << "the one the file did not take";
        EXPECT_STREQ(cursession->call, "DL2XYZ");
        EXPECT_EQ(curtask->outkind, IO_WINDOW);
    });
    EXPECT_EQ(live_lines("fwd/i_db0par.qvl"), 1);
    // Compares the start of the message with the copy taken before the exports. A mark of
    // forwarding there would make the mail look sent although it is still in the queue.
    EXPECT_EQ(read_file("info/longbord/bbb0001").substr(0, 400), before.substr(0, 400)) << "not marked";
    EXPECT_FALSE(exists("fwd/wlog/r_db0par.qvl"));
    EXPECT_NE(syslog().find("write error"), std::string::npos) << syslog();
}

TEST_F(FileFwd, AnExportAndALinkSessionWithThePartnerNeverRunTogether)
{
    queue_bulletin();
    box([] {
        static bool running, seen;
        // A link session with the partner sends its queues: no export.
        running = true;
        // Stands in for a link session: a session task with the partner's call and userjob set to
        // 2, which stays alive until running is cleared.
        int id = newtask(TF_SESSION, 0,
                         [](char *) {
                             setfield(cursession->call, "DB0PAR");
                             cursession->userjob = 2;
                             while (running)
                                 wdelay(50);
                         },
                         "DB0PAR");
        // Gives the new task time to set its call. An export started before that would find no
        // session of the partner and would write the file.
        wdelay(100);
        std::string r = command(fwd_export, "DB0PAR out.fwd");
        EXPECT_NE(r.find("DB0PAR is in a forward session, nothing exported.\n"), std::string::npos) << r;
        EXPECT_FALSE(exists("out.fwd"));
        EXPECT_EQ(+fp[0].outcount, 0u);
        EXPECT_EQ(live_lines("fwd/i_db0par.qvl"), 1);
        running = false;
        // The flag is about to be raised again for the second half. If the first task had not
        // ended by then, it would see the flag set, go on as DB0PAR's session and block the export
        // that has to succeed.
        EXPECT_TRUE(wait_until([id] { return !tasktab[id]; }));
        // A link session that starts while the export runs finds it busy.
        running = true;
        seen = false;
        // Looks at fwdbusy() again and again while the export runs in the sysop's session. One
        // positive answer is enough, so seen is kept once it is true.
        newtask(0, 0,
                [](char *) {
                    while (running) {
                        seen = seen || fwdbusy("DB0PAR");
                        wdelay(20);
                    }
                },
                "watch");
        r = command(fwd_export, "DB0PAR out.fwd");
        running = false;
        EXPECT_NE(r.find("Exporting forward-file for DB0PAR"), std::string::npos) << r;
        EXPECT_TRUE(seen);
        EXPECT_FALSE(fwdbusy("DB0PAR")) << "the sysop's session is itself again";
        // Of the two attempts in this test the refused one was not counted.
        EXPECT_EQ(+fp[0].outcount, 1u);
    });
    EXPECT_NE(read_file("out.fwd").find("SB LONGBO @ WW < DL2XYZ $FILEBID00001"), std::string::npos);
    EXPECT_FALSE(exists("fwd/i_db0par.qvl"));
}

TEST_F(FileFwd, AWrittenExportIsCountedAndPublishedAtMostEvery5Hours)
{
    box([] {
        // Nothing is queued here, yet an export that could write its file counts, so two runs give
        // outcount 2.
        command(fwd_export, "DB0PAR out.fwd");
        command(fwd_export, "DB0PAR out.fwd");
        EXPECT_EQ(+fp[0].outcount, 2u);
        EXPECT_NEAR((double)fp[0].lastout, (double)now_utc(), 5);
        fp[0].failcnt = 3;
        // Moves the last publication back by 18001 seconds, one more than five hours (5 x 3600 =
        // 18000), so the third export publishes again. The second came within that time and added
        // no line, which leaves two lines for three exports.
        fp[0].rtime = now_utc() - 18001;
        command(fwd_export, "DB0PAR out.fwd");
        EXPECT_EQ(+fp[0].failcnt, 0);
    });
    // One "F" line for the first export and one after five hours.
    std::string log = read_file("fwd/wlog/r_db0par.qvl");
    EXPECT_EQ(count_of(log, "\r\n"), 2) << log;
    EXPECT_EQ(count_of(log, "F DB0PAR "), 2) << log;
}

// The partner's file as read: its line ends (LF or CR LF) are those of a
// link, a binary part passes byte for byte, a Ctrl-Z ends its message only.
TEST_F(FileFwd, ImportStoresThePartnersMessages)
{
    // All 256 byte values, among them CR, LF and Ctrl-Z. If the reader changed line ends or obeyed
    // a Ctrl-Z inside the binary part, the stored bytes would differ.
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += (char)i;
    for (const char *eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        fresh_box();
        std::string e = eol;
        // The three messages end in three ways: the first after the 256 bytes its #BIN# line
        // announces, the second at a Ctrl-Z line, the third at /EX. Each end must lead on to the
        // next SP line, or fewer than three messages arrive.
        put_file("in.fwd", "SP DL2XYZ < DB0PAR $IMPBID000001" + e + "Binary" + e + "#BIN#256#$585DBF7D#X.BIN" + e +
                               bytes + "\n" + "SP DL2XYZ < DB0PAR $IMPBID000002" + e + "Second" + e + "hello" + e +
                               "\x1a" + e + "SP DL2XYZ < DB0PAR $IMPBID000003" + e + "Third" + e + "x" + e + "/EX" + e);
        box([] {
            cfg.fwdtrace = 1;
            // The import switches the task's input and output over to the file, so both kinds are
            // noted now and compared once it is done.
            int16_t inkind = curtask->inkind, outkind = curtask->outkind;
            std::string r = command(fwd_import, "DB0PAR in.fwd");
            // Exact on purpose: prompts and answers meant for a partner on a link must not show up
            // on the sysop's screen.
            EXPECT_EQ(r, "Importing forward-file from DB0PAR (file in.fwd)\n");
            // The session is the sysop's again.
            EXPECT_STREQ(cursession->call, "DL2XYZ");
            EXPECT_EQ(cursession->sysop, 1);
            EXPECT_EQ(cursession->fwdmode, 0);
            EXPECT_EQ(curtask->inkind, inkind);
            EXPECT_EQ(curtask->outkind, outkind);
            EXPECT_EQ(+fp[0].incount, 1u);
            EXPECT_EQ(+fp[0].mailrx, 3u);
            EXPECT_NEAR((double)fp[0].lastin, (double)now_utc(), 5);
        });
        std::string list = read_file("user/dl2xyz/list.qvl");
        // A list entry takes 128 bytes, so the size gives the number of messages, and the second
        // entry starts at offset 128.
        ASSERT_EQ(list.size(), 3u * 128) << list;
        EXPECT_NE(list.find("~DB0PAR"), std::string::npos) << "forwarded by the partner";
        std::string binary, second;
        // The first seven characters of an entry name the message file. The list has them in
        // capitals and the disk in small letters, hence the tolower. The first file read fills
        // binary and the next one second.
        for (const std::string &f : {list.substr(0, 7), list.substr(128, 7)}) {
            std::string path = "user/dl2xyz/" + f;
            for (char &c : path)
                c = (char)tolower((unsigned char)c);
            (binary.empty() ? binary : second) = read_file(path);
        }
        EXPECT_NE(binary.find(bytes), std::string::npos) << "the binary part unchanged";
        EXPECT_NE(second.find("\r\nhello\r\n"), std::string::npos) << second;
        EXPECT_EQ(second.find('\x1a'), std::string::npos);
        EXPECT_NE(read_file("trace/t_db0par.qvl").find("fwdimport - end"), std::string::npos);
    }
}

// An over-long send line in a forward file is refused with its text; the
// import goes on with the next message.
TEST_F(FileFwd, AnOverlongSendLineIsPassedOverWithItsText)
{
    for (const char *eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        fresh_box();
        std::string e = eol;
        // The first line is 20 characters plus 180 of BID, 200 in all. Its subject, text and /EX
        // have to be read and dropped with it: taken as a command, "Real subject" would end the
        // import as a bad file and the second message would be lost.
        put_file("in.fwd", "SP DL2XYZ < DB0PAR $" + std::string(180, 'Q') + e + "Real subject" + e + "text" + e +
                               "/EX" + e + "SP DL2XYZ < DB0PAR $LONGBID00002" + e + "Second" + e + "hello" + e +
                               "/EX" + e);
        box([] {
            std::string r = command(fwd_import, "DB0PAR in.fwd");
            EXPECT_EQ(r.find("Import terminated"), std::string::npos) << r;
            EXPECT_EQ(+fp[0].mailrx, 1u);
        });
        std::string list = read_file("user/dl2xyz/list.qvl");
        ASSERT_EQ(list.size(), 128u) << list;
        EXPECT_NE(list.find("LONGBID00002"), std::string::npos) << list;
        EXPECT_NE(list.find("Second"), std::string::npos) << list;
    }
}

TEST_F(FileFwd, AnImportStopsAtALineThatIsNoCommand)
{
    for (const char *stop : {"HELLO", "F>", "*** error"}) {
        SCOPED_TRACE(stop);
        fresh_box();
        // fresh_box() leaves the trace alone, so it is removed here. Otherwise the termination
        // line of the previous pass would satisfy the last check.
        remove("trace/t_db0par.qvl");
        put_file("in.fwd", std::string("SP DL2XYZ < DB0PAR $BADBID000001\nFirst\ntext\n/EX\n") + stop +
                               "\nSP DL2XYZ < DB0PAR $BADBID000002\nSecond\ntext\n/EX\n");
        box([] {
            cfg.fwdtrace = 1;
            std::string r = command(fwd_import, "DB0PAR in.fwd");
            EXPECT_NE(r.find("Import terminated, bad import file.\n"), std::string::npos) << r;
            // The early end must also give the keyboard back to the session; left on the file, the
            // sysop's next input would be read from there.
            EXPECT_EQ(curtask->inkind, IO_WINDOW);
        });
        std::string list = read_file("user/dl2xyz/list.qvl");
        // What came before the bad line stays stored, and the valid message after it is not looked
        // at.
        EXPECT_NE(list.find("BADBID000001"), std::string::npos);
        EXPECT_EQ(list.find("BADBID000002"), std::string::npos);
        EXPECT_NE(read_file("trace/t_db0par.qvl").find("fwdimport - terminated - bad import file"),
                  std::string::npos) << read_file("trace/t_db0par.qvl") << syslog();
    }
}

// What an export wrote comes in again through an import: the BID is known,
// so nothing is stored twice, the erase record is taken as one, and the file
// is not bad.
TEST_F(FileFwd, AnExportedFileImportedAgainStoresNothingTwice)
{
    queue_bulletin();
    put_file("fwd/m_db0par.qvl", "E @ THEBOX < DB0XYZ $EREC00000002 NOSUCHBID001\r\n");
    box([] {
        // The BID has to be on record before the import, since the bulletin was only put on disk
        // by hand and never went through the store.
        bidinit(1);
        bidrein("FILEBID00001", "LONGBORD");   // as when it was stored here
        command(fwd_export, "-D DB0PAR out.fwd");
        std::string r = command(fwd_import, "DB0PAR out.fwd");
        EXPECT_EQ(r.find("terminated"), std::string::npos) << r;
    });
    EXPECT_EQ(read_file("info/longbord/list.qvl").size(), 0u);
    std::vector<std::string> l = lines_of(read_file("out.fwd"));
    ASSERT_GE(l.size(), 3u);
    // Erase records are written ahead of the bulletins. This one takes two lines, its send line
    // and /EX, so the bulletin's offer is at index 2.
    EXPECT_EQ(l[0], "S E @ THEBOX < DB0XYZ $EREC00000002 NOSUCHBID001");
    EXPECT_EQ(l[2], "SB LONGBORD @ WW < DL2XYZ $FILEBID00001 # 30");
    EXPECT_FALSE(exists("info/e")) << "no board for the erase record";
}

TEST_F(FileFwd, AFilePathNamesTheFilesAndTheOption)
{
    // Names are put in small letters below fwd/import and fwd/export, and a missing one is made
    // from the partner's call with .imp or .exp. The third word becomes an option if it is D, B or
    // F in either case; X is dropped without an error. A slash, a backslash or ".." in a name
    // refuses the whole path, which keeps the files inside those two directories.
    static const struct {
        const char *path, *import, *exported;   // null: refused
    } cases[] = {
        {"FILE:IN.FWD OUT.FWD D ", "DB0PAR fwd/import/in.fwd", "-D DB0PAR fwd/export/out.fwd"},
        {"FILE:IN.FWD OUT.FWD B ", "DB0PAR fwd/import/in.fwd", "-B DB0PAR fwd/export/out.fwd"},
        {"FILE:IN.FWD OUT.FWD f ", "DB0PAR fwd/import/in.fwd", "-F DB0PAR fwd/export/out.fwd"},
        {"FILE:IN.FWD OUT.FWD X ", "DB0PAR fwd/import/in.fwd", "DB0PAR fwd/export/out.fwd"},
        {"FILE:IN.FWD ", "DB0PAR fwd/import/in.fwd", "DB0PAR fwd/export/db0par.exp"},
        {"FILE: ", "DB0PAR fwd/import/db0par.imp", "DB0PAR fwd/export/db0par.exp"},
        {"FILE:", "DB0PAR fwd/import/db0par.imp", "DB0PAR fwd/export/db0par.exp"},
        {"FILE:../IN.FWD ", nullptr, nullptr},
        {"FILE:IN.FWD /ETC/PASSWD ", nullptr, nullptr},
        {"FILE:.. ", nullptr, nullptr},
        {"FILE:A\\B ", nullptr, nullptr},
    };
    box([] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.path);
            std::string imp, exp;
            bool ok = fwdfile_args("DB0PAR", c.path, imp, exp);
            EXPECT_EQ(ok, c.import != nullptr);
            // The two strings are compared only after success; for a refused path the test asks
            // nothing of them.
            if (ok) {
                EXPECT_EQ(imp, c.import);
                EXPECT_EQ(exp, c.exported);
            }
        }
    });
    // One log line for each of the four refused paths and none for the accepted ones.
    EXPECT_EQ(count_of(syslog(), "bad file name in path"), 4) << syslog();
}

} // namespace
