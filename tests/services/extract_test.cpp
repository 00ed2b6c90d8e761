// Extraction in a sysop's session of a program with `extract`: the names an
// output takes (cut to their last component, free variants of a text part's
// name), the parts of a message and what goes into each file, the binary part
// with its bytes and file time, and the failures, each of which ends only its
// own message or part. The language texts show their number ("[163]3").
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/datetime.h"
#include "base/utils.h"
#include "console/window.h"
#include "platform/files.h"
#include "services/extract.h"
#include "store/read.h"
#include "store/store_session.h"

namespace {
// The fixture keeps only a pointer to this set in `features`, so it is static and built once, on
// the first call.
const features_t &extract_features()
{
    static const features_t set = [] {
        features_t s = test_features();
        s.progname = "quorvel-mdpw";
        s.extract = true;
        return s;
    }();
    return set;
}

// 1709251200 is midnight UTC on 1 March 2024, and this is two seconds earlier. DOS times count
// seconds in steps of two, so the even 58 survives the conversion exactly.
const uint32_t LEAPDAY = 1709251198u;   // 2024-02-29 23:59:58, DOS time 585DBF7D

// A message of the board TEST: its body, and an optional binary part (the
// record line as the store writes it, then the raw bytes).
struct testmsg {
    std::string body;
    std::string record, bytes;
};

// Writes the messages (oldest first) into info/test with their list.qvl.
void put_board(const std::vector<testmsg> &msgs)
{
    std::string list;
    // Starts a day back and moves on ten minutes per message, so that each message gets a name
    // from its own time, in the order given.
    uint32_t t = now_utc() - 86400;
    for (const testmsg &tm : msgs) {
        msgfields m;
        m.to = "TEST";
        std::string text = message_text(m);
        text = text.substr(0, text.find("R:250101")) + crlf("R:250101/1200z @:DB0TST\n\n" + tm.body);
        if (!tm.record.empty()) {
            // Puts the length of the text so far into the three characters after "=", which is the
            // offset where the record line will begin. This has to happen before the record is
            // appended, or the number would point past it.
            size_t eq = text.find(" =!!! ");
            text.replace(eq + 2, 3, dezasc((uint32_t)text.size(), 3));
            std::string rec = tm.record + "\n";
            // The record with its line end is filled up with NULs to 80 bytes, so the raw bytes
            // start exactly 80 after the offset noted above.
            rec.resize(80, '\0');
            text += rec + tm.bytes;
        }
        std::string name = uniqname(t += 600);
        put_file("info/test/" + str_lower(name), text);
        list += index_line(name, "DL1ABC", '>', "TEST", "", "", "", 30, 2, 20, "B!!!!!!!!!!!!!!!", "parts");
    }
    put_file("info/test/list.qvl", list);
}

// A test writes its board with put_board and then calls extract, both inside in_session. The
// session lambdas capture nothing, so results come back through static variables and are checked
// after the session.
class Extract : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        tree = "test 30 0\r\n";
        boarddirs = {"info/test", "temp"};
        features = &extract_features();
        std::string texts = "English\n";
        // Text 163 also prints a number and text 165 a string, so the checks see the argument as
        // well: four messages give "[163]4".
        for (int n = 0; n < MSGTEXTS; n++)
            texts += "\"[" + std::to_string(n) + "]" + (n == 163 ? "%d" : n == 165 ? "%s" : "") + "\\n\"\n";
        write_text("msg/messages.gb", texts);
    }
    void TearDown() override
    {
        // Puts the ordinary feature set back, so that later tests do not run with extraction
        // switched on.
        features = &test_features();
        StoreSession::TearDown();
    }
    // EXTRACT over the range as the sysop G4SYS; what it printed.
    static std::string extract(const std::string &range)
    {
        as_user("G4SYS", 1);
        // Throws away whatever is on the screen so far, so that the result holds the output of
        // EXTRACT alone.
        screen_take();
        char buf[80];
        snprintf(buf, sizeof buf, "TEST %s", range.c_str());
        mbchange(buf, CM_EXTRACT, 1);
        return screen_take();
    }
};

// The names in a directory, in name order.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<pf_dirent> d;
    pf_listdir(dir.c_str(), d);
    std::vector<std::string> names;
    for (const pf_dirent &e : d)
        names.push_back(e.name);
    return names;
}

// A file that is not there gives 0, which cannot be mistaken for LEAPDAY.
uint32_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint32_t)st.st_mtime : 0;
}
} // namespace

// Slash, backslash and colon all end a component. A last component of "." or ".." counts as no
// name, while "..." stays a name.
TEST(ExtractNames, PlainNameIsTheLastComponentInLowerCase)
{
    static const struct {
        const char *given, *plain;
    } cases[] = {
        {"LOGO.GIF", "logo.gif"},
        {"C:\\PICS\\LOGO.GIF", "logo.gif"},
        {"../../minute.bat", "minute.bat"},
        {"C:\\DOS\\AUTOEXEC.BAT", "autoexec.bat"},
        {"a:b", "b"},
        {"...", "..."},
        {".profile", ".profile"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"..\\", ""},
        {"x/..", ""},
        {"C:", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(extract_plainname(c.given), c.plain) << c.given;
}

TEST_F(Extract, FreeVariantOfATextPartsName)
{
    // A name that is free is kept. Otherwise an extension of one to three characters keeps its
    // first one and gets a two-digit number: x.ab becomes x.a01. With no extension, a longer one
    // or a second dot in the name, the number is appended after a dot. The lowest unused number
    // wins, so with d01, d02 and d04 taken the result is d03.
    static const struct {
        const char *name;
        std::vector<std::string> existing;
        const char *free;
    } cases[] = {
        {"x.doc", {}, "temp/x.doc"},
        {"x.doc", {"x.doc"}, "temp/x.d01"},
        {"x.doc", {"x.doc", "x.d01"}, "temp/x.d02"},
        {"x.ab", {"x.ab"}, "temp/x.a01"},
        {"x.c", {"x.c"}, "temp/x.c01"},
        {"x.", {"x."}, "temp/x.01"},
        {"x", {"x"}, "temp/x.01"},
        {"x.html", {"x.html"}, "temp/x.html.01"},
        {"a.b.doc", {"a.b.doc"}, "temp/a.b.doc.01"},
        {"x.doc", {"x.doc", "x.d01", "x.d02", "x.d04"}, "temp/x.d03"},
    };
    static std::vector<std::string> got;
    in_session([] {
        for (const auto &c : cases) {
            // Empties temp first, as files left from the case before would change which number is
            // free.
            for (const std::string &e : entries("temp"))
                remove(("temp/" + e).c_str());
            for (const std::string &e : c.existing)
                put_file("temp/" + e, "old");
            got.push_back(extract_freename(c.name));
        }
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], cases[i].free) << cases[i].name;
}

TEST_F(Extract, PartsOfAMessageEachInItsFile)
{
    static std::string out, again;
    in_session([] {
        // The extension of a 7PLUS file follows from its start line: part 1 of 2 gives p01, while
        // a single part gives 7pl. The lines "between" and "after" lie outside any part and must
        // turn up in no file.
        put_board({{" go_7+. 001 of 002 SAT.ZIP 0004567\n" "code one\n" " stop_7+. (SAT.P01)\n"
                     "between\n"
                     " go_7+. 002 of 002 SAT.ZIP 0004567\n" "code two\n" " stop_7+. (SAT.P02)\n"
                     " go_7+. 001 of 001 C:\\7P\\ONE.ZIP\n" "x\n" " stop_7+.\n"
                     " go_text. NOTES.TXT\n" "first\n" "\n" "last\n" " stop_text.\n"
                     " go_info. INFO.DOC\n" "hi\n" " stop_info.\n"
                     "after\n", "", ""}});
        out = extract("1");
        again = extract("1");
    });
    EXPECT_TRUE(in_order(out, {"File temp/sat.p01 extracted from TEST 1.\n", "File temp/sat.p02 extracted from TEST 1.\n",
                               "File temp/one.7pl extracted from TEST 1.\n", "File temp/notes.txt extracted from TEST 1.\n",
                               "File temp/info.doc extracted from TEST 1.\n", "[162]"}))
        << out;
    // A 7PLUS part keeps its start and stop lines; a text part neither.
    EXPECT_EQ(read_file("temp/sat.p01"), " go_7+. 001 of 002 SAT.ZIP 0004567\r\ncode one\r\n stop_7+. (SAT.P01)\r\n");
    EXPECT_EQ(read_file("temp/sat.p02"), " go_7+. 002 of 002 SAT.ZIP 0004567\r\ncode two\r\n stop_7+. (SAT.P02)\r\n");
    EXPECT_EQ(read_file("temp/one.7pl"), " go_7+. 001 of 001 C:\\7P\\ONE.ZIP\r\nx\r\n stop_7+.\r\n");
    EXPECT_EQ(read_file("temp/notes.txt"), "first\r\n\r\nlast\r\n");
    EXPECT_EQ(read_file("temp/info.doc"), "hi\r\n");
    // Again: the text parts take new names, the 7PLUS parts their own again.
    EXPECT_TRUE(in_order(again, {"temp/sat.p01 ", "temp/one.7pl ", "temp/notes.t01 ", "temp/info.d01 "})) << again;
    EXPECT_EQ(read_file("temp/info.d01"), "hi\r\n");
    // Five files from the first run, plus notes.t01 and info.d01 from the second; the three 7PLUS
    // files were written over.
    EXPECT_EQ(entries("temp").size(), 7u);
}

TEST_F(Extract, APartWithoutStopLineRunsToTheEnd)
{
    static std::string out;
    in_session([] {
        // Inside an open part another start line is plain content, so inner.txt is never begun.
        put_board({{" go_text. open.txt\none\n go_info. inner.txt\ntwo\n", "", ""}});
        out = extract("1");
    });
    EXPECT_NE(out.find("File temp/open.txt extracted from TEST 1.\n"), std::string::npos) << out;
    EXPECT_EQ(read_file("temp/open.txt"), "one\r\n go_info. inner.txt\r\ntwo\r\n");
    EXPECT_FALSE(exists("temp/inner.txt"));
}

TEST_F(Extract, InvalidStartLinesWriteNothing)
{
    static std::string out;
    in_session([] {
        // In order: a 7PLUS line without part numbers, a name that reduces to nothing, no name at
        // all, "..." as the name of a 7PLUS part, and an unknown kind of part. Each is reported
        // and its lines are dropped, yet the search goes on and finds ok.txt.
        put_board({{" go_7+. SAT.ZIP\nlost 1\n stop_7+.\n"
                    " go_text. ..\nlost 2\n stop_text.\n"
                    " go_text.\nlost 3\n stop_text.\n"
                    " go_7+. 001 of 001 ...\nlost 4\n stop_7+.\n"
                    " go_bin. x.bin\nlost 5\n stop_bin.\n"
                    " go_info. ok.txt\nkept\n stop_info.\n", "", ""}});
        out = extract("1");
    });
    std::string invalid = "Invalid start-line found in TEST 1!\n";
    EXPECT_TRUE(in_order(out, {invalid, invalid, invalid, invalid, invalid, "File temp/ok.txt extracted from TEST 1."}))
        << out;
    EXPECT_EQ(entries("temp"), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(read_file("temp/ok.txt"), "kept\r\n");
}

TEST_F(Extract, NoFreeNameSkipsOnlyThatPart)
{
    static std::string out;
    in_session([] {
        put_file("temp/x.doc", "old");
        // The numbers are hexadecimal and run from 01 to fe. With x.doc itself that takes every
        // variant, since ff is not tried.
        for (int i = 1; i < 255; i++) {
            char n[20];
            snprintf(n, sizeof n, "temp/x.d%02x", i);
            put_file(n, "old");
        }
        put_board({{" go_text. X.DOC\nlost\n stop_text.\n go_info. y.txt\nnext\n stop_info.\n", "", ""}});
        out = extract("1");
    });
    EXPECT_TRUE(in_order(out, {"Cannot create filename!\n", "File temp/y.txt extracted from TEST 1.\n"})) << out;
    EXPECT_EQ(read_file("temp/x.dfe"), "old");
    EXPECT_FALSE(exists("temp/x.dff"));
    EXPECT_EQ(read_file("temp/y.txt"), "next\r\n");
}

TEST_F(Extract, BinaryPartWithItsNameAndTime)
{
    static std::string out;
    // The length 5 is given because the literal starts with a NUL. The CR LF, the 1A and the FF
    // must arrive unchanged, and 5 + 5000 makes the 5005 of the record.
    static const std::string bytes = std::string("\x00\r\n\x1a\xff", 5) + std::string(5000, 'b');
    in_session([] {
        // The first record has a full path as its name. In the second "A:..\" reduces to nothing,
        // the third stops before time and name, and the fourth has an empty name and a zero time.
        // These three are named after the board with the next free number. The second message also
        // has a text part, which is extracted before its binary part.
        put_board({{"see the picture\n", "#BIN#5005#|12345#$585DBF7D#C:\\PICS\\LOGO.GIF", bytes},
                   {" go_text. first.txt\nbefore\n stop_text.\n", "#BIN#3#|00001#$585DBF7D#A:..\\", "abc"},
                   {"", "#BIN#2#|00001", "de"},
                   {"", "#BIN#2#|00001#$00000000#", "fg"}});
        out = extract("1-4");
    });
    EXPECT_TRUE(in_order(out, {"BIN-file temp/logo.gif extracted (5005/5005 Bytes) from TEST 1.\n",
                               "File temp/first.txt extracted from TEST 2.\n",
                               "Missing filename in BIN-Header, Creating filename: temp/test.001\n",
                               "BIN-file temp/test.001 extracted (3/3 Bytes) from TEST 2.\n",
                               "Missing filename in BIN-Header, Creating filename: temp/test.002\n",
                               "BIN-file temp/test.002 extracted (2/2 Bytes) from TEST 3.\n",
                               "Creating filename: temp/test.003\n", "[163]4"}))
        << out;
    EXPECT_EQ(read_file("temp/logo.gif"), bytes);
    EXPECT_EQ(mtime_of("temp/logo.gif"), LEAPDAY);
    EXPECT_EQ(read_file("temp/test.001"), "abc");
    EXPECT_EQ(read_file("temp/test.002"), "de");
    EXPECT_EQ(read_file("temp/test.003"), "fg");
    EXPECT_EQ(read_file("temp/first.txt"), "before\r\n");
}

TEST_F(Extract, EachFailureEndsOnlyItsMessage)
{
    static std::string out;
    in_session([] {
        // The messages fail in turn by having no part, a length that is no number, a 7PLUS file
        // and a binary file that cannot be written, and a message file that is gone. Only the
        // fifth succeeds. Unlike a bad start line, a write error gives up the rest of the message,
        // so never.txt must not appear.
        put_board({{"no parts at all\n", "", ""},
                   {"", "#BIN#abc#|00001#$585DBF7D#x.bin", "12"},
                   {" go_7+. 001 of 002 SAT.ZIP\nc\n stop_7+.\n go_text. never.txt\nx\n stop_text.\n", "", ""},
                   {"", "#BIN#2#|00001#$585DBF7D#dir.bin", "12"},
                   {" go_text. fine.txt\nyes\n stop_text.\n", "", ""},
                   {"gone\n", "", ""}});
        // A directory in the place of the output file makes the write fail whatever the user's
        // rights are; error 21 is EISDIR on Linux.
        mkdir("temp/sat.p01", 0755);
        mkdir("temp/dir.bin", 0755);
        std::vector<std::string> names = entries("info/test");
        // Only the message file is removed, found by its body because put_board does not return
        // the names. Its line in list.qvl stays, so message 6 is still selected and then cannot be
        // read.
        for (const std::string &n : names)
            if (n != "list.qvl" && read_file("info/test/" + n).find("gone") != std::string::npos)
                remove(("info/test/" + n).c_str());
        out = extract("1-6");
    });
    // The closing number is 6, so it counts the failed messages too.
    EXPECT_TRUE(in_order(out, {"No start-line found in TEST 1.\n", "Invalid BIN-Header in TEST 2!\n",
                               "Error writing temp/sat.p01!\n", "Error 21 writing BIN-file temp/dir.bin: ",
                               "File temp/fine.txt extracted from TEST 5.\n", "Error reading info/test/",
                               "[163]6"}))
        << out;
    EXPECT_EQ(out.find("never.txt"), std::string::npos) << out;
    EXPECT_FALSE(exists("temp/never.txt"));
    EXPECT_FALSE(exists("temp/x.bin"));
    EXPECT_EQ(read_file("temp/fine.txt"), "yes\r\n");
}

TEST_F(Extract, ProgramWithoutExtractionSaysSo)
{
    static std::string out;
    in_session([] {
        screen_take();
        // Called directly, as the fixture's feature set has extraction switched on.
        extract_absent();
        out = screen_take();
    });
    EXPECT_EQ(out, "[165]EXTRACT\n");
}
