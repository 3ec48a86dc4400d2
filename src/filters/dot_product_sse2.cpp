#include "filters/dot_product_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <immintrin.h>
#endif

#ifdef TONEKIT2_X86
namespace {

// Even-index and odd-index products are summed separately, the odd sum added to the even sum
// at the end.
double dot_sse2(const double* a, const double* b, size_t n)
{
    __m128d acc = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 2 <= n; i += 2)
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
    double part[2];
    _mm_storeu_pd(part, acc);
    if (i < n)
        part[0] += a[i] * b[i];  // the even sum takes the last product of an odd count
    return part[1] + part[0];
}

void add_scaled_sse2(double* y, const double* s, double e, const double* x, size_t n)
{
    const __m128d ev = _mm_set1_pd(e);
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d g = _mm_mul_pd(_mm_loadu_pd(s + i), ev);
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_loadu_pd(y + i), _mm_mul_pd(g, _mm_loadu_pd(x + i))));
    }
    dot_add_scaled_plain(y + i, s + i, e, x + i, n - i);
}

// add_scaled_sse2 and then dot_sse2(next, w), in one pass.
double update_dot_sse2(double* w, const double* s, double e, const double* x, const double* next, size_t n)
{
    const __m128d ev = _mm_set1_pd(e);
    __m128d acc = _mm_setzero_pd();
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d g = _mm_mul_pd(_mm_loadu_pd(s + i), ev);
        const __m128d wv = _mm_add_pd(_mm_loadu_pd(w + i), _mm_mul_pd(g, _mm_loadu_pd(x + i)));
        _mm_storeu_pd(w + i, wv);
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(next + i), wv));
    }
    double part[2];
    _mm_storeu_pd(part, acc);
    if (i < n) {
        w[i] += (s[i] * e) * x[i];
        part[0] += next[i] * w[i];
    }
    return part[1] + part[0];
}

// Two outputs per register, products added without fusing: every output equals the plain one.
void symmetric_sse2(const double* w, const double* h, size_t length, double* y, size_t count)
{
    const size_t m = (length - 1) / 2;
    const size_t far = length - 1;
    const size_t ctr = length - 1 - m;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const double* p = w + i;
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        for (size_t j = 0; j < m; ++j) {
            const __m128d hj = _mm_set1_pd(h[j]);
            const double* lo = p + j;
            const double* hi = p + far - j;
            s0 = _mm_add_pd(s0, _mm_mul_pd(hj, _mm_add_pd(_mm_loadu_pd(lo), _mm_loadu_pd(hi))));
            s1 = _mm_add_pd(s1, _mm_mul_pd(hj, _mm_add_pd(_mm_loadu_pd(lo + 2), _mm_loadu_pd(hi + 2))));
            s2 = _mm_add_pd(s2, _mm_mul_pd(hj, _mm_add_pd(_mm_loadu_pd(lo + 4), _mm_loadu_pd(hi + 4))));
            s3 = _mm_add_pd(s3, _mm_mul_pd(hj, _mm_add_pd(_mm_loadu_pd(lo + 6), _mm_loadu_pd(hi + 6))));
        }
        const __m128d hc = _mm_set1_pd(h[m]);
        const double* c = p + ctr;
        _mm_storeu_pd(y + i, _mm_add_pd(s0, _mm_mul_pd(hc, _mm_loadu_pd(c))));
        _mm_storeu_pd(y + i + 2, _mm_add_pd(s1, _mm_mul_pd(hc, _mm_loadu_pd(c + 2))));
        _mm_storeu_pd(y + i + 4, _mm_add_pd(s2, _mm_mul_pd(hc, _mm_loadu_pd(c + 4))));
        _mm_storeu_pd(y + i + 6, _mm_add_pd(s3, _mm_mul_pd(hc, _mm_loadu_pd(c + 6))));
    }
    dot_symmetric_plain(w + i, h, length, y + i, count - i);
}

// Eight columns per pass over the rows, products added without fusing: equal to the plain path.
void combine_sse2(const double* a, const double* x, size_t rows, size_t cols, double* y)
{
    size_t j = 0;
    for (; j + 8 <= cols; j += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        for (size_t i = 0; i < rows; ++i) {
            const __m128d xi = _mm_set1_pd(x[i]);
            const double* r = a + i * cols + j;
            s0 = _mm_add_pd(s0, _mm_mul_pd(xi, _mm_loadu_pd(r)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(xi, _mm_loadu_pd(r + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(xi, _mm_loadu_pd(r + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(xi, _mm_loadu_pd(r + 6)));
        }
        _mm_storeu_pd(y + j, s0);
        _mm_storeu_pd(y + j + 2, s1);
        _mm_storeu_pd(y + j + 4, s2);
        _mm_storeu_pd(y + j + 6, s3);
    }
    dot_combine_plain(a, x, rows, cols, y, j);
}

void window_sse2(const double* w, const double* const* data, size_t rows, size_t cols, double* y)
{
    size_t j = 0;
    for (; j + 8 <= cols; j += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        for (size_t r = 0; r < rows; ++r) {
            const double* wr = w + r * cols + j;
            const double* d = data[r] + j;
            s0 = _mm_add_pd(s0, _mm_mul_pd(_mm_loadu_pd(wr), _mm_loadu_pd(d)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(_mm_loadu_pd(wr + 2), _mm_loadu_pd(d + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(_mm_loadu_pd(wr + 4), _mm_loadu_pd(d + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(_mm_loadu_pd(wr + 6), _mm_loadu_pd(d + 6)));
        }
        _mm_storeu_pd(y + j, s0);
        _mm_storeu_pd(y + j + 2, s1);
        _mm_storeu_pd(y + j + 4, s2);
        _mm_storeu_pd(y + j + 6, s3);
    }
    dot_window_plain(w, data, rows, cols, y, j);
}

// Pointer form: one running vector sum per output and channel, its lanes added in a fixed
// order at the end.
template <int NO, bool SH, int NC>
struct BranchSse2 {
    static void run(const BranchJob& b, size_t i)
    {
        const BranchPointers<NO, SH, NC> q(b, i);
        __m128d s[NO][NC];
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c)
                s[o][c] = _mm_setzero_pd();
        for (size_t j = 0; j < b.len; j += 2) {
            __m128d h = _mm_setzero_pd();
            for (int o = 0; o < NO; ++o) {
                if (!SH || o == 0)
                    h = _mm_loadu_pd(q.h[o] + j);
                for (int c = 0; c < NC; ++c)
                    s[o][c] = _mm_add_pd(s[o][c], _mm_mul_pd(h, _mm_loadu_pd(q.p[o][c] + j)));
            }
        }
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c) {
                double part[2];
                _mm_storeu_pd(part, s[o][c]);
                b.y[c][b.out[i + o]] = part[0] + part[1];
            }
    }
};

}  // namespace
#endif

DotKernels dot_kernels_sse2([[maybe_unused]] DotKernels below)
{
#ifdef TONEKIT2_X86
    return {dot_sse2, add_scaled_sse2, symmetric_sse2, combine_sse2, window_sse2, branch_drive<BranchSse2>,
            update_dot_sse2};
#else
    return below;
#endif
}
