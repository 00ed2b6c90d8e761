// Automatic routes as the sysop and the users of quorvel-mailfwd meet them
// over the TCP link, typed with each line end a user's program may send. The
// box ZZ0XFA.#BAY.DEU.EU has the partners ZZ0XFB and ZZ0XFC without any
// destination, and a home-address table that the test writes: three #NRW
// boxes and one with an unusable address through ZZ0XFB, an Austrian box
// through ZZ0XFC, and a box counted only twice. The sysop G4SYS (asysop.qvl)
// generates afwd.qvl with AFWDLIST and reloads it with NEW; DL2XYZ asks
// AUTOPATH and sends mail that only the automatic router can route.
#include "e2e/e2e.h"
#include "forward/hadr_bytes.h"

namespace {
constexpr int MS = 10000;
constexpr uint32_t CLOCK = 1741262400;   // 2025-03-06 12:00:00, the box's clock for the run
constexpr uint32_t DAY = 86400;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The line of a text that holds `part`, "" when none does.
std::string line_with(const std::string &text, const std::string &part)
{
    size_t at = text.find(part);
    if (at == std::string::npos)
        return "";
    size_t begin = text.rfind('\n', at), end = text.find('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

const char *const generated = "; Quorvel AutoFwd File !!! DO NOT EDIT !!!\r\n"
                              "; This file is generated automatically. (use fwd.qvl for manual editing!)\r\n"
                              "ZZ0XFB\r\n"
                              " .#NRW\r\n"
                              "ZZ0XFC\r\n"
                              " .AUT\r\n";

class AfwdE2E : public ::testing::TestWithParam<LineEnd> {
protected:
    Box box{"quorvel-mailfwd"};
    int port = 0;
    TypingUser sys, user;

    void SetUp() override
    {
        port = box.listen();
        box.put("init.qvl", "boxaddress ZZ0XFA.#BAY.DEU.EU\r\nmycall ZZ0XFA\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\nautofwdtime 30\r\n");
        box.put("fwd.qvl", "ZZ0XFB\r\nZZ0XFC\r\n");
        box.put("asysop.qvl", "G4SYS none none\r\n");
        const uint32_t old = CLOCK - DAY;
        std::vector<hadr_box_bytes> boxes;
        for (const char *call : {"ZZ0XFD", "ZZ0XFE", "ZZ0XFF"})
            boxes.push_back({std::string(call) + ".#NRW.DEU.EU", {{"ZZ0XFB", 5, 2, 7200, old}}, old});
        boxes.push_back({"ZZ0XFG.#NORDRHE.DEU.EU", {{"ZZ0XFB", 5, 2, 7200, old}}, old});
        boxes.push_back({"OE3XSR.#NOE.AUT.EU", {{"ZZ0XFC", 5, 2, 7200, old}}, old});
        boxes.push_back({"ZZ9XYZ.#SAX.DEU.EU", {{"ZZ0XFB", 2, 2, 7200, old}}, old});
        auto [data, hash] = hadr_table_bytes(boxes);
        box.put("hadr4.qvl", data);
        box.put("hadrhash.qvl", hash);
        box.start({"/N"}, {"QUORVEL_CLOCK=20250306120000"});
        ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
        sys.eol = user.eol = GetParam().bytes;
        login_user(sys.link, port, "G4SYS", MS, "ZZ0XFA", sys.eol);
        login_user(user.link, port, "DL2XYZ", MS, "ZZ0XFA", user.eol);
    }
    // The sysop generates afwd.qvl.
    void generate()
    {
        std::string r = sys.say("AFWDLIST");
        EXPECT_TRUE(has(r, "6 searched, 4 found\n")) << r;
        EXPECT_TRUE(has(r, "initafwdlist: 2 partners.\n")) << r;
        EXPECT_EQ(box.file("afwd.qvl"), generated);
    }
};

TEST_P(AfwdE2E, SysopGeneratesTheFileUsersAskAutopath)
{
    ASSERT_FALSE(HasFatalFailure());
    generate();
    std::string r = sys.say("NEW");
    EXPECT_TRUE(has(r, "initafwdlist: 2 partners.\n")) << r;

    r = user.say("AUTOPATH ZZ0XFE.#NRW.DEU.EU");
    EXPECT_TRUE(has(r, "Autopath: forward ZZ0XFE.#NRW.DEU.EU to ZZ0XFB seems to be possible for autorouter.\n")) << r;
    EXPECT_FALSE(has(r, "Found")) << "only with option A: " << r;
    r = user.say("autopath zz0xfe");
    EXPECT_TRUE(has(r, "Autopath: forward ZZ0XFE to ZZ0XFB seems to be possible for autorouter.\n")) << r;

    r = user.say("AUTOPATH -A OE1ABC.#WIE.AUT.EU");
    size_t found = r.find("Autopath: Found OE1ABC.#WIE.AUT.EU in afwd.qvl, using autofwd to ZZ0XFC.\n");
    size_t route = r.find("Autopath: forward OE1ABC.#WIE.AUT.EU to ZZ0XFC seems to be possible for autorouter.\n");
    EXPECT_TRUE(found != std::string::npos && route != std::string::npos && found < route) << r;

    r = user.say("AUTOPATH ZZ9XYZ");
    EXPECT_TRUE(has(r, "Autopath: Autorouter found no path for ZZ9XYZ\n")) << r;

    // Not in afwd.qvl (its address is not usable there), but in the table.
    r = user.say("AUTOPATH -A ZZ0XFG");
    size_t head = r.find("Forward data from HADR-entry:\n"), slots = r.find("Neighbour Count Update +Delay Hops\n");
    route = r.find("Autopath: forward ZZ0XFG to ZZ0XFB seems to be possible for autorouter.\n");
    EXPECT_TRUE(head != std::string::npos && slots != std::string::npos && route != std::string::npos && head < slots &&
                slots < route)
        << r;
    EXPECT_TRUE(has(r, "H-Addr     : ZZ0XFG.#NORDRHE.DEU.EU\n")) << r;
    EXPECT_TRUE(has(r, "Header Date: ")) << r;
    std::string slot = line_with(r, "ZZ0XFB   ");
    EXPECT_EQ(slot.substr(0, 15), "ZZ0XFB        5") << r;
    EXPECT_EQ(slot.substr(slot.size() < 7 ? 0 : slot.size() - 7), "    2 <") << r;
}

TEST_P(AfwdE2E, MailIsQueuedByTheRouterAndABrokenFileLeavesTheTable)
{
    ASSERT_FALSE(HasFatalFailure());
    generate();
    std::string r = user.say("SP DL1ABC @ ZZ0XFF.#NRW.DEU.EU hi", "Enter the text");
    EXPECT_TRUE(has(r, "ZZ0XFB")) << "the route is reported: " << r;
    user.say("first line" + user.eol + "/EX");
    EXPECT_TRUE(box.wait_for([&] { return has(box.file("fwd/u_zz0xfb.qvl"), "DL1ABC/"); }))
        << box.file("fwd/u_zz0xfb.qvl");
    EXPECT_EQ(box.file("fwd/u_zz0xfc.qvl"), "");

    box.put("afwd.qvl", std::string(generated) + "ZZ0XFBX\r\n");
    r = sys.say("NEW");
    EXPECT_TRUE(has(r, "initafwdlist: line 7 error.\n")) << r;
    EXPECT_FALSE(has(r, "initafwdlist: 2 partners.")) << r;
    r = user.say("AUTOPATH OE1ABC.#WIE.AUT.EU");
    EXPECT_TRUE(has(r, "Autopath: Autorouter found no path for OE1ABC.#WIE.AUT.EU\n")) << r;
    r = user.say("AUTOPATH ZZ0XFE");
    EXPECT_TRUE(has(r, "Autopath: forward ZZ0XFE to ZZ0XFB seems to be possible for autorouter.\n")) << r;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, AfwdE2E, ::testing::ValuesIn(line_ends), line_end_name);

} // namespace
