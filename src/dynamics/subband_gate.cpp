#include "dynamics/subband_gate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics/subband_windows.h"
#include "filters/dot_product.h"

namespace {

constexpr int kGranule = 32;           // samples per granule and subbands
constexpr int kInRing = 512;           // input history
constexpr int kVRing = 1024;           // synthesis history: 16 vectors of 64
constexpr double kPi = 3.14159265358979323846;

// Gate steps per granule: open by 1 % of the distance to 1, close by 0.1 %.
constexpr double kOpenKeep = 0.99;
constexpr double kOpenStep = 0.01;
constexpr double kCloseKeep = 0.999;

// Offsets into one channel's allocation.
constexpr size_t kInOfs = 0;                       // input history, newest first, stored twice
constexpr size_t kVOfs = kInOfs + 2 * kInRing;     // synthesis vectors
constexpr size_t kGainOfs = kVOfs + kVRing;        // gain per subband
constexpr size_t kSubOfs = kGainOfs + kGranule;    // subband samples of the granule
constexpr size_t kWaitOfs = kSubOfs + kGranule;    // input samples waiting for their granule
constexpr size_t kReadyOfs = kWaitOfs + kGranule;  // output of the last granule, leaving now
constexpr size_t kChannelDoubles = kReadyOfs + kGranule;

struct SbChannel {
    std::vector<double> store;
    double* in() { return store.data() + kInOfs; }
    double* v() { return store.data() + kVOfs; }
    double* gain() { return store.data() + kGainOfs; }
    double* sub() { return store.data() + kSubOfs; }
    double* wait() { return store.data() + kWaitOfs; }
    double* ready() { return store.data() + kReadyOfs; }
};

struct SbState {
    SbChannel ch[kMaxChannels];
    int channels = 0;
    double threshold = 1.0;  // linear, compared with the magnitude of every subband sample
    int in_pos = 0;          // position of the newest input sample, multiple of 32
    int v_pos = 0;           // position of the next synthesis vector, multiple of 64
    int fill = 0;            // samples of the current granule received so far
    bool hold_open = false;
    // The matrices of both banks folded by their symmetries to 32 x 32:
    // fold[b][k] = cos((2k + 1) b pi / 64), and its transpose.
    double fold[kGranule * kGranule];
    double fold_t[kGranule * kGranule];
    // The analysis window turned by one: entry t weighs the sample t steps old.
    double analysis_window[kSubbandWindowLength];
};

SbState g_sb;

// One granule of the analysis bank: x[0..31] (oldest first) in, 32 subband samples out.
// The history is stored newest first from position r on, and twice, so that the 512 samples
// are contiguous. The window coefficient C[m] weighs the sample m - 1 steps old (C[0] the
// sample 511 steps old).
void sb_analyse(SbChannel& c, int r, const double* x, double* s)
{
    double* h = c.in();
    for (int j = 0; j < kGranule; ++j)
        h[r + kGranule - 1 - j] = h[r + kInRing + kGranule - 1 - j] = x[j];
    // z[u] = sum over n of C[(64n + u + 1) mod 512] x (the sample 64n + u steps old),
    // and the window sum of index i is z[(i - 1) mod 64]
    const double* rows[8];
    for (int n = 0; n < 8; ++n)
        rows[n] = h + r + 64 * n;
    double z[64];
    dot_window_rows(g_sb.analysis_window, rows, 8, 64, z);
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
    dot_combine_rows(g_sb.fold, yf, kGranule, kGranule, s);
}

// One granule of the synthesis bank: 32 subband samples in, 32 output samples out. The new
// vector of 64 goes to position q; the older ones lie below it.
void sb_synthesise(SbChannel& c, int q, const double* s, double* out)
{
    // V[i] = sum over k of cos((2k + 1)(i + 16) pi / 64) S[k] from the 32 values
    // u[a] = sum over k of cos((2k + 1) a pi / 64) S[k], a = 0..31.
    double u[kGranule];
    dot_combine_rows(g_sb.fold_t, s, kGranule, kGranule, u);
    double* v = c.v();
    double* vq = v + q;
    for (int i = 0; i < 16; ++i)
        vq[i] = u[i + 16];
    vq[16] = 0.0;
    for (int i = 17; i <= 48; ++i)
        vq[i] = -u[48 - i];
    for (int i = 49; i < 64; ++i)
        vq[i] = -u[i - 48];

    // Output j = sum over m = 0..15 of D[32m + j] x the vector m steps old at index j (m even)
    // or j + 32 (m odd). The vectors start at multiples of 64, so no row wraps.
    const double* rows[16];
    for (int m = 0; m < 16; ++m)
        rows[m] = v + (q + kVRing - 64 * m) % kVRing + 32 * (m % 2);
    dot_window_rows(kSubbandSynthesisWindow, rows, 16, kGranule, out);
}

// The granule waiting in every channel: analysis, gate, link, synthesis into the ready samples.
void granule(int channels)
{
    g_sb.in_pos = (g_sb.in_pos + kInRing - kGranule) % kInRing;
    for (int ch = 0; ch < channels; ++ch)
        sb_analyse(g_sb.ch[ch], g_sb.in_pos, g_sb.ch[ch].wait(), g_sb.ch[ch].sub());

    if (!g_sb.hold_open) {
        for (int ch = 0; ch < channels; ++ch) {
            double* g = g_sb.ch[ch].gain();
            const double* s = g_sb.ch[ch].sub();
            for (int k = 0; k < kSubbands; ++k)
                g[k] = std::fabs(s[k]) > g_sb.threshold ? kOpenKeep * g[k] + kOpenStep : kCloseKeep * g[k];
        }
        for (int k = 0; k < kSubbands; ++k) {
            double b = 1.0;
            for (int ch = 0; ch < channels; ++ch)
                b = std::min(b, g_sb.ch[ch].gain()[k]);
            for (int ch = 0; ch < channels; ++ch)
                g_sb.ch[ch].sub()[k] *= b;
        }
    }

    for (int ch = 0; ch < channels; ++ch)
        sb_synthesise(g_sb.ch[ch], g_sb.v_pos, g_sb.ch[ch].sub(), g_sb.ch[ch].ready());
    g_sb.v_pos = (g_sb.v_pos + 64) % kVRing;
}

}  // namespace

void ngate_sb_init(int channels, double threshold_db)
{
    g_sb.channels = std::clamp(channels, 1, kMaxChannels);
    for (int ch = 0; ch < g_sb.channels; ++ch)
        if (g_sb.ch[ch].store.size() < kChannelDoubles)
            g_sb.ch[ch].store.assign(kChannelDoubles, 0.0);
    g_sb.threshold = std::pow(10.0, 0.05 * threshold_db);
    for (int b = 0; b < kGranule; ++b)
        for (int k = 0; k < kGranule; ++k) {
            const double c = std::cos((2 * k + 1) * b * kPi / 64.0);
            g_sb.fold[b * kGranule + k] = c;
            g_sb.fold_t[k * kGranule + b] = c;
        }
    for (int t = 0; t < kSubbandWindowLength; ++t)
        g_sb.analysis_window[t] = kSubbandAnalysisWindow[(t + 1) % kSubbandWindowLength];
    ngate_sb_reset();
}

void ngate_sb_reset()
{
    for (SbChannel& c : g_sb.ch)
        std::fill(c.store.begin(), c.store.end(), 0.0);
    g_sb.in_pos = 0;
    g_sb.v_pos = 0;
    g_sb.fill = 0;
}

void ngate_sb_process(ChannelBuffers& buf, size_t frames, int channels)
{
    channels = std::min(channels, g_sb.channels);
    if (channels <= 0)
        return;
    size_t i = 0;
    while (i < frames) {
        const size_t n = std::min(static_cast<size_t>(kGranule - g_sb.fill), frames - i);
        for (int ch = 0; ch < channels; ++ch) {
            double* x = buf.ch(ch) + i;
            std::copy_n(x, n, g_sb.ch[ch].wait() + g_sb.fill);
            std::copy_n(g_sb.ch[ch].ready() + g_sb.fill, n, x);
        }
        g_sb.fill += static_cast<int>(n);
        i += n;
        if (g_sb.fill == kGranule) {
            granule(channels);
            g_sb.fill = 0;
        }
    }
}

void ngate_sb_free()
{
    for (SbChannel& c : g_sb.ch)
        std::vector<double>().swap(c.store);
    g_sb.channels = 0;
}

void ngate_sb_hold_open(bool on)
{
    g_sb.hold_open = on;
}

double ngate_sb_gain(int ch, int k)
{
    if (ch < 0 || ch >= g_sb.channels || k < 0 || k >= kSubbands || g_sb.ch[ch].store.empty())
        return 0.0;
    return g_sb.ch[ch].gain()[k];
}
