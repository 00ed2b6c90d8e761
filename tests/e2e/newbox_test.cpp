// A new sysop's first hour: a fresh box with its placeholder call tells each
// caller that it is not configured yet and ends the link, a closed box tells
// them it is closed; no socket of theirs is left behind. The clock settings
// of a fresh init.qvl describe the host's zone, so stored mail carries true
// UTC times.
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
} // namespace
