/*
 * Checks a two-stage FIR chain by its impulse response. The taps read back from the built stage
 * are convolved into the expected response, and the chain is then fed an impulse in small blocks.
 * Each output channel must reproduce that response at its own scale, on a fresh chain and again
 * after a reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage/settings.h"
#include "filters/fir_family.h"
#include "run/chain.h"

namespace {

std::vector<double> convolve(const std::vector<double>& x, const std::vector<double>& h)
{
    // At least one input needs a sample: the size is unsigned, so 0 + 0 - 1 would wrap.
    std::vector<double> y(x.size() + h.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t k = 0; k < h.size(); ++k)
            y[i + k] += x[i] * h[k];
    return y;
}

}  // namespace

TEST(ChainFir, BandFilterThenEqualiserOnEveryOutputChannel)
{
    Config c;
    prepare_config(c);
    set_wave_format(c.input, 2, 44100, 64, 3);  // full scale 1.0 in and out
    c.output = c.input;
    c.settings.fir_type = 1;
    c.settings.fir_freq1 = 3000;
    c.settings.fir_length = 31;
    c.settings.fir_eq = 1;
    c.settings.fir_eq_bands = 3;
    c.settings.fir_eq_length = 63;
    c.settings.fir_eq_q = 0.643;
    c.settings.fir_eq_level[0] = 6.0;
    c.settings.fir_eq_level[2] = -6.0;

    const size_t block = 32;
    Chain chain(c);
    ASSERT_TRUE(chain.build(block).ok());
    const FirStage* stage = chain.find<FirStage>();
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(stage->band(), nullptr);
    ASSERT_NE(stage->eq(), nullptr);
    EXPECT_EQ(stage->band()->channels(), 2);
    EXPECT_EQ(stage->eq()->channels(), 2);
    const std::vector<double> band = stage->band()->coefficients();
    const std::vector<double> equ = stage->eq()->coefficients();
    EXPECT_EQ(band, fir_band_taps(c));
    EXPECT_EQ(equ.size(), 63u);
    const std::vector<double> want = convolve(band, equ);  // impulse response of both, 93 samples

    for (int pass = 0; pass < 2; ++pass) {  // the second pass starts from a reset state
        chain.reset();
        // New buffers each pass leave the chain itself as the only carrier of state between
        // passes.
        ChannelBuffers buf, spare;
        buf.allocate(block, 2);
        spare.allocate(block, 2);
        std::vector<double> out[2];
        // Four blocks of 32 give 128 frames, so the 93-sample response crosses block boundaries
        // and ends inside the run.
        for (size_t start = 0; start < 128; start += block) {
            // Only frame 0 of the first block is non-zero; the differing channel scales expose
            // swapped or shared channel history.
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < block; ++i)
                    buf.ch(ch)[i] = start + i == 0 ? (ch == 0 ? 1.0 : -0.5) : 0.0;
            const BlockContext ctx;
            Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = block};
            chain.process(b, nullptr);
            EXPECT_EQ(b.frames, block);
            EXPECT_FALSE(b.split);
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert(out[ch].end(), buf.ch(ch), buf.ch(ch) + block);
        }
        for (size_t i = 0; i < 128; ++i) {
            // Frames 93 to 127 lie past the response and must be silent.
            const double w = i < want.size() ? want[i] : 0.0;
            ASSERT_NEAR(out[0][i], w, 1e-14) << "pass " << pass << " i " << i;
            ASSERT_NEAR(out[1][i], -0.5 * w, 1e-14) << "pass " << pass << " i " << i;
        }
    }
}
