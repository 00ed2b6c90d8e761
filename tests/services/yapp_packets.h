// YAPP packets as a test peer writes and expects them: bytes given by value,
// data blocks with or without their sum, cancels with a reason.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += (char)b;
    return s;
}

// A data block of `data`, with its sum byte in checksum mode.
inline std::string dt(const std::string &data, bool sum)
{
    std::string s = bytes({0x02, (int)(data.size() & 0xFF)}) + data;
    if (sum) {
        uint8_t t = 0;
        for (char c : data)
            t = (uint8_t)(t + (uint8_t)c);
        s += (char)t;
    }
    return s;
}

inline std::string cn(const std::string &text) { return bytes({0x18, (int)text.size()}) + text; }

inline const std::string SI = bytes({5, 1}), RR = bytes({6, 1}), RF = bytes({6, 2}), RT = bytes({6, 6}),
                         AF = bytes({6, 3}), AT = bytes({6, 4}), CA = bytes({6, 5}), EF = bytes({3, 1}),
                         ET = bytes({4, 1});
