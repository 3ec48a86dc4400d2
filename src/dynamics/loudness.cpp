#include "dynamics/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Frames interleaved at a time for the library.
constexpr size_t kChunkFrames = 4096;

constexpr int kModes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;

}  // namespace

void LoudnessMeter::Release::operator()(ebur128_state* st) const
{
    if (st)
        ebur128_destroy(&st);
}

LoudnessMeter::LoudnessMeter(Handle state, int channels, unsigned long rate)
    : state_(std::move(state)), channels_(channels), rate_(rate),
      frames_(kChunkFrames * static_cast<size_t>(channels))
{
}

Status LoudnessMeter::make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter)
{
    Handle st(ebur128_init(static_cast<unsigned>(channels), rate, kModes));
    if (!st)
        return Status::failure("\nLoudness cannot be measured for " + std::to_string(channels) + " channels at " +
                               std::to_string(rate) + " Hz.\n");
    meter.reset(new LoudnessMeter(std::move(st), channels, rate));
    return {};
}

void LoudnessMeter::reset()
{
    if (!fed_)
        return;
    Handle st(ebur128_init(static_cast<unsigned>(channels_), rate_, kModes));
    if (!st)
        throw std::bad_alloc();
    state_ = std::move(st);
    fed_ = false;
}

void LoudnessMeter::add_interleaved(const double* x, size_t frames)
{
    if (frames == 0)
        return;
    fed_ = true;
    ebur128_add_frames_double(state_.get(), x, frames);
}

void LoudnessMeter::add(const ChannelBuffers& buf, size_t frames, int channels)
{
    const size_t n = static_cast<size_t>(channels);
    for (size_t at = 0; at < frames; at += kChunkFrames) {
        const size_t count = std::min(kChunkFrames, frames - at);
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = buf.ch(ch) + at;
            double* y = frames_.data() + ch;
            for (size_t i = 0; i < count; ++i)
                y[i * n] = x[i];
        }
        add_interleaved(frames_.data(), count);
    }
}

double LoudnessMeter::integrated() const
{
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(state_.get(), &lufs) != EBUR128_SUCCESS || !(lufs > -HUGE_VAL))
        return -HUGE_VAL;
    return lufs;
}

double LoudnessMeter::range() const
{
    double lu = 0.0;
    if (ebur128_loudness_range(state_.get(), &lu) != EBUR128_SUCCESS || !std::isfinite(lu))
        return 0.0;
    return lu;
}

double LoudnessMeter::true_peak_db() const
{
    double peak = 0.0;
    for (int ch = 0; ch < channels_; ++ch) {
        double p = 0.0;
        if (ebur128_true_peak(state_.get(), static_cast<unsigned>(ch), &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

void print_loudness_line(const LoudnessMeter& meter)
{
    std::fprintf(stderr, "loudness: I = %.2lf LUFS, LRA = %.2lf LU, true peak = %.2lf dBTP\n", meter.integrated(),
                 meter.range(), meter.true_peak_db());
}
