#include "filters/resampler.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

constexpr size_t kPiece = 4096;  // input frames taken into the history at a time

// Positions in the history are counted on the padded input axis: input sample i sits at
// i + width - 1, so the window of an output whose newest sample is input q starts at q.
//
// The history is kept short (a window and a piece of input) so that the windows of the outputs
// computed together stay in the first-level cache.
struct Resampler {
    // what the table was built for
    uint32_t in_rate = 0, out_rate = 0, freq = 0, taps = 0, up = 0, down = 0;
    double db = 0.0;
    uint32_t n = 0;               // taps per branch
    size_t width = 0;             // branch length with its leading zeros
    std::vector<double> table_store;
    double* table = nullptr;      // up branches of width doubles, on a 64-byte boundary
    int channels = 0;
    size_t hist_cap = 0;          // samples each history holds
    size_t piece = 0;             // input frames appended at a time
    std::vector<double> hist[2];  // linear history per channel
    size_t fill = 0;              // valid samples in the history
    uint64_t base = 0;            // padded position of the first sample of the history
    uint64_t inputs = 0;          // input frames taken in this pass
    uint64_t outputs = 0;         // output frames given in this pass
    uint64_t next_q = 0;          // newest input sample of the next output
    uint32_t next_r = 0;          // its branch
    // Outputs are handed to the dot-product engine 4 x up at a time, ordered by branch: outputs
    // k, k + up, k + 2 up and k + 3 up use the same branch, which is then read once for them.
    std::vector<const double*> seq_coef, job_coef;
    std::vector<size_t> seq_start, job_start, job_out;
};

Resampler g_rs;

bool ready()
{
    return g_rs.table && g_rs.channels > 0 && g_rs.hist_cap > 0;
}

// The first double of `store` on a 64-byte boundary (store holds 8 spare doubles).
double* aligned64(std::vector<double>& store)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(store.data());
    return store.data() + (64 - at % 64) % 64 / sizeof(double);
}

// Appends n samples of each channel (zeros when src is null) behind the valid ones.
void append(double* const* src, size_t from, size_t n)
{
    for (int c = 0; c < g_rs.channels; ++c) {
        double* dst = g_rs.hist[c].data() + g_rs.fill;
        if (src)
            std::memcpy(dst, src[c] + from, n * sizeof(double));
        else
            std::fill(dst, dst + n, 0.0);
    }
    g_rs.fill += n;
}

// Computes up to `limit` outputs whose windows are complete into y[c][at ..]; returns how many.
size_t produce(double* const* y, size_t at, size_t limit)
{
    Resampler& s = g_rs;
    const uint64_t end = s.base + s.fill;
    const size_t group = s.seq_coef.size();
    const double* w[2] = {s.hist[0].data(), s.channels > 1 ? s.hist[1].data() : nullptr};
    size_t done = 0;
    while (done < limit && s.next_q + s.width <= end) {
        size_t m = 0;
        while (m < group && done + m < limit && s.next_q + s.width <= end) {
            s.seq_coef[m] = s.table + static_cast<size_t>(s.next_r) * s.width;
            s.seq_start[m] = static_cast<size_t>(s.next_q - s.base);
            ++m;
            s.next_r += s.down;
            while (s.next_r >= s.up) {
                s.next_r -= s.up;
                ++s.next_q;
            }
        }
        size_t j = 0;
        for (size_t first = 0; first < s.up && first < m; ++first)
            for (size_t k = first; k < m; k += s.up) {
                s.job_coef[j] = s.seq_coef[k];
                s.job_start[j] = s.seq_start[k];
                s.job_out[j] = k;
                ++j;
            }
        double* out[2] = {y[0] + at + done, s.channels > 1 ? y[1] + at + done : nullptr};
        dot_branch_run(s.job_coef.data(), s.job_start.data(), s.job_out.data(), m, s.width, w, out, s.channels);
        done += m;
    }
    s.outputs += done;
    return done;
}

// Drops the samples that no coming window reaches.
void compact()
{
    Resampler& s = g_rs;
    const uint64_t end = s.base + s.fill;
    const uint64_t keep_from = std::min(s.next_q, end);
    const size_t drop = static_cast<size_t>(keep_from - s.base);
    if (drop == 0)
        return;
    const size_t keep = s.fill - drop;
    for (int c = 0; c < s.channels; ++c)
        std::memmove(s.hist[c].data(), s.hist[c].data() + drop, keep * sizeof(double));
    s.fill = keep;
    s.base = keep_from;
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

bool rsmp_init(uint32_t in_rate, uint32_t out_rate, uint32_t freq, double db, uint32_t taps, uint32_t up,
               uint32_t down, size_t block_frames, int channels)
{
    Resampler& s = g_rs;
    if (channels < 1 || channels > 2 || taps == 0 || up == 0 || down == 0 || in_rate == 0)
        return false;

    const bool same = s.table && s.in_rate == in_rate && s.out_rate == out_rate && s.freq == freq &&
                      s.db == db && s.taps == taps && s.up == up && s.down == down;
    if (!same) {
        std::vector<double> h;
        design_prototype(in_rate, up, freq, db, taps, h);
        s.n = (taps + up - 1) / up;
        s.width = (s.n + kDotBranchAlign - 1) / kDotBranchAlign * kDotBranchAlign;
        // branches start on cache lines, so no vector load of coefficients spans two
        const size_t size = static_cast<size_t>(up) * s.width;
        s.table_store.assign(size + 8, 0.0);
        s.table = aligned64(s.table_store);
        for (uint32_t r = 0; r < up; ++r) {
            double* branch = s.table + static_cast<size_t>(r) * s.width;
            for (uint32_t j = 0; j < s.n && r + static_cast<uint64_t>(up) * j < taps; ++j)
                branch[s.width - 1 - j] = up * h[r + up * j];
        }
        s.in_rate = in_rate;
        s.out_rate = out_rate;
        s.freq = freq;
        s.db = db;
        s.taps = taps;
        s.up = up;
        s.down = down;
    }

    s.channels = channels;
    const size_t group = 4 * static_cast<size_t>(up);
    for (auto* v : {&s.seq_coef, &s.job_coef})
        v->resize(group);
    for (auto* v : {&s.seq_start, &s.job_start, &s.job_out})
        v->resize(group);
    // the window before the next output, a piece, and the few inputs whose output waits for
    // the output count that the inputs so far allow
    s.piece = std::min(kPiece, 2 * std::max<size_t>(block_frames, 1));
    s.hist_cap = s.width - 1 + s.piece + down / up + 2;
    for (int c = 0; c < channels; ++c)
        if (s.hist[c].size() < s.hist_cap)
            s.hist[c].assign(s.hist_cap, 0.0);
    rsmp_reset();
    return true;
}

void rsmp_reset()
{
    Resampler& s = g_rs;
    if (!ready())
        return;
    // width - 1 zeros stand for the silence before the first input sample
    s.fill = 0;
    append(nullptr, 0, s.width - 1);
    s.base = 0;
    s.inputs = 0;
    s.outputs = 0;
    const uint32_t delay = (s.taps - 1) / 2;  // centre of the prototype, in high-rate steps
    s.next_q = delay / s.up;
    s.next_r = delay % s.up;
}

size_t rsmp_run(double* const* x, size_t count)
{
    Resampler& s = g_rs;
    if (!ready())
        return count;
    size_t taken = 0;
    size_t given = 0;
    // Every output has its own newest input sample, so `given` never passes `taken`: the
    // outputs overwrite only inputs already copied into the history. A pass of S inputs ends
    // with floor(S x up / down) outputs, so no more than that many come out before the end,
    // whatever the prototype's delay.
    while (taken < count) {
        const size_t n = std::min({count - taken, s.hist_cap - s.fill, s.piece});
        if (n == 0)
            break;  // cannot happen with the capacity of rsmp_init; never loop for ever
        append(x, taken, n);
        taken += n;
        s.inputs += n;
        const uint64_t owed = scale_down(s.inputs, s.up, s.down) - s.outputs;
        given += produce(x, given, static_cast<size_t>(std::min<uint64_t>(count - given, owed)));
        compact();
    }
    return given;
}

size_t rsmp_drain(double* const* x, size_t capacity)
{
    Resampler& s = g_rs;
    if (!ready())
        return 0;
    const uint64_t target = scale_down(s.inputs, s.up, s.down);
    size_t given = 0;
    while (given < capacity && s.outputs < target) {
        // zeros up to the newest sample of the last output owed, as far as the history holds
        const uint64_t last_q = (static_cast<uint64_t>(s.down) * (target - 1) + (s.taps - 1) / 2) / s.up;
        const uint64_t end = s.base + s.fill;
        const uint64_t want = last_q + s.width > end ? last_q + s.width - end : 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(want, s.hist_cap - s.fill));
        append(nullptr, 0, n);
        const size_t limit = static_cast<size_t>(std::min<uint64_t>(capacity - given, target - s.outputs));
        const size_t got = produce(x, given, limit);
        given += got;
        compact();
        if (got == 0 && n == 0)
            break;
    }
    return given;
}

uint64_t rsmp_owed()
{
    Resampler& s = g_rs;
    if (!ready())
        return 0;
    const bool part = s.inputs % s.down * s.up % s.down != 0;
    return scale_down(s.inputs, s.up, s.down) + (part ? 1 : 0) - s.outputs;
}

void rsmp_free()
{
    Resampler& s = g_rs;
    std::vector<double>().swap(s.table_store);
    s.table = nullptr;
    for (auto* v : {&s.seq_coef, &s.job_coef})
        std::vector<const double*>().swap(*v);
    for (auto* v : {&s.seq_start, &s.job_start, &s.job_out})
        std::vector<size_t>().swap(*v);
    for (auto& h : s.hist)
        std::vector<double>().swap(h);
    s.hist_cap = 0;
    s.channels = 0;
    s.taps = 0;
    s.fill = 0;
}

uint32_t rsmp_branch_length()
{
    return g_rs.n;
}

uint64_t rsmp_output_count()
{
    return g_rs.outputs;
}
