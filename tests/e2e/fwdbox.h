// Boxes that forward to each other in end-to-end tests: a box's home with its
// partner, a user's mail, and the messages that arrived.
#pragma once
#include "e2e/e2e.h"

// How long a forward session between boxes may take to deliver (the
// sanitizer build runs several times slower), and the sysop password the
// forwarding tests give their boxes.
#ifdef QV_ASAN
constexpr int FWD_SESSION_MS = 90000;
#else
constexpr int FWD_SESSION_MS = 30000;
#endif
const std::string fwd_sysoppw = "Qu1ckBrownFox";

// An FBB batch of proposal lines as a partner sends it (CR LF line ends), with
// its end line without D: the two's complement of the byte sum of the lines,
// 13 counted for each line end.
inline std::string fbb_batch(const std::vector<std::string> &lines)
{
    std::string out;
    unsigned sum = 0;
    for (const std::string &l : lines) {
        out += l + "\r\n";
        for (unsigned char c : l)
            sum += c;
        sum += 13;
    }
    char end[16];
    snprintf(end, sizeof end, "F> %02X\r\n", -sum & 0xff);
    return out + end;
}

// Writes the home of a box `call` whose links listen on `port` and whose
// forward partner `partner` is reached on `partnerport`, then starts it.
// `options` is the option line of the partner in fwd.qvl; the sysop password
// is `sysoppw`; `env` are environment settings. False when it did not start.
inline bool start_fwd_box(Box &box, const std::string &call, int port, const std::string &partner, int partnerport,
                          const std::string &options, const std::string &sysoppw, std::vector<std::string> env = {})
{
    box.put("init.qvl", "boxaddress " + call + ".#BAY.DEU.EU\r\nmycall " + call +
                            "\r\nsysopcall G4SYS\r\nboxheader Test\r\ndisable 0\r\nfwdtrace 1\r\n");
    box.put("linkdrv.qvl", "listen 127.0.0.1:" + std::to_string(port) + "\nroute " + partner + " 127.0.0.1:" +
                               std::to_string(partnerport) + "\n");
    box.put("fwd.qvl", partner + " - " + partner + "\n " + options + "\n");
    box.put("passwd.qvl", sysoppw + "\r\n");
    box.start({"/N"}, std::move(env));
    return box.wait_file_has("trace/syslog.qvl", "Start:");
}

// A user of the box `own` sends a message: the send line, a subject when the
// line has none, and the text (its lines ended by CR); `ms` for each answer.
inline void send_mail(LinkClient &u, const std::string &own, const std::string &line, const std::string &text,
                      int ms = 8000)
{
    u.got.clear();
    u.send(line + "\r");
    ASSERT_TRUE(u.wait("Enter the text", ms)) << own << ": " << u.got;
    u.send(text + "\r/EX\r");
    ASSERT_TRUE(u.wait("-->", ms)) << own << ": " << u.got;
}

// Every file of a directory whose name holds `part`, read and joined.
inline std::string files_named(const Box &box, const std::string &dir, const std::string &part)
{
    std::string all;
    for (const std::string &e : entries(box.home + "/" + dir))
        if (e.find(part) != std::string::npos)
            all += box.file(dir + "/" + e);
    return all;
}
