#include "filters/resampler_family.h"

#include <cstdio>

#include "filters/resampler.h"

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

bool init_resampler(const Config& c, size_t block_frames, std::string&)
{
    const FilterSettings& s = c.settings;
    if (s.rsmp)
        rsmp_init(s.rsmp_in_rate, s.rsmp_out_rate, s.rsmp_freq, s.rsmp_db, s.rsmp_tap, s.rsmp_up, s.rsmp_down,
                  block_frames, c.output.channels);
    return true;
}

}  // namespace

const StageFamily kResamplerFamily = {
    .name = "resampler",
    .options = kRows,
    .derive = derive_resampler,
    .report = report_resampler,
    .init = init_resampler,
    .reset = rsmp_reset,
    .free = rsmp_free,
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

void rsmp_process(const FilterSettings& settings, ChannelBuffers& buf, int channels, size_t frames,
                  size_t& out_frames)
{
    if (!settings.rsmp)
        return;
    double* x[2] = {buf.ch(0), channels > 1 ? buf.ch(1) : nullptr};
    out_frames = rsmp_run(x, frames);
}

uint64_t rsmp_owed_process(const FilterSettings& settings)
{
    return settings.rsmp ? rsmp_owed() : 0;
}

size_t rsmp_drain_process(const FilterSettings& settings, ChannelBuffers& buf, int channels, size_t capacity)
{
    if (!settings.rsmp)
        return 0;
    double* x[2] = {buf.ch(0), channels > 1 ? buf.ch(1) : nullptr};
    return rsmp_drain(x, capacity);
}
