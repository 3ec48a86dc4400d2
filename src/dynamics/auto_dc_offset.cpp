#include "dynamics/auto_dc_offset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/sample_codec.h"

AutoDcOffset::AutoDcOffset(const WaveFormat& in, int window_sec)
    : in_(in),
      window_(static_cast<double>(in.sample_rate) * static_cast<double>(window_sec)),
      sum_(in.channels, 0.0)
{
}

void AutoDcOffset::reset()
{
    count_ = 0.0;
    std::fill(sum_.begin(), sum_.end(), 0.0);
}

void AutoDcOffset::process(ChannelBuffers& buf, size_t count)
{
    const int channels = static_cast<int>(sum_.size());
    // The test comes before the block is added, so the last measured block may run past the window.
    if (count > 0 && count_ < window_) {
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = buf.ch(ch);
            double s = 0.0;
            for (size_t i = 0; i < count; ++i)
                s += x[i];
            sum_[static_cast<size_t>(ch)] += s;
        }
        // Added once per block, after the channel loop, because the channels share the count. With
        // a window of 44100 and blocks of 30000, two blocks are measured and the count stops at
        // 60000.
        count_ += static_cast<double>(count);
    }

    // A block still being measured is corrected by a mean that already includes it, so early
    // blocks may get differing corrections.
    if (count_ > 0.0) {
        for (int ch = 0; ch < channels; ++ch) {
            const double mean = sum_[static_cast<size_t>(ch)] / count_;
            double* x = buf.ch(ch);
            for (size_t i = 0; i < count; ++i)
                x[i] -= mean;
        }
    }
}

double AutoDcOffset::offset(int ch) const
{
    if (!(count_ > 0.0) || ch < 0 || static_cast<size_t>(ch) >= sum_.size())
        return 0.0;
    return sum_[static_cast<size_t>(ch)] / count_;
}

void AutoDcOffset::print_result() const
{
    const double input_full_scale = full_scale(in_);
    // dB below full scale (infinite for an offset of exactly 0) and the correction applied,
    // in input sample units: L and R (R of mono too), then any further channel by its number
    std::fprintf(stderr, "\nauto DC offset: ");
    const int shown = std::max<int>(2, static_cast<int>(sum_.size()));
    for (int ch = 0; ch < shown; ++ch) {
        const double ofs = offset(ch);
        const double db = -20.0 * std::log10(std::fabs(ofs));
        const double correction = ofs == 0.0 ? 0.0 : -ofs * input_full_scale;
        if (ch < 2)
            std::fprintf(stderr, "%s =  %6.3lf dB (%.2lf)", ch == 0 ? "L" : "R", db, correction);
        else
            std::fprintf(stderr, ", %d =  %6.3lf dB (%.2lf)", ch + 1, db, correction);
        if (ch == 0)
            std::fprintf(stderr, ", ");
    }
    std::fprintf(stderr, "\n");
}
