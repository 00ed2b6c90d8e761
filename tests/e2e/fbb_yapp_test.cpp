// YAPP with Debian's fbb as the sender, run as a black box: a user on fbb's
// telnet port asks for a file of fbb's YAPP directory ("YD"), and the test
// relays the bytes between that connection and the sysop G4SYS of
// quorvel-mailyapp, who receives the file with WYAPP. fbb's telnet output
// turns a CR into CR LF even inside YAPP data, so the file holds no CR.
#include "e2e/fbb.h"

#include <sys/stat.h>

namespace {
constexpr int MS = 20000;

TEST(YappFbb, FileFromFbbArrivesWhole)
{
    ASSERT_TRUE(FbbPeer::installed()) << "fbb is not installed: scripts/setup.sh installs it";
    FbbPeer fbb("N0AAA");
    ASSERT_TRUE(fbb.make()) << slurp(fbb.dir + "/steps.log");
    ASSERT_TRUE(fbb.start()) << fbb.log();
    ASSERT_TRUE(fbb.adduser("N0BBB", "BBBPASS", {"M"})) << slurp(fbb.dir + "/steps.log");
    // Every byte value but CR, 0xFF among them, over more than one block.
    std::string data;
    for (int i = 0; i < 700; i++)
        if ((i & 0xFF) != 0x0D)
            data += (char)(i & 0xFF);
    mkdir((fbb.dir + "/data/fbbdos").c_str(), 0755);
    mkdir((fbb.dir + "/data/fbbdos/yapp").c_str(), 0755);
    {
        std::ofstream(fbb.dir + "/data/fbbdos/yapp/f.bin", std::ios::binary) << data;
    }

    Box box{"quorvel-mailyapp"};
    box.put("asysop.qvl", "G4SYS none none\r\n");
    int port = start_user_box(box, "pcisutc 1\r\n");
    ASSERT_NE(port, 0);
    LinkClient sysop;
    login_user(sysop, port, "G4SYS", MS);
    sysop.got.clear();
    sysop.send("WYAPP got.bin\r");
    ASSERT_TRUE(sysop.wait("Now waiting for YAPP-file got.bin\r", MS)) << sysop.got;
    size_t to_fbb = sysop.got.size();

    // fbb's user asks for the file; its YAPP begins with SI.
    LinkClient user;
    ASSERT_TRUE(user.open(fbb.telnet_port, 3000));
    ASSERT_TRUE(user.wait("Callsign : ", MS)) << user.got;
    user.send("N0BBB\r");
    ASSERT_TRUE(user.wait("Password : ", MS)) << user.got;
    user.send("BBBPASS\r");
    ASSERT_TRUE(user.wait(">\r\n", MS)) << user.got;
    size_t before = user.got.size();
    user.send("YD f.bin\r");
    ASSERT_TRUE(user.wait_after(before, "\x05\x01", MS)) << user.got;
    size_t to_box = user.got.find("\x05\x01", before);

    // The relay, until the box has the file (or the time is up).
    const std::string never = std::string("\x01never\x02", 7);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
    while (sysop.got.find("YAPP-RX OK", to_fbb) == std::string::npos && std::chrono::steady_clock::now() < end) {
        user.wait_after(0, never, 20);
        if (user.got.size() > to_box) {
            sysop.send(user.got.substr(to_box));
            to_box = user.got.size();
        }
        sysop.wait_after(0, never, 20);
        size_t stop = sysop.got.find("\rYAPP-RX OK", to_fbb);
        size_t upto = stop == std::string::npos ? sysop.got.size() : stop;
        if (upto > to_fbb) {
            user.send(sysop.got.substr(to_fbb, upto - to_fbb));
            to_fbb = upto;
        }
    }
    ASSERT_TRUE(sysop.wait("-->", MS)) << testing::PrintToString(sysop.got);
    EXPECT_NE(sysop.got.find("YAPP-RX OK ("), std::string::npos) << testing::PrintToString(sysop.got);
    EXPECT_EQ(box.file("got.bin"), data);
}
} // namespace
