// CRC-16 values that partners and hash files expect.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc.h"

namespace {
template <class C> uint16_t crc_of(const char *s, size_t n)
{
    // The length is passed apart from the text so that zero bytes count; the cast limits it to
    // 65535.
    C c;
    c.addblock(s, (uint16_t)n);
    return c.crc;
}

TEST(Crc16, KnownValues)
{
    EXPECT_EQ(crc_of<crc16a>("abc", 3), 0x1EE4);
    // Two zero bytes after the text bring crc16a to the value that crc16x gives for the text
    // alone.
    EXPECT_EQ(crc_of<crc16a>("abc\0\0", 5), 0x9DD6);
    EXPECT_EQ(crc_of<crc16x>("abc", 3), 0x9DD6);
    EXPECT_EQ(crc_of<crc16x>("123456789", 9), 0x31C3);
    EXPECT_EQ(crc_of<crc16x>("", 0), 0);
    EXPECT_EQ(crctab[1], 0x1021);
    EXPECT_EQ(crctab[255], 0x1EF0);
}

TEST(Crc16, ConstructsInPlaceOrOnTheHeap)
{
    alignas(crc16x) unsigned char place[sizeof(crc16x)];
    crcbase *c = crc16x_ctor(place);
    ASSERT_EQ((void *)c, (void *)place);
    c->addblock("123456789", 9);
    EXPECT_EQ(c->crc, 0x31C3);
    // place is stack memory, so the object is ended by hand; the one made for a null place is on
    // the heap and is deleted.
    c->~crcbase();
    crcbase *h = crc16a_ctor(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->crc, 0);
    delete h;
}
} // namespace
