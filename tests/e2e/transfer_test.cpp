// File transfers over the TCP link as a sysop's terminal program does them
// (the sysop is DL1ABC through asysop.qvl): AutoBIN download and upload with
// every byte value, the "#OK#" handshake, a wrong check value, an upload cut
// off, no room on the disk; text files both ways; the output of a program run
// by OSHELL. Each with every line end a user's program may send; on a
// telnet-style link 0xFF travels doubled both ways, a netcat client's link
// carries it as it is.
#include "e2e/e2e.h"

#include <algorithm>
#include <sys/stat.h>

namespace {
const uint32_t LEAPDAY = 1709251198u;   // 2024-02-29 23:59:58 UTC, DOS 585DBF7D

uint32_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (uint32_t)st.st_mtime : 0;
}

void set_mtime(const std::string &path, uint32_t t)
{
    struct timespec ts[2] = {{(time_t)t, 0}, {(time_t)t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

struct TransferE2E : ::testing::Test {
    Box box{"quorvel-basic"};
    int port = 0;
    void start(const std::string &init = "", std::vector<std::string> env = {})
    {
        box.put("asysop.qvl", "DL1ABC none none\r\n");
        port = start_user_box(box, init, std::move(env));
        ASSERT_NE(port, 0);
    }
    // The sysop logs in with the line end; false when the box does not yet
    // take commands ended that way (two commands, each answered in time).
    bool login(LinkClient &u, const std::string &end) { return login_ending(u, port, "DL1ABC", end); }
    // A command line; what came back up to the prompt.
    std::string command(LinkClient &u, const std::string &line, const std::string &end, const std::string &until = "-->")
    {
        u.got.clear();
        u.send(line + end);
        EXPECT_TRUE(u.wait(until, 8000)) << line << ": " << u.got;
        return u.got;
    }
    // WBIN of the target: the command, then the header once the box asks for the file.
    void wbin(LinkClient &u, const std::string &target, const std::string &header, const std::string &end)
    {
        command(u, "WBIN " + target, end, "now.");
        u.got.clear();
        u.send(header + end);
    }
    std::string home(const std::string &rel) const { return box.home + "/" + rel; }
};

#define LOGIN_AS(u, e) ASSERT_TRUE(login(u, e.bytes)) << e.name << ": " << u.got

class EachLineEnd : public TransferE2E, public ::testing::WithParamInterface<LineEnd> {};

TEST_P(EachLineEnd, RbinSendsEveryByteWithoutWaiting)
{
    const LineEnd &e = GetParam();
    box.put("all.bin", all_bytes());
    set_mtime(home("all.bin"), LEAPDAY);
    start();
    LinkClient u;
    LOGIN_AS(u, e);
    std::string got = command(u, "RBIN all.bin", e.bytes, " bit/s)");
    const std::string head = "#BIN#256#|13308#$585DBF7D#all.bin\r";
    size_t at = got.find(head);
    ASSERT_NE(at, std::string::npos) << got;
    at += head.size();
    if (e.name != "CR" && got[at] == '\n')   // a telnet client gets its text lines with CR LF
        at++;
    const std::string bytes = on_link(all_bytes(), e.bytes);
    EXPECT_EQ(got.substr(at, bytes.size()), bytes);
    EXPECT_EQ(text_of(got.substr(at + bytes.size())).substr(0, 25), "\nBIN-TX OK (13308/33FCh, ");
    if (e.name == "CR") {
        EXPECT_EQ(got.substr(at + bytes.size(), 25), "\rBIN-TX OK (13308/33FCh, ");
    }
}

TEST_P(EachLineEnd, WbinReplacesTheFileOnlyWhenItCameRight)
{
    const LineEnd &e = GetParam();
    box.put("up.bin", "v1");
    start();
    LinkClient u;
    LOGIN_AS(u, e);
    std::string t = text_of(command(u, "WBIN up.bin", e.bytes, "now."));
    EXPECT_NE(t.find("The file exists and will be replaced.\nSend the AutoBIN file up.bin now."), std::string::npos)
        << t;
    u.got.clear();
    u.send("#BIN#5#|41831#$585DBF7D#x.bin" + e.bytes);
    ASSERT_TRUE(u.wait("#OK#\r", 8000)) << u.got;
    u.send("12345");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_NE(u.got.find("BIN-RX OK (41831/A367h, "), std::string::npos) << u.got;
    EXPECT_EQ(box.file("up.bin"), "12345");
    EXPECT_EQ(mtime_of(home("up.bin")), LEAPDAY);

    // Every byte value, 0xFF doubled by a telnet client.
    wbin(u, "all.bin", "#BIN#256#|13308#$585DBF7D#all.bin", e.bytes);
    ASSERT_TRUE(u.wait("#OK#\r", 8000)) << u.got;
    u.send(on_link(all_bytes(), e.bytes));
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_NE(u.got.find("BIN-RX OK (13308/33FCh, "), std::string::npos) << u.got;
    EXPECT_EQ(box.file("all.bin"), all_bytes());

    // A wrong check value keeps the old file.
    wbin(u, "up.bin", "#BIN#5#|41830#$585DBF7D#x.bin", e.bytes);
    ASSERT_TRUE(u.wait("#OK#\r", 8000)) << u.got;
    u.send("54321");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_NE(text_of(u.got).find("Checksum error, file not stored.\n"), std::string::npos) << u.got;
    EXPECT_EQ(box.file("up.bin"), "12345");
    EXPECT_TRUE(entries(home("temp")).empty());
}

TEST_P(EachLineEnd, TextFilesBothWays)
{
    const LineEnd &e = GetParam();
    start();
    LinkClient u;
    LOGIN_AS(u, e);
    std::string t = text_of(command(u, "WTEXT new.txt", e.bytes, "now."));
    EXPECT_NE(t.find("Send the TEXT file new.txt now."), std::string::npos) << t;
    EXPECT_EQ(t.find("replaced"), std::string::npos) << t;
    u.got.clear();
    u.send("first" + e.bytes + "a;b" + e.bytes + "abc\x1a" "def" + e.bytes);
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_NE(text_of(u.got).find("File new.txt stored.\n"), std::string::npos) << u.got;
    EXPECT_EQ(box.file("new.txt"), "first\r\na;b\r\nabc\r\n");

    t = command(u, "RTEXT new.txt", e.bytes);
    EXPECT_NE(text_of(t).find("first\na;b\nabc\n\x1a\n"), std::string::npos) << t;
    if (e.name == "CR") {
        EXPECT_NE(t.find("first\ra;b\rabc\r\x1a\r"), std::string::npos) << t;
    }

    command(u, "WTEXT none.txt", e.bytes, "now.");
    t = text_of(command(u, "/ex", e.bytes));
    EXPECT_NE(t.find("Empty file, nothing stored.\n"), std::string::npos) << t;
    EXPECT_EQ(mtime_of(home("none.txt")), 0u);
    EXPECT_TRUE(entries(home("temp")).empty());
}

INSTANTIATE_TEST_SUITE_P(LineEnds, EachLineEnd, ::testing::ValuesIn(line_ends), line_end_name);

TEST_F(TransferE2E, UploadRefusedWhenTheDiskIsShort)
{
    start("", {"QUORVEL_DFREE=2000"});
    LinkClient u;
    ASSERT_TRUE(login(u, "\r"));
    wbin(u, "big", "#BIN#1500000#|00000#$585DBF7D#big", "\r");
    ASSERT_TRUE(u.wait("-->", 8000)) << u.got;
    EXPECT_NE(u.got.find("#NO#disk full\r"), std::string::npos) << u.got;
    EXPECT_EQ(u.got.find("#OK#"), std::string::npos) << u.got;
    EXPECT_NE(text_of(u.got).find("Empty file, nothing stored.\n"), std::string::npos) << u.got;
    EXPECT_EQ(mtime_of(home("big")), 0u);
    EXPECT_TRUE(entries(home("temp")).empty());
}

TEST_F(TransferE2E, UploadCutOffLeavesTheOldFile)
{
    box.put("up.bin", "v1");
    start();
    LinkClient u;
    ASSERT_TRUE(login(u, "\r"));
    wbin(u, "up.bin", "#BIN#5#|41831#$585DBF7D#x.bin", "\r");
    ASSERT_TRUE(u.wait("#OK#\r", 8000)) << u.got;
    u.send("123");
    ASSERT_TRUE(box.wait_for([&] { return !entries(home("temp")).empty(); }));
    u.close();
    EXPECT_TRUE(box.wait_for([&] { return entries(home("temp")).empty(); }, 60000));
    EXPECT_EQ(box.file("up.bin"), "v1");
}

TEST_F(TransferE2E, ProgramOutputReachesTheUserAndIsDeleted)
{
    start("dosinput 0\r\n");
    LinkClient u;
    ASSERT_TRUE(login(u, "\r"));
    // The capture files have unique names without an extension in the home.
    auto plain_names = [&] {
        std::vector<std::string> v;
        for (const std::string &n : entries(box.home))
            if (n.find('.') == std::string::npos)
                v.push_back(n);
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> before = plain_names();
    std::string t = text_of(command(u, "OSHELL echo captured", "\r"));
    EXPECT_NE(t.find("captured\n"), std::string::npos) << t;
    EXPECT_EQ(plain_names(), before);
}
} // namespace
