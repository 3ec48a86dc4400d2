#include "filters/dot_product_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <immintrin.h>
#endif

#ifdef TONEKIT2_X86
namespace {

double dot_avx2(const double* a, const double* b, size_t n)
{
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4), s1);
    }
    for (; i + 4 <= n; i += 4)
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i), s0);
    s0 = _mm256_add_pd(s0, s1);
    const __m128d q = _mm_add_pd(_mm256_castpd256_pd128(s0), _mm256_extractf128_pd(s0, 1));
    double part[2];
    _mm_storeu_pd(part, q);
    double s = part[0] + part[1];
    for (; i < n; ++i)
        s = __builtin_fma(a[i], b[i], s);
    return s;
}

void add_scaled_avx2(double* y, const double* s, double e, const double* x, size_t n)
{
    const __m256d ev = _mm256_set1_pd(e);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d g0 = _mm256_mul_pd(_mm256_loadu_pd(s + i), ev);
        const __m256d g1 = _mm256_mul_pd(_mm256_loadu_pd(s + i + 4), ev);
        _mm256_storeu_pd(y + i, _mm256_fmadd_pd(g0, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
        _mm256_storeu_pd(y + i + 4, _mm256_fmadd_pd(g1, _mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(y + i + 4)));
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d g = _mm256_mul_pd(_mm256_loadu_pd(s + i), ev);
        _mm256_storeu_pd(y + i, _mm256_fmadd_pd(g, _mm256_loadu_pd(x + i), _mm256_loadu_pd(y + i)));
    }
    for (; i < n; ++i)
        y[i] = __builtin_fma(s[i] * e, x[i], y[i]);
}

// add_scaled_avx2 and then dot_avx2(next, w), in one pass: the same steps and the same sums.
double update_dot_avx2(double* w, const double* s, double e, const double* x, const double* next, size_t n)
{
    const __m256d ev = _mm256_set1_pd(e);
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d g0 = _mm256_mul_pd(_mm256_loadu_pd(s + i), ev);
        const __m256d g1 = _mm256_mul_pd(_mm256_loadu_pd(s + i + 4), ev);
        const __m256d w0 = _mm256_fmadd_pd(g0, _mm256_loadu_pd(x + i), _mm256_loadu_pd(w + i));
        const __m256d w1 = _mm256_fmadd_pd(g1, _mm256_loadu_pd(x + i + 4), _mm256_loadu_pd(w + i + 4));
        _mm256_storeu_pd(w + i, w0);
        _mm256_storeu_pd(w + i + 4, w1);
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(next + i), w0, s0);
        s1 = _mm256_fmadd_pd(_mm256_loadu_pd(next + i + 4), w1, s1);
    }
    for (; i + 4 <= n; i += 4) {
        const __m256d g = _mm256_mul_pd(_mm256_loadu_pd(s + i), ev);
        const __m256d w0 = _mm256_fmadd_pd(g, _mm256_loadu_pd(x + i), _mm256_loadu_pd(w + i));
        _mm256_storeu_pd(w + i, w0);
        s0 = _mm256_fmadd_pd(_mm256_loadu_pd(next + i), w0, s0);
    }
    s0 = _mm256_add_pd(s0, s1);
    const __m128d q = _mm_add_pd(_mm256_castpd256_pd128(s0), _mm256_extractf128_pd(s0, 1));
    double part[2];
    _mm_storeu_pd(part, q);
    double sum = part[0] + part[1];
    for (; i < n; ++i) {
        w[i] = __builtin_fma(s[i] * e, x[i], w[i]);
        sum = __builtin_fma(next[i], w[i], sum);
    }
    return sum;
}

// Sixteen outputs per pass over the coefficients; every output is summed in index order with
// one fused multiply-add per pair, in the vector loops and in the scalar tail alike.
void symmetric_avx2(const double* w, const double* h, size_t length, double* y, size_t count)
{
    const size_t m = (length - 1) / 2;
    const size_t far = length - 1;
    const size_t ctr = length - 1 - m;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const double* p = w + i;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
                s3 = _mm256_setzero_pd();
        for (size_t j = 0; j < m; ++j) {
            const __m256d hj = _mm256_broadcast_sd(h + j);
            const double* lo = p + j;
            const double* hi = p + far - j;
            s0 = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(lo), _mm256_loadu_pd(hi)), hj, s0);
            s1 = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 4), _mm256_loadu_pd(hi + 4)), hj, s1);
            s2 = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 8), _mm256_loadu_pd(hi + 8)), hj, s2);
            s3 = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(lo + 12), _mm256_loadu_pd(hi + 12)), hj, s3);
        }
        const __m256d hc = _mm256_broadcast_sd(h + m);
        const double* c = p + ctr;
        _mm256_storeu_pd(y + i, _mm256_fmadd_pd(_mm256_loadu_pd(c), hc, s0));
        _mm256_storeu_pd(y + i + 4, _mm256_fmadd_pd(_mm256_loadu_pd(c + 4), hc, s1));
        _mm256_storeu_pd(y + i + 8, _mm256_fmadd_pd(_mm256_loadu_pd(c + 8), hc, s2));
        _mm256_storeu_pd(y + i + 12, _mm256_fmadd_pd(_mm256_loadu_pd(c + 12), hc, s3));
    }
    for (; i + 4 <= count; i += 4) {
        const double* p = w + i;
        __m256d s = _mm256_setzero_pd();
        for (size_t j = 0; j < m; ++j)
            s = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(p + j), _mm256_loadu_pd(p + far - j)), _mm256_broadcast_sd(h + j), s);
        _mm256_storeu_pd(y + i, _mm256_fmadd_pd(_mm256_loadu_pd(p + ctr), _mm256_broadcast_sd(h + m), s));
    }
    for (; i < count; ++i) {
        const double* p = w + i;
        double s = 0.0;
        for (size_t j = 0; j < m; ++j)
            s = __builtin_fma(p[j] + p[far - j], h[j], s);
        y[i] = __builtin_fma(p[ctr], h[m], s);
    }
}

// Thirty-two, then sixteen columns per pass over the rows with fused multiply-adds (eight or
// four independent sums in flight); the tails fuse too.
void combine_avx2(const double* a, const double* x, size_t rows, size_t cols, double* y)
{
    size_t j = 0;
    for (; j + 32 <= cols; j += 32) {
        __m256d s[8];
        for (__m256d& v : s)
            v = _mm256_setzero_pd();
        for (size_t i = 0; i < rows; ++i) {
            const __m256d xi = _mm256_broadcast_sd(x + i);
            const double* r = a + i * cols + j;
            for (int t = 0; t < 8; ++t)
                s[t] = _mm256_fmadd_pd(xi, _mm256_loadu_pd(r + 4 * t), s[t]);
        }
        for (int t = 0; t < 8; ++t)
            _mm256_storeu_pd(y + j + 4 * t, s[t]);
    }
    for (; j + 16 <= cols; j += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
                s3 = _mm256_setzero_pd();
        for (size_t i = 0; i < rows; ++i) {
            const __m256d xi = _mm256_broadcast_sd(x + i);
            const double* r = a + i * cols + j;
            s0 = _mm256_fmadd_pd(xi, _mm256_loadu_pd(r), s0);
            s1 = _mm256_fmadd_pd(xi, _mm256_loadu_pd(r + 4), s1);
            s2 = _mm256_fmadd_pd(xi, _mm256_loadu_pd(r + 8), s2);
            s3 = _mm256_fmadd_pd(xi, _mm256_loadu_pd(r + 12), s3);
        }
        _mm256_storeu_pd(y + j, s0);
        _mm256_storeu_pd(y + j + 4, s1);
        _mm256_storeu_pd(y + j + 8, s2);
        _mm256_storeu_pd(y + j + 12, s3);
    }
    for (; j + 4 <= cols; j += 4) {
        __m256d s = _mm256_setzero_pd();
        for (size_t i = 0; i < rows; ++i)
            s = _mm256_fmadd_pd(_mm256_broadcast_sd(x + i), _mm256_loadu_pd(a + i * cols + j), s);
        _mm256_storeu_pd(y + j, s);
    }
    for (; j < cols; ++j) {
        double s = 0.0;
        for (size_t i = 0; i < rows; ++i)
            s = __builtin_fma(x[i], a[i * cols + j], s);
        y[j] = s;
    }
}

// As combine_avx2: thirty-two, then sixteen columns per pass over the rows.
void window_avx2(const double* w, const double* const* data, size_t rows, size_t cols, double* y)
{
    size_t j = 0;
    for (; j + 32 <= cols; j += 32) {
        __m256d s[8];
        for (__m256d& v : s)
            v = _mm256_setzero_pd();
        for (size_t r = 0; r < rows; ++r) {
            const double* wr = w + r * cols + j;
            const double* d = data[r] + j;
            for (int t = 0; t < 8; ++t)
                s[t] = _mm256_fmadd_pd(_mm256_loadu_pd(wr + 4 * t), _mm256_loadu_pd(d + 4 * t), s[t]);
        }
        for (int t = 0; t < 8; ++t)
            _mm256_storeu_pd(y + j + 4 * t, s[t]);
    }
    for (; j + 16 <= cols; j += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
                s3 = _mm256_setzero_pd();
        for (size_t r = 0; r < rows; ++r) {
            const double* wr = w + r * cols + j;
            const double* d = data[r] + j;
            s0 = _mm256_fmadd_pd(_mm256_loadu_pd(wr), _mm256_loadu_pd(d), s0);
            s1 = _mm256_fmadd_pd(_mm256_loadu_pd(wr + 4), _mm256_loadu_pd(d + 4), s1);
            s2 = _mm256_fmadd_pd(_mm256_loadu_pd(wr + 8), _mm256_loadu_pd(d + 8), s2);
            s3 = _mm256_fmadd_pd(_mm256_loadu_pd(wr + 12), _mm256_loadu_pd(d + 12), s3);
        }
        _mm256_storeu_pd(y + j, s0);
        _mm256_storeu_pd(y + j + 4, s1);
        _mm256_storeu_pd(y + j + 8, s2);
        _mm256_storeu_pd(y + j + 12, s3);
    }
    for (; j < cols; ++j) {
        double s = 0.0;
        for (size_t r = 0; r < rows; ++r)
            s = __builtin_fma(w[r * cols + j], data[r][j], s);
        y[j] = s;
    }
}

// Pointer form: as on the SSE2 path, four lanes per sum.
template <int NO, bool SH, int NC>
struct BranchAvx2 {
    static void run(const BranchJob& b, size_t i)
    {
        const BranchPointers<NO, SH, NC> q(b, i);
        __m256d s[NO][NC];
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c)
                s[o][c] = _mm256_setzero_pd();
        for (size_t j = 0; j < b.len; j += 4) {
            __m256d h = _mm256_setzero_pd();
            for (int o = 0; o < NO; ++o) {
                if (!SH || o == 0)
                    h = _mm256_loadu_pd(q.h[o] + j);
                for (int c = 0; c < NC; ++c)
                    s[o][c] = _mm256_fmadd_pd(h, _mm256_loadu_pd(q.p[o][c] + j), s[o][c]);
            }
        }
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c) {
                double part[4];
                _mm256_storeu_pd(part, s[o][c]);
                b.y[c][b.out[i + o]] = (part[0] + part[2]) + (part[1] + part[3]);
            }
    }
};

}  // namespace
#endif

DotKernels dot_kernels_avx2([[maybe_unused]] DotKernels below)
{
#ifdef TONEKIT2_X86
    return {dot_avx2, add_scaled_avx2, symmetric_avx2, combine_avx2, window_avx2, branch_drive<BranchAvx2>,
            update_dot_avx2};
#else
    return below;
#endif
}
