#include "dynamics/compressor_family.h"

#include <cstdio>

#include "dynamics/compressor.h"

namespace {

using S = FilterSettings;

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
     .usage = "ratio th atk rel rms : compressor after normalizer"},
};

void print_parameters(double ratio, double threshold, double attack, double release, int32_t rms)
{
    std::fprintf(stderr, "ratio = %4.1lf, threshold = %6.3lf dB\n", ratio, threshold);
    std::fprintf(stderr, "attack = %4.0lf msec, release = %4.0lf msec, RMS = %d\n", attack, release, rms);
}

// The compressor's rings only with -comp, the limiter's always (the normaliser may switch it
// on between the passes).
bool init_compressor(const Config& c, size_t, std::string& error)
{
    const FilterSettings& s = c.settings;
    const int channels = c.output.channels;
    if ((s.comp_on && !comp_init(channels, s.comp_rms, kCompCompressor)) ||
        !comp_init(channels, s.normal_comp_rms, kCompLimiter)) {
        error = "\nNot enough memory for the compressor.\n";
        return false;
    }
    return true;
}

}  // namespace

const StageFamily kCompressorFamily = {
    .name = "compressor and limiter",
    .options = kRows,
    .report = report_compressor,
    .init = init_compressor,
    .reset = comp_reset,
    .free = comp_free,
};

Status report_compressor(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.comp_on) {
        std::fprintf(stderr, "\ncompressor:\n");
        print_parameters(s.comp_ratio, s.comp_threshold, s.comp_attack, s.comp_release, s.comp_rms);
    }
    return {};
}

void report_limiter(const FilterSettings& s)
{
    std::fprintf(stderr, "limiter after normalizer:\n");
    print_parameters(s.normal_comp_ratio, s.normal_comp_threshold, s.normal_comp_attack, s.normal_comp_release,
                     s.normal_comp_rms);
}

void compressor_process(const FilterSettings& s, ChannelBuffers& buf, size_t frames, int channels, uint32_t rate)
{
    if (s.comp_on)
        comp_process(rate, buf, frames, channels, s.comp_threshold, s.comp_ratio, s.comp_attack, s.comp_release,
                     kCompCompressor);
}

void limiter_process(const FilterSettings& s, ChannelBuffers& buf, size_t frames, int channels, uint32_t rate)
{
    if (s.normal_comp_on)
        comp_process(rate, buf, frames, channels, s.normal_comp_threshold, s.normal_comp_ratio, s.normal_comp_attack,
                     s.normal_comp_release, kCompLimiter);
}
