#include "filters/resampler_family.h"

#include <cstdio>
#include <utility>

namespace {

using S = FilterSettings;

// 147 x 8191: as many taps per branch as the other FIR options allow
constexpr double kMaxTaps = 1204077;

const OptionRow kRows[] = {
    {.word = "-rsmp", .sets = {set<&S::rsmp, 1>}, .usage = ": re-sampling"},
    {.word = "-rsmp_detail",
     .sets = {set<&S::rsmp, 1>},
     .args = {integer<&S::rsmp_tap>(4, kMaxTaps).defaults_to(32767),
              real<&S::rsmp_db>(-200.0, -20.0).defaults_to(-150.0), integer<&S::rsmp_freq>(0).defaults_to(21200)},
     .usage = "tap db f : re-sampling"},
};

Status make_resampler(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    if (!s.rsmp)
        return {};
    const ResamplerDesign design = {.in_rate = s.rsmp_in_rate,
                                    .freq = s.rsmp_freq,
                                    .db = s.rsmp_db,
                                    .taps = s.rsmp_tap,
                                    .up = s.rsmp_up,
                                    .down = s.rsmp_down};
    Resampler resampler;
    Status made = Resampler::create(design, setup.block_frames, setup.in.channels, resampler, c.run.threads);
    if (made)
        stage = std::make_unique<ResamplerStage>(std::move(resampler));
    return made;
}

// The resampler takes 48000 Hz and makes 44100 Hz.
Status resampler_format(const Config& c, StreamFormat& f)
{
    const FilterSettings& s = c.settings;
    if (!s.rsmp)
        return {};
    if (f.rate != s.rsmp_in_rate)
        return Status::failure("\n-rsmp: Input frequency must be 48000 hz.\n");
    f.rate = s.rsmp_out_rate;
    return {};
}

}  // namespace

const StageFamily kResamplerFamily = {
    .name = "resampler",
    .options = kRows,
    .derive = derive_resampler,
    .report = report_resampler,
    .format = resampler_format,
    .make = make_resampler,
};

void derive_resampler(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.rsmp && !rsmp_factors(s.rsmp_in_rate, s.rsmp_out_rate, s.rsmp_up, s.rsmp_down))
        s.rsmp = 0;  // not reached: the setup phase has checked the rates
}

Status report_resampler(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.rsmp)
        return {};
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "re-sampling: ");
    std::fprintf(stderr, "%d hz -> %d hz\n", static_cast<int>(s.rsmp_in_rate), static_cast<int>(s.rsmp_out_rate));
    std::fprintf(stderr, "length = %d, ", static_cast<int>(s.rsmp_tap));
    std::fprintf(stderr, "loss = %6.3lf db, ", s.rsmp_db);
    std::fprintf(stderr, "cut off = %d hz, ", static_cast<int>(s.rsmp_freq));
    std::fprintf(stderr, "up to %d hz\n", static_cast<int>(s.rsmp_up * s.rsmp_in_rate));
    return {};
}

void ResamplerStage::process(Block& b)
{
    b.frames = resampler_.run(b.buf.pointers(), b.frames, b.spare.pointers(), b.pool);
}

size_t ResamplerStage::drain(ChannelBuffers& buf, int)
{
    return resampler_.drain(buf.pointers(), buf.capacity);
}
