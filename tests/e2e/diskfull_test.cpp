// A full disk loses no mail. The box's message store lies on a small file
// system of its own (a tmpfs the test mounts, so it runs as root), filled up
// to a few free pages, while the box is told of plenty of free space
// (QUORVEL_DFREE), as when the disk fills between the accept decision's look
// at it and the store: a message whose file, index line or BID the disk does
// not take is not stored, its sender is told so ("Message not stored."), and
// nothing of it is left (no file, no index line, no BID). A partner box that
// was told '+' for a mail the disk then does not take is given an error and
// the session ends: the mail stays in its queue and goes at the next session.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "e2e/fwdbox.h"

namespace {

constexpr long PAGE = 4096;

// A small tmpfs mounted on a directory of a box's home; unmounted (lazily: the
// box may still hold a file there) when it goes, before the home is removed.
struct SmallFs {
    std::string dir;
    bool mounted = false;

    SmallFs(const std::string &at, long kbytes) : dir(at)
    {
        mkdir(dir.c_str(), 0755);
        std::string opts = "size=" + std::to_string(kbytes) + "k";
        mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~SmallFs()
    {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
    }
    long free_pages() const
    {
        struct statvfs v{};
        statvfs(dir.c_str(), &v);
        return (long)(v.f_bavail * v.f_frsize / PAGE);
    }
    // Fills the file system with a hidden file until exactly `pages` pages
    // are free; false when that could not be arranged.
    bool leave(long pages)
    {
        std::string fill = dir + "/.fill";
        int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        std::string chunk(PAGE, 'f');
        off_t size = 0;
        while (write(fd, chunk.data(), chunk.size()) == (ssize_t)chunk.size())
            size += PAGE;
        bool ok = size >= pages * PAGE && ftruncate(fd, size - pages * PAGE) == 0;
        close(fd);
        return ok && free_pages() == pages;
    }
    void unfill() const { unlink((dir + "/.fill").c_str()); }
};

// Skips the test unless it may mount a file system.
#define NEED_ROOT()                                                                         \
    do {                                                                                    \
        if (geteuid() != 0)                                                                 \
            GTEST_SKIP() << "mounting the small file system needs root";                    \
    } while (0)

// The files of a mailbox directory but its index: messages and work files.
std::vector<std::string> mail_files(const Box &box, const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e != "list.qvl")
            v.push_back(e);
    return v;
}

// The user sends a personal message to himself with the text lines; the
// box's answer to the end mark. (An @ address: a call without a home box
// is no known user.)
std::string send_own(TypingUser &u, const std::string &title, const std::vector<std::string> &text)
{
    u.link.got.clear();
    u.link.send("SP DL1ABC @ DB0TST " + title + u.eol);
    EXPECT_TRUE(u.link.wait("Enter the text", 8000)) << u.link.got;
    std::string all;
    for (const std::string &l : text)
        all += l + u.eol;
    u.link.got.clear();
    u.link.send(all + "/EX" + u.eol);
    EXPECT_TRUE(u.link.wait("-->", 20000)) << u.link.got.substr(u.link.got.size() > 300 ? u.link.got.size() - 300 : 0);
    return u.link.got;
}

// What the box is told the free space is: enough for any message.
const char *const PLENTY = "QUORVEL_DFREE=100000";

// The records of the BID database (its header included).
size_t bid_records(const Box &box) { return box.file("bids2.qvl").size() / 34; }

// A user's message on a full store, with each line end a user's program
// sends: whatever of it the disk does not take, the user hears that it was
// not stored and nothing of it is left.
class DiskFullUser : public ::testing::TestWithParam<LineEnd> {};

TEST_P(DiskFullUser, AMessageTheDiskDoesNotTakeIsNotStored)
{
    NEED_ROOT();
    Box box;
    SmallFs fs(box.home + "/user", 512);
    ASSERT_TRUE(fs.mounted);
    int port = start_user_box(box, "", {PLENTY});
    ASSERT_NE(port, 0) << box.out();
    TypingUser u;
    u.eol = GetParam().bytes;
    login_user(u.link, port, "DL1ABC", 8000, "DB0TST", u.eol);
    if (HasFatalFailure())
        return;
    std::vector<std::string> long_text;
    for (int i = 1; i <= 3000; i++)
        long_text.push_back("line " + std::to_string(i) + " of a long message that a full disk cuts short");
    struct Case {
        const char *what;
        int before;                         // short messages stored first, with room
        long free;                          // pages then left free for the store
        std::vector<std::string> text;
    } cases[] = {
        // The message file is cut at the end of the free pages.
        {"the text", 0, 2, long_text},
        // The message file takes the one free page; the new index does not fit.
        {"a new index", 0, 1, {"a short message"}},
        // The index fills its page (32 lines of 128 bytes): the message file
        // takes the one free page, its index line does not fit.
        {"a full index page", 32, 1, {"a short message"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = (int)index_of(box, "user/dl1abc").size(); i < c.before; i++)
            send_own(u, "room " + std::to_string(i), {"short"});
        ASSERT_EQ(index_of(box, "user/dl1abc").size(), (size_t)c.before);
        std::vector<std::string> files = mail_files(box, "user/dl1abc");
        size_t bids = bid_records(box);
        ASSERT_TRUE(fs.leave(c.free)) << fs.free_pages();
        std::string answer = send_own(u, "full disk", c.text);
        // What the store left is looked at before the space is given back.
        std::vector<std::string> after = mail_files(box, "user/dl1abc");
        size_t lines = index_of(box, "user/dl1abc").size();
        fs.unfill();
        EXPECT_NE(answer.find("Message not stored."), std::string::npos) << answer;
        EXPECT_EQ(answer.find("-line message for"), std::string::npos) << answer;
        EXPECT_EQ(after.size(), files.size()) << "no file left of it";
        EXPECT_EQ(lines, (size_t)c.before) << "no index line of it";
        EXPECT_EQ(bid_records(box), bids) << "no BID of it";
        EXPECT_NE(box.file("trace/syslog.qvl").find("not stored"), std::string::npos) << box.file("trace/syslog.qvl");
    }
    // With room again the same message is stored whole.
    std::string answer = send_own(u, "full disk", long_text);
    EXPECT_NE(answer.find("3000-line message for"), std::string::npos) << answer;
    EXPECT_EQ(index_of(box, "user/dl1abc").size(), 33u);
    EXPECT_NE(messages_in(box, "user/dl1abc").find("line 3000 of a long message"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, DiskFullUser, ::testing::ValuesIn(line_ends), line_end_name);

// Two boxes forward in compressed FBB; the receiver's mailboxes lie on a
// full file system. The mail it was told to take and cannot store ends the
// session with an error: the sender keeps it queued, the receiver keeps
// nothing of it. Once there is room, the next session delivers it.
TEST(DiskFullBoxes, AMailTheReceiverCannotStoreStaysQueuedAtTheSender)
{
    NEED_ROOT();
    Box a, b;
    SmallFs fs(b.home + "/user", 256);
    ASSERT_TRUE(fs.mounted);
    int pa = free_port(), pb = free_port();
    ASSERT_TRUE(start_fwd_box(a, "DB0AAA", pa, "DB0BBB", pb, "-D -U **", fwd_sysoppw));
    putenv((char *)PLENTY);
    bool started = start_fwd_box(b, "DB0BBB", pb, "DB0AAA", pa, "-D -U **", fwd_sysoppw);
    unsetenv("QUORVEL_DFREE");
    ASSERT_TRUE(started);
    ASSERT_TRUE(b.wait_for([&] { return b.out().find("Open to users.") != std::string::npos; }));
    LinkClient u(LinkClient::cr_to_lf);
    ASSERT_TRUE(u.open(pa, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", 8000)) << u.got;
    u.send("DL1AAA DB0AAA\r");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    // A text of many different lines: it packs to several pages too.
    std::string text;
    for (int i = 1; i <= 2000; i++)
        text += "line " + std::to_string(i * 7919 % 10007) + " of the mail for the full box\r";
    text.pop_back();
    send_mail(u, "DB0AAA", "SP G4ABC @ DB0BBB full disk mail", text);
    if (HasFatalFailure())
        return;
    ASSERT_NE(a.file("fwd/u_db0bbb.qvl"), "");
    sysop_challenge(u, fwd_sysoppw, "DB0AAA");
    if (HasFatalFailure())
        return;

    size_t bids = bid_records(b);
    ASSERT_TRUE(fs.leave(2)) << fs.free_pages();
    std::string r = u.command("SF DB0BBB", "-->", 8000);
    ASSERT_NE(r.find("Starting forward to"), std::string::npos) << r;
    // The session ends with the receiver's error, not with its FF.
    EXPECT_TRUE(b.wait_file_has("trace/t_db0aaa.qvl", "*** FBB forwarding error", FWD_SESSION_MS))
        << b.file("trace/t_db0aaa.qvl");
    EXPECT_TRUE(a.wait_file_has("trace/t_db0bbb.qvl", "*** FBB forwarding error", FWD_SESSION_MS))
        << a.file("trace/t_db0bbb.qvl");
    std::vector<std::string> left = mail_files(b, "user/g4abc");
    fs.unfill();
    EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, the first " << left[0];
    EXPECT_EQ(bid_records(b), bids) << "no BID for a mail not stored";
    // The batch is never settled: the sender's queue keeps the mail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(queue_done(a.file("fwd/u_db0bbb.qvl"))) << "the mail stays queued at the sender";

    // With room again, the next session delivers it and the queue empties.
    r = u.command("SF DB0BBB", "-->", 8000);
    ASSERT_NE(r.find("Starting forward to"), std::string::npos) << r;
    std::string stored;
    EXPECT_TRUE(b.wait_for(
        [&] {
            std::vector<std::string> m = message_files(b, "user/g4abc");
            return !m.empty() && (stored = m[0]).find("line 6926 of the mail") != std::string::npos;
        },
        FWD_SESSION_MS))
        << b.file("trace/t_db0aaa.qvl");
    EXPECT_EQ(index_of(b, "user/g4abc").size(), 1u);
    EXPECT_TRUE(a.wait_for([&] { return queue_done(a.file("fwd/u_db0bbb.qvl")); }, FWD_SESSION_MS))
        << a.file("fwd/u_db0bbb.qvl");
}

} // namespace
