#include "filters/resampler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

constexpr size_t kPiece = 4096;  // input frames taken into the history at a time
// The same when the outputs are shared among threads: a piece's outputs are one share of work,
// which must be large against the cost of waking the threads. The windows of a group of outputs
// stay in the cache whatever the length of the history.
constexpr size_t kSharedPiece = 32768;

// The first double of `store` on a 64-byte boundary (store holds 8 spare doubles).
double* aligned64(std::vector<double>& store)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(store.data());
    return store.data() + (64 - at % 64) % 64 / sizeof(double);
}

// The prototype: a Kaiser low-pass of `taps` taps at in_rate x up.
void design_prototype(uint32_t in_rate, uint32_t up, uint32_t freq, double db, uint32_t taps, std::vector<double>& h)
{
    h.assign(taps, 0.0);
    fir_design(kFilterLowPass, h.data(), taps, static_cast<double>(in_rate) * up, db, freq, freq);
}

// floor(v x up / down) without overflow for any 64-bit v.
uint64_t scale_down(uint64_t v, uint32_t up, uint32_t down)
{
    return v / down * up + v % down * up / down;
}

}  // namespace

bool rsmp_factors(uint32_t in_rate, uint32_t out_rate, uint32_t& up, uint32_t& down)
{
    if (in_rate == 0 || out_rate == 0)
        return false;
    const uint32_t g = std::gcd(in_rate, out_rate);
    up = out_rate / g;
    down = in_rate / g;
    return true;
}

bool rsmp_design_chr(uint32_t in_rate, uint32_t out_rate, uint32_t freq, double db, uint32_t taps,
                     std::vector<double>& h, uint32_t& up)
{
    uint32_t down = 0;
    if (taps == 0 || !rsmp_factors(in_rate, out_rate, up, down))
        return false;
    design_prototype(in_rate, up, freq, db, taps, h);
    return true;
}

// Positions in the history are counted on the padded input axis: input sample i sits at
// i + width - 1, so the window of an output whose newest sample is input q starts at q.
//
// The history holds a window and a piece of input; the windows of the outputs computed together
// stay in the first-level cache.
Status Resampler::create(const ResamplerDesign& d, size_t block_frames, int channels, Resampler& out, int threads)
{
    if (channels < 1 || d.taps == 0 || d.up == 0 || d.down == 0 || d.in_rate == 0)
        return Status::failure("\nThe re-sampler cannot run with these settings.\n");
    Resampler s;
    try {
        std::vector<double> h;
        design_prototype(d.in_rate, d.up, d.freq, d.db, d.taps, h);
        s.n_ = (d.taps + d.up - 1) / d.up;
        s.width_ = (s.n_ + kDotBranchAlign - 1) / kDotBranchAlign * kDotBranchAlign;
        // branches start on cache lines, so no vector load of coefficients spans two
        const size_t size = static_cast<size_t>(d.up) * s.width_;
        s.table_store_.assign(size + 8, 0.0);
        double* table = aligned64(s.table_store_);
        for (uint32_t r = 0; r < d.up; ++r) {
            double* branch = table + static_cast<size_t>(r) * s.width_;
            for (uint32_t j = 0; j < s.n_ && r + static_cast<uint64_t>(d.up) * j < d.taps; ++j)
                branch[s.width_ - 1 - j] = d.up * h[r + d.up * j];
        }
        s.table_ = table;
        s.taps_ = d.taps;
        s.up_ = d.up;
        s.down_ = d.down;

        const size_t group = 4 * static_cast<size_t>(d.up);
        s.schedules_.resize(static_cast<size_t>(std::clamp(threads, 1, kMaxThreads)));
        for (Schedule& q : s.schedules_) {
            for (auto* v : {&q.seq_coef, &q.job_coef})
                v->resize(group);
            for (auto* v : {&q.seq_start, &q.job_start, &q.job_out})
                v->resize(group);
            q.windows.resize(static_cast<size_t>(channels));
            q.outs.resize(static_cast<size_t>(channels));
        }
        // the window before the next output, a piece, and the few inputs whose output waits for
        // the output count that the inputs so far allow
        s.piece_ = std::min(kPiece, 2 * std::max<size_t>(block_frames, 1));
        s.shared_piece_ = s.schedules_.size() > 1 ? std::max(s.piece_, kSharedPiece) : s.piece_;
        s.hist_cap_ = s.width_ - 1 + s.shared_piece_ + d.down / d.up + 2;
        s.hist_.assign(static_cast<size_t>(channels), std::vector<double>(s.hist_cap_, 0.0));
    } catch (const std::bad_alloc&) {
        return Status::failure("\nNot enough memory for the re-sampler.\n");
    } catch (const std::length_error&) {
        return Status::failure("\nNot enough memory for the re-sampler.\n");
    }
    s.reset();
    out = std::move(s);
    return {};
}

// Appends n samples of each channel (zeros when src is null) behind the valid ones.
void Resampler::append(const double* const* src, size_t from, size_t n)
{
    for (size_t c = 0; c < hist_.size(); ++c) {
        double* dst = hist_[c].data() + fill_;
        if (src)
            std::memcpy(dst, src[c] + from, n * sizeof(double));
        else
            std::fill(dst, dst + n, 0.0);
    }
    fill_ += n;
}

// The pieces of the outputs of a piece of input for each thread they may take.
constexpr size_t kPiecesPerTask = 4;

// Computes up to `limit` outputs whose windows are complete into y[c][at ..]; returns how many.
// The outputs go to the engine in groups, which the threads of `pool` share when there is enough
// work; an output's value does not depend on the group it is computed in.
size_t Resampler::produce(double* const* y, size_t at, size_t limit, WorkerPool* pool)
{
    // output k has its newest input at next_q + floor((next_r + k down) / up); its window is
    // complete when that is at most end - width
    const uint64_t end = base_ + fill_;
    if (limit == 0 || next_q_ + width_ > end)
        return 0;
    const uint64_t room = end - width_ - next_q_;
    const uint64_t ready = (room * up_ + up_ - 1 - next_r_) / down_ + 1;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(ready, limit));

    const size_t group = 4 * static_cast<size_t>(up_);
    const size_t groups = (count + group - 1) / group;
    const double work = static_cast<double>(count) * n_ * channels();
    int tasks = pool ? std::min({pool->threads(), static_cast<int>(schedules_.size()), static_cast<int>(std::min<size_t>(groups, kMaxThreads))}) : 1;
    while (tasks > 1 && work / tasks < kSharedChannelWork)
        --tasks;
    if (tasks <= 1) {
        compute(y, at, 0, count, schedules_[0]);
    } else {
        // pieces taken one by one: a thread held up (by another program on its processor)
        // leaves the pieces it has not taken to the others; a few for each of more than two
        // threads (on two, measured, smaller pieces cost more than they save)
        const size_t per_task = tasks > 2 ? kPiecesPerTask : 1;
        const size_t pieces = std::min(groups, static_cast<size_t>(tasks) * per_task);
        pool->for_each_piece(
            static_cast<int>(pieces),
            [&](int k, int t) {
                const size_t g0 = groups * static_cast<size_t>(k) / pieces;
                const size_t g1 = groups * static_cast<size_t>(k + 1) / pieces;
                const size_t first = g0 * group;
                compute(y, at, first, std::min(g1 * group, count) - first, schedules_[static_cast<size_t>(t)]);
            },
            work);
    }
    const uint64_t steps = next_r_ + static_cast<uint64_t>(count) * down_;
    next_q_ += steps / up_;
    next_r_ = static_cast<uint32_t>(steps % up_);
    outputs_ += count;
    return count;
}

void Resampler::compute(double* const* y, size_t at, size_t first, size_t count, Schedule& s) const
{
    const int channels = this->channels();
    const size_t group = s.seq_coef.size();
    for (int c = 0; c < channels; ++c)
        s.windows[static_cast<size_t>(c)] = hist_[static_cast<size_t>(c)].data();
    const uint64_t steps = next_r_ + static_cast<uint64_t>(first) * down_;
    uint64_t q = next_q_ + steps / up_;
    uint32_t r = static_cast<uint32_t>(steps % up_);
    for (size_t done = 0; done < count;) {
        const size_t m = std::min(group, count - done);
        for (size_t k = 0; k < m; ++k) {
            s.seq_coef[k] = table_ + static_cast<size_t>(r) * width_;
            s.seq_start[k] = static_cast<size_t>(q - base_);
            r += down_;
            while (r >= up_) {
                r -= up_;
                ++q;
            }
        }
        size_t j = 0;
        for (size_t lead = 0; lead < up_ && lead < m; ++lead)
            for (size_t k = lead; k < m; k += up_) {
                s.job_coef[j] = s.seq_coef[k];
                s.job_start[j] = s.seq_start[k];
                s.job_out[j] = k;
                ++j;
            }
        for (int c = 0; c < channels; ++c)
            s.outs[static_cast<size_t>(c)] = y[c] + at + first + done;
        // the engine takes the channels two at a time
        for (int c = 0; c < channels; c += 2)
            dot_branch_run(s.job_coef.data(), s.job_start.data(), s.job_out.data(), m, width_, s.windows.data() + c,
                           s.outs.data() + c, std::min(2, channels - c));
        done += m;
    }
}

// Drops the samples that no coming window reaches.
void Resampler::compact()
{
    const uint64_t end = base_ + fill_;
    const uint64_t keep_from = std::min(next_q_, end);
    const size_t drop = static_cast<size_t>(keep_from - base_);
    if (drop == 0)
        return;
    const size_t keep = fill_ - drop;
    for (auto& h : hist_)
        std::memmove(h.data(), h.data() + drop, keep * sizeof(double));
    fill_ = keep;
    base_ = keep_from;
}

void Resampler::reset()
{
    if (channels() == 0)
        return;
    // width - 1 zeros stand for the silence before the first input sample
    fill_ = 0;
    append(nullptr, 0, width_ - 1);
    base_ = 0;
    inputs_ = 0;
    outputs_ = 0;
    const uint32_t delay = (taps_ - 1) / 2;  // centre of the prototype, in high-rate steps
    next_q_ = delay / up_;
    next_r_ = delay % up_;
}

size_t Resampler::run(const double* const* in, size_t count, double* const* out, WorkerPool* pool)
{
    if (channels() == 0)
        return count;
    const size_t piece = pool && pool->threads() > 1 ? shared_piece_ : piece_;
    size_t taken = 0;
    size_t given = 0;
    // Every output has its own newest input sample, so `given` never passes `taken`: outputs
    // into the input's arrays overwrite only inputs already copied into the history. A pass of S inputs ends
    // with floor(S x up / down) outputs, so no more than that many come out before the end,
    // whatever the prototype's delay.
    while (taken < count) {
        const size_t n = std::min({count - taken, hist_cap_ - fill_, piece});
        if (n == 0)
            break;  // cannot happen with the capacity of create; never loop for ever
        append(in, taken, n);
        taken += n;
        inputs_ += n;
        const uint64_t owed = scale_down(inputs_, up_, down_) - outputs_;
        given += produce(out, given, static_cast<size_t>(std::min<uint64_t>(count - given, owed)), pool);
        compact();
    }
    return given;
}

size_t Resampler::drain(double* const* x, size_t capacity)
{
    if (channels() == 0)
        return 0;
    const uint64_t target = scale_down(inputs_, up_, down_);
    size_t given = 0;
    while (given < capacity && outputs_ < target) {
        // zeros up to the newest sample of the last output owed, as far as the history holds
        const uint64_t last_q = (static_cast<uint64_t>(down_) * (target - 1) + (taps_ - 1) / 2) / up_;
        const uint64_t end = base_ + fill_;
        const uint64_t want = last_q + width_ > end ? last_q + width_ - end : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, hist_cap_ - fill_));
        append(nullptr, 0, n);
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(capacity - given, target - outputs_));
        const size_t got = produce(x, given, limit, nullptr);
        given += got;
        compact();
        if (got == 0 && n == 0)
            break;
    }
    return given;
}

uint64_t Resampler::owed() const
{
    if (channels() == 0)
        return 0;
    const bool part = inputs_ % down_ * up_ % down_ != 0;
    return scale_down(inputs_, up_, down_) + (part ? 1 : 0) - outputs_;
}
