// Board lookup, index lines, the check and rebuild of list.qvl, and the appends
// of new messages to the index and to the check list.
#include "store/store_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/datetime.h"
#include "kernel/sema.h"
#include "store/bid.h"

namespace {
// Boards DX, DX/CW, X and NEWS, with the directory of NEWS.
void boards()
{
    // The set-up comes first and readtree last, since the tree is built from the bulletin.qvl
    // written in between.
    store_setup();
    // The indented cw lies below dx. The two numbers become efflt and minlt, so NEWS has 20 and 5.
    // Board numbers do not follow the file: NEWS gets 3 and X gets 4, though x stands first.
    put_file("bulletin.qvl", "dx 30 2\r\n cw\r\nx\r\nnews 20 5\r\n");
    make_dirs("info/news");
    readtree("info");
}

const char *const NEWSDIR = "info/news/";
// The 128-byte index line that belongs to a default msgfields message stored as q1a0001. The tests
// build their sound and broken indexes from it, so a change to the defaults of msgfields must be
// made here too.
const std::string LINE_A = index_line("Q1A0001", "DL2XYZ", '>', "NEWS", "", "DB0XYZ", "MYBID0000042", 14, 3, 70,
                                      "B!!!!!!!!!!!!!!!", "Hello");
} // namespace

// There is no set-up of its own: each test calls boards() or store_setup() inside its task.
class ListFile : public TaskTest {};

// lookupboard answers with the board number, 0 for an unknown board, -1 for a mailbox without a
// directory and -2 for one that has it. Names, paths and lifetimes are left in the session, where
// the other index functions find them.
TEST_F(ListFile, LookupOfBoardsAndMailboxes)
{
    run([](char *) {
        boards();
        session_t *s = cursession;
        s->sysop = 0;
        s->fwdmode = 0;
        EXPECT_EQ(lookupboard("x", 0), 0);   // one character: not for a plain user
        EXPECT_EQ(lookupboard("x", 1), 4);
        s->fwdmode = 1;
        EXPECT_EQ(lookupboard("X", 0), 4);   // a forward partner may
        s->fwdmode = 0;
        EXPECT_EQ(lookupboard("dx/cw", 0), 2);
        EXPECT_STREQ(s->boardname, "CW");
        EXPECT_STREQ(s->boardpath, "DX/CW");
        EXPECT_STREQ(s->boarddir, "info/dx/cw");
        EXPECT_STREQ(s->listpath, "info/dx/cw/list.qvl");
        EXPECT_STREQ(s->dirmask, "info/dx/cw/*.*");
        // A board without numbers of its own gets 999; the 30 of its parent DX is not inherited.
        EXPECT_EQ(s->efflt, 999);
        // The last part of the path decides, whatever stands before it, and blanks at the end are
        // ignored.
        EXPECT_EQ(lookupboard("anything/news  ", 0), 3);
        EXPECT_EQ(s->efflt, 20);
        EXPECT_EQ(s->minlt, 5);
        EXPECT_EQ(s->usermail, 0);
        EXPECT_EQ(lookupboard("nosuch", 1), 0);
        // A failed lookup clears the directory, so the paths of NEWS from the lookup before cannot
        // be used by mistake.
        EXPECT_STREQ(s->boarddir, "");
        // A call is a mailbox even when a board has its name.
        EXPECT_EQ(mkboard("", "DL1ABC", 1), 0);
        EXPECT_EQ(lookupboard("dl1abc", 0), -1);
        EXPECT_EQ(s->usermail, 1);
        EXPECT_EQ(s->efflt, 60);
        EXPECT_EQ(s->minlt, 0);
        EXPECT_STREQ(s->boarddir, "user/dl1abc");
        EXPECT_STREQ(s->boardname, "DL1ABC");
        make_dirs("user/dl1abc");
        // The directory made one line above turns -1 into -2.
        EXPECT_EQ(lookupboard("DL1ABC", 0), -2);
        // The 3DA rule of the call check lets any character through: only
        // letters and digits make a mailbox.
        EXPECT_EQ(mkboard("", "3DA-X", 0), 0);
        EXPECT_GT(lookupboard("3DA-X", 0), 0);
        EXPECT_STREQ(s->boarddir, "info/3da-x");
        char mask[60];
        // The mask is built in the caller's buffer, below user for a call and below info for a
        // board.
        EXPECT_STREQ(dirmask(mask, "DL1ABC"), "user/dl1abc/*.*");
        EXPECT_STREQ(dirmask(mask, "DX/CW"), "info/dx/cw/*.*");
        finish();
    });
}

TEST_F(ListFile, SplittingIndexLines)
{
    run([](char *) {
        store_setup();
        session_t *s = cursession;
        uint32_t now = now_utc();
        // The lifetime left is the given one less the age in days: 10 - 12 = -2. Two values are
        // special: 999 never runs down, even after 400 days, and the result stops at -99, where 30
        // - 200 would be -170.
        struct {
            int days, given, left;
        } lifetimes[] = {{12, 10, -2}, {400, 999, 999}, {200, 30, -99}, {0, 14, 14}, {3, 0, -3}};
        for (auto &c : lifetimes) {
            // The extra hour keeps the age clear of a day's edge, so the seconds the test takes
            // cannot change the number of whole days.
            uint32_t t = now - (uint32_t)c.days * 86400 - 3600;
            // The age is not a field of the line: it is worked out from the file name, which
            // encodes the time.
            std::string name = uniqname(t);
            std::string l = index_line(name, "DL2XYZ", '>', "NEWS", "DB0AAA", "DB0XYZ", "ABC123", c.given, 3, 70,
                                       "B!!1!!!!!!!!!!!!", "Subject, with comma");
            EXPECT_EQ(parselistline(l.c_str()), f2time(name.c_str()));
            EXPECT_EQ(s->lifetime, c.left) << c.days << " days, " << c.given;
        }
        // These fields come from the last line parsed in the loop.
        EXPECT_STREQ(s->from, "DL2XYZ");
        EXPECT_STREQ(s->to, "NEWS");
        EXPECT_STREQ(s->fwdby, "DB0AAA");
        EXPECT_STREQ(s->at, "DB0XYZ");
        EXPECT_STREQ(s->bid, "ABC123");
        EXPECT_EQ(s->lines, 3);
        EXPECT_EQ(s->bytes, 70u);
        EXPECT_EQ(s->type, 'B');
        // The flags have fixed places: the type is the first character of the group and rep the
        // fourth.
        EXPECT_EQ(s->rep, '1');
        EXPECT_EQ(s->erasemark, 0);
        EXPECT_EQ(s->usermail, 0);
        EXPECT_STREQ(s->subject, "Subject, with comma");

        // A read mailbox line: To stays whole, the read mark is set.
        std::string m = index_line(uniqname(now), "DL2XYZ", 'E', "DL1ABC", "", "", "X1", 30, 1, 5,
                                   "P!!!!E!!!!!!!!!!", "for you");
        // To starts at byte 15 and may be eight characters long, so byte 22 would be its last one.
        // For a mailbox it is the read mark instead, and must not end up in To.
        m[22] = 'R';
        parselistline(m.c_str());
        EXPECT_STREQ(s->to, "DL1ABC");
        EXPECT_EQ(s->readmark, 1);
        EXPECT_EQ(s->usermail, 1);
        // Two separate marks: erasemark comes from the character between From and To, erase from
        // the sixth flag.
        EXPECT_EQ(s->erasemark, 'E');
        EXPECT_EQ(s->erase, 'E');

        // The older form without flags: subject from byte 61, Type by place.
        struct {
            const char *to;
            char type;
        } old[] = {{"DL1ABC", 'P'}, {"NEWS", 'B'}};
        for (auto &o : old) {
            std::string l = index_line(uniqname(now), "DL2XYZ", '>', o.to, "", "", "X1", 30, 1, 5, "", "");
            // The new text has 12 + 54 = 66 characters, as many as it replaces, so the line keeps
            // its 128 bytes and its ending.
            l.replace(60, 66, std::string(" Old subject") + std::string(54, ' '));
            parselistline(l.c_str());
            // Without a type flag the addressee decides: a call makes it 'P', a board name 'B'.
            // The missing flags read as '!'.
            EXPECT_EQ(s->type, o.type) << o.to;
            EXPECT_EQ(s->hold, '!');
            EXPECT_EQ(std::string(s->flagpad, 10), std::string(10, '!'));
            EXPECT_STREQ(s->subject, "Old subject");
        }
        // A torn line (zero bytes, cut short) reads without harm.
        std::string torn(128, 0);
        // Only the first 11 bytes are filled, so From ends at a zero byte after "DL2" and all
        // later fields are empty.
        memcpy(&torn[0], "Q1A0001<DL2", 11);
        parselistline(torn.c_str());
        EXPECT_STREQ(s->from, "DL2");
        EXPECT_STREQ(s->to, "");
        EXPECT_EQ(s->type, 'B');
        finish();
    });
}

// preparedir must notice each kind of damage and build the index again from the message files. Two
// of the four messages are unusable and are deleted on the way; a file whose name is not that of a
// message is left alone.
TEST_F(ListFile, BrokenIndexesAreRebuiltInNameOrder)
{
    // An index has 128 bytes a line: 300 leaves a remainder, and 127 is less than one line and is
    // traced as "len0". The missing index has no damage to report, so its row looks for the trace
    // of the dropped message.
    struct {
        const char *what;
        std::string index;
        const char *trace;
    } cases[] = {
        {"300 bytes", std::string(300, 'x'), "kaputt info/news/list.qvl"},
        {"127 bytes", std::string(127, 'x'), "len0 info/news/list.qvl"},
        {"no '~' at 23", std::string(LINE_A).replace(23, 1, " "), "kaputt info/news/list.qvl"},
        {"missing", "", "$GONE1"},
    };
    for (auto &c : cases) {
        make_dirs("info/news");
        msgfields a, b, no4, empty;
        b.from = "DL3ABC";
        b.bid = "";
        b.fwdby = "DB0AAA";
        // Only the call is kept for the index: the number after '-' and the area part are cut off,
        // which leaves DB0XYZ.
        b.at = "DB0XYZ-3.#BAY.DEU.EU";
        b.fwdline = "*K";
        // A control character would upset the listing, so the tab becomes a '.' in the index. The
        // content kind '7' set below adds "(7+) " before the subject.
        b.subject = std::string("Tab\there");
        b.cont = '7';
        // A message with a short head is dropped and leaves a trace with its BID, GONE1.
        no4.headlines = 3;
        no4.bid = "GONE1";
        empty.bytes = 0;
        // Written before q1a0001, so the order in the index has to come from sorting the names.
        put_file("info/news/q1a0002", message_text(b));
        put_file("info/news/q1a0001", message_text(a));
        put_file("info/news/q1a0003", message_text(no4));
        put_file("info/news/q1a0004", message_text(empty));
        put_file("info/news/readme.txt", "not a message");
        if (!c.index.empty())
            put_file("info/news/list.qvl", c.index);
        run([](char *) {
            boards();
            // A result of 0 or more is an open handle to the index, which the caller has to close.
            int fd = preparedir("news", 1);
            EXPECT_GE(fd, 0);
            if (fd >= 0)
                s_close(fd);
            finish();
        });
        std::string list = read_file("info/news/list.qvl");
        // Two usable messages of 128 bytes each.
        ASSERT_EQ(list.size(), 256u) << c.what;
        EXPECT_EQ(list.substr(0, 128), LINE_A) << c.what;
        EXPECT_EQ(list.substr(128), index_line("Q1A0002", "DL3ABC", 'K', "NEWS", "DB0AAA", "DB0XYZ", "", 14, 3, 70,
                                               "B!!!7!!!!!!!!!!!", "(7+) Tab.here"))
            << c.what;
        EXPECT_FALSE(exists("info/news/q1a0003")) << c.what;
        EXPECT_FALSE(exists("info/news/q1a0004")) << c.what;
        EXPECT_TRUE(exists("info/news/readme.txt")) << c.what;
        EXPECT_FALSE(exists("info/news/list.$$$")) << c.what;
        std::string log = syslog_all();
        EXPECT_NE(log.find(c.trace), std::string::npos) << c.what;
        EXPECT_NE(log.find("DL2XYZ>NEWS $GONE1"), std::string::npos) << c.what;
        // The trace must go too, or a line from this case could satisfy the search of the next
        // one.
        ASSERT_EQ(system("rm -rf info trace/syslog_r.qvl"), 0);
        fresh_kernel();
    }
}

TEST_F(ListFile, SoundIndexIsKeptAndBusyIndexIsNotRebuilt)
{
    make_dirs("info/news");
    put_file("info/news/q1a0001", message_text(msgfields{}));
    put_file("info/news/list.qvl", LINE_A);
    run([](char *) {
        boards();
        // listvalid takes no argument and checks the board of the last lookup.
        lookupboard("news", 0);
        EXPECT_EQ(listvalid(), 1);
        int fd = preparedir("news", 0);
        EXPECT_GE(fd, 0);
        s_close(fd);
        // Another task writes the index: no rebuild, no handle.
        int w = s_open("info/news/list.qvl", "lr+b");
        // The handle stays open during the next call; that is what makes preparedir return -1.
        ASSERT_GE(w, 0);
        EXPECT_EQ(preparedir("news", 0), -1);
        s_close(w);
        finish();
    });
    EXPECT_EQ(read_file("info/news/list.qvl"), LINE_A);
    // A rebuild keeps the old index as list.bak, so its absence shows that none took place.
    EXPECT_FALSE(exists("info/news/list.bak"));
}

TEST_F(ListFile, IndexCheck)
{
    make_dirs("info/news");
    put_file("info/news/q1a0001", message_text(msgfields{}));
    run([](char *) {
        boards();
        lookupboard("news", 0);
        // The directory holds one message, so a sound index has exactly one line. The name is
        // compared without regard to case, and smoothheader lifts only the check of the board
        // name.
        struct {
            const char *what;
            std::string index;
            int smooth, valid;
        } cases[] = {
            {"sound", LINE_A, 0, 1},
            {"name in lower case", std::string(LINE_A).replace(0, 7, "q1a0001"), 0, 1},
            {"other name", std::string(LINE_A).replace(0, 7, "Q1A0009"), 0, 0},
            {"no '-' at 77", std::string(LINE_A).replace(77, 1, " "), 0, 0},
            {"other board", std::string(LINE_A).replace(15, 8, "OLD     "), 0, 0},
            {"other board, smooth", std::string(LINE_A).replace(15, 8, "OLD     "), 1, 1},
            {"a line too many", LINE_A + LINE_A, 0, 0},
            {"torn", LINE_A + "xx", 0, 0},
            {"empty", "", 0, 0},
        };
        for (auto &c : cases) {
            put_file("info/news/list.qvl", c.index);
            // Set for each case; the last one leaves it at 0, so the checks after the loop are
            // strict.
            cfg.smoothheader = (int16_t)c.smooth;
            EXPECT_EQ(listvalid(), c.valid) << c.what;
        }
        // A message being written by another task has no line yet.
        put_file("info/news/list.qvl", LINE_A);
        put_file("info/news/q1a0002", "");
        EXPECT_EQ(listvalid(), 0);
        // The same empty file counts as missing from the index while closed, but is passed over
        // while open for writing. Otherwise each upload in progress would make the index look
        // broken.
        FILE *w = s_fopen("info/news/q1a0002", "swb");
        EXPECT_EQ(listvalid(), 1);
        s_fclose(w);
        finish();
    });
}

// A bulletin is added to the index of its board and to check.qvl, a private message only to the
// index of its mailbox. The directory comes from the last lookup and the file from mailfile, so
// both must be set before appenddirlist, which returns the number of lines the index then has.
TEST_F(ListFile, NewBulletinGoesToIndexAndCheckList)
{
    make_dirs("info/news");
    make_dirs("user/dl1abc");
    put_file("info/news/q1a0001", message_text(msgfields{}));
    put_file("info/news/list.qvl", LINE_A);
    msgfields b;
    b.bid = "NEXT1";
    put_file("info/news/q1a0002", message_text(b));
    msgfields p;
    p.to = "DL1ABC";
    p.type = 'P';
    p.bid = "";
    // DL1ABCX begins with the addressee's call but is another reader; DL1ABC follows as an entry
    // of its own.
    p.readby = "DL1ABCX.DL1ABC";
    put_file("user/dl1abc/q1a0003", message_text(p));
    run([](char *) {
        boards();
        session_t *s = cursession;
        lookupboard("news", 0);
        setfield(s->mailfile, "Q1A0002");
        s->cont = '7';   // the content kind found while storing wins
        EXPECT_EQ(appenddirlist(1), 2u);
        lookupboard("DL1ABC", 0);
        setfield(s->mailfile, "Q1A0003");
        EXPECT_EQ(appenddirlist(1), 1u);
        finish();
    });
    std::string line =
        index_line("Q1A0002", "DL2XYZ", '>', "NEWS", "", "DB0XYZ", "NEXT1", 14, 3, 70, "B!!!7!!!!!!!!!!!", "(7+) Hello");
    EXPECT_EQ(read_file("info/news/list.qvl"), LINE_A + line);
    EXPECT_EQ(read_file("check.qvl"), line);
    // The number 2 in four bytes, lowest first. The length is given because a plain string would
    // end at the first zero.
    EXPECT_EQ(read_file("checknum.qvl"), std::string("\x02\0\0\0", 4));
    std::string mail = read_file("user/dl1abc/list.qvl");
    ASSERT_EQ(mail.size(), 128u);
    EXPECT_EQ(mail.substr(15, 9), "DL1ABC R~");   // read by the addressee
}

TEST_F(ListFile, RebuildWithBidsAndReorg)
{
    make_dirs("info/news");
    put_file("info/news/q1a0001", message_text(msgfields{}));
    put_file("info/news/list.qvl", LINE_A + LINE_A);
    run([](char *) {
        boards();
        // Mode 0 rebuilds only what fails the check: here two lines stand for one message.
        reorgboard("news", 0);   // invalid: rebuilt
        EXPECT_EQ(read_file("info/news/list.qvl"), LINE_A);
        EXPECT_EQ(read_file("info/news/list.bak"), LINE_A + LINE_A);
        reorgboard("news", 1);   // always rebuilt; with no BID known nothing is a repeat
        EXPECT_EQ(read_file("info/news/list.qvl"), LINE_A);
        // The backup is always the index just replaced, so the doubled one from the first rebuild
        // is gone.
        EXPECT_EQ(read_file("info/news/list.bak"), LINE_A);
        // An unknown board has no index to work on; the call just has to return.
        reorgboard("nosuch", 0);
        finish();
    });
    EXPECT_TRUE(exists("info/news/q1a0001"));
}

// A rebuild with BIDs (mode 1) over an empty BID database: of two messages with
// one BID the older stays and is registered, the newer is a repeat and goes.
TEST_F(ListFile, RebuildWithBidsDropsTheNewerOfTwoCopies)
{
    make_dirs("info/news");
    put_file("info/news/q1a0001", message_text(msgfields{}));
    // The same default fields give both files the same BID, and only the name tells which is
    // older.
    put_file("info/news/q1a0002", message_text(msgfields{}));
    static std::string known;
    run([](char *) {
        boards();
        // The BID database must be ready before the rebuild looks up and registers BIDs in it.
        bidinit(1);
        reorgboard("news", 1);
        const char *ref = bidseek("MYBID0000042");
        // bidseek gives null for an unknown BID, from which a std::string must not be built.
        known = ref ? ref : "";
        finish();
    });
    EXPECT_TRUE(exists("info/news/q1a0001"));
    EXPECT_FALSE(exists("info/news/q1a0002"));
    EXPECT_EQ(read_file("info/news/list.qvl"), LINE_A);
    EXPECT_EQ(known, "NEWS/Q1A0001");
}

// Mode 0 lists message files and mode 1 mailbox directories. sub1234 has the length of a message
// name but is a directory, dl1abcde is a file, and abc and .hid are not calls, so all four are
// left out.
TEST_F(ListFile, DirectoryTables)
{
    make_dirs("info/news/sub1234");
    make_dirs("user/dl1abc");
    make_dirs("user/abc");
    make_dirs("user/.hid");
    put_file("user/dl1abcde", "");
    for (const char *n : {"q1a0002", "[1a0001", "z1a0003", "q1a0001", "list.qvl", "abc.txt"})
        put_file(std::string(NEWSDIR) + n, "");
    run([](char *) {
        store_setup();
        // The names are put in capitals before sorting: '[' comes after 'Z' but before 'a', so
        // lower-case names would put [1a0001 first.
        EXPECT_EQ(dirsort("info/news", 0), (std::vector<std::string>{"Q1A0001", "Q1A0002", "Z1A0003", "[1A0001"}));
        EXPECT_EQ(dirsort("user", 1), (std::vector<std::string>{"DL1ABC"}));
        // A missing directory gives an empty list, not an error.
        EXPECT_TRUE(dirsort("nosuch", 0).empty());
        finish();
    });
}
