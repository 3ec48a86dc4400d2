#include "dynamics/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace {

// Frames interleaved (or deinterleaved) at a time.
constexpr size_t kChunkFrames = 4096;

// The library measures the integrated loudness and gives the short-term loudness of the last
// 3 s; the BS.1770 true peak where the meter takes it.
constexpr int kModes = EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK;
constexpr int kFineModes = EBUR128_MODE_I | EBUR128_MODE_S;

// The loudness range's short-term loudness: 10 values a second, each of a full 3 s window.
constexpr unsigned kTenthsPerSecond = 10;
constexpr unsigned long long kFirstShortTerm = 30;  // tenths: the window is full

// The loudness range's gates (EBU Tech 3342) and percentiles.
constexpr double kAbsoluteGate = -70.0;  // LUFS
constexpr double kRelativeGate = -20.0;  // LU below the mean of the values over the absolute gate
constexpr double kLowPercentile = 0.10;
constexpr double kHighPercentile = 0.95;

double peak_db(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

}  // namespace

void LoudnessMeter::Release::operator()(ebur128_state* st) const
{
    if (st)
        ebur128_destroy(&st);
}

LoudnessMeter::LoudnessMeter(Handle state, int channels, unsigned long rate, bool fine_peak)
    : state_(std::move(state)), scanner_(channels), channels_(channels), rate_(rate), fine_peak_(fine_peak),
      frames_(kChunkFrames * static_cast<size_t>(channels)), planes_(static_cast<size_t>(channels))
{
}

LoudnessMeter::~LoudnessMeter() = default;

LoudnessMeter::Handle LoudnessMeter::new_state(int channels, unsigned long rate, bool fine_peak)
{
    return Handle(ebur128_init(static_cast<unsigned>(channels), rate, fine_peak ? kFineModes : kModes));
}

Status LoudnessMeter::make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter, bool fine_peak)
{
    const std::string failure = "\nLoudness cannot be measured for " + std::to_string(channels) + " channels at " +
                                std::to_string(rate) + " Hz.\n";
    Handle st = channels > 0 ? new_state(channels, rate, fine_peak) : Handle();
    if (!st)
        return Status::failure(failure);
    try {
        meter.reset(new LoudnessMeter(std::move(st), channels, rate, fine_peak));
    } catch (const std::bad_alloc&) {
        return Status::failure(failure);
    }
    return {};
}

void LoudnessMeter::reset()
{
    if (!fed_)
        return;
    Handle st = new_state(channels_, rate_, fine_peak_);
    if (!st)
        throw std::bad_alloc();
    state_ = std::move(st);
    scanner_.reset();
    frames_fed_ = 0;
    tenths_ = 0;
    short_term_.clear();
    fed_ = false;
}

void LoudnessMeter::finish()
{
    if (fed_)
        scanner_.flush();
}

unsigned long long LoudnessMeter::tenth_end(unsigned long long k) const
{
    return k * rate_ / kTenthsPerSecond;
}

void LoudnessMeter::add_to_library(const double* x, size_t frames)
{
    const size_t n = static_cast<size_t>(channels_);
    while (frames > 0) {
        const unsigned long long end = tenth_end(tenths_ + 1);
        const size_t piece = static_cast<size_t>(std::min<unsigned long long>(frames, end - frames_fed_));
        ebur128_add_frames_double(state_.get(), x, piece);
        frames_fed_ += piece;
        x += piece * n;
        frames -= piece;
        if (frames_fed_ == end) {
            ++tenths_;
            double lufs = -HUGE_VAL;
            if (tenths_ >= kFirstShortTerm && ebur128_loudness_shortterm(state_.get(), &lufs) == EBUR128_SUCCESS)
                short_term_.push_back(lufs);
        }
    }
}

void LoudnessMeter::add_interleaved(const double* x, size_t frames)
{
    if (frames == 0)
        return;
    fed_ = true;
    add_to_library(x, frames);
    const size_t n = static_cast<size_t>(channels_);
    const double** p = planes_.data();
    for (size_t at = 0; at < frames; at += kChunkFrames) {
        const size_t count = std::min(kChunkFrames, frames - at);
        for (size_t ch = 0; ch < n; ++ch) {
            double* y = frames_.data() + ch * kChunkFrames;
            const double* s = x + at * n + ch;
            for (size_t i = 0; i < count; ++i)
                y[i] = s[i * n];
            p[ch] = y;
        }
        scanner_.process(p, count);
    }
}

void LoudnessMeter::add(const ChannelBuffers& buf, size_t frames, int channels)
{
    if (frames == 0)
        return;
    fed_ = true;
    const size_t n = static_cast<size_t>(channels);
    for (size_t at = 0; at < frames; at += kChunkFrames) {
        const size_t count = std::min(kChunkFrames, frames - at);
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = buf.ch(ch) + at;
            double* y = frames_.data() + ch;
            for (size_t i = 0; i < count; ++i)
                y[i * n] = x[i];
        }
        add_to_library(frames_.data(), count);
    }
    for (int ch = 0; ch < channels_; ++ch)
        planes_[static_cast<size_t>(ch)] = buf.ch(ch);
    scanner_.process(planes_.data(), frames);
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
    std::vector<double> v;
    v.reserve(short_term_.size());
    double energy = 0.0;
    for (double l : short_term_)
        if (l > kAbsoluteGate) {
            v.push_back(l);
            energy += std::pow(10.0, l / 10.0);
        }
    if (v.empty())
        return 0.0;
    const double gate = 10.0 * std::log10(energy / static_cast<double>(v.size())) + kRelativeGate;
    v.erase(std::remove_if(v.begin(), v.end(), [gate](double l) { return l < gate; }), v.end());
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    // the p-th percentile: the largest value with no more than p of all at or below it
    const auto at = [&v](double p) {
        const size_t k = static_cast<size_t>(std::floor(p * static_cast<double>(v.size())));
        return v[k > 0 ? k - 1 : 0];
    };
    const double lu = at(kHighPercentile) - at(kLowPercentile);
    return std::isfinite(lu) ? lu : 0.0;
}

double LoudnessMeter::true_peak_db() const
{
    return scanner_.peak_db();
}

double LoudnessMeter::bs1770_peak_db() const
{
    double peak = 0.0;
    if (fine_peak_)
        return -HUGE_VAL;
    for (int ch = 0; ch < channels_; ++ch) {
        double p = 0.0;
        if (ebur128_true_peak(state_.get(), static_cast<unsigned>(ch), &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    return peak_db(peak);
}

void print_loudness_line(const LoudnessMeter& meter, std::FILE* to)
{
    if (meter.has_bs1770_peak())
        std::fprintf(to, "loudness: I = %.2lf LUFS, LRA = %.2lf LU, true peak = %.2lf dBTP (BS.1770: %.2lf)\n",
                     meter.integrated(), meter.range(), meter.true_peak_db(), meter.bs1770_peak_db());
    else
        std::fprintf(to, "loudness: I = %.2lf LUFS, LRA = %.2lf LU, true peak = %.2lf dBTP\n", meter.integrated(),
                     meter.range(), meter.true_peak_db());
}
