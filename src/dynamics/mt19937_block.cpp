#include "dynamics/mt19937_block.h"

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
    // Words 0 .. N - M - 1 read the old words i + M, words N - M .. N - 2 the new words
    // i + M - N, the last word the new word 0. Plain loops over 32-bit words, which the
    // compiler turns into vector code.
    for (size_t i = 0; i < kN - kM; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM]);
    for (size_t i = kN - kM; i < kN - 1; ++i)
        mt[i] = twist_one(mt[i], mt[i + 1], mt[i + kM - kN]);
    mt[kN - 1] = twist_one(mt[kN - 1], mt[0], mt[kM - 1]);

    for (size_t j = 0; j < kN; ++j)
        out_[j] = temper(mt[j]);
    next_ = 0;
}
