// The mail beacon: which mailboxes are announced, how the calls fill lines and
// frames, what goes out as UI frames to the destinations of beacon.qvl, and the
// DIR USERS list from the same scan.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/datetime.h"
#include "base/texts.h"
#include "base/utils.h"
#include "link/l2fake.h"
#include "services/jobs.h"
#include "store/beacon.h"
#include "store/store_session.h"

namespace {

// One index line of a mailbox: its age in seconds, read by the owner or not, its mark.
struct mail {
    uint32_t age;
    bool read = false;
    char mark = '>';
};

// The mailbox of call with its lines, oldest first, and the user record: home
// BBS here (confirmed) or elsewhere, last login `loginage` seconds ago.
void mailbox(const std::string &call, std::vector<mail> mails, uint32_t loginage = 86400 * 30, bool homehere = true)
{
    std::string dir = "user/" + str_lower(call);
    make_dirs(dir);
    std::string list;
    for (const mail &m : mails) {
        std::string l = index_line(uniqname(now_utc() - m.age), "DL2XYZ", m.mark, call, "", "DB0AAA", "ID" + call, 30, 3,
                                   70, "P!!!!!!!!!!!!!!!", "hello");
        if (m.read)
            l[22] = 'R';
        list += l;
    }
    put_file(dir + "/list.qvl", list);
    user_t u;
    char c[8];
    snprintf(c, sizeof c, "%s", call.c_str());
    loaduser(c, &u, 1);
    snprintf(u.mybbs, sizeof u.mybbs, "%s.#NRW.DEU.EU", homehere ? "DB0TST" : "DB0ZZZ");
    u.mybbsok = 1;
    u.lastlogin = now_utc() - loginage;
    saveuser(&u);
}

// The call of user i of a numbered set, in sorting order.
std::string nth_call(int i) { return std::string("DL1A") + (char)('A' + i / 26) + (char)('A' + i % 26); }

// The frames of a beacon text.
std::vector<std::string> frames_of(const std::string &text)
{
    std::vector<std::string> v;
    for (const char *f = text.c_str(); *f; f += strlen(f) + 1)
        v.emplace_back(f);
    return v;
}

class Beacon : public StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        std::string texts = "English\n";
        for (int n = 0; n < MSGTEXTS; n++)
            texts += "\"[" + std::to_string(n) + "]\\n\"\n";
        write_text("msg/messages.gb", texts);
        write_text("beacon.qvl", "DB0TST MAIL\n\nDB0TST-1 BEACON DB0DIG\n");
        write_text("beachead.qvl", "Mail for:\n");
    }
    static void in_session(std::function<void()> f)
    {
        StoreSession::in_session([f] {
            cfg.oldestbeacon = 2;
            l2fake_reset();
            f();
        });
    }
};

} // namespace

TEST_F(Beacon, OnlyNewUnreadMailOfHomeUsersIsAnnounced)
{
    static std::string text, log;
    static std::vector<std::string> ui;
    static int n;
    in_session([] {
        mailbox("DL1AAA", {{7200}});                               // new, unread
        mailbox("DL1BBB", {{7200}, {3600, true}});                 // newest read, an older one unread
        mailbox("DL1CCC", {{7200}}, 600);                          // logged in since
        mailbox("DL1DDD", {{7200}}, 86400 * 30, false);            // home elsewhere
        mailbox("DL1EEE", {{86400 * 3}});                          // older than the cut-off
        mailbox("DL1FFF", {{7200, false, 'E'}});                   // only a marked line
        mailbox("DL1GGG", {{7200, true}});                         // all read
        mailbox("DL1HHH", {{86400 * 3}, {7200, false, 'K'}});      // newest marked, the older one too old
        std::string buf;
        n = beacontext(&buf);
        text = frames_of(buf).empty() ? "" : frames_of(buf)[0];
        EXPECT_EQ(frames_of(buf).size(), 1u);
        mailbeacon(nullptr);
        ui = l2fake_uiframes();
        log = syslog_all();
    });
    EXPECT_EQ(n, 2);
    // Every call is followed by a blank; the unfinished last line then ends.
    EXPECT_EQ(text, "Mail for:\nDL1AAA DL1BBB \n");
    EXPECT_EQ(ui, (std::vector<std::string>{"DB0TST>MAIL:Mail for:\rDL1AAA DL1BBB \r",
                                            "DB0TST-1>BEACON DB0DIG:Mail for:\rDL1AAA DL1BBB \r"}));
    EXPECT_NE(log.find("mailbeacon: len=25 num=2 frames=2 users=2"), std::string::npos) << log;
}

TEST_F(Beacon, NobodyWithMail)
{
    static std::vector<std::string> on, off;
    static std::string log;
    in_session([] {
        mailbox("DL1GGG", {{7200, true}});
        cfg.mailbeacon = 1;
        mailbeacon(nullptr);
        on = l2fake_uiframes();
        l2fake_reset();
        cfg.mailbeacon = 0;
        mailbeacon(nullptr);
        off = l2fake_uiframes();
        log = syslog_all();
    });
    EXPECT_EQ(on, (std::vector<std::string>{"DB0TST>MAIL:Mail for:\rNONE\r", "DB0TST-1>BEACON DB0DIG:Mail for:\rNONE\r"}));
    EXPECT_TRUE(off.empty());
    EXPECT_NE(log.find("users=0"), std::string::npos) << log;
    EXPECT_EQ(log.find("users=0", log.find("users=0") + 1), std::string::npos) << "the silent run leaves no trace";
}

TEST_F(Beacon, LinesOfElevenCallsAndFramesEndingAtALineStart)
{
    static std::vector<std::string> frames;
    static int n;
    in_session([] {
        write_text("beachead.qvl", "%z Mail:\n");   // an unknown makro letter adds nothing
        for (int i = 0; i < 40; i++)
            mailbox(nth_call(i), {{7200}});
        std::string buf;
        n = beacontext(&buf);
        frames = frames_of(buf);
    });
    EXPECT_EQ(n, 40);
    ASSERT_EQ(frames.size(), 2u);
    std::string line1, line4;
    for (int i = 0; i < 11; i++)
        line1 += nth_call(i) + (i == 10 ? "\n" : " ");
    for (int i = 33; i < 40; i++)
        line4 += nth_call(i) + " ";
    line4 += "\n";
    size_t head = frames[0].find(nth_call(0));
    ASSERT_NE(head, std::string::npos) << frames[0];
    EXPECT_EQ(frames[0].substr(head, line1.size()), line1);
    EXPECT_EQ(frames[0].size(), head + 3 * 77) << "three full lines: the frame passed 220 characters";
    EXPECT_EQ(frames[1], line4);
}

// The 11th call of a line ends it; a 12th begins the next, which then ends
// behind its blank.
TEST_F(Beacon, EleventhCallEndsTheLine)
{
    static std::string eleven, twelve;
    in_session([] {
        write_text("beachead.qvl", "");
        for (int i = 0; i < 11; i++)
            mailbox(nth_call(i), {{7200}});
        std::string buf;
        beacontext(&buf);
        eleven = buf.c_str();
        mailbox(nth_call(11), {{7200}});
        beacontext(&buf);
        twelve = buf.c_str();
    });
    std::string line;
    for (int i = 0; i < 11; i++)
        line += nth_call(i) + (i == 10 ? "\n" : " ");
    EXPECT_EQ(eleven, line);
    EXPECT_EQ(twelve, line + nth_call(11) + " \n");
}

// However many users have mail, each is announced once, in frames of at most
// 256 bytes, all of which go to every destination; the longest head too.
TEST_F(Beacon, EveryCallOfFiveHundredUsersOnceInShortFrames)
{
    static std::vector<std::string> frames, ui;
    static int n;
    in_session([] {
        write_text("beachead.qvl", std::string(149, 'h') + "\n");
        for (int i = 0; i < 500; i++)
            mailbox(nth_call(i), {{7200}});
        std::string buf;
        n = beacontext(&buf);
        frames = frames_of(buf);
        mailbeacon(nullptr);
        ui = l2fake_uiframes();
    });
    EXPECT_EQ(n, 500);
    std::string all;
    for (const std::string &f : frames) {
        EXPECT_LE(f.size(), 256u) << f;
        all += f;
    }
    for (int i = 0; i < 500; i++) {
        size_t at = all.find(nth_call(i));
        ASSERT_NE(at, std::string::npos) << nth_call(i);
        EXPECT_EQ(all.find(nth_call(i), at + 1), std::string::npos) << nth_call(i);
    }
    ASSERT_EQ(ui.size(), 2 * frames.size());
    for (const std::string &u : ui)
        EXPECT_LE(u.size() - u.find(':') - 1, 256u);
}

TEST_F(Beacon, DirUsersListsEveryMailboxWithMail)
{
    static std::string plain, marked;
    in_session([] {
        mailbox("DL1AAA", {{7200}});
        mailbox("DL1EEE", {{86400 * 3}});                 // no time test
        mailbox("DL1GGG", {{7200, true}});                // no read test
        mailbox("DL1FFF", {{7200, false, 'E'}});          // marked: only with option V
        make_dirs("user/dl1zzz");                          // no index at all
        login_as("DL1ABC", 0, [](user_t &) {});
        plain = command("DIR USERS");
        marked = command("DIR USERS -V");
    });
    EXPECT_EQ(plain, "\n[36]\nDL1AAA DL1EEE DL1GGG \n") << plain;
    EXPECT_NE(marked.find("DL1AAA DL1EEE DL1FFF DL1GGG \n"), std::string::npos) << marked;
}
