#include "dynamics/mt19937_block.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kN = Mt19937Block::kWords;
constexpr size_t kM = 397;
constexpr uint32_t kMatrix = 0x9908b0dfu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7fffffffu;

// New word i from words i, i + 1 and i + M (indices already taken modulo N).
inline uint32_t twist_one(uint32_t wi, uint32_t wi1, uint32_t wim)
{
    const uint32_t y = (wi & kUpper) | (wi1 & kLower);
    return wim ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

inline uint32_t temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
}

#if defined(__SSE2__)
// Four new words i .. i + 3 at once. Word i + M and word i + 1 are read before any of the four
// is stored: within a group of four none of them is among its own inputs, as M > 4 and N - M > 4.
inline void twist_four(uint32_t* mt, size_t i, size_t im)
{
    const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpper));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(kLower));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i matrix = _mm_set1_epi32(static_cast<int>(kMatrix));
    const __m128i wi = _mm_load_si128(reinterpret_cast<const __m128i*>(mt + i));
    const __m128i wi1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + i + 1));
    const __m128i wim = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + im));
    const __m128i y = _mm_or_si128(_mm_and_si128(wi, upper), _mm_and_si128(wi1, lower));
    // all ones where the low bit of y is set
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(y, one), one);
    const __m128i r = _mm_xor_si128(_mm_xor_si128(wim, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
    _mm_store_si128(reinterpret_cast<__m128i*>(mt + i), r);
}

inline void temper_four(const uint32_t* in, uint32_t* out)
{
    __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9d2c5680u))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xefc60000u))));
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 18));
    _mm_store_si128(reinterpret_cast<__m128i*>(out), y);
}
#endif

}  // namespace

void Mt19937Block::seed(uint32_t s)
{
    state_[0] = s;
    for (size_t i = 1; i < kN; ++i) {
        const uint32_t prev = state_[i - 1];
        state_[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
    next_ = kN;
}

void Mt19937Block::refill()
{
    uint32_t* mt = state_;
#if defined(__SSE2__)
    // Words 0 .. N - M - 1 read old words i + M; words N - M .. N - 2 read the new words
    // i + M - N; the last word reads the new word 0. Groups of four stay inside one range and
    // stop before word N - 1, whose word i + 1 wraps.
    constexpr size_t kFirstEnd = (kN - kM) / 4 * 4;             // 224
    constexpr size_t kSecondStart = (kN - kM + 3) / 4 * 4;      // 228
    constexpr size_t kSecondEnd = kSecondStart + (kN - 1 - kSecondStart) / 4 * 4;  // 620
    for (size_t i = 0; i < kFirstEnd; i += 4)
        twist_four(mt, i, i + kM);
    for (size_t i = kFirstEnd; i < kN - kM; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM]);
    for (size_t i = kN - kM; i < kSecondStart; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM - kN]);
    for (size_t i = kSecondStart; i < kSecondEnd; i += 4)
        twist_four(mt, i, i + kM - kN);
    for (size_t i = kSecondEnd; i < kN - 1; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM - kN]);
#else
    for (size_t i = 0; i < kN - kM; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM]);
    for (size_t i = kN - kM; i < kN - 1; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM - kN]);
#endif
    mt[kN - 1] = twist_one(mt[kN - 1], mt[0], mt[kM - 1]);

#if defined(__SSE2__)
    static_assert(kN % 4 == 0);
    for (size_t j = 0; j < kN; j += 4)
        temper_four(mt + j, out_ + j);
#else
    for (size_t j = 0; j < kN; ++j)
        out_[j] = temper(mt[j]);
#endif
    next_ = 0;
}
