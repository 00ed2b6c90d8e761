// Mails with binary (AutoBIN) parts on every road a stored message travels:
// between two boxes in compressed FBB, to and from a partner that speaks
// uncompressed FBB, compressed FBB without B1 and the plain-text protocol, and
// through a forward file exported at one box and imported at the other. The
// parts hold every byte value, CR LF pairs, lone CR and LF, Ctrl-Z, 0xFF,
// protocol end marks, or nothing at all (which is no part: the mail goes as
// its text); each must arrive byte for byte, its CRC checked. Also: reading,
// the file server's BMAIL, mailing-list copies, TELL answers, and the tasks
// a batch's requests start.
#include <algorithm>

#include "base/classic_lzhuf.h"
#include "e2e/binfwd.h"

namespace {

// Each payload is stored as its own mail at the sending box; the receiver
// must hold it byte for byte.
TEST(BinFwdBoxes, CompressedFbbCarriesEveryPayloadBetweenTwoBoxes)
{
    Box a, b;
    int pa = free_port(), pb = free_port();
    ASSERT_TRUE(start_fwd_box(a, "DB0AAA", pa, "DB0BBB", pb, "-D -U **", binfwd::sysoppw));
    ASSERT_TRUE(start_fwd_box(b, "DB0BBB", pb, "DB0AAA", pa, "-D -U **", binfwd::sysoppw));
    LinkClient u;
    binfwd::login_telnet(u, pa, "DL1AAA", "DB0AAA");
    if (::testing::Test::HasFatalFailure())
        return;
    for (const binfwd::Payload &p : binfwd::payloads())
        binfwd::store(u, "SP DL1BBB @ DB0BBB " + p.name, p);
    if (::testing::Test::HasFatalFailure())
        return;
    binfwd::start_forward(u, "DB0AAA", "DB0BBB");
    if (::testing::Test::HasFatalFailure())
        return;
    for (const binfwd::Payload &p : binfwd::payloads()) {
        SCOPED_TRACE(p.name);
        std::string stored;
        EXPECT_TRUE(b.wait_for([&] { return !(stored = binfwd::stored_with(b, "user/dl1bbb", p.name)).empty(); },
                               binfwd::SESSION_MS))
            << b.file("trace/t_db0aaa.qvl");
        EXPECT_EQ(binfwd::binary_part(stored), binfwd::expected_part(p));
    }
    EXPECT_EQ(b.file("trace/rejlog.qvl"), "");
    EXPECT_TRUE(a.wait_for([&] { return queue_done(a.file("fwd/u_db0bbb.qvl")); }, binfwd::SESSION_MS))
        << a.file("fwd/u_db0bbb.qvl");
}

// --- a partner played by the test --------------------------------------------------------------

// The protocols a partner may speak, by its system identifier.
struct Protocol {
    const char *name;
    const char *sid;       // the partner's identifier
    char kind;             // 'T' plain text, 'F' FBB, 'B' FBB compressed, '1' FBB compressed with B1
};
void PrintTo(const Protocol &p, std::ostream *os) { *os << p.name; }
const Protocol protocols[] = {
    {"PlainText", "[RLI-1.0-H$]", 'T'},
    {"Fbb", "[TST-1.0-FHM$]", 'F'},
    {"FbbB", "[TST-1.0-BFHM$]", 'B'},
    {"FbbB1", "[TST-1.0-B1FHM$]", '1'},
};
std::string protocol_name(const ::testing::TestParamInfo<Protocol> &i) { return i.param.name; }

constexpr char SOH = 1, STX = 2, EOT = 4, CTRL_Z = 0x1a;

// CRC-16 with the polynomial 0x1021, as XMODEM computes it (the B1 stream's head).
uint16_t crc_xmodem(const std::string &data)
{
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= (uint16_t)(c << 8);
        for (int i = 0; i < 8; i++)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The partner DB0PAR on a telnet-style link (0xFF doubled both ways): what it
// reads is taken from the link's bytes at `at`.
struct Partner {
    LinkClient link;
    size_t at = 0;

    // One byte as the box meant it (a doubled 0xFF is one); -1 when none came.
    int byte()
    {
        if (!link.wait_bytes(at + 1, binfwd::MS))
            return -1;
        unsigned char c = (unsigned char)link.got[at++];
        if (c == 0xff) {
            if (!link.wait_bytes(at + 1, binfwd::MS) || (unsigned char)link.got[at] != 0xff)
                return -1;
            at++;
        }
        return c;
    }
    std::string bytes(size_t n)
    {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            int c = byte();
            if (c < 0)
                break;
            out += (char)c;
        }
        return out;
    }
    // One line without its end (CR, LF or CR LF); false when none came.
    bool line(std::string &l)
    {
        l.clear();
        for (;;) {
            int c = byte();
            if (c < 0)
                return false;
            if (c == '\n')
                return true;
            if (c == '\r') {
                if (link.wait_bytes(at + 1, 200) && link.got[at] == '\n')
                    at++;
                return true;
            }
            l += (char)c;
        }
    }
    // Skips lines up to one that begins with `head`, which it returns.
    std::string line_starting(const std::string &head)
    {
        std::string l;
        while (line(l))
            if (l.rfind(head, 0) == 0)
                return l;
        ADD_FAILURE() << "no line " << head << " in: " << link.got.substr(at > 300 ? at - 300 : 0);
        return "";
    }
    void send(const std::string &bytes) { link.send(on_link(bytes, "\r\n")); }
};

// A mail the partner received: its subject, text and binary part ("<none>"
// when it had none).
struct Received {
    std::string subject, text, binary = "<none>";
};

// Splits a mail's text from its AutoBIN part: the part follows a line
// "#BIN#<length>..." and is taken whole, its length as the header says.
void split_binary(Received &r, const std::string &all)
{
    // The first "#BIN#" at a line start is the header: the part may hold more.
    size_t at = all.compare(0, 5, "#BIN#") == 0 ? 0 : all.find("\r\n#BIN#");
    if (at == std::string::npos) {
        r.text = all;
        return;
    }
    if (at)
        at += 2;
    size_t lf = all.find("\r\n", at);
    ASSERT_NE(lf, std::string::npos) << all;
    size_t length = strtoul(all.c_str() + at + 5, nullptr, 10);
    r.text = all.substr(0, at);
    r.binary = all.substr(lf + 2);
    EXPECT_EQ(r.binary.size(), length) << "the part is as long as its header says";
    // The header carries the CRC the box stored: it must be the CRC of the bytes.
    std::string head = all.substr(at, lf - at);
    size_t bar = head.find("#|");
    ASSERT_NE(bar, std::string::npos) << head;
    EXPECT_EQ(strtoul(head.c_str() + bar + 2, nullptr, 10), binfwd::crc_autobin(r.binary)) << head;
}

// Reads one mail sent as text: the title, the text up to a Ctrl-Z, or its
// AutoBIN header and the part; in FBB a Ctrl-Z line follows the part, in the
// plain-text protocol on a link nothing does.
Received text_mail(Partner &p, bool ctrlz_after_part)
{
    Received r;
    EXPECT_TRUE(p.line(r.subject));
    std::string all;
    for (std::string l; p.line(l);) {
        if (!l.empty() && l[0] == CTRL_Z)
            break;
        all += l + "\r\n";
        if (l.rfind("#BIN#", 0) == 0) {
            all += p.bytes(strtoul(l.c_str() + 5, nullptr, 10));
            if (ctrlz_after_part) {
                EXPECT_EQ(p.byte(), CTRL_Z) << "Ctrl-Z behind the binary part";
                std::string rest;
                p.line(rest);
            }
            break;
        }
    }
    split_binary(r, all);
    return r;
}

// Reads one compressed FBB mail: header block, data blocks, end block with
// its checksum; the stream (with B1 its CRC first) unpacked.
Received fbb_packed_mail(Partner &p, bool b1)
{
    Received r;
    int c;
    while ((c = p.byte()) == '\r' || c == '\n')
        ;
    EXPECT_EQ(c, SOH);
    int len = p.byte();
    std::string head = p.bytes((size_t)len);
    r.subject = head.substr(0, head.find('\0'));
    std::string stream;
    unsigned sum = 0;
    for (;;) {
        c = p.byte();
        if (c == STX) {
            int n = p.byte();
            std::string block = p.bytes(n ? (size_t)n : 256);
            for (unsigned char b : block)
                sum += b;
            stream += block;
            continue;
        }
        EXPECT_EQ(c, EOT) << "block or end";
        EXPECT_EQ((unsigned)p.byte(), (-sum) & 0xffu) << "checksum of the end block";
        break;
    }
    if (b1) {
        EXPECT_GE(stream.size(), 6u);
        uint16_t crc = (uint16_t)((unsigned char)stream[0] | (unsigned char)stream[1] << 8);
        stream = stream.substr(2);
        EXPECT_EQ(crc, crc_xmodem(stream)) << "CRC of the stream";
    }
    std::string text = classic::decode(stream);
    // The unpacked text starts with the R: lines (B1 puts the title first).
    split_binary(r, text);
    return r;
}

// A box DB0TST whose partner DB0PAR (option I: binary mail allowed) calls in.
struct PartnerHome {
    Box box;
    int port = 0;
    void start()
    {
        port = free_port();
        box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
        box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                            "disable 0\r\nfwdtrace 1\r\n");
        box.put("fwd.qvl", "DB0PAR - DB0PAR\r\n -I -D\r\n");
        box.start({"/N"});
        ASSERT_TRUE(binfwd::ready(box)) << box.out();
    }
    // The partner calls in and sends its identifier.
    void call_in(Partner &p, const std::string &sid)
    {
        ASSERT_TRUE(p.link.open(port, 3000));
        ASSERT_TRUE(p.link.wait("Callsign : ", binfwd::MS)) << p.link.got;
        p.link.send("DB0PAR\r\n");
        ASSERT_TRUE(p.link.wait("$]\r\n>\r\n", binfwd::MS)) << p.link.got;
        p.at = p.link.got.size();
        p.send(sid + "\r\n");
    }
};
class BinFwdPartner : public ::testing::TestWithParam<Protocol>, public PartnerHome {};
class BinFwdPartnerFbb : public ::testing::Test, public PartnerHome {};

// The box sends every payload to the partner in the partner's protocol.
TEST_P(BinFwdPartner, BoxSendsEveryPayload)
{
    const Protocol &proto = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    LinkClient u;
    binfwd::login_telnet(u, port, "DL1AAA", "DB0TST");
    if (::testing::Test::HasFatalFailure())
        return;
    for (const binfwd::Payload &pl : binfwd::payloads())
        binfwd::store(u, "SP DL2XYZ @ DB0PAR " + pl.name, pl);
    if (::testing::Test::HasFatalFailure())
        return;
    Partner p;
    ASSERT_NO_FATAL_FAILURE(call_in(p, proto.sid));
    std::vector<Received> got;
    if (proto.kind == 'T') {
        // The partner hands the turn over; the box offers each mail with SP.
        for (;;) {
            p.send("F>\r\n");
            std::string offer;
            ASSERT_TRUE(p.line(offer)) << p.link.got.substr(p.at);
            while (offer.empty() || offer == ">")
                ASSERT_TRUE(p.line(offer)) << p.link.got.substr(p.at);
            if (offer.rfind("SP ", 0) != 0)
                break;   // nothing left: the box hands the turn back
            p.send("OK\r\n");
            got.push_back(text_mail(p, false));
        }
    } else {
        const bool packed = proto.kind != 'F';
        // The partner has nothing to send (FF) until every mail came.
        while (got.size() < binfwd::payloads().size()) {
            p.send("FF\r\n");
            std::vector<std::string> props;
            std::string l;
            while (p.line(l) && l.rfind("F>", 0) != 0) {
                if (l == "FQ" || l == "FF")
                    break;
                if (l.rfind("F", 0) == 0 && l.size() > 3 && l[2] == ' ')
                    props.push_back(l);
            }
            if (props.empty())
                break;
            p.send("FS " + std::string(props.size(), '+') + "\r\n");
            for (size_t i = 0; i < props.size(); i++)
                got.push_back(packed ? fbb_packed_mail(p, proto.kind == '1') : text_mail(p, true));
        }
        p.send("FQ\r\n");
    }
    ASSERT_EQ(got.size(), binfwd::payloads().size()) << box.file("trace/t_db0par.qvl");
    for (const binfwd::Payload &pl : binfwd::payloads()) {
        SCOPED_TRACE(pl.name);
        auto r = std::find_if(got.begin(), got.end(), [&](const Received &m) { return m.subject == pl.name; });
        ASSERT_NE(r, got.end());
        EXPECT_NE(r->text.find("Binary " + pl.name + " follows\r\n"), std::string::npos) << r->text;
        EXPECT_EQ(r->binary, binfwd::expected_part(pl));
    }
    EXPECT_TRUE(box.wait_for([&] { return queue_done(box.file("fwd/u_db0par.qvl")); }))
        << box.file("fwd/u_db0par.qvl");
}

// A compressed mail as a partner sends it: header block (title, offset 0),
// the stream in blocks of 250 bytes (with B1 its CRC first), end block.
std::string packed_mail(const std::string &title, const std::string &text, bool b1)
{
    std::string stream = classic::encode(text);
    if (b1) {
        uint16_t crc = crc_xmodem(stream);
        stream = std::string(1, (char)(crc & 0xff)) + (char)(crc >> 8) + stream;
    }
    std::string offset = "     0";
    std::string out;
    out += SOH;
    out += (char)(title.size() + offset.size() + 2);
    out += title + '\0' + offset + '\0';
    unsigned sum = 0;
    for (size_t at = 0; at < stream.size(); at += 250) {
        std::string block = stream.substr(at, 250);
        out += STX;
        out += (char)block.size();
        out += block;
        for (unsigned char c : block)
            sum += c;
    }
    out += EOT;
    out += (char)(-sum & 0xff);
    return out;
}

// The partner sends every payload to the box in its protocol; each is stored
// byte for byte and its CRC checked.
TEST_P(BinFwdPartner, PartnerSendsEveryPayload)
{
    const Protocol &proto = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    Partner p;
    ASSERT_NO_FATAL_FAILURE(call_in(p, proto.sid));
    const std::vector<binfwd::Payload> &all = binfwd::payloads();
    auto bid = [](size_t i) { return "BIN" + std::to_string(i) + "_DB0PAR"; };
    // What follows the subject: the routing line, a line of text, the part
    // with an AutoBIN header that carries its CRC.
    auto body = [&](const binfwd::Payload &pl) {
        std::string head = "#BIN#" + std::to_string(pl.bytes.size()) + "#|" +
                           std::to_string(binfwd::crc_autobin(pl.bytes)) + "#$5A3C1F00#" + pl.name + ".bin";
        return "R:261218/0700z @:DB0PAR.#BAY.DEU.EU\r\n\r\nBinary " + pl.name + " follows\r\n" + head + "\r\n" +
               pl.bytes;
    };
    if (proto.kind == 'T') {
        ASSERT_TRUE(p.link.wait_after(p.at, ">\r\n", binfwd::MS)) << p.link.got.substr(p.at);
        for (size_t i = 0; i < all.size(); i++) {
            SCOPED_TRACE(all[i].name);
            p.at = p.link.got.size();
            p.send("SP G4SYS < DL2XYZ $" + bid(i) + "\r\n");
            ASSERT_TRUE(p.link.wait_after(p.at, "OK\r\n", binfwd::MS)) << p.link.got.substr(p.at);
            p.at = p.link.got.size();
            // On a link nothing follows a binary part; the box answers with its prompt.
            p.send(all[i].name + "\r\n" + body(all[i]));
            ASSERT_TRUE(p.link.wait_after(p.at, ">\r\n", binfwd::MS)) << p.link.got.substr(p.at);
        }
        p.send("*** done\r\n");
    } else {
        const bool packed = proto.kind != 'F';
        for (size_t first = 0; first < all.size(); first += 5) {
            std::vector<std::string> props;
            for (size_t i = first; i < all.size() && i < first + 5; i++)
                props.push_back(std::string(packed ? "FA" : "FB") + " P DL2XYZ DB0TST G4SYS " + bid(i) + " " +
                                std::to_string(body(all[i]).size()));
            p.at = p.link.got.size();
            p.send(fbb_batch(props));
            std::string answer = "FS " + std::string(props.size(), '+');
            ASSERT_TRUE(p.link.wait_after(p.at, answer, binfwd::MS)) << p.link.got.substr(p.at);
            for (size_t i = first; i < all.size() && i < first + 5; i++)
                p.send(packed ? packed_mail(all[i].name, body(all[i]), proto.kind == '1')
                              : all[i].name + "\r\n" + body(all[i]) + "\x1a\r\n");
            // The box has nothing for the partner: its turn ends with FF.
            p.at = p.link.got.size();
            ASSERT_TRUE(p.link.wait_after(p.at, "FF\r\n", binfwd::SESSION_MS))
                << p.link.got.substr(p.at) << box.file("trace/t_db0par.qvl") << box.file("trace/syslog.qvl");
        }
        p.send("FQ\r\n");
    }
    for (const binfwd::Payload &pl : all) {
        SCOPED_TRACE(pl.name);
        std::string stored;
        EXPECT_TRUE(box.wait_for([&] { return !(stored = binfwd::stored_with(box, "user/g4sys", pl.name)).empty(); }))
            << box.file("trace/t_db0par.qvl");
        EXPECT_NE(stored.find("\r\nBinary " + pl.name + " follows\r\n"), std::string::npos) << stored;
        EXPECT_EQ(binfwd::binary_part(stored), binfwd::expected_part(pl));
    }
    EXPECT_EQ(box.file("trace/rejlog.qvl"), "");
}

// A forward file exported with -B at one box and imported at the other
// gives every mail back byte for byte.
TEST(BinFwdFile, ExportWithBAndImportGiveEveryPayloadBack)
{
    Box a{"quorvel-mdpw"}, b{"quorvel-mdpw"};
    auto start = [](Box &box, const std::string &call, const std::string &partner) {
        int port = box.listen();
        box.put("init.qvl", "boxaddress " + call + ".#BAY.DEU.EU\r\nmycall " + call +
                                "\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\nfwdtrace 1\r\n");
        box.put("asysop.qvl", "G4SYS none none\r\n");
        box.put("fwd.qvl", partner + "\r\n");
        box.start({"/N"});
        EXPECT_TRUE(binfwd::ready(box)) << box.out();
        return port;
    };
    int pa = start(a, "ZZ0XFA", "ZZ0XFB"), pb = start(b, "ZZ0XFB", "ZZ0XFA");
    LinkClient u, sa, sb;
    binfwd::login_telnet(u, pa, "DL1AAA", "ZZ0XFA");
    binfwd::login_telnet(sa, pa, "G4SYS", "ZZ0XFA");
    binfwd::login_telnet(sb, pb, "G4SYS", "ZZ0XFB");
    if (::testing::Test::HasFatalFailure())
        return;
    for (const binfwd::Payload &pl : binfwd::payloads())
        binfwd::store(u, "SP DL2XYZ @ ZZ0XFB " + pl.name, pl);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string r = sa.command("FWDEXPORT -B ZZ0XFB out.fwd", "-->", binfwd::MS);
    EXPECT_NE(r.find("Exporting forward-file for ZZ0XFB"), std::string::npos) << r;
    EXPECT_TRUE(queue_done(a.file("fwd/u_zz0xfb.qvl"))) << a.file("fwd/u_zz0xfb.qvl");
    b.put("in.fwd", a.file("out.fwd"));
    r = sb.command("FWDIMPORT ZZ0XFA in.fwd", "-->", binfwd::SESSION_MS);
    EXPECT_EQ(r.find("Import terminated"), std::string::npos) << r << a.file("out.fwd");
    for (const binfwd::Payload &pl : binfwd::payloads()) {
        SCOPED_TRACE(pl.name);
        std::string stored = binfwd::stored_with(b, "user/dl2xyz", pl.name);
        ASSERT_FALSE(stored.empty()) << b.file("trace/t_zz0xfa.qvl");
        EXPECT_NE(stored.find("\r\nBinary " + pl.name + " follows\r\n"), std::string::npos) << stored;
        EXPECT_EQ(binfwd::binary_part(stored), binfwd::expected_part(pl));
    }
    EXPECT_EQ(b.file("trace/rejlog.qvl"), "");
}

// --- tasks the receiver starts from a batch -----------------------------------------------------

// A PING, a TELL request and a MAILTO to the box start tasks of their own
// (the answers) as copies of the receiving session. Each comes first in an
// FBB batch with two bulletins behind it: the bulletins are stored, once.
TEST(BinFwdCopies, MailsBehindARequestInOneBatchAreAllStored)
{
    Box box{"quorvel-mailfwd"};
    int port = free_port();
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nfwdtrace 1\r\ntellmode 2\r\nmaillistserv 1\r\n");
    box.put("fwd.qvl", "DB0PAR - DB0PAR\r\n -D\r\n");
    box.start({"/N"});
    ASSERT_TRUE(binfwd::ready(box)) << box.out();
    Partner p;
    ASSERT_TRUE(p.link.open(port, 3000));
    ASSERT_TRUE(p.link.wait("Callsign : ", binfwd::MS)) << p.link.got;
    p.link.send("DB0PAR\r\n");
    ASSERT_TRUE(p.link.wait("$]\r\n>\r\n", binfwd::MS)) << p.link.got;
    p.send("[TST-1.0-FHM$]\r\n");
    struct Request {
        const char *name, *proposal, *title;
    };
    const Request requests[] = {
        {"PING", "FB B DL2XYZ DB0TST PING", "PING"},
        {"TELL", "FB B DL2XYZ DB0TST T", "DIR @ DB0PAR"},
        {"MAILTO", "FB P DL2XYZ DB0TST DB0TST", "MAILTO RADIO news"},
    };
    int n = 0;
    for (const Request &rq : requests) {
        SCOPED_TRACE(rq.name);
        std::vector<std::string> props, texts;
        std::string bid = std::string(rq.name) + "_DB0PAR";
        props.push_back(std::string(rq.proposal) + " " + bid + " 40");
        texts.push_back(std::string(rq.title) + "\r\nR:261218/0700z @:DB0PAR.#BAY.DEU.EU\r\n\r\nrequest\r\n\x1a\r\n");
        for (int i = 0; i < 2; i++) {
            std::string b = "BUL" + std::to_string(++n) + "_DB0PAR";
            props.push_back("FB B DL2XYZ WW TEST " + b + " 40");
            texts.push_back("Bulletin number " + std::to_string(n) + "\r\nR:261218/0700z @:DB0PAR.#BAY.DEU.EU\r\n\r\ntext of " + b +
                            "\r\n\x1a\r\n");
        }
        size_t at = p.link.got.size();
        p.send(fbb_batch(props));
        ASSERT_TRUE(p.link.wait_after(at, "FS +++", binfwd::MS)) << p.link.got.substr(at);
        at = p.link.got.size();
        for (const std::string &t : texts)
            p.send(t);
        // The box's turn: nothing for the partner (FF), or its answers to the
        // requests, which the partner refuses.
        p.at = at;
        std::string l;
        int offered = 0;
        while (p.line(l) && l != "FF") {
            if (l.rfind("F> ", 0) == 0) {
                p.send("FS " + std::string((size_t)offered, '-') + "\r\n");
                break;
            }
            offered += l.rfind("FB ", 0) == 0 || l.rfind("FA ", 0) == 0;
        }
        ASSERT_TRUE(l == "FF" || offered) << p.link.got.substr(at) << box.file("trace/t_db0par.qvl");
    }
    p.send("FQ\r\n");
    EXPECT_TRUE(p.link.wait_eof(binfwd::MS));
    for (int i = 1; i <= n; i++) {
        std::string b = "BUL" + std::to_string(i) + "_DB0PAR";
        SCOPED_TRACE(b);
        std::string list;
        EXPECT_TRUE(box.wait_for([&] { return (list = box.file("info/tmp/test/list.qvl")).find(b) != std::string::npos; }))
            << box.file("trace/t_db0par.qvl") << box.file("trace/syslog.qvl");
        EXPECT_EQ(list.find(b), list.rfind(b)) << "stored once";
    }
    // The requests were taken (unknown boards go below info/tmp), and each
    // was answered by its task with a mail to the sender.
    EXPECT_EQ(box.file("info/tmp/ping/list.qvl").size(), 128u);
    EXPECT_EQ(box.file("info/tmp/t/list.qvl").size(), 128u);
    EXPECT_EQ(box.file("user/db0tst/list.qvl").size(), 128u);
    EXPECT_TRUE(box.wait_for([&] { return box.file("user/dl2xyz/list.qvl").size() == 3 * 128; }));
    EXPECT_EQ(box.file("trace/syslog.qvl").find("dropped"), std::string::npos) << box.file("trace/syslog.qvl");
}

// Two partners offer the same bulletin at the same time: the first is told
// '+', the second '=' (later) and keeps it; the bulletin is stored once, and
// when the second offers it again it is refused as known.
TEST(BinFwdCopies, TwoSessionsOfferingOneBidStoreItOnce)
{
    Box box;
    int port = free_port();
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\n");
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nfwdtrace 1\r\n");
    box.put("fwd.qvl", "DB0PAR - DB0PAR\r\n -D\r\nDB0PAS - DB0PAS\r\n -D\r\n");
    box.start({"/N"});
    ASSERT_TRUE(binfwd::ready(box)) << box.out();
    Partner p1, p2;
    for (auto [p, call] : {std::pair{&p1, "DB0PAR"}, std::pair{&p2, "DB0PAS"}}) {
        ASSERT_TRUE(p->link.open(port, 3000));
        ASSERT_TRUE(p->link.wait("Callsign : ", binfwd::MS)) << p->link.got;
        p->link.send(std::string(call) + "\r\n");
        ASSERT_TRUE(p->link.wait("$]\r\n>\r\n", binfwd::MS)) << p->link.got;
        p->send("[TST-1.0-FHM$]\r\n");
    }
    const std::string offer = fbb_batch({"FB B DL2XYZ WW TEST TWICE_DB0XX 40"});
    const std::string text = "Twice offered\r\nR:261218/0700z @:DB0XX.#BAY.DEU.EU\r\n\r\nthe text\r\n\x1a\r\n";
    size_t at1 = p1.link.got.size(), at2 = p2.link.got.size();
    p1.send(offer);
    ASSERT_TRUE(p1.link.wait_after(at1, "FS +\r\n", binfwd::MS)) << p1.link.got.substr(at1);
    p2.send(offer);
    ASSERT_TRUE(p2.link.wait_after(at2, "FS =\r\n", binfwd::MS)) << p2.link.got.substr(at2);
    // The second has nothing to send now (the box's turn may follow at once,
    // behind the answer); the first sends its text.
    at2 = p2.link.got.find("FS =\r\n", at2) + 6;
    p1.send(text);
    EXPECT_TRUE(box.wait_for([&] { return box.file("info/tmp/test/list.qvl").size() == 128; }))
        << box.file("trace/t_db0par.qvl");
    // Offered again by the second: known now.
    ASSERT_TRUE(p2.link.wait_after(at2, "FF\r\n", binfwd::MS)) << p2.link.got.substr(at2);
    at2 = p2.link.got.size();
    p2.send(offer);
    EXPECT_TRUE(p2.link.wait_after(at2, "FS -\r\n", binfwd::MS)) << p2.link.got.substr(at2);
    p1.send("FQ\r\n");
    p2.send("FQ\r\n");
    EXPECT_TRUE(p1.link.wait_eof(binfwd::MS));
    EXPECT_TRUE(p2.link.wait_eof(binfwd::MS));
    EXPECT_EQ(box.file("info/tmp/test/list.qvl").size(), 128u) << "stored once";
    EXPECT_EQ(box.file("trace/syslog.qvl").find("dropped"), std::string::npos) << box.file("trace/syslog.qvl");
}

// --- reading and the file server -----------------------------------------------------------------

// A user reads a message with a binary part from a client whose lines end
// in `eol`: the header, "#OK#", then the bytes up to the "BIN-TX OK" line
// with their CRC. The bytes as the box meant them (`off_link`).
std::string read_binary(LinkClient &u, const std::string &command, uint16_t &crc, const std::string &eol = "\r\n")
{
    u.got.clear();
    u.send(command + eol);
    EXPECT_TRUE(u.wait("#BIN#", binfwd::MS)) << u.got;
    EXPECT_TRUE(u.wait_after(u.got.find("#BIN#"), "\r", binfwd::MS)) << u.got;
    // The header line's end came whole (CR, or CR LF) before the bytes do.
    u.wait_bytes(u.got.find('\r', u.got.find("#BIN#")) + 2, 200);
    u.got.clear();
    u.send("#OK#" + eol);
    EXPECT_TRUE(u.wait("BIN-TX OK ", binfwd::MS)) << u.got;
    EXPECT_TRUE(u.wait("-->", binfwd::MS)) << u.got;
    size_t end = u.got.rfind("BIN-TX OK ");
    if (end == std::string::npos)
        return "<none>";
    crc = (uint16_t)strtoul(u.got.c_str() + end + 10, nullptr, 10);
    // The line end in front of "BIN-TX OK": CR, or CR LF.
    end -= end >= 2 && u.got.compare(end - 2, 2, "\r\n") == 0 ? 2 : 1;
    return off_link(u.got.substr(0, end), eol);
}

// A file of every byte value mailed by BMAIL is stored as the mail's binary
// part and read back byte for byte; so is a payload forwarded between two
// boxes, read at the receiving box.
TEST(BinFwdRead, BmailAndReadGiveTheBytesBack)
{
    const std::string file = binfwd::payloads()[0].bytes + "\r\n\x1a\xff\r\n";
    Box box{"quorvel-surfyapp"};
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nfspath C:\\pub\r\n");
    mkdir((box.home + "/pub").c_str(), 0755);
    box.put("pub/every.bin", file);
    box.start({"/N"});
    ASSERT_TRUE(binfwd::ready(box)) << box.out();
    LinkClient u;
    binfwd::login_telnet(u, port, "DL1ABC", "DB0TST");
    if (::testing::Test::HasFatalFailure())
        return;
    u.command("FS BMAIL EVERY.BIN", "-->", binfwd::MS);
    std::string stored;
    ASSERT_TRUE(box.wait_for([&] { return !(stored = binfwd::stored_with(box, "user/dl1abc", "EVERY.BIN")).empty(); }))
        << u.got;
    EXPECT_EQ(binfwd::binary_part(stored), file);
    uint16_t crc = 0;
    EXPECT_EQ(read_binary(u, "READ DL1ABC 1", crc), file);
    EXPECT_EQ(crc, binfwd::crc_autobin(file));
}

TEST(BinFwdRead, AForwardedPartIsReadWholeAtTheReceiver)
{
    Box a, b;
    int pa = free_port(), pb = free_port();
    ASSERT_TRUE(start_fwd_box(a, "DB0AAA", pa, "DB0BBB", pb, "-D -U **", binfwd::sysoppw));
    ASSERT_TRUE(start_fwd_box(b, "DB0BBB", pb, "DB0AAA", pa, "-D -U **", binfwd::sysoppw));
    LinkClient u, r;
    binfwd::login_telnet(u, pa, "DL1AAA", "DB0AAA");
    binfwd::login_telnet(r, pb, "DL1BBB", "DB0BBB");
    if (::testing::Test::HasFatalFailure())
        return;
    const binfwd::Payload &every = binfwd::payloads()[0];
    binfwd::store(u, "SP DL1BBB @ DB0BBB " + every.name, every);
    binfwd::start_forward(u, "DB0AAA", "DB0BBB");
    ASSERT_TRUE(b.wait_for([&] { return b.file("user/dl1bbb/list.qvl").size() == 128; }, binfwd::SESSION_MS))
        << b.file("trace/t_db0aaa.qvl");
    uint16_t crc = 0;
    EXPECT_EQ(read_binary(r, "READ DL1BBB 1", crc), every.bytes);
    EXPECT_EQ(crc, binfwd::crc_autobin(every.bytes));
    // The same mail read from a packet terminal (CR), netcat (LF) and telnet
    // sending CR NUL.
    for (const LineEnd &le : line_ends) {
        SCOPED_TRACE(le.name);
        LinkClient c;
        ASSERT_TRUE(c.open(pb, 3000));
        ASSERT_TRUE(c.wait("Callsign : ", binfwd::MS)) << c.got;
        c.send("DL1BBB DB0BBB" + le.bytes);
        ASSERT_TRUE(c.wait("-->", binfwd::MS)) << c.got;
        crc = 0;
        EXPECT_EQ(read_binary(c, "READ DL1BBB 1", crc, le.bytes), every.bytes);
        EXPECT_EQ(crc, binfwd::crc_autobin(every.bytes));
    }
}

// A netcat user (call line and lines ended by LF) is a raw client: he uploads
// a binary part holding every byte value, runs of 0xFF, CR LF and Ctrl-Z as
// the bytes are, with the next command typed right behind them. The part is
// stored byte for byte, the command is read whole, and READ gives the bytes
// back as they are.
TEST(BinFwdRead, ANetcatUsersUploadIsStoredAndReadByteExact)
{
    const std::string part = all_bytes() + "\xff\xff\xff\r\n\x1a\r\n/EX\n\xff\r\xff\n\xff";
    const uint16_t crc = binfwd::crc_autobin(part);
    Box box;
    int port = start_user_box(box);
    ASSERT_NE(port, 0);
    LinkClient u;
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", binfwd::MS)) << u.got;
    u.send("DL1ABC DB0TST\n");
    ASSERT_TRUE(u.wait("-->", binfwd::MS)) << u.got;
    u.got.clear();
    u.send("SP DL1ABC @ DB0TST netcat upload\n");
    ASSERT_TRUE(u.wait("Enter the text", binfwd::MS)) << u.got;
    u.got.clear();
    u.send("A binary part follows\n#BIN#" + std::to_string(part.size()) + "#|" + std::to_string(crc) +
           "#$5A3C1F00#part.bin\n");
    ASSERT_TRUE(u.wait("#OK#", binfwd::MS)) << u.got;
    u.got.clear();
    u.send(part + "DIR DL1ABC\n");
    ASSERT_TRUE(u.wait(" stored.", binfwd::MS)) << u.got;
    size_t at = u.got.find(" stored.");
    EXPECT_TRUE(u.wait_after(at, "netcat upload", binfwd::MS)) << "DIR lists the mail: " << u.got.substr(at);
    EXPECT_TRUE(u.wait_after(u.got.find("netcat upload", at), "-->", binfwd::MS)) << u.got.substr(at);
    EXPECT_EQ(u.got.find("Unknown command"), std::string::npos) << u.got;
    EXPECT_EQ(binfwd::binary_part(binfwd::stored_with(box, "user/dl1abc", "netcat upload")), part);
    uint16_t back = 0;
    EXPECT_EQ(read_binary(u, "READ DL1ABC 1", back, "\n"), part);
    EXPECT_EQ(back, crc);
}

// A TELL request that reads a message with a binary part: the answer has
// nobody to say "#OK#", so the part is not sent, and the box goes on.
TEST(BinFwdRead, ATellAnswerReadsNoBinaryPart)
{
    Box box;
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\ntellmode 2\r\n");
    box.put("asysop.qvl", "G4SYS none none\r\n");   // a one-letter board needs board rights
    box.put("bulletin.qvl", "t 30 0\r\n");
    box.start({"/N"});
    ASSERT_TRUE(binfwd::ready(box)) << box.out();
    LinkClient u, g;
    binfwd::login_telnet(u, port, "DL1ABC", "DB0TST");
    binfwd::login_telnet(g, port, "G4SYS", "DB0TST");
    if (::testing::Test::HasFatalFailure())
        return;
    const binfwd::Payload &every = binfwd::payloads()[0];
    binfwd::store(u, "SP G4SYS @ DB0TST " + every.name, every);
    std::string r = g.command("SP T @ DB0TST READ G4SYS 1 @ DB0TST", "Enter the text", binfwd::MS);
    r = g.command("x\r\n/EX", "-->", binfwd::MS);
    std::string answer;
    EXPECT_TRUE(box.wait_for([&] { return !(answer = binfwd::stored_with(box, "user/g4sys", "TELL-Response")).empty(); }))
        << r << box.file("trace/syslog.qvl");
    EXPECT_NE(answer.find("BIN-TX aborted"), std::string::npos) << answer;
    EXPECT_EQ(binfwd::binary_part(answer), "<none>");
    EXPECT_NE(g.command("TIME", "-->", binfwd::MS).find("-->"), std::string::npos) << "the box goes on";
}

// A MAILTO whose mail has a binary part: every member's copy holds it whole.
TEST(BinFwdRead, MailingListCopiesCarryTheBinaryPart)
{
    Box box{"quorvel-mailfwd"};
    int port = box.listen();
    box.put("init.qvl", "boxaddress DB0TST.#BAY.DEU.EU\r\nmycall DB0TST\r\nsysopcall G4SYS\r\nboxheader Test\r\n"
                        "disable 0\r\nmaillistserv 1\r\n");
    box.start({"/N"});
    ASSERT_TRUE(binfwd::ready(box)) << box.out();
    LinkClient abc, xyz;
    binfwd::login_telnet(abc, port, "DL1ABC", "DB0TST");
    binfwd::login_telnet(xyz, port, "DL2XYZ", "DB0TST");
    if (::testing::Test::HasFatalFailure())
        return;
    for (LinkClient *u : {&abc, &xyz})
        u->command("MYBBS DB0TST", "-->", binfwd::MS);
    abc.command("MAILSERVER NEWLIST RADIO", "-->", binfwd::MS);
    std::string r = abc.command("MAILSERVER +U RADIO DL2XYZ", "-->", binfwd::MS);
    ASSERT_NE(r.find("DL2XYZ is now a user of the mailing list RADIO."), std::string::npos) << r;
    const binfwd::Payload &every = binfwd::payloads()[0];
    binfwd::store(abc, "SP DB0TST @ DB0TST MAILTO RADIO " + every.name, every);
    for (const char *member : {"dl1abc", "dl2xyz"}) {
        SCOPED_TRACE(member);
        std::string copy;
        EXPECT_TRUE(box.wait_for([&] {
            return !(copy = binfwd::stored_with(box, std::string("user/") + member, "(RADIO 1)")).empty();
        })) << box.file("trace/syslog.qvl");
        EXPECT_NE(copy.find("\r\nBinary " + every.name + " follows\r\n"), std::string::npos) << copy;
        EXPECT_EQ(binfwd::binary_part(copy), every.bytes);
    }
}

// A part whose bytes do not give the CRC of its header is not stored; the
// partner was told '+', so the log says which mail went and why.
TEST_F(BinFwdPartnerFbb, APartWithAWrongCrcIsDroppedAndTraced)
{
    ASSERT_NO_FATAL_FAILURE(start());
    Partner p;
    ASSERT_NO_FATAL_FAILURE(call_in(p, "[TST-1.0-FHM$]"));
    size_t at = p.link.got.size();
    p.send(fbb_batch({"FB P DL2XYZ DB0TST G4SYS BADCRC_PAR 60"}));
    ASSERT_TRUE(p.link.wait_after(at, "FS +", binfwd::MS)) << p.link.got.substr(at);
    p.send("Broken\r\nR:261218/0700z @:DB0PAR.#BAY.DEU.EU\r\n\r\n#BIN#5#|00001#$5A3C1F00#x.bin\r\nhello\x1a\r\n");
    EXPECT_TRUE(box.wait_file_has("trace/syslog.qvl", "dropped $BADCRC_PAR DL2XYZ>G4SYS: binary part broken"))
        << box.file("trace/syslog.qvl");
    EXPECT_NE(box.file("trace/rejlog.qvl").find("bin crc"), std::string::npos);
    EXPECT_EQ(binfwd::stored_with(box, "user/g4sys", "Broken"), "");
}

INSTANTIATE_TEST_SUITE_P(Protocols, BinFwdPartner, ::testing::ValuesIn(protocols), protocol_name);

} // namespace
