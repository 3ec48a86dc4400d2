#include "filters/fir_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "filters/dot_product.h"

uint32_t fir_ring_length(uint32_t length, size_t block_frames)
{
    const uint64_t need = static_cast<uint64_t>(std::max<size_t>(block_frames, 1)) + (length ? length - 1 : 0);
    uint64_t r = 1;
    while (r < need && r < (uint64_t{1} << 31))
        r <<= 1;
    return static_cast<uint32_t>(r);
}

namespace {

// Taps the kernels run: an even design's last tap is 0 and lies outside its symmetric pairs,
// so it runs as the odd filter of the taps before it, over the newest length - 1 samples.
uint32_t run_taps(uint32_t length)
{
    return length % 2 != 0 ? length : length - 1;
}

}  // namespace

FirFilter::FirFilter(std::vector<double> coef, int channels, size_t block_frames, bool block_convolution)
    : coef_(std::move(coef)), length_(static_cast<uint32_t>(coef_.size()))
{
    if (length_ == 0 || channels <= 0)
        return;
    ring_len_ = fir_ring_length(length_, block_frames);
    rings_.resize(static_cast<size_t>(channels));
    for (Ring& r : rings_)
        r.data.assign(2 * static_cast<size_t>(ring_len_), 0.0);
    const size_t n = block_convolution ? fft_size_for(run_taps(length_), block_frames) : 0;
    if (n == 0)
        return;
    // every channel the same way: all by block convolution, or all in the direct form
    for (Ring& r : rings_)
        if (!r.fft.prepare(coef_.data(), run_taps(length_), n)) {
            for (Ring& q : rings_)
                q.fft.release();
            return;
        }
}

double FirFilter::work_per_sample() const
{
    if (!block_convolution())
        return run_taps(length_);
    // a transform pair and the product per segment
    const FftConvolution& f = rings_[0].fft;
    const double n = static_cast<double>(f.size());
    return (6.0 * std::log2(n) + 4.0) * n / static_cast<double>(f.segment());
}

void FirFilter::run(double* x, size_t count, int ch)
{
    if (length_ == 0 || ch < 0 || ch >= channels())
        return;
    Ring& ring = rings_[ch];
    const uint32_t r = ring_len_;
    const uint32_t mask = r - 1;
    const uint32_t taps = run_taps(length_);
    const bool fft = ring.fft.size() != 0;
    // All inputs of a chunk go into the ring before its outputs are computed; the ring holds
    // the chunk and the L - 1 samples before it.
    const size_t chunk_max = r - (length_ - 1);

    while (count > 0) {
        const size_t n = std::min(count, chunk_max);
        const uint32_t p0 = ring.pos;

        for (size_t i = 0; i < n;) {
            const uint32_t p = (p0 + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            // stored at p .. p + seg - 1 (no wrap) and in the mirror
            std::memcpy(ring.data.data() + p, x + i, seg * sizeof(double));
            std::memcpy(ring.data.data() + p + r, x + i, seg * sizeof(double));
            i += seg;
        }
        for (size_t i = 0; i < n;) {
            const uint32_t p = (p0 + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            const double* w = ring.data.data() + p + r - (taps - 1);
            if (fft)
                ring.fft.run(coef_.data(), w, x + i, seg);
            else
                dot_symmetric_run(w, coef_.data(), taps, x + i, seg);
            i += seg;
        }

        ring.pos = (p0 + static_cast<uint32_t>(n)) & mask;
        x += n;
        count -= n;
    }
}

void FirFilter::rewind(uint32_t delta)
{
    for (Ring& ring : rings_)
        ring.pos = (ring.pos + ring_len_ - delta) & (ring_len_ - 1);
}

void FirFilter::reset()
{
    for (Ring& ring : rings_) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0);
        ring.pos = 0;
    }
}
