// Storing a message: a session with its header fields set reads the text from
// an input file, as a user, an import, a forward partner or a forward-file
// import would send it; what lands in the board (file, index line, check list,
// BID) is read back. The crash tests run the store in a child process, kill
// it at the worst moments, and start again.
#include "store/store_fixture.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/crc.h"
#include "base/datetime.h"
#include "kernel/sema.h"
#include "base/utils.h"
#include "kernel/startup.h"
#include "link/l2fake.h"
#include "link/termio.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/bid.h"
#include "store/msgfile.h"
#include "store/savemail.h"

namespace {
// A message as the accept decision hands it over.
struct mail {
    std::string to = "NEWS", from = "DL1ABC", at, bid = "ABC1DL1ABC", subject = "Test";
    char type = 'B';
    int fwdmode = 0;
    std::string uplink = "Test", call;
    int sysop = 0;
    std::string input;
};

const features_t &filefwd_features()
{
    static const features_t set = [] {
        features_t s = test_features();
        s.filefwd = true;
        return s;
    }();
    return set;
}

// The message files (7-character names) and work files of a board directory.
std::vector<std::string> board_files(const std::string &dir)
{
    std::vector<std::string> v;
    std::vector<pf_dirent> entries;
    pf_listdir(dir.c_str(), entries);
    for (auto &e : entries)
        if (e.name != "list.qvl" && e.name != "list.bak")
            v.push_back(e.name);
    return v;
}

std::string screen;   // what the session printed during the last store

// Stores one message in the running session; the new list.qvl line count.
size_t drive(const mail &m)
{
    session_t *s = cursession;
    setfield(s->to, m.to.c_str());
    setfield(s->toboard, m.to.c_str());
    setfield(s->from, m.from.c_str());
    setfield(s->at, m.at.c_str());
    setfield(s->bid, m.bid.c_str());
    setfield(s->subject, m.subject.c_str());
    setfield(s->call, (m.call.empty() ? m.from : m.call).c_str());
    setfield(s->uplink, m.uplink.c_str());
    s->fwdby[0] = 0;
    s->fwdlist[0] = 0;
    s->type = m.type;
    s->hold = s->prop = s->rep = s->cont = s->erase = '!';
    memset(s->flagpad, '!', sizeof s->flagpad);
    s->lifetime = 0;
    s->fwdmode = (int16_t)m.fwdmode;
    s->sysop = (uint8_t)m.sysop;
    lookupboard(m.to.c_str(), 1);
    make_dirs(s->boarddir);
    put_file("in.txt", m.input);
    s->infile = fopen("in.txt", "rb");
    s->savedin = (uint8_t)curtask->inkind;
    curtask->inkind = IO_FILE;
    screen_take();
    savemail();
    screen = screen_take();
    if (curtask->inkind == IO_FILE) {
        if (s->infile)
            fclose(s->infile);
        s->infile = nullptr;
        curtask->inkind = s->savedin;
    }
    return read_file("info/news/list.qvl").size() / LISTLEN;
}

std::string newest_file(const std::string &dir)
{
    std::vector<std::string> f = dirsort(dir.c_str(), 0);
    return f.empty() ? "" : str_lower(dir + "/" + f.back());
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && !text.compare(text.size() - tail.size(), tail.size(), tail);
}

listentry last_entry(const std::string &list)
{
    std::string l = read_file(list);
    listentry e{};
    if (l.size() >= LISTLEN)
        memcpy(&e, l.data() + l.size() - LISTLEN, LISTLEN);
    return e;
}

class SaveMail : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        homedir = dir;
        uniqname_reset();
        newbid_reset();
        m_filter_limit = 60;
        savemail_crash_hook = nullptr;
    }
    void TearDown() override
    {
        features = &test_features();
        savemail_crash_hook = nullptr;
        TaskTest::TearDown();
    }
    // Runs body in a session task of a box with the board NEWS and its BIDs.
    static inline std::function<void()> body;
    static void in_box(std::function<void()> b)
    {
        body = std::move(b);
        run([](char *) {
            init_defaults();
            store_setup();
            strcpy(cfg.boxaddress, "DB0TST.#BAY.DEU.EU");
            cfg.defswaplf = 3;
            cfg.disable = 0;
            screen_open();
            put_file("bulletin.qvl", "news 20 5\r\n");
            make_dirs("info/news");
            readtree("info");
            bidinit(1);
            body();
            finish();
        });
    }
};

// --- end marks ----------------------------------------------------------------------------------
struct EndCase {
    const char *name;
    int fwdmode;
    const char *uplink;
    const char *input;
    const char *body;   // the stored text's end, CR LF on disk; null: nothing stored
    int lines;
};

const EndCase end_cases[] = {
    {"user ***end keeps the words", 0, "Test", "bye ***End\nmore\n", "\r\nbye \r\n", 1},
    {"user /ex ends", 0, "Test", "line\n/ex\nafter\n", "\r\nline\r\n", 1},
    {"user nnnn at the line end", 0, "Test", "some words nnnn\nafter\n", "\r\nsome words \r\n", 1},
    {"user Ctrl-Z inside a line", 0, "Test", "one\ntw\x1ao\n", "\r\none\r\ntw\r\n", 2},
    {"user end of input", 0, "Test", "one\ntwo\n", "\r\none\r\ntwo\r\n", 2},
    {"import keeps abc nnnn", 0, "Import", "abc nnnn\n/ex\nnnnn\nrest\n", "\r\nabc nnnn\r\n/ex\r\n", 2},
    {"partner only at Ctrl-Z", 1, "Test", "a nnnn\n/ex\nlast\x1a gone\n", "a nnnn\r\n/ex\r\nlast\r\n", 3},
    {"partner at the end of input", 1, "Test", "x ***end\ny\n", "x ***end\r\ny\r\n", 2},
    {"file import at /EX", 3, "Test", "one\n/ex\n/EX\ntwo\n", "one\r\n/ex\r\n", 2},
    {"file import at Ctrl-Z", 3, "Test", "one\n\x1a", "one\r\n", 1},
    {"empty lines stay", 0, "Test", "a\n\nb\n/ex\n", "\r\na\r\n\r\nb\r\n", 3},
    {"//e loses its meaning", 0, "Test", "//e x\n/ex\n", "\r\n\\/e x\r\n", 1},
    {"#BIN# that is no binary", 0, "Test", "#BIN#x\n/ex\n", "\r\n #BIN#x\r\n", 1},
    {"user /ab abandons", 0, "Test", "text\n/AB\nmore\n", nullptr, 0},
    {"user Ctrl-X abandons", 0, "Import", "text\nab\x18\n", nullptr, 0},
    {"empty body", 0, "Test", "/ex\n", nullptr, 0},
};

TEST_F(SaveMail, EndMarksAbortsAndLineCounts)
{
    features = &filefwd_features();
    in_box([] {
        for (const EndCase &c : end_cases) {
            SCOPED_TRACE(c.name);
            size_t before = read_file("info/news/list.qvl").size() / LISTLEN;
            mail m;
            m.fwdmode = c.fwdmode;
            m.uplink = c.uplink;
            m.call = c.fwdmode ? "DB0PAR" : "";
            m.bid = std::string("E") + std::to_string(before) + "X" + std::to_string(uniqname(0)[6]);
            m.input = c.input;
            size_t after = drive(m);
            if (!c.body) {
                EXPECT_EQ(after, before);
                EXPECT_NE(screen.find("Message not stored."), std::string::npos);
                EXPECT_EQ(bidseek(m.bid.c_str()), nullptr);
                continue;
            }
            ASSERT_EQ(after, before + 1);
            std::string text = read_file(newest_file("info/news"));
            EXPECT_TRUE(ends_with(text, c.body)) << text;
            EXPECT_EQ(cursession->lines, c.lines);
            if (!c.fwdmode) {
                EXPECT_NE(screen.find("stored."), std::string::npos) << screen;
            }
        }
        // Nothing but messages and their index: no work file stays.
        for (const std::string &f : board_files("info/news"))
            EXPECT_EQ(f.size(), 7u) << f;
        EXPECT_EQ(read_file("savemail.qvl"), "");   // no store in progress
    });
}

// --- binary parts ------------------------------------------------------------------------------
TEST_F(SaveMail, BinaryUploadAndCrcError)
{
    in_box([] {
        std::string bytes;
        for (int i = 0; i < 256; i++)
            bytes += (char)i;
        crc16a crc;
        crc.addblock(bytes.data(), 256);
        char head[40];
        snprintf(head, sizeof head, "#BIN#256#|%u", crc.crc);
        mail m;
        m.input = std::string("intro\n") + head + "\n" + bytes;
        ASSERT_EQ(drive(m), 1u);
        EXPECT_NE(screen.find("#OK#"), std::string::npos);
        EXPECT_NE(screen.find("BIN-RX OK"), std::string::npos) << screen;
        EXPECT_NE(screen.find("256 Bytes, "), std::string::npos) << screen;
        listentry e = last_entry("info/news/list.qvl");
        EXPECT_EQ(e.flags[4], 'B');
        EXPECT_EQ(std::string(e.subject, 6), "(BIN) ");
        std::string path = newest_file("info/news");
        setfield(cursession->mailpath, path.c_str());
        ASSERT_EQ(parse_headerline(), 1);
        uint32_t at = cursession->binstart;
        std::string text = read_file(path);
        ASSERT_EQ(text.size(), at + 80 + 256);
        std::string rec = std::string(head) + "\n";
        EXPECT_EQ(text.substr(at, rec.size()), rec);
        EXPECT_EQ(text.substr(at + rec.size(), 80 - rec.size()), std::string(80 - rec.size(), '\0'));
        EXPECT_EQ(text.substr(at + 80), bytes);
        EXPECT_TRUE(ends_with(text.substr(0, at), "intro\r\n"));

        // A wrong CRC stores nothing.
        snprintf(head, sizeof head, "#BIN#256#|%u", (unsigned)(crc.crc ^ 1));
        m.bid = "BIN2DL1ABC";
        m.input = std::string("intro\n") + head + "\n" + bytes;
        EXPECT_EQ(drive(m), 1u);
        EXPECT_NE(screen.find("\nCRC-Error\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Message not stored."), std::string::npos);
        EXPECT_EQ(bidseek("BIN2DL1ABC"), nullptr);
        EXPECT_EQ(board_files("info/news").size(), 1u);
    });
}

TEST_F(SaveMail, WhatTheDiskDoesNotTakeWholeIsNotStored)
{
    // A full disk, here a file size limit: a text and a binary part longer
    // than the limit are not stored, and the user is told so.
    in_box([] {
        std::string part(6000, 'b');
        crc16a crc;
        crc.addblock(part.data(), (uint16_t)part.size());
        char head[40];
        snprintf(head, sizeof head, "#BIN#%zu#|%u", part.size(), crc.crc);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto oldsig = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        mail text, binary;
        text.bid = "FULL1DL1ABC";
        text.input = std::string(6000, 't') + "\n/ex\n";
        binary.bid = "FULL2DL1ABC";
        binary.input = std::string("intro\n") + head + "\n" + part;
        size_t after_text = drive(text);
        std::string told_text = screen;
        size_t after_binary = drive(binary);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldsig);
        EXPECT_EQ(after_text, 0u);
        EXPECT_NE(told_text.find("Message not stored."), std::string::npos) << told_text;
        EXPECT_EQ(after_binary, 0u);
        EXPECT_NE(screen.find("Message not stored."), std::string::npos) << screen;
        EXPECT_EQ(bidseek("FULL1DL1ABC"), nullptr);
        EXPECT_EQ(bidseek("FULL2DL1ABC"), nullptr);
        EXPECT_TRUE(board_files("info/news").empty());
    });
}

TEST_F(SaveMail, AMessageWhoseBidTheDiskDoesNotTakeIsNotStored)
{
    // The file and its list line are written, the BID's slot is not (a full
    // disk, here a file size limit below the slot's place in bidh2.qvl): the
    // list line is taken back, the file deleted, the user told.
    in_box([] {
        mail m;
        m.bid = "FULL3DL1ABC";
        m.input = "a short text\n/ex\n";
        constexpr long LIMIT = 8192;
        ASSERT_GE(strcrc(m.bid.c_str()) * 4L, LIMIT) << "the BID's slot lies beyond the limit";
        size_t bids = read_file("bids2.qvl").size();
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto oldsig = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = LIMIT;
        setrlimit(RLIMIT_FSIZE, &small);
        size_t lines = drive(m);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldsig);
        EXPECT_EQ(lines, 0u);
        EXPECT_NE(screen.find("Message not stored."), std::string::npos) << screen;
        EXPECT_EQ(bidseek(m.bid.c_str()), nullptr);
        EXPECT_EQ(read_file("bids2.qvl").size(), bids) << "no record left of it";
        EXPECT_TRUE(board_files("info/news").empty());
        // With room again it is stored.
        EXPECT_EQ(drive(m), 1u);
        EXPECT_NE(bidseek(m.bid.c_str()), nullptr);
    });
}

TEST_F(SaveMail, ThePartOfAMailReadAndDroppedTouchesNoFile)
{
    // A mail that is not stored is still read to its end, binary part and
    // all: the part goes nowhere, least of all into the mail stored last,
    // which the session's message path still names.
    in_box([] {
        mail m;
        m.input = "first\n/ex\n";
        ASSERT_EQ(drive(m), 1u);
        std::string path = newest_file("info/news");
        std::string before = read_file(path);
        setfield(cursession->mailpath, path.c_str());
        put_file("in.txt", "intro\n#BIN#5#|00000\nhello");
        cursession->infile = fopen("in.txt", "rb");
        cursession->savedin = (uint8_t)curtask->inkind;
        curtask->inkind = IO_FILE;
        writetext(nullptr);
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(curtask->inkind, cursession->savedin) << "the input is given back";
    });
}

TEST_F(SaveMail, AttachBySysop)
{
    in_box([] {
        put_file("data.bin", std::string("\x01\x02\x03\xff", 4));
        mail m;
        m.sysop = 1;
        m.input = ".attach /nowhere/missing.bin\n.attach \n";
        EXPECT_EQ(drive(m), 0u);   // two empty lines: an empty body
        EXPECT_NE(screen.find("File /nowhere/missing.bin not found."), std::string::npos) << screen;
        EXPECT_NE(screen.find("\".attach\" without a filename is not working."), std::string::npos);
        m.bid = "ATT2DL1ABC";
        m.input = "see:\n.attach " + std::string(get_current_dir_name()) + "/data.bin\n";
        ASSERT_EQ(drive(m), 1u);
        EXPECT_NE(screen.find("BIN-RX OK"), std::string::npos) << screen;
        std::string text = read_file(newest_file("info/news"));
        EXPECT_TRUE(ends_with(text, std::string("\x01\x02\x03\xff", 4)));
        EXPECT_NE(text.find("#data.bin\n"), std::string::npos);
    });
}

// --- mail from partners: R: lines and the header check ------------------------------------------
TEST_F(SaveMail, PartnerLoopAndHeaderSwap)
{
    in_box([] {
        mail m;
        m.fwdmode = 1;
        m.call = "DB0PAR";
        m.bid = "LOOP1DB0XX";
        m.input = "R:250101/1200Z @:DB0PAR.#BAY.DEU.EU\nR:250101/1100z @:DB0TST.#BAY.DEU.EU\n\nbody\n";
        EXPECT_EQ(drive(m), 0u);
        EXPECT_NE(syslog_all().find("loop DL1ABC>NEWS@ $LOOP1DB0XX"), std::string::npos) << syslog_all();
        EXPECT_EQ(bidseek("LOOP1DB0XX"), nullptr);

        // Another box's time stamp is no loop.
        m.bid = "NOLOOPDB0XX";
        m.input = "R:250101/1200Z @:DB0PAR.#BAY.DEU.EU\nR:250101/1100Z @:DB0TST.#BAY.DEU.EU\n\nbody\n";
        EXPECT_EQ(drive(m), 1u);
        EXPECT_EQ(std::string(last_entry("info/news/list.qvl").lifetime, 3), " 20");

        // The header names another sender: stored with the swap lifetime and logged.
        m.bid = "SWAP1DB0XX";
        m.input = "R:250101/1200Z @:DB0PAR.#BAY.DEU.EU LT:030\nFrom: DL9XX\nTo: NEWS\n\nbody\n";
        EXPECT_EQ(drive(m), 2u);
        listentry e = last_entry("info/news/list.qvl");
        EXPECT_EQ(std::string(e.lifetime, 3), "  3");
        EXPECT_EQ(cursession->lines, 4);   // from the first line after the R: lines
        std::string swap = read_file("trace/swap.qvl");
        EXPECT_NE(swap.find("DL1ABC>NEWS    @~       $SWAP1DB0XX   from: DL9XX"), std::string::npos) << swap;
        EXPECT_EQ(count_of(swap, "\n"), 1);
    });
}

// --- the sysop's filter ------------------------------------------------------------------------
struct FilterCase {
    const char *name;
    const char *setting;   // m_filter
    const char *script;    // written as flt.sh, null none
    bool stored;
    char hold;
    bool ran;
};

const FilterCase filter_cases[] = {
    {"exit 2 holds", "./flt.sh", "echo \"$#:$1\" > args.txt\nexit 2\n", true, 'M', true},
    {"exit 1 drops", "./flt.sh", "echo \"$#:$1\" > args.txt\nexit 1\n", false, 0, true},
    {"exit 0 keeps", "./flt.sh", "echo \"$#:$1\" > args.txt\nexit 0\n", true, '!', true},
    {"OFF runs nothing", "OFF", "echo \"$#:$1\" > args.txt\nexit 1\n", true, '!', false},
    {"missing program", "./none.sh", nullptr, true, '!', false},
    {"killed at the limit", "./flt.sh", "echo \"$#:$1\" > args.txt\nexec sleep 30\n", true, '!', true},
};

TEST_F(SaveMail, FilterByArgumentVector)
{
    in_box([] {
        m_filter_limit = 1;
        int n = 0;
        for (const FilterCase &c : filter_cases) {
            SCOPED_TRACE(c.name);
            unlink("args.txt");
            unlink("flt.sh");
            if (c.script) {
                put_file("flt.sh", std::string("#!/bin/sh\n") + c.script);
                chmod("flt.sh", 0755);
            }
            setfield(cfg.m_filter, c.setting);
            size_t before = read_file("info/news/list.qvl").size() / LISTLEN;
            mail m;
            m.bid = "FLT" + std::to_string(n++) + "DL1ABC";
            m.input = "filtered (text) <x> & y\n/ex\n";
            uint64_t started = mono_ms();
            size_t after = drive(m);
            EXPECT_LT(mono_ms() - started, 10000u);
            EXPECT_EQ(after, before + (c.stored ? 1 : 0));
            EXPECT_EQ(bidseek(m.bid.c_str()) != nullptr, c.stored);
            if (c.stored) {
                EXPECT_EQ(last_entry("info/news/list.qvl").flags[1], c.hold);
            }
            if (c.ran) {
                std::string args = read_file("args.txt");
                EXPECT_EQ(args.substr(0, 12), "1:info/news/") << args;
                EXPECT_EQ(args.size(), 12u + 7 + 3 + 1) << args;   // the message's work name
            } else
                EXPECT_FALSE(exists("args.txt"));
            for (const std::string &f : board_files("info/news"))
                EXPECT_EQ(f.size(), 7u) << f;
        }
        EXPECT_NE(syslog_all().find("m_filter './none.sh' not found!"), std::string::npos);
        EXPECT_NE(read_file("trace/m_filter.qvl").find("./flt.sh info/news/"), std::string::npos);
    });
    EXPECT_EQ(children_of_ours(), 0);
}

// --- counts ---------------------------------------------------------------------------------------
// A message longer than the index fields can count: the user is told the
// whole count; the index line and the header keep their width and hold the
// largest count they can (16383 lines), never the low bits of the real one.
TEST_F(SaveMail, LongMessageIsCountedInFullAndCappedInItsFields)
{
    in_box([] {
        mail m;
        m.bid = "LONG1DL1ABC";
        std::string text;
        for (int i = 0; i < 70000; i++)
            text += "x\n";
        m.input = text + "/ex\n";
        ASSERT_EQ(drive(m), 1u);
        EXPECT_EQ(cursession->lines, 70000u);
        EXPECT_NE(screen.find("70000-line message"), std::string::npos) << screen;
        const std::string most = dezasc(16383, 2);
        listentry e = last_entry("info/news/list.qvl");
        EXPECT_EQ(std::string(e.lines, 2), most);
        std::string head = read_file(newest_file("info/news"));
        size_t pct = head.find(" %");
        ASSERT_NE(pct, std::string::npos);
        EXPECT_EQ(head.substr(pct + 2, 2), most) << head.substr(0, 120);
    });
}

// --- names given once -----------------------------------------------------------------------------
// The clock stands still, so every store after a restart (a forgotten name
// counter) asks for the names already given.
TEST_F(SaveMail, NamesInUseAreSkippedAndNoFileIsReplaced)
{
    clock_fake_host(1741262400);   // 6 March 2025, 12:00
    pc_setclock(1741262400);
    in_box([] {
        auto store = [](const std::string &bid, const std::string &text) {
            mail m;
            m.bid = bid;
            m.input = text + "\n/ex\n";
            drive(m);
            return std::string(cursession->mailfile);
        };
        std::string a = store("NAME1DL1ABC", "first");
        uniqname_reset();
        std::string b = store("NAME2DL1ABC", "second");
        EXPECT_NE(b, a);                          // the file of a is there
        unlink(("info/news/" + str_lower(b)).c_str());
        uniqname_reset();
        std::string c = store("NAME3DL1ABC", "third");
        EXPECT_NE(c, a);
        EXPECT_NE(c, b);                          // b has an index line without file
        EXPECT_GT(c, b);

        // A file that appears under the name while the text is written
        // stays; the message takes the next name.
        put_file("flt.sh", "#!/bin/sh\nprintf older > \"${1%.sv}\"\nexit 0\n");
        chmod("flt.sh", 0755);
        setfield(cfg.m_filter, "./flt.sh");
        std::string d = store("NAME4DL1ABC", "fourth");
        setfield(cfg.m_filter, "OFF");
        EXPECT_GT(d, c);
        std::vector<std::string> files = dirsort("info/news", 0);
        ASSERT_EQ(files.size(), 4u);
        EXPECT_EQ(files[3], d);
        EXPECT_EQ(read_file("info/news/" + str_lower(files[2])), "older");
        EXPECT_NE(read_file("info/news/" + str_lower(d)).find("fourth"), std::string::npos);
        EXPECT_EQ(std::string(bidseek("NAME4DL1ABC")), "NEWS/" + d);
        // Every index line names a file of its own.
        std::string list = read_file("info/news/list.qvl");
        std::set<std::string> named;
        for (size_t at = 0; at + LISTLEN <= list.size(); at += LISTLEN)
            named.insert(list.substr(at, 7));
        EXPECT_EQ(named.size(), list.size() / LISTLEN);
        EXPECT_FALSE(exists("savemail.qvl") && !read_file("savemail.qvl").empty());
        for (const std::string &f : board_files("info/news"))
            EXPECT_EQ(f.size(), 7u) << f;
    });
    clock_fake_host(0);
    pc_setclock((uint32_t)time(nullptr));
}

// --- crash safety ---------------------------------------------------------------------------------
bool wait_for_file(const char *path, int ms)
{
    for (int i = 0; i < ms / 10; i++, usleep(10000))
        if (exists(path) && !read_file(path).empty())
            return true;
    return false;
}

TEST_F(SaveMail, KilledDuringTheFilterLeavesNothing)
{
    put_file("flt.sh", "#!/bin/sh\necho $$ > flt.pid\nexec sleep 30\n");
    chmod("flt.sh", 0755);
    int status = in_child(
        [this] {
            in_box([] {
                setfield(cfg.m_filter, "./flt.sh");
                mail m;
                m.bid = "CRASH1DL1AB";
                m.input = "text\n/ex\n";
                drive(m);
            });
        },
        [](pid_t child) {
            EXPECT_TRUE(wait_for_file("flt.pid", 10000));
            kill(child, SIGKILL);
        });
    EXPECT_TRUE(WIFSIGNALED(status));
    // The filter runs in a process group of its own: it is ended here.
    pid_t flt = (pid_t)atoi(read_file("flt.pid").c_str());
    if (flt > 0)
        kill(-flt, SIGKILL);
    EXPECT_TRUE(exists("savemail.qvl"));
    fresh_kernel();
    in_box([] {
        savemail_recover();
        EXPECT_TRUE(board_files("info/news").empty());
        EXPECT_EQ(read_file("info/news/list.qvl"), "");
        EXPECT_EQ(bidseek("CRASH1DL1AB"), nullptr);
        EXPECT_FALSE(exists("savemail.qvl"));
    });
}

TEST_F(SaveMail, EndAfterTheListLineIsFinishedOnce)
{
    int status = in_child(
        [this] {
            in_box([] {
                savemail_crash_hook = [] { _exit(7); };
                mail m;
                m.bid = "CRASH2DL1AB";
                m.input = "text\n/ex\n";
                drive(m);
            });
        },
        [](pid_t) {});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    ASSERT_TRUE(exists("savemail.qvl"));
    fresh_kernel();
    in_box([] {
        savemail_recover();
        std::vector<std::string> files = dirsort("info/news", 0);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(read_file("info/news/list.qvl").size(), (size_t)LISTLEN);
        EXPECT_EQ(read_file("check.qvl").size(), (size_t)LISTLEN);
        EXPECT_EQ(read_file("checknum.qvl"), std::string("\x01\0\0\0", 4));
        const char *ref = bidseek("CRASH2DL1AB");
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(std::string(ref), "NEWS/" + files[0]);
        EXPECT_EQ(bidcount(), 2u);
        EXPECT_FALSE(exists("savemail.qvl"));
    });
}

// A store cut short after its commit point, before any index step: the
// message file is there, its list, check list and BID lines are not, and the
// note says 'C'.
void committed_but_not_indexed(const char *bid)
{
    mail m;
    m.bid = bid;
    m.input = "text\n/ex\n";
    ASSERT_EQ(drive(m), 1u);
    std::string name = dirsort("info/news", 0).back();
    unlink("info/news/list.qvl");
    unlink("check.qvl");
    unlink("checknum.qvl");
    char note[80];
    snprintf(note, sizeof note, "C %-7s %-12s %-50s\r\n", name.c_str(), bid, "NEWS");
    put_file("savemail.qvl", note);
}

TEST_F(SaveMail, CommittedStoreWithoutIndexIsCompleted)
{
    in_box([] {
        committed_but_not_indexed("DONE1DL1ABC");
        savemail_recover();
        EXPECT_EQ(read_file("info/news/list.qvl").size(), (size_t)LISTLEN);
        EXPECT_EQ(read_file("check.qvl").size(), (size_t)LISTLEN);
        EXPECT_FALSE(exists("savemail.qvl"));
    });
}

// A box closed to new mail (`disable`) still finishes the stores a crash cut
// short: they are no new mail, and the start must not wait for the box to open.
TEST_F(SaveMail, CommittedStoreIsCompletedInABoxClosedToNewMail)
{
    static int16_t disable;
    static size_t listed;
    in_box([] {
        committed_but_not_indexed("DONE2DL1ABC");
        cfg.disable = 1;
        int id = newtask(TF_SESSION | TF_BACKGROUND, 0, [](char *) { savemail_recover(); }, "Recover");
        for (int i = 0; i < 200 && tasktab[id]; i++)
            wdelay(55);
        listed = read_file("info/news/list.qvl").size() / LISTLEN;
        disable = cfg.disable;
        if (tasktab[id])
            killtask(id, 0);
    });
    EXPECT_EQ(listed, 1u);
    EXPECT_EQ(disable, 1) << "the box stays closed";
    EXPECT_FALSE(exists("savemail.qvl"));
}

// A caller waits at the link while the box starts and the recovery of a store
// waits for its board (another task holds the board's lock): the login daemon
// takes no link before the recovery is done, and then serves the caller.
TEST_F(SaveMail, StoresAreRecoveredBeforeALinkIsServed)
{
    static bool served_while_held, served;
    static size_t listed;
    put_file("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    in_box([] { committed_but_not_indexed("DONE3DL1ABC"); });
    fresh_kernel();
    l2fake_reset();
    run([](char *) {
        screen_open();
        newtask(0, 0,
                [](char *) {
                    lock_set("NEWS");
                    wdelay(1500);   // the login daemon would have made many passes
                    served_while_held = !l2fake_output(9).empty();
                    lock_clr("NEWS");
                },
                "Holder");
        wdelay(1);
        l2fake_call(9, "DL2XYZ");
        l2fake_setpeer(9, "DB0TST");
        mbmainbegin();
        for (int i = 0; i < 100 && l2fake_output(9).empty(); i++)
            wdelay(55);
        served = !l2fake_output(9).empty();
        listed = read_file("info/news/list.qvl").size() / LISTLEN;
        stop_request("test");
        for (;;)
            wdelay(100);   // the login daemon ends the scheduler
    });
    EXPECT_FALSE(served_while_held);
    EXPECT_TRUE(served);
    EXPECT_EQ(listed, 1u);
}
} // namespace
