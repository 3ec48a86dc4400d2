#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <random>
#include <vector>

#include "filters/dot_product.h"

using tk::convolve;
using tk::noise;

namespace {

const DotPath kAllPaths[] = {DotPath::plain, DotPath::sse2, DotPath::avx2, DotPath::avx512};

const char* name(DotPath p)
{
    switch (p) {
    case DotPath::plain: return "plain";
    case DotPath::sse2: return "sse2";
    case DotPath::avx2: return "avx2";
    case DotPath::avx512: return "avx512";
    }
    return "?";
}

// The paths whose sums fuse each product into the running sum.
bool fused(DotPath p)
{
    return p == DotPath::avx2 || p == DotPath::avx512;
}

// Restores the plain path after each test.
class DotEngine : public ::testing::Test {
protected:
    void TearDown() override { dot_set_path(DotPath::plain); }
};

}  // namespace

TEST_F(DotEngine, ProcessorTestAndPathChoice)
{
#if defined(__x86_64__)
    EXPECT_TRUE(cpu_has_sse2());
#endif
    EXPECT_EQ(dot_choose_path(false), DotPath::plain);
    EXPECT_EQ(dot_current_path(), DotPath::plain);
    const DotPath v = dot_choose_path(true);
    EXPECT_EQ(v, simd_best_path());
    EXPECT_EQ(v != DotPath::plain, dot_path_available(DotPath::sse2));
    EXPECT_EQ(dot_current_path(), v);
    for (DotPath p : kAllPaths) {
        EXPECT_EQ(dot_set_path(p), dot_path_available(p)) << name(p);
        if (!dot_path_available(p)) {
            EXPECT_EQ(dot_current_path(), v) << "an unavailable path changes nothing";
        }
    }
}

TEST_F(DotEngine, EveryPathSumsTheProducts)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        const double a[2] = {3.0, 100.0}, b[2] = {0.25, 7.0};
        EXPECT_EQ(dot_product_of(a, b, 1), 0.75) << name(p);  // an odd count: the second pair is not read

        double x[13], y[13];
        double want = 0;
        for (int i = 0; i < 13; ++i) {
            x[i] = i + 1;
            y[i] = 0.5 * (i % 3);
            want += x[i] * y[i];
        }
        EXPECT_EQ(dot_product_of(x, y, 13), want) << name(p);
    }
}

TEST_F(DotEngine, VectorPathsAgreeWithPlainOnLongInputs)
{
    const size_t n = 100001;
    const std::vector<double> x = noise(n + 1, 1), y = noise(n + 1, 2);
    auto run = [&](DotPath p) {
        dot_set_path(p);
        return dot_product_of(x.data(), y.data(), n);
    };
    long double exact = 0;
    for (size_t i = 0; i < n; ++i)
        exact += static_cast<long double>(x[i]) * y[i];
    const double plain = run(DotPath::plain);
    EXPECT_NEAR(plain, static_cast<double>(exact), 1e-10);
    if (dot_path_available(DotPath::sse2)) {
        // even and odd products summed apart, the odd sum added to the even one
        double even = 0, odd = 0;
        for (size_t i = 0; i < n; i += 2)
            even += x[i] * y[i];
        for (size_t i = 1; i < n; i += 2)
            odd += x[i] * y[i];
        EXPECT_EQ(run(DotPath::sse2), odd + even);
    }
    for (DotPath p : {DotPath::avx2, DotPath::avx512})
        if (dot_path_available(p)) {
            EXPECT_NEAR(run(p), plain, 1e-10) << name(p);
        }
}

namespace {

// y[i] = sum over k < L of h[k] * w[i + L - 1 - k], with h[k] = h[L - 1 - k], in long double.
std::vector<double> direct(const std::vector<double>& w, const std::vector<double>& h_full, size_t count)
{
    std::vector<double> y(count);
    const size_t len = h_full.size();
    for (size_t i = 0; i < count; ++i) {
        long double s = 0;
        for (size_t k = 0; k < len; ++k)
            s += static_cast<long double>(h_full[k]) * w[i + len - 1 - k];
        y[i] = static_cast<double>(s);
    }
    return y;
}

}  // namespace

TEST_F(DotEngine, SymmetricRunEqualsDirectConvolution)
{
    for (size_t len : {1u, 3u, 5u, 31u, 63u, 64u, 255u}) {
        const size_t count = 77;
        std::vector<double> h = noise(len, 3 + static_cast<unsigned>(len));
        for (size_t k = 0; k < len / 2; ++k)
            h[len - 1 - k] = h[k];
        std::vector<double> h_full = h;
        const size_t m = (len - 1) / 2;
        if (len % 2 == 0)  // an even filter uses its pairs and the centre tap at m; tap m + 1 is idle
            h_full[m + 1] = 0.0;
        const std::vector<double> w = noise(count + len, 9);
        const std::vector<double> want = direct(w, h_full, count);

        std::vector<double> plain(count);
        dot_set_path(DotPath::plain);
        dot_symmetric_run(w.data(), h.data(), len, plain.data(), count);
        for (size_t i = 0; i < count; ++i)
            ASSERT_NEAR(plain[i], want[i], 1e-13) << "len " << len << " i " << i;

        for (DotPath p : {DotPath::sse2, DotPath::avx2, DotPath::avx512}) {
            if (!dot_set_path(p))
                continue;
            std::vector<double> y(count);
            dot_symmetric_run(w.data(), h.data(), len, y.data(), count);
            for (size_t i = 0; i < count; ++i) {
                if (p == DotPath::sse2) {  // same order, no fused products: bit for bit
                    ASSERT_EQ(y[i], plain[i]) << "len " << len << " i " << i;
                } else {
                    ASSERT_NEAR(y[i], plain[i], 1e-13) << "len " << len << " i " << i;
                }
            }
            // each output is independent of where a run starts and how long it is
            for (size_t start : {1u, 5u, 17u}) {
                std::vector<double> part(count - start);
                dot_symmetric_run(w.data() + start, h.data(), len, part.data(), count - start - 3);
                for (size_t i = 0; i + 3 < count - start; ++i)
                    ASSERT_EQ(part[i], y[start + i]) << name(p) << " len " << len << " start " << start;
            }
        }
    }
}

namespace {

// Runs `kernel(y)` on every path against y[j] = sum over r < rows of a(r, j) * b(r, j): the plain
// and SSE2 paths must equal the sum in row order, the fused paths the exact sum within rounding.
template <class A, class B, class Kernel>
void expect_row_sums(size_t rows, size_t cols, A a, B b, Kernel kernel)
{
    std::vector<double> in_order(cols, 0.0);
    std::vector<long double> exact(cols, 0.0L);
    for (size_t r = 0; r < rows; ++r)
        for (size_t j = 0; j < cols; ++j) {
            in_order[j] += a(r, j) * b(r, j);
            exact[j] += static_cast<long double>(a(r, j)) * b(r, j);
        }
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        std::vector<double> y(cols, 99.0);
        kernel(y.data());
        for (size_t j = 0; j < cols; ++j) {
            if (fused(p))
                EXPECT_NEAR(y[j], static_cast<double>(exact[j]), 1e-13) << name(p) << " " << rows << "x" << cols << " " << j;
            else
                EXPECT_EQ(y[j], in_order[j]) << name(p) << " " << rows << "x" << cols << " " << j;
        }
    }
}

}  // namespace

TEST_F(DotEngine, CombineRowsOnEveryPathAndShape)
{
    // shapes with and without column tails of 32, 16, 8, 4 and 1
    const size_t shapes[][2] = {{32, 32}, {64, 32}, {1, 16}, {5, 37}, {3, 3}, {7, 20}, {2, 53}};
    for (const auto& s : shapes) {
        const size_t rows = s[0], cols = s[1];
        const std::vector<double> a = noise(rows * cols, 3), x = noise(rows, 4);
        expect_row_sums(
            rows, cols, [&](size_t r, size_t) { return x[r]; }, [&](size_t r, size_t j) { return a[r * cols + j]; },
            [&](double* y) { dot_combine_rows(a.data(), x.data(), rows, cols, y); });
    }
}

TEST_F(DotEngine, WindowRowsOnEveryPathAndShape)
{
    const size_t shapes[][2] = {{8, 64}, {16, 32}, {1, 16}, {3, 37}, {2, 5}, {4, 52}};
    for (const auto& s : shapes) {
        const size_t rows = s[0], cols = s[1];
        const std::vector<double> w = noise(rows * cols, 5), data = noise(rows * (cols + 3), 6);
        std::vector<const double*> row(rows);
        for (size_t r = 0; r < rows; ++r)
            row[r] = data.data() + (rows - 1 - r) * (cols + 3);  // rows anywhere, in any order
        expect_row_sums(
            rows, cols, [&](size_t r, size_t j) { return w[r * cols + j]; },
            [&](size_t r, size_t j) { return row[r][j]; },
            [&](double* y) { dot_window_rows(w.data(), row.data(), rows, cols, y); });
    }
}

// Pointer form: each output has its own coefficients and window start (four outputs in a row
// may share a branch); an output's value must not depend on the outputs it is taken with.
TEST_F(DotEngine, BranchRunSumsEachOutputOnItsOwn)
{
    const size_t outputs = 11;
    for (size_t len : {8u, 16u, 224u, 13u}) {
        std::vector<std::vector<double>> coefs;
        for (size_t i = 0; i < outputs; ++i)
            coefs.push_back(noise(len, 40 + static_cast<unsigned>(i)));
        // outputs 1 .. 4 share a branch, so do 6 .. 8 (only three: no shared pass)
        std::vector<const double*> coef;
        const size_t branch[outputs] = {0, 1, 1, 1, 1, 5, 6, 6, 6, 9, 10};
        for (size_t i = 0; i < outputs; ++i)
            coef.push_back(coefs[branch[i]].data());
        std::vector<size_t> start, out;
        for (size_t i = 0; i < outputs; ++i) {
            start.push_back(3 * i + i % 2);  // windows at every alignment
            out.push_back((i * 7) % outputs);  // results in another order
        }
        const std::vector<double> w0 = noise(3 * outputs + len + 1, 7), w1 = noise(3 * outputs + len + 1, 8);
        const double* w[2] = {w0.data(), w1.data()};

        for (DotPath p : kAllPaths) {
            if (!dot_set_path(p))
                continue;
            for (int channels : {1, 2}) {
                std::vector<double> y0(outputs), y1(outputs, -7.0);
                double* y[2] = {y0.data(), y1.data()};
                dot_branch_run(coef.data(), start.data(), out.data(), outputs, len, w, y, channels);
                for (size_t i = 0; i < outputs; ++i) {
                    for (int c = 0; c < channels; ++c) {
                        long double want = 0;
                        for (size_t j = 0; j < len; ++j)
                            want += static_cast<long double>(coef[i][j]) * w[c][start[i] + j];
                        ASSERT_NEAR(y[c][out[i]], static_cast<double>(want), 1e-13)
                            << "path " << int(p) << " len " << len << " output " << i << " channel " << c;
                    }
                    // alone it is the same number as in company
                    double a0 = 0, a1 = 0;
                    double* ya[2] = {&a0, &a1};
                    const size_t zero = 0;
                    dot_branch_run(&coef[i], &start[i], &zero, 1, len, w, ya, channels);
                    ASSERT_EQ(a0, y0[out[i]]) << "path " << int(p) << " len " << len << " output " << i;
                    if (channels == 2) {
                        ASSERT_EQ(a1, y1[out[i]]) << "path " << int(p) << " len " << len << " output " << i;
                    }
                }
                if (channels == 1) {
                    EXPECT_EQ(y1[0], -7.0);  // one channel leaves the second alone
                }
            }
        }
    }
}

TEST_F(DotEngine, PointerFormsSumOddCountsWithAZeroPairAndUpdateInPlace)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        for (size_t n : {0u, 1u, 3u, 7u, 8u, 13u, 31u, 33u}) {
            const std::vector<double> a = noise(n + 1, 11), b = noise(n + 1, 12);
            // an odd count sums as the next even count with a zero pair appended (the fused
            // paths within rounding)
            std::vector<double> a0(a.begin(), a.begin() + n), b0(b.begin(), b.begin() + n);
            a0.resize(n + n % 2, 0.0);
            b0.resize(n + n % 2, 0.0);
            const double even = dot_product_of(a0.data(), b0.data(), a0.size());
            if (fused(p))
                EXPECT_NEAR(dot_product_of(a.data(), b.data(), n), even, 1e-15) << name(p) << " n " << n;
            else
                EXPECT_EQ(dot_product_of(a.data(), b.data(), n), even) << name(p) << " n " << n;

            // y += (s x e) x x, and nothing past n
            const std::vector<double> s = noise(n + 1, 13);
            std::vector<double> y = noise(n + 1, 14);
            const std::vector<double> y0 = y;
            dot_add_scaled(y.data(), s.data(), -0.37, a.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_NEAR(y[i], y0[i] + (s[i] * -0.37) * a[i], 1e-15) << name(p) << " n " << n << " i " << i;
            EXPECT_EQ(y[n], y0[n]);
        }
    }
}

// On the widest path only the pointer form has kernels of its own: every other sum is the AVX2
// path's, bit for bit.
TEST_F(DotEngine, WidestPathSharesTheAvx2Kernels)
{
    if (!dot_path_available(DotPath::avx512))
        GTEST_SKIP() << "no AVX-512";
    const size_t n = 101, len = 31;
    const std::vector<double> a = noise(n + len, 21), b = noise(n + len, 22), h = noise(len, 23);
    auto sums = [&](DotPath p) {
        dot_set_path(p);
        std::vector<double> y(n + 1);
        y[n] = dot_product_of(a.data(), b.data(), n);
        dot_symmetric_run(a.data(), h.data(), len, y.data(), n);
        std::vector<double> z = y;
        dot_add_scaled(z.data(), a.data(), 0.3, b.data(), n);
        dot_combine_rows(a.data(), b.data(), 4, 25, z.data());
        y.insert(y.end(), z.begin(), z.end());
        return y;
    };
    const std::vector<double> avx2 = sums(DotPath::avx2), avx512 = sums(DotPath::avx512);
    ASSERT_EQ(avx2.size(), avx512.size());
    for (size_t i = 0; i < avx2.size(); ++i)
        ASSERT_EQ(avx2[i], avx512[i]) << i;
}

// The adaptive filter's one pass: the update and the next window's sum of the updated weights,
// bit for bit what add_scaled and then the dot give on the same path, the next window being the
// update's window moved on by one sample as the filter passes them.
TEST_F(DotEngine, UpdateThenDotInOnePassEqualsTheTwoKernels)
{
    for (DotPath p : kAllPaths) {
        if (!dot_set_path(p))
            continue;
        const DotSampleKernels k = dot_sample_kernels();
        for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 63u, 255u, 1023u}) {
            const std::vector<double> window = noise(n + 1, 31), s = noise(n, 32);
            const std::vector<double> w0 = noise(n + 1, 33);
            for (double e : {0.81, -2.5e-3}) {
                std::vector<double> want = w0, got = w0;
                dot_add_scaled(want.data(), s.data(), e, window.data(), n);
                const double sum = dot_product_of(window.data() + 1, want.data(), n);
                EXPECT_EQ(k.update_dot(got.data(), s.data(), e, window.data(), window.data() + 1, n), sum)
                    << name(p) << " n " << n;
                EXPECT_EQ(got, want) << name(p) << " n " << n;  // w[n] untouched too
            }
        }
    }
}
