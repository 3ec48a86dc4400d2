#include "dynamics/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "stage/worker_pool.h"

namespace {


// The library measures the integrated loudness and gives the loudness of each 100 ms.
constexpr int kModes = EBUR128_MODE_I;
// A state of one channel for its BS.1770 true peak: the channels' peaks are independent of
// each other, so each can take its own thread.
constexpr int kPeakModes = EBUR128_MODE_TRUE_PEAK;

// The loudness range's short-term loudness: 10 values a second, each of a full 3 s window.
constexpr unsigned kTenthsPerSecond = 10;
constexpr unsigned long long kFirstShortTerm = 30;  // tenths: the window is full
// BS.1770's loudness of a mean square of 1.
constexpr double kLoudnessOffset = -0.691;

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

LoudnessMeter::LoudnessMeter(int channels, unsigned long rate, bool fine_peak)
    : channels_(channels), rate_(rate), fine_peak_(fine_peak), planes_(static_cast<size_t>(channels))
{
    for (int ch = 0; ch < channels; ++ch)
        scanners_.push_back(std::make_unique<TruePeakScanner>(1));
    // the tasks take a block of the scanners' at a time
    chunk_frames_ = scanners_[0]->block_frames();
    frames_.resize(chunk_frames_ * static_cast<size_t>(channels));
    held_frames_.resize(chunk_frames_ * static_cast<size_t>(channels));
    areas_.assign(static_cast<size_t>(channels) * (fine_peak ? 1 : 2), std::vector<double>(chunk_frames_));
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::new_states()
{
    Handle st(ebur128_init(static_cast<unsigned>(channels_), rate_, kModes));
    if (!st)
        return false;
    apply_weights(st.get());
    std::vector<Handle> peaks;
    for (int ch = 0; ch < (fine_peak_ ? 0 : channels_); ++ch) {
        peaks.emplace_back(ebur128_init(1, rate_, kPeakModes));
        if (!peaks.back())
            return false;
    }
    state_ = std::move(st);
    peak_states_ = std::move(peaks);
    return true;
}

void LoudnessMeter::apply_weights(ebur128_state* st) const
{
    // the library weighs its surround channels 1.41, the others 1.0, the unused ones 0
    for (size_t ch = 0; ch < weights_.size() && ch < static_cast<size_t>(channels_); ++ch) {
        const double w = weights_[ch];
        const int type = w == 0.0 ? EBUR128_UNUSED : w > 1.0 ? EBUR128_LEFT_SURROUND : EBUR128_LEFT;
        ebur128_set_channel(st, static_cast<unsigned>(ch), type);
    }
}

void LoudnessMeter::set_channel_weights(const std::vector<double>& weights)
{
    weights_ = weights;
    if (state_)
        apply_weights(state_.get());
}

Status LoudnessMeter::make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter, bool fine_peak)
{
    const std::string failure = "\nLoudness cannot be measured for " + std::to_string(channels) + " channels at " +
                                std::to_string(rate) + " Hz.\n";
    if (channels <= 0)
        return Status::failure(failure);
    try {
        std::unique_ptr<LoudnessMeter> m(new LoudnessMeter(channels, rate, fine_peak));
        if (!m->new_states())
            return Status::failure(failure);
        meter = std::move(m);
    } catch (const std::bad_alloc&) {
        return Status::failure(failure);
    }
    return {};
}

void LoudnessMeter::reset()
{
    if (!fed_)
        return;
    if (!new_states())
        throw std::bad_alloc();
    for (auto& s : scanners_)
        s->reset();
    frames_fed_ = 0;
    held_ = 0;
    tenths_ = 0;
    tenth_energy_.fill(0.0);
    short_term_.clear();
    out_of_memory_ = false;
    fed_ = false;
}

void LoudnessMeter::finish()
{
    if (!fed_)
        return;
    run_held();
    for (auto& s : scanners_)
        s->flush();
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
            // the short-term loudness as the mean energy of the last thirty tenths, each read
            // once (the library's short-term value sums its whole window at every call)
            double lufs = -HUGE_VAL;
            double& energy = tenth_energy_[tenths_ % kFirstShortTerm];
            energy = ebur128_loudness_window(state_.get(), 1000 / kTenthsPerSecond, &lufs) == EBUR128_SUCCESS
                         ? std::pow(10.0, (lufs - kLoudnessOffset) / 10.0)
                         : 0.0;
            ++tenths_;
            if (tenths_ >= kFirstShortTerm) {
                double sum = 0.0;
                for (double e : tenth_energy_)
                    sum += e;
                short_term_.push_back(sum > 0.0 ? kLoudnessOffset + 10.0 * std::log10(sum / kFirstShortTerm) : -HUGE_VAL);
            }
        }
    }
}

const double* LoudnessMeter::plane(const Piece& p, int ch, std::vector<double>& area) const
{
    if (p.planes)
        return p.planes[ch];
    const size_t n = static_cast<size_t>(channels_);
    const double* x = p.interleaved + ch;
    double* y = area.data();
    for (size_t i = 0; i < p.frames; ++i)
        y[i] = x[i * n];
    return y;
}

void LoudnessMeter::run_task(void* piece, int i)
{
    const Piece& p = *static_cast<const Piece*>(piece);
    LoudnessMeter& m = *p.meter;
    const int peaks = static_cast<int>(m.peak_states_.size());
    if (i == peaks + m.channels_) {
        // the short-term values grow with the input; a task must not throw on a helper thread
        try {
            m.add_to_library(p.interleaved, p.frames);
        } catch (const std::bad_alloc&) {
            m.out_of_memory_ = true;
        }
        return;
    }
    const int ch = i < peaks ? i : i - peaks;
    const double* x = m.plane(p, ch, m.areas_[static_cast<size_t>(i)]);
    if (i < peaks)
        ebur128_add_frames_double(m.peak_states_[static_cast<size_t>(ch)].get(), x, p.frames);
    else
        m.scanners_[static_cast<size_t>(ch)]->process(&x, p.frames);
}

void LoudnessMeter::run_piece(Piece p)
{
    if (pool_)
        pool_->run(tasks(), &LoudnessMeter::run_task, &p);
    else
        for (int i = 0; i < tasks(); ++i)
            run_task(&p, i);
    if (out_of_memory_)
        throw std::bad_alloc();
}

void LoudnessMeter::run_held()
{
    if (held_ > 0)
        run_piece({this, held_frames_.data(), nullptr, held_});
    held_ = 0;
}

void LoudnessMeter::add_interleaved(const double* x, size_t frames)
{
    if (frames == 0)
        return;
    fed_ = true;
    // whole blocks of the scanners' for the tasks
    const size_t n = static_cast<size_t>(channels_);
    while (frames > 0) {
        const size_t count = std::min(chunk_frames_ - held_, frames);
        std::copy(x, x + count * n, held_frames_.data() + held_ * n);
        held_ += count;
        x += count * n;
        frames -= count;
        if (held_ == chunk_frames_)
            run_held();
    }
}

void LoudnessMeter::add(const ChannelBuffers& buf, size_t frames, int channels)
{
    if (frames == 0)
        return;
    fed_ = true;
    run_held();
    const size_t n = static_cast<size_t>(channels);
    for (size_t at = 0; at < frames; at += chunk_frames_) {
        const size_t count = std::min(chunk_frames_, frames - at);
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = buf.ch(ch) + at;
            double* y = frames_.data() + ch;
            for (size_t i = 0; i < count; ++i)
                y[i * n] = x[i];
            planes_[static_cast<size_t>(ch)] = x;
        }
        run_piece({this, frames_.data(), planes_.data(), count});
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
    double peak = 0.0;
    for (const auto& s : scanners_)
        peak = std::max(peak, s->peak());
    return peak_db(peak);
}

double LoudnessMeter::bs1770_peak_db() const
{
    double peak = 0.0;
    for (const Handle& st : peak_states_) {
        double p = 0.0;
        if (ebur128_true_peak(st.get(), 0, &p) == EBUR128_SUCCESS)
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
