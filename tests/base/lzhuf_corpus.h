// Test data for the LZHUF codec: mailbox-like text (headers, R: lines, calls,
// numbers, text lines with CR LF) and random bytes, both from a fixed seed.
#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace corpus {
inline std::string call(std::mt19937 &g)
{
    static const char *pre[] = {"DL", "DB", "OE", "HB9", "PA", "G", "F", "ON", "OK", "SP", "I", "EA"};
    std::string c = pre[g() % 12];
    c += (char)('0' + g() % 10);
    for (int i = 0, n = 1 + (int)(g() % 3); i < n; i++)
        c += (char)('A' + g() % 26);
    return c;
}

// About `size` bytes (cut exactly) of mail text with CR LF line ends.
inline std::string mail(size_t size, uint32_t seed = 1)
{
    static const char *words[] = {"the", "mailbox", "forward", "packet", "radio", "link", "node", "QSO",
                                  "frequency", "antenna", "report", "bulletin", "user", "with", "and",
                                  "tonight", "meeting", "club", "contest", "73", "de", "please", "info"};
    static const char *boards[] = {"ALL", "AMSAT", "DX", "TECH", "WETTER", "HELP", "SALE", "KEPS"};
    std::mt19937 g(seed);
    std::string s;
    while (s.size() < size) {
        std::string from = call(g), to = boards[g() % 8];
        s += "S " + to + " @ WW < " + from + " $" + std::to_string(g() % 1000000) + "_" + call(g) + "\r\n";
        for (int i = 0, n = 2 + (int)(g() % 4); i < n; i++)
            s += "R:" + std::to_string(250101 + g() % 9999) + "/" + std::to_string(1000 + g() % 9000) + "z @:" +
                 call(g) + ".#BAY.DEU.EU [Box] qvl $:" + std::to_string(g() % 100000) + "\r\n";
        s += "From: " + from + "\r\nTo  : " + to + "@WW\r\n\r\n";
        for (int i = 0, n = 3 + (int)(g() % 15); i < n; i++) {
            std::string line;
            while (line.size() < 40 + g() % 30)
                line += std::string(words[g() % 23]) + (g() % 7 ? " " : ", ") +
                        (g() % 5 ? "" : std::to_string(g() % 14500) + " ");
            s += line + "\r\n";
        }
        s += "73 de " + from + "\r\n/EX\r\n";
    }
    s.resize(size);
    return s;
}

inline std::string random_bytes(size_t size, uint32_t seed = 2)
{
    std::mt19937 g(seed);
    std::string s(size, '\0');
    for (auto &c : s)
        c = (char)(g() & 0xFF);
    return s;
}
} // namespace corpus
