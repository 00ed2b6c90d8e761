// The home-address table as a user meets it over the TCP link: the older
// table is converted at the start, the box enters itself from its own routing
// line, and PATH, FIND and FWDCHECK show the routes and records.
#include <cstring>

#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

// hadr2.qvl with record 1 for ZZ0XFB, delivered by DB0ABC (without its hash
// file the record is reached only by the table list).
void put_old_table(Box &box)
{
    std::string old(512, '\0');
    char *r = old.data() + 256;
    strcpy(r, "ZZ0XFB.#BAY.DEU.EU");
    strcpy(r + 40, "DB0ABC");
    uint16_t count = 4;
    memcpy(r + 75, &count, 2);
    uint32_t bulletins = 12, hdate = 1700000000;
    memcpy(r + 135, &bulletins, 4);
    memcpy(r + 143, &hdate, 4);
    strcpy(r + 147, "[Far away box] XYZ");
    box.put("hadr2.qvl", old);
}

TEST(HadrE2E, ConvertedTableAndOwnEntryShowInPathFindAndFwdcheck)
{
    Box box;
    int port = box.listen();
    box.put("init.qvl",
            "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\n");
    box.put("fwd.qvl", "DB0ABC - DB0ABC\r\n ZZ0*\r\nDB0XYZ - DB0XYZ\r\n **\r\n");
    put_old_table(box);
    box.start({"/N"});
    ASSERT_TRUE(box.wait_file_has("trace/syslog.qvl", "Start:"));
    LinkClient u(LinkClient::cr_to_lf);
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", MS)) << u.got;
    u.send("DL2XYZ DB0TST\r");
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
    EXPECT_EQ(box.file("hadr4.qvl").size(), 3u * 1024) << "record 0, the converted box, the own box";

    std::string r = u.command("PATH -S bay", "-->", MS);
    EXPECT_NE(r.find("Mails Since Address/Header\n"), std::string::npos) << r;
    EXPECT_NE(r.find(": ZZ0XFB.#BAY.DEU.EU"), std::string::npos) << r;
    EXPECT_NE(r.find("[Far away box] XYZ"), std::string::npos) << r;
    EXPECT_NE(r.find("2 searched, 2 found."), std::string::npos) << "the own box matches too: " << r;

    r = u.command("FIND DB0TST", "-->", MS);
    EXPECT_NE(r.find("H-Addr:      DB0TST.#BAY.DEU.EU\n"), std::string::npos) << r;
    EXPECT_NE(r.find("R-Header:    [Test] QVRL1.06\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Sysop:       G4SYS"), std::string::npos) << r;

    r = u.command("PATH ZZ0XFB", "-->", MS);
    EXPECT_NE(r.find("DB0ABC"), std::string::npos) << r;
    EXPECT_EQ(r.find("H-Addr:"), std::string::npos) << "PATH shows the record only with -A: " << r;

    r = u.command("FWDCHECK ZZ0XFB", "-->", MS);
    EXPECT_NE(r.find("Current Routing:        DB0ABC\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Change fwd.qvl"), std::string::npos) << "no neighbour known: " << r;
}

} // namespace
