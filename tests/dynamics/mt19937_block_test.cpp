#include "dynamics/mt19937_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

// The block generator against std::mt19937 (the reference), seed by seed, over several refills,
// with the numbers taken one at a time and in runs of every length around the block's size, so
// that runs end on, before and after a refill; a reseed in the middle starts over exactly.
TEST(Mt19937Block, GivesTheStandardSequenceOverManyRefills)
{
    const uint32_t seeds[] = {0u, 1u, 3u, 5489u, 20240611u, 4294967295u};
    const size_t runs[] = {1, 2, 7, 311, 623, 624, 625, 1000};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 want(seed);
        Mt19937Block got;
        got.seed(seed);
        size_t drawn = 0;
        for (int round = 0; round < 3; ++round)
            for (size_t run : runs) {
                // one at a time, then the same count through ready/consume
                for (size_t i = 0; i < run; ++i, ++drawn)
                    ASSERT_EQ(got(), static_cast<uint32_t>(want())) << "number " << drawn;
                for (size_t left = run; left > 0;) {
                    const uint32_t* p = nullptr;
                    const size_t n = got.ready(p, left);
                    ASSERT_GT(n, 0u);
                    ASSERT_LE(n, left);
                    for (size_t i = 0; i < n; ++i, ++drawn)
                        ASSERT_EQ(p[i], static_cast<uint32_t>(want())) << "number " << drawn;
                    got.consume(n);
                    left -= n;
                }
            }
        EXPECT_GT(drawn, 10 * Mt19937Block::kWords);
        got.seed(seed ^ 0x5a5a5a5au);
        want.seed(seed ^ 0x5a5a5a5au);
        for (size_t i = 0; i < 2 * Mt19937Block::kWords + 5; ++i)
            ASSERT_EQ(got(), static_cast<uint32_t>(want())) << "after the reseed, number " << i;
    }
}
