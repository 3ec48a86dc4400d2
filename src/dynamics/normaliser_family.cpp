#include "dynamics/normaliser_family.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "dynamics/compressor_family.h"
#include "dynamics/normaliser.h"

namespace {

using S = FilterSettings;

// The three normalisers share the mode and the target: the last one given wins.
const OptionRow kRows[] = {
    {.word = "-normal", .sets = {set<&S::normal_mode, kNormalPeak>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : peak normalizer "},
    {.word = "-normal_avg", .sets = {set<&S::normal_mode, kNormalAverage>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : average normalizer"},
    {.word = "-normal_rms", .sets = {set<&S::normal_mode, kNormalRms>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : RMS normalizer"},
    {.word = "-normal_lufs", .sets = {set<&S::normal_mode, kNormalLoudness>}, .args = {real<&S::normal_db>(-70.0, 0.0)},
     .usage = "lufs : loudness normalizer (integrated loudness)"},
    {.word = "-normal_tp", .args = {real<&S::normal_tp>(-20.0, 0.0).defaults_to(-1.0)},
     .usage = "db : true-peak ceiling of the loudness normalizer (default -1)"},
    {.word = "-normal_nolink", .sets = {set<&S::normal_link, 0>}, .usage = ": no stereo link"},
};

// Loudness is one measure of all channels together: there is no gain of each channel to give.
Status check_normaliser(const Config& c)
{
    if (c.settings.normal_mode == kNormalLoudness && !c.settings.normal_link)
        return Status::failure("\n'-normal_nolink' cannot be used with '-normal_lufs': loudness is measured over the "
                               "channels together.\n");
    return {};
}

Status make_normaliser(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    if (c.settings.normal_mode == kNormalOff)
        return {};
    std::unique_ptr<LoudnessMeter> loudness;
    if (c.settings.normal_mode == kNormalLoudness)
        if (Status s = LoudnessMeter::make(c.output.channels, c.input.sample_rate, loudness, true); !s)
            return s;
    try {
        stage = std::make_unique<NormaliserStage>(c.settings, c.output.channels, c.input.sample_rate,
                                                  std::move(loudness));
    } catch (const std::bad_alloc&) {
        return Status::failure(kCompressorMemoryMessage);
    }
    return {};
}

}  // namespace

const StageFamily kNormaliserFamily = {
    .name = "normalisers",
    .options = kRows,
    .report = check_normaliser,
    .make = make_normaliser,
};

NormaliserStage::NormaliserStage(const FilterSettings& settings, int channels, double rate,
                                 std::unique_ptr<LoudnessMeter> loudness)
    : sums_(channels), loudness_(std::move(loudness)), limiter_params_(limiter_params(settings)), rate_(rate)
{
    if (normal_limits(settings))
        limiter_.emplace(channels, limiter_params_.rms);
}

void NormaliserStage::reset()
{
    sums_.reset();
    if (loudness_)
        loudness_->reset();
    if (limiter_)
        limiter_->reset();
}

void NormaliserStage::process(Block& b)
{
    const int pass_type = b.ctx.normal_mode;
    const int channels = b.channels;
    if (pass_type == kNormalAverage) {
        for (int ch = 0; ch < channels; ++ch)
            sums_.add_abs(b.buf.ch(ch), b.frames, ch);
    } else if (pass_type == kNormalRms) {
        for (int ch = 0; ch < channels; ++ch)
            sums_.add_sq(b.buf.ch(ch), b.frames, ch);
    } else if (pass_type == kNormalLoudness) {
        loudness_->add(b.buf, b.frames, channels);
    } else if (pass_type == kNormalApply) {
        for (int ch = 0; ch < channels; ++ch) {
            double* x = b.buf.ch(ch);
            const double gain = b.ctx.normal_gain[ch];
            for (size_t i = 0; i < b.frames; ++i)
                x[i] *= gain;
        }
        if (limiter_)
            limiter_->process(rate_, b.buf, b.frames, channels, limiter_params_);
    }
}

void normaliser_switch_off(FilterSettings& settings, const char* reason)
{
    if (settings.normal_mode != kNormalOff && !settings.normal_off_reason)
        settings.normal_off_reason = reason;
    settings.normal_mode = kNormalOff;
}

void normaliser_report(const FilterSettings& settings)
{
    if (settings.normal_mode == kNormalOff) {
        if (settings.normal_off_reason)
            std::fprintf(stderr, "\nnormalizer: off (%s)\n", settings.normal_off_reason);
        return;
    }
    std::fprintf(stderr, "\n");
    if (settings.normal_mode == kNormalLoudness)
        std::fprintf(stderr, "normalizer (loudness): level = %5.3lf LUFS, true peak <= %5.3lf dBTP\n",
                     settings.normal_db, settings.normal_tp);
    else
        normal_print_mode(settings.normal_mode, settings.normal_db);
}

void normaliser_measured(const FilterSettings& settings, double gain[2], uint64_t consumed, const WaveFormat& in,
                         const Meter& peaks, NormaliserStage& stage)
{
    const int mode = settings.normal_mode;
    if (mode == kNormalLoudness)
        loudness_compute(gain, settings.normal_db, settings.normal_tp, *stage.loudness());
    else
        normal_compute(gain, settings.normal_link != 0, mode, settings.normal_db, consumed, in, peaks, stage.sums());
    if (normal_limits(settings))
        report_limiter(settings);
}
