// Mails with binary parts for the forwarding tests: the payloads that break
// a reader that is not byte-exact, a user who uploads them with AutoBIN, and
// the binary part of a stored message file.
#pragma once
#include <random>

#include "e2e/fwdbox.h"

namespace binfwd {
constexpr int MS = 8000;
constexpr int SESSION_MS = FWD_SESSION_MS;
const std::string sysoppw = fwd_sysoppw;

// Waits until a box started headless has loaded everything (its forward
// partners among it) and reported where links arrive: a partner that calls
// before is taken for a user.
inline bool ready(Box &box) { return box.wait_for([&] { return box.out().find("Open to users.") != std::string::npos; }); }

struct Payload {
    std::string name;    // also the mail's subject
    std::string bytes;
};

inline const std::vector<Payload> &payloads()
{
    static const std::vector<Payload> v = [] {
        std::string every = all_bytes();
        std::string twice = every + std::string(every.rbegin(), every.rend());
        std::mt19937 rnd(4711);
        std::string big;
        for (int i = 0; i < 5000; i++)
            big += (char)(rnd() & 0xff);
        return std::vector<Payload>{
            {"bin-every-byte", twice},
            {"bin-crlf-pairs", "one\r\ntwo\r\n\r\nthree\r\n\r\n"},
            {"bin-lone-cr-lf", "a\rb\nc\n\rd\r\re\n\nf\r"},
            {"bin-ctrl-z", std::string("\x1a") + "mid\x1a" + "dle\x1a\r\n\x1a"},
            {"bin-0xff", "\xff\xff\xfe\xff\xfa\x01\xff\xf0\xff\xff\xff"},
            {"bin-end-marks", "\r\n/EX\r\nNNNN\r\n***end\r\nF>\r\nFQ\r\n#BIN#5#\r\n\x1a\r\n"},
            {"bin-5000-random", big},
            {"bin-empty", ""},
        };
    }();
    return v;
}

// The binary part a receiver must hold for a payload: an empty part is no
// part (the mail is its text alone).
inline std::string expected_part(const Payload &p) { return p.bytes.empty() ? "<none>" : p.bytes; }

// A user logs in from a telnet-style client (lines end with CR LF, 0xFF
// travels doubled), which is what a binary upload needs: a raw client's
// 0xFF followed by 0xF0 to 0xFE would be taken for a telnet command.
inline void login_telnet(LinkClient &u, int port, const std::string &call, const std::string &own)
{
    ASSERT_TRUE(u.open(port, 3000));
    ASSERT_TRUE(u.wait("Callsign : ", MS)) << u.got;
    u.send(call + " " + own + "\r\n");
    ASSERT_TRUE(u.wait("-->", MS)) << u.got;
}

// The AutoBIN header line of a payload.
inline std::string bin_header(const Payload &p)
{
    return "#BIN#" + std::to_string(p.bytes.size()) + "#$5A3C1F00#" + p.name + ".bin";
}

// The CRC of an AutoBIN header's "#|nnnnn": each byte shifted in at the low
// end, the table of the polynomial 0x1021 applied to the byte shifted out.
inline uint16_t crc_autobin(const std::string &data)
{
    auto table = [](unsigned i) {
        uint16_t c = (uint16_t)(i << 8);
        for (int b = 0; b < 8; b++)
            c = (uint16_t)(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        return c;
    };
    uint16_t crc = 0;
    for (unsigned char c : data)
        crc = (uint16_t)(((crc << 8) | c) ^ table(crc >> 8));
    return crc;
}

// The user of a telnet-style client stores a mail: the send line (with its subject),
// a line of text, then the payload as its binary part.
inline void store(LinkClient &u, const std::string &sendline, const Payload &p)
{
    u.got.clear();
    u.send(sendline + "\r\n");
    ASSERT_TRUE(u.wait("Enter the text", MS)) << u.got;
    u.got.clear();
    u.send("Binary " + p.name + " follows\r\n" + bin_header(p) + "\r\n");
    if (!p.bytes.empty()) {
        ASSERT_TRUE(u.wait("#OK#", MS)) << u.got;
        u.got.clear();
        u.send(on_link(p.bytes, "\r\n"));
    }
    ASSERT_TRUE(u.wait("-->", MS)) << p.name << ": " << u.got;
    EXPECT_NE(u.got.find(" stored."), std::string::npos) << p.name << ": " << u.got;
    EXPECT_EQ(u.got.find("not stored"), std::string::npos) << p.name << ": " << u.got;
}

// The sysop (the logged-in user, after the challenge) starts forwarding.
inline void start_forward(LinkClient &u, const std::string &own, const std::string &partner)
{
    sysop_challenge(u, sysoppw, own);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string r = u.command("SF " + partner, "-->", MS);
    EXPECT_NE(r.find("Starting forward to"), std::string::npos) << r;
}

// The stored message file in a directory whose subject (or text) holds
// `text`, "" when there is none.
inline std::string stored_with(const Box &box, const std::string &dir, const std::string &text)
{
    for (const std::string &m : message_files(box, dir))
        if (m.find(text) != std::string::npos)
            return m;
    return "";
}

// The binary part of a stored message file: the bytes behind its 80-byte
// "#BIN#" record; "<none>" when it has no such record.
inline std::string binary_part(const std::string &file)
{
    size_t at = file.find("\n#BIN#");
    if (at == std::string::npos || file.size() < at + 1 + 80)
        return "<none>";
    return file.substr(at + 1 + 80);
}
} // namespace binfwd
