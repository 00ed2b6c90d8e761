// White pages over the link port: a partner's "WP Update" mail sets a user's
// home BBS, name, QTH and zip and is passed on to the other partners; the
// same lines from a local user are only a message; a partner's "WPROT
// Update" erases a bulletin that its author erased elsewhere, once.
#include "e2e/e2e.h"

namespace {
constexpr int MS = 8000;

// The box ZZ0XFA on 17 December 2026 with the partners ZZ0XFB and ZZ0XFC,
// both taking white pages and E/M lines, and the boards NEWS, WP and W.
int start_wp_box(Box &box)
{
    int port = box.listen();
    box.put("init.qvl", "boxaddress ZZ0XFA.#NRW.DEU.EU\r\nmycall ZZ0XFA\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nfwdtrace 1\r\npcisutc 1\r\n");
    box.put("fwd.qvl", "ZZ0XFB\r\n $WP $EM\r\nZZ0XFC\r\n $WP $EM\r\n");
    box.put("bulletin.qvl", "; Quorvel Bulletin Listfile\r\n;\r\nnews       30   0\r\nw          30   0\r\n"
                            "wp         30   0\r\n");
    box.start({"/N"}, {"QUORVEL_CLOCK=20261217120000"});
    // The links are taken before the forward partners are loaded: a partner
    // calls once the start is complete.
    return box.wait_file_has("stdout.txt", "Open to users.", 30000) ? port : 0;
}

// A record line: the checksum of the text, a blank, the text.
std::string rec_line(const std::string &text)
{
    unsigned sum = 0;
    for (char c : text)
        sum += (unsigned char)c;
    char cs[4];
    snprintf(cs, sizeof cs, "%02X ", sum & 0xFF);
    return cs + text;
}

// The message files of a board directory, each read whole.
std::vector<std::string> messages(const Box &box, const std::string &dir)
{
    std::vector<std::string> v;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.size() == 7)
            v.push_back(box.file(dir + "/" + e));
    return v;
}

// Line 2 of the one message of a board that holds the text; "" when none does.
std::string line2_of(const Box &box, const std::string &dir, const std::string &text)
{
    for (const std::string &m : messages(box, dir))
        if (m.find(text) != std::string::npos) {
            size_t a = m.find('\n');
            return a == std::string::npos ? "" : m.substr(a + 1, m.find('\n', a + 1) - a - 1);
        }
    return "";
}

// The partner ZZ0XFB calls in over the plain-text protocol, with the letters
// of its identifier; every line it sends ends in CR.
class Partner {
public:
    LinkClient link{LinkClient::cr_to_lf};

    void login(int port, const std::string &letters)
    {
        ASSERT_TRUE(link.open(port, 3000));
        ASSERT_TRUE(link.wait("Callsign : ", MS)) << link.got;
        link.send("ZZ0XFB\r");
        ASSERT_TRUE(link.wait("$]", MS)) << link.got;
        ASSERT_TRUE(link.wait_after(link.got.find("$]"), "\n>\n", MS)) << link.got;
        say("[RLI-3.0-" + letters + "$]", "\n>\n");
    }
    // One line; true when the answer came after it.
    bool say(const std::string &line, const std::string &answer)
    {
        size_t from = link.got.size();
        link.send(line + "\r");
        bool ok = link.wait_after(from ? from - 1 : 0, answer, MS);
        EXPECT_TRUE(ok) << line << " got: " << link.got.substr(from);
        return ok;
    }
    // A mail: the send line, the subject and the text, ended by Ctrl-Z.
    void mail(const std::string &sendline, const std::string &subject, const std::string &text)
    {
        if (say(sendline, "OK\n"))
            say(subject + "\r" + text + "\r\x1a", "\n>\n");
    }
};

TEST(WhitePagesE2E, APartnersWpUpdateSetsTheUserAndIsPassedOn)
{
    Box box;
    int port = start_wp_box(box);
    ASSERT_NE(port, 0);
    Partner p;
    p.login(port, "ABHM");
    if (HasFatalFailure())
        return;
    p.mail("SP WP @ ZZ0XFA < ZZ0XFB $WP0001ZZ0XFB", "WP Update",
           "On 261215 ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen");
    ASSERT_TRUE(box.wait_file_has("fwd/w_zz0xfc.qvl", " M ZZ1ABC ")) << box.file("trace/syslog.qvl");
    p.link.close();

    // 14 December 2026 00:00 UTC less 18000 s.
    std::string m = box.file("fwd/m_zz0xfc.qvl");
    std::string head = "M @ THEBOX < ZZ1ABC $";
    ASSERT_EQ(m.rfind(head, 0), 0u) << m;
    std::string bid = m.substr(head.size(), 12);
    EXPECT_EQ(m, head + bid + " ZZ0XFC.#NRW.DEU.EU 1797188400\r\n");
    EXPECT_EQ(box.file("fwd/w_zz0xfc.qvl"),
              rec_line("M ZZ1ABC ZZ0XFC.#NRW.DEU.EU " + bid + " 1797188400 WP 2 \"Hans\" 45127 \"Essen\"") + "\r\n");
    EXPECT_EQ(box.file("fwd/m_zz0xfb.qvl") + box.file("fwd/w_zz0xfb.qvl"), "") << "nothing back to the sender";
    EXPECT_EQ(line2_of(box, "info/wp", "ZZ1ABC/U").substr(0, 2), "*W");

    LinkClient u(LinkClient::cr_to_lf);
    login_user(u, port, "DL2XYZ", MS, "ZZ0XFA");
    if (HasFatalFailure())
        return;
    std::string r = u.command("U ZZ1ABC", "-->", MS);
    EXPECT_NE(r.find("ZZ0XFC.#NRW.DEU.EU (14.12.2026 00:00:00z)"), std::string::npos) << r;
    EXPECT_NE(r.find("Hans"), std::string::npos) << r;
    EXPECT_NE(r.find("(A QT).Essen\n"), std::string::npos) << r;
    EXPECT_NE(r.find("(A Z).45127\n"), std::string::npos) << r;
}

// The same text typed by a local user, whatever its line ends.
class LocalWpE2E : public ::testing::TestWithParam<LineEnd> {};

TEST_P(LocalWpE2E, IsOnlyAMessage)
{
    Box box;
    int port = start_wp_box(box);
    ASSERT_NE(port, 0);
    TypingUser u;
    u.eol = GetParam().bytes;
    login_user(u.link, port, "DL2XYZ", MS, "ZZ0XFA", u.eol);
    if (HasFatalFailure())
        return;
    u.say("SP WP WP Update", "Enter the text");
    u.say("On 261215 ZZ1ABC/U @ ZZ0XFC.#NRW.DEU.EU zip 45127 Hans Essen" + u.eol + "/EX");
    std::string line2 = line2_of(box, "info/wp", "ZZ1ABC/U");
    EXPECT_FALSE(line2.empty()) << "the message is stored";
    EXPECT_NE(line2.substr(0, 1), "*") << line2;
    std::string r = u.say("U ZZ1ABC");
    EXPECT_EQ(r.find("ZZ0XFC.#NRW"), std::string::npos) << r;
    EXPECT_EQ(r.find("Hans"), std::string::npos) << r;
    for (const char *q : {"fwd/m_zz0xfc.qvl", "fwd/w_zz0xfc.qvl", "fwd/m_zz0xfb.qvl", "fwd/w_zz0xfb.qvl"})
        EXPECT_EQ(box.file(q), "") << q;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, LocalWpE2E, ::testing::ValuesIn(line_ends), line_end_name);

TEST(WhitePagesE2E, AnEraseRecordErasesTheBulletinAndIsPassedOnOnce)
{
    Box box;
    int port = start_wp_box(box);
    ASSERT_NE(port, 0);
    Partner p;
    p.login(port, "ABHMW");
    if (HasFatalFailure())
        return;
    p.mail("SB NEWS @ WW < ZZ9ABC $TEST00000001", "Old news", "This is old.");
    std::string erase = rec_line("E ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 1 \"old\"");
    p.mail("SP W @ ZZ0XFA < ZZ0XFB $WP0002ZZ0XFB", "WPROT Update", erase);
    ASSERT_TRUE(box.wait_file_has("fwd/w_zz0xfc.qvl", " E ZZ0XFD ")) << box.file("trace/syslog.qvl");

    EXPECT_EQ(line2_of(box, "info/news", "This is old.").substr(0, 2), "*L");
    std::string bids = box.file("bids2.qvl");
    size_t at = bids.find(std::string("ERASE0001ZZ\0", 12));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bids.substr(at + 13, 4), std::string("E/M\0", 4));
    std::string m = box.file("fwd/m_zz0xfc.qvl"), w = box.file("fwd/w_zz0xfc.qvl");
    EXPECT_EQ(m, "E @ ZZ0XFD < ZZ9ABC $ERASE0001ZZ TEST00000001\r\n");
    EXPECT_EQ(w, rec_line("E ZZ0XFD ZZ9ABC ERASE0001ZZ TEST00000001 ZZ9ABC 2 \"old\"") + "\r\n");

    // The same record again: nothing more is erased or queued.
    p.mail("SP W @ ZZ0XFA < ZZ0XFB $WP0003ZZ0XFB", "WPROT Update", erase);
    EXPECT_TRUE(box.wait_for([&] { return messages(box, "info/w").size() == 2; })) << "both mails are stored";
    EXPECT_EQ(box.file("fwd/m_zz0xfc.qvl"), m);
    EXPECT_EQ(box.file("fwd/w_zz0xfc.qvl"), w);
    EXPECT_EQ(box.file("fwd/m_zz0xfb.qvl") + box.file("fwd/w_zz0xfb.qvl"), "");
}

} // namespace
