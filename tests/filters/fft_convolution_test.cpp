#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "filters/fft_convolution.h"

static_assert(!std::is_copy_constructible_v<FftArray> && !std::is_copy_constructible_v<RealFft> &&
                  !std::is_copy_constructible_v<FftConvolution>,
              "the owners of FFTW memory and plans are move-only");

TEST(FftConvolution, TransformSizes)
{
    struct Case { size_t length, block, n; } cases[] = {
        {63, 65536, 0},      {95, 65536, 0},       {96, 65536, 1024},   {1023, 65536, 4096},
        {1023, 1024, 2048},  {1023, 1, 2048},      {255, 256, 512},     {8191, 65536, 32768},
        {511, 65536, 4096},  {513, 65536, 4096},
    };
    for (auto& k : cases)
        EXPECT_EQ(fft_size_for(k.length, k.block), k.n) << k.length << " " << k.block;
}

TEST(FftConvolution, ImpulsesGiveTheTapsAsTheDirectFormReadsThem)
{
    // 101 taps, all distinct on each side: an impulse in the window returns tap j at lag j
    const size_t len = 101;
    std::vector<double> h(len);
    for (size_t j = 0; j < len; ++j)
        h[j] = 1.0 / (1.0 + static_cast<double>(std::min(j, len - 1 - j)));
    FftConvolution prepared;
    ASSERT_TRUE(prepared.prepare(h.data(), len, 512));
    EXPECT_EQ(prepared.segment(), 412u);
    // a moved convolution runs with the plans and arrays it took; the source is left empty
    FftConvolution fc = std::move(prepared);
    EXPECT_EQ(prepared.size(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(fc.size(), 512u);

    // a window of 3000 outputs with one impulse at 1000: output i sees it at lag i - 1000
    const size_t count = 3000;
    std::vector<double> w(count + len - 1, 0.0), y(count, -1.0);
    w[1000 + len - 1] = 2.0;
    fc.run(h.data(), w.data(), y.data(), count);
    for (size_t i = 0; i < count; ++i) {
        const double want = i >= 1000 && i < 1000 + len ? 2.0 * h[i - 1000] : 0.0;
        ASSERT_NEAR(y[i], want, 1e-15) << i;
    }
    fc.release();
    EXPECT_EQ(fc.size(), 0u);
    EXPECT_FALSE(fc.prepare(h.data(), len, len));  // no room for one output
    EXPECT_EQ(fc.size(), 0u);
}
