// The command interpreter as a user meets it over the TCP link: the command
// list of the programs, abbreviations, refusals, the bad-command count, the
// time stamps, VERSION and the masking of passwords. The language file names
// each text by its number ("[81]"), so the answers show which text was chosen.
//
// These tests need the link layer and the login; on a box without them they
// are skipped.
#include "e2e/e2e.h"

namespace {
// The answer to a command line, up to the answer to the marker command WALL
// sent behind it.
std::string cmd(LinkClient &u, const std::string &line) { return u.command(line + "\rWALL", "[90]"); }

class CmdE2E : public ::testing::Test {
protected:
    std::unique_ptr<Box> box;
    int port = 0;
    // Further files for the home, written before the start: name, contents.
    std::vector<std::pair<std::string, std::string>> files;
    // Starts the program with the bracket language; false when it cannot take
    // a user over TCP yet.
    bool start(const std::string &prog, const std::string &init_extra = "")
    {
        box = std::make_unique<Box>(prog);
        for (auto &[name, data] : files)
            box->put(name, data);
        port = box->listen();
        box->put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\ndisable 0\r\n" + init_extra);
        box->put("msg/messages.gb", bracket_language());
        box->start({"/N"});
        return box->wait_file_has("trace/syslog.qvl", "Start:");
    }
    // A logged-in user, or null when the box has no listener or no login yet.
    std::unique_ptr<LinkClient> user(const char *call)
    {
        auto l = std::make_unique<LinkClient>(LinkClient::cr_to_lf);
        if (!l->open(port, 2000) || !l->wait("Callsign : ", 3000)) {
            ADD_FAILURE() << "no call prompt: " << l->got;
            return nullptr;
        }
        l->send(std::string(call) + " DB0TST\r");
        // The login discards what was typed ahead: wait for the first prompt.
        if (!l->wait("-->", 5000)) {
            ADD_FAILURE() << "no prompt: " << l->got;
            return nullptr;
        }
        l->got.clear();
        l->send("WALL\r");
        if (!l->wait("[90]", 5000)) {
            ADD_FAILURE() << "no answer to WALL: " << l->got;
            return nullptr;
        }
        return l;
    }
};

#define USER_OR_SKIP(var, call)                                                                         \
    auto var = user(call);                                                                               \
    if (!var)                                                                                           \
    FAIL() << "no login over the link"

TEST_F(CmdE2E, CmdlistShowsTheProgramsTail)
{
    struct Case {
        const char *prog;
        std::vector<std::string> want, absent;
    };
    const Case cases[] = {
        {"quorvel-surfmail",
         {"(89) RLOG\n", "(90) DUDADADO\n", "(91) FS\n", "(92) FILESERVER\n", "(93) MAILSERVER\n", "(94) CHECKCOUNT\n",
          "(95) TELL\n", "(100) WLOG\n"},
         {"AUTOPATH", "RUNUTILS"}},
        {"quorvel-surffwd", {"(92) FILESERVER\n", "(93) CHECKCOUNT\n", "(94) AUTOPATH\n", "(95) RUNUTILS\n", "(101) WLOG\n"}, {}},
        {"quorvel-mailyapp", {"(90) MAILSERVER\n", "(91) CHECKCOUNT\n", "(92) RUNUTILS\n", "(98) WLOG\n"}, {}},
        {"quorvel-mailfwd", {"(90) MAILSERVER\n", "(91) CHECKCOUNT\n", "(92) AUTOPATH\n", "(93) RUNUTILS\n", "(99) WLOG\n"}, {}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(start(c.prog)) << c.prog;
        USER_OR_SKIP(u, "G4KLM");
        std::string out = cmd(*u, "CMDLIST");
        EXPECT_NE(out.find("( 1) ALTER\n"), std::string::npos) << out;
        EXPECT_NE(out.find("(88) FWDCHECK\n"), std::string::npos) << out;
        for (const std::string &w : c.want)
            EXPECT_NE(out.find(w), std::string::npos) << c.prog << ": " << w;
        for (const std::string &w : c.absent)
            EXPECT_EQ(out.find(w), std::string::npos) << c.prog << ": " << w;
    }
}

TEST_F(CmdE2E, AbbreviationsAndRefusals)
{
    ASSERT_TRUE(start("quorvel-basic", "userpw 2\r\n"));
    USER_OR_SKIP(u, "G4KLM");
    // With userpw 2 and no confirmed password SEND is refused before it asks
    // for its argument (text 85 without userpw: see the unit tests).
    const std::pair<const char *, const char *> cases[] = {
        {"s", "[167]"},          {"se", "[167]"},         {"set", "[25]"}, {"conv", "[78]"},
        {"checkc", "[61]\n[64]"}, {"h", ":: HELP ::"}, {"read=5", "[35]"},  {"READ,5", "[81]READ,5"},
        {"SB ALL", "[167]"},     {"READ NOSUCH", "[35]"},   {";WALL", "[81];WALL"},
    };
    for (auto [line, want] : cases) {
        std::string r = cmd(*u, line);
        EXPECT_NE(r.find(want), std::string::npos) << line << ": " << r;
    }
    u->got.clear();
    u->send("WALL;;WALL\rCT\r");
    ASSERT_TRUE(u->wait("Last D N"));
    size_t first = u->got.find("[90]");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(u->got.find("[90]", first + 1), std::string::npos) << "WALL;;WALL is two commands: " << u->got;
}

TEST_F(CmdE2E, BadCommandsEndTheSession)
{
    ASSERT_TRUE(start("quorvel-basic"));
    USER_OR_SKIP(u, "G4KLM");
    u->got.clear();
    u->send("x1\rx2\rx3\rx4\rx5\r\r\r\r\r\rWALL\r");
    EXPECT_TRUE(u->wait("[90]")) << "five unknown and five empty lines keep the session";
    u->got.clear();
    u->send("x1\rx2\rx3\rx4\rx5\r\r\r\r\r\r\rWALL\r");
    EXPECT_FALSE(u->wait("[90]", 3000)) << "one more empty line ends it";
}

TEST_F(CmdE2E, TimeStampsAndVersion)
{
    ASSERT_TRUE(start("quorvel-mailfwd"));
    USER_OR_SKIP(u, "G4KLM");
    EXPECT_NE(cmd(*u, "CT").find("Last D N (CHECK) is set to:       "), std::string::npos);
    EXPECT_NE(cmd(*u, "QT").find("Last QUIT is set to current time: "), std::string::npos);
    std::string v = cmd(*u, "VERSION");
    EXPECT_NE(v.find("Quorvel V1.06 (DOS)"), std::string::npos) << v;
    EXPECT_NE(v.find(" with support for:\n"), std::string::npos) << v;
    for (const char *f : {"mailserver", "autofwd", "runutils", "userLT", "users4convert"})
        EXPECT_NE(v.find(f), std::string::npos) << f;
}

TEST_F(CmdE2E, PasswordsAreMaskedInLogsAndTheProcessList)
{
    ASSERT_TRUE(start("quorvel-basic", "tracelevel 0\r\n"));
    USER_OR_SKIP(u, "G4KLM");
    cmd(*u, "ALTER PW geheim1");
    cmd(*u, "a t geheim2");
    u->got.clear();
    u->send("PRIV x7Qz\r");
    ASSERT_TRUE(u->wait("Login: ")) << "a wrong code shows the login time";
    USER_OR_SKIP(other, "DL1ABC");
    std::string ps = cmd(*other, "PS");
    EXPECT_NE(ps.find("PRIV ***"), std::string::npos) << ps;
    u->got.clear();
    u->send("\x1b[A\rWALL\r");
    ASSERT_TRUE(u->wait("[90]"));
    EXPECT_EQ(u->got.find("PRIV"), std::string::npos) << "a masked line is never replayed";
    EXPECT_NE(box->file("trace/syslog_r.qvl").find("ALTER PW ***"), std::string::npos);
    EXPECT_NE(box->file("trace/pwlog.qvl").find("sysop priv failure"), std::string::npos);
    for (const char *f : {"trace/syslog.qvl", "trace/syslog_r.qvl", "trace/cmdlog.qvl", "trace/pwlog.qvl"})
        for (const char *secret : {"geheim1", "geheim2", "x7Qz"})
            EXPECT_EQ(box->file(f).find(secret), std::string::npos) << secret << " in " << f;
}
// The store's listings as a user sees them: the limits table counts the
// conversion rules (comments and rules without a new name are dropped), and
// BIDLIST of an empty database ends with its count.
TEST_F(CmdE2E, LimitsTableAndBidList)
{
    files = {{"convert.qvl", "; rules\r\nDXNEWS DX\r\nOLD NEW 30\r\nLONELY\r\n"}};
    ASSERT_TRUE(start("quorvel-basic"));
    USER_OR_SKIP(u, "G4KLM");
    std::string limits = cmd(*u, "STATUS L");
    EXPECT_NE(limits.find("\nconvert            2        1000\n"), std::string::npos) << limits;
    EXPECT_NE(limits.find("Item          Current      Limit"), std::string::npos) << limits;
    std::string bids = cmd(*u, "BIDLIST");
    EXPECT_NE(bids.find("[64]0"), std::string::npos) << bids;
}
} // namespace
