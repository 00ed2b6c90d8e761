// YAPP over the TCP link of quorvel-mailyapp, the test acting as the YAPP
// program of the sysop G4SYS (asysop.qvl): RYAPP of a file holding every
// byte value with each answer a receiver may give (plain, checksums, resume,
// RF at once, a cancel), an empty file, WYAPP of a new and of a partial file,
// and the faults of a reception (an unexpected packet, a second file, a
// target that cannot be made). On a telnet-style link 0xFF travels doubled
// both ways (a netcat client's link carries it as it is); the packets below
// are the bytes as the box means them.
#include "e2e/e2e.h"
#include "services/yapp_packets.h"

#include <sys/stat.h>

namespace {
constexpr int MS = 10000;
const uint32_t LEAPDAY = 1709251198u;   // 2024-02-29 23:59:58 UTC, DOS 585DBF7D

const std::string NUL = bytes({0});

// The test file: 300 bytes holding every value, CR and 0xFF among them.
std::string file300()
{
    std::string s;
    for (int i = 0; i < 300; i++)
        s += (char)(i & 0xFF);
    return s;
}
const std::string HD300 = bytes({1, 0x15}) + "log.bin" + NUL + "300" + NUL + "585DBF7D" + NUL;
const std::string HD4 = bytes({1, 8}) + "d.dat" + NUL + "4" + NUL;

class YappE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-mailyapp"};
    int port = 0;
    LinkClient peer;
    size_t mark = 0;   // where the next expected bytes begin in what came

    void SetUp() override
    {
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.put("log.bin", file300());
        struct timespec ts[2] = {{(time_t)LEAPDAY, 0}, {(time_t)LEAPDAY, 0}};
        utimensat(AT_FDCWD, (box.home + "/log.bin").c_str(), ts, 0);
        box.put("empty.bin", "");
        // A utility whose result goes back by YAPP.
        box.put("yres.sh", "#!/bin/sh\nprintf 'yapp' > \"$(sed -n 's/^yappoutput *//p' rundat.qvl | tr -d '\\r')\"\n");
        chmod((box.home + "/yres.sh").c_str(), 0755);
        box.put("runutil.qvl", "YRES ./yres.sh\r\n");
        port = start_user_box(box, "pcisutc 1\r\n");
        ASSERT_NE(port, 0);
        login_user(peer, port, "G4SYS", MS, "DB0TST", GetParam().bytes);
    }
    // Types a command line; what comes from now on is looked at.
    void command(const std::string &line)
    {
        peer.got.clear();
        mark = 0;
        peer.send(line + GetParam().bytes);
    }
    // Waits for the bytes (as the link carries them) right at the mark, or
    // with `anywhere` somewhere after it, and moves the mark behind them.
    void expect(const std::string &b, bool anywhere = false)
    {
        const std::string onlink = on_link(b, GetParam().bytes);
        ASSERT_TRUE(peer.wait_after(mark, onlink, MS))
            << "waited for " << testing::PrintToString(b) << " in " << testing::PrintToString(peer.got.substr(mark));
        size_t at = peer.got.find(onlink, mark);
        if (!anywhere) {
            ASSERT_EQ(at, mark) << testing::PrintToString(off_link(peer.got.substr(mark), GetParam().bytes));
        }
        mark = at + onlink.size();
    }
    void reply(const std::string &b) { peer.send(on_link(b, GetParam().bytes)); }
    // The box's text after the mark up to the prompt, line ends as LF.
    std::string text_to_prompt()
    {
        EXPECT_TRUE(peer.wait_after(mark, "-->", MS)) << testing::PrintToString(peer.got.substr(mark));
        return text_of(peer.got.substr(mark));
    }
};

TEST_P(YappE2E, RyappWithEachAnswerOfTheReceiver)
{
    const std::string f = file300();
    // Plain: two blocks, the second of 44 bytes, no sums.
    command("RYAPP log.bin");
    expect(SI);
    reply(RR);
    expect(HD300);
    reply(RF);
    expect(dt(f.substr(0, 256), false) + dt(f.substr(256), false) + EF);
    reply(AF);
    expect(ET);
    reply(AT);
    std::string t = text_to_prompt();
    EXPECT_EQ(t.find("\nYAPP-TX OK ("), 0u) << t;
    EXPECT_NE(t.find(" bit/s)\n"), std::string::npos) << t;

    // RT: every block followed by its sum.
    command("RYAPP log.bin");
    expect(SI);
    reply(RR);
    expect(HD300);
    reply(RT);
    expect(dt(f.substr(0, 256), true) + dt(f.substr(256), true) + EF);
    reply(AF);
    expect(ET);
    reply(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-TX OK ("), 0u);

    // Resume at 100, without and with checksums.
    for (bool sum : {false, true}) {
        command("RYAPP log.bin");
        expect(SI);
        reply(RR);
        expect(HD300);
        reply(sum ? bytes({0x15, 8, 'R', 0}) + "100" + NUL + "C" + NUL : bytes({0x15, 6, 'R', 0}) + "100" + NUL);
        expect(dt(f.substr(100), sum) + EF);
        reply(AF);
        expect(ET);
        reply(AT);
        EXPECT_EQ(text_to_prompt().find("\nYAPP-TX OK ("), 0u);
    }

    // RF in answer to SI: the data at once, no header.
    command("RYAPP log.bin");
    expect(SI);
    reply(RF);
    expect(dt(f.substr(0, 256), false) + dt(f.substr(256), false) + EF);
    reply(AF);
    expect(ET);
    reply(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-TX OK ("), 0u);

    // An empty file: no data block.
    command("RYAPP empty.bin");
    expect(SI);
    reply(RR);
    expect(bytes({1, 9 + 1 + 11}) + "empty.bin" + NUL + "0" + NUL);
    expect(NUL, true);   // behind the time field
    reply(RF);
    expect(EF);
    reply(AF);
    expect(ET);
    reply(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-TX OK ("), 0u);

    // The receiver cancels while the data go out.
    command("RYAPP log.bin");
    expect(SI);
    reply(RR);
    expect(HD300);
    reply(RF + cn("stop"));
    expect(CA, true);
    t = text_to_prompt();
    EXPECT_EQ(t.find("\n*** YAPP transmission aborted: stop\n"), 0u) << t;
}

TEST_P(YappE2E, WyappOfANewAndOfAPartialFile)
{
    command("WYAPP d.dat");
    expect("Now waiting for YAPP-file d.dat\r", true);
    reply(SI);
    expect(RR, true);
    reply(HD4);
    expect(RF);
    reply(dt("wxyz", false));
    reply(EF);
    expect(AF);
    reply(ET);
    expect(AT);
    std::string t = text_to_prompt();
    EXPECT_EQ(t.find("\nYAPP-RX OK ("), 0u) << t;
    EXPECT_EQ(box.file("d.dat"), "wxyz");

    box.put("d.dat", "hello");
    command("WYAPP d.dat");
    expect("File exists, data will be appended without check.\r", true);
    expect("Now waiting for YAPP-file d.dat\r", true);
    reply(SI);
    expect(RR, true);
    reply(HD4);
    expect(bytes({0x15, 4, 'R', 0, '5', 0}));
    reply(dt("wxyz", false) + EF);
    expect(AF);
    reply(ET);
    expect(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-RX OK ("), 0u);
    EXPECT_EQ(box.file("d.dat"), "hellowxyz");
}

TEST_P(YappE2E, ReceptionFaults)
{
    // Data right after RR.
    command("WYAPP x.dat");
    expect("x.dat\r", true);
    reply(SI);
    expect(RR, true);
    reply(bytes({2, 1, 0x41}));
    expect(cn("\nUnexpected YAPP-sequence 0x02 0x01 in ystate RH.\n"));
    reply(CA);
    text_to_prompt();
    EXPECT_EQ(access((box.home + "/x.dat").c_str(), F_OK), -1);

    // A sender with two files: the second is declined.
    command("WYAPP two.dat");
    expect("two.dat\r", true);
    reply(SI);
    expect(RR, true);
    reply(HD4);
    expect(RF);
    reply(dt("wxyz", false) + EF);
    expect(AF);
    reply(bytes({1, 8}) + "e.dat" + NUL + "3" + NUL);
    expect(bytes({0x15, 13}) + "only one file");
    reply(ET);
    expect(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-RX OK ("), 0u);
    EXPECT_EQ(box.file("two.dat"), "wxyz");

    // A target that cannot be made.
    command("WYAPP nodir/x.dat");
    expect("nodir/x.dat\r", true);
    reply(SI);
    expect(RR, true);
    reply(HD4);
    expect(cn("Cannot open file"));
    reply(CA);
    text_to_prompt();
    EXPECT_EQ(access((box.home + "/nodir").c_str(), F_OK), -1);
}

TEST_P(YappE2E, UtilityResultGoesByYapp)
{
    command("YRES");
    expect(SI, true);
    reply(RR);
    expect(bytes({1}));
    expect(NUL, true);   // the length byte and the work file's name
    expect("4" + NUL);   // the size, then the time field
    expect(NUL, true);
    reply(RF);
    expect(dt("yapp", false) + EF);
    reply(AF);
    expect(ET);
    reply(AT);
    EXPECT_EQ(text_to_prompt().find("\nYAPP-TX OK ("), 0u);
    EXPECT_TRUE(entries(box.home + "/temp").empty());
}

// The file server's YGET and YPUT for a user of quorvel-surfyapp.
TEST(YappFileServer, YgetAndYputInTheAreas)
{
    Box box{"quorvel-surfyapp"};
    mkdir((box.home + "/pub").c_str(), 0755);
    mkdir((box.home + "/up").c_str(), 0755);
    box.put("pub/readme.txt", "hello");
    int port = start_user_box(box, "pcisutc 1\r\nfspath C:\\pub +C:\\up\r\n");
    ASSERT_NE(port, 0);
    LinkClient u;
    login_user(u, port, "DL1ABC", MS);
    u.got.clear();
    u.send("FS YGET readme.txt\r");
    ASSERT_TRUE(u.wait(SI, MS)) << u.got;
    u.send(RF);
    ASSERT_TRUE(u.wait(dt("hello", false) + EF, MS)) << u.got;
    u.send(AF);
    ASSERT_TRUE(u.wait(ET, MS)) << u.got;
    u.send(AT);
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    EXPECT_NE(u.got.find("\rYAPP-TX OK ("), std::string::npos) << u.got;

    u.got.clear();
    u.send("FS YPUT \\up\\new.bin\r");
    ASSERT_TRUE(u.wait("new.bin\r", MS)) << u.got;
    u.send(SI);
    ASSERT_TRUE(u.wait(RR, MS)) << u.got;
    u.send(HD4);
    ASSERT_TRUE(u.wait(RF, MS)) << u.got;
    u.send(dt("wxyz", false) + EF);
    ASSERT_TRUE(u.wait(AF, MS)) << u.got;
    u.send(ET);
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    EXPECT_EQ(box.file("up/new.bin"), "wxyz");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, YappE2E, ::testing::ValuesIn(line_ends), line_end_name);
} // namespace
