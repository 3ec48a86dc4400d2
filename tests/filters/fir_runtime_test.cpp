/*
 * Checks FirFilter by its outputs: against a plain convolution, against the coefficients an
 * impulse returns, and against a second run of the same samples cut up, rewound, interleaved or
 * threaded differently. Samples are filtered in place, and each channel carries its history from
 * call to call, so a test that starts a new stream on a used filter resets it first. The direct
 * form is held to bit equality between block splits. The block convolution is compared with the
 * direct form within a small tolerance, and bit for bit only against itself in the same blocks.
 * The dot product path is chosen outside the filter, so the tests loop over the paths around it.
 */
#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filters/dot_product.h"
#include "filters/fir_design.h"
#include "filters/fir_runtime.h"
#include "stage/worker_pool.h"

using tk::convolve;
using tk::noise;

namespace {

// Runs x through channel ch of f in blocks of `block` samples.
std::vector<double> run_blocks(FirFilter& f, std::vector<double> x, size_t block, int ch = 0)
{
    // The filter keeps its history after the last block, so a second call on the same channel
    // continues the stream unless the caller resets. The last block may be shorter. A block of 0
    // would never advance i.
    for (size_t i = 0; i < x.size(); i += block)
        f.run(x.data() + i, std::min(block, x.size() - i), ch);
    return x;
}

// A designed filter at 44100 Hz; the direct form unless `block_convolution`.
FirFilter design(uint32_t type, uint32_t len, double atten, uint32_t f1, uint32_t f2, size_t block_frames,
                 int channels = 1, bool block_convolution = false)
{
    return FirFilter(fir_design_taps(type, len, 44100, atten, f1, f2), channels, block_frames, block_convolution);
}

// The tests that walk this list skip a path when dot_set_path returns false, so a machine without
// AVX2 still checks the others.
const DotPath kAllPaths[] = {DotPath::plain, DotPath::sse2, DotPath::avx2};

class FirRuntime : public ::testing::Test {
protected:
    // dot_set_path takes no filter, so a chosen path would carry over into the next test.
    // GoogleTest runs TearDown after a failed ASSERT too, which restores the plain path even when
    // a loop is left early.
    void TearDown() override { dot_set_path(DotPath::plain); }
};

}  // namespace

// The ring is the smallest power of two that holds a block plus the len - 1 samples before it.
// With 63 taps and blocks of 1024 that is 1086, hence 2048. With 1023 taps and blocks of 2 it is
// exactly 1024, which must not be doubled.
TEST_F(FirRuntime, RingLengthCoversBlockAndFilter)
{
    struct Case { uint32_t len; size_t block; uint32_t ring; } cases[] = {
        {63, 1024, 2048}, {3, 1024, 2048}, {1, 1024, 1024}, {1023, 16, 2048}, {8191, 1, 8192},
        {63, 65536, 131072}, {63, 0, 64}, {1023, 2, 1024},
    };
    for (auto& k : cases)
        EXPECT_EQ(fir_ring_length(k.len, k.block), k.ring) << k.len << " " << k.block;
    // A constructed filter must apply the same rule: 16 + 1023 - 1 = 1038 gives 2048.
    const FirFilter f(std::vector<double>(1023, 0.0), 2, 16);
    EXPECT_EQ(f.ring_length(), 2048u);
    EXPECT_EQ(f.length(), 1023u);
    EXPECT_EQ(f.channels(), 2);
}

TEST_F(FirRuntime, ImpulseReturnsTheCoefficientsInOrder)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (uint32_t len : {3u, 4u, 63u, 64u, 1023u}) {  // an even design ends with its zero tap
            FirFilter f = design(kFilterLowPass, len, -100.0, 3000, 0, 256, 2);
            const std::vector<double>& h = f.coefficients();
            // The 40 samples beyond the filter length show that the impulse has left the window
            // and that nothing of it stays behind in the ring.
            std::vector<double> x(len + 40, 0.0);
            x[0] = 1.0;
            // Channel 1 of two is used, so an index that ignored the channel would not go
            // unnoticed behind channel 0. At 1023 taps the response also runs over several blocks
            // of 256 and needs the history between calls.
            x = run_blocks(f, x, 256, 1);
            for (uint32_t i = 0; i < len; ++i)
                ASSERT_DOUBLE_EQ(x[i], h[i]) << "len " << len << " tap " << i;
            for (size_t i = len; i < x.size(); ++i)
                ASSERT_EQ(x[i], 0.0);
        }
    }
}

TEST_F(FirRuntime, ThreeTapWorkedCase)
{
    // The expected value folds the two outer samples onto h[0], which relies on the symmetric
    // design, h[2] == h[0]. For n = 2 it is h[0] * (0.5 + 1.0) + h[1] * -0.25. Before the stream
    // starts the samples count as zero.
    FirFilter f = design(kFilterLowPass, 3, -100.0, 5000, 0, 8);
    const std::vector<double>& h = f.coefficients();
    std::vector<double> x = {0.5, -0.25, 1.0, 0.125, -1.0, 0.75};
    const std::vector<double> in = x;
    f.run(x.data(), x.size(), 0);
    for (size_t n = 0; n < in.size(); ++n) {
        const double x2 = n >= 2 ? in[n - 2] : 0.0, x1 = n >= 1 ? in[n - 1] : 0.0;
        EXPECT_DOUBLE_EQ(x[n], h[0] * (x2 + in[n]) + h[1] * x1) << n;
    }
}

TEST_F(FirRuntime, AnyBlockSplitEqualsOneBlock)
{
    // The ring covers block_frames + L - 1; a call longer than that is split internally.
    const std::vector<double> in = noise(20000, 5);
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (uint32_t len : {63u, 1023u}) {
            const size_t block_frames = 64;
            FirFilter f = design(kFilterBandPass, len, -90.0, 400, 3000, block_frames);
            // All 20000 samples go in with one call, far more than the 64 block_frames, so this
            // result already depends on the internal split. It is checked against the independent
            // convolution before it serves as the reference below.
            const std::vector<double> whole = run_blocks(f, in, in.size());
            const std::vector<double> want = convolve(in, f.coefficients());
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(whole[i], want[i], 1e-12) << "len " << len << " i " << i;
            for (size_t block : {1u, 2u, 3u, 7u, 16u, 63u, 64u, 1000u}) {
                // Without the reset the last len - 1 samples of the previous run would leak into
                // the first outputs of this one.
                f.reset();
                const std::vector<double> split = run_blocks(f, in, block);
                // Exact equality holds because the direct form computes each output from the same
                // samples in the same order wherever the block ends. A change that makes the
                // summation depend on the block position breaks this, even if the error is only
                // rounding.
                ASSERT_EQ(split, whole) << "path " << static_cast<int>(p) << " len " << len << " block " << block;
            }
        }
    }
}

TEST_F(FirRuntime, RewindRestoresTheState)
{
    // the filter in front of the silence detector: after feeding delta samples and rewinding
    // by delta, the filter continues as if those samples had never come, on every channel
    const size_t block_frames = 256;
    // 300 is no multiple of the 256 block, so the rewind starts from a position inside a block.
    // The largest delta below equals block_frames: the ring of 1024 holds those 256 samples and
    // the 510 before them, so the dropped samples overwrite no history still needed.
    const std::vector<double> a = noise(300, 11), extra = noise(block_frames, 12), b = noise(700, 13);
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (uint32_t delta : {0u, 1u, 100u, 256u}) {
            FirFilter f = design(kFilterHighPass, 511, -100.0, 300, 0, block_frames, 2);
            // reference: a then b
            std::vector<double> ref = a;
            ref.insert(ref.end(), b.begin(), b.end());
            // Channel 1 alone provides the reference for both channels, since both are fed the
            // same samples below.
            ref = run_blocks(f, ref, block_frames, 1);

            // a, then delta samples of something else, rewound, then b
            f.reset();
            // Both channels must have taken the dropped samples before the rewind, because one
            // rewind call moves the position of every channel back.
            for (int ch = 0; ch < 2; ++ch) {
                run_blocks(f, a, block_frames, ch);
                std::vector<double> dropped(extra.begin(), extra.begin() + delta);
                f.run(dropped.data(), dropped.size(), ch);
            }
            // The ring length is added before the subtraction so that the unsigned difference
            // cannot fall below zero. For delta 256 the position is 556, and (556 + 1024 - 256) %
            // 1024 = 300, the length of a.
            const uint32_t before = (f.position(1) + f.ring_length() - delta) % f.ring_length();
            f.rewind(delta);
            EXPECT_EQ(f.position(0), before);
            EXPECT_EQ(f.position(1), before);
            for (int ch = 0; ch < 2; ++ch) {
                const std::vector<double> second = run_blocks(f, b, block_frames, ch);
                for (size_t i = 0; i < b.size(); ++i)
                    ASSERT_EQ(second[i], ref[a.size() + i]) << "delta " << delta << " ch " << ch << " i " << i;
            }
        }
    }
}

TEST_F(FirRuntime, RewindWrapsAroundTheRing)
{
    FirFilter f(std::vector<double>(3, 0.0), 1, 4);  // ring of 8
    std::vector<double> x(3, 0.0);
    f.run(x.data(), 3, 0);
    EXPECT_EQ(f.position(0), 3u);
    // Going back 5 from position 3 passes the start of the ring: 3 - 5 + 8 = 6.
    f.rewind(5);
    EXPECT_EQ(f.position(0), 6u);
    f.run(x.data(), 0, 0);  // an empty block keeps the position
    EXPECT_EQ(f.position(0), 6u);
}

TEST_F(FirRuntime, VectorPathsAgreeWithPlainOnLongInput)
{
    const std::vector<double> in = noise(300000, 21);
    for (uint32_t len : {63u, 1023u}) {
        FirFilter f = design(kFilterLowPass, len, -100.0, 5000, 0, 4096);
        // The plain result is the baseline, so it is computed first, on the new filter. The vector
        // paths may add the products in another order, which is why they get a bound of 1e-13 and
        // not equality.
        dot_set_path(DotPath::plain);
        const std::vector<double> plain = run_blocks(f, in, 4096);
        for (DotPath p : {DotPath::sse2, DotPath::avx2}) {
            if (!dot_set_path(p))
                continue;
            f.reset();
            const std::vector<double> y = run_blocks(f, in, 4096);
            double worst = 0;
            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max(worst, std::fabs(y[i] - plain[i]));
            EXPECT_LT(worst, 1e-13) << "len " << len << " path " << static_cast<int>(p);
        }
    }
}

TEST_F(FirRuntime, ResetClearsRingsAndKeepsCoefficients)
{
    FirFilter f = design(kFilterLowPass, 31, -100.0, 2000, 0, 64);
    // A copy, not a reference, so the comparison after the reset is with the values from before
    // it.
    const std::vector<double> h = f.coefficients();
    std::vector<double> junk = noise(50, 2);
    f.run(junk.data(), junk.size(), 0);
    f.reset();
    EXPECT_EQ(f.position(0), 0u);
    EXPECT_EQ(f.coefficients(), h);
    std::vector<double> x(31, 0.0);
    x[0] = 1.0;
    f.run(x.data(), x.size(), 0);
    // Equality is exact here: each output is one coefficient times 1.0 plus zeros. Any of the 50
    // junk samples left in the ring would show up in these sums.
    EXPECT_EQ(x, h);
}

TEST_F(FirRuntime, InstancesAndChannelsKeepSeparateState)
{
    // two filters of the same design and the channels of one, interleaved block by block, give
    // what each gives alone in the same blocks (the block convolution rounds by block)
    for (bool blocks : {false, true}) {
        const std::vector<double> left = noise(9000, 31), right = noise(9000, 32);
        FirFilter a = design(kFilterLowPass, 255, -90.0, 3000, 0, 512, 2, blocks);
        FirFilter b = design(kFilterLowPass, 255, -90.0, 3000, 0, 512, 2, blocks);
        // The runs alone use the same blocks of 300 as the interleaved ones, so the block
        // convolution cuts its work alike and the results can be compared bit for bit.
        const std::vector<double> left_alone = run_blocks(a, left, 300, 0);
        const std::vector<double> right_alone = run_blocks(a, right, 300, 1);
        a.reset();
        std::vector<double> la = left, ra = right, lb = left;
        // The order is a left, b left, a right, so state shared between the filters or between the
        // channels of a would be overwritten before its owner's next block.
        for (size_t i = 0; i < left.size(); i += 300) {
            const size_t n = std::min<size_t>(300, left.size() - i);
            a.run(la.data() + i, n, 0);
            b.run(lb.data() + i, n, 0);
            a.run(ra.data() + i, n, 1);
        }
        EXPECT_EQ(la, left_alone) << blocks;
        EXPECT_EQ(lb, left_alone) << blocks;
        EXPECT_EQ(ra, right_alone) << blocks;
    }
}

TEST_F(FirRuntime, NonFiniteSamplesLeaveTheWindow)
{
    for (bool blocks : {false, true}) {
        for (uint32_t len : {15u, 255u}) {
            FirFilter f = design(kFilterLowPass, len, -100.0, 2000, 0, 4096, 1, blocks);
            std::vector<double> x = noise(4000, 3);
            x[1003] = std::nan("");
            x[1004] = INFINITY;
            f.run(x.data(), x.size(), 0);
            for (size_t i = 0; i < x.size(); ++i) {
                // The NaN at 1003 is the first to spoil an output, and the infinity at 1004 stays
                // in the window until output 1004 + len - 1. With 15 taps that is 1003 to 1018.
                // For the block convolution this also means that one bad sample must not spread
                // over the other outputs of its transform.
                if (i >= 1003 && i < 1004 + len)
                    ASSERT_FALSE(std::isfinite(x[i])) << i;
                else
                    ASSERT_TRUE(std::isfinite(x[i])) << "len " << len << " blocks " << blocks << " i " << i;
            }
        }
    }
}

TEST_F(FirRuntime, MissingFiltersAndChannels)
{
    // without taps, and on a channel beyond the count, the samples stay as they are
    std::vector<double> x = {1, 2, 3};
    FirFilter none;
    none.run(x.data(), 3, 0);
    none.rewind(2);
    none.reset();
    // A filter built from an empty coefficient list reports 0 channels, although 2 were asked for,
    // so each channel index is beyond its count.
    FirFilter empty(std::vector<double>{}, 2, 16);
    empty.run(x.data(), 3, 0);
    FirFilter mono = design(kFilterLowPass, 15, -100.0, 2000, 0, 16);
    mono.run(x.data(), 3, 1);
    mono.run(x.data(), 3, -1);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_EQ(empty.channels(), 0);
}

TEST_F(FirRuntime, BlockConvolutionAgreesWithTheDirectForm)
{
    // long filters go through FFT blocks; every split of the input, and a rewind, give the
    // direct form's outputs up to rounding
    const std::vector<double> in = noise(30000, 8);
    struct Case { uint32_t len; size_t block_frames; } cases[] = {
        {96, 128}, {127, 8}, {192, 4096}, {255, 64}, {256, 1024}, {1023, 65536}, {1023, 1024}, {4095, 1024}, {8191, 16384},
    };
    for (auto& k : cases) {
        FirFilter plain = design(kFilterBandStop, k.len, -80.0, 1000, 4000, k.block_frames, 1, false);
        FirFilter f = design(kFilterBandStop, k.len, -80.0, 1000, 4000, k.block_frames, 1, true);
        EXPECT_FALSE(plain.block_convolution());
        const std::vector<double> direct = run_blocks(plain, in, k.block_frames);
        for (size_t block : {k.block_frames, size_t{1000}, size_t{77}, size_t{3}}) {
            f.reset();
            // The block is capped at block_frames, so for the small cases several sizes come out
            // the same: with block_frames of 8, both 1000 and 77 become 8.
            const std::vector<double> y = run_blocks(f, in, std::min(block, k.block_frames));
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(y[i], direct[i], 1e-13) << "len " << k.len << " block " << block << " i " << i;
        }
        // rewind: 5000 samples, a block of other samples taken back, then the rest
        f.reset();
        std::vector<double> head(in.begin(), in.begin() + 5000), tail(in.begin() + 5000, in.end());
        run_blocks(f, head, k.block_frames);
        // A whole block is the furthest rewind tried, and these samples must leave no trace in
        // tail. The ring has room for them next to the len - 1 older samples that the next outputs
        // need.
        std::vector<double> other = noise(k.block_frames, 9);
        f.run(other.data(), other.size(), 0);
        f.rewind(static_cast<uint32_t>(other.size()));
        tail = run_blocks(f, tail, k.block_frames);
        for (size_t i = 0; i < tail.size(); ++i)
            ASSERT_NEAR(tail[i], direct[5000 + i], 1e-13) << "len " << k.len << " after rewind, i " << i;
    }
}

TEST_F(FirRuntime, BlockConvolutionOfAnEvenLength)
{
    // the filter in front of the silence detector may have an even length: its last tap is idle
    const std::vector<double> in = noise(5000, 10);
    FirFilter plain = design(kFilterLowPass, 600, -90.0, 3000, 0, 2048, 1, false);
    // The design fills 599 taps and leaves the 600th at zero, so both forms must agree on the
    // delay of a filter whose length and symmetric part differ.
    FirFilter f = design(kFilterLowPass, 600, -90.0, 3000, 0, 2048, 1, true);
    EXPECT_TRUE(f.block_convolution());
    const std::vector<double> direct = run_blocks(plain, in, 2048);
    const std::vector<double> y = run_blocks(f, in, 2048);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(y[i], direct[i], 1e-13) << i;
}

TEST_F(FirRuntime, ChannelsRunAtTheSameTimeGiveTheirOwnOutputs)
{
    // each channel on a thread of its own, block after block, against the channels one after
    // another: the block convolution keeps its arrays per channel
    const std::vector<double> a = noise(100000, 21), b = noise(100000, 22);
    for (bool block_convolution : {true, false}) {
        FirFilter serial = design(kFilterLowPass, 1023, -90.0, 3000, 0, 8192, 2, block_convolution);
        FirFilter shared = design(kFilterLowPass, 1023, -90.0, 3000, 0, 8192, 2, block_convolution);
        EXPECT_EQ(shared.block_convolution(), block_convolution);
        std::vector<double> x[2] = {a, b}, y[2] = {a, b};
        WorkerPool pool(2);
        for (size_t i = 0; i < a.size(); i += 8192) {
            const size_t n = std::min<size_t>(8192, a.size() - i);
            for (int ch = 0; ch < 2; ++ch)
                serial.run(x[ch].data() + i, n, ch);
            // Each task touches one channel only, its own samples and its own state in the filter.
            // The lambda reads i and n by reference, so for_each must have finished its tasks
            // before the loop goes on.
            pool.for_each(2, [&](int ch) { shared.run(y[ch].data() + i, n, ch); });
        }
        EXPECT_EQ(y[0], x[0]) << block_convolution;
        EXPECT_EQ(y[1], x[1]) << block_convolution;
    }
}

TEST_F(FirRuntime, SegmentsSharedAmongThreadsGiveTheOutputsOfOneThread)
{
    // a block's transform segments on several threads, against the channels one after another:
    // blocks of the full size and odd ones (the ring wraps inside some), and a NaN whose
    // segment falls back on the direct form
    for (int channels : {1, 2}) {
        for (uint32_t len : {255u, 1023u, 4095u}) {
            const size_t block_frames = 16384;
            std::vector<std::vector<double>> in;
            for (int ch = 0; ch < channels; ++ch)
                in.push_back(noise(100000, 30 + ch));
            in[0][40001] = std::nan("");
            for (int threads : {2, 3, 8}) {
                FirFilter serial = design(kFilterLowPass, len, -90.0, 3000, 0, block_frames, channels, true);
                FirFilter shared = design(kFilterLowPass, len, -90.0, 3000, 0, block_frames, channels, true);
                ASSERT_TRUE(shared.block_convolution());
                WorkerPool pool(threads);
                ChannelBuffers buf;
                buf.allocate(block_frames, channels);
                std::vector<std::vector<double>> x = in, y = in;
                // One round of the sizes covers 55182 samples, and the second ends with the 1981
                // that remain of the 100000. The NaN at 40001 falls in the third block, a full
                // one.
                const size_t sizes[] = {block_frames, 9999, block_frames, 70, 12345};
                for (size_t i = 0, k = 0; i < in[0].size(); ++k) {
                    const size_t n = std::min(sizes[k % 5], in[0].size() - i);
                    for (int ch = 0; ch < channels; ++ch) {
                        serial.run(x[ch].data() + i, n, ch);
                        std::copy_n(y[ch].data() + i, n, buf.ch(ch));
                    }
                    // This overload takes the channels of one block together from the buffer and
                    // filters them there, hence the copies into buf before and out of it after.
                    shared.run(buf, n, channels, &pool);
                    for (int ch = 0; ch < channels; ++ch)
                        std::copy_n(buf.ch(ch), n, y[ch].data() + i);
                    i += n;
                }
                for (int ch = 0; ch < channels; ++ch)
                    for (size_t i = 0; i < in[0].size(); ++i)
                        ASSERT_TRUE(std::memcmp(&x[ch][i], &y[ch][i], sizeof(double)) == 0)
                            << channels << " channels, len " << len << ", " << threads << " threads, i " << i;
            }
        }
    }
}
