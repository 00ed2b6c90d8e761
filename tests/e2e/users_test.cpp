// The user files as a new or an upgraded box finds them at start.
#include <sys/stat.h>

#include "e2e/e2e.h"

namespace {
void start_and_stop(Box &box)
{
    box.start();
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "#L Start:"));
    ASSERT_TRUE(box.wait_for([&] { return box.file("userh2.qvl").size() == 262144; }));
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
}

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(UserFiles, FreshHomeGetsADummyRecordAndAnEmptyHash)
{
    Box box;
    start_and_stop(box);
    std::string users = box.file("users4.qvl");
    ASSERT_EQ(users.size(), 640u);
    EXPECT_EQ(users.substr(0, 6), std::string("DUMMY\0", 6));
    EXPECT_EQ(box.file("userh2.qvl"), std::string(262144, '\0'));
    EXPECT_EQ(mode_of(box.home + "/users4.qvl"), 0600u);
    EXPECT_EQ(mode_of(box.home + "/userh2.qvl"), 0600u);
}

TEST(UserFiles, OldUserFileIsConverted)
{
    Box box;
    std::string old(3 * 512, '\0');
    memcpy(&old[0], "DUMMY", 5);
    memcpy(&old[512], "OE3KLM", 6);
    memcpy(&old[512 + 7], "Hans", 4);
    memcpy(&old[1024], "OE7HKG", 6);
    { std::ofstream(box.home + "/users.qvl", std::ios::binary) << old; }
    start_and_stop(box);
    std::string users = box.file("users4.qvl");
    ASSERT_EQ(users.size(), 1920u);
    EXPECT_EQ(users.substr(640, 6), "OE3KLM");
    EXPECT_EQ(users.substr(640 + 7, 4), "Hans");
    EXPECT_NE(box.file("trace/syslog.qvl").find("3 users converted"), std::string::npos);
}

// --- damaged records --------------------------------------------------------------------------
// The places of a few user_t fields in users4.qvl's 640-byte records.
constexpr size_t NAME = 7, PROMPT = 126, SPEECH = 147, COMMAND = 271, HELPLEVEL = 292, LF = 298, STATUS = 423,
                 PACLEN = 429, RECNO = 632, NEXT = 636;

void put16(std::string &f, size_t at, int16_t v) { memcpy(&f[at], &v, 2); }
void put32(std::string &f, size_t at, uint32_t v) { memcpy(&f[at], &v, 4); }

// The hash slot that holds record number n, or npos.
size_t slot_of_record(const std::string &hash, uint32_t n)
{
    for (size_t at = 0; at + 4 <= hash.size(); at += 4) {
        uint32_t v;
        memcpy(&v, &hash[at], 4);
        if (v == n)
            return at;
    }
    return std::string::npos;
}

// Logs each call in (to the prompt), with a command after the login when given.
void login_each(int port, const std::vector<std::string> &calls, const std::string &command = "")
{
    for (const std::string &call : calls) {
        SCOPED_TRACE(call);
        LinkClient u(LinkClient::cr_to_lf);
        login_user(u, port, call);
        if (::testing::Test::HasFatalFailure())
            return;
        if (!command.empty())
            u.command(command);
    }
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        n++;
    return n;
}

struct DamageCase {
    const char *name;
    void (*damage)(std::string &users, std::string &hash);
    bool prompt;   // the damaged user still gets the prompt; else the error line and the end
};

const DamageCase damage_cases[] = {
    {"fields out of their ranges and texts without end",
     [](std::string &u, std::string &) {
         size_t r = 640;
         for (size_t f : {NAME, PROMPT, SPEECH, COMMAND})
             memset(&u[r + f], 'X', f == NAME ? 15 : f == SPEECH ? 4 : 21);
         put16(u, r + HELPLEVEL, 999);
         put16(u, r + LF, 99);
         put16(u, r + STATUS, -1);
         put16(u, r + PACLEN, 30000);
         put32(u, r + RECNO, 2);   // would be written over the other user's record
     },
     true},
    {"record cut short", [](std::string &u, std::string &) { u.resize(640 + 100); }, false},
    {"hash slot past the end",
     [](std::string &, std::string &h) { put32(h, slot_of_record(h, 1), 999999); }, false},
    {"chain that loops",
     [](std::string &u, std::string &h) {
         // DL1ABC's slot leads to a record of another call that points to itself.
         put32(h, slot_of_record(h, 1), 2);
         put32(u, 2 * 640 + NEXT, 2);
     },
     false},
};

// A station whose user record is damaged is answered at once, with the prompt
// on a repaired record or with one line before the end of the link, and the
// other users are served as before.
TEST(UserFiles, DamagedRecordIsAnsweredAtOnceAndOthersAreServed)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    login_each(port, {"DL1ABC", "DL2ABC"});
    if (::testing::Test::HasFatalFailure())
        return;
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    const std::string users = box.file("users4.qvl"), hash = box.file("userh2.qvl");
    ASSERT_EQ(users.size(), 3u * 640);
    ASSERT_NE(slot_of_record(hash, 1), std::string::npos);

    for (const DamageCase &c : damage_cases) {
        SCOPED_TRACE(c.name);
        box.put("users4.qvl", users);
        box.put("userh2.qvl", hash);
        for (const char *f : {"users4.bak", "userh2.bak"})
            unlink((box.home + "/" + f).c_str());
        size_t started = count_of(box.out(), "Open to users.");
        size_t rebuilt = count_of(box.file("trace/syslog.qvl"), "#L reorg: ready");
        port = start_user_box(box);
        ASSERT_NE(port, 0);
        // The damage happens while the box runs, once its start is done (a
        // damaged pair found at start is rebuilt before anyone logs in).
        ASSERT_TRUE(box.wait_for([&] { return count_of(box.out(), "Open to users.") > started; }));
        std::string u = users, h = hash;
        c.damage(u, h);
        box.put("users4.qvl", u);
        box.put("userh2.qvl", h);
        LinkClient d(LinkClient::cr_to_lf);
        ASSERT_TRUE(d.open(port, 3000));
        ASSERT_TRUE(d.wait("Callsign : ", 5000));
        auto sent = std::chrono::steady_clock::now();
        d.send("DL1ABC DB0TST\r");
        if (c.prompt) {
            EXPECT_TRUE(d.wait("XXXXXXXXXXXXXXXXXXXX", 2000)) << d.got;   // the prompt text, ended in its field
        } else {
            EXPECT_TRUE(d.wait("Sorry, DL1ABC: your user record cannot be read. Please tell the sysop.", 2000))
                << d.got;
            EXPECT_TRUE(d.wait_eof(2000));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500));
        LinkClient other(LinkClient::cr_to_lf);
        login_user(other, port, "DL3ABC");
        EXPECT_NE(other.command("DIR").find("-->"), std::string::npos);
        if (!c.prompt) {
            // The fault started the rebuild of the user file: DL1ABC is let in
            // again without a REORG L.
            EXPECT_TRUE(box.wait_for([&] { return count_of(box.file("trace/syslog.qvl"), "#L reorg: ready") > rebuilt; }));
            LinkClient again(LinkClient::cr_to_lf);
            login_user(again, port, "DL1ABC");
        }
        kill(box.pid, SIGTERM);
        ASSERT_EQ(box.wait_exit(10), 0);
        if (c.prompt) {
            // The repaired record went back to its own place; the other one is intact.
            std::string after = box.file("users4.qvl");
            ASSERT_GE(after.size(), 3u * 640);
            EXPECT_EQ(after.substr(640, 7), std::string("DL1ABC\0", 7));
            EXPECT_EQ(after.substr(1280, 7), std::string("DL2ABC\0", 7));
            EXPECT_EQ(after.substr(640 + PROMPT + 20, 1), std::string(1, '\0'));
        }
    }
}

// Half of the user file lost while the box was down: the start finds the
// records and the hash no longer belong together and rebuilds the pair from
// the records that are whole, before anyone logs in. The users of the lost
// half, the sysop among them, log in as new users; those of the other half
// keep their records; no REORG L is needed.
TEST(UserFiles, HalfALostUserFileIsRepairedAtStart)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    const std::vector<std::string> calls = {"DL1AAA", "DL1BBB", "DL1CCC", "G4SYS", "DL1DDD", "DL1EEE"};
    login_each(port, calls, "NAME Ann");
    if (::testing::Test::HasFatalFailure())
        return;
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string users = box.file("users4.qvl");
    ASSERT_EQ(users.size(), 7u * 640);
    box.put("users4.qvl", users.substr(0, users.size() / 2));   // DUMMY, two records and a half

    port = start_user_box(box);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(box.wait_file_has("trace/syslog.qvl", "userinit: user file damaged, rebuilt"));
    login_each(port, calls);
    if (::testing::Test::HasFatalFailure())
        return;
    kill(box.pid, SIGTERM);
    ASSERT_EQ(box.wait_exit(10), 0);
    std::string after = box.file("users4.qvl"), hash = box.file("userh2.qvl");
    ASSERT_EQ(after.size() % 640, 0u);
    EXPECT_EQ(after.size(), 7u * 640) << "two records kept, four made anew";
    EXPECT_EQ(after.substr(640, 10), std::string("DL1AAA\0Ann", 10)) << "a kept record keeps its settings";
    // Every slot names a record of the file.
    for (size_t at = 0; at + 4 <= hash.size(); at += 4) {
        uint32_t v;
        memcpy(&v, &hash[at], 4);
        ASSERT_LT(v, after.size() / 640) << at / 4;
    }
    EXPECT_EQ(box.file("trace/syslog.qvl").find("cannot be read"), std::string::npos);
}
} // namespace
