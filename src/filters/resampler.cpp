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
// The history is kept short (a window and a piece of input) so that the windows of the outputs
// computed together stay in the first-level cache.
Status Resampler::create(const ResamplerDesign& d, size_t block_frames, int channels, Resampler& out)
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
        s.schedules_.resize(static_cast<size_t>(channels));
        for (Schedule& q : s.schedules_) {
            for (auto* v : {&q.seq_coef, &q.job_coef})
                v->resize(group);
            for (auto* v : {&q.seq_start, &q.job_start, &q.job_out})
                v->resize(group);
            q.windows.resize(static_cast<size_t>(channels));
            q.outs.resize(static_cast<size_t>(channels));
        }
        s.cursors_.resize(static_cast<size_t>(channels));
        s.given_.resize(static_cast<size_t>(channels));
        // the window before the next output, a piece, and the few inputs whose output waits for
        // the output count that the inputs so far allow
        s.piece_ = std::min(kPiece, 2 * std::max<size_t>(block_frames, 1));
        s.hist_cap_ = s.width_ - 1 + s.piece_ + d.down / d.up + 2;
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
void Resampler::append(double* const* src, size_t from, size_t n, int c0, int c1, Cursor& cur)
{
    for (int c = c0; c < c1; ++c) {
        double* dst = hist_[static_cast<size_t>(c)].data() + cur.fill;
        if (src)
            std::memcpy(dst, src[c] + from, n * sizeof(double));
        else
            std::fill(dst, dst + n, 0.0);
    }
    cur.fill += n;
}

// Computes up to `limit` outputs whose windows are complete into y[c][at ..]; returns how many.
size_t Resampler::produce(double* const* y, size_t at, size_t limit, int c0, int c1, Cursor& cur, Schedule& s)
{
    const uint64_t end = cur.base + cur.fill;
    const size_t group = s.seq_coef.size();
    for (int c = c0; c < c1; ++c)
        s.windows[static_cast<size_t>(c)] = hist_[static_cast<size_t>(c)].data();
    size_t done = 0;
    while (done < limit && cur.next_q + width_ <= end) {
        size_t m = 0;
        while (m < group && done + m < limit && cur.next_q + width_ <= end) {
            s.seq_coef[m] = table_ + static_cast<size_t>(cur.next_r) * width_;
            s.seq_start[m] = static_cast<size_t>(cur.next_q - cur.base);
            ++m;
            cur.next_r += down_;
            while (cur.next_r >= up_) {
                cur.next_r -= up_;
                ++cur.next_q;
            }
        }
        size_t j = 0;
        for (size_t first = 0; first < up_ && first < m; ++first)
            for (size_t k = first; k < m; k += up_) {
                s.job_coef[j] = s.seq_coef[k];
                s.job_start[j] = s.seq_start[k];
                s.job_out[j] = k;
                ++j;
            }
        for (int c = c0; c < c1; ++c)
            s.outs[static_cast<size_t>(c)] = y[c] + at + done;
        // the engine takes the channels two at a time
        for (int c = c0; c < c1; c += 2)
            dot_branch_run(s.job_coef.data(), s.job_start.data(), s.job_out.data(), m, width_, s.windows.data() + c,
                           s.outs.data() + c, std::min(2, c1 - c));
        done += m;
    }
    cur.outputs += done;
    return done;
}

// Drops the samples that no coming window reaches.
void Resampler::compact(int c0, int c1, Cursor& cur)
{
    const uint64_t end = cur.base + cur.fill;
    const uint64_t keep_from = std::min(cur.next_q, end);
    const size_t drop = static_cast<size_t>(keep_from - cur.base);
    if (drop == 0)
        return;
    const size_t keep = cur.fill - drop;
    for (int c = c0; c < c1; ++c) {
        double* h = hist_[static_cast<size_t>(c)].data();
        std::memmove(h, h + drop, keep * sizeof(double));
    }
    cur.fill = keep;
    cur.base = keep_from;
}

void Resampler::reset()
{
    if (channels() == 0)
        return;
    // width - 1 zeros stand for the silence before the first input sample
    cur_ = Cursor{};
    append(nullptr, 0, width_ - 1, 0, channels(), cur_);
    const uint32_t delay = (taps_ - 1) / 2;  // centre of the prototype, in high-rate steps
    cur_.next_q = delay / up_;
    cur_.next_r = delay % up_;
}

size_t Resampler::run_channels(double* const* x, size_t count, int c0, int c1, Cursor& cur, Schedule& s)
{
    size_t taken = 0;
    size_t given = 0;
    // Every output has its own newest input sample, so `given` never passes `taken`: the
    // outputs overwrite only inputs already copied into the history. A pass of S inputs ends
    // with floor(S x up / down) outputs, so no more than that many come out before the end,
    // whatever the prototype's delay.
    while (taken < count) {
        const size_t n = std::min({count - taken, hist_cap_ - cur.fill, piece_});
        if (n == 0)
            break;  // cannot happen with the capacity of create; never loop for ever
        append(x, taken, n, c0, c1, cur);
        taken += n;
        cur.inputs += n;
        const uint64_t owed = scale_down(cur.inputs, up_, down_) - cur.outputs;
        given += produce(x, given, static_cast<size_t>(std::min<uint64_t>(count - given, owed)), c0, c1, cur, s);
        compact(c0, c1, cur);
    }
    return given;
}

size_t Resampler::run(double* const* x, size_t count, WorkerPool* pool)
{
    const int channels = this->channels();
    if (channels == 0)
        return count;
    // the outputs times the taps of a branch
    const double work = static_cast<double>(count) * up_ / down_ * n_;
    if (!pool || pool->threads() < 2 || channels < 2 || work < kSharedChannelWork)
        return run_channels(x, count, 0, channels, cur_, schedules_[0]);
    // every channel moves its own copy of the cursor, which ends where the others end
    for_each_channel(pool, channels, work, [&](int c) {
        const size_t i = static_cast<size_t>(c);
        cursors_[i] = cur_;
        given_[i] = run_channels(x, count, c, c + 1, cursors_[i], schedules_[i]);
    });
    cur_ = cursors_[0];
    return given_[0];
}

size_t Resampler::drain(double* const* x, size_t capacity)
{
    if (channels() == 0)
        return 0;
    const uint64_t target = scale_down(cur_.inputs, up_, down_);
    size_t given = 0;
    while (given < capacity && cur_.outputs < target) {
        // zeros up to the newest sample of the last output owed, as far as the history holds
        const uint64_t last_q = (static_cast<uint64_t>(down_) * (target - 1) + (taps_ - 1) / 2) / up_;
        const uint64_t end = cur_.base + cur_.fill;
        const uint64_t want = last_q + width_ > end ? last_q + width_ - end : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, hist_cap_ - cur_.fill));
        append(nullptr, 0, n, 0, channels(), cur_);
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(capacity - given, target - cur_.outputs));
        const size_t got = produce(x, given, limit, 0, channels(), cur_, schedules_[0]);
        given += got;
        compact(0, channels(), cur_);
        if (got == 0 && n == 0)
            break;
    }
    return given;
}

uint64_t Resampler::owed() const
{
    if (channels() == 0)
        return 0;
    const bool part = cur_.inputs % down_ * up_ % down_ != 0;
    return scale_down(cur_.inputs, up_, down_) + (part ? 1 : 0) - cur_.outputs;
}
