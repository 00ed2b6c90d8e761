// Message entry as a user meets it over the TCP link: the refusals with their
// reasons, mail to SYSOP reaching the sysop's mailbox and being stored with
// its list line, stored bulletins in the check list and in the board's
// listing, an erased bulletin gone from READ and CHECK, and mail for a
// forward partner in that partner's queue.
#include "e2e/e2e.h"

#include <set>

namespace {
constexpr int MS = 8000;

// Starts the box with its link on a free port and logs DL2XYZ in on u.
void start_and_login(Box &box, LinkClient &u)
{
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    login_user(u, port, "DL2XYZ", MS);
}

// The board NEWS in the home, then start and login as for start_and_login.
void start_with_news(Box &box, LinkClient &u)
{
    box.put("bulletin.qvl", "news 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/news").c_str(), 0755);
    start_and_login(box, u);
}

// SB to the board with each subject, in this order, and one line of text.
void store_bulletins(LinkClient &u, const std::string &board, std::initializer_list<const char *> subjects)
{
    for (const char *subject : subjects) {
        u.got.clear();
        u.send("SB " + board + " " + subject + "\r");
        ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
        u.send("some text\r/EX\r");
        ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    }
}

TEST(SendE2E, UserSendsOverTheLink)
{
    Box box;
    LinkClient u(LinkClient::cr_to_lf);
    start_and_login(box, u);
    if (HasFatalFailure())
        return;

    std::string r = u.command("SP DL1ABC < DL9ZZZ hi", "-->", MS);
    EXPECT_NE(r.find("No, only from login call"), std::string::npos) << r;
    r = u.command("SP DL9ZZZ hi", "-->", MS);
    EXPECT_NE(r.find("No, user unknown"), std::string::npos) << r;
    EXPECT_TRUE(entries(box.home + "/user/dl9zzz").empty()) << "a refused message leaves no file";

    // Mail to SYSOP goes to the mailbox of the sysop's call.
    u.got.clear();
    u.send("SP SYSOP hi\r");
    ASSERT_TRUE(u.wait("Enter the text for G4SYS", MS)) << u.got;
    u.send("first line\r/EX\r");
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    EXPECT_TRUE(box.wait_for([&] { return !entries(box.home + "/user/g4sys").empty(); }));
    std::string list = box.file("user/g4sys/list.qvl");
    ASSERT_EQ(list.size(), 128u) << list;
    EXPECT_EQ(list.substr(8, 6), "DL2XYZ");
    EXPECT_EQ(list.substr(15, 5), "G4SYS");
    EXPECT_EQ(list[61], 'P') << "stored as a personal message";
    EXPECT_NE(u.got.find("stored."), std::string::npos) << "the texts of a stored message: " << u.got;
    std::string file;
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        if (e.size() == 7)
            file = box.file("user/g4sys/" + e);
    EXPECT_EQ(file.rfind("G4SYS < DL2XYZ ", 0), 0u) << file;
    EXPECT_NE(file.find("first line"), std::string::npos) << file;
}

TEST(SendE2E, BulletinsStoredShowInCheckNewestFirst)
{
    Box box;
    LinkClient u(LinkClient::cr_to_lf);
    start_with_news(box, u);
    if (HasFatalFailure())
        return;

    store_bulletins(u, "NEWS", {"alpha", "bravo", "charlie"});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(box.file("check.qvl").size(), 3u * 128);
    EXPECT_EQ(box.file("checknum.qvl"), std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12));

    // The default CHECK options: wide numbers (A), the board number in column 24 (X).
    std::string r = u.command("CHECK 1-", "-->", MS);
    size_t c = r.find("     1 DL2XYZ > NEWS          3 "), b = r.find("     2 DL2XYZ > NEWS          2 "),
           a = r.find("     3 DL2XYZ > NEWS          1 ");
    ASSERT_NE(a, std::string::npos) << r;
    EXPECT_LT(c, b) << r;
    EXPECT_LT(b, a) << r;
    EXPECT_NE(r.find("charlie", c), std::string::npos) << r;
    EXPECT_LT(r.find("charlie", c), b) << r;
    EXPECT_LT(r.find("alpha", b), r.size()) << r;
    r = u.command("CHECK 1", "-->", MS);
    EXPECT_NE(r.find("     1 DL2XYZ > NEWS"), std::string::npos) << r;
    EXPECT_EQ(r.find("     2 DL2XYZ"), std::string::npos) << r;
    r = u.command("CHECKCOUNT", "-->", MS);
    EXPECT_NE(r.find(" found."), std::string::npos) << r;
}

TEST(SendE2E, ErasedBulletinIsGoneFromReadAndCheck)
{
    Box box;
    LinkClient u(LinkClient::cr_to_lf);
    start_with_news(box, u);
    if (HasFatalFailure())
        return;

    store_bulletins(u, "NEWS", {"keepme", "dropme"});
    if (HasFatalFailure())
        return;
    std::string r = u.command("ERASE NEWS 2", "-->", MS);
    EXPECT_NE(r.find("erased"), std::string::npos) << r;
    std::string list = box.file("info/news/list.qvl"), check = box.file("check.qvl");
    ASSERT_EQ(list.size(), 2u * 128);
    ASSERT_EQ(check.size(), 2u * 128);
    EXPECT_EQ(std::string() + list[14] + list[128 + 14], ">E");
    EXPECT_EQ(std::string() + check[14] + check[128 + 14], ">E");

    r = u.command("READ NEWS 2", "-->", MS);
    EXPECT_EQ(r.find("some text"), std::string::npos) << "an erased message is not shown: " << r;
    r = u.command("READ NEWS 1", "-->", MS);
    EXPECT_NE(r.find("some text"), std::string::npos) << r;
    r = u.command("CHECK 1-", "-->", MS);
    EXPECT_NE(r.find("keepme"), std::string::npos) << r;
    EXPECT_EQ(r.find("dropme"), std::string::npos) << r;
    // Erased twice is erased once.
    r = u.command("ERASE NEWS 2", "-->", MS);
    EXPECT_EQ(r.find("erased"), std::string::npos) << r;
}

TEST(SendE2E, BulletinsStoredShowInDirAndList)
{
    Box box;
    box.put("bulletin.qvl", "ham 30 0\r\n sat 30 0\r\n");
    for (const char *d : {"/info", "/info/ham", "/info/ham/sat"})
        mkdir((box.home + d).c_str(), 0755);
    LinkClient u(LinkClient::cr_to_lf);
    start_and_login(box, u);
    if (HasFatalFailure())
        return;

    store_bulletins(u, "SAT", {"alpha", "bravo", "charlie"});
    if (HasFatalFailure())
        return;
    // The default DIR columns: state, sender, recipient, date, lines,
    // lifetime, @, subject, under the board's head.
    std::string r = u.command("DIR SAT", "-->", MS);
    EXPECT_NE(r.find("Messages in HAM/SAT:\n"), std::string::npos) << r;
    size_t a = r.find("   1  DL2XYZ > SAT      "), c = r.find("   3  DL2XYZ > SAT      ");
    ASSERT_NE(a, std::string::npos) << r;
    ASSERT_NE(c, std::string::npos) << r;
    EXPECT_LT(a, c) << r;
    EXPECT_LT(r.find("alpha", a), r.find("bravo", a)) << r;
    EXPECT_NE(r.find("#30 ", a), std::string::npos) << r;
    // A range, and the list form of the command.
    r = u.command("LIST SAT 2-3", "-->", MS);
    EXPECT_EQ(r.find("alpha"), std::string::npos) << r;
    EXPECT_NE(r.find("bravo"), std::string::npos) << r;
    EXPECT_NE(r.find("charlie"), std::string::npos) << r;
    // Over all boards, and the board list.
    r = u.command("DIR MESSAGES \"CHARLIE\"", "-->", MS);
    EXPECT_NE(r.find("charlie"), std::string::npos) << r;
    EXPECT_EQ(r.find("bravo"), std::string::npos) << r;
    r = u.command("DIR BOARDS", "-->", MS);
    EXPECT_NE(r.find("HAM      / SAT"), std::string::npos) << r;
    r = u.command("DIR NOSUCH", "-->", MS);
    EXPECT_NE(r.find("NOSUCH"), std::string::npos) << r;
}

TEST(SendE2E, MailForAPartnerIsQueued)
{
    Box box;
    box.put("fwd.qvl", "DB0ABC -\n .#NRW\n");
    LinkClient u(LinkClient::cr_to_lf);
    ASSERT_NO_FATAL_FAILURE(start_and_login(box, u));
    u.got.clear();
    u.send("SP DL1ABC @ DB0NRW.#NRW.DEU.EU hi\r");
    ASSERT_TRUE(u.wait("Enter the text for DL1ABC", MS)) << u.got;
    EXPECT_NE(u.got.find("DB0ABC"), std::string::npos) << "the route is reported: " << u.got;
    u.send("first line\r/EX\r");
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    std::string file;
    ASSERT_TRUE(box.wait_for([&] {
        for (const std::string &e : entries(box.home + "/user/dl1abc"))
            if (e.size() == 7)
                file = e;
        return !file.empty();
    }));
    std::string upper = file;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    ASSERT_TRUE(box.wait_for([&] { return !box.file("fwd/u_db0abc.qvl").empty(); }));
    std::string q = box.file("fwd/u_db0abc.qvl");
    EXPECT_EQ(q.rfind("DL1ABC/" + upper + " ", 0), 0u) << q;
    EXPECT_EQ(q.substr(q.size() - 2), "\r\n") << q;
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 1) << q;
    EXPECT_NE(box.file("user/dl1abc/" + file).find("\nDB0ABC ."), std::string::npos) << "the partner line";
}

} // namespace

// The restart and dropped-entry tests with each line end a user's client sends.
class SendLineEnd : public ::testing::TestWithParam<LineEnd> {};

// The box is stopped right after a message was stored, by SIGTERM and by
// kill -9 in turn, and every run starts at the same clock time: the message
// of the next run is stored in the same 4-second period. No message loses its
// file or its text, and no two index lines name one file. The box's closing
// waits are short.
TEST_P(SendLineEnd, RestartsInOnePeriodOverwriteNothing)
{
    const std::string end = GetParam().bytes;
    Box box;
    box.put("bulletin.qvl", "news 30 0\r\n");
    mkdir((box.home + "/info").c_str(), 0755);
    mkdir((box.home + "/info/news").c_str(), 0755);
    constexpr int ROUNDS = 10;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        int port = start_user_box(box, "", {"QUORVEL_CLOCK=20250306120000", SHORT_TIMERS});
        ASSERT_NE(port, 0);
        LinkClient u(LinkClient::cr_to_lf);
        login_user(u, port, "DL2XYZ", MS, "DB0TST", end);
        if (HasFatalFailure())
            return;
        u.got.clear();
        u.send("SB NEWS round " + std::to_string(round) + end);
        ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
        u.send("text of round " + std::to_string(round) + end + "/EX" + end);
        ASSERT_TRUE(u.wait("stored", MS)) << u.got;
        kill(box.pid, round % 2 ? SIGKILL : SIGTERM);
        ASSERT_NE(box.wait_exit(20), -1);
    }
    // One more start finishes what a kill -9 interrupted.
    ASSERT_NE(start_user_box(box, "", {SHORT_TIMERS}), 0);
    kill(box.pid, SIGTERM);
    ASSERT_NE(box.wait_exit(20), -1);

    std::set<std::string> texts, files;
    for (const std::string &e : entries(box.home + "/info/news"))
        if (e.size() == 7) {
            files.insert(e);
            std::string m = box.file("info/news/" + e);
            size_t at = m.find("text of round ");
            ASSERT_NE(at, std::string::npos) << e;
            texts.insert(m.substr(at, m.find('\r', at) - at));
        }
    EXPECT_EQ(files.size(), (size_t)ROUNDS);
    EXPECT_EQ(texts.size(), (size_t)ROUNDS);
    std::string list = box.file("info/news/list.qvl");
    ASSERT_EQ(list.size(), (size_t)ROUNDS * 128);
    std::set<std::string> named;
    for (size_t at = 0; at < list.size(); at += 128) {
        std::string name = list.substr(at, 7);
        for (char &c : name)
            c = (char)tolower((unsigned char)c);
        named.insert(name);
    }
    EXPECT_EQ(named, files);
}

// Sessions whose link drops while they type a message: nothing half is
// stored, and the sessions' tasks, ended in the middle of the text, leave no
// memory behind (the sanitizer build checks for leaks at the box's end).
TEST_P(SendLineEnd, SessionsDroppedDuringEntryStoreAndLeakNothing)
{
    const std::string end = GetParam().bytes;
    Box box;
    int port = start_user_box(box, "", {"ASAN_OPTIONS=detect_leaks=1"});
    ASSERT_NE(port, 0);
    constexpr int SESSIONS = 10;
    for (int i = 0; i < SESSIONS; i++) {
        SCOPED_TRACE(i);
        LinkClient u(LinkClient::cr_to_lf);
        ASSERT_TRUE(u.open(port, 3000));
        ASSERT_TRUE(u.wait("Callsign : ", MS)) << u.got;
        u.send("DL" + std::to_string(i) + "XYZ DB0TST" + end);
        ASSERT_TRUE(u.wait("-->", MS)) << u.got;
        u.got.clear();
        u.send("SP SYSOP dropped" + end);
        ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
        u.send("half a message" + end + "and more" + end);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }   // each client closes its link here
    // Every session has ended: each left its line in the log book.
    auto logged = [&] {
        int n = 0;
        for (const std::string &f : entries(box.home + "/log")) {
            std::string l = box.file("log/" + f);
            for (size_t at = 0; (at = l.find("XYZ ", at)) != std::string::npos; at++)
                n++;
        }
        return n;
    };
    EXPECT_TRUE(box.wait_for([&] { return logged() == SESSIONS; }, 20000)) << logged();
    kill(box.pid, SIGTERM);
    EXPECT_EQ(box.wait_exit(30), 0);
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        EXPECT_EQ(e, "list.qvl") << "no message, no work file";
    std::string out = box.out();
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, SendLineEnd, ::testing::ValuesIn(line_ends), line_end_name);
