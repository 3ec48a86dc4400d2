#include "dynamics/compressor_family.h"

#include <cstdio>
#include <memory>
#include <new>

#include "io/channel_layout.h"

namespace {

using S = FilterSettings;

// The loudness normaliser has no limiter unless one is asked for.
bool note_limiter_given(OptionCursor&, Config& c)
{
    c.settings.normal_comp_given = 1;
    return true;
}

// ratio th atk rel rms, clamped alike for both instances
const OptionRow kRows[] = {
    {.word = "-comp",
     .sets = {set<&S::comp_on, 1>},
     .args = {real<&S::comp_ratio>(1.0, 1000.0), real<&S::comp_threshold>(-192.0, 0.0),
              real<&S::comp_attack>(0.0, 5000.0), real<&S::comp_release>(0.0, 5000.0),
              integer<&S::comp_rms>(0, 10000)},
     .usage = "ratio th atk rel rms : compressor"},
    {.word = "-normal_comp",
     .args = {real<&S::normal_comp_ratio>(1.0, 1000.0).defaults_to(100.0),
              real<&S::normal_comp_threshold>(-192.0, 0.0).defaults_to(-2.0),
              real<&S::normal_comp_attack>(0.0, 5000.0).defaults_to(5.0),
              real<&S::normal_comp_release>(0.0, 5000.0).defaults_to(100.0), integer<&S::normal_comp_rms>(0, 10000)},
     .handler = note_limiter_given,
     .usage = "ratio th atk rel rms : compressor after normalizer"},
};

void print_parameters(const CompParams& p)
{
    std::fprintf(stderr, "ratio = %4.1lf, threshold = %6.3lf dB\n", p.ratio, p.threshold);
    std::fprintf(stderr, "attack = %4.0lf msec, release = %4.0lf msec, RMS = %d\n", p.attack, p.release, p.rms);
}

CompParams compressor_params(const FilterSettings& s)
{
    return {.ratio = s.comp_ratio,
            .threshold = s.comp_threshold,
            .attack = s.comp_attack,
            .release = s.comp_release,
            .rms = s.comp_rms};
}

Status make_compressor(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (!c.settings.comp_on)
        return {};
    try {
        stage = std::make_unique<CompressorStage>(compressor_params(c.settings), setup.in.channels,
                                                  c.input.sample_rate,
                                                  link_follower(setup.in.channels, setup.in.layout));
    } catch (const std::bad_alloc&) {
        return Status::failure(kCompressorMemoryMessage);
    }
    return {};
}

}  // namespace

const char* const kCompressorMemoryMessage = "\nNot enough memory for the compressor.\n";

const StageFamily kCompressorFamily = {
    .name = "compressor and limiter",
    .options = kRows,
    .report = report_compressor,
    .make = make_compressor,
};

Status report_compressor(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.comp_on) {
        std::fprintf(stderr, "\ncompressor:\n");
        print_parameters(compressor_params(s));
    }
    return {};
}

void report_limiter(const FilterSettings& s)
{
    std::fprintf(stderr, "limiter after normalizer:\n");
    print_parameters(limiter_params(s));
}

CompParams limiter_params(const FilterSettings& s)
{
    return {.ratio = s.normal_comp_ratio,
            .threshold = s.normal_comp_threshold,
            .attack = s.normal_comp_attack,
            .release = s.normal_comp_release,
            .rms = s.normal_comp_rms};
}

CompressorStage::CompressorStage(const CompParams& params, int channels, double rate, int follower)
    : params_(params), rate_(rate), comp_(channels, params.rms)
{
    comp_.set_follower(follower);
}

void CompressorStage::process(Block& b)
{
    comp_.process(rate_, b.buf, b.frames, b.channels, params_);
}
