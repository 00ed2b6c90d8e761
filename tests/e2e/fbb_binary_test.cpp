// Mails with binary (AutoBIN) parts between the box and Debian's fbb, run as
// a black box: the box forwards one mail per payload of the binary-part table
// (every byte value, CR LF pairs, lone CR and LF, Ctrl-Z, 0xFF, no part at
// all) to fbb, compressed with B1, and through fbb on to a second box.
// fbb keeps every byte of a part except its line ends: it stores the whole
// text of a mail, binary part included, with each CR, LF, CR LF or LF CR as
// CR LF, and forwards it so, under the header (length and CRC) it received.
// A part without a lone CR or LF therefore passes fbb unchanged and arrives at
// the second box byte for byte; any other no longer matches its header's CRC,
// and the second box refuses it.
#include "e2e/binfwd.h"
#include "e2e/fbb.h"

namespace {
// Generous: fbb forwards from its minute timer, sometimes over two of its turns.
constexpr int FBB_MS = 200000;

// A mail's text as fbb keeps it: every line end (CR, LF, CR LF or LF CR) is CR LF.
std::string fbb_line_ends(const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        char c = bytes[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += "\r\n";
        if (i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') && bytes[i + 1] != c)
            i++;
    }
    return out;
}

// The AutoBIN header line of a mail's text and the bytes behind it; no
// header when the text has none.
struct Part {
    std::string header, bytes;
};
Part part_of(const std::string &text)
{
    size_t at = text.find("\r\n#BIN#");
    if (at == std::string::npos)
        return {};
    size_t end = text.find("\r\n", at + 2);
    if (end == std::string::npos)
        return {text.substr(at + 2), ""};
    return {text.substr(at + 2, end - at - 2), text.substr(end + 2)};
}

// The header the box sends with a stored part: the user's, with the CRC of
// the bytes put in as "#|nnnnn".
std::string sent_header(const binfwd::Payload &p)
{
    char crc[8];
    snprintf(crc, sizeof crc, "#|%05u", binfwd::crc_autobin(p.bytes));
    std::string h = binfwd::bin_header(p);
    return h.insert(h.find("#$"), crc);
}

// The BID in the first line of the box's message file ("... $<BID> ...").
std::string bid_of(const std::string &file)
{
    size_t at = file.find(" $");
    if (at == std::string::npos)
        return "";
    return file.substr(at + 2, file.find(' ', at + 2) - at - 2);
}

// A user of the box Q0QVL stores one mail per payload with the send line
// `to` and the payload's name as subject; the sysop then starts forwarding
// to fbb.
void store_and_forward(LinkClient &u, int port, const std::string &to)
{
    binfwd::login_telnet(u, port, "DL1AAA", "Q0QVL");
    if (::testing::Test::HasFatalFailure())
        return;
    for (const binfwd::Payload &p : binfwd::payloads())
        binfwd::store(u, "SP " + to + " " + p.name, p);
    if (::testing::Test::HasFatalFailure())
        return;
    binfwd::start_forward(u, "Q0QVL", "N0AAA");
}

TEST(FbbBinary, BoxSendsEveryPayloadFbbKeepsAllButItsLineEnds)
{
    ASSERT_TRUE(FbbPeer::installed()) << "fbb is not installed: scripts/setup.sh installs it";
    Box box;
    int port = free_port();
    FbbPeer fbb("N0AAA");
    ASSERT_TRUE(fbb_with_box_partner(fbb, port)) << slurp(fbb.dir + "/steps.log") << fbb.log();
    // Option D: the mails wait for the sysop's start, and one session carries them all.
    box.put("passwd.qvl", binfwd::sysoppw + "\r\n");
    ASSERT_TRUE(start_box_for_fbb(box, port, fbb, "-U -D"));
    LinkClient u;
    ASSERT_NO_FATAL_FAILURE(store_and_forward(u, port, "N0AAA @ N0AAA"));
    ASSERT_TRUE(box.wait_file_has("trace/t_n0aaa.qvl", "- ---- logout", binfwd::SESSION_MS))
        << box.file("trace/t_n0aaa.qvl");
    std::string t = box.file("trace/t_n0aaa.qvl");
    EXPECT_EQ(count_of(t, "S FA P DL1AAA N0AAA N0AAA "), (int)binfwd::payloads().size()) << t;
    EXPECT_EQ(count_of(t, "***"), 0) << t;
    EXPECT_TRUE(queue_done(box.file("fwd/u_n0aaa.qvl"))) << box.file("fwd/u_n0aaa.qvl");

    for (const binfwd::Payload &p : binfwd::payloads()) {
        SCOPED_TRACE(p.name);
        std::vector<std::string> found = fbb.mails_with("\r\nBinary " + p.name + " follows\r\n");
        ASSERT_EQ(found.size(), 1u) << t << fbb.log();
        Part got = part_of(slurp(found[0]));
        if (p.bytes.empty()) {
            EXPECT_EQ(got.header, "") << "an empty part is no part";
            continue;
        }
        // The header as the box sent it: the payload's length and CRC.
        EXPECT_EQ(got.header, sent_header(p));
        // Every byte kept, Ctrl-Z and 0xFF among them; only the line ends changed.
        EXPECT_EQ(got.bytes, fbb_line_ends(p.bytes));
    }
}

TEST(FbbBinary, FbbCarriesOnThePartsItKeepsTheOthersFailTheirCrc)
{
    ASSERT_TRUE(FbbPeer::installed()) << "fbb is not installed: scripts/setup.sh installs it";
    // Q0QVL forwards mail for Q0QVM through fbb, which calls each of the two
    // boxes typing its own call ahead.
    Box a, m;
    int pa = free_port(), pm = free_port();
    FbbPeer fbb("N0AAA");
    ASSERT_TRUE(fbb.make() && fbb.partner("Q0QVL", pa, fbb.call) && fbb.add_partner("Q0QVM", pm, fbb.call) &&
                fbb.start() && fbb.adduser("Q0QVL", "QVLPASS", {"M", "B"}))
        << slurp(fbb.dir + "/steps.log") << fbb.log();
    a.put("passwd.qvl", binfwd::sysoppw + "\r\n");
    ASSERT_TRUE(start_box_for_fbb(a, pa, fbb, "-U -D Q0QVM"));
    ASSERT_TRUE(start_box_for_fbb(m, pm, fbb, "-U -D", "Q0QVM"));
    LinkClient u;
    ASSERT_NO_FATAL_FAILURE(store_and_forward(u, pa, "G4SYS @ Q0QVM"));

    // fbb offers every mail to Q0QVM, which takes each: stored, or refused
    // for its CRC.
    const std::vector<binfwd::Payload> &all = binfwd::payloads();
    auto taken = [&] {
        return m.file("user/g4sys/list.qvl").size() / 128 + count_of(m.file("trace/rejlog.qvl"), "bin crc");
    };
    ASSERT_TRUE(m.wait_for([&] { return taken() == all.size(); }, FBB_MS))
        << a.file("trace/t_n0aaa.qvl") << m.file("trace/t_n0aaa.qvl") << fbb.log();
    EXPECT_EQ(count_of(m.file("trace/t_n0aaa.qvl"), "R FA P DL1AAA Q0QVM G4SYS "), (int)all.size());
    const std::string rejected = m.file("trace/rejlog.qvl");
    size_t kept = 0;
    for (const binfwd::Payload &p : all) {
        SCOPED_TRACE(p.name);
        std::string stored = binfwd::stored_with(m, "user/g4sys", p.name);
        if (fbb_line_ends(p.bytes) == p.bytes) {
            kept++;
            ASSERT_FALSE(stored.empty()) << rejected;
            EXPECT_NE(stored.find("\r\nBinary " + p.name + " follows\r\n"), std::string::npos) << stored;
            EXPECT_EQ(binfwd::binary_part(stored), p.bytes.empty() ? "<none>" : p.bytes);
            continue;
        }
        // fbb changed a line end: the part no longer matches its CRC.
        EXPECT_EQ(stored, "") << "stored with a changed part";
        std::string bid = bid_of(binfwd::stored_with(a, "user/g4sys", p.name));
        ASSERT_FALSE(bid.empty());
        size_t line = rejected.find("$" + bid + " ");
        ASSERT_NE(line, std::string::npos) << rejected;
        EXPECT_NE(rejected.substr(line, rejected.find('\n', line) - line).find("bin crc"), std::string::npos)
            << rejected;
    }
    // The table holds payloads of both kinds.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, all.size());
}
} // namespace
