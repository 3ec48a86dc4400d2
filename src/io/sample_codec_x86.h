// Little-endian stores of vector lanes shared by the x86 kernels of the sample encoder. Included
// only by those files, each built for its own instruction set (SSE2 or wider).
#pragma once

#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace {

// Stores four 32-bit samples as W-byte samples in a row (little-endian, like the Put functions).
template <size_t W>
inline void store_four(uint8_t* p, __m128i v)
{
    if constexpr (W == 1) {
        const __m128i w = _mm_packs_epi32(_mm_add_epi32(v, _mm_set1_epi32(128)), v);
        const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(p, &b, 4);
    } else if constexpr (W == 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(v, v));
    } else if constexpr (W == 3) {
        // the low three bytes of each, joined into 12 bytes (x86 stores little-endian)
        uint32_t s[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s), v);
        const uint64_t lo = (s[0] & 0xFFFFFFu) | (static_cast<uint64_t>(s[1] & 0xFFFFFFu) << 24) |
                            (static_cast<uint64_t>(s[2]) << 48);
        const uint32_t hi = ((s[2] >> 16) & 0xFFu) | (s[3] << 8);
        std::memcpy(p, &lo, 8);
        std::memcpy(p + 8, &hi, 4);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
}

}  // namespace
