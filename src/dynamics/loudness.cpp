#include "dynamics/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "stage/worker_pool.h"

namespace {


// The library measures the integrated loudness and gives the loudness of each 100 ms.
constexpr int kModes = EBUR128_MODE_I;
// A state of one channel for its BS.1770 true peak: the channels' peaks are independent of
// each other, so each can take its own thread.
constexpr int kPeakModes = EBUR128_MODE_TRUE_PEAK;
// Frames before a piece of time that give a peak state the history of its interpolator (49
// taps at four times the rate: 13 frames).
constexpr size_t kHistoryFrames = 64;
// The shortest piece of time a thread takes, and the most pieces a channel's block is cut into.
constexpr size_t kMinPieceFrames = 2048;
constexpr int kMaxPieces = 8;
// A run of the tasks takes the frames of this many blocks of the scanners', over the channels
// (at least a block): long runs cost fewer wake-ups of the threads.
constexpr size_t kRunChannelBlocks = 8;
// The library's loudness of all channels, which cannot be cut, is about an eighth of the work:
// more threads than eight gain nothing. With eight the runs go behind the caller's reading on
// threads of the meter's own; with fewer the caller's thread takes its share of the tasks.
constexpr int kBehindThreads = 8;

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
    : channels_(channels), rate_(rate), fine_peak_(fine_peak)
{
    for (int ch = 0; ch < channels; ++ch)
        scanners_.push_back(std::make_unique<TruePeakScanner>(1));
    // the tasks take whole blocks of the scanners' at a time
    const size_t n = static_cast<size_t>(channels);
    chunk_frames_ = scanners_[0]->block_frames() * std::max<size_t>(1, kRunChannelBlocks / n);
    held_frames_.resize(chunk_frames_ * n);
    run_interleaved_.resize(chunk_frames_ * n);
    planes_.assign(n, std::vector<double>(kHistoryFrames + chunk_frames_));
    held_planes_ = planes_;
    bs1770_.assign(n, 0.0);
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::new_states(int pieces)
{
    Handle st(ebur128_init(static_cast<unsigned>(channels_), rate_, kModes));
    if (!st)
        return false;
    apply_weights(st.get());
    std::vector<PeakPiece> peaks(fine_peak_ ? 0 : static_cast<size_t>(channels_ * pieces));
    for (PeakPiece& p : peaks) {
        p.state.reset(ebur128_init(1, rate_, kPeakModes));
        if (!p.state)
            return false;
        // a channel the loudness does not count skips the library's K-weighting, which only
        // the loudness state's reading needs; its peaks are read all the same
        ebur128_set_channel(p.state.get(), 0, EBUR128_UNUSED);
    }
    state_ = std::move(st);
    peak_pieces_ = std::move(peaks);
    pieces_ = pieces;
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
        if (!m->new_states(1))
            return Status::failure(failure);
        meter = std::move(m);
    } catch (const std::bad_alloc&) {
        return Status::failure(failure);
    }
    return {};
}

void LoudnessMeter::share(WorkerPool* pool)
{
    if (fed_)
        return;
    const int threads = std::min(pool ? pool->threads() : 1, kBehindThreads);
    pool_ = pool;
    own_.reset();
    if (threads >= kBehindThreads) {
        // threads of the meter's own: the caller's pool may be busy while a run goes on
        try {
            own_ = std::make_unique<WorkerPool>(threads);
            pool_ = own_.get();
        } catch (const std::bad_alloc&) {
        }
    }
    // pieces enough for every thread to take a share of the channels' peaks; one thread takes
    // the channels whole
    const int pieces = threads > 1 ? std::clamp((threads + channels_ - 1) / channels_, 1, kMaxPieces) : 1;
    if (pieces != pieces_) {
        // without the memory for the pieces' states the channels stay whole
        try {
            new_states(pieces);
        } catch (const std::bad_alloc&) {
        }
    }
}

void LoudnessMeter::reset()
{
    if (!fed_)
        return;
    if (running_) {
        pool_->wait_posted();
        running_ = false;
    }
    if (!new_states(pieces_))
        throw std::bad_alloc();
    for (auto& s : scanners_)
        s->reset();
    std::fill(bs1770_.begin(), bs1770_.end(), 0.0);
    for (auto& p : planes_)
        std::fill(p.begin(), p.end(), 0.0);
    run_frames_ = 0;
    run_start_ = 0;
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
    wait_run();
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

void LoudnessMeter::run_task(void* meter, int i)
{
    LoudnessMeter& m = *static_cast<LoudnessMeter*>(meter);
    const int channels = m.channels_;
    if (i == 0) {
        // the short-term values grow with the input; a task must not throw on a helper thread
        try {
            m.add_to_library(m.run_interleaved_.data(), m.run_frames_);
        } catch (const std::bad_alloc&) {
            m.out_of_memory_ = true;
        }
        return;
    }
    i -= 1;
    if (i < channels) {
        // the channel's frames through its scanner, which transforms and scans its blocks as
        // they fill
        const double* x = m.planes_[static_cast<size_t>(i)].data() + kHistoryFrames;
        m.scanners_[static_cast<size_t>(i)]->process(&x, m.run_frames_);
        return;
    }
    i -= channels;
    // a piece of the channel's frames for its BS.1770 peak
    const int ch = i / m.run_pieces_, k = i % m.run_pieces_;
    PeakPiece& p = m.peak_pieces_[static_cast<size_t>(ch * m.pieces_ + k)];
    const size_t n = m.run_frames_;
    const size_t from = n * static_cast<size_t>(k) / static_cast<size_t>(m.run_pieces_);
    const size_t to = n * static_cast<size_t>(k + 1) / static_cast<size_t>(m.run_pieces_);
    const double* x = m.planes_[static_cast<size_t>(ch)].data() + kHistoryFrames;
    const unsigned long long start = m.run_start_ + from;
    if (p.next != start) {
        const size_t history = static_cast<size_t>(std::min<unsigned long long>(kHistoryFrames, start));
        ebur128_add_frames_double(p.state.get(), x + from - history, history);
    }
    ebur128_add_frames_double(p.state.get(), x + from, to - from);
    p.next = m.run_start_ + to;
    double peak = 0.0;
    p.peak = ebur128_prev_true_peak(p.state.get(), 0, &peak) == EBUR128_SUCCESS ? peak : 0.0;
}

void LoudnessMeter::run_held()
{
    wait_run();
    const size_t n = held_;
    if (n == 0)
        return;
    held_ = 0;
    std::swap(held_frames_, run_interleaved_);
    // each channel's frames after the last frames of the run before (the history of the
    // BS.1770 interpolator)
    for (size_t ch = 0; ch < planes_.size(); ++ch) {
        std::memcpy(held_planes_[ch].data(), planes_[ch].data() + run_frames_, kHistoryFrames * sizeof(double));
        std::swap(planes_[ch], held_planes_[ch]);
    }
    run_start_ += run_frames_;
    run_frames_ = n;
    run_pieces_ = fine_peak_ ? 0
                             : static_cast<int>(std::clamp<size_t>(n / kMinPieceFrames, 1, static_cast<size_t>(pieces_)));
    running_ = true;
    // the first run starts the threads, the later ones go behind the caller
    if (!own_ || !own_->post(&LoudnessMeter::run_tasks, this)) {
        run_tasks(this);
        wait_run();
    }
}

void LoudnessMeter::run_tasks(void* meter)
{
    LoudnessMeter& m = *static_cast<LoudnessMeter*>(meter);
    const int tasks = 1 + m.channels_ * (1 + m.run_pieces_);
    // taken one by one, the longest first: the loudness, which cannot be cut, sets the pace
    if (m.pool_)
        m.pool_->run_pieces(tasks, [](void* p, int i, int) { run_task(p, i); }, meter);
    else
        for (int i = 0; i < tasks; ++i)
            run_task(meter, i);
}

void LoudnessMeter::wait_run()
{
    if (!running_)
        return;
    if (own_)
        own_->wait_posted();
    running_ = false;
    for (int ch = 0; ch < channels_; ++ch) {
        const size_t c = static_cast<size_t>(ch);
        for (int k = 0; k < run_pieces_; ++k)
            bs1770_[c] = std::max(bs1770_[c], peak_pieces_[static_cast<size_t>(ch * pieces_ + k)].peak);
    }
    if (out_of_memory_)
        throw std::bad_alloc();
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
        // and each channel's frames on their own (while a run goes on)
        for (size_t ch = 0; ch < n; ++ch) {
            double* y = held_planes_[ch].data() + kHistoryFrames + held_;
            for (size_t i = 0; i < count; ++i)
                y[i] = x[i * n + ch];
        }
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
    const size_t n = static_cast<size_t>(channels_);
    const int interleaved = std::min(channels, channels_);
    for (size_t at = 0; at < frames;) {
        const size_t count = std::min(chunk_frames_ - held_, frames - at);
        for (int ch = 0; ch < interleaved; ++ch) {
            const double* x = buf.ch(ch) + at;
            double* y = held_frames_.data() + held_ * n + static_cast<size_t>(ch);
            for (size_t i = 0; i < count; ++i)
                y[i * n] = x[i];
            std::memcpy(held_planes_[static_cast<size_t>(ch)].data() + kHistoryFrames + held_, x, count * sizeof(double));
        }
        held_ += count;
        at += count;
        if (held_ == chunk_frames_)
            run_held();
    }
    // on the caller's threads the frames run at once, beside the caller's other work on them
    if (!own_)
        run_held();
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
    for (double p : bs1770_)
        peak = std::max(peak, p);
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
