// Home-address tables written byte by byte, the way a test puts them into a
// home before the box reads them: hadr4.qvl (record 0 empty, then one
// 1024-byte record per box) and hadrhash.qvl (65536 u16 slots; the slot of a
// key, CRC-16 with the polynomial 0xA097, holds the head of its chain).
// Header only, so that the end-to-end tests need none of the box's code.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The hash slot of a key (the first part of an address, upper case, at most 8).
inline uint16_t hadr_hash_slot(const char *key)
{
    uint16_t crc = 0;
    for (; *key; key++) {
        crc ^= (uint16_t)((unsigned char)*key << 8);
        for (int b = 0; b < 8; b++)
            crc = (uint16_t)(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

// One neighbour slot: who delivered, how often, over how many hops, the
// delay of the last mail and the time of the last update.
struct hadr_slot_bytes {
    std::string neighbour;
    uint16_t count = 5;
    int16_t hops = 1;
    uint32_t delay = 7200;
    uint32_t lastupd = 0;
};

struct hadr_box_bytes {
    std::string address;
    std::vector<hadr_slot_bytes> slots;
    uint32_t hdate = 0;
};

// The contents of hadr4.qvl and hadrhash.qvl for the boxes, in this order
// from record 1.
inline std::pair<std::string, std::string> hadr_table_bytes(const std::vector<hadr_box_bytes> &boxes)
{
    std::string data((boxes.size() + 1) * 1024, '\0'), hash(65536 * 2, '\0');
    for (size_t i = 0; i < boxes.size(); i++) {
        char *r = data.data() + (i + 1) * 1024;
        const hadr_box_bytes &b = boxes[i];
        memcpy(r + 412, b.address.data(), b.address.size() < 39 ? b.address.size() : 39);
        memcpy(r + 168, &b.hdate, 4);
        for (size_t s = 0; s < b.slots.size() && s < 20; s++) {
            const hadr_slot_bytes &n = b.slots[s];
            memcpy(r + 452 + 7 * s, n.neighbour.data(), n.neighbour.size() < 6 ? n.neighbour.size() : 6);
            memcpy(r + 280 + 2 * s, &n.count, 2);
            memcpy(r + 320 + 2 * s, &n.hops, 2);
            memcpy(r + 8 + 4 * s, &n.delay, 4);
            memcpy(r + 88 + 4 * s, &n.lastupd, 4);
        }
        std::string key = b.address.substr(0, b.address.find('.')).substr(0, 8);
        uint16_t slot = hadr_hash_slot(key.c_str()), number = (uint16_t)(i + 1);
        memcpy(r + 360, hash.data() + 2 * slot, 2);   // the chain goes on behind it
        memcpy(hash.data() + 2 * slot, &number, 2);
    }
    return {data, hash};
}
