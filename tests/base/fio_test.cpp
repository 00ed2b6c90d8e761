// File-transfer objects in a session task on a fake link, as a terminal
// program at the other end would see them: short names, the text send with
// its limits, the text and AutoBIN receptions with each line end (long text
// lines kept whole, from a link and from a file), AutoBIN
// byte for byte both ways, and every refusal: no name, missing file, wrong
// check value, no room on the disk, a failing write, a task that dies. The
// language texts show their number ("[176]").
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "base/crc.h"
#include "base/fileutil.h"
#include "base/fio.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "platform/sysio.h"
#include "users/session_home.h"

namespace {
constexpr int CH = 7;
constexpr uint32_t LEAPDAY = 1709251198u;         // 2024-02-29 23:59:58 UTC
const std::string LEAPDOS = "585DBF7D";           // the same as DOS date and time

std::function<void()> body;

void trampoline(char *)
{
    curtask->channel = CH;
    curtask->inkind = curtask->outkind = IO_LINK;
    init_defaults();
    body();
    schedstop = 1;
}

// Every byte value once, in order.
std::string all_bytes()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s += (char)i;
    return s;
}

std::vector<std::string> temp_files()
{
    std::vector<std::string> v;
    if (DIR *d = opendir("temp")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

void set_mtime(const std::string &path, uint32_t t)
{
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

uint32_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint32_t)st.st_mtime : 0;
}

// The line ends of users' programs: packet terminals, telnet, netcat.
struct LineEnd {
    std::string name, bytes;
};
const LineEnd line_ends[] = {{"CR", "\r"}, {"CR LF", "\r\n"}, {"CR NUL", std::string("\r\0", 2)}, {"LF", "\n"}};

class Fio : public SessionHome {
protected:
    void SetUp() override
    {
        SessionHome::SetUp();
        disk_setfree(-1);
    }
    void TearDown() override
    {
        disk_setfree(-1);
        SessionHome::TearDown();
    }
    static void in_session(std::function<void()> fn)
    {
        body = std::move(fn);
        fresh_kernel();
        maintask_with(trampoline, "Test", TF_SESSION);
    }
    // What went out on the link since the last call (raw bytes).
    static std::string out()
    {
        static size_t taken;
        const std::string &all = l2fake_output(CH);
        if (taken > all.size())
            taken = 0;
        std::string s = all.substr(taken);
        taken = all.size();
        return s;
    }
    static void input(const std::string &bytes) { l2fake_input(CH, bytes); }

    // Whether the link reads a bare LF as a line end; before it does, the
    // cases with LF line ends cannot be tried.
    static bool lf_ends_lines()
    {
        static int known = -1;
        if (known < 0) {
            in_session([] {
                input("a\nb\r");
                char line[10];
                get_line(line, 9, 1);
                known = !strcmp(line, "a");
                if (known)
                    get_line(line, 9, 1);
            });
        }
        return known == 1;
    }

    // The user's program: sends `bytes` once the box has answered "#OK#", as
    // a terminal program waits for the answer before the file goes. The id of
    // its task; stop_sender ends it when it is still waiting.
    static int start_sender(const std::string &bytes)
    {
        static std::string later;
        static size_t from;
        later = bytes;
        from = l2fake_output(CH).size();
        return newtask(0, 0,
                       [](char *) {
                           if (wait_until([] { return l2fake_output(CH).find("#OK#", from) != std::string::npos; }))
                               l2fake_input(CH, later);
                       },
                       "Sender");
    }
    static void stop_sender(int id)
    {
        if (tasktab[id])
            killtask(id, 1);
    }

    static int send_file(fio &o, const char *path)
    {
        fio_setname(&o, path);
        return fio_send(&o);
    }
    static int receive_file(fio &o, const char *path)
    {
        fio_setname(&o, path);
        return fio_receive(&o);
    }
};
} // namespace

TEST(FioNames, ShortNameOfALongName)
{
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"notes.txt", "notes.txt"},
        {std::string(50, 'b'), std::string(50, 'b')},
        {std::string(56, 'a') + ".txt", std::string(46, 'a') + "~txt"},
        {std::string(60, 'c'), std::string(49, 'c') + "~"},
        {"x." + std::string(60, 'e'), "~" + std::string(49, 'e')},
        {"dir/sub/" + std::string(56, 'a') + ".txt", std::string(46, 'a') + "~txt"},
    };
    for (const Case &c : cases) {
        char out[FIO_SHORTMAX + 1];
        fio_shortname(c.name.c_str(), out);
        EXPECT_EQ(out, c.shown) << c.name;
    }
}

TEST_F(Fio, NamingLooksTheFileUp)
{
    mkdir("sub", 0755);
    write_text("sub/all.bin", all_bytes());
    set_mtime("sub/all.bin", LEAPDAY);
    in_session([] {
        fio_autobin b;
        fio_setname(&b, "sub\\all.bin");
        EXPECT_STREQ(b.st->path, "sub/all.bin");
        EXPECT_STREQ(b.st->dir, "sub");
        EXPECT_STREQ(b.st->shortname, "all.bin");
        EXPECT_EQ(b.st->exists, 1);
        EXPECT_EQ(b.st->size, 256u);
        EXPECT_EQ(b.st->mtime, LEAPDAY);
        EXPECT_EQ(b.st->dostime, 0x585DBF7Du);
        EXPECT_EQ(b.st->crc, 13308);
        fio_append(&b);
        fio_setname(&b, "");                   // nothing changes
        EXPECT_STREQ(b.st->path, "sub/all.bin");
        EXPECT_EQ(b.st->del, 1);
        fio_setname(&b, "/none");              // a new name clears the mark
        EXPECT_STREQ(b.st->dir, "/");
        EXPECT_EQ(b.st->exists, 0);
        EXPECT_EQ(b.st->del, 0);
        fio_setname(&b, "sub");                // a directory is no file
        EXPECT_EQ(b.st->exists, 0);
        fio_text t;                            // text objects compute no CRC
        fio_setname(&t, "sub/all.bin");
        EXPECT_EQ(t.st->crc, 0);
        EXPECT_EQ(t.st->size, 256u);
    });
}

TEST_F(Fio, RefusalsBeforeAnyTransfer)
{
    write_text("empty.bin", "");
    write_text("held.txt", "");
    static std::vector<std::string> outs;
    static std::vector<int> results;
    outs.clear();
    results.clear();
    in_session([] {
        out();
        auto note = [](int r) {
            results.push_back(r);
            outs.push_back(out());
        };
        {
            fio_text t;
            note(fio_send(&t));                                   // no name
            note(fio_receive(&t));
            note(send_file(t, "missing.txt"));
            note(send_file(t, std::string(200, 'n').c_str()));   // too long for a path: no name
            FILE *f = s_fopen("held.txt", "lwt");                 // another writer holds it
            note(send_file(t, "held.txt"));
            s_fclose(f);
        }
        fio_autobin b;
        note(send_file(b, "empty.bin"));
        fio *heap = fio_text_ctor(nullptr);
        note(fio_send(heap));
        fio_dtor(heap, 1);
    });
    const char *want[] = {"[171]", "[171]", "[170]", "[171]", "[172]", "[180]", "[171]"};
    ASSERT_EQ(outs.size(), std::size(want));
    for (size_t i = 0; i < outs.size(); i++) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_NE(outs[i].find(want[i]), std::string::npos) << i << ": " << outs[i];
    }
}

TEST_F(Fio, TextSendWithLimits)
{
    // Numbered lines of 10 characters: "0000 line" and a line end.
    std::string text;
    for (int i = 0; text.size() < 10000; i++) {
        char line[24];
        snprintf(line, sizeof line, "%04d line\n", i % 10000);
        text += line;
    }
    write_text("long.txt", text);
    write_text("short.txt", text.substr(0, 1500));
    write_text("crlf.txt", "one\r\ntwo\r\nno end");
    static std::string last, whole, first, ends;
    in_session([] {
        out();
        fio_text t;
        fio_setlines(&t, -2000);
        send_file(t, "long.txt");
        last = out();
        send_file(t, "short.txt");
        whole = out();
        fio_setlines(&t, 2000);
        send_file(t, "long.txt");
        first = out();
        fio_setlines(&t, 0);
        send_file(t, "crlf.txt");
        ends = out();
    });
    // The first line that begins within the last 2000 characters, to the end.
    size_t from = text.find('\n', text.size() - 2000 - 1) + 1;
    std::string want = text.substr(from);
    for (char &c : want)
        if (c == '\n')
            c = '\r';
    EXPECT_EQ(last, want);
    EXPECT_EQ(last.size(), 2000u);
    EXPECT_EQ(whole.size(), 1500u);
    // The first 2000 characters and the rest of their line.
    EXPECT_EQ(first.size(), 2010u);
    EXPECT_EQ(first.substr(2000), "0200 line\r");
    EXPECT_EQ(ends, "one\rtwo\rno end\r");
}

TEST_F(Fio, TextSendStopsAtEnterAndDeletesAMarkedFile)
{
    write_text("output.txt", std::string(5000, 'x') + "\n");
    static std::string sent;
    in_session([] {
        out();
        input("\r");   // the user presses Enter while the file goes out
        fio_text t;
        fio_setname(&t, "output.txt");
        fio_append(&t);
        fio_send(&t);
        sent = out();
    });
    EXPECT_NE(sent.find("[156]"), std::string::npos);
    EXPECT_LT(sent.size(), 100u);
    EXPECT_EQ(mtime_of("output.txt"), 0u);
}

TEST_F(Fio, TextReceptionWithEachLineEnd)
{
    bool lf = lf_ends_lines();
    for (const LineEnd &e : line_ends) {
        if (!lf && e.name == "LF")
            continue;
        SCOPED_TRACE(e.name);
        const std::string &end = e.bytes;
        write_text("old.txt", "before\r\n");
        static std::string in, got, next;
        static std::vector<int> r;
        r.clear();
        // The text ends at the Ctrl-Z: "def" is part of its line and is never
        // taken as a command; the next line is.
        in = "first" + end + "a;b" + end + end + "abc\x1a" "def" + end + "NEXT" + end;
        in_session([] {
            out();
            input(in);
            fio_text t;
            r.push_back(receive_file(t, "old.txt"));
            got = out();
            char line[20];
            get_line(line, 19, 1);
            next = line;
        });
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(read_file("old.txt"), "first\r\na;b\r\n\r\nabc\r\n");
        EXPECT_TRUE(in_order(got, {"[173]", "[175]", "[179]"})) << got;
        EXPECT_EQ(next, "NEXT");
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(Fio, TextReceptionEndsAtSlashEx)
{
    struct Case {
        std::string in, file, text;
    } cases[] = {
        {"one\r/Ex\rNEXT\r", "one\r\n", "[179]"},
        {"/ex\rNEXT\r", "", "[176]"},              // nothing: no file
        {"\x1a\rNEXT\r", "", "[176]"},
    };
    for (const Case &c : cases) {
        unlink("new.txt");
        static std::string in, got, next;
        in = c.in;
        in_session([] {
            out();
            input(in);
            fio_text t;
            fio_setname(&t, "new.txt");
            fio_receive(&t);
            got = out();
            char line[20];
            get_line(line, 19, 1);
            next = line;
        });
        EXPECT_EQ(read_file("new.txt"), c.file) << c.in;
        EXPECT_EQ(mtime_of("new.txt") != 0, !c.file.empty()) << c.in;
        EXPECT_NE(got.find(c.text), std::string::npos) << got;
        EXPECT_EQ(got.find("[173]"), std::string::npos) << got;
        EXPECT_EQ(next, "NEXT");
        EXPECT_TRUE(temp_files().empty());
    }
}

// A link that goes down before "/EX" leaves the old file as it was and no
// part of the new one; the reception ends instead of waiting for an end.
TEST_F(Fio, TextReceptionCutByTheLinkKeepsTheOldFile)
{
    write_text("old.txt", "before\r\n");
    static int r;
    in_session([] {
        out();
        input("first\rsecond\r");
        l2fake_drop(CH);
        fio_text t;
        r = receive_file(t, "old.txt");
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_file("old.txt"), "before\r\n");
    EXPECT_TRUE(temp_files().empty());
}

// Lines longer than one read (299 characters), one of exactly that length
// and one a character shorter are stored as they came, from the link with
// each line end and from an input file.
TEST_F(Fio, TextReceptionKeepsLongLines)
{
    static const std::string lines[] = {std::string(700, 'a'), std::string(299, 'b'), std::string(298, 'c'),
                                        std::string(300, 'd') + "\x1a" "e"};
    static std::string in;
    std::string want;
    for (const std::string &l : lines)
        want += l.substr(0, l.find('\x1a')) + "\r\n";
    bool lf = lf_ends_lines();
    for (const LineEnd &e : line_ends) {
        if (!lf && e.name == "LF")
            continue;
        SCOPED_TRACE(e.name);
        in.clear();
        for (const std::string &l : lines)
            in += l + e.bytes;
        unlink("long.txt");
        in_session([] {
            input(in);
            fio_text t;
            EXPECT_EQ(receive_file(t, "long.txt"), 1);
        });
        EXPECT_EQ(read_file("long.txt"), want);
    }
    // The same lines from a file, read as text and as bytes (CR LF); its
    // lines of 298 and 299 characters fill the reader's buffer to the brim.
    for (const char *mode : {"lrt", "lrb"}) {
        SCOPED_TRACE(mode);
        static const char *m;
        m = mode;
        in.clear();
        for (const std::string &l : lines)
            in += l + (strcmp(mode, "lrb") ? "\n" : "\r\n");
        write_text("in.txt", in);
        unlink("long.txt");
        in_session([] {
            session_t *s = cursession;
            s->infile = s_fopen("in.txt", m);
            ASSERT_NE(s->infile, nullptr);
            s->savedin = (uint8_t)curtask->inkind;
            curtask->inkind = IO_FILE;
            fio_text t;
            EXPECT_EQ(receive_file(t, "long.txt"), 1);
            if (curtask->inkind == IO_FILE) {
                s_fclose(s->infile);
                s->infile = nullptr;
                curtask->inkind = s->savedin;
            }
        });
        EXPECT_EQ(read_file("long.txt"), want);
    }
}

TEST_F(Fio, AutobinSendsEveryByteAsItIs)
{
    write_text("all.bin", all_bytes());
    set_mtime("all.bin", LEAPDAY);
    static std::string sent;
    in_session([] {
        out();
        fio_autobin b;
        fio_setname(&b, "all.bin");
        fio_append(&b);
        fio_send(&b);
        sent = out();
    });
    std::string head = "#BIN#256#|13308#$" + LEAPDOS + "#all.bin\r";
    ASSERT_EQ(sent.substr(0, head.size()), head);
    EXPECT_EQ(sent.substr(head.size(), 256), all_bytes());
    EXPECT_EQ(sent.substr(head.size() + 256, 25), "\rBIN-TX OK (13308/33FCh, ");
    EXPECT_EQ(sent.substr(sent.size() - 8), " bit/s)\r");
    EXPECT_EQ(mtime_of("all.bin"), 0u);   // marked: deleted once sent
}

TEST_F(Fio, AutobinReceptionWithEachLineEnd)
{
    bool lf = lf_ends_lines();
    for (const LineEnd &e : line_ends) {
        if (!lf && e.name == "LF")
            continue;
        SCOPED_TRACE(e.name);
        write_text("up.bin", "v1");
        static std::string in, later, got, next;
        // An empty line first: the header is the first line that is not empty.
        in = e.bytes + "#BIN#256#|13308#$" + LEAPDOS + "#x.bin" + e.bytes;
        later = all_bytes() + "NEXT" + e.bytes;
        in_session([] {
            out();
            input(in);
            int sender = start_sender(later);
            fio_autobin b;
            EXPECT_EQ(receive_file(b, "up.bin"), 1);
            stop_sender(sender);
            got = out();
            char line[20];
            get_line(line, 19, 1);
            next = line;
        });
        EXPECT_EQ(read_file("up.bin"), all_bytes());
        EXPECT_EQ(mtime_of("up.bin"), LEAPDAY);
        EXPECT_TRUE(in_order(got, {"[173]", "[175]", "#OK#\r", "\rBIN-RX OK (13308/33FCh, "})) << got;
        EXPECT_EQ(next, "NEXT");
        EXPECT_TRUE(temp_files().empty());
        EXPECT_EQ(mtime_of("up.bak"), 0u);
    }
}

TEST_F(Fio, AutobinReceptionRefusals)
{
    struct Case {
        const char *what;
        std::string in;
        int64_t freekb;        // free space reported, -1 the real one
        const char *target;
        std::vector<std::string> said;
        std::string after;     // the target afterwards ("v1": kept)
    } cases[] = {
        {"check value differs", "#BIN#5#|41830#$" + LEAPDOS + "#x\r12345", -1, "up.bin", {"#OK#\r", "[181]"}, "v1"},
        {"no check value", "#BIN#5#$" + LEAPDOS + "#x\r12345", -1, "up.bin", {"#OK#\r", "BIN-RX OK (41831/A367h"},
         "12345"},
        {"no header", "hello\r", -1, "up.bin", {"[176]"}, "v1"},
        {"nothing announced", "#BIN#0#|00000#$" + LEAPDOS + "#x\r", -1, "up.bin", {"#OK#\r", "[176]"}, "v1"},
        {"disk short", "#BIN#1500000#|00000#$" + LEAPDOS + "#big\r", 2000, "new.bin", {"#NO#disk full\r", "[176]"}, ""},
        {"over 32 bits", "#BIN#4294967296#|00000#x\r", -1, "new.bin", {"#NO#disk full\r", "[176]"}, ""},
        {"target is a directory", "#BIN#5#|41831#x\r12345", -1, "temp", {"#OK#\r", "BIN-RX OK", "[177]"}, ""},
        {"target in no directory", "#BIN#5#|41831#x\r12345", -1, "nodir/x.bin", {"#OK#\r", "BIN-RX OK", "[178]"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text("up.bin", "v1");
        unlink("new.bin");
        disk_setfree(c.freekb);
        static const Case *now;
        static std::string got, next;
        now = &c;
        in_session([] {
            out();
            input(now->in + "NEXT\r");
            fio_autobin b;
            receive_file(b, now->target);
            got = out();
            char line[20];
            get_line(line, 19, 1);
            next = line;
        });
        EXPECT_TRUE(in_order(got, c.said)) << got;
        if (c.said[0] != "#OK#\r") {
            EXPECT_EQ(got.find("#OK#"), std::string::npos) << got;
        }
        if (std::string(c.target) != "temp") {
            EXPECT_EQ(read_file(c.target), c.after);
        }
        if (c.after == "12345") {
            EXPECT_EQ(mtime_of(c.target), LEAPDAY);
        }
        EXPECT_EQ(next, "NEXT");
        EXPECT_TRUE(temp_files().empty());
    }
}

TEST_F(Fio, AutobinTimeThatIsNoDateLeavesTheReceptionTime)
{
    static std::string got;
    in_session([] {
        out();
        input("#BIN#5#|41831#$585DFF7D#x\r12345");   // 31 o'clock
        fio_autobin b;
        receive_file(b, "up.bin");
        got = out();
    });
    EXPECT_EQ(read_file("up.bin"), "12345");
    EXPECT_GT(mtime_of("up.bin"), LEAPDAY);
}

TEST_F(Fio, AutobinWriteThatFailsDropsTheRestOfTheBytes)
{
    // The file system refuses to grow a file beyond 4 kB.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = {4096, old.rlim_max};
    auto oldsig = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    static std::string got, next;
    in_session([] {
        out();
        input("#BIN#20000#x\r" + std::string(20000, 'q') + "NEXT\r");
        fio_autobin b;
        EXPECT_EQ(receive_file(b, "big.bin"), 0);
        got = out();
        char line[20];
        get_line(line, 19, 1);
        next = line;
    });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldsig);
    EXPECT_TRUE(in_order(got, {"#OK#\r", "[176]"})) << got;
    EXPECT_EQ(got.find("BIN-RX OK"), std::string::npos);
    EXPECT_EQ(next, "NEXT");
    EXPECT_EQ(mtime_of("big.bin"), 0u);
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(Fio, ReceptionOfATaskThatDiesLeavesNothing)
{
    write_text("up.bin", "v1");
    static bool waited;
    maintask_with(
        [](char *) {
            init_defaults();
            int id = newtask(TF_SESSION, CH,
                             [](char *) {
                                 curtask->inkind = curtask->outkind = IO_LINK;
                                 fio_autobin b;
                                 receive_file(b, "up.bin");
                             },
                             "Upload");
            l2fake_input(CH, "#BIN#100#|00000#x\r12345");
            waited = SessionHome::wait_until([] { return l2fake_output(CH).find("#OK#") != std::string::npos; });
            wdelay(300);
            killtask(id, 1);
            SessionHome::wait_until([id] { return !tasktab[id]; });
            schedstop = 1;
        },
        "Test", 0);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_EQ(read_file("up.bin"), "v1");
}
