// CRC-16 table and the construction helpers.
#include "base/crc.h"

#include <array>
#include <new>

namespace {
constexpr std::array<uint16_t, 256> make_table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        // Index 1 starts as 0x0100; seven shifts give 0x8000 and the eighth leaves 0x1021.
        uint16_t c = (uint16_t)(i << 8);
        for (int b = 0; b < 8; b++)
            c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}
static_assert(make_table()[1] == 0x1021 && make_table()[255] == 0x1EF0, "CCITT table");
} // namespace

// Constant-initialized, so static constructors elsewhere can already use it.
const std::array<uint16_t, 256> crctab = make_table();

// Continues from the current crc, so data over 65535 bytes can come in several blocks.
void crcbase::addblock(const void *data, uint16_t len)
{
    const uint8_t *p = (const uint8_t *)data;
    for (uint16_t i = 0; i < len; i++)
        addbyte(p[i]);
}

// A given place must be large enough and aligned, and its object must not be deleted.
crc16a *crc16a_ctor(void *place) { return place ? new (place) crc16a : new (std::nothrow) crc16a; }
crc16x *crc16x_ctor(void *place) { return place ? new (place) crc16x : new (std::nothrow) crc16x; }
