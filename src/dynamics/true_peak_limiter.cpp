#include "dynamics/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

size_t limiter_attack(double rate)
{
    // 2 x attack - 1 >= 2 ms
    return static_cast<size_t>(std::ceil(rate * 0.001)) + 1;
}

double limiter_release_ms(double crest_db)
{
    const double t = std::clamp((crest_db - 10.0) / 10.0, 0.0, 1.0);
    return 200.0 * std::pow(50.0 / 200.0, t);
}

TruePeakLimiter::TruePeakLimiter(int channels, double rate, size_t block_frames, double ceiling, double release_ms)
    : channels_(std::max(channels, 1)), curve_(limiter_attack(rate), std::exp(-1000.0 / (release_ms * rate))),
      ceiling_(ceiling), rate_(rate), block_frames_(std::max<size_t>(block_frames, 1))
{
    for (int ch = 0; ch < channels_; ++ch)
        scanner_.push_back(std::make_unique<TruePeakScanner>(1));
    env_.assign(static_cast<size_t>(channels_), std::vector<double>(block_frames_));
    delay_ = TruePeakScanner::kDelay + curve_.delay();
    size_t ring = 1;
    while (ring < delay_ + 1)
        ring *= 2;
    mask_ = ring - 1;
    ring_.assign(static_cast<size_t>(channels_), std::vector<double>(ring, 0.0));
}

void TruePeakLimiter::set(double ceiling, double release_ms, bool idle)
{
    idle_ = idle;
    ceiling_ = ceiling;
    curve_.set_release(std::exp(-1000.0 / (release_ms * rate_)));
}

void TruePeakLimiter::reset()
{
    for (int ch = 0; ch < channels_; ++ch)
        scanner_[ch]->reset();
    curve_.reset();
    for (std::vector<double>& r : ring_)
        std::fill(r.begin(), r.end(), 0.0);
    fed_ = input_ = out_ = 0;
    least_gain_ = 1.0;
    reduced_ = 0;
}

double TruePeakLimiter::largest_reduction_db() const
{
    return -20.0 * std::log10(least_gain_);
}

size_t TruePeakLimiter::run(ChannelBuffers& buf, size_t at, size_t frames, int channels, WorkerPool* pool)
{
    channels = std::min(channels, channels_);
    // the envelope of the frames fed, then the gain of the frames `delay_` earlier in its place
    double* gain = env_[0].data();
    if (idle_) {
        std::fill(gain, gain + frames, 1.0);
    } else {
        auto scan = [&](int ch) {
            const double* x = buf.ch(ch) + at;
            scanner_[ch]->process(&x, frames, env_[ch].data());
        };
        if (pool && pool->threads() > 1 && channels > 1)
            pool->for_each(channels, scan);
        else
            for (int ch = 0; ch < channels; ++ch)
                scan(ch);
        for (int ch = 1; ch < channels; ++ch)
            for (size_t i = 0; i < frames; ++i)
                gain[i] = std::max(gain[i], env_[ch][i]);
        for (size_t i = 0; i < frames; ++i) {
            const double e = gain[i];
            const double need = e > ceiling_ ? ceiling_ / e : 1.0;
            gain[i] = curve_.push(need);
        }
    }
    // frames before the first have no output: the first `skip` gains are theirs
    const uint64_t first_out = std::max<uint64_t>(fed_, delay_);
    const size_t skip = static_cast<size_t>(std::min<uint64_t>(first_out - fed_, frames));
    const size_t handed = frames - skip;
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch) + at;
        double* ring = ring_[ch].data();
        uint64_t n = fed_;
        size_t p = 0;
        for (size_t i = 0; i < frames; ++i, ++n) {
            ring[n & mask_] = x[i];
            if (i >= skip)
                x[p++] = ring[(n - delay_) & mask_] * gain[i];
        }
    }
    for (size_t i = skip; i < frames; ++i) {
        reduced_ += gain[i] < kReducedGain;
        least_gain_ = std::min(least_gain_, gain[i]);
    }
    fed_ += frames;
    out_ += handed;
    return handed;
}

size_t TruePeakLimiter::process(ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool)
{
    input_ += frames;
    return run(buf, 0, frames, channels, pool);
}

size_t TruePeakLimiter::drain(ChannelBuffers& buf, size_t capacity, int channels)
{
    capacity = std::min(capacity, block_frames_);
    if (input_ == out_ || capacity == 0)
        return 0;
    const uint64_t target = out_ + std::min<uint64_t>(input_ - out_, capacity);
    size_t produced = 0;
    while (out_ < target) {
        // silence that brings the output to the target: the frames owed and what the delay
        // line still lacks of its look-ahead
        const uint64_t lacking = delay_ - std::min<uint64_t>(delay_, fed_ - out_);
        const size_t z = static_cast<size_t>(std::min<uint64_t>(target - out_ + lacking, capacity - produced));
        for (int ch = 0; ch < channels; ++ch)
            std::memset(buf.ch(ch) + produced, 0, z * sizeof(double));
        produced += run(buf, produced, z, channels, nullptr);
    }
    return produced;
}
