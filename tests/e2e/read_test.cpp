// Reading stored mail over the TCP link, as a user does: READ of the newest
// message and of the newest three, NEXT after READ, HEADER, an erased message
// that users do not see, and the change commands' answers without a message.
// The messages are placed in the home before the box starts.
#include "e2e/e2e.h"

namespace {
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A bulletin to NEWS as the box stores it, and its list.qvl line.
std::string message(const std::string &subject, const std::string &bid)
{
    std::string l1 = "NEWS < DL2XYZ @" + std::string(39, ' ') + " $" + bid + " #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
    return crlf(l1 + "\n" + std::string(168, '.') + "\n" + std::string(252, '.') + "\n" + subject +
                "\nR:250101/1200z @:DB0TST.#BAY.DEU.EU\nFrom: DL2XYZ @ DB0TST.#BAY.DEU.EU\nTo:   NEWS\n\nText of " +
                subject + "\n");
}

std::string list_line(const std::string &name, char mark, const std::string &subject, const std::string &bid)
{
    char buf[200];
    snprintf(buf, sizeof buf, "%s<%-6s%c%-8s~%-6s@%-6s$%-12s#%3d%%%s%s|%-16s-%-48s\r\n", name.c_str(), "DL2XYZ", mark,
             "NEWS", "", "", bid.c_str(), 30, "!!", "!!!", "B!!!!!!!!!!!!!!!", subject.c_str());
    return std::string(buf, 128);
}

class ReadE2E : public ::testing::Test {
protected:
    std::unique_ptr<Box> box;
    int port = 0;
    void SetUp() override
    {
        box = std::make_unique<Box>("quorvel-basic");
        port = box->listen();
        box->put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\ndisable 0\r\n");
        box->put("bulletin.qvl", "news 30 0\r\n");
        mkdir((box->home + "/info").c_str(), 0755);
        mkdir((box->home + "/info/news").c_str(), 0755);
        const char *subjects[] = {"first", "second", "third", "fourth", "erased"};
        std::string list;
        for (int i = 0; i < 5; i++) {
            std::string name = "Q1A000" + std::to_string(i + 1), bid = "BID" + std::to_string(i + 1);
            box->put("info/news/q1a000" + std::to_string(i + 1), message(subjects[i], bid));
            list += list_line(name, i == 4 ? 'E' : '>', subjects[i], bid);
        }
        box->put("info/news/list.qvl", list);
        box->start({"/N"});
        ASSERT_TRUE(box->wait_file_has("trace/syslog.qvl", "Start:"));
    }
    // A logged-in user whose every command waits for the next prompt; null
    // when the box has no listener or no login.
    std::unique_ptr<LinkClient> login(const char *call)
    {
        auto u = std::make_unique<LinkClient>(LinkClient::cr_to_lf);
        if (!u->open(port, 2000) || !u->wait("Callsign : ", 3000))
            return nullptr;
        u->send(std::string(call) + " DB0TST\r");
        if (!u->wait("-->", 5000))
            return nullptr;
        return u;
    }
};
} // namespace

TEST_F(ReadE2E, ReadNextAndHeaderAsAUserSeesThem)
{
    auto u = login("DL1ABC");
    ASSERT_TRUE(u) << "no login over the link";

    std::string newest = u->command("READ NEWS");
    EXPECT_NE(newest.find("Text of fourth"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("Text of third"), std::string::npos) << newest;
    EXPECT_EQ(newest.find("erased"), std::string::npos) << newest;

    std::string three = u->command("READ NEWS -3");
    size_t a = three.find("Text of second"), b = three.find("Text of third"), c = three.find("Text of fourth");
    EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << three;

    u->command("READ NEWS 2");
    std::string next = u->command("NEXT");
    EXPECT_NE(next.find("Text of third"), std::string::npos) << next;

    std::string hidden = u->command("READ NEWS 5");
    EXPECT_NE(hidden.find("Nothing found (erased messages are hidden)."), std::string::npos) << hidden;
    EXPECT_EQ(hidden.find("Text of erased"), std::string::npos) << hidden;

    std::string head = u->command("HEADER NEWS 2");
    EXPECT_NE(head.find("DL2XYZ > NEWS"), std::string::npos) << head;
    EXPECT_NE(head.find("Read: DL1ABC\n"), std::string::npos) << "reading was recorded: " << head;
    EXPECT_NE(head.find("Path: DB0TST\n"), std::string::npos) << head;
    EXPECT_NE(head.find("...\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Text of second"), std::string::npos) << head;

    std::string lt = u->command("SETLIFETIME # -5");
    EXPECT_NE(lt.find("Lifetime must be 0...999, not -5\n"), std::string::npos) << lt;
}

TEST_F(ReadE2E, ChangeWithoutMessageAndOtherUsersMail)
{
    auto u = login("DL7NEW");
    ASSERT_TRUE(u) << "no login over the link";
    std::string erase = u->command("ERASE");
    EXPECT_NE(erase.find("Which message? Give its number"), std::string::npos) << erase;
    // The bulletins are DL2XYZ's: a new user may not erase them.
    std::string other = u->command("ERASE NEWS 1");
    EXPECT_NE(other.find("You may not change this message."), std::string::npos) << other;
    EXPECT_EQ(box->file("trace/syslog_r.qvl").find("markerased"), std::string::npos);
}

namespace {
// What another user put into a message's head (subject, forward and read-by
// lines, routing line, header lines of the text) reaches a reader with its
// control bytes shown as '.', so it cannot drive the reader's terminal; the
// text itself is sent as it is stored. Typed with each line end.
class ReadShown : public ::testing::TestWithParam<LineEnd> {};

TEST_P(ReadShown, ControlBytesOfTheHeadAreShownNeutralised)
{
    const std::string esc = "\x1b";
    Box box("quorvel-basic");
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\ndisable 0\r\n");
    box.put("bulletin.qvl", "news 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/news").c_str(), 0755);
    std::string l1 = "NEWS < DL2XYZ @" + std::string(39, ' ') + " $EVIL1 #000 030 %!!!!! =!!! |B!!!!!!!!!!!!!!! ";
    std::string forw = "DB0AAA" + esc + "[7m" + std::string(160, '.');
    std::string readby = "DL9EVL" + esc + "[1m" + std::string(240, '.');
    std::string subject = "Evil " + esc + "[2J" + esc + "]0;title\a end";
    box.put("info/news/q1a0001",
            crlf(l1 + "\n" + forw + "\n" + readby + "\n" + subject + "\nR:250101/1200z @:DB0TST.#BAY.DEU.EU " + esc +
                 "[5m\nFrom: DL2XYZ " + esc + "[8m\nTo:   NEWS\n\nBody " + esc + "[31mred" + esc + "[0m\n"));
    box.put("info/news/list.qvl", list_line("Q1A0001", '>', "Evil .[2J.]0;title. end", "EVIL1"));
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));

    TypingUser u{.eol = GetParam().bytes};
    login_user(u.link, port, "DL1ABC", 8000, "DB0TST", u.eol);
    std::string head = u.say("HEADER NEWS 1");
    EXPECT_EQ(head.find(esc), std::string::npos) << head;
    EXPECT_EQ(head.find('\a'), std::string::npos) << head;
    for (const char *shown : {"Forw: DB0AAA.[7m\n", "Read: DL9EVL.[1m\n", "Evil .[2J.]0;title. end\n",
                              "Sent: 250101/1200z @:DB0TST.#BAY.DEU.EU .[5m\n", "From: DL2XYZ .[8m\n"})
        EXPECT_NE(head.find(shown), std::string::npos) << shown << " in\n" << head;

    std::string read = u.say("READ -HW NEWS 1");   // H: the full routing lines, W: the subject
    EXPECT_NE(read.find("R:250101/1200z @:DB0TST.#BAY.DEU.EU .[5m\n"), std::string::npos) << read;
    EXPECT_NE(read.find("From: DL2XYZ .[8m\n"), std::string::npos) << read;
    EXPECT_NE(read.find("Evil .[2J.]0;title. end\n"), std::string::npos) << read;
    EXPECT_NE(read.find("Body " + esc + "[31mred" + esc + "[0m\n"), std::string::npos) << "the text as stored: " << read;
    size_t escs = 0;
    for (char c : read)
        escs += c == '\x1b';
    EXPECT_EQ(escs, 2u) << "only the text's own: " << read;
}

INSTANTIATE_TEST_SUITE_P(Clients, ReadShown, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
