// The message file: the head a new message gets, the header parser of stored
// header lines, send commands and transfer targets, and the in-place patches
// of line 1 and of the list.qvl line, which must leave every other byte alone.
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/config.h"
#include "base/utils.h"
#include "kernel/kernel_fixture.h"
#include "kernel/sema.h"
#include "kernel/session.h"
#include "store/msgfile.h"
#include "users/user.h"

namespace {

const std::string BLANKS40(40, ' ');
const std::string NEWS_LINE1 = "NEWS < DL2XYZ @" + BLANKS40 + "$MYBID0000042 #000 014 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";

// The message-header fields and login facts a test sets in its session.
struct header {
    // The defaults of this struct yield NEWS_LINE1, so a test states just what differs from it.
    // Changing a default changes the expected lines of many tests.
    const char *to = "NEWS", *from = "DL2XYZ", *fwdby = "", *at = "", *bid = "MYBID0000042", *subject = "Hello";
    int lifetime = 0, efflt = 14;
    char type = 'B';
    uint16_t lines = 0;
    uint32_t bytes = 0, binstart = 0;
    // login
    const char *call = "DL2XYZ", *uplink = "Port 1";
    int fwdmode = 0, pwok = 0, sysop = 0;
};

// Fills the session of the running task from h, so it has to be called inside a session task. It
// leaves mailpath, listpath and mailfile as they are; a test can therefore reset the header fields
// and still work on the file it wrote before.
void set_session(const header &h)
{
    session_t *s = cursession;
    setfield(s->to, h.to);
    setfield(s->toboard, h.to);
    setfield(s->from, h.from);
    setfield(s->fwdby, h.fwdby);
    setfield(s->at, h.at);
    setfield(s->bid, h.bid);
    setfield(s->subject, h.subject);
    // The forward list is emptied here, not taken from h: a test that needs one must set it after
    // this call.
    s->fwdlist[0] = 0;
    s->lifetime = (int16_t)h.lifetime;
    s->efflt = (int16_t)h.efflt;
    s->type = h.type;
    // '!' means that a flag is not set. The padding behind the six named flags is filled to its
    // full size, without a terminating zero.
    s->hold = s->prop = s->rep = s->cont = s->erase = '!';
    memset(s->flagpad, '!', sizeof s->flagpad);
    s->lines = h.lines;
    s->bytes = h.bytes;
    s->binstart = h.binstart;
    setfield(s->call, h.call);
    setfield(s->uplink, h.uplink);
    s->fwdmode = (int16_t)h.fwdmode;
    s->pwok = (uint8_t)h.pwok;
    s->sysop = (uint8_t)h.sysop;
}

// Writes the head of a message as storing does: a text file, then closed.
void write_message(const char *path, int final)
{
    // writelines, writemailflags and parse_headerline find the message through mailpath, so the
    // tests can call them right after this function.
    setfield(cursession->mailpath, path);
    FILE *f = s_fopen(path, "swt");
    // A failed ASSERT leaves this function only; the calling test body goes on.
    ASSERT_NE(f, nullptr);
    // With final 0 the head runs on to the empty line before the text; with final 1 it ends after
    // the subject.
    writeheader(f, final);
    s_fclose(f);
}

// The lines of a file written in text mode; every line end must be CR LF.
std::vector<std::string> crlf_lines(const std::string &raw)
{
    std::vector<std::string> v;
    size_t b = 0;
    // b is the start of the current line and e its LF. For "ab\r\n" b is 0 and e is 3, which gives
    // substr(0, 2) and the next start 4.
    for (size_t e; (e = raw.find('\n', b)) != std::string::npos; b = e + 1) {
        // The test e > b comes first, so that a LF at the very start of a line neither reads
        // before the string nor takes the end of the previous line for its CR.
        EXPECT_TRUE(e > b && raw[e - 1] == '\r') << "bare LF at " << e;
        v.push_back(raw.substr(b, e > b ? e - b - 1 : 0));
    }
    // After the last LF b equals the file size; a smaller b means an unfinished line, which is
    // reported and not returned.
    EXPECT_EQ(b, raw.size()) << "text after the last line end";
    return v;
}

// The byte positions at which two files of equal length differ.
std::vector<size_t> changed_bytes(const std::string &a, const std::string &b)
{
    // Files of different length fail here, but the common part is still compared, so the positions
    // show up in the failure as well.
    EXPECT_EQ(a.size(), b.size());
    std::vector<size_t> v;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            v.push_back(i);
    return v;
}

// A 128-byte list.qvl line in the current form (flags at 61) or the old one.
std::string list_line(const char *name, bool current)
{
    // The name must have seven characters, or the columns shift: 7 name, 8 sender, 8 board, 7
    // fwd-by, 7 address, 13 BID, 4 lifetime and 6 for the '%' group make 60. The '|' then stands
    // at 60, the Type at 61 and the hold flag at 62.
    char buf[200];
    snprintf(buf, sizeof buf, "%s<DL2XYZ>NEWS    ~      @      $MYBID0000042# 14%%!$!!g", name);
    std::string l = buf;
    // In the old form the subject begins at column 60, where the current form has its '|'. That
    // column is what tells the two apart.
    l += current ? "|B!!!!!!!!!!!!!!!-Hello" : "Hello";
    // 126 characters plus CR LF make the fixed 128, so line n of the list begins at 128 * n.
    l.resize(126, ' ');
    return l + "\r\n";
}

void write_raw(const char *path, const std::string &data)
{
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

std::string syslog() { return read_file("trace/syslog.qvl"); }

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test must come first: with a shorter s the unsigned subtraction would wrap to a
    // huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Fixture for tests whose work runs in a session task. Results leave the task through static
// variables, which a lambda without captures can reach; gtest then checks them after the box has
// ended. Statics keep their contents when a test runs again in the same process, which is why
// several tests clear their vectors first.
class MsgFile : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        // The user cache and last_userreorg belong to the process, not to the fixture, and are
        // reset so that a test does not start with what an earlier one left.
        ucache_clear();
        last_userreorg = 0;
        // The parent has to exist before info/news, the board directory in which the tests put
        // their messages.
        mkdir("info", 0755);
        mkdir("info/news", 0755);
    }
    // Runs body in a session task of a box with a known address and header.
    static void in_box(std::function<void()> fn)
    {
        // The task function takes a char pointer and cannot capture, so the test's function is
        // handed over through the static member.
        body = std::move(fn);
        run([](char *) {
            init_defaults();
            setfield(cfg.boxaddress, "DB0ABC.#BAY.DEU.EU");
            setfield(cfg.boxcall, "DB0ABC");
            setfield(cfg.boxheader, "Test box");
            // With 1 the sender and the addressee share one line, "From: ... To: ..."; with 0 they
            // get a line each. Header cases that need the other form set it themselves.
            cfg.smoothheader = 1;
            cfg.tracelevel = 0;
            userinit();
            // An ASSERT that fails in the body returns from the body alone, so finish is still
            // reached and the run ends.
            body();
            finish();
        });
    }
    static inline std::function<void()> body;
};

// --- writing the head -------------------------------------------------------------

TEST_F(MsgFile, NewMessageHeadHasTheExactLayout)
{
    static std::string raw;
    in_box([] {
        header h;
        h.pwok = 1;
        set_session(h);
        write_message("info/news/m000001", 0);
        raw = read_file("info/news/m000001");
    });
    std::vector<std::string> l = crlf_lines(raw);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], NEWS_LINE1);
    EXPECT_EQ(l[1], std::string(168, '.'));
    // These dots keep room for the forward list, which is later written over them without changing
    // the length of the line.
    EXPECT_EQ(l[2], std::string(252, '.'));
    EXPECT_EQ(l[3], "Hello");
    EXPECT_EQ(l[4].substr(0, 2), "R:");
    // The R: line carries the time of writing, so its beginning and its end are compared and the
    // middle is left out.
    EXPECT_TRUE(ends_with(l[4], "z @:DB0ABC.#BAY.DEU.EU [Test box] QVRL1.06")) << l[4];
    EXPECT_EQ(l[5], "From: DL2XYZ @ DB0ABC.#BAY.DEU.EU To: NEWS");
    EXPECT_EQ(l[6], "X-Info: Sent with login password");
    EXPECT_EQ(l[7], "");
}

// The head block after the R: line, for the kinds of sender.
struct headcase {
    const char *what;
    header h;
    int smooth;
    const char *name, *mybbs, *pw;
    int sfpwtype;
    std::vector<std::string> want;   // lines after the R: line
};

// Starts from the default header and lets f change single fields, so that a table row names just
// its differences.
header with(std::function<void(header &)> f)
{
    header h;
    f(h);
    return h;
}

// Each row pairs session facts with a stored user record. Reply-To appears when the home box is
// another one: "DB0OTH-2" gives "DL2XYZ @ DB0OTH", while this box's own address gives none.
// fwdmode 2 replaces From and To by the user S&F remark, and the password remark then speaks of
// the upload password instead of the login. The WP update needs Type, addressee and subject
// together with the Import uplink to lose its From line.
const headcase headcases[] = {
    {"user without password, two-line To, name",
     with([](header &h) { h.to = "DL2ABC", h.at = "DB0XYZ.#NRW.DEU.EU", h.type = 'P'; }), 0, "Hans", "", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU (Hans)", "To:   DL2ABC @ DB0XYZ.#NRW.DEU.EU", "X-Info: No login password", ""}},
    {"sysop rights count as password",
     with([](header &h) { h.sysop = 1; }), 1, "", "", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU To: NEWS", "X-Info: Sent with login password", ""}},
    {"home box elsewhere gives Reply-To without its SSID",
     with([](header &h) { h.pwok = 1; }), 0, "", "DB0OTH-2", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU", "To:   NEWS", "Reply-To: DL2XYZ @ DB0OTH",
      "X-Info: Sent with login password", ""}},
    {"home box here gives no Reply-To",
     with([](header &h) { h.pwok = 1; }), 0, "", "DB0ABC.#BAY.DEU.EU", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU", "To:   NEWS", "X-Info: Sent with login password", ""}},
    {"import", with([](header &h) { h.uplink = "Import"; }), 1, "", "", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU To: NEWS", "X-Info: This message was generated automatically", ""}},
    {"WP update from an import gets the empty line only",
     with([](header &h) { h.uplink = "Import", h.type = 'P', h.to = "WP", h.subject = "WP Update"; }), 1, "", "", "",
     0, {""}},
    {"mail server", with([](header &h) { h.uplink = "Mailsv"; }), 1, "", "", "", 0,
     {"From: DL2XYZ @ DB0ABC.#BAY.DEU.EU To: NEWS", "X-Info: Mail generated by mail server", ""}},
    {"user S&F without password", with([](header &h) { h.fwdmode = 2; }), 1, "", "", "", 0,
     {"X-Info: User S&F received from DL2XYZ at DB0ABC.#BAY.DEU.EU", "X-Info: No upload password", ""}},
    {"user S&F with upload password", with([](header &h) { h.fwdmode = 2; }), 1, "", "", "secret", 100,
     {"X-Info: User S&F received from DL2XYZ at DB0ABC.#BAY.DEU.EU", "X-Info: Sent with upload password", ""}},
};

TEST_F(MsgFile, HeadBlockSaysWhoSentItAndHow)
{
    static std::vector<std::vector<std::string>> got;
    got.clear();
    in_box([] {
        for (const headcase &c : headcases) {
            char call[] = "DL2XYZ";
            user_t u;
            loaduser(call, &u, 1);
            // Name, home box and password are not part of the session fields that set_session
            // fills, so they have to be in the saved user record before the head is written.
            setfield(u.name, c.name);
            setfield(u.mybbs, c.mybbs);
            u.mybbsok = c.mybbs[0] != 0;
            setfield(u.pw, c.pw);
            u.sfpwtype = (uint8_t)c.sfpwtype;
            saveuser(&u);
            cfg.smoothheader = (int16_t)c.smooth;
            set_session(c.h);
            write_message("info/news/m000002", 0);
            std::vector<std::string> l = crlf_lines(read_file("info/news/m000002"));
            got.push_back(l.size() > 5 ? std::vector<std::string>(l.begin() + 5, l.end()) : l);
            // The head may be too short after an error; reading l[4] unchecked would then leave
            // the vector.
            if (l.size() > 4) {
                EXPECT_EQ(l[4].substr(0, 2), "R:") << c.what;
            }
        }
    });
    ASSERT_EQ(got.size(), std::size(headcases));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], headcases[i].want) << headcases[i].what;
}

TEST_F(MsgFile, MailFromAnotherBoxGetsOnlyTheOwnRoutingLine)
{
    static std::vector<std::string> bulletin, ack;
    in_box([] {
        header h;
        h.fwdby = "DB0FOO";
        h.fwdmode = 1;
        set_session(h);
        write_message("info/news/m000003", 0);
        bulletin = crlf_lines(read_file("info/news/m000003"));
        // An acknowledgement from another box gets no R: line either: its head ends after the
        // subject, four lines against the bulletin's five.
        h.type = 'A';
        set_session(h);
        write_message("info/news/m000003", 0);
        ack = crlf_lines(read_file("info/news/m000003"));
    });
    ASSERT_EQ(bulletin.size(), 5u);
    EXPECT_EQ(bulletin[0], "NEWS < DL2XYZ ~DB0FOO @" + BLANKS40 + "$MYBID0000042 #000 014 %!!!!! =!!! |B!!!!!!!!!!!!!!! ");
    EXPECT_EQ(bulletin[4].substr(0, 2), "R:");
    EXPECT_TRUE(ends_with(bulletin[4], "z @:DB0ABC.#BAY.DEU.EU $:MYBID0000042")) << bulletin[4];
    EXPECT_EQ(ack.size(), 4u);
}

TEST_F(MsgFile, RewrittenHeadHasTheRealSizesAndEndsAfterTheSubject)
{
    static std::vector<std::string> l;
    static int lines;
    static uint32_t bytes, binstart;
    in_box([] {
        header h;
        h.lines = 3, h.bytes = 3000000, h.binstart = 200, h.lifetime = 30, h.efflt = 30;
        setfield(cursession->fwdlist, "DB0AAA DB0BBB");
        set_session(h);
        // Must follow set_session, which empties the forward list.
        setfield(cursession->fwdlist, "DB0AAA DB0BBB");
        write_message("info/news/m000004", 1);
        // The parser is given this very string, and the string is compared after the parse, so the
        // test also requires that parsing leaves the text unchanged.
        l = crlf_lines(read_file("info/news/m000004"));
        // And it reads back to the same numbers; the size comes back in whole KB.
        mbsend_parse(&l[0][0], 0);
        lines = cursession->lines, bytes = cursession->bytes, binstart = cursession->binstart;
    });
    ASSERT_EQ(l.size(), 4u);
    // 3000000 bytes pack as 2929 KB + 0x100000 = 1051505.
    EXPECT_EQ(l[0], "NEWS < DL2XYZ @" + BLANKS40 + "$MYBID0000042 #030 030 %!$a7\x92 =!\"i |B!!!!!!!!!!!!!!! ");
    // The 13 characters of the list replace 13 dots, and the line keeps its length of 168.
    EXPECT_EQ(l[1], "DB0AAA DB0BBB" + std::string(168 - 13, '.'));
    EXPECT_EQ(l[3], "Hello");
    EXPECT_EQ(lines, 3);
    // 3000000 / 1024 is 2929 without the remainder, so 2999296 comes back and 704 bytes are lost
    // in the rounding.
    EXPECT_EQ(bytes, 2929u * 1024);
    EXPECT_EQ(binstart, 200u);
}

TEST_F(MsgFile, WrittenHeadReadsBack)
{
    struct rt {
        const char *at, *fwdby;
    };
    static const rt cases[] = {{"", ""}, {"EU", ""}, {"DB0XYZ.#NRW.DEU.EU", "DB0FOO"}};
    static std::vector<std::string> ats, fwdbys;
    in_box([] {
        for (const rt &c : cases) {
            header h;
            h.at = c.at, h.fwdby = c.fwdby;
            set_session(h);
            write_message("info/news/m000005", 1);
            // Overwrites what was just written with other values; mailpath stays, so
            // parse_headerline still reads this case's file. The JUNK address makes sure that an
            // empty address is really stored by the parser and not merely left over.
            set_session(header{});
            setfield(cursession->at, "JUNK");
            ASSERT_EQ(parse_headerline(), 1);
            ats.push_back(cursession->at);
            fwdbys.push_back(cursession->fwdby);
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(ats[i], cases[i].at);
        EXPECT_EQ(fwdbys[i], cases[i].fwdby);
    }
}

// --- parsing a stored header line (kind 0) ----------------------------------------------

struct parsed {
    std::string to, from, fwdby, at, bid, subject, flags;
    int lifetime, efflt, lines;
    uint32_t bytes, binstart;
    // The defaulted comparison covers every member, so a field added here is checked in all tables
    // without further code.
    bool operator==(const parsed &) const = default;
};

// A BID drawn by the box for a message that came without one reads "NEW" (its
// characters depend on the day and the counter).
std::string bid_of(const session_t *s)
{
    std::string b = s->bid;
    // Such a BID has 12 characters with the box call at positions 3 to 8. MYBID0000042 is as long
    // but has "ID0000" there, so it is returned as it is.
    return b.size() == 12 && b.compare(3, 6, "DB0ABC") == 0 ? "NEW" : b;
}

parsed take()
{
    // Takes copies, because the next case overwrites the same session fields.
    const session_t *s = cursession;
    return parsed{s->to, s->from, s->fwdby, s->at, bid_of(s), s->subject,
                  std::string{s->type, s->hold, s->prop, s->rep, s->cont, s->erase},
                  s->lifetime, s->efflt, (int)s->lines, s->bytes, s->binstart};
}

std::ostream &operator<<(std::ostream &o, const parsed &p)
{
    // gtest uses this operator to print both sides of a failed comparison in readable form.
    return o << "to=" << p.to << " from=" << p.from << " fwdby=" << p.fwdby << " at=" << p.at << " bid=" << p.bid
             << " subject=" << p.subject << " flags=" << p.flags << " lt=" << p.lifetime << "/" << p.efflt
             << " lines=" << p.lines << " bytes=" << p.bytes << " bin=" << p.binstart;
}

struct parsecase {
    const char *what;
    std::string text;
    int kind;
    header login;           // only the login facts and preset flags are used
    parsed want;
};

header login(int fwdmode, const char *call = "DL9USR")
{
    header h;
    h.fwdmode = fwdmode;
    h.call = call;
    // No case expects '?', so a parser that fails to set the Type is noticed.
    h.type = '?';
    h.efflt = 0;
    return h;
}

// One blank short of the written field, because the strings that use it go on with a blank of
// their own.
const std::string AT40 = "@" + std::string(39, ' ');

// Kind 0 is a stored line, kind 1 a send command. In "! !!g" the blank is no digit: the line count
// reads 0, but the size still reads 70. In commands a call gives Type P and a board Type B;
// "#1200" is out of range and leaves lifetime 0; a BID is cut to 12 characters. fwdmode 1 puts the
// login call into fwd-by, fwdmode 2 leaves it empty, and in neither case does the login call
// become the sender.
const parsecase parsecases[] = {
    {"stored bulletin, no address", "NEWS < DL2XYZ " + AT40 + " $MYBID0000042 #000 014 %!$!!g =!!! |B!!!!!!!!!!!!!!! ", 0,
     login(0), {"NEWS", "DL2XYZ", "", "", "MYBID0000042", "", "B!!!!!", 0, 14, 3, 70, 0}},
    {"hierarchical address and fwd-by kept whole",
     "DL2ABC < DL1XYZ ~DB0FOO @DB0XYZ.#NRW.DEU.EU                     #030 030 %!!!\"0 =!!! |PM!1!!!!!!!!!!!! ", 0,
     login(1), {"DL2ABC", "DL1XYZ", "DB0FOO", "DB0XYZ.#NRW.DEU.EU", "", "", "PM!1!!", 30, 30, 0, 143, 0}},
    {"no BID, no fwd-by: both empty", "ALL < DL2XYZ " + AT40 + " #007 000 %!!!!! =!!! |B!!!!!!!!!!!!!!! ", 0, login(0),
     {"ALL", "DL2XYZ", "", "", "", "", "B!!!!!", 7, 0, 0, 0, 0}},
    {"older line with one lifetime", "ALL < DL2XYZ " + AT40 + " #030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ", 0, login(0),
     {"ALL", "DL2XYZ", "", "", "", "", "B!!!!!", 30, 30, 0, 0, 0}},
    {"size group with a blank reads that number as 0", "ALL < DL2XYZ " + AT40 + " #000 000 %! !!g =!!! |B!!!!!!!!!!!!!!! ",
     0, login(0), {"ALL", "DL2XYZ", "", "", "", "", "B!!!!!", 0, 0, 0, 70, 0}},
    {"binary start, large size", "ALL < DL2XYZ " + AT40 + " #000 000 %!!a7\x92 =!\"i |BH!!B!!!!!!!!!!! ", 0, login(0),
     {"ALL", "DL2XYZ", "", "", "", "", "BH!!B!", 0, 0, 0, 2999296, 200}},
    {"a blank flag is no flag", "ALL < DL2XYZ " + AT40 + " #000 000 %!!!!! =!!! |BM! ", 0, login(0),
     {"ALL", "DL2XYZ", "", "", "", "", "BM!!!!", 0, 0, 0, 0, 0}},
    {"one-character address is an address", "ALL < DL2XYZ @ X  #000 000 %!!!!! =!!! |B!!!!!!!!!!!!!!! ", 0, login(0),
     {"ALL", "DL2XYZ", "", "X", "", "", "B!!!!!", 0, 0, 0, 0, 0}},

    // --- send commands (kind 1)
    {"user: call, address with SSID, lifetime, BID, two words",
     "DL2ABC @ DB0XYZ-3.#NRW.DEU.EU #30 $ABCDEF123456 two words", 1, login(0),
     {"DL2ABC", "DL9USR", "", "DB0XYZ", "ABCDEF123456", "two words", "P!!!!!", 30, 0, 0, 0, 0}},
    {"user sets flags with '|'", "DL2ABC |PM!!!!!!!!!!!!!! hi", 1, login(0),
     {"DL2ABC", "DL9USR", "", "", "NEW", "hi", "PM!!!!", 0, 0, 0, 0, 0}},
    {"partner cannot set flags with '|'", "DL2ABC |PM!!!!!!!!!!!!!! hi", 1, login(1, "DB0FOO"),
     {"DL2ABC", "", "DB0FOO", "", "NEW", "hi", "P!!!!!", 0, 0, 0, 0, 0}},
    {"flags cut short by the end of the line", "DL2ABC |PM", 1, login(0),
     {"DL2ABC", "DL9USR", "", "", "NEW", "", "PM!!!!", 0, 0, 0, 0, 0}},
    {"partner's bulletin without BID", "ALL < DL1XYZ hello all", 1, login(1, "DB0FOO"),
     {"ALL", "DL1XYZ", "DB0FOO", "", "NOBID", "hello all", "B!!!!!", 0, 0, 0, 0, 0}},
    {"unknown partner: no fwd-by, no own From", "ALL hello", 1, login(2, "DB0FOO"),
     {"ALL", "", "", "", "NOBID", "hello", "B!!!!!", 0, 0, 0, 0, 0}},
    {"address naming this box keeps its SSID", "DL2ABC @ DB0ABC-2 hi", 1, login(0),
     {"DL2ABC", "DL9USR", "", "DB0ABC-2", "NEW", "hi", "P!!!!!", 0, 0, 0, 0, 0}},
    {"board with '/' and an over-long BID", "news/dx $ABCDEFGHIJKLMN subj", 1, login(0),
     {"NEWS_DX", "DL9USR", "", "", "ABCDEFGHIJKL", "subj", "B!!!!!", 0, 0, 0, 0, 0}},
    {"lifetime out of range, '#' word and '~' start the subject", "ALL #1200 ~x #tag", 1, login(0),
     {"ALL", "DL9USR", "", "", "NEW", "~x #tag", "B!!!!!", 0, 0, 0, 0, 0}},
    {"'%' and '=' start the subject in a command", "ALL %50 off", 1, login(0),
     {"ALL", "DL9USR", "", "", "NEW", "%50 off", "B!!!!!", 0, 0, 0, 0, 0}},
    {"nothing but blanks", "   ", 1, login(0), {"", "DL9USR", "", "", "NEW", "", "B!!!!!", 0, 0, 0, 0, 0}},
};

TEST_F(MsgFile, ParserFillsTheHeaderFields)
{
    static std::vector<parsed> got;
    static std::vector<int> first;
    got.clear();
    first.clear();
    in_box([] {
        for (const parsecase &c : parsecases) {
            set_session(c.login);
            // The expected subjects never read "old", so each parse has to replace or empty the
            // field.
            setfield(cursession->subject, "old");
            std::string text = c.text;
            // A copy, since the parser takes a writable buffer and the table is const.
            first.push_back(mbsend_parse(&text[0], c.kind));
            got.push_back(take());
        }
    });
    ASSERT_EQ(got.size(), std::size(parsecases));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i], parsecases[i].want) << parsecases[i].what;
        // The parser returns the first character of To. For an empty To both sides are 0, as a
        // std::string may be read at its size.
        EXPECT_EQ(first[i], parsecases[i].want.to[0]) << parsecases[i].what;
    }
    // Comes from the case with the blank in its size group: the bad digit is logged, not just read
    // as 0.
    EXPECT_NE(syslog().find("#S ascdez: range ! !!g"), std::string::npos);
}

TEST_F(MsgFile, TransferTargetKeepsTheRestOfTheHeader)
{
    static parsed got;
    in_box([] {
        header h;
        h.type = 'P', h.to = "DL2ABC", h.subject = "keep me";
        set_session(h);
        // A flag that is set beforehand, so that the expected "P!!!!!" proves the reset.
        cursession->hold = 'X';
        // The first word is taken and put in capitals; "anything" must not end up in the subject.
        char text[] = "dl3new anything";
        mbsend_parse(text, 2);
        got = take();
        EXPECT_STREQ(cursession->toboard, "DL3NEW");
        EXPECT_EQ(cursession->usermail, 1);
    });
    EXPECT_EQ(got.to, "DL3NEW");
    EXPECT_EQ(got.subject, "keep me");
    EXPECT_EQ(got.bid, "MYBID0000042");
    EXPECT_EQ(got.from, "DL2XYZ");
    EXPECT_EQ(got.flags, "P!!!!!");   // a transfer target resets the flags, the Type follows To
}

TEST_F(MsgFile, HeaderOfAMissingFileLeavesTheFieldsAlone)
{
    static int r;
    static parsed before, after;
    in_box([] {
        set_session(header{});
        setfield(cursession->mailpath, "info/news/nosuch1");
        before = take();
        r = parse_headerline();
        after = take();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(before, after);
}

TEST_F(MsgFile, ProposalSizeIsEverythingAfterLineThree)
{
    static uint32_t bytes;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000006", 0);
        FILE *f = fopen("info/news/m000006", "ab");
        fputs("body line\r\n", f);
        fclose(f);
        // With this job parse_headerline measures the file instead of reading the size group,
        // which still holds 0 in the head just written.
        cursession->userjob = 6;
        parse_headerline();
        bytes = cursession->bytes;
    });
    std::vector<std::string> l = crlf_lines(read_file("info/news/m000006"));
    size_t rest = 0;
    // Index 3 is the subject, the first line that counts. crlf_lines removed CR and LF, hence the
    // 2 added for each line.
    for (size_t i = 3; i < l.size(); i++)
        rest += l[i].size() + 2;
    EXPECT_EQ(bytes, rest);
}

// --- in-place patches ---------------------------------------------------------------------

TEST_F(MsgFile, WritelinesPatchesOnlyTheSizeGroupAndLifetimes)
{
    static std::string before, after;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000007", 0);
        before = read_file("info/news/m000007");
        cursession->lines = 3;
        cursession->bytes = 70;
        cursession->lifetime = 5;
        writelines();
        after = read_file("info/news/m000007");
    });
    std::vector<std::string> l = crlf_lines(after);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "NEWS < DL2XYZ @" + BLANKS40 + "$MYBID0000042 #005 014 %!$!!g =!!! |B!!!!!!!!!!!!!!! ");
    // From this blank the '#' is at +1, the lifetimes start at +2 and +6, the '%' digits at +11
    // and the '=' digits at +18. The bound of 24 ends the permitted span just behind the Type at
    // +23.
    size_t group = NEWS_LINE1.find(" #");
    for (size_t i : changed_bytes(before, after))
        EXPECT_TRUE(i > group && i < group + 24) << "byte " << i;
}

TEST_F(MsgFile, PatchesFindTheirGroupsWhateverTheSenderIsCalled)
{
    // Each sender begins with the mark of a group and, like the group itself, follows a blank. A
    // patch that took the first " %" or " |" in the line would write into the sender's name.
    static const char *const froms[] = {"%X1", "#X1", "|X1", "=X1"};
    static std::vector<std::string> got;
    got.clear();
    in_box([] {
        for (const char *from : froms) {
            header h;
            h.from = from;
            set_session(h);
            write_message("info/news/m00000e", 0);
            cursession->lines = 3;
            cursession->bytes = 70;
            cursession->lifetime = 5;
            writelines();
            cursession->hold = 'M';
            writemailflags();
            got.push_back(crlf_lines(read_file("info/news/m00000e"))[0]);
        }
    });
    ASSERT_EQ(got.size(), std::size(froms));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], std::string("NEWS < ") + froms[i] + " @" + BLANKS40 +
                              "$MYBID0000042 #005 014 %!$!!g =!!! |BM!!!!!!!!!!!!!! ");
}

TEST_F(MsgFile, NumbersTooBigAreCappedAtTheirFieldsLargest)
{
    static std::string line;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000008", 0);
        // One more than two base-128 digits hold (128 * 128 - 1 = 16383); the binary start below
        // exceeds its three digits (2097151) by 6. Both must come out as the highest digit, \xA0,
        // in every place.
        cursession->lines = 16384;
        cursession->binstart = 2097152 + 5;
        writelines();
        line = crlf_lines(read_file("info/news/m000008"))[0];
    });
    // 16383 and 2097151, the largest that two and three characters hold.
    EXPECT_NE(line.find(" %\xA0\xA0!!! =\xA0\xA0\xA0 |"), std::string::npos) << line;
    // The cap has to come before the conversion, which would otherwise log that its field is too
    // short.
    EXPECT_EQ(count_of(syslog(), "dezasc: too short"), 0);
}

TEST_F(MsgFile, WritemailflagsPatchesLineOneAndTheListLineOnly)
{
    static std::string msg_before, msg_after, list_before, list_after;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000009", 0);
        // The wanted line stands between two others, so a patch at a wrong offset would change a
        // neighbour and show up in changed_bytes.
        std::string list = list_line("M000001", true) + list_line("M000009", true) + list_line("M00000A", true);
        write_raw("info/news/list.qvl", list);
        msg_before = read_file("info/news/m000009");
        list_before = list;
        setfield(cursession->listpath, "info/news/list.qvl");
        // Small letters on purpose: the list has the name in capitals, and the line must still be
        // found.
        setfield(cursession->mailfile, "m000009");
        cursession->hold = 'M';
        writemailflags();
        msg_after = read_file("info/news/m000009");
        list_after = read_file("info/news/list.qvl");
        // The board lock taken for the patch must be free again afterwards.
        EXPECT_EQ(lock_test("news"), 0);
    });
    EXPECT_EQ(crlf_lines(msg_after)[0].substr(NEWS_LINE1.find(" |"), 8), " |BM!!!!");
    std::vector<size_t> m = changed_bytes(msg_before, msg_after);
    // Behind the blank come '|' and the Type, so the hold flag is at +3. No other byte of the
    // message may differ.
    EXPECT_EQ(m, std::vector<size_t>{NEWS_LINE1.find(" |") + 3});
    EXPECT_EQ(list_after.substr(128 + 61, 6), "BM!!!!");
    EXPECT_EQ(changed_bytes(list_before, list_after), std::vector<size_t>{128 + 62});
}

TEST_F(MsgFile, OldFormListLineAndUnknownNameAreLeftAlone)
{
    static std::string list_before, list_after, msg_line;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000009", 0);
        // The old line has subject text where the flags would go; a patch at column 62 would spoil
        // the "Hello".
        list_before = list_line("M000009", false) + list_line("M00000B", true);
        write_raw("info/news/list.qvl", list_before);
        setfield(cursession->listpath, "info/news/list.qvl");
        setfield(cursession->mailfile, "M000009");
        cursession->hold = 'M';
        writemailflags();
        setfield(cursession->mailfile, "M00000C");   // no line of that name
        writemailflags();
        list_after = read_file("info/news/list.qvl");
        msg_line = crlf_lines(read_file("info/news/m000009"))[0];
    });
    EXPECT_EQ(list_after, list_before);
    // The message file is patched even though its list line was left alone.
    EXPECT_NE(msg_line.find(" |BM!!!!!!!!!!!!!! "), std::string::npos) << msg_line;
}

TEST_F(MsgFile, WritemailflagsWaitsForTheBoardLockOfAnotherTask)
{
    static bool patched_while_locked, done;
    static int held_after;
    done = false;
    in_box([] {
        set_session(header{});
        write_message("info/news/m000009", 0);
        write_raw("info/news/list.qvl", list_line("M000009", true));
        // Taken before the patcher starts, so that it finds the lock held by another task.
        ASSERT_EQ(lock_set("NEWS"), 1);
        newtask(TF_SESSION, 0,
                [](char *) {
                    // The new task has a session of its own, so the header and the paths are set
                    // again.
                    set_session(header{});
                    setfield(cursession->mailpath, "info/news/m000009");
                    setfield(cursession->listpath, "info/news/list.qvl");
                    setfield(cursession->mailfile, "M000009");
                    cursession->hold = 'X';
                    writemailflags();
                    done = true;
                },
                "Patcher");
        // Gives the patcher time to run up to the lock. Without this wait the next check could
        // pass simply because the patcher had not started.
        wdelay(1000);
        // Looked at while the lock is still held; the list must show the old "B!" and the patcher
        // must not have returned.
        patched_while_locked = done || read_file("info/news/list.qvl").substr(61, 2) != "B!";
        lock_clr("NEWS");
        while (!done)
            wdelay(55);
        // A task that holds the lock itself patches at once and keeps it.
        lock_set("news");
        // Differs from the patcher's 'X', so the final "BY" can come from this second patch alone.
        cursession->hold = 'Y';
        setfield(cursession->mailpath, "info/news/m000009");
        setfield(cursession->listpath, "info/news/list.qvl");
        setfield(cursession->mailfile, "M000009");
        writemailflags();
        held_after = lock_test("news");
        lock_clr("news");
    });
    EXPECT_FALSE(patched_while_locked);
    EXPECT_TRUE(done);
    // writemailflags must not release a lock that its caller already held.
    EXPECT_EQ(held_after, 1);
    EXPECT_EQ(read_file("info/news/list.qvl").substr(61, 2), "BY");
}

TEST_F(MsgFile, PatchOfAFileThatWillNotOpenEndsTheTask)
{
    struct failcase {
        const char *mailpath;
        bool flags;   // writemailflags, else writelines
        const char *want;
    };
    static const failcase cases[] = {
        {"info/news/nosuch2", false, "#F writelines: fopen info/news/nosuch2 errno=2 No such file or directory"},
        {"", false, "#L writelines: no mailpath DL2XYZ NEWS MYBID0000042"},
        {"info/news/nosuch3", true, "#F writemailflags: fopen info/news/nosuch3 errno=2 No such file or directory"},
    };
    // Static because the task function cannot capture the loop variable.
    static const failcase *cur;
    static bool went_on;
    for (const failcase &c : cases) {
        cur = &c;
        went_on = false;
        in_box([] {
            // The failing patch ends the task that calls it. In a task of its own it cannot take
            // the test body along, which still has to reach finish.
            int id = newtask(TF_SESSION, 0,
                             [](char *) {
                                 set_session(header{});
                                 setfield(cursession->mailpath, cur->mailpath);
                                 setfield(cursession->listpath, "info/news/list.qvl");
                                 cur->flags ? writemailflags() : writelines();
                                 // Reached just when the patch returns, which is what the test
                                 // rules out.
                                 went_on = true;
                             },
                             "Patcher");
            // The slot in tasktab becomes null when the task has ended; a negative id, from a task
            // that could not be started, must not be used as an index.
            while (id >= 0 && tasktab[id])
                wdelay(55);
            // Even a task that ends in the middle of a patch must not leave the board locked.
            EXPECT_EQ(lock_test("news"), 0) << cur->mailpath;
        });
        EXPECT_FALSE(went_on) << c.mailpath;
        EXPECT_NE(syslog().find(c.want), std::string::npos) << c.want;
        // The run above has finished the kernel, and the next case starts another one.
        fresh_kernel();
    }
}

TEST_F(MsgFile, EmptyListPathIsReportedAndLeavesTheMessagePatched)
{
    static std::string line;
    in_box([] {
        set_session(header{});
        write_message("info/news/m00000d", 0);
        // Unlike a message file that will not open, a missing list path does not end the task: the
        // call returns and the line is read afterwards.
        cursession->listpath[0] = 0;
        cursession->erase = 'K';
        writemailflags();
        line = crlf_lines(read_file("info/news/m00000d"))[0];
    });
    // The erase flag is the sixth: Type B, four flags not set, then K.
    EXPECT_NE(line.find(" |B!!!!K!"), std::string::npos) << line;
    EXPECT_NE(syslog().find("#L writemailflags: no listpath DL2XYZ NEWS MYBID0000042"), std::string::npos);
}

} // namespace
