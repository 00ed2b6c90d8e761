// Forward sessions with a partner that ends its lines with CR LF, in both
// directions (the partner calls, the box calls) and in both protocols (FBB
// and plain text): the box's identifier, proposals and answers leave at once
// after the partner's line that asks for them, and every mail is stored once.
#include "e2e/fwdbox.h"

namespace {
// Each answer of the box must come within this time of the partner's line.
constexpr int MS = ANSWER_MS;

class FwdLineEnds : public ::testing::Test {
protected:
    Box box;
    int port = 0;
    int partner_lfd = -1, partner_port = 0;

    // A box DB0TST with the partner DB0PAR; with `route` the box reaches the
    // partner on the test's own port, else it cannot call it.
    void start(bool route)
    {
        partner_lfd = listen_socket(SOCK_STREAM, partner_port);
        port = free_port();
        box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n" +
                                   (route ? "route DB0PAR 127.0.0.1:" + std::to_string(partner_port) + "\n" : ""));
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\nfwdtrace 1\r\n");
        box.put("fwd.qvl", "DB0PAR - DB0PAR\r\n");
        box.start({"/N"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    }
    void TearDown() override
    {
        if (partner_lfd >= 0)
            close(partner_lfd);
    }

    // A user stores a mail for DL9ZZZ @ DB0PAR: it is queued for the partner
    // and the box calls the partner at once (without a route to it, that call
    // fails before the partner calls in).
    void queue_mail(bool route)
    {
        ASSERT_NO_FATAL_FAILURE(start(route));
        LinkClient u;
        login_user(u, port, "DL1ABC");
        u.send("SP DL9ZZZ @ DB0PAR for the partner\rtext for the partner\r/EX\r");
        ASSERT_TRUE(u.wait("stored.", 8000)) << u.got;
        u.send("BYE\r");
        u.wait_eof(3000);
        if (!route) {
            ASSERT_TRUE(box.wait_file_has("trace/t_db0par.qvl", "- ---- connect failed"));
        }
    }
    // The partner's mail to G4SYS arrived once and the box's mail left its queue.
    void check_stored()
    {
        EXPECT_TRUE(box.wait_for([&] { return box.file("user/g4sys/list.qvl").size() == 128; }))
            << box.file("trace/t_db0par.qvl");
        std::string msg;
        for (const std::string &e : entries(box.home + "/user/g4sys"))
            if (e.size() == 7)
                msg += box.file("user/g4sys/" + e);
        EXPECT_NE(msg.find("\r\nFrom the partner\r\n"), std::string::npos) << msg;
        EXPECT_NE(msg.find("hello from the partner\r\n"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("\r\n\r\n\r\n"), std::string::npos) << "no empty lines from the line ends: " << msg;
    }
    // The partner ends an FBB session: the box ends the link, the partner's
    // mail is stored and the box's own left its queue.
    void fbb_quit(LinkClient &p)
    {
        p.send("FQ\r\n");
        EXPECT_TRUE(p.wait_eof(5000));
        check_stored();
        EXPECT_TRUE(queue_empty()) << box.file("fwd/u_db0par.qvl");
    }
    bool queue_empty()
    {
        return box.wait_for([&] { return queue_done(box.file("fwd/u_db0par.qvl")); });
    }
};

const std::string partner_mail = "FB P DL2XYZ DB0TST G4SYS 77_DB0PAR 20";
const std::string partner_text = "From the partner\r\nhello from the partner\r\n\x1a\r\n";

TEST_F(FwdLineEnds, FbbPartnerCallsIn)
{
    ASSERT_NO_FATAL_FAILURE(queue_mail(false));
    LinkClient p;
    ASSERT_TRUE(p.open(port, 3000));
    ASSERT_TRUE(p.wait("Callsign : ", MS)) << p.got;
    p.send("DB0PAR\r\n");
    ASSERT_TRUE(p.wait("$]\r\n>\r\n", MS)) << p.got;
    EXPECT_EQ(p.got, "Callsign : \r\n[Quorvel-1.06-AB1D1FHMRW$]\r\n>\r\n");
    size_t at = p.got.size();
    p.send("[FBB-7.00-FHM$]\r\n" + fbb_batch({partner_mail}));
    ASSERT_TRUE(p.wait_after(at, "FS +\r\n", MS)) << p.got.substr(at);
    at = p.got.size();
    p.send(partner_text);
    // The box's turn: its proposal at once.
    ASSERT_TRUE(p.wait_after(at, "\r\nF> ", MS)) << p.got.substr(at);
    EXPECT_EQ(p.got.substr(at, 26), "FB P DL1ABC DB0PAR DL9ZZZ ") << p.got.substr(at);
    at = p.got.size();
    p.send("FS +\r\n");
    ASSERT_TRUE(p.wait_after(at, "\x1a\r\n", MS)) << p.got.substr(at);
    EXPECT_EQ(p.got.substr(at, 19), "for the partner\r\nR:") << p.got.substr(at);
    EXPECT_NE(p.got.find("\r\ntext for the partner\r\n\x1a", at), std::string::npos) << p.got.substr(at);
    fbb_quit(p);
}

TEST_F(FwdLineEnds, BoxCallsAnFbbPartner)
{
    ASSERT_NO_FATAL_FAILURE(queue_mail(true));
    LinkClient p;
    ASSERT_TRUE(p.accept_on(partner_lfd, 10000)) << "the box calls the partner once mail is queued";
    p.send("Callsign : ");
    ASSERT_TRUE(p.wait("DB0PAR\r\n", MS)) << p.got;
    EXPECT_EQ(p.got, "DB0TST-8 DB0PAR\r\n");
    size_t at = p.got.size();
    p.send("[FBB-7.00-FHM$]\r\nDB0PAR BBS>\r\n");
    ASSERT_TRUE(p.wait_after(at, "\rF> ", MS)) << p.got.substr(at);
    EXPECT_EQ(p.got.substr(at, 46), "[Quorvel-1.06-FHM$]\rFB P DL1ABC DB0PAR DL9ZZZ ") << p.got.substr(at);
    at = p.got.size();
    p.send("FS +\r\n");
    ASSERT_TRUE(p.wait_after(at, "\x1a\r", MS)) << p.got.substr(at);
    at = p.got.size();
    p.send(fbb_batch({partner_mail}));
    ASSERT_TRUE(p.wait_after(at, "FS +\r", MS)) << p.got.substr(at);
    at = p.got.size();
    p.send(partner_text);
    ASSERT_TRUE(p.wait_after(at, "FF\r", MS)) << p.got.substr(at);
    fbb_quit(p);
}

TEST_F(FwdLineEnds, PlainTextPartnerCallsIn)
{
    ASSERT_NO_FATAL_FAILURE(queue_mail(false));
    LinkClient p;
    ASSERT_TRUE(p.open(port, 3000));
    ASSERT_TRUE(p.wait("Callsign : ", MS)) << p.got;
    p.send("DB0PAR\r\n");
    ASSERT_TRUE(p.wait(">\r\n", MS)) << p.got;
    size_t at = p.got.size();
    p.send("[RLI-1.0-H$]\r\nSP G4SYS < DL2XYZ $77_DB0PAR\r\n");
    ASSERT_TRUE(p.wait_after(at, "OK\r\n", MS)) << p.got.substr(at);
    at = p.got.size();
    p.send(partner_text);
    ASSERT_TRUE(p.wait_after(at, ">\r\n", MS)) << p.got.substr(at);
    at = p.got.size();
    p.send("F>\r\n");
    // The box's turn: its offer at once.
    ASSERT_TRUE(p.wait_after(at, "[DB0TST", MS)) << p.got.substr(at);   // the BID of the proposal
    // Mail for the partner's own call goes without its @ part.
    EXPECT_EQ(p.got.substr(at, 20), "SP DL9ZZZ < DL1ABC $") << p.got.substr(at);
    at = p.got.size();
    p.send("OK\r\n");
    ASSERT_TRUE(p.wait_after(at, "\x1a\r\n", MS)) << p.got.substr(at);
    EXPECT_EQ(p.got.substr(at, 17), "for the partner\r\n") << p.got.substr(at);
    p.send(">\r\n");
    EXPECT_TRUE(queue_empty()) << box.file("fwd/u_db0par.qvl");
    p.close();
    check_stored();
}

TEST_F(FwdLineEnds, BoxCallsAPlainTextPartner)
{
    ASSERT_NO_FATAL_FAILURE(queue_mail(true));
    LinkClient p;
    ASSERT_TRUE(p.accept_on(partner_lfd, 10000)) << "the box calls the partner once mail is queued";
    p.send("Callsign : ");
    ASSERT_TRUE(p.wait("DB0PAR\r\n", MS)) << p.got;
    size_t at = p.got.size();
    p.send("[RLI-1.0-H$]\r\nDB0PAR>\r\n");
    ASSERT_TRUE(p.wait_after(at, "$]\r", MS)) << p.got.substr(at);
    EXPECT_EQ(p.got.substr(at), "[Quorvel-1.06-H$]\r");
    at = p.got.size();
    p.send(">\r\n");
    ASSERT_TRUE(p.wait_after(at, "[DB0TST", MS)) << p.got.substr(at);   // the BID of the proposal
    // Mail for the partner's own call goes without its @ part.
    EXPECT_EQ(p.got.substr(at, 20), "SP DL9ZZZ < DL1ABC $") << p.got.substr(at);
    at = p.got.size();
    p.send("OK\r\n");
    ASSERT_TRUE(p.wait_after(at, "\x1a\r", MS)) << p.got.substr(at);
    EXPECT_NE(p.got.find("\rtext for the partner\r\x1a\r", at), std::string::npos) << p.got.substr(at);
    p.send(">\r\n");
    EXPECT_TRUE(queue_empty()) << box.file("fwd/u_db0par.qvl");
}
} // namespace
