// The column titles of the listings a user reads, with the English texts a
// fresh box gets: each title stands over the values listed under it (a text
// column starts where its title starts, a number column ends where its title
// ends). One test per listing: LIST, DIR, CHECK, LOG and USERS. And what is
// new since the last CHECK or QUIT, with each line end a user's program sends.
#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

enum Align { left, right };
struct Column {
    const char *title;   // the title as printed
    const char *value;   // a value in the row, unique from the previous column on;
                         // "" the next word of the row (up to a blank or '-')
    Align align;
};

// The line of `text` that begins with `start` (after blanks), "" when none.
std::string line_with(const std::string &text, const std::string &start)
{
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0)
            return line;
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return "";
}

// Walks the columns from left to right through the title line and the row.
void expect_aligned(const std::string &titles, const std::string &row, std::initializer_list<Column> columns)
{
    ASSERT_FALSE(titles.empty());
    ASSERT_FALSE(row.empty());
    size_t t = 0, r = 0;
    for (const Column &c : columns) {
        std::string value = c.value;
        size_t tp = titles.find(c.title, t), rp;
        if (value.empty()) {
            rp = row.find_first_not_of(" -", r);
            value = row.substr(rp, row.find_first_of(" -", rp) - rp);
        } else
            rp = row.find(value, r);
        ASSERT_NE(tp, std::string::npos) << c.title << "\n" << titles;
        ASSERT_NE(rp, std::string::npos) << value << "\n" << row;
        if (c.align == left)
            EXPECT_EQ(tp, rp) << c.title << " over " << value << ":\n" << titles << "\n" << row;
        else
            EXPECT_EQ(tp + strlen(c.title), rp + value.size())
                << c.title << " over " << value << ":\n" << titles << "\n" << row;
        t = tp + strlen(c.title);
        r = rp + value.size();
    }
}

// A box with the board NEWS (lifetime 30 days), a user logged in, and one
// bulletin of his in NEWS with a 12-line text and an @ address.
class ListingColumns : public ::testing::Test {
protected:
    Box box;
    LinkClient u{LinkClient::cr_to_lf};
    int port = 0;

    void SetUp() override
    {
        box.put("bulletin.qvl", "news 30 0\r\n");
        mkdir((box.home + "/info").c_str(), 0755);
        mkdir((box.home + "/info/news").c_str(), 0755);
        port = start_user_box(box);
        ASSERT_NE(port, 0);
        login_user(u, port, "DL2XYZ", MS);
        u.got.clear();
        u.send("SB NEWS @ WW Columns in a row\r");
        ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
        for (int i = 1; i <= 12; i++)
            u.send("line " + std::to_string(i) + "\r");
        u.send("/EX\r");
        ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    }
};

TEST_F(ListingColumns, ListTitlesStandOverTheirColumns)
{
    std::string out = u.command("LIST NEWS", "-->", MS);
    expect_aligned(line_with(out, "Nr"), line_with(out, "1 DL2XYZ"),
                   {{"Nr", "1", right},
                    {"From", "DL2XYZ", left},
                    {"Date", "", left},
                    {"Time", "", left},
                    {"Bytes", "", right},
                    {"Subject", "Columns", left}});
}

TEST_F(ListingColumns, DirTitlesStandOverTheirColumns)
{
    // The columns of DIR on boards, with the titles (J) and the message size (B).
    std::string out = u.command("DIR NEWS -JB", "-->", MS);
    expect_aligned(line_with(out, "Nr"), line_with(out, "1 "),
                   {{"Nr", "1", right},
                    {"From", "DL2XYZ", left},
                    {"To", "NEWS", left},
                    {"Date", "", left},
                    {"Line", "12", right},
                    {"Bytes", "", right},
                    {"LT", "30", left},
                    {"@BBS", "@WW", left},
                    {"Subject", "Columns", left}});
}

TEST_F(ListingColumns, CheckTitlesStandOverTheirColumns)
{
    std::string out = u.command("CHECK -Z", "-->", MS);
    expect_aligned(line_with(out, "#"), line_with(out, "1 DL2XYZ"),
                   {{"#", "1", right},
                    {"From", "DL2XYZ", left},
                    {"To", "NEWS", left},
                    {"Nr", "1", right},
                    {"Date", "", left},
                    {"@BBS", "WW", left},
                    {"Bytes", "", right},
                    {"Line", "12", right},
                    {"LT", "30", right},
                    {"Subject", "Columns", left}});
}

TEST_F(ListingColumns, LogTitlesStandOverTheirColumns)
{
    // The session that stored the bulletin ends and leaves its log line.
    u.command("QUIT", "-->", 2000);
    LinkClient v(LinkClient::cr_to_lf);
    login_user(v, port, "G4ABC", MS);
    std::string out = v.command("LOG -A", "-->", MS);
    std::string row = line_with(out, "DL2XYZ");
    expect_aligned(line_with(out, "Call"), row,
                   {{"Call", "DL2XYZ", left},
                    {"Date", "", left},
                    {"Start", "", left},
                    {"End", "", left},
                    {"TxBytes", "", right},
                    {"RxBytes", "", right},
                    {"CPU s", "", right},
                    {"F", "Q", left},
                    {"TXF", "0", right},
                    {"RXF", "1", right},
                    {"via", "via", left}});
}

TEST_F(ListingColumns, UsersTitlesStandOverTheirColumns)
{
    u.command("NAME Hans", "-->", MS);
    std::string out = u.command("USERS DL2", "-->", MS);
    std::string row = line_with(out, "DL2XYZ");
    expect_aligned(line_with(out, "Call"), row,
                   {{"Call", "DL2XYZ", left},
                    {"Mybbs", "?", left},
                    {"Name", "Hans", left},
                    {"Logs", "1", right},
                    {"Last", "", right},
                    {"via", "DB0TST", left},
                    {"PTHRSUNAFS", "0", left}});
}
} // namespace

namespace {
// A user who checked and quit in the same 4-second name period in which two
// bulletins were stored finds both again as new, at the next login: DIR NEWS
// (since the last CHECK) and the Q option (since the last QUIT) judge as
// CHECK does, by the name period, never by the counter of a name.
class NewSince : public ::testing::TestWithParam<LineEnd> {};

TEST_P(NewSince, BulletinsOfThePeriodOfTheLastCheckAndQuitAreNew)
{
    const std::string eol = GetParam().bytes;
    Box box;
    box.put("bulletin.qvl", "radio 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/radio").c_str(), 0755);
    // The clock starts at the beginning of a name period, which lasts until
    // 12:00:04: the session below runs well within it.
    int port = start_user_box(box, "", {"QUORVEL_CLOCK=20250306120000"});
    ASSERT_NE(port, 0);
    {
        LinkClient u(LinkClient::cr_to_lf);
        login_user(u, port, "DL2XYZ", MS, "DB0TST", eol);
        if (HasFatalFailure())
            return;
        // Typed ahead in one go: the box works through it within milliseconds.
        u.got.clear();
        u.send("CHECK" + eol + "SB RADIO first" + eol + "text one" + eol + "/EX" + eol + "SB RADIO second" + eol +
               "text two" + eol + "/EX" + eol + "QUIT" + eol);
        ASSERT_TRUE(u.wait_eof(MS)) << u.got;
    }
    std::string list = box.file("info/radio/list.qvl");
    ASSERT_EQ(list.size(), 256u);
    SCOPED_TRACE("names " + list.substr(0, 7) + " " + list.substr(128, 7));

    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, port, "DL2XYZ", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    for (const char *line : {"DIR NEWS", "DIR RADIO -Q"}) {
        u.got.clear();
        u.send(line + eol);
        ASSERT_TRUE(u.wait("-->", MS)) << line << ": " << u.got;
        EXPECT_NE(u.got.find("first"), std::string::npos) << line << ": " << u.got;
        EXPECT_NE(u.got.find("second"), std::string::npos) << line << ": " << u.got;
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, NewSince, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace

namespace {
// LIST lists what is new since the last QUIT: when a board holds messages but
// none is new, it says so, where an empty board has no messages at all; DIR
// and a range still list the old ones. With each line end.
class NothingNew : public ::testing::TestWithParam<LineEnd> {};

TEST_P(NothingNew, ListSaysNoNewMessagesWhereOldOnesAre)
{
    const std::string eol = GetParam().bytes;
    Box box;
    box.put("bulletin.qvl", "all 30 0\r\nradio 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/all").c_str(), 0755);
    mkdir((box.home + "/info/radio").c_str(), 0755);
    int port = start_user_box(box, "", {"QUORVEL_CLOCK=20250306120000"});
    ASSERT_NE(port, 0);
    TypingUser u;
    u.eol = eol;
    login_user(u.link, port, "DL2XYZ", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;
    for (const char *subject : {"first", "second", "third"})
        EXPECT_NE(send_message(u, std::string("SB ALL ") + subject, {"text"}, "/EX").find("stored"), std::string::npos);
    // An hour later DL1ABC logs in and quits: the three are older than his QUIT.
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    port = start_user_box(box, "", {"QUORVEL_CLOCK=20250306130000"});
    ASSERT_NE(port, 0);
    u.link.got.clear();
    login_user(u.link, port, "DL1ABC", MS, "DB0TST", eol);
    u.link.got.clear();
    u.link.send("QUIT" + eol);
    ASSERT_TRUE(u.link.wait_eof(MS)) << u.link.got;
    u.link.got.clear();
    login_user(u.link, port, "DL1ABC", MS, "DB0TST", eol);
    if (HasFatalFailure())
        return;

    std::string r = u.say("LIST ALL");
    EXPECT_NE(r.find("No new messages in ALL since your last QUIT.\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("first"), std::string::npos) << r;
    r = u.say("LIST RADIO");
    EXPECT_NE(r.find("No messages in RADIO.\n"), std::string::npos) << r;
    for (const char *all : {"DIR ALL", "LIST ALL 1-"}) {
        r = u.say(all);
        for (const char *subject : {"first", "second", "third"})
            EXPECT_NE(r.find(subject), std::string::npos) << all << ": " << r;
    }
    // A new one is listed alone.
    EXPECT_NE(send_message(u, "SB ALL fourth", {"text"}, "/EX").find("stored"), std::string::npos);
    r = u.say("LIST ALL");
    EXPECT_NE(r.find("fourth"), std::string::npos) << r;
    EXPECT_EQ(r.find("third"), std::string::npos) << r;
    EXPECT_EQ(r.find("No new messages"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, NothingNew, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
