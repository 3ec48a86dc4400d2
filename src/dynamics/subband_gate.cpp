#include "dynamics/subband_gate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/dot_product.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Gate steps per granule: open by 1 % of the distance to 1, close by 0.1 %.
constexpr double kOpenKeep = 0.99;
constexpr double kOpenStep = 0.01;
constexpr double kCloseKeep = 0.999;

}  // namespace

SubbandGate::SubbandGate(int channels, double threshold_db)
    : ch_(static_cast<size_t>(std::max(channels, 1))),
      sub_(ch_.size()),
      threshold_(std::pow(10.0, 0.05 * threshold_db)),
      fold_(kGranule * kGranule),
      fold_t_(kGranule * kGranule),
      analysis_window_(kSubbandWindowLength)
{
    for (int b = 0; b < kGranule; ++b)
        for (int k = 0; k < kGranule; ++k) {
            const double c = std::cos((2 * k + 1) * b * kPi / 64.0);
            fold_[b * kGranule + k] = c;
            fold_t_[k * kGranule + b] = c;
        }
    for (int t = 0; t < kSubbandWindowLength; ++t)
        analysis_window_[t] = kSubbandAnalysisWindow[(t + 1) % kSubbandWindowLength];
    for (PaddedArray& s : sub_)
        s.assign(static_cast<size_t>(kPieceGranules) * kGranule, 0.0);
    reset();
}

// One granule of the analysis bank: x[0..31] (oldest first) in, 32 subband samples out.
// The history is stored newest first from position r on, and twice, so that the 512 samples
// are contiguous. The window coefficient C[m] weighs the sample m - 1 steps old (C[0] the
// sample 511 steps old).
void SubbandGate::analyse(double* h, int r, const double* x, double* s) const
{
    for (int j = 0; j < kGranule; ++j)
        h[r + kGranule - 1 - j] = h[r + kInRing + kGranule - 1 - j] = x[j];
    // z[u] = sum over n of C[(64n + u + 1) mod 512] x (the sample 64n + u steps old),
    // and the window sum of index i is z[(i - 1) mod 64]
    const double* rows[8];
    for (int n = 0; n < 8; ++n)
        rows[n] = h + r + 64 * n;
    double z[64];
    dot_window_rows(analysis_window_.data(), rows, 8, 64, z);
    double y[64];
    y[0] = z[63];
    std::copy_n(z, 63, y + 1);

    // S[k] = sum over i of cos((2k + 1)(i - 16) pi / 64) y[i], folded: the cosine is even about
    // i = 16 and odd about i = 48 (where it is 0).
    double yf[kGranule];
    yf[0] = y[16];
    for (int b = 1; b <= 16; ++b)
        yf[b] = y[16 + b] + y[16 - b];
    for (int b = 17; b < kGranule; ++b)
        yf[b] = y[16 + b] - y[80 - b];
    dot_combine_rows(fold_.data(), yf, kGranule, kGranule, s);
}

// One granule of the synthesis bank: 32 subband samples in, 32 output samples out. The new
// vector of 64 goes to position q; the older ones lie below it.
void SubbandGate::synthesise(double* v, int q, const double* s, double* out) const
{
    make_vector(s, v + q);
    window_outputs(v, q, out);
}

void SubbandGate::make_vector(const double* s, double* vq) const
{
    // V[i] = sum over k of cos((2k + 1)(i + 16) pi / 64) S[k] from the 32 values
    // u[a] = sum over k of cos((2k + 1) a pi / 64) S[k], a = 0..31.
    double u[kGranule];
    dot_combine_rows(fold_t_.data(), s, kGranule, kGranule, u);
    for (int i = 0; i < 16; ++i)
        vq[i] = u[i + 16];
    vq[16] = 0.0;
    for (int i = 17; i <= 48; ++i)
        vq[i] = -u[48 - i];
    for (int i = 49; i < 64; ++i)
        vq[i] = -u[i - 48];
}

void SubbandGate::window_outputs(const double* v, int q, double* out) const
{
    // Output j = sum over m = 0..15 of D[32m + j] x the vector m steps old at index j (m even)
    // or j + 32 (m odd). The vectors start at multiples of 64, so no row wraps.
    const double* rows[16];
    for (int m = 0; m < 16; ++m)
        rows[m] = v + (q + kVRing - 64 * m) % kVRing + 32 * (m % 2);
    dot_window_rows(kSubbandSynthesisWindow, rows, 16, kGranule, out);
}

void SubbandGate::analyse_piece(int ch, const double* x, size_t n)
{
    Channel& c = ch_[ch];
    double* sub = sub_[ch].data();
    int fill = fill_;
    int r = in_pos_;
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(static_cast<size_t>(kGranule - fill), n - i);
        std::copy_n(x + i, m, c.wait + fill);
        fill += static_cast<int>(m);
        i += m;
        if (fill == kGranule) {
            r = (r + kInRing - kGranule) % kInRing;
            analyse(c.in, r, c.wait, sub);
            sub += kGranule;
            fill = 0;
        }
    }
}

void SubbandGate::gate_piece(int channels, int granules)
{
    // Both gains are computed and one is chosen by its bits, so the loop neither branches on the
    // signal (noise would mispredict every other branch) nor changes the arithmetic.
    const double threshold = threshold_;
    for (int q = 0; q < granules; ++q) {
        const size_t at = static_cast<size_t>(q) * kGranule;
        double linked[kSubbands];
        std::fill_n(linked, kSubbands, 1.0);
        for (int ch = 0; ch < channels; ++ch) {
            double* __restrict g = ch_[ch].gain;
            const double* __restrict s = sub_[ch].data() + at;
            for (int k = 0; k < kSubbands; ++k) {
                const uint64_t open = std::bit_cast<uint64_t>(kOpenKeep * g[k] + kOpenStep);
                const uint64_t close = std::bit_cast<uint64_t>(kCloseKeep * g[k]);
                const uint64_t take_open = 0 - static_cast<uint64_t>(std::fabs(s[k]) > threshold);
                g[k] = std::bit_cast<double>((open & take_open) | (close & ~take_open));
            }
            if (ch == follower_)
                continue;
            for (int k = 0; k < kSubbands; ++k)
                linked[k] = std::min(linked[k], g[k]);
        }
        for (int ch = 0; ch < channels; ++ch) {
            double* __restrict s = sub_[ch].data() + at;
            for (int k = 0; k < kSubbands; ++k)
                s[k] *= linked[k];
        }
    }
}

void SubbandGate::synthesise_piece(int ch, double* x, size_t n)
{
    Channel& c = ch_[ch];
    const double* sub = sub_[ch].data();
    int fill = fill_;
    int q = v_pos_;
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(static_cast<size_t>(kGranule - fill), n - i);
        std::copy_n(c.ready + fill, m, x + i);
        fill += static_cast<int>(m);
        i += m;
        if (fill == kGranule) {
            synthesise(c.v, q, sub, c.ready);
            sub += kGranule;
            q = (q + 64) % kVRing;
            fill = 0;
        }
    }
}

void SubbandGate::reset()
{
    std::fill(ch_.begin(), ch_.end(), Channel{});
    in_pos_ = 0;
    v_pos_ = 0;
    fill_ = 0;
}

double SubbandGate::input(int ch, const double* x, long t) const
{
    const Channel& c = ch_[ch];
    if (t >= 0)
        return x[t];
    if (t >= -fill_)
        return c.wait[fill_ + t];
    // the history holds the newest sample at in_pos_, each older one a place further on
    const long d = -fill_ - 1 - t;
    return c.in[(in_pos_ + d) % kInRing];
}

int SubbandGate::runs_for(int channels, int granules, const WorkerPool& pool) const
{
    // a run per thread, none so short that its priming weighs
    const int runs = pool.free_threads() / channels;
    return std::max(1, std::min(runs, granules / kRunGranules));
}

void SubbandGate::analyse_shared(int channels, ChannelBuffers& buf, size_t at, size_t n, int granules, WorkerPool& pool)
{
    const int runs = runs_for(channels, granules, pool);
    pool.for_each_piece(channels * runs, [&](int k, int t) {
        const int ch = k / runs, run = k % runs;
        const int a = granules * run / runs, b = granules * (run + 1) / runs;
        const double* x = buf.ch(ch) + at;
        double* h = histories_[static_cast<size_t>(t)].in;
        // the 512 samples before granule a, the newest where granule a - 1 left it
        int r = (in_pos_ + kInRing - kGranule * a % kInRing) % kInRing;
        const long end = static_cast<long>(kGranule) * a - fill_;
        for (int d = 0; d < kInRing; ++d)
            h[(r + d) % kInRing] = h[(r + d) % kInRing + kInRing] = input(ch, x, end - 1 - d);
        double* sub = sub_[ch].data();
        for (int j = a; j < b; ++j) {
            double first[kGranule];
            const double* g = x + (static_cast<long>(kGranule) * j - fill_);
            if (j == 0) {
                for (int m = 0; m < kGranule; ++m)
                    first[m] = input(ch, x, m - fill_);
                g = first;
            }
            r = (r + kInRing - kGranule) % kInRing;
            analyse(h, r, g, sub + static_cast<size_t>(j) * kGranule);
        }
    });
    // each channel's history as the piece leaves it: its last 512 samples, and the samples of
    // the granule under way
    const size_t last = static_cast<size_t>(kGranule) * granules - static_cast<size_t>(fill_);
    const int r = (in_pos_ + granules * (kInRing - kGranule)) % kInRing;
    for (int ch = 0; ch < channels; ++ch) {
        const double* x = buf.ch(ch) + at;
        double keep[kInRing];
        for (int d = 0; d < kInRing; ++d)
            keep[d] = input(ch, x, static_cast<long>(last) - 1 - d);
        Channel& c = ch_[ch];
        for (int d = 0; d < kInRing; ++d)
            c.in[(r + d) % kInRing] = c.in[(r + d) % kInRing + kInRing] = keep[d];
        std::copy(x + last, x + n, c.wait);
    }
}

void SubbandGate::synthesise_shared(int channels, ChannelBuffers& buf, size_t at, size_t n, int granules,
                                    WorkerPool& pool)
{
    const auto slot = [&](int j) { return ((v_pos_ + 64 * j) % kVRing + kVRing) % kVRing; };
    // the rest of the granule that was under way comes first
    for (int ch = 0; ch < channels; ++ch)
        std::copy(ch_[ch].ready + fill_, ch_[ch].ready + kGranule, buf.ch(ch) + at);
    const int runs = runs_for(channels, granules, pool);
    pool.for_each_piece(channels * runs, [&](int k, int t) {
        const int ch = k / runs, run = k % runs;
        const int a = granules * run / runs, b = granules * (run + 1) / runs;
        double* x = buf.ch(ch) + at;
        double* v = histories_[static_cast<size_t>(t)].v;
        const double* sub = sub_[ch].data();
        // the vectors of the 15 granules before a: of this piece, or as the channel keeps them
        for (int j = a - 15; j < a; ++j)
            if (j >= 0)
                make_vector(sub + static_cast<size_t>(j) * kGranule, v + slot(j));
            else
                std::copy_n(ch_[ch].v + slot(j), 64, v + slot(j));
        for (int j = a; j < b; ++j) {
            double out[kGranule];
            synthesise(v, slot(j), sub + static_cast<size_t>(j) * kGranule, out);
            const size_t e = static_cast<size_t>(kGranule) * (j + 1) - static_cast<size_t>(fill_);
            std::copy_n(out, std::min<size_t>(kGranule, n - e), x + e);
            if (j == granules - 1)
                std::copy_n(out, kGranule, ch_[ch].ready);
        }
    });
    // each channel's vectors as the piece leaves them (while the runs went, the first ones read
    // the older vectors in the same places)
    for (int ch = 0; ch < channels; ++ch)
        for (int j = std::max(0, granules - 16); j < granules; ++j)
            make_vector(sub_[ch].data() + static_cast<size_t>(j) * kGranule, ch_[ch].v + slot(j));
}

void SubbandGate::process(ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool)
{
    channels = std::min(channels, this->channels());
    if (channels <= 0)
        return;
    // A granule's output leaves while the next granule comes in, so the analysis of a piece
    // reads all of its input before the synthesis writes any output.
    for (size_t i = 0; i < frames;) {
        const size_t n = std::min(static_cast<size_t>(kPieceGranules * kGranule - fill_), frames - i);
        const int granules = (fill_ + static_cast<int>(n)) / kGranule;
        // about 1500 multiply-adds per granule in each bank
        const double work = 48.0 * static_cast<double>(n);
        // in time where there are threads enough for two runs per channel and a processor more
        // for the rest of the run (reading, writing: measured on stereo, runs on all 4 of 4
        // processors made the gate slower than a channel per thread); with fewer, a channel per
        // thread keeps each channel's histories on one processor, which costs less
        const bool shared = pool && granules >= 2 * kRunGranules && work >= kSharedChannelWork &&
                            pool->free_threads() >= 2 * channels && pool->processors() > 2 * channels;
        if (shared && histories_.size() < static_cast<size_t>(pool->threads()))
            histories_.resize(static_cast<size_t>(pool->threads()));
        if (shared)
            analyse_shared(channels, buf, i, n, granules, *pool);
        else
            for_each_channel(pool, channels, work, [&](int ch) { analyse_piece(ch, buf.ch(ch) + i, n); });
        if (!hold_open_)
            gate_piece(channels, granules);
        if (shared)
            synthesise_shared(channels, buf, i, n, granules, *pool);
        else
            for_each_channel(pool, channels, work, [&](int ch) { synthesise_piece(ch, buf.ch(ch) + i, n); });
        in_pos_ = (in_pos_ + granules * (kInRing - kGranule)) % kInRing;
        v_pos_ = (v_pos_ + 64 * granules) % kVRing;
        fill_ = (fill_ + static_cast<int>(n)) % kGranule;
        i += n;
    }
}

double SubbandGate::gain(int ch, int k) const
{
    if (ch < 0 || ch >= channels() || k < 0 || k >= kSubbands)
        return 0.0;
    return ch_[ch].gain[k];
}
