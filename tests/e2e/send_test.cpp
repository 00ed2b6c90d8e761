// Message entry as a user meets it over the TCP link: the refusals with their
// reasons, mail to SYSOP reaching the sysop's mailbox and being stored with
// its list line.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "e2e/e2e.h"

namespace {

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

TEST(SendE2E, UserSendsOverTheLink)
{
    Box box;
    int port = free_port();
    std::ofstream(box.home + "/linkdrv.qvl") << "listen 127.0.0.1:" << port << "\n";
    std::ofstream(box.home + "/init.qvl")
        << "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n";
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    Stream u;
    ASSERT_TRUE(u.connect_to(port));
    ASSERT_TRUE(u.expect("Callsign : ")) << u.got;
    u.say("DL2XYZ DB0TST\r");
    // The login drops what was typed ahead: the first prompt comes first.
    ASSERT_TRUE(u.expect("-->")) << u.got;

    std::string r = u.command("SP DL1ABC < DL9ZZZ hi");
    EXPECT_NE(r.find("No, only from login call"), std::string::npos) << r;
    r = u.command("SP DL9ZZZ hi");
    EXPECT_NE(r.find("No, user unknown"), std::string::npos) << r;
    EXPECT_TRUE(entries(box.home + "/user/dl9zzz").empty()) << "a refused message leaves no file";

    // Mail to SYSOP goes to the mailbox of the sysop's call.
    u.got.clear();
    u.say("SP SYSOP hi\r");
    ASSERT_TRUE(u.expect("Enter the text for G4SYS")) << u.got;
    u.say("first line\r/EX\r");
    ASSERT_TRUE(u.expect("-->")) << u.got;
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
