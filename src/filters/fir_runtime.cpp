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
    // room for the pieces of one chunk of every channel: its two runs where the ring wraps
    const size_t chunk_max = ring_len_ - (length_ - 1);
    items_.reserve(static_cast<size_t>(channels) * (rings_[0].fft.pieces_for(chunk_max) + 2));
    scratch_.reserve(kMaxThreads);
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

void FirFilter::store(int ch, const double* x, size_t n, int copy)
{
    Ring& ring = rings_[ch];
    const uint32_t r = ring_len_;
    double* d = ring.data.data() + (copy != 0 ? r : 0);
    for (size_t i = 0; i < n;) {
        const uint32_t p = (ring.pos + static_cast<uint32_t>(i)) & (r - 1);
        const size_t seg = std::min<size_t>(n - i, r - p);
        std::memcpy(d + p, x + i, seg * sizeof(double));
        i += seg;
    }
}

const double* FirFilter::window(int ch, size_t i) const
{
    const uint32_t p = (rings_[ch].pos + static_cast<uint32_t>(i)) & (ring_len_ - 1);
    return rings_[ch].data.data() + p + ring_len_ - (run_taps(length_) - 1);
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
        store(ch, x, n, 0);
        store(ch, x, n, 1);
        for (size_t i = 0; i < n;) {
            // stored at p .. p + seg - 1 (no wrap) and in the mirror
            const uint32_t p = (ring.pos + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            const double* w = window(ch, i);
            if (fft)
                ring.fft.run(coef_.data(), w, x + i, seg);
            else
                dot_symmetric_run(w, coef_.data(), taps, x + i, seg);
            i += seg;
        }
        ring.pos = (ring.pos + static_cast<uint32_t>(n)) & mask;
        x += n;
        count -= n;
    }
}

void FirFilter::run(ChannelBuffers& buf, size_t count, int channels, WorkerPool* pool)
{
    if (length_ == 0)
        return;
    channels = std::min(channels, this->channels());
    const double work = work_per_sample() * static_cast<double>(count);
    if (!block_convolution() || !pool || pool->threads() < 2 || work * channels < 2 * kSharedChannelWork) {
        for_each_channel(pool, channels, work, [&](int ch) { run(buf.ch(ch), count, ch); });
        return;
    }
    const size_t chunk_max = ring_len_ - (length_ - 1);
    for (size_t at = 0; at < count;) {
        const size_t n = std::min(count - at, chunk_max);
        run_shared_chunk(buf, at, n, channels, *pool);
        at += n;
    }
}

void FirFilter::run_shared_chunk(ChannelBuffers& buf, size_t at, size_t n, int channels, WorkerPool& pool)
{
    const uint32_t r = ring_len_;
    const uint32_t mask = r - 1;
    // every input first: a piece reads the inputs of the pieces before it
    pool.for_each(2 * channels, [&](int k) { store(k / 2, buf.ch(k / 2) + at, n, k % 2); });

    // the pieces of every channel's runs (one run, or two where the ring wraps), in order
    items_.clear();
    for (int ch = 0; ch < channels; ++ch) {
        const FftConvolution& f = rings_[ch].fft;
        for (size_t i = 0; i < n;) {
            const uint32_t p = (rings_[ch].pos + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            const double* w = window(ch, i);
            double* y = buf.ch(ch) + at + i;
            for (size_t j = 0; j < seg;) {
                const FftConvolution::Piece piece = f.piece_at(j, seg);
                items_.push_back(Item{ch, w, y, piece});
                j += piece.count;
            }
            i += seg;
        }
    }

    // the pieces go to the threads one by one, each thread on arrays of its own
    const size_t threads = static_cast<size_t>(pool.threads());
    while (scratch_.size() < threads) {
        FftConvolution::Scratch s = rings_[0].fft.scratch();
        if (!s)
            break;
        scratch_.push_back(std::move(s));
    }
    const auto run_item = [&](size_t k, const FftConvolution::Scratch* s) {
        const Item& it = items_[k];
        const FftConvolution& f = rings_[it.ch].fft;
        if (s)
            f.run_piece(coef_.data(), it.w, it.y, it.piece, *s);
        else
            f.run_piece(coef_.data(), it.w, it.y, it.piece);
    };
    if (scratch_.size() < threads)
        for (size_t k = 0; k < items_.size(); ++k)
            run_item(k, nullptr);
    else
        pool.for_each_piece(
            static_cast<int>(items_.size()),
            [&](int k, int t) { run_item(static_cast<size_t>(k), &scratch_[static_cast<size_t>(t)]); },
            work_per_sample() * static_cast<double>(n) * channels);
    for (int ch = 0; ch < channels; ++ch)
        rings_[ch].pos = (rings_[ch].pos + static_cast<uint32_t>(n)) & mask;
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
