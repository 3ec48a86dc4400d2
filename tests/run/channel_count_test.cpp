// The stages on more than two channels: every stage treats a third channel as it treats the
// first, and the first two come out as in a stereo run. Files of more than two channels are
// refused at the header, so these run the stages themselves.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/level_family.h"
#include "dynamics/subband_gate_family.h"
#include "dynamics/true_peak_limiter.h"
#include "filters/fir_family.h"
#include "filters/iir_family.h"
#include "filters/rate_family.h"
#include "filters/resampler_family.h"
#include "test_support.h"

namespace {

constexpr size_t kBlock = 256;
constexpr int kBlocks = 6;

// Channel 0 and channel 2 carry the same signal, channel 1 another one (each noise about a DC
// offset, so that every stage has something to change).
std::vector<double> signal(unsigned seed, double dc, size_t frames = kBlock * kBlocks)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.6, 0.6);
    std::vector<double> x(frames);
    for (double& v : x)
        v = dc + noise(rng);
    return x;
}

// The stage of `family` for `channels` channels at `in_rate` Hz, 64-bit float samples in and
// out (full scale 1) unless the options ask for another output depth, with the settings of
// `options`; the output at `out_rate` Hz.
std::unique_ptr<Stage> stage_for(const StageFamily& family, const std::vector<const char*>& options, int channels,
                                 unsigned in_rate, unsigned out_rate, void (*also)(FilterSettings&))
{
    Config c;
    EXPECT_TRUE(tk::parse_options(options, c));
    if (also)
        also(c.settings);
    set_wave_format(c.input, static_cast<unsigned>(channels), in_rate, 64, 3);
    // an output depth asked for (the dither's 16 bits), else the input's
    const unsigned bits = c.settings.bits != 0 ? static_cast<unsigned>(c.settings.bits) : 64;
    set_wave_format(c.output, static_cast<unsigned>(channels), out_rate, bits, bits == 64 ? 3 : 1);
    if (c.settings.rsmp) {
        c.settings.rsmp_in_rate = in_rate;
        c.settings.rsmp_out_rate = out_rate;
    }
    c.settings.rate_in = in_rate;
    if (family.derive)
        family.derive(c);
    std::unique_ptr<Stage> stage;
    // the stage's input: the input's rate and channels, the output's samples for the dither
    StreamFormat in = stream_format_of(c.input);
    in.bits = c.output.bits_per_sample;
    in.tag = effective_tag(c.output);
    const Status made = family.make(StageSetup{c, kBlock, 1, in}, stage);
    EXPECT_TRUE(made.ok()) << made.message();
    return stage;
}

// The stage's output of each channel over all blocks.
std::vector<std::vector<double>> run(Stage& stage, int channels)
{
    const std::vector<double> in[3] = {signal(1, 0.1), signal(2, -0.2), signal(1, 0.1)};
    std::vector<std::vector<double>> out(static_cast<size_t>(channels));
    ChannelBuffers buf, spare;
    buf.allocate(2 * kBlock, channels);
    spare.allocate(2 * kBlock, channels);
    const BlockContext ctx;
    stage.reset();
    for (int k = 0; k < kBlocks; ++k) {
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(in[ch].begin() + k * kBlock, kBlock, buf.ch(ch));
        Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = kBlock, .channels = channels};
        stage.process(b);
        // a stage that writes apart from its input leaves its output in the spare buffer
        const ChannelBuffers& made = stage.writes_spare() ? spare : buf;
        for (int ch = 0; ch < channels; ++ch)
            out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), made.ch(ch), made.ch(ch) + b.frames);
    }
    for (size_t made; (made = stage.drain(buf, channels)) != 0;)
        for (int ch = 0; ch < channels; ++ch)
            out[static_cast<size_t>(ch)].insert(out[static_cast<size_t>(ch)].end(), buf.ch(ch), buf.ch(ch) + made);
    return out;
}

}  // namespace

TEST(ChannelCount, EveryStageTreatsAThirdChannelAsTheFirst)
{
    struct Case {
        const char* what;
        const StageFamily* family;
        std::vector<const char*> options;
        unsigned in_rate = 44100, out_rate = 44100;
        bool third_as_first = true;  // false where each channel draws random numbers of its own
        void (*also)(FilterSettings&) = nullptr;  // settings the options do not reach
    };
    // the third channel's entries of the per-channel settings, as the first channel's
    auto third_offset = [](FilterSettings& s) { s.ofs.push_back(s.ofs[0]); };
    auto third_balance = [](FilterSettings& s) { s.balance.push_back(s.balance[0]); };
    const Case cases[] = {
        {"DC offset", &kDcOffsetFamily, {"-ofs", "0.25", "-0.5"}, 44100, 44100, true, third_offset},
        {"balance", &kBalanceFamily, {"-balance", "0.5", "1.5"}, 44100, 44100, true, third_balance},
        {"auto DC offset", &kAutoDcOffsetFamily, {"-autoofs", "1"}},
        {"phase inversion", &kPhaseInversionFamily, {"-phinv"}},
        {"volume", &kVolumeFamily, {"-vol", "0.7"}},
        {"FIR filter and equaliser", &kFirFamily, {"-fir_lpf", "3000", "-fir_eq3", "6", "0", "-6"}},
        {"IIR filter", &kIirFamily, {"-iir_bpf", "3000", "300"}},
        {"IIR equaliser", &kIirEqFamily, {"-sveq_l", "200", "6", "-sveq_h", "8000", "-4", "-pkeq", "1000", "3", "2"}},
        {"emphasis", &kIirEqFamily, {"-emp"}},
        {"compressor", &kCompressorFamily, {"-comp", "4", "-20", "5", "100", "8"}},
        {"subband gate", &kSubbandGateFamily, {"-ngate_sb", "-20", "10", "100", "0"}},
        {"resampler", &kResamplerFamily, {"-rsmp_detail", "255", "-100", "21000"}, 48000, 44100},
        {"rate converter", &kRateFamily, {"-rate", "32000"}, 44100, 32000},
        {"dither", &kDitherFamily, {"-dither", "1", "-dither_seed", "5", "-bit16"}, 44100, 44100, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<Stage> three = stage_for(*k.family, k.options, 3, k.in_rate, k.out_rate, k.also);
        std::unique_ptr<Stage> two = stage_for(*k.family, k.options, 2, k.in_rate, k.out_rate, k.also);
        ASSERT_NE(three, nullptr);
        ASSERT_NE(two, nullptr);
        const std::vector<std::vector<double>> y = run(*three, 3), stereo = run(*two, 2);
        ASSERT_FALSE(y[0].empty());
        EXPECT_NE(y[0], signal(1, 0.1)) << "the stage changes the samples";
        if (k.third_as_first) {
            EXPECT_EQ(y[2], y[0]);
            EXPECT_EQ(y[0], stereo[0]);
            EXPECT_EQ(y[1], stereo[1]);
        } else {
            // the channels draw in turn, block by block: the first block is that of stereo
            EXPECT_NE(y[2], y[0]);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(std::vector<double>(y[ch].begin(), y[ch].begin() + kBlock),
                          std::vector<double>(stereo[ch].begin(), stereo[ch].begin() + kBlock));
        }
    }
}

TEST(ChannelCount, TruePeakLimiterLinksEveryChannel)
{
    // one gain for all channels, set by the loudest: a third channel like the first comes out
    // like it, and the first two as in stereo; a third channel that alone goes over the ceiling
    // lowers the others too
    const double rate = 48000;
    const size_t block = 4096, n = 4 * block;
    std::vector<double> a = signal(3, 0.0, n), b = signal(4, 0.0, n);
    for (size_t i = 0; i < n; ++i) {
        b[i] *= 0.3;  // well below the ceiling
        if (i % 97 == 0)
            a[i] = 1.5;  // peaks over it
    }
    for (bool third_loud : {false, true}) {
        SCOPED_TRACE(third_loud ? "third channel loudest" : "third channel as the first");
        const std::vector<double>& first = third_loud ? b : a;
        const std::vector<double>* in[3] = {&first, &b, third_loud ? &a : &first};
        std::vector<double> y[3], s[2];
        for (int channels : {3, 2}) {
            TruePeakLimiter lim(channels, rate, block, 0.5, 50.0);
            ChannelBuffers buf;
            buf.allocate(block, channels);
            std::vector<double>* out = channels == 3 ? y : s;
            auto take = [&](size_t made) {
                for (int ch = 0; ch < channels; ++ch)
                    out[ch].insert(out[ch].end(), buf.ch(ch), buf.ch(ch) + made);
            };
            for (size_t at = 0; at < n; at += block) {
                for (int ch = 0; ch < channels; ++ch)
                    std::copy_n(in[ch]->begin() + static_cast<std::ptrdiff_t>(at), block, buf.ch(ch));
                take(lim.process(buf, block, channels));
            }
            for (size_t made; (made = lim.drain(buf, buf.capacity, channels)) != 0;)
                take(made);
            ASSERT_EQ(out[0].size(), n);
            if (channels == 3)
                EXPECT_GT(lim.largest_reduction_db(), 1.0);
            else
                EXPECT_EQ(lim.largest_reduction_db() > 1.0, !third_loud);
        }
        if (third_loud) {
            EXPECT_NE(y[0], s[0]);
            EXPECT_NE(y[1], s[1]);
        } else {
            EXPECT_EQ(y[2], y[0]);
            EXPECT_EQ(y[0], s[0]);
            EXPECT_EQ(y[1], s[1]);
        }
    }
}
