// A new sysop's first hour: a fresh box with its placeholder call tells each
// caller that it is not configured yet and ends the link, a closed box tells
// them it is closed; no socket of theirs is left behind. The clock settings
// of a fresh init.qvl describe the host's zone, so stored mail carries true
// UTC times. A box set up as the README's steps say makes its own mails, and
// its sysop password is made as they say; without one the log says so.
#include "e2e/e2e.h"

namespace {
const char *const NOTCONFIGURED = "*** This mailbox is not configured yet, please try again later.\r\n";

// The box's sockets once only its listener is left (or the time is up).
std::vector<std::string> sockets_settled(Box &box)
{
    box.wait_for([&] { return sockets_of(box.pid).size() <= 1; }, 10000);
    return sockets_of(box.pid);
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (auto &l : lines)
        s += l;
    return s;
}

TEST(NewBox, AFreshBoxTellsEveryCallerItIsNotConfiguredAndEndsTheLink)
{
    Box box;
    int port = box.listen();
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    for (int i = 0; i < 20; i++) {
        LinkClient c;
        ASSERT_TRUE(c.open(port, 3000));
        // A caller in the first moments gets the prompt before the box knows it
        // has no call: his call line then gets the answer.
        c.send("DL1ABC\r\n");
        EXPECT_TRUE(c.wait_eof(3000)) << i << ": " << c.got;
        EXPECT_TRUE(c.got == NOTCONFIGURED || c.got == std::string("Callsign : ") + NOTCONFIGURED)
            << i << ": " << c.got;
    }
    // Callers that hang up at once leave nothing behind either.
    for (int i = 0; i < 20; i++) {
        LinkClient c;
        ASSERT_TRUE(c.open(port, 3000));
    }
    std::vector<std::string> left = sockets_settled(box);
    ASSERT_EQ(left.size(), 1u) << joined(left);
    EXPECT_EQ(left[0].rfind("LISTEN", 0), 0u) << left[0];
    // The box runs on a host on UTC (as every box of these tests).
    EXPECT_NE(box.file("init.qvl").find("\npcisutc 1\r\n"), std::string::npos) << box.file("init.qvl");
}

TEST(NewBox, AClosedBoxSaysSoAndEndsTheLinkAfterTheAnswerLine)
{
    Box box;
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nsysopcall G4SYS\r\ndisable 1\r\n");
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    for (const char *end : {"\r", "\n", "\r\n"}) {
        for (bool answers : {true, false}) {
            LinkClient c;
            ASSERT_TRUE(c.open(port, 3000));
            ASSERT_TRUE(c.wait("Callsign : ", ANSWER_MS)) << c.got;
            c.send(std::string("DL1ABC") + end);
            EXPECT_TRUE(c.wait("Mailbox DB0TST is closed at the moment.", ANSWER_MS)) << c.got;
            if (answers) {
                // Anything but the start of a sysop challenge ends the link.
                c.send(end);
                EXPECT_TRUE(c.wait_eof(3000)) << c.got;
            }
        }   // or the caller hangs up
    }
    std::vector<std::string> left = sockets_settled(box);
    ASSERT_EQ(left.size(), 1u) << joined(left);
    EXPECT_EQ(left[0].rfind("LISTEN", 0), 0u) << left[0];
}

// A user stores a message at 18:33 UTC on a box whose PC clock shows the
// host zone's local time.
std::string routing_line_of_a_message(Box &box, const std::string &tz, const std::string &clock)
{
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\ndisable 0\r\n");
    box.start({"/N"}, {"TZ=" + tz, "QUORVEL_CLOCK=" + clock});
    if (!box.wait_file_has("trace/syslog.qvl", "Start:"))
        return "no start";
    LinkClient u;
    login_user(u, port, "DL1ABC");
    u.send("SP SYSOP time\rtext\r/EX\r");
    if (!u.wait("stored.", 8000))
        return "not stored: " + u.got;
    std::string msg;
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        if (e.size() == 7)
            msg = box.file("user/g4sys/" + e);
    size_t r = msg.find("R:");
    return r == std::string::npos ? msg : msg.substr(r, 14);
}

TEST(NewBox, ClockSettingsComeFromTheHostZone)
{
    {
        Box box;
        EXPECT_EQ(routing_line_of_a_message(box, "UTC", "20261217183300"), "R:261217/1833z");
        std::string ini = box.file("init.qvl");
        EXPECT_NE(ini.find("\npcisutc 1\r\n"), std::string::npos) << ini;
    }
    {
        // Berlin in December: the PC clock shows 19:33 local time.
        Box box;
        EXPECT_EQ(routing_line_of_a_message(box, "Europe/Berlin", "20261217193300"), "R:261217/1833z");
        std::string ini = box.file("init.qvl");
        for (const char *line : {"\npcisutc 0\r\n", "\nstimeoffset 1\r\n", "\nsummertime 1\r\n"})
            EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    }
    {
        // What the sysop wrote is kept.
        Box box;
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\npcisutc 0\r\nstimeoffset 3\r\nsummertime 0\r\n");
        box.start({"/N"}, {"TZ=UTC"});
        ASSERT_TRUE(box.wait_file_has("init.qvl", "; --- mailbox ---")) << "written back: " << box.file("init.qvl");
        std::string ini = box.file("init.qvl");
        for (const char *line : {"\npcisutc 0\r\n", "\nstimeoffset 3\r\n", "\nsummertime 0\r\n"})
            EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    }
}

const char *const NEWBOX = "## A new box, step by step";

// The README's new box has the box header set: a user who writes to someone
// away gets the away reply.
TEST(NewBox, ABoxSetUpAsTheReadmeSaysMakesItsOwnMail)
{
    std::string init = readme_block(NEWBOX, 0, "\r\n");
    ASSERT_NE(init.find("boxaddress DB0AAA.#BAY.DEU.EU\r\n"), std::string::npos) << init;
    Box box;
    int port = box.listen();
    box.put("init.qvl", init);
    box.start({"/N"});
    ASSERT_TRUE(box.wait_for([&] { return box.out().find("Open to users.") != std::string::npos; })) << box.out();
    EXPECT_EQ(box.out().find("Not configured"), std::string::npos) << box.out();

    LinkClient away(LinkClient::cr_to_lf), writer(LinkClient::cr_to_lf);
    login_user(away, port, "DL1ABC", 8000, "DB0AAA");
    EXPECT_NE(away.command("ALTER AWAY on holiday").find("Away function enabled"), std::string::npos) << away.got;
    login_user(writer, port, "DL2XYZ", 8000, "DB0AAA");
    EXPECT_NE(writer.command("SP DL1ABC @ DB0AAA Meeting\rsee you on Friday\r/EX", "stored.").find("stored."),
              std::string::npos)
        << writer.got;
    ASSERT_TRUE(box.wait_for(
        [&] { return writer.command("DIR DL2XYZ").find("DL1ABC is marked as away") != std::string::npos; }))
        << writer.got << box.file("trace/syslog.qvl") << box.file("trace/syslog_r.qvl");
    std::string reply = writer.command("READ 1");
    EXPECT_NE(reply.find("DL1ABC is currently marked as away at DB0AAA."), std::string::npos) << reply;
    EXPECT_NE(reply.find("on holiday"), std::string::npos) << reply;
}

// Without a sysop password SYSOP cannot succeed: each start says so once in
// the system log, and a caller who tries learns nothing of it. The password
// made as the README says (readable only by the sysop) ends the report and
// passes the challenge.
TEST(NewBox, WithoutASysopPasswordTheLogSaysSoAndNoCallerHearsOfIt)
{
    const std::string empty = "#S passwd: passwd.qvl line 1 empty or unreadable: SYSOP cannot succeed";
    struct pw_case {
        const char *what;
        const char *passwd;   // nullptr: no file
        std::string report;
    } cases[] = {
        {"no passwd.qvl", nullptr, "#S passwd: passwd.qvl missing: no sysop password, SYSOP cannot succeed"},
        {"an empty passwd.qvl", "", empty},
        {"an empty line 1", "\r\nMd2Secret\r\n", empty},
    };
    for (const pw_case &c : cases) {
        Box box("quorvel-mdpw");
        if (c.passwd)
            box.put("passwd.qvl", c.passwd);
        int port = start_user_box(box);
        ASSERT_NE(port, 0) << c.what;
        for (const LineEnd &end : line_ends) {
            TypingUser u;
            u.eol = end.bytes;
            login_user(u.link, port, "DL1ABC", 8000, "DB0TST", end.bytes);
            std::string answer = u.say("SYSOP");
            EXPECT_EQ(answer.find("DB0TST>"), std::string::npos) << c.what << ", " << end.name << ": " << answer;
            for (const char *word : {"passwd", "assword", "SYSOP"})
                EXPECT_EQ(answer.find(word), std::string::npos) << c.what << ", " << end.name << ": " << answer;
            u.say("QUIT", "");
        }
        std::string log = box.file("trace/syslog.qvl");
        EXPECT_EQ(count_of(log, c.report), 1) << c.what << log;
        EXPECT_EQ(box.file("trace/pwlog.qvl").find("sysop ok"), std::string::npos) << c.what;
    }

    // The README's commands, run in the home.
    Box box;
    std::string make = readme_block(NEWBOX, 1, "\n");
    size_t cd = make.find("cd home");
    ASSERT_NE(cd, std::string::npos) << make;
    make.replace(cd, 7, "cd '" + box.home + "'");
    ASSERT_EQ(system(make.c_str()), 0) << make;
    struct stat st;
    ASSERT_EQ(stat((box.home + "/passwd.qvl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t q = make.find("printf '%s\\n' '");
    ASSERT_NE(q, std::string::npos) << make;
    q += strlen("printf '%s\\n' '");
    std::string password = make.substr(q, make.find('\'', q) - q);
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, port, "DL1ABC");
    sysop_challenge(u, password);
    EXPECT_TRUE(box.wait_file_has("trace/pwlog.qvl", "sysop ok")) << box.file("trace/pwlog.qvl");
    EXPECT_EQ(box.file("trace/syslog.qvl").find("passwd.qvl"), std::string::npos) << box.file("trace/syslog.qvl");
}
} // namespace
