// TELL and PING inside the box: the requests a user sends (their checks and
// the import file that carries them), and the answers to requests for this
// box (the answer files, the reply address, the erase mark, the login as the
// sender). Imports are held by "sendlock", so their files stay to be read.
// The road over the link, with the answers stored, is in tests/e2e/tell_test.cpp.
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/datetime.h"
#include "base/fileutil.h"
#include "forward/fwd_fixture.h"
#include "forward/hadr.h"
#include "kernel/sema.h"
#include "services/tell.h"
#include "store/store_fixture.h"
#include "store/tree.h"
#include "users/cmd.h"

namespace {
// DB0XYZ is a partner that takes mail for itself only; DB0NRT is known
// but has no route.
const char *const tell_fwd = "DB0XYZ - DB0XYZ\n DB0XYZ\n";

// Each test runs its commands inside the box through in_tellbox and checks the outcome after it
// has ended. The bodies are lambdas without captures, so what they find goes out through static
// variables of the test.
class Tell : public FwdHome {
protected:
    void TearDown() override
    {
        // The ping test fixes the host clock and moves the box clock to a day in 2024. Both return
        // to the real time here, whatever a test did, so the next test does not start in the past.
        clock_fake_host(0);
        pc_setclock((uint32_t)time(nullptr));
        mono_reset();
        FwdHome::TearDown();
    }
    // The box with its board tree and the home-address table; the session is
    // DL1ABC, imports wait.
    static void in_tellbox(std::function<void()> b)
    {
        // The lambda given to in_box captures nothing and reaches the test's body only through
        // this static. Each call replaces the body, so calls must not be nested.
        static std::function<void()> inner;
        inner = std::move(b);
        in_box(tell_fwd, [] {
            store_setup();
            strcpy(cfg.boxheader, "Test");
            cfg.tellmode = 2;
            put_file("bulletin.qvl", "news 30 0\r\n");
            make_dirs("info/news");
            make_dirs("info/t");
            readtree("info");
            // The old table files go before hadr_convert, so the addresses entered below do not
            // join entries left by an earlier run.
            filedel("hadr4.qvl");
            filedel("hadrhash.qvl");
            hadr_convert();
            // Both boxes get a home address, but tell_fwd routes only DB0XYZ. DB0NRT is thus known
            // without a route, a different case from DB0QQQ, which is in neither place, though a
            // request to either ends in [18].
            for (const char *box : {"DB0XYZ.#BAY.DEU.EU", "DB0NRT.#BAY.DEU.EU"}) {
                // The header is dated one minute back. The local offset is taken off beforehand
                // because the time is written with a z, as UTC.
                std::string r = std::string("R:") + datestr(now_utc() - local_offset() - 60, 5) + "z @:" + box;
                EXPECT_EQ(update_hadr(r.c_str(), 1, 1), 1) << box;
            }
            lock_set("sendlock");
            as("DL1ABC", 0);
            inner();
        });
    }
    static void as(const char *call, int sysop)
    {
        // The current session is changed in place, with neither logout nor login, so a test can
        // set the caller and the sysop right before each request.
        session_t *s = cursession;
        // Room for seven characters and the final zero; a longer call would be cut by snprintf.
        char c[8];
        snprintf(c, sizeof c, "%s", call);
        loaduser(c, &s->user, 1);
        s->user.lines = 0;
        setfield(s->call, call);
        setfield(s->board, call);
        s->login_time = now_utc();
        s->sysop = (uint8_t)sysop;
        s->fwdmode = 0;
    }
    // The one import file waiting in temp (empty when none), which is removed.
    static std::string take_import()
    {
        std::vector<std::string> files = temp_imports();
        // Two or more files also give an empty string, so a request that left several imports
        // fails a comparison with its expected text. All of them are removed, and the next case
        // begins with none.
        std::string text = files.size() == 1 ? read_file(files[0]) : "";
        for (const std::string &f : files)
            unlink(f.c_str());
        return text;
    }
    // A stored request in board T (or PING) as the session's current message.
    static std::string put_request(const char *board, const char *from, const char *title, const std::string &body = "")
    {
        std::string text = message_text(personal_mail(board, from, title));
        // The 8 is the length of "line two", a line that personal_mail puts in the body. A body
        // without it would make replace throw, since find returns npos.
        if (!body.empty())
            text.replace(text.find("line two"), 8, body);
        // T goes to info/t and every other board name to info/ping. The file name is fixed, so a
        // second request for the same board overwrites the first, its erase mark included.
        std::string dir = std::string("info/") + (strcmp(board, "T") ? "ping" : "t");
        make_dirs(dir);
        put_file(dir + "/req0001", text);
        session_t *s = cursession;
        // The answering functions get no path as an argument; the request they work on is the one
        // these session fields point to.
        setfield(s->mailpath, (dir + "/req0001").c_str());
        setfield(s->listpath, (dir + "/list.qvl").c_str());
        setfield(s->mailfile, "REQ0001");
        return dir + "/req0001";
    }
    // The mark is looked for at the start of the file's second line, so the file must have at
    // least two.
    static bool erased_w(const std::string &path) { return lines_of(read_file(path))[1].rfind("*W", 0) == 0; }
};

const std::string DASHES = std::string(54, '-') + "\r\n";

TEST_F(Tell, RequestsAreCheckedAndLeaveAsAMailToTheRemoteBoard)
{
    // The screen text is searched for out, while the import must equal file exactly. The two long
    // commands sit on either side of the limit: 46 characters (40 digits and abcdef) leave as a
    // mail, 47 with the g give [125]. In "dir x@y" the command ends before the @, leaving DIR X in
    // front of the reply address.
    static const struct {
        const char *cmd, *out, *file;
    } cases[] = {
        {"TELL", "Syntax: TELL <bbs> <remote-command>\n", ""},
        {"TELL DB0XYZ", "[10]\n", ""},
        {"TELL DB0XYZ 1234567890123456789012345678901234567890abcdefg", "[125]\n", ""},
        {"TELL DB0QQQ dir", "[18]DB0QQQ\n", ""},   // unknown box
        {"TELL DB0NRT dir", "[18]DB0NRT\n", ""},   // known, no route
        {"TELL db0xyz dir x@y", "[7]2 DB0XYZ\n [8]\n", "SP T @DB0XYZ <DL1ABC\r\nDIR X  @ DB0TST\r\n\r\nnnnn\r\nimpdel\r\n"},
        {"TELL DB0XYZ 1234567890123456789012345678901234567890abcdef", "[7]2 DB0XYZ\n [8]\n",
         "SP T @DB0XYZ <DL1ABC\r\n1234567890123456789012345678901234567890ABCDEF  @ DB0TST\r\n\r\nnnnn\r\nimpdel\r\n"},
        {"PING", "Syntax: PING <bbs>\n", ""},
        {"PING DB0QQQ", "[18]DB0QQQ\n", ""},
        {"PING DB0XYZ", "[7]2 DB0XYZ\n [8]\n", "SP PING @DB0XYZ <DL1ABC\r\n@ DB0TST\r\n\r\nnnnn\r\nimpdel\r\n"},
    };
    static std::vector<std::string> outs, files;
    static bool boards;
    // Static vectors keep their contents when the test is repeated in one process, hence the
    // clearing.
    outs.clear();
    files.clear();
    in_tellbox([] {
        for (const auto &c : cases) {
            // Drops what is still on the screen, so the next take holds the output of this command
            // alone.
            screen_take();
            usercmd(c.cmd, 1);
            outs.push_back(screen_take());
            files.push_back(take_import());
        }
        boards = treefind("T") >= 0 && treefind("PING") >= 0;
    });
    // An assertion, since the loop below uses the same index for outs, files and cases.
    ASSERT_EQ(outs.size(), std::size(cases));
    for (size_t i = 0; i < outs.size(); i++) {
        EXPECT_NE(outs[i].find(cases[i].out), std::string::npos) << cases[i].cmd << ": " << outs[i];
        EXPECT_EQ(files[i], cases[i].file) << cases[i].cmd;
    }
    EXPECT_TRUE(boards) << "the boards of the requests are made";
}

TEST_F(Tell, TheReplyAddressIsAConfirmedHomeBbsElseThisBox)
{
    static std::string tell, ping, off;
    in_tellbox([] {
        session_t *s = cursession;
        // With mybbsok set, the full address stands after the @ in place of DB0TST, for TELL as
        // for PING.
        setfield(s->user.mybbs, "DB0ABC.#BAY.DEU.EU");
        s->user.mybbsok = 1;
        usercmd("TELL DB0XYZ list", 1);
        tell = take_import();
        usercmd("PING DB0XYZ", 1);
        ping = take_import();
        cfg.tellmode = 0;
        screen_take();
        usercmd("TELL DB0XYZ list", 1);
        off = screen_take() + take_import();
    });
    EXPECT_EQ(tell, "SP T @DB0XYZ <DL1ABC\r\nLIST  @ DB0ABC.#BAY.DEU.EU\r\n\r\nnnnn\r\nimpdel\r\n");
    EXPECT_EQ(ping, "SP PING @DB0XYZ <DL1ABC\r\n@ DB0ABC.#BAY.DEU.EU\r\n\r\nnnnn\r\nimpdel\r\n");
    EXPECT_NE(off.find("[165]TELL"), std::string::npos) << "TELLMODE 0: " << off;
}

TEST_F(Tell, AnswersGoToTheSenderWithTheCommandsOutput)
{
    // The title holds the command and, after the @, the box to answer to. An address that is no
    // call or has no route is left out of the SP line, and the answer is still written. Without an
    // @, or with ALL as sender, there is no answer. A "<DL9EVE" in the title does not change the
    // receiver, who is the sender of the mail.
    static const struct {
        const char *from, *title;
        const char *head;   // the answer's first lines; null: no answer, the request stays
        const char *holds;  // in the command's output
    } cases[] = {
        {"G4SYS", "DIR @ DB0TST", "SP G4SYS @DB0TST\r\nTELL-Response de DB0TST: DIR\r\n", "G4SYS"},
        {"DL1ABC", "SEND X @ DB0TST", "SP DL1ABC @DB0TST\r\nTELL-Response de DB0TST: SEND X\r\n", "[81]SEND X"},
        {"G4SYS", "DIR @ DB0TST <DL9EVE", "SP G4SYS @DB0TST\r\nTELL-Response de DB0TST: DIR\r\n", ""},
        {"G4SYS", "DIR @ #BAY.DEU.EU", "SP G4SYS TELL-Response de DB0TST: DIR\r\n", ""},   // no call
        {"G4SYS", "DIR @ DB0NRT", "SP G4SYS TELL-Response de DB0TST: DIR\r\n", ""},        // no route
        {"G4SYS", "DIR", nullptr, ""},
        {"ALL", "DIR @ DB0TST", nullptr, ""},
    };
    static std::vector<std::string> files;
    static std::vector<int> erased;
    static std::vector<std::string> calls;
    static std::vector<int> sysop;
    files.clear();
    erased.clear();
    calls.clear();
    sysop.clear();
    in_tellbox([] {
        for (const auto &c : cases) {
            // Needed in every round: tellresp leaves the session logged in as the sender with
            // sysop 0, and the check for 0 means something only if it was 1 before.
            as("G4SYS", 1);   // the session that stored the request
            std::string req = put_request("T", c.from, c.title);
            char chan[] = "Tellresp";
            tellresp(chan);
            files.push_back(take_import());
            erased.push_back(erased_w(req));
            calls.push_back(cursession->call);
            sysop.push_back(cursession->sysop);
        }
    });
    ASSERT_EQ(files.size(), std::size(cases));
    for (size_t i = 0; i < files.size(); i++) {
        const auto &c = cases[i];
        if (!c.head) {
            EXPECT_EQ(files[i], "") << c.title;
            EXPECT_FALSE(erased[i]) << c.title;
            continue;
        }
        // rfind with position 0 matches only at the start of the text, so the head has to be the
        // first thing in the import.
        EXPECT_EQ(files[i].rfind(std::string(c.head) + DASHES, 0), 0u) << c.title << ": " << files[i];
        EXPECT_NE(files[i].find(c.holds), std::string::npos) << c.title << ": " << files[i];
        // The closing lines are 16 characters long: 2 + 4 + 2 + 6 + 2.
        EXPECT_EQ(files[i].substr(files[i].size() - 16), "\r\nnnnn\r\nimpdel\r\n") << c.title;
        EXPECT_TRUE(erased[i]) << c.title;
        EXPECT_EQ(calls[i], c.from) << "logged in as the sender: " << c.title;
        EXPECT_EQ(sysop[i], 0) << "without the storer's sysop rights: " << c.title;
    }
    std::string log = syslog();
    EXPECT_NE(log.find("mblogin: DL1ABC Tellresp"), std::string::npos) << log;
    EXPECT_EQ(log.find("(kill)"), std::string::npos) << "the storing session is not logged out: " << log;
}

TEST_F(Tell, AnEmptyCommandGetsTheHeadOnlyAndAFileThatCannotBeMadeNoAnswer)
{
    static std::string empty, none;
    static bool kept;
    in_tellbox([] {
        as("G4SYS", 1);
        put_request("T", "G4SYS", "@ DB0TST");
        char chan[] = "Tellresp";
        tellresp(chan);
        empty = take_import();
        std::string req = put_request("T", "G4SYS", "DIR @ DB0TST");
        // rmdir succeeds only on an empty directory, which take_import has just provided. The
        // plain file of the same name then makes every open below temp/ fail.
        rmdir("temp");
        put_file("temp", "not a directory");
        tellresp(chan);
        kept = !erased_w(req);
        // The directory has to be back before take_import looks into it and before other code
        // needs it.
        unlink("temp");
        make_dirs("temp");
        none = take_import();
    });
    EXPECT_EQ(empty, "SP G4SYS @DB0TST\r\nTELL-Response de DB0TST: \r\n" + DASHES + "\r\nnnnn\r\nimpdel\r\n");
    EXPECT_EQ(none, "");
    EXPECT_TRUE(kept) << "the request stays for another try";
    EXPECT_NE(syslog().find("tellresp: can't open temp/"), std::string::npos) << syslog();
}

TEST_F(Tell, PingEchoesTheRequestInUtcWithoutItsControlCharacters)
{
    static std::string answer, fromall;
    static bool erased, kept;
    in_tellbox([] {
        // The box clock runs on local time, one hour ahead of UTC without summer time. It is
        // therefore set to t + 3600, 13:00:30, and the answer must still say 12:00:30z.
        cfg.pcisutc = 0;
        cfg.stimeoffset = 1;
        cfg.summertime = 0;
        uint32_t t = mk_time(tm{30, 0, 12, 15, 4, 124, 0, 0, 0, 0, nullptr});   // 15.05.2024 12:00:30 UTC
        clock_fake_host(t);
        pc_setclock(t + 3600);
        mono_reset();
        // The literal is split because \x18b would be read as a single hex escape. The 0x18 must
        // be missing from the answer, which quotes the line as "ab".
        std::string req = put_request("PING", "DL1ABC", "@ DB0TST", "a\x18" "b");
        pingresp(nullptr);
        answer = take_import();
        erased = erased_w(req);
        // This overwrites the request just answered, so the mark checked for it cannot be the one
        // left by the first.
        req = put_request("PING", "ALL", "@ DB0TST");
        pingresp(nullptr);
        fromall = take_import();
        kept = !erased_w(req);
    });
    // Every line of the request comes back behind "PING> ", its SP line, R: header and blank line
    // included. The SP line of the answer names no box, although the title gave one.
    EXPECT_EQ(answer, "SP DL1ABC \r\nRe: * Ping server *\r\nPING for Quorvel\r\nPinged at 15.05.2024 12:00:30z\r\n\r\n"
                      "PING> SP PING @ DB0TST\r\nPING> @ DB0TST\r\nPING> R:250101/1200z @:DB0TST\r\nPING> \r\n"
                      "PING> line one\r\nPING> ab\r\nPING> line three\r\n\r\nEnd of ping - I'm alive.\r\n"
                      "\r\nnnnn\r\nimpdel\r\n");
    EXPECT_TRUE(erased);
    EXPECT_EQ(fromall, "") << "no answer to a sender that is no call";
    EXPECT_TRUE(kept);
}
} // namespace
