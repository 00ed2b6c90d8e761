// A partner mailbox calls the box over TCP: the box recognises the partner
// of fwd.qvl, offers its system identifier before anything else, reads the
// partner's, and writes the exchange into the partner's forward trace.
#include "e2e/e2e.h"

namespace {
TEST(FwdSessionE2E, APartnerCallingInExchangesSystemIdentifiers)
{
    Box box;
    box.put("init.qvl", "boxaddress DB0TST.#NOE.AUT.EU\nboxheader Test\nsysopcall G4SYS\ndisable 0\n"
                        "tracelevel 0\nfwdtrace 1\n");
    box.put("fwd.qvl", "DB0PAR - DB0PAR\n");
    int port = box.listen();
    box.start();
    LinkClient partner;
    ASSERT_TRUE(partner.open(port, 5000));
    ASSERT_TRUE(partner.wait("Callsign : ")) << partner.got;
    partner.send("DB0PAR\r");
    ASSERT_TRUE(partner.wait("$]\r>\r")) << partner.got;
    EXPECT_NE(partner.got.find("Callsign : \r\n[Quorvel-1.06-AB1D1FHMRW$]\r>\r"), std::string::npos) << partner.got;
    partner.send("[FBB-7.00-AB1FHMRX$]\rFQ\r");
    EXPECT_TRUE(partner.wait_eof(10000)) << "the partner's FQ ends the FBB exchange";
    ASSERT_TRUE(box.wait_file_has("trace/t_db0par.qvl", "- ---- logout")) << box.file("trace/t_db0par.qvl");
    std::string t = box.file("trace/t_db0par.qvl");
    for (const char *text : {"- ---- login", "S [Quorvel-1.06-AB1D1FHMRW$]", "R [FBB-7.00-AB1FHMRX$]",
                             "[FBB Fwd incoming connection]", "R FQ"})
        EXPECT_NE(t.find(text), std::string::npos) << text << "\n" << t;
    EXPECT_NE(box.file("trace/syslog_r.qvl").find("fwdlogin: DB0PAR via"), std::string::npos);
}
} // namespace
