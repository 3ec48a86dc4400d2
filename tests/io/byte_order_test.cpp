#include <gtest/gtest.h>

#include <cstring>

#include "io/byte_order.h"

// The fixtures of every test are packed with these helpers, so their byte order is pinned here
// against literal bytes.
TEST(ByteOrder, LittleEndianAgainstLiteralBytes)
{
    const uint8_t want[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    uint8_t b[8] = {};
    put_le64(b, 0x1122334455667788ull);
    EXPECT_EQ(0, std::memcmp(b, want, 8));
    EXPECT_EQ(get_le64(want), 0x1122334455667788ull);
    EXPECT_EQ(get_le32(want), 0x55667788u);
    EXPECT_EQ(get_le16(want), 0x7788u);

    uint8_t c[4] = {};
    put_le32(c, 0x55667788u);
    EXPECT_EQ(0, std::memcmp(c, want, 4));
    put_le16(c, 0xfffe);
    EXPECT_EQ(c[0], 0xfe);
    EXPECT_EQ(c[1], 0xff);
    EXPECT_EQ(c[2], 0x66);  // nothing beyond two bytes
}
