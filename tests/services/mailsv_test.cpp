// The mailing-list server in a session task: the header parts of
// mailserv.qvl, every MAILSERVER keyword with its refusals and what it leaves
// in the file, the list displays, and the task "MailServ" on stored requests:
// one serial per distributed mail however the requests meet, no rights of the
// storer in the copies, delivery kept in the box for a storer without
// password, copies whole whatever lines they hold. The language texts show
// their number ("[118]").
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "kernel/sema.h"
#include "link/termio.h"
#include "platform/files.h"
#include "services/mailsv.h"
#include "store/bid.h"
#include "store/savemail.h"
#include "store/store_session.h"

namespace {
// One static set is enough here: it lives until the program ends, so the global "features" can
// point at it without an owner.
const features_t &mailserver_features()
{
    static const features_t set = [] {
        features_t s = test_features();
        s.progname = "quorvel-mailfwd";
        s.mailserver = true;
        return s;
    }();
    return set;
}

// Gives a call a record, with a home BBS or without.
void user_with(const char *call, const char *mybbs)
{
    // The record starts zeroed, is loaded and then saved with only mybbs set anew. Calling this
    // again for the same call therefore just changes the home BBS.
    user_t u{};
    // Room for 7 characters and the final zero; a longer call would be cut. The calls in these
    // tests have at most 6.
    char c[8];
    snprintf(c, sizeof c, "%s", call);
    loaduser(c, &u, 1);
    setfield(u.mybbs, mybbs);
    saveuser(&u);
}

class Mailsv : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        features = &mailserver_features();
        std::string texts = "English\n";
        // Only texts 118 and 165 take an argument. Text 118 names a call without a home BBS, so
        // "[118]DL9NOB" in the tests below is the refusal of such a member.
        for (int n = 0; n < MSGTEXTS; n++)
            texts += "\"[" + std::to_string(n) + "]" + (n == 118 || n == 165 ? "%s" : "") + "\\n\"\n";
        write_text("msg/messages.gb", texts);
    }
    void TearDown() override
    {
        // The global pointer goes back to the common set, so tests that follow do not inherit the
        // list server.
        features = &test_features();
        StoreSession::TearDown();
    }
    // Runs f as DL1ABC in a box with the list server on; DL1ABC and DL2XYZ
    // have a home BBS, DL9NOB has none.
    static void in_box(std::function<void()> f)
    {
        in_session([f] {
            // Value 1 opens the server to users; other tests overwrite it with 0 (off) or 2 (only
            // the sysop creates lists) after this setup.
            cfg.maillistserv = 1;
            bidinit(1);
            // The records exist before anyone logs in or joins a list, because a member needs a
            // home BBS to be accepted.
            user_with("DL1ABC", "DB0TST");
            user_with("DL2XYZ", "DB0TST");
            user_with("DL9NOB", "");
            as("DL1ABC", 0);
            f();
        });
    }
    static void as(const char *call, int sysop)
    {
        // The empty function means that nothing in the user record is changed for the login.
        login_as(call, sysop, [](user_t &) {});
        setfield(cursession->uplink, "Port 1");
        // The start kind marks a session that came over a link. It is set again at each login, so
        // a test that wants an import has to change it after this call.
        curtask->start = ST_LINK;
    }
    static std::string lists() { return read_file("mailserv.qvl"); }

    // One command line: who types it, what the answer holds, and mailserv.qvl
    // afterwards ("=" unchanged and not rewritten).
    struct step {
        const char *call;
        int sysop;
        const char *line;
        // Each of these texts must occur somewhere in the answer; other output around them does
        // not matter.
        std::vector<const char *> want;
        const char *file;
    };
    static void run_steps(const std::vector<step> &steps)
    {
        for (const step &st : steps) {
            // Both files are read before the command runs. The backup is needed too: a rewrite
            // with the same contents would leave mailserv.qvl equal but change mailserv.bak.
            std::string before = lists(), bak = read_file("mailserv.bak");
            // Each step logs in anew, so the caller and the sysop flag never carry over from the
            // step before.
            as(st.call, st.sysop);
            std::string out = command(st.line);
            for (const char *w : st.want)
                EXPECT_NE(out.find(w), std::string::npos) << st.line << " gave: " << out;
            if (!strcmp(st.file, "=")) {
                EXPECT_EQ(lists(), before) << st.line;
                EXPECT_EQ(read_file("mailserv.bak"), bak) << st.line << ": nothing rewritten";
            } else {
                // The whole file is compared and not just the changed list, so damage to a
                // neighbouring list shows as well.
                EXPECT_EQ(lists(), st.file) << st.line;
            }
        }
    }
};

TEST(MailsvHead, PartsOfAHeaderLine)
{
    // A header is name, serial, options after a '-', then the description. "RADIO 12 -CMZ Packet
    // news" gives RADIO, 12, CMZ and "Packet news". Without a number the serial is "1", blanks at
    // the end are dropped, and a name of 26 letters is cut to its first 20.
    struct {
        const char *line, *name, *serial, *options, *descr;
    } cases[] = {
        {"RADIO", "RADIO", "1", "", ""},
        {"RADIO ", "RADIO", "1", "", ""},
        {"RADIO 1 ", "RADIO", "1", "", ""},
        {"RADIO 7 Packet news  ", "RADIO", "7", "", "Packet news"},
        {"RADIO 12 -CMZ Packet news", "RADIO", "12", "CMZ", "Packet news"},
        {"RADIO 3 -AUX ", "RADIO", "3", "AUX", ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ 2", "ABCDEFGHIJKLMNOPQRST", "2", "", ""},
    };
    for (auto &c : cases) {
        // A fresh record for each case, so a part that the parser left unset could not pass with
        // the value of the case before.
        msvhead h;
        mailsv_parsehead(c.line, h);
        EXPECT_STREQ(h.name, c.name) << c.line;
        EXPECT_STREQ(h.serial, c.serial) << c.line;
        EXPECT_STREQ(h.options, c.options) << c.line;
        EXPECT_STREQ(h.descr, c.descr) << c.line;
    }
    msvhead h;
    // The description of 100 characters is cut to MSV_DESCLEN, so it fits its field.
    mailsv_parsehead(("L 1 " + std::string(100, 'x')).c_str(), h);
    EXPECT_EQ(strlen(h.descr), (size_t)MSV_DESCLEN);
}


TEST_F(Mailsv, CommandsKeepTheLists)
{
    // In the file a list's header starts at the margin, a maintainer's line with two blanks and a
    // user's with one. That alone tells the roles apart: +M takes " ZZ0XFA" out and adds "
    // ZZ0XFA" at the end of the list, and -M turns it back into a line with one blank.
    in_box([] {
        // These three get a home BBS, so they can become members. DL9NOB has none and is refused
        // with text 118, both when others add him and when he subscribes himself.
        user_with("ZZ0XFA", "DB0TST");
        user_with("ZZ0XFB", "DB0TST");
        user_with("G4SYS", "DB0TST");
        // This refusal serves for several rules: a stranger may not add users, set the serial or
        // join a closed list, and even a maintainer may not take away the rights of another one.
        // The sysop may do that.
        const char *user = "Sorry, only the maintainer may modify/set this parameter";
        // The steps form one story, each starting from the file the last one left, so none can be
        // moved or dropped alone. Names of 20 letters pass and 21 do not. Options "mzcm1" become
        // CMZ: capitals, sorted, each once, the digit dropped; "9" leaves no letter and clears
        // them, which opens the list again. The description loses its leading dashes, since a '-'
        // after the serial would be read as options. In a row of calls a refused one does not stop
        // the others.
        run_steps({
            {"DL1ABC", 0, "MAILSERVER", {"Syntax: MAILserver +L | -L | +U | -U | +M | -M | I | SE | SU | U | H\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER JOIN RADIO", {"Syntax: MAILserver +L | -L"}, "="},
            {"DL1ABC", 0, "MAILSERVER LIST", {"No mailing lists active.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER INFO RADIO", {"No such mailing list: RADIO\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +L", {"Syntax: MAILserver +L <ListName>\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +L ABCDEFGHIJKLMNOPQRSTU", {"Syntax: MAILserver +L <ListName>\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER NEWLIST radio", {"RADIO has been created.\n"}, "RADIO 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER +L RADIO", {"RADIO already exists.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +L ABCDEFGHIJKLMNOPQRST", {"ABCDEFGHIJKLMNOPQRST has been created.\n"},
             "RADIO 1 \r\n  DL1ABC\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER O RADIO mzcm1", {"Options of RADIO set to 'CMZ'.\n"},
             "RADIO 1 -CMZ \r\n  DL1ABC\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER DES RADIO --Two dashes", {"New description of RADIO:\nTwo dashes\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER DESCRIPTION RADIO", {"Syntax: MAILserver DEScription <ListName> <Text>\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +U RADIO ZZ0XFA,zz0xfb DL9NOB",
             {"ZZ0XFA is now a user of the mailing list RADIO.\n", "ZZ0XFB is now a user of the mailing list RADIO.\n",
              "[118]DL9NOB\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\n ZZ0XFB\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER +U RADIO ZZ0XFA", {"ZZ0XFA is already a user of the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +U RADIO", {"Syntax: MAILserver +U <ListName> <Call/Board>\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +U NOPE X", {"A mailing list named NOPE does not exist.\n"}, "="},
            {"DL2XYZ", 0, "MAILSERVER +U RADIO DB0ABC", {user}, "="},
            {"DL2XYZ", 0, "MAILSERVER SU RADIO", {user}, "="},   // closed
            {"G4SYS", 1, "MAILSERVER SUBSCRIBE RADIO", {"You are now a user of the mailing list RADIO.\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\n ZZ0XFB\r\n G4SYS\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"G4SYS", 1, "MAILSERVER SUBSCRIBE RADIO", {"You are already a user of the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER -U RADIO ZZ0XFB", {"User ZZ0XFB has been deleted from the mailing list RADIO.\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\n G4SYS\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER DELUSER RADIO ZZ0XFB", {"No user ZZ0XFB in the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +M RADIO ZZ0XFA", {"ZZ0XFA is now a maintainer of the mailing list RADIO.\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\n G4SYS\r\n  ZZ0XFA\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL1ABC", 0, "MAILSERVER ADDMAINTAINER RADIO ZZ0XFA",
             {"ZZ0XFA is already a maintainer of the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER +M RADIO DL9NOB", {"[118]DL9NOB\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER -M RADIO ZZ0XFA", {user}, "="},
            {"G4SYS", 1, "MAILSERVER -M RADIO ZZ0XFA",
             {"User ZZ0XFA is no longer a maintainer of the mailing list RADIO.\n"},
             "RADIO 1 -CMZ Two dashes\r\n  DL1ABC\r\n G4SYS\r\n ZZ0XFA\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"G4SYS", 1, "MAILSERVER -M RADIO ZZ0XFA", {"ZZ0XFA is not a maintainer of the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER SE RADIO 12a", {"Invalid number.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER SE RADIO", {"Syntax: MAILserver SEtnumber <ListName> <Number>\n"}, "="},
            {"DL2XYZ", 0, "MAILSERVER SE RADIO 41", {user}, "="},
            {"DL1ABC", 0, "MAILSERVER SE RADIO 41", {"The serial number of the mailing list RADIO has been set to 41.\n"},
             "RADIO 41 -CMZ Two dashes\r\n  DL1ABC\r\n G4SYS\r\n ZZ0XFA\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"G4SYS", 1, "MAILSERVER U RADIO", {"You have been deleted from the mailing list RADIO.\n"},
             "RADIO 41 -CMZ Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"G4SYS", 1, "MAILSERVER U RADIO", {"You aren't a user of the mailing list RADIO.\n"}, "="},
            {"DL1ABC", 0, "MAILSERVER OPTIONS RADIO 9", {"Options of RADIO deleted.\n"},
             "RADIO 41 Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL2XYZ", 0, "MAILSERVER SUBSCRIBE RADIO", {"You are now a user of the mailing list RADIO.\n"},
             "RADIO 41 Two dashes\r\n  DL1ABC\r\n ZZ0XFA\r\n DL2XYZ\r\nABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
            {"DL9NOB", 0, "MAILSERVER SUBSCRIBE RADIO", {"[118]DL9NOB\n"}, "="},
            {"DL9NOB", 0, "MAILSERVER LIST",
             {"RADIO      - Two dashes\nUsers:    2, Maintainers:    1\nABCDEFGHIJKLMNOPQRST\n"
              "Users:    0, Maintainers:    1\n"},
             "="},
            {"DL2XYZ", 0, "MAILSERVER -L RADIO", {"Sysop only.\n"}, "="},
            {"G4SYS", 1, "MAILSERVER DELLIST RADIO", {"Removed RADIO.\n"}, "ABCDEFGHIJKLMNOPQRST 1 \r\n  DL1ABC\r\n"},
        });
    });
}

TEST_F(Mailsv, ServerOffOrListsOnlyForTheSysop)
{
    in_box([] {
        // With 0 even a mere look at the lists is refused.
        cfg.maillistserv = 0;
        run_steps({{"DL1ABC", 0, "MAILSERVER LIST", {"Sorry, mailing list server not enabled.\n"}, "="}});
        // With 2 the users keep the server, but only the sysop may create a list.
        cfg.maillistserv = 2;
        run_steps({
            {"DL1ABC", 0, "MAILSERVER +L NEWS", {"Sysop only.\n"}, "="},
            {"G4SYS", 1, "MAILSERVER +L NEWS", {"NEWS has been created.\n"}, "NEWS 1 \r\n  G4SYS\r\n"},
        });
        // An import has the sysop's rights but does not subscribe him to a closed list.
        put_file("mailserv.qvl", "NEWS 1 -C\r\n  G4SYS\r\n");
        // With a home BBS in his record, the refusal below can only come from the closed list and
        // not from a missing BBS.
        user_with("G4SYS", "DB0TST");
        as("G4SYS", 1);
        // This has to follow the login, which sets the start to ST_LINK. Over a link the same
        // sysop may join a closed list, as the steps of the test before show.
        curtask->start = ST_IMPORT_SYSOP;
        EXPECT_NE(command("MAILSERVER SUBSCRIBE NEWS").find("Sorry, only the maintainer"), std::string::npos);
    });
}

TEST_F(Mailsv, InfoShowsMembersInColumns)
{
    in_box([] {
        // The stored options "UXC" are shown as "CU": sorted, and without the X.
        std::string file = "LONG 5 -UXC Long members\r\n";
        // Twelve maintainers, M10 to M21, make one more than fits a line. Short calls still take
        // columns of 7 characters, so eleven fill 77 and the twelfth starts a new line.
        for (int i = 0; i < 12; i++)
            file += "  M" + std::to_string(10 + i) + "\r\n";
        // The longest of these has 23 characters, so the users' columns are 24 wide and three take
        // 72. The names are stored unsorted and shown sorted.
        for (const char *u : {"DL2XYZ", "G4ZZZ@GB7ZZZ.#23.GBR.EU", "AB1CD", "DL1ABC"})
            file += std::string(" ") + u + "\r\n";
        // A second list right behind the first shows that counting stops at the next header. It
        // has no maintainer, options or description: the count is then 0, and the other two lines
        // are left out.
        file += "NEXT 1\r\n DL9NOB\r\n";
        put_file("mailserv.qvl", file);
        // The column: the longest user and one blank; three of them fit a line.
        std::string out = command("MAILSERVER INFO LONG");
        // Comparison starts at the first "Name", so whatever the command prints before the display
        // does not matter.
        EXPECT_EQ(out.substr(out.find("Name")), "Name of the mailing list: LONG\n"
                       "Next mail number: 5\n"
                       "Options: CU\n"
                       "Description: Long members\n"
                       "Maintainers (12):\n"
                       "M10    M11    M12    M13    M14    M15    M16    M17    M18    M19    M20    \n"
                       "M21    \n"
                       "Users (4):\n"
                       "AB1CD                   DL1ABC                  DL2XYZ                  \n"
                       "G4ZZZ@GB7ZZZ.#23.GBR.EU \n");
        out = command("MAILSERVER I NEXT");
        EXPECT_EQ(out.substr(out.find("Name")), "Name of the mailing list: NEXT\nNext mail number: 1\nMaintainers (0):\nUsers (1):\nDL9NOB \n");
        EXPECT_EQ(read_file("mailserv.qvl"), file) << "looking changes nothing";
    });
}

TEST_F(Mailsv, OverlongLinesAreCut)
{
    in_box([] {
        // One blank and 299 letters make a line of 300 characters, longer than MSV_LINELEN.
        std::string longmember = std::string(" ") + std::string(299, 'A');
        put_file("mailserv.qvl", "RADIO 1\r\n  DL1ABC\r\n" + longmember + "\r\n");
        EXPECT_NE(command("MAILSERVER +U RADIO DL2XYZ").find("DL2XYZ is now a user"), std::string::npos);
        // Rewriting the file for the new user cuts the long line to MSV_LINELEN. The rest is
        // dropped and not carried on as a line of its own, which would count as another member or
        // header; the new user follows on a separate line.
        EXPECT_EQ(lists(), "RADIO 1\r\n  DL1ABC\r\n" + longmember.substr(0, MSV_LINELEN) + "\r\n DL2XYZ\r\n");
        EXPECT_EQ(read_file("mailserv.bak"), "RADIO 1\r\n  DL1ABC\r\n" + longmember + "\r\n") << "the old file kept";
    });
}
} // namespace

namespace {
// The mails in a call's mailbox by their title (line 4).
std::map<std::string, std::string> mails_of(std::string call)
{
    // The mailbox directory carries the call in small letters. The parameter is a copy, so the
    // caller's string stays as it is.
    for (char &c : call)
        c = (char)tolower((unsigned char)c);
    std::map<std::string, std::string> m;
    std::vector<pf_dirent> files;
    pf_listdir(("user/" + call).c_str(), files);
    for (auto &f : files)
        if (f.name.size() == 7) {
            std::string text = read_file("user/" + call + "/" + f.name);
            std::vector<std::string> l = lines_of(text);
            if (l.size() > 3)
                m[l[3].substr(0, l[3].find('\r'))] = text;
        }
    return m;
}

class MailsvTask : public Mailsv {
protected:
    // Stores a mail to the box call from the running session, its text from
    // a file, as message entry hands it over; its list server starts.
    static void store_request(const char *from, const char *bid, const char *title, const std::string &text)
    {
        // The fields of the running session are filled by hand, which skips the dialogue of
        // message entry. Whoever is logged in counts as the storer, while "from" may name someone
        // else; the test of the storer's rights relies on that difference.
        session_t *s = cursession;
        setfield(s->to, "DB0TST");
        setfield(s->toboard, "DB0TST");
        setfield(s->from, from);
        // No destination BBS and no forwarding: the mail is meant for this box itself.
        s->at[0] = s->fwdby[0] = s->fwdlist[0] = 0;
        setfield(s->bid, bid);
        setfield(s->subject, title);
        s->type = 'P';
        s->hold = s->prop = s->rep = s->cont = s->erase = '!';
        memset(s->flagpad, '!', sizeof s->flagpad);
        s->lifetime = 0;
        // The board has to be looked up before its directory is made, since boarddir is used right
        // after it, and the directory has to exist before the mail is saved.
        lookupboard("DB0TST", 1);
        make_dirs(s->boarddir);
        put_file("in.txt", text);
        s->infile = s_fopen("in.txt", "lrt");
        // The old input kind is kept before IO_FILE replaces it, so it can be put back below.
        s->savedin = (uint8_t)curtask->inkind;
        curtask->inkind = IO_FILE;
        savemail();
        // If the input is still the file after saving, the file is closed here and the old input
        // kind restored. Otherwise the reading side has already switched back, and closing again
        // would be wrong.
        if (curtask->inkind == IO_FILE) {
            s_fclose(s->infile);
            s->infile = nullptr;
            curtask->inkind = s->savedin;
        }
    }
};

TEST_F(MailsvTask, RequestsMetUnderTheLockGetTwoSerials)
{
    in_box([] {
        cfg.ltquery = 2;   // the list server is asked no lifetime: its text stays whole
        put_file("mailserv.qvl", "R 7\r\n  DL1ABC\r\n DL2XYZ\r\n");
        // Both servers start while the lists are busy, then meet at the lock.
        ASSERT_TRUE(lock_set("msmod"));
        store_request("DL1ABC", "MSV1DL1ABC", "MAILTO R one", "first\n");
        // The small letters are intended: keyword and list name are found without regard to case,
        // and the copies still carry the name as "R".
        store_request("DL1ABC", "MSV2DL1ABC", "mailto r two", "second\n");
        // The pause gives both servers time to reach the lock before it is released.
        wdelay(500);
        lock_clr("msmod");
        // The copies are made by other tasks, so the test has to wait for them. The maintainer
        // DL1ABC gets both mails as well as the user.
        ASSERT_TRUE(wait_until([] { return mails_of("DL2XYZ").size() == 2 && mails_of("DL1ABC").size() == 2; }));
        auto got = mails_of("DL2XYZ");
        // Which request wins the lock is open, so both orders are right. What counts is that 7 and
        // 8 are each used once.
        bool seven_eight = got.count("(R 7) one") && got.count("(R 8) two");
        bool eight_seven = got.count("(R 8) one") && got.count("(R 7) two");
        EXPECT_TRUE(seven_eight || eight_seven) << got.begin()->first << " / " << got.rbegin()->first;
        for (auto &[title, text] : got)
            EXPECT_NE(text.find(title.find("one") != std::string::npos ? "\r\nfirst\r\n" : "\r\nsecond\r\n"),
                      std::string::npos)
                << text;
        // Two mails raise the serial from 7 to 9. This waits too, as the file may be written after
        // the last copy arrived.
        EXPECT_TRUE(wait_until([] { return lists().rfind("R 9 \r\n", 0) == 0; })) << lists();
        EXPECT_TRUE(temp_imports().empty()) << "a distributed MAILTO is not answered";
    });
}

TEST_F(MailsvTask, CopiesAndAnswersCarryNoRightsOfTheStorer)
{
    in_box([] {
        // The bait: if ".attach" were carried out with the sysop's rights, the contents of this
        // file would appear in the copies.
        put_file("secret.txt", "top secret\r\n");
        user_with("G4SYS", "DB0TST");
        put_file("mailserv.qvl", "R 1 -C\r\n  DL1ABC\r\n DL2XYZ\r\n");
        ASSERT_TRUE(lock_set("sendlock"));   // imports wait: the answer stays readable
        // A forward-file import by the sysop carries a mail from outside.
        as("G4SYS", 1);
        cursession->fwdmode = 3;
        // The session belongs to the sysop, but the mail comes from DL1ABC, a maintainer of R. His
        // ".attach" line must go out as plain text.
        store_request("DL1ABC", "MSV3DL1ABC", "MAILTO R files", "before\n.attach secret.txt\nafter\n");
        as("G4SYS", 1);
        // The second mail is the sysop's own, but it asks for a closed list and does not come over
        // a link, so it has to be refused.
        store_request("G4SYS", "MSV4G4SYS", "SUBSCRIBE R", "please\n");
        // Both results are awaited before anything is compared: the copy from the first mail and
        // the answer to the second.
        ASSERT_TRUE(wait_until([] { return mails_of("DL2XYZ").count("(R 1) files") && !temp_imports().empty(); }));
        std::string copy = mails_of("DL2XYZ")["(R 1) files"];
        EXPECT_NE(copy.find("\r\nbefore\r\n.attach secret.txt\r\nafter\r\n"), std::string::npos) << copy;
        EXPECT_EQ(copy.find("top secret"), std::string::npos) << copy;
        EXPECT_NE(copy.find("X-Info: Mail generated by mail server"), std::string::npos) << copy;
        std::vector<std::string> imports = temp_imports();
        // One import only: the refused SUBSCRIBE is answered, the distributed MAILTO is not.
        ASSERT_EQ(imports.size(), 1u);
        // The answer is an import in the form of typed commands: SEND with a "Re:" title, the
        // text, "nnnn" as its end, and "impdel" as the last line. It must be read while the lock
        // still holds the import back.
        EXPECT_EQ(read_file(imports[0]),
                  "SEND G4SYS Re: SUBSCRIBE R\r\nSorry, only the maintainer may modify/set this parameter\r\n"
                  "nnnn\r\nimpdel\r\n");
        EXPECT_EQ(lists().find("G4SYS"), std::string::npos) << lists();
        lock_clr("sendlock");
    });
}

TEST_F(MailsvTask, WithoutPasswordTheCopiesStayInTheBox)
{
    in_box([] {
        // This setting makes the missing password of the storer count; the other tests of this
        // class leave it alone.
        cfg.userpw = 2;
        // The member has a foreign address, so the copy would normally leave for DB0ABC.
        put_file("mailserv.qvl", "R 1\r\n  DL1ABC\r\n DL2XYZ@DB0ABC.#NRW.DEU.EU\r\n");
        store_request("DL1ABC", "MSV5DL1ABC", "MAILTO R local", "text\n");
        ASSERT_TRUE(wait_until([] { return mails_of("DL2XYZ").count("(R 1) local"); }));
        std::string copy = mails_of("DL2XYZ")["(R 1) local"];
        // The header has to name this box, DB0TST, and not the member's own BBS. The search is
        // fixed to position 0, so the line must begin with this text.
        EXPECT_EQ(copy.rfind("DL2XYZ < DL1ABC @DB0TST ", 0), 0u) << copy;
    });
}
// A copy is the whole display and the whole request: no line of them ends
// or abandons it, as a user's end marks would.
TEST_F(MailsvTask, NoLineOfTheDisplayOrTheRequestCutsACopy)
{
    in_box([] {
        cfg.ltquery = 2;
        // The description ends in "nnnn", an end mark for typed text. It is printed at the head of
        // each copy and would cut the mail there if it were read as input.
        put_file("mailserv.qvl", "R 1 Radio nnnn\r\n  DL1ABC\r\n DL2XYZ\r\n");
        // From a forward-file import, whose text ends only at "/EX".
        cursession->fwdmode = 3;
        // The lines try the end marks in several forms: alone on a line, at the end of a line, in
        // small letters, then an abort word and a control character. "last" stands behind them all
        // and arrives only if none of them took effect.
        store_request("DL1ABC", "MSV6DL1ABC", "MAILTO R whole",
                      "first\n/ex\nnnnn\nsays nnnn\nends with ***END\n/ab\n\x18 no abort\nlast\n");
        ASSERT_TRUE(wait_until([] { return mails_of("DL2XYZ").count("(R 1) whole"); }));
        std::string copy = mails_of("DL2XYZ")["(R 1) whole"];
        EXPECT_NE(copy.find("\r\nDescription of the mailing list: Radio nnnn\r\n"), std::string::npos) << copy;
        // The request is compared as one piece, so a line that was lost, changed or moved would
        // fail as well as a cut at the end.
        EXPECT_NE(copy.find("\r\nfirst\r\n/ex\r\nnnnn\r\nsays nnnn\r\nends with ***END\r\n/ab\r\n\x18 no abort\r\n"
                            "last\r\n"),
                  std::string::npos)
            << copy;
    });
}

} // namespace
