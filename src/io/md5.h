// MD5 digest (RFC 1321) of a byte stream fed in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Md5 {
public:
    Md5();
    void add(const uint8_t* bytes, size_t count);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 16> finish();

private:
    void block(const uint8_t* p);

    uint32_t h_[4];
    uint64_t length_ = 0;  // bytes added
    uint8_t buf_[64];
    size_t held_ = 0;  // bytes of buf_ in use
};
