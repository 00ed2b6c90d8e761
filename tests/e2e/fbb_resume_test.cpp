// Debian's fbb resumes a compressed mail into the box: a relay inside the test
// stands on fbb's way to the box and breaks the link 20,000 bytes into the
// mail's blocks. The box keeps what arrived, answers fbb's next proposal of
// the mail with "!" and an offset, fbb starts its stream there, and the box
// stores the mail whole and once.
#include "e2e/cutproxy.h"
#include "e2e/fbb.h"

namespace {
// Generous: fbb calls from its minute timer.
constexpr int FBB_MS = 150000;

TEST(FbbResume, MailFromFbbCutInsideItsBlocksIsResumedNextSession)
{
    ASSERT_TRUE(FbbPeer::installed()) << "fbb is not installed: scripts/setup.sh installs it";
    Box box;
    int port = free_port();
    CuttingProxy proxy(port, 20000);
    FbbPeer fbb("N0AAA");
    // fbb calls the box Q0QVL through the relay.
    ASSERT_TRUE(fbb_with_box_partner(fbb, proxy.port)) << slurp(fbb.dir + "/steps.log") << fbb.log();
    ASSERT_TRUE(fbb.adduser("N0BBB", "BBBPASS", {"M"})) << slurp(fbb.dir + "/steps.log");
    ASSERT_TRUE(start_box_for_fbb(box, port, fbb));

    // A user of fbb writes 150,000 bytes to the box's sysop.
    std::vector<std::string> lines = random_text(150000);
    LinkClient user;
    ASSERT_TRUE(user.open(fbb.telnet_port, 3000));
    ASSERT_TRUE(user.wait("Callsign : ", 20000)) << user.got;
    user.send("N0BBB\r");
    ASSERT_TRUE(user.wait("Password : ", 20000)) << user.got;
    user.send("BBBPASS\r");
    ASSERT_TRUE(user.wait(">\r\n", 20000)) << user.got;
    user.got.clear();
    user.send("SP G4SYS @ Q0QVL\r");
    ASSERT_TRUE(user.wait("itle", 20000)) << user.got;
    user.send("A big mail from fbb\r");
    ASSERT_TRUE(user.wait("text", 20000)) << user.got;
    user.got.clear();
    user.send(joined(lines, "\r") + "/EX\r");
    ASSERT_TRUE(user.wait(">\r\n", 60000)) << user.got;
    user.send("B\r");

    // fbb calls (from its timer); the link breaks inside the blocks.
    const std::string trace = "trace/t_n0aaa.qvl";
    auto ended = [&] {
        std::string t = box.file(trace);
        return count_of(t, "- ---- logout") + count_of(t, "- ---- disconnect");
    };
    ASSERT_TRUE(box.wait_for([&] { return proxy.cut() && ended() == 1; }, FBB_MS))
        << "cut: " << proxy.cut() << "\n" << box.file(trace) << fbb.log();
    ASSERT_EQ(entries(box.home + "/fwd/fbb"), std::vector<std::string>{"n0aaa01.lhb"}) << box.file(trace);
    std::string frag = box.file("fwd/fbb/n0aaa01.lhb");
    ASSERT_GE(frag.size(), 2048u);
    EXPECT_LT(frag.size(), 127u + 20000);
    EXPECT_EQ(box.file("user/g4sys/list.qvl"), "") << "nothing stored from a cut mail";
    const size_t first = box.file(trace).size();

    // fbb proposes the mail again in its next session and sends the rest.
    ASSERT_TRUE(box.wait_for([&] { return ended() == 2; }, FBB_MS)) << box.file(trace) << fbb.log();
    std::string t = box.file(trace).substr(first);
    const std::string offset = std::to_string(frag.size() - 1151);
    char wire[16];
    snprintf(wire, sizeof wire, "%6s", offset.c_str());
    EXPECT_EQ(count_of(t, "S FS !" + offset + "\r"), 1) << t;
    EXPECT_EQ(header_offset(proxy.sent(1)), wire) << t;
    EXPECT_EQ(count_of(t, std::string("R ---- Offset: ") + wire + "\r"), 1) << t;
    EXPECT_EQ(count_of(t, "R ---- [end of mail]"), 1) << t;
    EXPECT_EQ(count_of(t, "***"), 0) << t;

    // Stored whole and once; no fragment left.
    ASSERT_EQ(box.file("user/g4sys/list.qvl").size(), 128u) << t;
    std::string msg;
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        if (e.size() == 7)
            msg = box.file("user/g4sys/" + e);
    EXPECT_EQ(count_of(msg, "\r\n" + joined(lines, "\r\n")), 1) << msg.size() << " bytes stored";
    EXPECT_TRUE(entries(box.home + "/fwd/fbb").empty());
}
} // namespace
