// Sysop commands over the TCP link: a user who passed the sysop challenge
// creates a board and it is in the board list; a user without sysop rights
// gets the unknown-command answer and changes nothing.
#include "e2e/e2e.h"

namespace {
const std::string sysoppw = "Qu1ckBrownFox";

struct SysopE2E : ::testing::Test {
    Box box{"quorvel-basic"};
    int port = 0;
    void SetUp() override
    {
        box.put("passwd.qvl", sysoppw + "\r\n");
        port = start_user_box(box);
        ASSERT_NE(port, 0);
    }
    void login(LinkClient &u, const std::string &call) { login_user(u, port, call); }
};

TEST_F(SysopE2E, SysopCreatesABoardAUserCannot)
{
    LinkClient user(LinkClient::cr_to_lf), sysop(LinkClient::cr_to_lf);
    login(user, "DL2XYZ");
    user.got.clear();
    user.send("MKBOARD / NOTHERE\r");
    ASSERT_TRUE(user.wait("-->", 8000)) << user.got;
    EXPECT_EQ(user.got.find("Board created."), std::string::npos) << user.got;

    login(sysop, "DL1ABC");
    sysop_challenge(sysop, sysoppw);
    if (HasFatalFailure())
        return;
    sysop.got.clear();
    sysop.send("MKBOARD / LOCAL\r");
    ASSERT_TRUE(sysop.wait("Board created.", 8000)) << sysop.got;
    EXPECT_TRUE(box.wait_file_has("bulletin.qvl", "local")) << box.file("bulletin.qvl");
    EXPECT_EQ(box.file("bulletin.qvl").find("nothere"), std::string::npos);
}
} // namespace
