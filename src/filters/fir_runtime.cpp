#include "filters/fir_runtime.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/dot_product.h"
#include "filters/fft_convolution.h"
#include "filters/fir_design.h"

namespace {

// The ring keeps every entry twice, at k and at k + ring_len, so the L-sample window ending at
// any position p is contiguous at ring[p + ring_len - L + 1 .. p + ring_len].
struct FirInstance {
    uint32_t pos = 0;
    std::vector<double> coef;
    uint32_t length = 0;
    uint32_t ring_len = 0;
    std::vector<double> ring;
    size_t block_frames = 0;
    FftConvolution fft;  // prepared for long filters only
};

FirInstance g_fir[kFirUses * kFirChannels];
bool g_block_convolution = true;

FirInstance* instance(int use, int ch)
{
    if (use < 0 || use >= kFirUses || ch < 0 || ch >= kFirChannels)
        return nullptr;
    return &g_fir[use * kFirChannels + ch];
}

bool ready(const FirInstance& f)
{
    return f.length != 0 && f.ring_len >= f.length && f.ring.size() >= 2 * static_cast<size_t>(f.ring_len) &&
           f.coef.size() >= f.length;
}

// Taps the kernels run: an even design's last tap is 0 and lies outside its symmetric pairs,
// so it runs as the odd filter of the taps before it, over the newest length - 1 samples.
uint32_t run_taps(const FirInstance& f)
{
    return f.length % 2 != 0 ? f.length : f.length - 1;
}

// Stores n samples at ring positions p .. p + n - 1 (no wrap) and in their mirror.
void store(FirInstance& f, uint32_t p, const double* x, size_t n)
{
    std::memcpy(f.ring.data() + p, x, n * sizeof(double));
    std::memcpy(f.ring.data() + p + f.ring_len, x, n * sizeof(double));
}

}  // namespace

uint32_t fir_ring_length(uint32_t length, size_t block_frames)
{
    const uint64_t need = static_cast<uint64_t>(std::max<size_t>(block_frames, 1)) + (length ? length - 1 : 0);
    uint64_t r = 1;
    while (r < need && r < (uint64_t{1} << 31))
        r <<= 1;
    return static_cast<uint32_t>(r);
}

bool fir_alloc(uint32_t length, size_t block_frames, int use, int ch)
{
    FirInstance* f = instance(use, ch);
    if (!f || length == 0)
        return false;
    f->length = length;
    f->ring_len = fir_ring_length(length, block_frames);
    f->block_frames = block_frames;
    fft_conv_free(f->fft);
    const size_t ring_size = 2 * static_cast<size_t>(f->ring_len);
    if (f->ring.size() < ring_size)
        f->ring.assign(ring_size, 0.0);
    if (f->coef.size() < length)
        f->coef.assign(length, 0.0);
    fir_reset_all();
    return true;
}

bool fir_init(uint32_t type, uint32_t length, double rate, double atten_db, uint32_t f1, uint32_t f2,
              size_t block_frames, int use, int ch)
{
    if (!fir_alloc(length, block_frames, use, ch))
        return false;
    fir_design(type, instance(use, ch)->coef.data(), length, rate, atten_db, f1, f2);
    fir_prepare_run(use, ch);
    return true;
}

void fir_prepare_run(int use, int ch)
{
    FirInstance* f = instance(use, ch);
    if (!f || !ready(*f))
        return;
    const size_t n = fft_size_for(run_taps(*f), f->block_frames);
    if (n != 0)
        fft_conv_prepare(f->fft, f->coef.data(), run_taps(*f), n);
    else
        fft_conv_free(f->fft);
}

void fir_set_block_convolution(bool on)
{
    g_block_convolution = on;
}

double* fir_coefficients(int use, int ch)
{
    FirInstance* f = instance(use, ch);
    return f && ready(*f) ? f->coef.data() : nullptr;
}

void fir_run(double* x, size_t count, int use, int ch)
{
    FirInstance* f = instance(use, ch);
    if (!f || !ready(*f))
        return;
    const uint32_t r = f->ring_len;
    const uint32_t mask = r - 1;
    const uint32_t len = f->length;
    const uint32_t taps = run_taps(*f);
    // All inputs of a chunk go into the ring before its outputs are computed; the ring holds
    // the chunk and the L - 1 samples before it.
    const size_t chunk_max = r - (len - 1);

    while (count > 0) {
        const size_t n = std::min(count, chunk_max);
        const uint32_t p0 = f->pos;

        for (size_t i = 0; i < n;) {
            const uint32_t p = (p0 + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            store(*f, p, x + i, seg);
            i += seg;
        }
        for (size_t i = 0; i < n;) {
            const uint32_t p = (p0 + static_cast<uint32_t>(i)) & mask;
            const size_t seg = std::min<size_t>(n - i, r - p);
            const double* w = f->ring.data() + p + r - (taps - 1);
            if (g_block_convolution && f->fft.n != 0)
                fft_conv_run(f->fft, f->coef.data(), w, x + i, seg);
            else
                dot_symmetric_run(w, f->coef.data(), taps, x + i, seg);
            i += seg;
        }

        f->pos = (p0 + static_cast<uint32_t>(n)) & mask;
        x += n;
        count -= n;
    }
}

void fir_rewind(uint32_t delta, int use, int ch)
{
    FirInstance* f = instance(use, ch);
    if (!f || f->ring_len == 0)
        return;
    f->pos = (f->pos + f->ring_len - delta) & (f->ring_len - 1);
}

void fir_reset_all()
{
    for (FirInstance& f : g_fir) {
        std::fill(f.ring.begin(), f.ring.end(), 0.0);
        f.pos = 0;
    }
}

void fir_free_all()
{
    for (FirInstance& f : g_fir) {
        std::vector<double>().swap(f.ring);
        std::vector<double>().swap(f.coef);
        fft_conv_free(f.fft);
        f.block_frames = 0;
        f.pos = 0;
        f.length = 0;
        f.ring_len = 0;
    }
}

uint32_t fir_length_of(int use, int ch)
{
    FirInstance* f = instance(use, ch);
    return f ? f->length : 0;
}

uint32_t fir_ring_length_of(int use, int ch)
{
    FirInstance* f = instance(use, ch);
    return f ? f->ring_len : 0;
}

uint32_t fir_position_of(int use, int ch)
{
    FirInstance* f = instance(use, ch);
    return f ? f->pos : 0;
}
