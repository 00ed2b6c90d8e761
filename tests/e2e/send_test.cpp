// Message entry as a user meets it over the TCP link: the refusals with their
// reasons, mail to SYSOP reaching the sysop's mailbox and being stored with
// its list line.
#include "e2e/e2e.h"

namespace {
TEST(SendE2E, UserSendsOverTheLink)
{
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    const int ms = 8000;
    LinkClient u(LinkClient::cr_to_lf);
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", ms)) << u.got;
    u.send("DL2XYZ DB0TST\r");
    // The login drops what was typed ahead: the first prompt comes first.
    ASSERT_TRUE(u.wait("-->", ms)) << u.got;

    std::string r = u.command("SP DL1ABC < DL9ZZZ hi", "-->", ms);
    EXPECT_NE(r.find("No, only from login call"), std::string::npos) << r;
    r = u.command("SP DL9ZZZ hi", "-->", ms);
    EXPECT_NE(r.find("No, user unknown"), std::string::npos) << r;
    EXPECT_TRUE(entries(box.home + "/user/dl9zzz").empty()) << "a refused message leaves no file";

    // Mail to SYSOP goes to the mailbox of the sysop's call.
    u.got.clear();
    u.send("SP SYSOP hi\r");
    ASSERT_TRUE(u.wait("Enter the text for G4SYS", ms)) << u.got;
    u.send("first line\r/EX\r");
    ASSERT_TRUE(u.wait("-->", ms)) << u.got;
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

} // namespace
