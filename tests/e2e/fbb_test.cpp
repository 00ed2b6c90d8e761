// Mail between the box and a real FBB-protocol mailbox, Debian's fbb, over
// their TCP ports: the box calls fbb once and delivers a mail, fbb calls the
// box once and delivers one; each is stored once, and neither side waits for
// the other's answers. Both offer B1, so each mail travels LZHUF-compressed
// in blocks with the stream CRC.
#include "e2e/fbb.h"

namespace {
// Generous: fbb may start its forwarding from its minute timer.
constexpr int FBB_MS = 120000;

TEST(FbbPartner, MailGoesBothWaysEachSideCallingOnce)
{
    ASSERT_TRUE(FbbPeer::installed()) << "fbb is not installed: scripts/setup.sh installs it";
    Box box;
    int port = free_port();
    FbbPeer fbb("N0AAA");
    // fbb calls the box Q0QVL at its link port; the box logs in at fbb's
    // telnet port as a registered partner mailbox.
    ASSERT_TRUE(fbb_with_box_partner(fbb, port)) << slurp(fbb.dir + "/steps.log") << fbb.log();
    ASSERT_TRUE(start_box_for_fbb(box, port, fbb));

    // A user's mail for fbb's sysop: the box calls fbb at once.
    LinkClient u;
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", 8000)) << u.got;
    u.send("DL1ABC Q0QVL\r");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    u.send("SP N0AAA @ N0AAA to fbb\rfirst line to fbb\rsecond line to fbb\r/EX\r");
    ASSERT_TRUE(u.wait("stored.", 8000)) << u.got;
    u.send("BYE\r");
    ASSERT_TRUE(box.wait_for([&] { return fbb.mails_with("second line to fbb").size() == 1; }, FBB_MS))
        << box.file("trace/t_n0aaa.qvl") << fbb.log();
    ASSERT_TRUE(box.wait_file_has("trace/t_n0aaa.qvl", "- ---- logout", FBB_MS)) << box.file("trace/t_n0aaa.qvl");
    std::string t = box.file("trace/t_n0aaa.qvl");
    for (const char *step : {"R [FBB-7.0.11-", "S [Quorvel-1.06-AB1FHMR$]", "S FA P DL1ABC N0AAA N0AAA ", "R FS ",
                             "S ---- [mail header]", "S ---- [mail body]", "S ---- [end of mail]"})
        EXPECT_NE(t.find(step), std::string::npos) << step << "\n" << t;
    std::string sent = slurp(fbb.mails_with("second line to fbb").at(0));
    EXPECT_NE(sent.find("\nfirst line to fbb\r\nsecond line to fbb\r\n"), std::string::npos) << sent;

    // fbb's sysop writes to the box's sysop: fbb calls the box (at once, or
    // from its minute timer).
    ASSERT_TRUE(fbb.mail("G4SYS", "Q0QVL", "from fbb", {"first line from fbb", "second line from fbb"}))
        << slurp(fbb.dir + "/steps.log");
    ASSERT_TRUE(box.wait_for([&] { return box.file("user/g4sys/list.qvl").size() == 128; }, FBB_MS))
        << box.file("trace/t_n0aaa.qvl") << fbb.log() << slurp(fbb.dir + "/steps.log");
    ASSERT_TRUE(box.wait_for([&] { return count_of(box.file("trace/t_n0aaa.qvl"), "- ---- logout") == 2; }, FBB_MS))
        << box.file("trace/t_n0aaa.qvl");
    std::string msg;
    for (const std::string &e : entries(box.home + "/user/g4sys"))
        if (e.size() == 7)
            msg = box.file("user/g4sys/" + e);
    EXPECT_NE(msg.find("\r\nfrom fbb\r\n"), std::string::npos) << msg;
    EXPECT_NE(msg.find("\r\nfirst line from fbb\r\nsecond line from fbb\r\n"), std::string::npos) << msg;

    // Each side called once, and each mail was offered and stored once.
    t = box.file("trace/t_n0aaa.qvl");
    EXPECT_EQ(count_of(t, "- ---- connect ok"), 1) << t;
    EXPECT_EQ(count_of(t, "- ---- login"), 1) << t;
    EXPECT_EQ(count_of(t, "S FA P DL1ABC"), 1) << t;
    EXPECT_EQ(count_of(t, "R FA P N0AAA"), 1) << t;
    for (const char *step : {"R ---- [mail header]", "R ---- [mail body]", "R ---- [end of mail]"})
        EXPECT_NE(t.find(step), std::string::npos) << step << "\n" << t;
    EXPECT_TRUE(entries(box.home + "/fwd/fbb").empty()) << "no fragment or scratch file left";
    EXPECT_EQ(fbb.mails_with("second line to fbb").size(), 1u);
    EXPECT_EQ(box.file("user/g4sys/list.qvl").size(), 128u);
    EXPECT_TRUE(queue_done(box.file("fwd/u_n0aaa.qvl"))) << "nothing left queued: " << box.file("fwd/u_n0aaa.qvl");
}
} // namespace
