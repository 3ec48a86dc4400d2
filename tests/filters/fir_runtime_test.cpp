#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <random>
#include <vector>

#include "filters/dot_product.h"
#include "filters/fir_design.h"
#include "filters/fir_runtime.h"

using tk::convolve;
using tk::noise;

namespace {



// Runs x through instance (use, ch) in blocks of `block` samples.
std::vector<double> run_blocks(std::vector<double> x, size_t block, int use = 0, int ch = 0)
{
    for (size_t i = 0; i < x.size(); i += block)
        fir_run(x.data() + i, std::min(block, x.size() - i), use, ch);
    return x;
}

const DotPath kAllPaths[] = {DotPath::plain, DotPath::sse2, DotPath::avx2};

// The direct form unless a test turns the block convolution on.
class FirRuntime : public ::testing::Test {
protected:
    void SetUp() override { fir_set_block_convolution(false); }
    void TearDown() override
    {
        fir_free_all();
        dot_set_path(DotPath::plain);
        fir_set_block_convolution(true);
    }
};

}  // namespace

TEST_F(FirRuntime, RingLengthCoversBlockAndFilter)
{
    struct Case { uint32_t len; size_t block; uint32_t ring; } cases[] = {
        {63, 1024, 2048}, {3, 1024, 2048}, {1, 1024, 1024}, {1023, 16, 2048}, {8191, 1, 8192},
        {63, 65536, 131072}, {63, 0, 64}, {1023, 2, 1024},
    };
    for (auto& k : cases)
        EXPECT_EQ(fir_ring_length(k.len, k.block), k.ring) << k.len << " " << k.block;
    ASSERT_TRUE(fir_alloc(1023, 16, kFirUseEq, 1));
    EXPECT_EQ(fir_ring_length_of(kFirUseEq, 1), 2048u);
    EXPECT_EQ(fir_length_of(kFirUseEq, 1), 1023u);
    EXPECT_FALSE(fir_alloc(63, 16, 3, 0));
    EXPECT_FALSE(fir_alloc(63, 16, 0, 6));
    EXPECT_FALSE(fir_alloc(0, 16, 0, 0));
}

TEST_F(FirRuntime, ImpulseReturnsTheCoefficientsInOrder)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (uint32_t len : {3u, 4u, 63u, 64u, 1023u}) {  // an even design ends with its zero tap
            ASSERT_TRUE(fir_init(kFilterLowPass, len, 44100, -100.0, 3000, 0, 256, kFirUseBand, 1));
            const double* h = fir_coefficients(kFirUseBand, 1);
            std::vector<double> x(len + 40, 0.0);
            x[0] = 1.0;
            x = run_blocks(x, 256, kFirUseBand, 1);
            for (uint32_t i = 0; i < len; ++i)
                ASSERT_DOUBLE_EQ(x[i], h[i]) << "len " << len << " tap " << i;
            for (size_t i = len; i < x.size(); ++i)
                ASSERT_EQ(x[i], 0.0);
        }
    }
}

TEST_F(FirRuntime, ThreeTapWorkedCase)
{
    ASSERT_TRUE(fir_init(kFilterLowPass, 3, 44100, -100.0, 5000, 0, 8, 0, 0));
    const double* h = fir_coefficients(0, 0);
    std::vector<double> x = {0.5, -0.25, 1.0, 0.125, -1.0, 0.75};
    const std::vector<double> in = x;
    fir_run(x.data(), x.size(), 0, 0);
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
            ASSERT_TRUE(fir_init(kFilterBandPass, len, 44100, -90.0, 400, 3000, block_frames, 0, 0));
            const std::vector<double> h(fir_coefficients(0, 0), fir_coefficients(0, 0) + len);
            const std::vector<double> whole = run_blocks(in, in.size());
            const std::vector<double> want = convolve(in, h);
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(whole[i], want[i], 1e-12) << "len " << len << " i " << i;
            for (size_t block : {1u, 2u, 3u, 7u, 16u, 63u, 64u, 1000u}) {
                fir_reset_all();
                const std::vector<double> split = run_blocks(in, block);
                ASSERT_EQ(split, whole) << "path " << static_cast<int>(p) << " len " << len << " block " << block;
            }
            fir_reset_all();
        }
    }
}

TEST_F(FirRuntime, RewindRestoresTheState)
{
    // the filter in front of the silence detector: after feeding delta samples and rewinding
    // by delta, the filter continues as if those samples had never come
    const size_t block_frames = 256;
    const std::vector<double> a = noise(300, 11), extra = noise(block_frames, 12), b = noise(700, 13);
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (uint32_t delta : {0u, 1u, 100u, 256u}) {
            ASSERT_TRUE(fir_init(kFilterHighPass, 511, 44100, -100.0, 300, 0, block_frames, kFirUseNosound, 1));
            // reference: a then b
            std::vector<double> ref = a;
            ref.insert(ref.end(), b.begin(), b.end());
            ref = run_blocks(ref, block_frames, kFirUseNosound, 1);

            // a, then delta samples of something else, rewound, then b
            fir_reset_all();
            run_blocks(a, block_frames, kFirUseNosound, 1);
            std::vector<double> dropped(extra.begin(), extra.begin() + delta);
            const uint32_t before = fir_position_of(kFirUseNosound, 1);
            fir_run(dropped.data(), dropped.size(), kFirUseNosound, 1);
            fir_rewind(delta, kFirUseNosound, 1);
            EXPECT_EQ(fir_position_of(kFirUseNosound, 1), before);
            const std::vector<double> second = run_blocks(b, block_frames, kFirUseNosound, 1);
            for (size_t i = 0; i < b.size(); ++i)
                ASSERT_EQ(second[i], ref[a.size() + i]) << "delta " << delta << " i " << i;
        }
    }
}

TEST_F(FirRuntime, RewindWrapsAroundTheRing)
{
    ASSERT_TRUE(fir_alloc(3, 4, 0, 0));  // ring of 8
    std::vector<double> x(3, 0.0);
    fir_run(x.data(), 3, 0, 0);
    EXPECT_EQ(fir_position_of(0, 0), 3u);
    fir_rewind(5, 0, 0);
    EXPECT_EQ(fir_position_of(0, 0), 6u);
    fir_run(x.data(), 0, 0, 0);  // an empty block keeps the position
    EXPECT_EQ(fir_position_of(0, 0), 6u);
}

TEST_F(FirRuntime, VectorPathsAgreeWithPlainOnLongInput)
{
    const std::vector<double> in = noise(300000, 21);
    for (uint32_t len : {63u, 1023u}) {
        ASSERT_TRUE(fir_init(kFilterLowPass, len, 44100, -100.0, 5000, 0, 4096, 0, 0));
        dot_set_path(DotPath::plain);
        const std::vector<double> plain = run_blocks(in, 4096);
        for (DotPath p : {DotPath::sse2, DotPath::avx2}) {
            if (!dot_set_path(p))
                continue;
            fir_reset_all();
            const std::vector<double> y = run_blocks(in, 4096);
            double worst = 0;
            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max(worst, std::fabs(y[i] - plain[i]));
            EXPECT_LT(worst, 1e-13) << "len " << len << " path " << static_cast<int>(p);
        }
        fir_reset_all();
    }
}

TEST_F(FirRuntime, ResetClearsRingsAndKeepsCoefficients)
{
    ASSERT_TRUE(fir_init(kFilterLowPass, 31, 44100, -100.0, 2000, 0, 64, 1, 0));
    const std::vector<double> h(fir_coefficients(1, 0), fir_coefficients(1, 0) + 31);
    std::vector<double> junk = noise(50, 2);
    fir_run(junk.data(), junk.size(), 1, 0);
    fir_reset_all();
    EXPECT_EQ(fir_position_of(1, 0), 0u);
    std::vector<double> x(31, 0.0);
    x[0] = 1.0;
    fir_run(x.data(), x.size(), 1, 0);
    EXPECT_EQ(x, h);
}

TEST_F(FirRuntime, NonFiniteSamplesLeaveTheWindow)
{
    for (bool blocks : {false, true}) {
        fir_set_block_convolution(blocks);
        for (uint32_t len : {15u, 255u}) {
            ASSERT_TRUE(fir_init(kFilterLowPass, len, 44100, -100.0, 2000, 0, 4096, 0, 0));
            std::vector<double> x = noise(4000, 3);
            x[1003] = std::nan("");
            x[1004] = INFINITY;
            fir_run(x.data(), x.size(), 0, 0);
            for (size_t i = 0; i < x.size(); ++i) {
                if (i >= 1003 && i < 1004 + len)
                    ASSERT_FALSE(std::isfinite(x[i])) << i;
                else
                    ASSERT_TRUE(std::isfinite(x[i])) << "len " << len << " blocks " << blocks << " i " << i;
            }
        }
    }
}

TEST_F(FirRuntime, GrowingAnInstanceAndMissingInstances)
{
    // a second initialisation with a longer filter and longer blocks gets arrays that fit
    ASSERT_TRUE(fir_init(kFilterLowPass, 15, 44100, -100.0, 2000, 0, 16, 0, 1));
    ASSERT_TRUE(fir_init(kFilterLowPass, 1023, 44100, -100.0, 2000, 0, 4096, 0, 1));
    const std::vector<double> h(fir_coefficients(0, 1), fir_coefficients(0, 1) + 1023);
    const std::vector<double> in = noise(9000, 4);
    const std::vector<double> y = run_blocks(in, 4096, 0, 1);
    const std::vector<double> want = convolve(in, h);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-12) << i;

    // an instance that was never set up leaves the samples alone
    std::vector<double> x = {1, 2, 3};
    fir_run(x.data(), 3, 2, 5);
    fir_run(x.data(), 3, 7, 0);
    fir_rewind(2, 7, 0);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));

    fir_free_all();
    EXPECT_EQ(fir_coefficients(0, 1), nullptr);
    EXPECT_EQ(fir_length_of(0, 1), 0u);
    EXPECT_EQ(fir_ring_length_of(0, 1), 0u);
    fir_run(x.data(), 3, 0, 1);
    EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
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
        ASSERT_TRUE(fir_init(kFilterBandStop, k.len, 44100, -80.0, 1000, 4000, k.block_frames, 0, 0));
        fir_set_block_convolution(false);
        const std::vector<double> direct = run_blocks(in, k.block_frames);
        fir_set_block_convolution(true);
        for (size_t block : {k.block_frames, size_t{1000}, size_t{77}, size_t{3}}) {
            fir_reset_all();
            const std::vector<double> y = run_blocks(in, std::min(block, k.block_frames));
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(y[i], direct[i], 1e-13) << "len " << k.len << " block " << block << " i " << i;
        }
        // rewind: 5000 samples, a block of other samples taken back, then the rest
        fir_reset_all();
        std::vector<double> head(in.begin(), in.begin() + 5000), tail(in.begin() + 5000, in.end());
        run_blocks(head, k.block_frames);
        std::vector<double> other = noise(k.block_frames, 9);
        fir_run(other.data(), other.size(), 0, 0);
        fir_rewind(static_cast<uint32_t>(other.size()), 0, 0);
        tail = run_blocks(tail, k.block_frames);
        for (size_t i = 0; i < tail.size(); ++i)
            ASSERT_NEAR(tail[i], direct[5000 + i], 1e-13) << "len " << k.len << " after rewind, i " << i;
    }
}

TEST_F(FirRuntime, BlockConvolutionOfAnEvenLength)
{
    // the filter in front of the silence detector may have an even length: its last tap is idle
    const std::vector<double> in = noise(5000, 10);
    ASSERT_TRUE(fir_init(kFilterLowPass, 600, 44100, -90.0, 3000, 0, 2048, kFirUseNosound, 0));
    const std::vector<double> direct = run_blocks(in, 2048, kFirUseNosound, 0);
    fir_set_block_convolution(true);
    fir_reset_all();
    const std::vector<double> y = run_blocks(in, 2048, kFirUseNosound, 0);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(y[i], direct[i], 1e-13) << i;
}
