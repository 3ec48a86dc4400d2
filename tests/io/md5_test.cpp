#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "io/md5.h"

namespace {

std::string hex(const std::array<uint8_t, 16>& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

// The test suite of RFC 1321, fed whole and in uneven pieces (pieces that end inside a block,
// at its end and across several blocks).
TEST(Md5, DigestsOfTheReferenceSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string text = k.text;
        Md5 whole;
        whole.add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_EQ(hex(whole.finish()), k.digest);
        for (size_t piece : {1, 7, 63, 64, 65}) {
            Md5 pieces;
            for (size_t at = 0; at < text.size(); at += piece)
                pieces.add(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
            EXPECT_EQ(hex(pieces.finish()), k.digest) << "pieces of " << piece;
        }
    }
}
