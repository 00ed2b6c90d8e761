// Terminal output and input of a session task: line ends per kind, packet
// pushes on a link, the bound of putf, paging and the user's stop, lines from
// an input file, the end of an output file, and yes/no questions.
#include <cstring>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/texts.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "kernel/tasklist.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "kernel/kernel_fixture.h"

namespace {
// Runs session tasks against a fake link, a window or a file and checks what arrives at the other
// end. curtask->inkind and outkind select the route, so the same putf and get_line calls serve the
// different kinds; on_link points both at channel CH. Link input is queued before the task runs,
// and results leave the captureless lambdas through statics that are compared after run returns.
// Tests that loop over cases call l2fake_reset before each run and fresh_kernel after it, so that
// output, counters and user settings of one case do not reach the next.
class Termio : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        l2fake_reset();
    }
};

constexpr int CH = 5;

// The current task talks over fake channel CH from now on.
void on_link()
{
    curtask->channel = CH;
    curtask->inkind = curtask->outkind = IO_LINK;
}

// Everything the task has put on channel CH since the last l2fake_reset, so a loop that skipped
// the reset would see the output of earlier cases too.
std::string sent() { return l2fake_output(CH); }

void write_file(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

TEST_F(Termio, LineEndsPerOutputKind)
{
    static std::string window;
    run([](char *) {
        on_link();
        // Each LF leaves as CR. The CR put after it would make a third line end if it were not
        // dropped.
        putf("a\nb\n");
        put_char('\r');
        screen_open();
        curtask->outkind = IO_WINDOW;
        putf("c\r\nd\n");
        window = screen_take();
        // Opened in binary mode, so the file shows exactly what putf wrote: LF alone, with the CR
        // of the text gone. A file opened with swt gets CR LF instead, as the answer.txt test
        // shows.
        cursession->outfile = s_fopen("out.bin", "swb");
        curtask->outkind = IO_FILE;
        putf("e\r\nf\n");
        s_fclose(cursession->outfile);
        // The file is closed by hand, so the session must not keep a pointer to it when the task
        // ends.
        cursession->outfile = nullptr;
        finish();
    });
    EXPECT_EQ(sent(), "a\rb\r") << "LF goes as CR on a link, a CR given is dropped";
    EXPECT_EQ(window, "c\nd\n");
    EXPECT_EQ(read_file("out.bin"), "e\nf\n");
}

// A caller whose call line ended telnet-style gets CR LF for every line end
// of text; bytes put raw (a binary transfer) go as they are.
TEST_F(Termio, TelnetStyleCallersGetCrLfAndRawBytesStayAsTheyAre)
{
    l2fake_telnet(CH);
    run([](char *) {
        on_link();
        putf("a\nb\n");
        // Had these four bytes been treated as text, the CRs would be dropped and the LF would
        // become CR LF; put_raw must change none of them.
        for (char c : std::string("\r\x01\n\r"))
            put_raw((unsigned char)c);
        finish();
    });
    EXPECT_EQ(sent(), "a\r\nb\r\n\r\x01\n\r");
}

TEST_F(Termio, LinkIsPushedEveryPacketLength)
{
    struct Case {
        int global, user;
        std::vector<size_t> pushes;
    };
    // Pushes are listed as the byte count reached. A user length other than 0 replaces the global
    // one: with 40 and 60 the only push comes at 60, since 120 lies beyond the 100 bytes sent.
    // With both 0 there is no push by length.
    static const Case cases[] = {
        {40, 0, {40, 80}},
        {40, 60, {60}},
        {0, 0, {}},
        {0, 30, {30, 60, 90}},
    };
    for (const Case &c : cases) {
        static const Case *cur;
        static uint32_t txbytes;
        cur = &c;
        l2fake_reset();
        run([](char *) {
            on_link();
            cfg.paclen = (int16_t)cur->global;
            curuser->paclen = (int16_t)cur->user;
            // 100 characters stay below the bound of putf, so nothing is cut and the byte counts
            // are exact.
            putf("%s", std::string(100, 'x').c_str());
            txbytes = cursession->txbytes;
            finish();
        });
        EXPECT_EQ(l2fake_pushes(CH), c.pushes) << c.global << "/" << c.user;
        EXPECT_EQ(sent().size(), 100u);
        EXPECT_EQ(txbytes, 100u);
        fresh_kernel();
    }
}

TEST_F(Termio, LongFormattedTextIsCutAndReported)
{
    run([](char *) {
        on_link();
        std::string text = std::string(80, 'y') + std::string(220, 'z');
        putf("%s", text.c_str());
        finish();
    });
    // Of the 300 characters 257 go out: the 80 y and 177 of the 220 z.
    EXPECT_EQ(sent(), std::string(80, 'y') + std::string(177, 'z'));
    std::string log = read_file("trace/syslog.qvl");
    EXPECT_NE(log.find("#S putf: long yyyyyyyy"), std::string::npos) << log;
    EXPECT_EQ(log.find("long yz"), std::string::npos) << "only the first 80 characters are shown";
}

TEST_F(Termio, PagingAsksAfterTheUsersLinesAndActsOnTheReply)
{
    struct Case {
        const char *reply;
        int lines;
        int prompts;
        int stopcnt, quit, continuous;
    };
    static const Case cases[] = {
        {"C\r", 7, 1, 0, 0, 1},    // no more paging in this command
        {"Q\r", 5, 1, 1, 1, 0},    // stop and quit
        {"b\r", 5, 1, 1, 1, 0},
        {"X\r", 5, 1, 1, 0, 0},    // stop only
        {"\r \r", 7, 2, 0, 0, 0},  // empty or blank: go on
    };
    for (const Case &c : cases) {
        static const Case *cur;
        static int stopcnt, quit, continuous;
        cur = &c;
        l2fake_reset();
        // The reply is queued before the task starts, so it is already waiting when the first
        // prompt asks for it.
        l2fake_input(CH, c.reply);
        run([](char *) {
            on_link();
            curuser->lines = 3;
            for (int i = 1; i <= cur->lines; i++)
                putf("l%d\n", i);
            stopcnt = cursession->stopcnt;
            quit = cursession->quit;
            continuous = cursession->continuous;
            finish();
        });
        std::string out = sent();
        EXPECT_EQ(count_of(out, "+?>"), c.prompts) << c.reply;
        // Three lines of three bytes each and the three of the prompt make the 12 compared.
        EXPECT_EQ(out.substr(0, 12), "l1\rl2\rl3\r+?>") << "the prompt follows the third line end";
        EXPECT_EQ(stopcnt, c.stopcnt) << c.reply;
        EXPECT_EQ(quit, c.quit) << c.reply;
        EXPECT_EQ(continuous, c.continuous) << c.reply;
        fresh_kernel();
    }
}

TEST_F(Termio, EnterStopsAListingOnce)
{
    static std::vector<int> results;
    static std::string stoptext;
    results.clear();
    l2fake_input(CH, "\r");
    run([](char *) {
        on_link();
        stoptext = ms(156);
        for (int i = 0; i < 4; i++) {
            putf("item %d\n", i);
            // The single Enter is used up by the first check, yet the later ones still return 2:
            // the stop is remembered, while its message is sent once.
            results.push_back(stopcheck());
        }
        finish();
    });
    EXPECT_EQ(count_of(sent(), "Output stopped"), 1) << sent();
    EXPECT_EQ(results, (std::vector<int>{2, 2, 2, 2}));
}

TEST_F(Termio, WithoutASessionNothingStops)
{
    static int r = -1;
    l2fake_input(CH, "\r");
    // The flags are 0 here, so the task has no session. The same waiting Enter that stops a
    // listing above then yields 0.
    run(
        [](char *) {
            on_link();
            r = stopcheck();
            finish();
        },
        0);
    EXPECT_EQ(r, 0);
}

TEST_F(Termio, InputFileGivesItsNonEmptyLinesThenEnds)
{
    static std::vector<std::string> got;
    static int inkind = -1;
    static bool closed = false;
    static uint32_t rx = 0;
    got.clear();
    write_file("in.imp", "a\n\nb\n");
    run([](char *) {
        cursession->infile = s_fopen("in.imp", "srt");
        // The input kind to return to; get_line puts it back into curtask->inkind when the file
        // ends.
        cursession->savedin = IO_WINDOW;
        curtask->inkind = IO_FILE;
        char buf[80];
        while (get_line(buf, sizeof buf, 1))   // 0 at the end of the file
            got.push_back(buf);
        closed = cursession->infile == nullptr;
        inkind = curtask->inkind;
        rx = cursession->rxbytes;
        finish();
    });
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(inkind, IO_WINDOW);
    EXPECT_TRUE(closed);
    // Lines a and b count 2 each. The empty line between them is skipped and adds nothing,
    // otherwise the sum would be 5.
    EXPECT_EQ(rx, 4u) << "length + 1 per line read";
}

TEST_F(Termio, InputFileKeepsTheLineEndWithoutTheFlag)
{
    static std::string line;
    write_file("in.imp", "hello\r\n");
    run([](char *) {
        cursession->infile = s_fopen("in.imp", "srt");
        curtask->inkind = IO_FILE;
        char buf[80];
        // With the last argument 0 the line keeps its end, as a single LF although the file has CR
        // LF.
        get_line(buf, sizeof buf, 0);
        line = buf;
        finish();
    });
    EXPECT_EQ(line, "hello\n");
}

TEST_F(Termio, ReadingWithoutInputClosesTheOutputFile)
{
    static int r = -1, in = -1, out = -1;
    static std::string buf;
    run([](char *) {
        cursession->outfile = s_fopen("answer.txt", "swt");
        // Both directions are saved, because the read below ends the redirection and restores
        // input and output together.
        cursession->savedin = cursession->savedout = IO_WINDOW;
        curtask->outkind = IO_FILE;
        curtask->inkind = IO_NONE;
        putf("x\n");
        // Filled beforehand, so that the empty result proves get_line cleared the buffer and did
        // not just leave it alone.
        char line[20] = "junk";
        r = get_line(line, sizeof line, 1);
        buf = line;
        in = curtask->inkind;
        out = curtask->outkind;
        finish();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(buf, "");
    EXPECT_EQ(in, IO_WINDOW);
    EXPECT_EQ(out, IO_WINDOW);
    // The text mode of the file turns the LF into CR LF. The content can be compared because
    // get_line has closed the file.
    EXPECT_EQ(read_file("answer.txt"), "x\r\n");
}

TEST_F(Termio, LinkLinesAndBytesAreCounted)
{
    static std::string a, b;
    static uint32_t rx;
    static int c1, c2;
    l2fake_input(CH, "first\r\nsecond\rxy");
    run([](char *) {
        on_link();
        char buf[40];
        get_line(buf, 39, 1);
        a = buf;
        // The LF left over from the first line's CR LF must not show up here as an empty line.
        get_line(buf, 39, 1);
        b = buf;
        c1 = get_char();
        c2 = get_byte();
        rx = cursession->rxbytes;
        finish();
    });
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "second");
    EXPECT_EQ(c1, 'x');
    EXPECT_EQ(c2, 'y');
    // A line counts its length plus 1, whether it ended in CR LF or CR: 5 + 1 and 6 + 1. The two
    // single bytes x and y add 2.
    EXPECT_EQ(rx, 6u + 7u + 2u);
}

TEST_F(Termio, YesNoQuestions)
{
    struct Case {
        const char *reply;
        int result;
    };
    // Yes is accepted in several languages and in either case. Anything else, an empty reply
    // included, gives -1, so a caller can tell no from no answer.
    static const Case cases[] = {{"y\r", 1}, {"Ja\r", 1}, {"oui\r", 1}, {"n\r", 0}, {"no\r", 0},
                                 {"x\r", -1}, {"\r", -1}};
    for (const Case &c : cases) {
        static int r;
        l2fake_reset();
        l2fake_input(CH, c.reply);
        run([](char *) {
            on_link();
            // The percent sign has to come out as text; it must not be taken as the start of a
            // format.
            r = ask_yn("Erase 100%");
            finish();
        });
        EXPECT_EQ(r, c.result) << c.reply;
        EXPECT_EQ(sent(), "Erase 100% (Y/N)? \r") << c.reply;
        fresh_kernel();
    }
}

TEST_F(Termio, WatchedTrafficHonoursTheModeAndGivesUpWhenTheRingStaysFull)
{
    struct Case {
        char letter;
        int16_t userjob;
        const char *kept;   // what the ring gets from output "ab" and input line "c"
    };
    static const Case cases[] = {
        {0, 0, "abc\n"},  {'O', 0, "c\n"},  {'I', 0, "ab"},   {'R', 14, ""},
        {'R', 15, "abc\n"}, {'S', 13, ""}, {'D', 16, ""},   {'D', 14, "abc\n"},
    };
    for (const Case &c : cases) {
        static const Case *cur;
        static std::string ring;
        cur = &c;
        l2fake_reset();
        l2fake_input(CH, "c\r");
        run([](char *) {
            on_link();
            static monbuf m;
            m = monbuf{};
            m.watcher = 99;
            m.mode = cur->letter ? 1u << (cur->letter - 'A') : 0;
            cursession->userjob = cur->userjob;
            curtask->watch = &m;
            putf("ab");
            char buf[10];
            get_line(buf, 9, 1);
            // The buffer was cleared for this case, so writing began at 0 and wr is the length of
            // what was kept.
            ring.assign((const char *)m.ring, m.wr);
            // Detached before finish, so that nothing the ending task does can reach the buffer.
            curtask->watch = nullptr;
            finish();
        });
        EXPECT_EQ(ring, c.kept) << c.letter << c.userjob;
        fresh_kernel();
    }
    static int overflow;
    static uint32_t waited;
    run([](char *) {
        static monbuf m;
        m = monbuf{};
        m.watcher = 99;
        m.wr = MONRING - 1;   // full: nobody empties it
        curtask->watch = &m;
        uint32_t t0 = ticks();
        put_char('x');
        // put_char blocks while the ring is full, so the difference in ticks is the time it waited
        // before it gave the character up.
        waited = ticks() - t0;
        overflow = m.overflow;
        curtask->watch = nullptr;
        finish();
    });
    EXPECT_EQ(overflow, 1);
    // In whole numbers 21 * 282 / 55 is 107 ticks.
    EXPECT_GE(waited, 21u * 282 / 55) << "about 6 s of waiting before it gives up";
}

// The watcher's ring holds every line end of the watched link as one LF:
// output to a packet terminal (CR) or a telnet-style caller (CR LF), input
// lines ended by CR, LF, CR LF or CR NUL, read as lines (with and without
// their line end) or byte by byte.
TEST_F(Termio, WatchedLineEndsReachTheRingAsOneLfEach)
{
    struct Case {
        bool telnet;
        const char *eol;
        size_t eollen;
    };
    // The length is given separately because the last line end contains a NUL, where a length
    // taken from the C string would stop after the CR.
    static const Case cases[] = {
        {false, "\r", 1}, {true, "\n", 1}, {true, "\r\n", 2}, {true, "\r\0", 2},
    };
    for (const Case &c : cases) {
        static std::string ring;
        const std::string eol(c.eol, c.eollen);
        l2fake_reset();
        if (c.telnet)
            l2fake_telnet(CH);
        l2fake_input(CH, "c" + eol + "d" + eol + "y" + eol + "z" + eol);
        run([](char *) {
            on_link();
            static monbuf m;
            m = monbuf{};
            m.watcher = 99;
            curtask->watch = &m;
            putf("a\nb\n");
            char buf[10];
            get_line(buf, 9, 1);
            get_line(buf, 9, 0);   // "d\n": its own line end, no second one
            get_char();            // 'y'
            get_char();            // its line end
            // get_char has taken only the first byte of the line end. The LF or NUL of a two-byte
            // one has to go too, or the next get_line would not start at z.
            drop_lineend_rest();
            get_line(buf, 9, 1);
            putf("e\n");
            ring.assign((const char *)m.ring, m.wr);
            curtask->watch = nullptr;
            finish();
        });
        // Output and input share the ring in the order they happened, so the echo of the reads
        // stands between the two putf texts.
        EXPECT_EQ(ring, "a\nb\nc\nd\ny\nz\ne\n") << (c.telnet ? "telnet, input " : "packet, input ")
                                                    << testing::PrintToString(eol);
        fresh_kernel();
    }
}
} // namespace
