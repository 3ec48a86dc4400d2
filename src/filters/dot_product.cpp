#include "filters/dot_product.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <immintrin.h>
#endif

namespace {

DotPath g_path = DotPath::plain;
std::vector<double> g_a;
std::vector<double> g_b;
size_t g_count = 0;

bool areas_usable()
{
    return !g_a.empty() && g_a.size() >= g_count && g_b.size() >= g_count;
}

// ---- plain path --------------------------------------------------------------------------

double dot_plain(const double* a, const double* b, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

void add_scaled_plain(double* y, const double* s, double e, const double* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] += (s[i] * e) * x[i];
}

// Four outputs at a time keep four independent sums; each output is still summed in index
// order, so the result is that of the one-output loop.
void symmetric_plain(const double* w, const double* h, size_t length, double* y, size_t count)
{
    const size_t m = (length - 1) / 2;
    const size_t far = length - 1;
    const size_t ctr = length - 1 - m;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const double* p = w + i;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (size_t j = 0; j < m; ++j) {
            const double hj = h[j];
            s0 += hj * (p[j] + p[far - j]);
            s1 += hj * (p[j + 1] + p[far - j + 1]);
            s2 += hj * (p[j + 2] + p[far - j + 2]);
            s3 += hj * (p[j + 3] + p[far - j + 3]);
        }
        const double hc = h[m];
        y[i] = s0 + hc * p[ctr];
        y[i + 1] = s1 + hc * p[ctr + 1];
        y[i + 2] = s2 + hc * p[ctr + 2];
        y[i + 3] = s3 + hc * p[ctr + 3];
    }
    for (; i < count; ++i) {
        const double* p = w + i;
        double s = 0.0;
        for (size_t j = 0; j < m; ++j)
            s += h[j] * (p[j] + p[far - j]);
        y[i] = s + h[m] * p[ctr];
    }
}

void combine_plain(const double* a, const double* x, size_t rows, size_t cols, double* y, size_t from)
{
    for (size_t j = from; j < cols; ++j)
        y[j] = 0.0;
    for (size_t i = 0; i < rows; ++i) {
        const double xi = x[i];
        const double* row = a + i * cols;
        for (size_t j = from; j < cols; ++j)
            y[j] += xi * row[j];
    }
}

void window_plain(const double* w, const double* const* data, size_t rows, size_t cols, double* y, size_t from)
{
    for (size_t j = from; j < cols; ++j)
        y[j] = 0.0;
    for (size_t r = 0; r < rows; ++r) {
        const double* wr = w + r * cols;
        const double* d = data[r];
        for (size_t j = from; j < cols; ++j)
            y[j] += wr[j] * d[j];
    }
}

// Pointer form. A kernel K<NO, SH, NC> computes NO outputs (1, 2 or 4) over NC channels
// (1 or 2) in one pass over the coefficients; with SH the outputs share one branch, loaded once.
// Every output keeps its own running sum, accumulated the same way in every kernel of a path,
// so its value does not depend on the outputs it is taken with.
struct BranchJob {
    const double* const* coef;
    const size_t* start;
    const size_t* out;
    const double* const* w;
    double* const* y;
    size_t len;
};

// The coefficient pointers and windows of outputs i .. i + NO - 1.
template <int NO, bool SH, int NC>
struct BranchPointers {
    const double* h[NO];
    const double* p[NO][NC];
    BranchPointers(const BranchJob& b, size_t i)
    {
        for (int o = 0; o < NO; ++o) {
            h[o] = b.coef[i + (SH ? 0 : o)];
            for (int c = 0; c < NC; ++c)
                p[o][c] = b.w[c] + b.start[i + o];
        }
    }
};

template <int NO, bool SH, int NC>
struct BranchPlain {
    static void run(const BranchJob& b, size_t i)
    {
        const BranchPointers<NO, SH, NC> q(b, i);
        double s[NO][NC] = {};
        for (size_t j = 0; j < b.len; ++j)
            for (int o = 0; o < NO; ++o) {
                const double hj = q.h[o][j];
                for (int c = 0; c < NC; ++c)
                    s[o][c] += hj * q.p[o][c][j];
            }
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c)
                b.y[c][b.out[i + o]] = s[o][c];
    }
};

// Four outputs on one branch go together; other outputs two at a time, an odd one alone.
template <template <int, bool, int> class K, int NC>
void branch_drive_channels(const BranchJob& b, size_t count)
{
    size_t i = 0;
    while (i < count) {
        const double* h = b.coef[i];
        if (i + 4 <= count && b.coef[i + 1] == h && b.coef[i + 2] == h && b.coef[i + 3] == h) {
            K<4, true, NC>::run(b, i);
            i += 4;
        } else if (i + 2 <= count) {
            K<2, false, NC>::run(b, i);
            i += 2;
        } else {
            K<1, false, NC>::run(b, i);
            i += 1;
        }
    }
}

template <template <int, bool, int> class K>
void branch_drive(const BranchJob& b, size_t count, int channels)
{
    if (channels >= 2)
        branch_drive_channels<K, 2>(b, count);
    else
        branch_drive_channels<K, 1>(b, count);
}

#ifdef TONEKIT2_X86

// ---- SSE2 path ---------------------------------------------------------------------------

// Even-index and odd-index products are summed separately, the odd sum added to the even sum
// at the end.
__attribute__((target("sse2"))) double dot_sse2(const double* a, const double* b, size_t n)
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

__attribute__((target("sse2"))) void add_scaled_sse2(double* y, const double* s, double e, const double* x,
                                                     size_t n)
{
    const __m128d ev = _mm_set1_pd(e);
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d g = _mm_mul_pd(_mm_loadu_pd(s + i), ev);
        _mm_storeu_pd(y + i, _mm_add_pd(_mm_loadu_pd(y + i), _mm_mul_pd(g, _mm_loadu_pd(x + i))));
    }
    add_scaled_plain(y + i, s + i, e, x + i, n - i);
}

// Two outputs per register, products added without fusing: every output equals the plain one.
__attribute__((target("sse2"))) void symmetric_sse2(const double* w, const double* h, size_t length, double* y,
                                                    size_t count)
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
    symmetric_plain(w + i, h, length, y + i, count - i);
}

// Eight columns per pass over the rows, products added without fusing: equal to the plain path.
__attribute__((target("sse2"))) void combine_sse2(const double* a, const double* x, size_t rows, size_t cols,
                                                  double* y)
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
    combine_plain(a, x, rows, cols, y, j);
}

__attribute__((target("sse2"))) void window_sse2(const double* w, const double* const* data, size_t rows,
                                                 size_t cols, double* y)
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
    window_plain(w, data, rows, cols, y, j);
}

// ---- AVX2 path ---------------------------------------------------------------------------

__attribute__((target("avx2,fma"))) double dot_avx2(const double* a, const double* b, size_t n)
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

__attribute__((target("avx2,fma"))) void add_scaled_avx2(double* y, const double* s, double e, const double* x,
                                                         size_t n)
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

// Sixteen outputs per pass over the coefficients; every output is summed in index order with
// one fused multiply-add per pair, in the vector loops and in the scalar tail alike.
__attribute__((target("avx2,fma"))) void symmetric_avx2(const double* w, const double* h, size_t length, double* y,
                                                        size_t count)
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
            s = _mm256_fmadd_pd(_mm256_add_pd(_mm256_loadu_pd(p + j), _mm256_loadu_pd(p + far - j)),
                                _mm256_broadcast_sd(h + j), s);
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
__attribute__((target("avx2,fma"))) void combine_avx2(const double* a, const double* x, size_t rows, size_t cols,
                                                      double* y)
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
__attribute__((target("avx2,fma"))) void window_avx2(const double* w, const double* const* data, size_t rows,
                                                     size_t cols, double* y)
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

// ---- pointer form, vector paths -----------------------------------------------------------
// One running vector sum per output and channel, its lanes added in a fixed order at the end.

template <int NO, bool SH, int NC>
struct BranchSse2 {
    __attribute__((target("sse2"))) static void run(const BranchJob& b, size_t i)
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

template <int NO, bool SH, int NC>
struct BranchAvx2 {
    __attribute__((target("avx2,fma"))) static void run(const BranchJob& b, size_t i)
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

template <int NO, bool SH, int NC>
struct BranchAvx512 {
    __attribute__((target("avx512f"))) static void run(const BranchJob& b, size_t i)
    {
        const BranchPointers<NO, SH, NC> q(b, i);
        __m512d s[NO][NC];
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c)
                s[o][c] = _mm512_setzero_pd();
        for (size_t j = 0; j < b.len; j += 8) {
            __m512d h = _mm512_setzero_pd();
            for (int o = 0; o < NO; ++o) {
                if (!SH || o == 0)
                    h = _mm512_loadu_pd(q.h[o] + j);
                for (int c = 0; c < NC; ++c)
                    s[o][c] = _mm512_fmadd_pd(h, _mm512_loadu_pd(q.p[o][c] + j), s[o][c]);
            }
        }
        for (int o = 0; o < NO; ++o)
            for (int c = 0; c < NC; ++c) {
                double part[8];
                _mm512_storeu_pd(part, s[o][c]);
                b.y[c][b.out[i + o]] =
                    ((part[0] + part[4]) + (part[2] + part[6])) + ((part[1] + part[5]) + (part[3] + part[7]));
            }
    }
};

#endif  // TONEKIT2_X86

}  // namespace

bool cpu_has_sse2()
{
#ifdef TONEKIT2_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool dot_path_available(DotPath path)
{
    switch (path) {
    case DotPath::plain:
        return true;
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        return cpu_has_sse2();
    case DotPath::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case DotPath::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && dot_path_available(DotPath::avx2);
#endif
    default:
        return false;
    }
}

DotPath dot_choose_path(bool vector)
{
    g_path = DotPath::plain;
    if (vector) {
        if (dot_path_available(DotPath::avx512))
            g_path = DotPath::avx512;
        else if (dot_path_available(DotPath::avx2))
            g_path = DotPath::avx2;
        else if (dot_path_available(DotPath::sse2))
            g_path = DotPath::sse2;
    }
    return g_path;
}

bool dot_set_path(DotPath path)
{
    if (!dot_path_available(path))
        return false;
    g_path = path;
    return true;
}

DotPath dot_current_path()
{
    return g_path;
}

void dot_alloc(size_t n)
{
    if (g_a.size() < n)
        g_a.assign(n, 0.0);
    if (g_b.size() < n)
        g_b.assign(n, 0.0);
}

void dot_free()
{
    std::vector<double>().swap(g_a);
    std::vector<double>().swap(g_b);
    g_count = 0;
}

void dot_prepare(size_t m)
{
    g_count = m % 2 == 0 ? m : m + 1;
}

size_t dot_count()
{
    return g_count;
}

double* dot_work_a()
{
    if (g_a.empty() || g_a.size() < g_count)
        return nullptr;
    std::fill(g_a.begin(), g_a.begin() + static_cast<std::ptrdiff_t>(g_count), 0.0);
    return g_a.data();
}

double* dot_work_b()
{
    if (g_b.empty() || g_b.size() < g_count)
        return nullptr;
    std::fill(g_b.begin(), g_b.begin() + static_cast<std::ptrdiff_t>(g_count), 0.0);
    return g_b.data();
}

double dot_product()
{
    if (!areas_usable())
        return 0.0;
    return dot_product_of(g_a.data(), g_b.data(), g_count);
}

double dot_product_of(const double* a, const double* b, size_t n)
{
    switch (g_path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        return dot_sse2(a, b, n);
    case DotPath::avx2:
    case DotPath::avx512:
        return dot_avx2(a, b, n);
#endif
    default:
        return dot_plain(a, b, n);
    }
}

void dot_add_scaled(double* y, const double* s, double e, const double* x, size_t n)
{
    switch (g_path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        add_scaled_sse2(y, s, e, x, n);
        return;
    case DotPath::avx2:
    case DotPath::avx512:
        add_scaled_avx2(y, s, e, x, n);
        return;
#endif
    default:
        add_scaled_plain(y, s, e, x, n);
        return;
    }
}

void dot_symmetric_run(const double* w, const double* h, size_t length, double* y, size_t count)
{
    if (length == 0 || count == 0)
        return;
    switch (g_path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        symmetric_sse2(w, h, length, y, count);
        return;
    case DotPath::avx2:
    case DotPath::avx512:
        symmetric_avx2(w, h, length, y, count);
        return;
#endif
    default:
        symmetric_plain(w, h, length, y, count);
        return;
    }
}

void dot_combine_rows(const double* a, const double* x, size_t rows, size_t cols, double* y)
{
    switch (g_path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        combine_sse2(a, x, rows, cols, y);
        return;
    case DotPath::avx2:
    case DotPath::avx512:
        combine_avx2(a, x, rows, cols, y);
        return;
#endif
    default:
        combine_plain(a, x, rows, cols, y, 0);
        return;
    }
}

void dot_window_rows(const double* w, const double* const* data, size_t rows, size_t cols, double* y)
{
    switch (g_path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        window_sse2(w, data, rows, cols, y);
        return;
    case DotPath::avx2:
    case DotPath::avx512:
        window_avx2(w, data, rows, cols, y);
        return;
#endif
    default:
        window_plain(w, data, rows, cols, y, 0);
        return;
    }
}

void dot_branch_run(const double* const* coef, const size_t* start, const size_t* out, size_t count, size_t len,
                    const double* const* w, double* const* y, int channels)
{
    if (count == 0)
        return;
    const BranchJob b{coef, start, out, w, y, len};
    const DotPath path = len % kDotBranchAlign == 0 ? g_path : DotPath::plain;
    switch (path) {
#ifdef TONEKIT2_X86
    case DotPath::sse2:
        branch_drive<BranchSse2>(b, count, channels);
        return;
    case DotPath::avx2:
        branch_drive<BranchAvx2>(b, count, channels);
        return;
    case DotPath::avx512:
        branch_drive<BranchAvx512>(b, count, channels);
        return;
#endif
    default:
        branch_drive<BranchPlain>(b, count, channels);
        return;
    }
}
