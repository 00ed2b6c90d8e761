// Reading messages and the frame of the change commands: what READ, NEXT and
// HEADER pick and show, who may see what (marks, READLOCK), what reading
// records in the message file and its list line, the read acknowledgement,
// the binary part, and the checks of the change commands. The language texts
// show their number ("[34]"), so each answer says which text was chosen.
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

#include "base/crc.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "kernel/sema.h"
#include "kernel/trace.h"
#include "link/termio.h"
#include "store/msgfile.h"
#include "store/read.h"
#include "store/store_session.h"

namespace {

// Works for 'A' to 'Z' only: 'A' gives bit 0, 'I' bit 8 and 'W' bit 22. A small letter would shift
// by 32 or more, which is undefined for a 32-bit value.
constexpr uint32_t opt(char letter) { return 1u << (letter - 'A'); }

// One stored message of a fixture: its head, list mark and read flag, body.
struct fixmsg {
    msgfields m;
    char mark = '>';
    bool read = false;              // 'R' at byte 22 of its list line
    std::string body = "line one\nline two\n";
    // Ends without an empty line because body is appended straight to it; a fixture that wants a
    // visible head block has to bring its own empty line, as the HEADER test does.
    std::string head = "R:250101/1200z @:DB0TST.#BAY.DEU.EU\n";
};

// Only the length of this text is used: store_board cuts that many bytes off the end of what
// message_text builds and puts the fixture's own head and body there. If the ending made by
// message_text changes, this constant must change with it, or the cut falls in the wrong place.
const std::string FIXED_TAIL = "R:250101/1200z @:DB0TST\r\n\r\nline one\r\nline two\r\nline three\r\n";

// Writes the messages (oldest first) and their list.qvl into dir ("info/news",
// "user/dl1abc"); to is the list's To field. The file names, in order.
std::vector<std::string> store_board(const std::string &dir, const std::string &to, const std::vector<fixmsg> &msgs)
{
    make_dirs(dir);
    std::string list;
    std::vector<std::string> names;
    // Names are made from times ten minutes apart, starting three days back, so messages of one
    // board get different times in ascending order. Two boards filled in the same test start from
    // about the same time.
    uint32_t t = now_utc() - 86400 * 3;
    for (const fixmsg &f : msgs) {
        std::string name = uniqname(t += 600);
        std::string text = message_text(f.m);
        // The front part from message_text, with the fields of the message, is kept; head and body
        // are written with LF in the fixtures and become CR LF only here, as the file on disk has
        // them.
        text = text.substr(0, text.size() - FIXED_TAIL.size()) + crlf(f.head + f.body);
        put_file(dir + "/" + str_lower(name), text);
        // The To field is exactly eight characters wide, cut or padded. It starts at byte 15 of
        // the list line, so its last character, index 7, is byte 22, where the read flag 'R'
        // stands. A call of up to seven characters is not damaged by the flag.
        std::string to8 = to;
        to8.resize(8, ' ');
        if (f.read)
            to8[7] = 'R';
        // The list line takes its To from the parameter, not from the message's own field, and its
        // three numbers are the same for each fixture whatever the body's length.
        list += index_line(name, f.m.from, f.mark, to8, "", "", f.m.bid, 30, 2, 20,
                           std::string(1, f.m.type) + "!!!!!!!!!!!!!!!", f.m.subject);
        names.push_back(name);
    }
    put_file(dir + "/list.qvl", list);
    return names;
}

// Leaves the To and type at the defaults of msgfields and the mark at '>'. Tests that need an
// erased bulletin change the mark on the returned copy.
fixmsg bulletin(const std::string &subject, const std::string &from = "DL2XYZ")
{
    fixmsg f;
    f.m.subject = subject;
    f.m.from = from;
    return f;
}

// The addressee set here goes into the message file; the list line gets the one handed to
// store_board. Callers must pass the same call to both.
fixmsg personal(const std::string &to, const std::string &from, const std::string &subject)
{
    fixmsg f;
    f.m.to = to;
    f.m.from = from;
    f.m.type = 'P';
    f.m.at = "DB0TST";
    f.m.subject = subject;
    return f;
}

// Sets a field of a call's record on disk.
void set_record(const char *call, const std::function<void(user_t &)> &change)
{
    // Holds a call of up to seven characters and the closing zero; a longer one would be cut and
    // another record changed.
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    user_t u;
    loaduser(c, &u, 1);
    change(u);
    saveuser(&u);
    // Without emptying the cache, a later load could still get the record as it was before the
    // change. ReadLockOfAMailbox depends on this, as it changes the same two records for each
    // case.
    ucache_clear();
}

// Runs a command's operation with its argument as the interpreter hands it.
int do_read(const std::string &args, int kind = RK_READ)
{
    // The operation gets a writable buffer of its own, so the string of a case table stays
    // untouched. Arguments beyond 130 characters are cut.
    char buf[131];
    snprintf(buf, sizeof buf, "%s", args.c_str());
    cursession->optkind = 4;
    return mbread(buf, kind);
}

// In the tests below the result is the number of messages changed: 2 for erasing "NEWS 1-2", 0
// when the command is refused or finds nothing to change.
int do_change(const std::string &args, int mode)
{
    char buf[131];
    snprintf(buf, sizeof buf, "%s", args.c_str());
    return mbchange(buf, mode, 1);
}

std::string line_of(const std::string &path, int n)
{
    // Lines count from 1, so n must be at least 1. A missing line, or a file with too few, gives
    // an empty string. The CR stays at the end of the line, which is why the expected texts below
    // end in "\r".
    std::vector<std::string> l = lines_of(read_file(path));
    return n <= (int)l.size() ? l[n - 1] : "";
}

// Adds nothing to the session fixture; it gives these tests their common suite name.
class Read : public StoreSession {};

} // namespace

TEST_F(Read, WhichMessagesReadPicks)
{
    struct Case {
        const char *args;
        std::vector<std::string> shown;   // subjects, in order
        int result;
        const char *text;                 // closing text, or ""
    };
    static const Case cases[] = {
        {"", {"fourth"}, 1, ""},                                   // the newest unerased
        {"-3", {"second", "third", "fourth"}, 1, ""},              // the three newest unerased
        {"2", {"second"}, 1, ""},
        {"2-3", {"second", "third"}, 1, ""},
        {"5", {}, 0, "[34]"},                                      // only an erased one matched
        {"9", {}, 0, "[31]"},
        {"\"THIR\"", {"third"}, 1, ""},                            // search text, any case
        {"0", {}, 0, ""},                                          // "0...": nothing at all
        {"-q 9", {}, 0, ""},                                       // Q: no "not found" text
    };
    // The function handed to in_session captures nothing, so whatever it shares with the test body
    // has to be static. The other tests follow the same pattern.
    static std::vector<std::string> outs;
    static std::vector<int> results;
    in_session([] {
        store_board("info/news", "NEWS",
                    {bulletin("first"), bulletin("second"), bulletin("third"), bulletin("fourth"), [] {
                         fixmsg e = bulletin("erased");
                         e.mark = 'E';
                         return e;
                     }()});
        as_user("DL1ABC");
        for (const Case &c : cases) {
            // Takes away what is already on the screen, so that the output stored for a case comes
            // from its own command alone.
            screen_take();
            results.push_back(do_read(c.args));
            outs.push_back(screen_take());
        }
        // NEXT goes on from the message read last.
        do_read("2");
        // The field holds the number just read, 2, and not the 3 that would come next.
        EXPECT_EQ(cursession->nextnum, 2);
        EXPECT_STREQ(cursession->nextboard, "NEWS");
    });
    // A fatal check inside the session function leaves only that function, so the number of
    // outputs is tested before they are indexed.
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        std::string out = outs[i];
        EXPECT_EQ(results[i], c.result) << c.args;
        for (const char *subj : {"first", "second", "third", "fourth", "erased"}) {
            bool want = std::find(c.shown.begin(), c.shown.end(), subj) != c.shown.end();
            // The subject alone is not enough: "line one" is in each fixture body, so both
            // together show that the text was sent.
            EXPECT_EQ(out.find("line one") != std::string::npos && out.find(subj) != std::string::npos, want)
                << c.args << " " << subj << ":\n" << out;
        }
        if (c.shown.size() > 1) {
            EXPECT_TRUE(in_order(out, c.shown)) << out;
        }
        // The row of 79 dashes stands between messages, not after each: three messages give two
        // rows, and one or none gives no row.
        EXPECT_EQ(count_of(out, std::string(79, '-')), c.shown.empty() ? 0 : (int)c.shown.size() - 1) << out;
        if (*c.text) {
            EXPECT_NE(out.find(c.text), std::string::npos) << c.args << ": " << out;
        }
    }
}

TEST_F(Read, ErasedMessagesOnlyForSysops)
{
    static std::string user_out, sysop_out;
    in_session([] {
        // The board holds nothing but this erased message, so the same command separates the two
        // users: the ordinary one gets result 0 and a text, the sysop gets the message.
        fixmsg e = bulletin("gone");
        e.mark = 'E';
        store_board("info/news", "NEWS", {e});
        as_user("DL1ABC");
        screen_take();
        EXPECT_EQ(do_read("NEWS"), 0);
        user_out = screen_take();
        as_user("DL1ABC", 1);
        EXPECT_EQ(do_read("NEWS"), 1);
        sysop_out = screen_take();
    });
    EXPECT_NE(user_out.find("[34]"), std::string::npos) << user_out;
    EXPECT_EQ(user_out.find("gone"), std::string::npos) << user_out;
    EXPECT_NE(sysop_out.find("line one"), std::string::npos) << sysop_out;
}

TEST_F(Read, ReadLockOfAMailbox)
{
    // Mailbox DL1ABC: from the reader DL2XYZ unread and read by the owner,
    // from DL3QQQ unread and read.
    struct Case {
        // readlock is set in the record of the mailbox owner, rlimit in that of the reader, and
        // the larger one counts. Level 1 hides unread mail from other senders, level 2 hides all
        // mail the reader did not send. With 1 and 2 the level is 2, so "other-old" disappears
        // too.
        int readlock, rlimit;
        std::vector<std::string> seen;
    };
    static const Case cases[] = {
        {0, 0, {"mine-new", "mine-old", "other-new", "other-old"}},
        {2, 0, {"mine-new", "mine-old"}},
        {2, 1, {"mine-new", "mine-old"}},      // a reader's limit never weakens lock 2
        {1, 0, {"mine-new", "mine-old", "other-old"}},
        {1, 2, {"mine-new", "mine-old"}},      // the stronger of the two applies
        {0, 1, {"mine-new", "mine-old", "other-old"}},   // the reader's own limit
        {0, 2, {"mine-new", "mine-old"}},
    };
    static std::vector<std::string> outs;
    in_session([] {
        fixmsg a = personal("DL1ABC", "DL2XYZ", "mine-old"), b = personal("DL1ABC", "DL2XYZ", "mine-new");
        fixmsg c = personal("DL1ABC", "DL3QQQ", "other-old"), d = personal("DL1ABC", "DL3QQQ", "other-new");
        a.read = c.read = true;
        // Old and new messages are mixed, so the numbers 1 to 4 do not follow the read flag, and a
        // correct choice cannot come from the position in the list.
        store_board("user/dl1abc", "DL1ABC", {a, c, b, d});
        // The cases share one mailbox. The first shows "other-new" to DL2XYZ, yet later cases with
        // level 1 must still hide it: reading by someone other than the addressee must not set the
        // 'R'.
        for (const Case &k : cases) {
            set_record("DL1ABC", [&](user_t &u) { u.readlock = (uint8_t)k.readlock; });
            set_record("DL2XYZ", [&](user_t &u) { u.rlimit = (uint8_t)k.rlimit; });
            // Comes after both records are written, so that the session works with the limit of
            // this case.
            as_user("DL2XYZ");
            screen_take();
            do_read("DL1ABC 1-");
            outs.push_back(screen_take());
        }
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++)
        for (const char *subj : {"mine-old", "mine-new", "other-old", "other-new"}) {
            const Case &c = cases[i];
            bool want = std::find(c.seen.begin(), c.seen.end(), subj) != c.seen.end();
            EXPECT_EQ(outs[i].find(subj) != std::string::npos, want)
                << "readlock " << c.readlock << " rlimit " << c.rlimit << " " << subj << ":\n" << outs[i];
        }
}

TEST_F(Read, ReadingIsRecordedInTheFileAndTheList)
{
    static std::string line3_after_two, line3_g, list_after, list_g, owner_line3;
    in_session([] {
        std::vector<std::string> n = store_board("info/news", "NEWS", {bulletin("b1")});
        std::string file = "info/news/" + str_lower(n[0]);
        as_user("DL1ABC");
        do_read("NEWS 1");
        as_user("DL1XYZ");
        do_read("NEWS 1");
        line3_after_two = line_of(file, 3);
        as_user("DL5GGG");
        do_read("-g NEWS 1");   // G: entitled? no, a bulletin's reader is not: it is recorded
        as_user("DL1ABC", 1);
        do_read("-g NEWS 1");   // a sysop is entitled: nothing recorded
        line3_g = line_of(file, 3);

        std::vector<std::string> m = store_board("user/dl1abc", "DL1ABC", {personal("DL1ABC", "DL2XYZ", "p1")});
        as_user("DL1ABC");
        do_read("DL1ABC -g 1");
        // The list is kept between the two readings, because the second one sets the flag and the
        // state after G could no longer be seen.
        list_g = read_file("user/dl1abc/list.qvl");
        do_read("DL1ABC 1");
        list_after = read_file("user/dl1abc/list.qvl");
        owner_line3 = line_of("user/dl1abc/" + str_lower(m[0]), 3);
    });
    // The line always has 252 places before the CR: two calls with their spaces take 14 and leave
    // 238 dots, three take 21 and leave 231.
    EXPECT_EQ(line3_after_two, "DL1ABC DL1XYZ " + std::string(238, '.') + "\r");
    EXPECT_EQ(line3_g, "DL1ABC DL1XYZ DL5GGG " + std::string(231, '.') + "\r");
    ASSERT_EQ(list_g.size(), 128u);
    EXPECT_EQ(list_g[22], ' ') << "G leaves the list alone";
    ASSERT_EQ(list_after.size(), 128u);
    EXPECT_EQ(list_after[22], 'R');
    // Compares the bytes on both sides of the flag, so setting 'R' may change byte 22 and nothing
    // else in the line.
    EXPECT_EQ(list_after.substr(0, 22), list_g.substr(0, 22));
    EXPECT_EQ(list_after.substr(23), list_g.substr(23));
    EXPECT_EQ(owner_line3, "DL1ABC " + std::string(245, '.') + "\r");
}

TEST_F(Read, ReadByLineTakesCallsWhileSevenDotsAreLeft)
{
    static std::string line3;
    in_session([] {
        fixmsg f = bulletin("full");
        std::string many;
        // Stops at exactly 245 characters, 35 times seven. Of the 252 places seven are left, which
        // DL1ABC and its space fill; DL1XYZ then finds no dot.
        while (many.size() + 7 <= 245)
            many += "DL0AAA ";
        f.m.readby = many;   // 245 characters used: 7 dots left
        std::vector<std::string> n = store_board("info/news", "NEWS", {f});
        as_user("DL1ABC");
        do_read("NEWS 1");
        as_user("DL1XYZ");
        do_read("NEWS 1");
        line3 = line_of("info/news/" + str_lower(n[0]), 3);
    });
    // 252 places and the CR: a call without room must not lengthen the line, since that would move
    // everything behind it in the file.
    EXPECT_EQ(line3.size(), 253u);
    EXPECT_NE(line3.find("DL1ABC "), std::string::npos);
    EXPECT_EQ(line3.find("DL1XYZ"), std::string::npos) << "no room was left";
}

TEST_F(Read, AckRequestGetsOneNoticeOnTheFirstReadingByTheAddressee)
{
    static std::vector<std::string> files;
    static std::string notice;
    in_session([] {
        fixmsg f = personal("DL1ABC", "DL2XYZ", "Please ack");
        // The request is a line of its own in the body, not a field of the message.
        f.body = "Hello\n/ack\n";
        store_board("user/dl1abc", "DL1ABC", {f});
        lock_set("sendlock");   // the import of the notice waits: its file stays
        as_user("DL3QQQ", 1);
        do_read("DL1ABC 1");   // a sysop is not the addressee
        as_user("DL1ABC");
        do_read("DL1ABC 1");
        // The second reading by the addressee must not add a file; together with the sysop's
        // reading before, three readings leave one notice.
        do_read("DL1ABC 1");
        files = temp_imports();
        notice = files.size() == 1 ? read_file(files[0]) : "";
    });
    EXPECT_EQ(files.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the notice and leaves the varying date and time after it uncompared.
    EXPECT_EQ(notice.rfind("SA DL2XYZ < DB0TST ACK:Please ack\r\nYour mail to DL1ABC @ DB0TST was read on ", 0), 0u)
        << notice;
}

TEST_F(Read, HeaderShowsTheHeadWithoutTheBody)
{
    static std::string out;
    in_session([] {
        fixmsg f = bulletin("Head only");
        f.m.fwdline = "DB0AAA DB0BBB ";
        f.m.readby = "DL1ABC ";
        // The upper R: line is the later station. Path lists the stations in file order,
        // DB0AAA<DB0ORG, while Sent shows the lowest line, the place of origin. The empty line at
        // the end closes the head.
        f.head = "R:250102/1300z @:DB0AAA.#BAY.DEU.EU\nR:250101/1200z @:DB0ORG.#NRW.DEU.EU\n"
                 "From: DL2XYZ @ DB0ORG\nTo:   NEWS\nX-Info: none\n\n";
        f.body = "body text\n";
        store_board("info/news", "NEWS", {f});
        as_user("DL1ABC");
        screen_take();
        do_read("NEWS 1", RK_HEADER);
        out = screen_take();
    });
    EXPECT_TRUE(in_order(out, {"DL2XYZ > NEWS", "Forw: DB0AAA DB0BBB\n", "Read: DL1ABC\n", "Subj: Head only\n",
                               "Path: DB0AAA<DB0ORG\n", "Sent: 250101/1200z @:DB0ORG.#NRW.DEU.EU\n",
                               "From: DL2XYZ @ DB0ORG\n", "To:   NEWS\n", "X-Info: none\n", "...\n"}))
        << out;
    EXPECT_EQ(out.find("body text"), std::string::npos) << out;
}

TEST_F(Read, BodyAndHeadLinesOfRead)
{
    static std::string out;
    in_session([] {
        fixmsg f = bulletin("Plain");
        // Two sender lines that differ in case check that both are shown as written and that the
        // second is not dropped as a repetition.
        f.head = "R:250101/1200z @:DB0ORG.#NRW.DEU.EU\nFrom: DL2XYZ @ DB0ORG\nfrom: second\n\n";
        f.body = "The text\nends here\n";
        store_board("info/news", "NEWS", {f});
        as_user("DL1ABC");
        // Replaces the reading options from the user's record after as_user has loaded them, so
        // the expected output depends on these three letters and not on defaults.
        cursession->user.iread = opt('A') | opt('W') | opt('I');
        screen_take();
        do_read("NEWS 1");
        out = screen_take();
    });
    EXPECT_TRUE(in_order(out, {"DL2XYZ \n", "BID : MYBID0000042\n", "Subj: Plain\n", "From: DL2XYZ @ DB0ORG\n",
                               "from: second\n", "The text\nends here\n"}))
        << out;
    EXPECT_EQ(out.find("Path:"), std::string::npos) << out;
}

TEST_F(Read, MissingFileIsReportedAndReadingGoesOn)
{
    static std::string out;
    in_session([] {
        std::vector<std::string> n = store_board("info/news", "NEWS", {bulletin("lost"), bulletin("kept")});
        // Removes the file but leaves its list line, so the message is still picked by number and
        // fails only when it is opened. The result 1 counts the kept message alone.
        unlink(("info/news/" + str_lower(n[0])).c_str());
        as_user("DL1ABC");
        screen_take();
        EXPECT_EQ(do_read("NEWS 1-2"), 1);
        out = screen_take();
    });
    EXPECT_TRUE(in_order(out, {"[172]", "kept"})) << out;
}

TEST_F(Read, BinaryPartGoesOutRawAfterOk)
{
    static std::string out;
    // The length 5 is needed because the text starts with a zero byte. "abc" is added separately
    // since its letters are hex digits and would be taken into the \xff. Together that is eight
    // bytes, as the #BIN# line says; the CR LF inside would show any conversion of line ends.
    static std::string payload = std::string("\x00\x01\r\n\xff", 5) + "abc";
    in_session([] {
        fixmsg f = bulletin("binary");
        f.body = "see the file\n";
        std::vector<std::string> n = store_board("info/news", "NEWS", {f});
        std::string path = "info/news/" + str_lower(n[0]);
        std::string text = read_file(path);
        uint32_t binstart = (uint32_t)text.size();
        // The header record is filled with zero bytes to 80, and the payload begins right behind
        // it.
        std::string rec = "#BIN#8#|12345#$00000000#x.bin\n";
        rec.resize(80, '\0');
        put_file(path, text + rec + payload);
        // The binary start into the size group of line 1.
        size_t eq = text.find(" =!!! ");
        ASSERT_NE(eq, std::string::npos);
        // Three characters replace three, so the text keeps its length and the start computed from
        // it before still points at the header record.
        std::string bin = dezasc(binstart, 3);
        std::string patched = text.substr(0, eq + 2) + bin + text.substr(eq + 5);
        put_file(path, patched + rec + payload);
        as_user("DL1ABC");
        // The sender waits for the other side's answer. It is given by a file here, so input is
        // switched to that file before reading starts; the former kind of input is saved first, as
        // the switch overwrites it.
        put_file("answer.txt", "#OK#\n");
        cursession->infile = s_fopen("answer.txt", "srt");
        cursession->savedin = curtask->inkind;
        curtask->inkind = IO_FILE;
        screen_take();
        do_read("NEWS 1");
        out = screen_take();
    });
    EXPECT_TRUE(in_order(out, {"see the file", "#BIN#8#|12345#$00000000#x.bin\n", payload, "BIN-TX OK"})) << out;
}

TEST_F(Read, MessageTextFoldsLineEndsAndStopsAtTheBinaryPart)
{
    static const struct {
        const char *name;
        std::string file;
        // Byte offset of the binary part, 0 for none. With "ab\r\n" and offset 3 the CR is the
        // last byte of the text and the LF already belongs to the part, so the CR is handed out
        // alone. With "ab", Ctrl-Z and "cd\r\n" the offset is 7: the text ends after two
        // characters, but the file must still be moved on to 7.
        uint32_t binstart;
        std::string text;   // what the reader hands out
        int end;
        long pos;           // where the file stands afterwards (-1: not asked)
    } cases[] = {
        {"CR LF is one LF", "a\r\nb\r\n", 0, "a\nb\n", MT_END, -1},
        {"a lone CR stays", "a\rb\n\r", 0, "a\rb\n\r", MT_END, -1},
        {"up to the binary part", "text\r\n#BIN#2\r\n\r\n", 6, "text\n", MT_BINARY, 6},
        {"a CR before the part is not joined to it", std::string("ab\r\n\xff", 5), 3, "ab\r", MT_BINARY, 3},
        {"Ctrl-Z ends the text", "ab\x1a" "cd\r\n", 0, "ab", MT_END, -1},
        {"a part behind a Ctrl-Z still follows", "ab\x1a" "cd\r\n#BIN#", 7, "ab", MT_BINARY, 7},
        {"the reader stops at a line end", "one\r\ntwo\r\n", 0, "one\n", MT_STOPPED, -1},
    };
    // Static for the same reason as the table: the session function without captures reads it to
    // find its case.
    static int i;
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++)
        in_session([] {
            const auto &c = cases[i];
            put_file("msg.bin", c.file);
            cursession->binstart = c.binstart;
            // Opened as binary, so the reader sees each CR itself and ftell gives true byte
            // offsets to compare with the start of the part.
            FILE *f = s_fopen("msg.bin", "srb");
            ASSERT_TRUE(f);
            std::string got;
            bool stop = c.end == MT_STOPPED;
            int end = message_text(f, [&](int ch) {
                got += (char)ch;
                // Returning false stops the reader. The character is added before that, so the LF
                // at which it stops is still part of the result.
                return !(stop && ch == '\n');
            });
            EXPECT_EQ(got, c.text) << c.name;
            EXPECT_EQ(end, c.end) << c.name;
            if (c.pos >= 0) {
                EXPECT_EQ(ftell(f), c.pos) << c.name;
            }
            s_fclose(f);
            cursession->binstart = 0;
        });
}

TEST_F(Read, OptionSSendsTheWholeMessageFileByAutobin)
{
    static std::string out, file, name;
    in_session([] {
        std::vector<std::string> n = store_board("info/news", "NEWS", {bulletin("whole")});
        name = str_lower(n[0]);
        file = read_file("info/news/" + name);
        as_user("DL1ABC");
        screen_take();
        do_read("-S NEWS 1");
        out = screen_take();
    });
    // The checksum runs over all bytes of the file as stored, CRs included, because that is what
    // goes out.
    crc16a crc;
    for (char c : file)
        crc.addbyte((uint8_t)c);
    char head[80];
    // Ends at the '$' since the field behind it is not predicted here; the check goes on with the
    // file name after the next '#'.
    snprintf(head, sizeof head, "#BIN#%zu#|%05u#$", file.size(), crc.crc);
    char ok[40];
    snprintf(ok, sizeof ok, "\nBIN-TX OK (%05u/%04Xh, ", crc.crc, crc.crc);
    // The file goes as it is on disk, CR LF line ends and all; "#OK#" is not awaited.
    EXPECT_TRUE(in_order(out, {head, "#" + name + "\n" + file + ok})) << out;
    // The file itself has CR before each LF, so the subject directly followed by LF could come
    // only from the normal display, which option S must not produce.
    EXPECT_EQ(out.find("whole\n"), std::string::npos) << out;
}

TEST_F(Read, ChangeCommandsCheckBeforeTheyChange)
{
    struct Case {
        const char *args;
        int mode;
        const char *want;
        int result;
    };
    // The order matters, as the cases work on one store after another. Erasing 1-2 makes all three
    // bulletins erased, so erasing 3 finds nothing; unerasing it makes the lifetime and the last
    // transfer possible. A lifetime of -5 is refused, while 2000 is accepted and cut to 999.
    static const Case cases[] = {
        {"", CM_ERASE, "[19]", 0},                                      // no range, no READ before
        {"NEWS", CM_ERASE, "[19]", 0},                                  // a board without range
        {"NOSUCH 1", CM_ERASE, "[31]", 0},
        {"# -5", CM_LIFETIME, "Lifetime must be 0...999, not -5\n", 0},
        {"NEWS 1 #", CM_LIFETIME, "[25]", 0},
        {"NEWS 1 @", CM_FORWARD, "[23]", 0},
        {"NEWS 1 >", CM_TRANSFER, "[27]", 0},
        {"DL1ABC 1 @ DB0FAR", CM_FORWARD, "[18]", 0},                    // no route there
        {"DL1ABC 1", CM_ERASE, "[28]", 0},                              // another user's mail
        {"DL1ABC 1-2", CM_ERASE, "[28]", 0},
        {"NEWS 1-2", CM_ERASE, "[30]", 2},                              // own bulletins
        {"NEWS 3", CM_ERASE, "[31]", 0},                                // already erased
        {"NEWS 3", CM_UNERASE, "[29]", 1},
        {"NEWS 1 # 20", CM_LIFETIME, "[31]", 0},                        // erased: passed over
        {"NEWS 3 # 2000", CM_LIFETIME, "[29]", 1},
        {"NEWS 2 > NO-SUCH", CM_TRANSFER, "[29]", 1},                   // an unknown board: a user's goes to TMP
        {"NEWS 2 > DL1ABC", CM_TRANSFER, "[31]", 0},                    // transferred already: passed over
        {"NEWS 3 > DL1ABC", CM_TRANSFER, "[29]", 1},
    };
    static std::vector<std::string> outs;
    static std::vector<int> results;
    static std::string log, news, mailbox_before, mailbox_after, tmp;
    static std::vector<std::string> names;
    in_session([] {
        names = store_board("info/news", "NEWS", {bulletin("a", "DL5GGG"), bulletin("b", "DL5GGG"), [] {
                        fixmsg e = bulletin("c", "DL5GGG");
                        e.mark = 'E';
                        return e;
                    }()});
        store_board("user/dl1abc", "DL1ABC", {personal("DL1ABC", "DL2XYZ", "p1"), personal("DL1ABC", "DL2XYZ", "p2")});
        as_user("DL5GGG");
        // Taken before the first command, so that the comparison at the end covers the refused
        // commands on this mailbox too.
        mailbox_before = read_file("user/dl1abc/list.qvl");
        for (const Case &c : cases) {
            screen_take();
            results.push_back(do_change(c.args, c.mode));
            outs.push_back(screen_take());
        }
        log = syslog_all();
        news = read_file("info/news/list.qvl");
        mailbox_after = read_file("user/dl1abc/list.qvl");
        tmp = read_file("info/tmp/no-such/list.qvl");
    });
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_NE(outs[i].find(cases[i].want), std::string::npos) << cases[i].args << ": " << outs[i];
        EXPECT_EQ(results[i], cases[i].result) << cases[i].args;
    }
    EXPECT_EQ(log.find("user/dl1abc"), std::string::npos) << "no operation on a message without access: " << log;
    // No change to a message without access; the last transfer added one.
    ASSERT_EQ(mailbox_after.size(), mailbox_before.size() + 128);
    // The old lines must be unchanged byte for byte; the one line of 128 bytes that was added
    // stands behind them.
    EXPECT_EQ(mailbox_after.substr(0, mailbox_before.size()), mailbox_before);
    // Erased 1 and 2, 2 then transferred, unerased 3 and given the longest
    // lifetime; a copy into a mailbox leaves its source as it was.
    ASSERT_EQ(news.size(), 3u * 128);
    // The mark is byte 14 of each 128-byte line, so the three are at 14, 142 and 270. The empty
    // string in front makes the characters join as text instead of being added as numbers.
    EXPECT_EQ(std::string() + news[14] + news[128 + 14] + news[256 + 14], "ET>");
    EXPECT_EQ(news.substr(256 + 51, 3), "999");
    // Erasing is recorded in the message file as well as in the list: its second line now begins
    // with "*E".
    EXPECT_EQ(line_of("info/news/" + str_lower(names[0]), 2).substr(0, 2), "*E");
    // A list line begins with the seven characters of the file name, in the case uniqname gave it,
    // though the file on disk is named in small letters.
    EXPECT_EQ(tmp.substr(0, 7), names[1]) << "the bulletin kept its name in TMP/NO-SUCH";
}

TEST_F(Read, ChangeWithoutRangeTakesTheMessageReadLast)
{
    static std::string out, list;
    in_session([] {
        store_board("user/dl1abc", "DL1ABC", {personal("DL1ABC", "DL2XYZ", "p1"), personal("DL1ABC", "DL2XYZ", "p2")});
        as_user("DL1ABC");
        // Sets the message that the empty argument below refers to. Without a reading before, the
        // same command is answered with "[19]", as the first case of the previous test shows.
        do_read("DL1ABC 1");
        screen_take();
        EXPECT_EQ(do_change("", CM_ERASE), 1);
        out = screen_take();
        // UNREAD of the owner's read mail takes its 'R' back.
        EXPECT_EQ(read_file("user/dl1abc/list.qvl")[22], 'R');
        // Message 1 is erased by now, yet its owner can still take the flag back. The last check
        // shows that this leaves the 'E' in place.
        EXPECT_EQ(do_change("DL1ABC 1", chmode_unread()), 1);
        EXPECT_EQ(read_file("user/dl1abc/list.qvl")[22], ' ');
        list = read_file("user/dl1abc/list.qvl");
    });
    EXPECT_NE(out.find("[29]"), std::string::npos) << out;
    EXPECT_EQ(std::string() + list[14] + list[128 + 14], "E>") << "the message read last was erased";
}
