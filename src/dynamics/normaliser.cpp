/*
 * Turns the measurements of a finished pass into linear gains and prints both to stderr. Peak,
 * average and RMS levels go through normal_compute, which works out a gain for each channel and
 * may then merge them into one. Loudness goes through loudness_compute, which ends the meter, lets
 * loudness_gain decide in dB and converts the result. Nothing is kept between calls: the gains
 * live in the caller's vector.
 */
#include "dynamics/normaliser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void normal_print_mode(int mode, double target_db)
{
    if (mode == kNormalPeak)
        std::fprintf(stderr, "normalizer (peak): level = %5.3lf dB\n", target_db);
    else if (mode == kNormalAverage)
        std::fprintf(stderr, "normalizer (average): level = %5.3lf dB\n", target_db);
    else if (mode == kNormalRms)
        std::fprintf(stderr, "normalizer (RMS): level = %5.3lf dB\n", target_db);
}

bool normal_limits(const FilterSettings& settings)
{
    const int mode = settings.normal_mode;
    return mode == kNormalAverage || mode == kNormalRms || (mode == kNormalLoudness && settings.normal_comp_given);
}

void normal_compute(std::vector<double>& gain, bool link, int mode, double target_db, uint64_t frames,
                    const Meter& peaks, const Meter& sums, int follower)
{
    const size_t n = gain.size();
    std::vector<double> peak(n), level(n);
    // For the peak mode the peak is already the level. The other two modes overwrite level below,
    // but the peak lines still need peak.
    for (size_t c = 0; c < n; ++c)
        peak[c] = level[c] = peaks.peak(static_cast<int>(c));
    std::fprintf(stderr, "\rpeak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", 20.0 * std::log10(peak[0]),
                 peak[0], 20.0 * std::log10(peak[1]), peak[1]);

    if (mode == kNormalAverage || mode == kNormalRms) {
        for (size_t c = 0; c < n; ++c) {
            const int ch = static_cast<int>(c);
            const double sum = mode == kNormalAverage ? sums.abs_sum(ch) : sums.sq_sum(ch);
            // an empty pass has level 0
            const double mean = frames ? sum / static_cast<double>(frames) : 0.0;
            level[c] = mode == kNormalAverage ? mean : std::sqrt(mean);
        }
        std::fprintf(stderr, mode == kNormalAverage ? "average: L = %6.3lf dB, R = %6.3lf dB\n"
                                                    : "RMS: L = %6.3lf dB, R = %6.3lf dB\n",
                     20.0 * std::log10(level[0]), 20.0 * std::log10(level[1]));
    }

    // Silence has no gain that reaches the target: it keeps gain 1 (rather than writing
    // 0 x infinity) and leaves the linked gain to the other channels.
    const double g = std::pow(10.0, 0.05 * target_db);
    double common = HUGE_VAL;  // the smallest gain of an audible channel
    for (size_t c = 0; c < n; ++c) {
        // A target of -6 dB makes g about 0.501, so a level of 0.25 gets a gain of about 2.005. A
        // level of 0 divides to infinity, which the next test catches.
        gain[c] = g / level[c];
        if (!std::isfinite(gain[c]))
            gain[c] = 1.0;
        else if (static_cast<int>(c) != follower)
            common = std::fmin(common, gain[c]);
    }
    // Peaks of 0.5 and 0.25 with a target of 0 dB give gains 2 and 4. Linked, both get 2, as 4
    // would take the first to 2.0.
    if (link) {
        if (common == HUGE_VAL)
            common = 1.0;  // no channel is audible
        // the follower's peak, which sets no level, still keeps the gain from taking it past the
        // level of the peak normaliser (where its samples would be cut off)
        const bool follower_caps = mode == kNormalPeak && follower >= 0 && follower < static_cast<int>(n) &&
                                   peak[static_cast<size_t>(follower)] * common > g;
        // With g = 1, a linked gain of 2 and a follower peak of 0.8, the product 1.6 passes the
        // level, so the shared gain drops to 1 / 0.8 = 1.25.
        if (follower_caps)
            common = g / peak[static_cast<size_t>(follower)];
        std::fill(gain.begin(), gain.end(), common);
        std::fprintf(stderr, "gain(stereo link): L = R = %6.3lf\n", common);
        if (follower_caps)
            std::fprintf(stderr, "channel %d (LFE) follows the linked gain, lowered to keep its peak at the level\n",
                         follower + 1);
        else if (follower >= 0)
            std::fprintf(stderr, "channel %d (LFE) follows the linked gain\n", follower + 1);
    } else {
        std::fprintf(stderr, "gain: L = %6.3lf, R = %6.3lf\n", gain[0], gain[1]);
    }
    // In the average and RMS modes these peaks can lie above the target, because a mean level is
    // at most the peak.
    const double out[] = {peak[0] * gain[0], peak[1] * gain[1]};
    std::fprintf(stderr, "peak*gain: L = %6.3lf dB (%6.3lf), R= %6.3lf dB (%6.3lf)\n", 20.0 * std::log10(out[0]),
                 out[0], 20.0 * std::log10(out[1]), out[1]);
}

LoudnessGain loudness_gain(double lufs, double peak_db, double target, double ceiling)
{
    LoudnessGain g;
    // Returning before the subtraction leaves db at 0, which the caller turns into gain 1.
    if (!std::isfinite(lufs)) {
        g.silent = true;
        g.out_lufs = lufs;
        g.out_peak_db = peak_db;
        return g;
    }
    g.db = target - lufs;
    // For -23 LUFS, a peak of -3 dB, target -14 and ceiling -1, the wanted 9 dB would put the peak
    // at 6, above -1.1. The gain becomes 1.9 dB and the output reaches -21.1 LUFS.
    if (peak_db + g.db > ceiling - kTruePeakMargin) {
        g.db = ceiling - kTruePeakMargin - peak_db;
        g.ceiling_binds = true;
    }
    g.out_lufs = lufs + g.db;
    g.out_peak_db = peak_db + g.db;
    return g;
}

void loudness_compute(std::vector<double>& gain, double target, double ceiling, LoudnessMeter& meter)
{
    meter.finish();
    std::fprintf(stderr, "\r");
    print_loudness_line(meter);
    const LoudnessGain g = loudness_gain(meter.integrated(), meter.true_peak_db(), target, ceiling);
    // This also serves the silent case, where 0 dB gives exactly 1, so the gains are stored before
    // the early return.
    std::fill(gain.begin(), gain.end(), std::pow(10.0, g.db / 20.0));
    if (g.silent) {
        std::fprintf(stderr, "loudness: silent or too short to measure, gain stays 1\n");
        return;
    }
    std::fprintf(stderr, "gain(loudness): L = R = %6.3lf (%+.2lf dB)\n", gain[0], g.db);
    if (g.ceiling_binds)
        std::fprintf(stderr, "gain lowered by the true-peak ceiling of %.2lf dBTP: the output reaches %.2lf LUFS\n",
                     ceiling, g.out_lufs);
    std::fprintf(stderr, "output: I = %.2lf LUFS, true peak = %.2lf dBTP\n", g.out_lufs, g.out_peak_db);
}
