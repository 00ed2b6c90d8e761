// A compressed FBB mail cut by a broken link and resumed in the next session,
// between two real boxes: a relay inside the test stands on the sender's
// route, passes 20,000 bytes of the mail's blocks and then closes both sides.
// The receiver keeps what arrived in a fragment file, answers the next
// proposal of the same mail with "!" and an offset, the sender starts its
// stream there, and the mail is stored whole and once.
#include "e2e/cutproxy.h"
#include "e2e/fwdbox.h"

namespace {
constexpr int MS = 8000;
constexpr int SESSION_MS = FWD_SESSION_MS;
const std::string sysoppw = fwd_sysoppw;
constexpr size_t MAIL_BYTES = 150000;
constexpr size_t CUT_AFTER = 20000;

struct Direction {
    const char *name;
    bool a_sends;   // DB0AAA sends to DB0BBB, or the other way
};

void PrintTo(const Direction &d, std::ostream *os) { *os << d.name; }

class ResumeE2E : public ::testing::TestWithParam<Direction> {};

TEST_P(ResumeE2E, MailCutInsideItsBlocksIsResumedFromTheFragmentNextSession)
{
    const bool a_sends = GetParam().a_sends;
    const std::string scall = a_sends ? "DB0AAA" : "DB0BBB", rcall = a_sends ? "DB0BBB" : "DB0AAA";
    const std::string ruser = a_sends ? "DL1BBB" : "DL1AAA";
    Box sender, receiver;
    int sport = free_port(), rport = free_port();
    CuttingProxy proxy(rport, CUT_AFTER);
    // -D: queued mail waits for the sysop's start; -U: a session ends once
    // both sides are done.
    ASSERT_TRUE(start_fwd_box(sender, scall, sport, rcall, proxy.port, "-D -U **", sysoppw));
    ASSERT_TRUE(start_fwd_box(receiver, rcall, rport, scall, sport, "-D -U **", sysoppw));
    const std::string rtrace = "trace/t_" + lower(scall) + ".qvl", strace = "trace/t_" + lower(rcall) + ".qvl";

    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, sport, a_sends ? "DL1AAA" : "DL1BBB", MS, scall);
    if (HasFatalFailure())
        return;
    std::vector<std::string> lines = random_text(MAIL_BYTES);
    send_mail(u, scall, "SP " + ruser + " @ " + rcall + " A big mail", joined(lines, "\r"), SESSION_MS);
    if (HasFatalFailure())
        return;
    const std::string queue = "fwd/u_" + lower(rcall) + ".qvl";
    ASSERT_TRUE(sender.wait_for([&] { return !sender.file(queue).empty(); })) << "queued";
    sysop_challenge(u, sysoppw, scall);
    if (HasFatalFailure())
        return;
    auto forward = [&] {
        std::string r = u.command("SF " + rcall, "-->", MS);
        EXPECT_NE(r.find("Starting forward to"), std::string::npos) << r;
    };
    // A session ends in "logout", or "disconnect" when its link broke.
    auto ended = [](const std::string &trace) {
        return count_of(trace, "- ---- logout") + count_of(trace, "- ---- disconnect");
    };
    auto sessions_over = [&](int n) {
        return ended(sender.file(strace)) == n && ended(receiver.file(rtrace)) == n;
    };

    // The first session: the link breaks inside the blocks.
    forward();
    ASSERT_TRUE(receiver.wait_for([&] { return proxy.cut() && sessions_over(1); }, SESSION_MS))
        << "cut: " << proxy.cut() << "\n" << sender.file(strace) << receiver.file(rtrace);
    const std::string fragname = lower(scall) + "01.lhb";
    ASSERT_EQ(entries(receiver.home + "/fwd/fbb"), std::vector<std::string>{fragname})
        << receiver.file(rtrace);
    std::string frag = receiver.file("fwd/fbb/" + fragname);
    ASSERT_GE(frag.size(), 2048u);
    // Less arrived than was sent: the blocks started within the first 20,000
    // bytes, and the code is far longer.
    EXPECT_LT(frag.size(), 127 + CUT_AFTER);
    EXPECT_EQ(frag.substr(0, 9), std::string("FBBHSIGN\0", 9));
    EXPECT_EQ(frag.substr(116, 9), std::string("FBBHSIGN\0", 9));
    // The BID of the proposal, the sixth word of "FD P <from> <@> <to> <bid> <size>".
    std::istringstream prop(receiver.file(rtrace).substr(receiver.file(rtrace).find("R FD ") + 2));
    std::string bid;
    for (int i = 0; i < 6; i++)
        prop >> bid;
    EXPECT_EQ(frag.substr(15, 13), bid + std::string(13 - bid.size(), '\0'));
    EXPECT_EQ(count_of(receiver.file(rtrace), "[mail header]"), 1);
    EXPECT_EQ(count_of(receiver.file(rtrace), "[end of mail]"), 0) << receiver.file(rtrace);
    EXPECT_TRUE(message_files(receiver, "user/" + lower(ruser)).empty()) << "nothing stored from a cut mail";
    EXPECT_FALSE(queue_done(sender.file(queue))) << "the cut mail stays queued";

    // The next session: the receiver asks for the rest, the sender resumes.
    const size_t rfirst = receiver.file(rtrace).size(), sfirst = sender.file(strace).size();
    forward();
    ASSERT_TRUE(receiver.wait_for([&] { return sessions_over(2); }, SESSION_MS))
        << sender.file(strace) << receiver.file(rtrace);
    const std::string offset = std::to_string(frag.size() - 1151);
    std::string tr = receiver.file(rtrace).substr(rfirst), ts = sender.file(strace).substr(sfirst);
    EXPECT_EQ(count_of(tr, "S FS !" + offset + "\r"), 1) << tr;
    EXPECT_EQ(count_of(ts, "R FS !" + offset + "\r"), 1) << ts;
    char wire[16];
    snprintf(wire, sizeof wire, "%6s", offset.c_str());
    EXPECT_EQ(header_offset(proxy.sent(1)), wire);
    EXPECT_EQ(header_offset(proxy.sent(0)), "     0");
    EXPECT_EQ(count_of(tr, std::string("R ---- Offset: ") + wire + "\r"), 1) << tr;
    EXPECT_EQ(count_of(tr, "R ---- [end of mail]"), 1) << tr;
    EXPECT_EQ(count_of(tr + ts, "***"), 0) << tr << ts;

    // Stored whole and once; no fragment left; the sender's queue is empty.
    std::vector<std::string> stored = message_files(receiver, "user/" + lower(ruser));
    ASSERT_EQ(stored.size(), 1u) << receiver.file(rtrace);
    EXPECT_EQ(count_of(stored[0], "\r\n" + joined(lines, "\r\n")), 1)
        << stored[0].size() << " bytes stored";
    EXPECT_EQ(receiver.file("user/" + lower(ruser) + "/list.qvl").size(), 128u);
    EXPECT_TRUE(entries(receiver.home + "/fwd/fbb").empty());
    EXPECT_TRUE(entries(sender.home + "/fwd/fbb").empty());
    EXPECT_TRUE(queue_done(sender.file(queue))) << sender.file(queue);
}

INSTANTIATE_TEST_SUITE_P(, ResumeE2E, ::testing::Values(Direction{"AToB", true}, Direction{"BToA", false}),
                         [](const ::testing::TestParamInfo<Direction> &i) { return std::string(i.param.name); });

} // namespace
