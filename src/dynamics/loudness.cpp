#include "dynamics/loudness.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Frames interleaved at a time for the library.
constexpr size_t kChunkFrames = 4096;

constexpr int kModes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
// The fine peak has the true peak from the upsampler, not from the library.
constexpr int kFineModes = EBUR128_MODE_I | EBUR128_MODE_LRA;

// The fine peak's upsampling factor: at 48 kHz every point of the library's and of a
// 192 kHz reading is among its points.
constexpr unsigned kUpsampling = 8;

}  // namespace

void LoudnessMeter::Release::operator()(ebur128_state* st) const
{
    if (st)
        ebur128_destroy(&st);
}

void LoudnessMeter::Release::operator()(soxr* s) const
{
    soxr_delete(s);
}

LoudnessMeter::LoudnessMeter(Handle state, Upsampler upsampler, int channels, unsigned long rate)
    : state_(std::move(state)), upsampler_(std::move(upsampler)), channels_(channels), rate_(rate),
      frames_(kChunkFrames * static_cast<size_t>(channels))
{
    if (upsampler_)
        upsampled_.resize(kChunkFrames * kUpsampling * static_cast<size_t>(channels));
}

Status LoudnessMeter::make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter, bool fine_peak)
{
    const std::string failure = "\nLoudness cannot be measured for " + std::to_string(channels) + " channels at " +
                                std::to_string(rate) + " Hz.\n";
    Handle st(ebur128_init(static_cast<unsigned>(channels), rate, fine_peak ? kFineModes : kModes));
    if (!st)
        return Status::failure(failure);
    Upsampler up;
    if (fine_peak) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        // linear phase and a flat passband: a peak is neither smeared nor lowered
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE | SOXR_ROLLOFF_NONE);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        up.reset(soxr_create(static_cast<double>(rate), static_cast<double>(rate) * kUpsampling,
                             static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
        if (!up || error)
            return Status::failure(failure);
    }
    meter.reset(new LoudnessMeter(std::move(st), std::move(up), channels, rate));
    return {};
}

void LoudnessMeter::reset()
{
    if (!fed_)
        return;
    Handle st(ebur128_init(static_cast<unsigned>(channels_), rate_, upsampler_ ? kFineModes : kModes));
    if (!st)
        throw std::bad_alloc();
    state_ = std::move(st);
    if (upsampler_)
        soxr_clear(upsampler_.get());
    fine_peak_ = 0.0;
    fed_ = false;
}

void LoudnessMeter::upsample(const double* x, size_t frames)
{
    const size_t room = upsampled_.size() / static_cast<size_t>(channels_);
    bool more = true;
    while (more) {
        size_t used = 0, made = 0;
        if (soxr_process(upsampler_.get(), x, frames, &used, upsampled_.data(), room, &made) != nullptr)
            return;  // only a broken state fails; it has nothing more to give
        for (size_t i = 0; i < made * static_cast<size_t>(channels_); ++i)
            fine_peak_ = std::max(fine_peak_, std::fabs(upsampled_[i]));
        if (x) {
            x += used * static_cast<size_t>(channels_);
            frames -= used;
        }
        // a full output may hold back more; the end gives out until nothing is left
        more = made == room || (x && frames > 0) || (!x && made > 0);
    }
}

void LoudnessMeter::finish()
{
    if (upsampler_ && fed_)
        upsample(nullptr, 0);
}

void LoudnessMeter::add_interleaved(const double* x, size_t frames)
{
    if (frames == 0)
        return;
    fed_ = true;
    ebur128_add_frames_double(state_.get(), x, frames);
    if (upsampler_)
        upsample(x, frames);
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
    if (upsampler_)
        return fine_peak_ > 0.0 ? 20.0 * std::log10(fine_peak_) : -HUGE_VAL;
    double peak = 0.0;
    for (int ch = 0; ch < channels_; ++ch) {
        double p = 0.0;
        if (ebur128_true_peak(state_.get(), static_cast<unsigned>(ch), &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

void print_loudness_line(const LoudnessMeter& meter, std::FILE* to)
{
    std::fprintf(to, "loudness: I = %.2lf LUFS, LRA = %.2lf LU, true peak = %.2lf dBTP\n", meter.integrated(),
                 meter.range(), meter.true_peak_db());
}
