// CRC-16 accumulators over the polynomial 0x1021 (MSB first), one shared table.
// crc16a divides the message itself (two zero bytes after the data give the
// XMODEM value); crc16x is CRC-16/XMODEM. Both serve as checksum sinks of the
// LZHUF codec, AutoBIN, binary parts, 7PLUS lines and the FBB protocol.
#pragma once
#include <array>
#include <cstdint>

extern const std::array<uint16_t, 256> crctab;

struct crcbase {
    uint16_t crc = 0;
    virtual ~crcbase() = default;
    virtual void addbyte(uint8_t b) = 0;
    void addblock(const void *data, uint16_t len);
};

struct crc16a : crcbase {
    void addbyte(uint8_t b) override { crc = (uint16_t)(((crc << 8) | b) ^ crctab[crc >> 8]); }
};

struct crc16x : crcbase {
    void addbyte(uint8_t b) override { crc = (uint16_t)((crc << 8) ^ crctab[(crc >> 8) ^ b]); }
};

// Construct in `place`, or on the heap when place is null (null when memory is out).
crc16a *crc16a_ctor(void *place);
crc16x *crc16x_ctor(void *place);
