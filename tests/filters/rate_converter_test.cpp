#include "filters/rate_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Result {
    std::vector<double> out[2];
    std::vector<uint64_t> due;  // frames given so far plus owed() after each block
};

// Converts `x` (both channels the same but for the sign) in blocks of `block` frames, then drains.
Result run(RateConverter& conv, const std::vector<double>& x, size_t block, size_t capacity,
           WorkerPool* pool = nullptr)
{
    Result r;
    ChannelBuffers in, buf;
    in.allocate(capacity, 2);
    buf.allocate(capacity, 2);
    conv.reset();
    for (size_t at = 0; at < x.size(); at += block) {
        const size_t n = std::min(block, x.size() - at);
        for (size_t i = 0; i < n; ++i) {
            in.ch(0)[i] = x[at + i];
            in.ch(1)[i] = -x[at + i];
        }
        bool ok = false;
        const size_t made = conv.process(in, buf, 2, n, ok, pool);
        EXPECT_TRUE(ok);
        for (size_t i = 0; i < made; ++i) {
            r.out[0].push_back(buf.ch(0)[i]);
            r.out[1].push_back(buf.ch(1)[i]);
        }
        r.due.push_back(r.out[0].size() + conv.owed());
    }
    for (size_t made; (made = conv.drain(buf, 2)) != 0;)
        for (size_t i = 0; i < made; ++i) {
            r.out[0].push_back(buf.ch(0)[i]);
            r.out[1].push_back(buf.ch(1)[i]);
        }
    return r;
}

}  // namespace

// The output does not depend on how the input is cut into blocks; owed() counts the frames
// whose time lies before the end of the input taken, and the drain ends at floor(S x out / in).
TEST(RateConverter, BlocksChangeNoBitAndTheCountsFollowTheRatio)
{
    struct Case {
        uint32_t in, out;
    } cases[] = {{44100, 48000}, {48000, 44100}, {8000, 96000}, {96000, 8000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.in) + " -> " + std::to_string(k.out));
        std::vector<double> x(5003);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.5 * std::sin(0.01 * static_cast<double>(i * i % 7919));
        std::unique_ptr<RateConverter> conv;
        ASSERT_TRUE(RateConverter::create(k.in, k.out, 2, 4096, conv).ok());
        const size_t capacity = 4096 * 16;
        const Result whole = run(*conv, x, 4096, capacity);
        const size_t total = x.size() * k.out / k.in;
        ASSERT_EQ(whole.out[0].size(), total);
        for (size_t i = 0; i < total; ++i)
            ASSERT_EQ(whole.out[1][i], -whole.out[0][i]) << i;
        // the channels on threads of their own
        WorkerPool pool(2);
        const Result shared = run(*conv, x, 4096, capacity, &pool);
        EXPECT_TRUE(shared.out[0] == whole.out[0] && shared.out[1] == whole.out[1]);
        for (size_t block : {1u, 17u, 1000u}) {
            const Result r = run(*conv, x, block, capacity);
            EXPECT_TRUE(r.out[0] == whole.out[0]) << block;
            // after each block: ceil(taken x out / in) frames, given or owed
            for (size_t j = 0; j < r.due.size(); ++j) {
                const uint64_t taken = std::min(x.size(), (j + 1) * block);
                ASSERT_EQ(r.due[j], (taken * k.out + k.in - 1) / k.in) << block << " " << j;
            }
        }
    }
}
