#include <gtest/gtest.h>

#include <vector>

#include "filters/fft_convolution.h"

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
    FftConvolution fc;
    fft_conv_prepare(fc, h.data(), len, 512);
    EXPECT_EQ(fc.segment, 412u);

    // a window of 3000 outputs with one impulse at 1000: output i sees it at lag i - 1000
    const size_t count = 3000;
    std::vector<double> w(count + len - 1, 0.0), y(count, -1.0);
    w[1000 + len - 1] = 2.0;
    fft_conv_run(fc, h.data(), w.data(), y.data(), count);
    for (size_t i = 0; i < count; ++i) {
        const double want = i >= 1000 && i < 1000 + len ? 2.0 * h[i - 1000] : 0.0;
        ASSERT_NEAR(y[i], want, 1e-15) << i;
    }
    fft_conv_free(fc);
    EXPECT_EQ(fc.n, 0u);
}
