#include "filters/dot_product.h"

#include "filters/dot_product_kernels.h"

namespace {

double dot_plain(const double* a, const double* b, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

void combine_all_plain(const double* a, const double* x, size_t rows, size_t cols, double* y)
{
    dot_combine_plain(a, x, rows, cols, y, 0);
}

void window_all_plain(const double* w, const double* const* data, size_t rows, size_t cols, double* y)
{
    dot_window_plain(w, data, rows, cols, y, 0);
}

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

// The kernel tables of every path, and the one in use: the plain path until a choice.
struct DotChoice {
    SimdTables<DotKernels> tables;
    DotPath path;
};

DotChoice& choice()
{
    static DotChoice c{simd_tables(dot_kernels_plain(), dot_kernels_sse2, dot_kernels_avx2, dot_kernels_avx512),
                       DotPath::plain};
    return c;
}

const DotKernels& kernels()
{
    const DotChoice& c = choice();
    return simd_table(c.tables, c.path);
}

}  // namespace

void dot_add_scaled_plain(double* y, const double* s, double e, const double* x, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        y[i] += (s[i] * e) * x[i];
}

double dot_update_dot_plain(double* w, const double* s, double e, const double* x, const double* next, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        w[i] += (s[i] * e) * x[i];
        sum += next[i] * w[i];
    }
    return sum;
}

// Four outputs at a time keep four independent sums; each output is still summed in index
// order, so the result is that of the one-output loop.
void dot_symmetric_plain(const double* w, const double* h, size_t length, double* y, size_t count)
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

void dot_combine_plain(const double* a, const double* x, size_t rows, size_t cols, double* y, size_t from)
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

void dot_window_plain(const double* w, const double* const* data, size_t rows, size_t cols, double* y, size_t from)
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

DotKernels dot_kernels_plain()
{
    return {dot_plain, dot_add_scaled_plain, dot_symmetric_plain, combine_all_plain, window_all_plain,
            branch_drive<BranchPlain>, dot_update_dot_plain};
}

bool dot_path_available(DotPath path)
{
    return simd_path_available(path);
}

DotPath dot_choose_path(bool vector)
{
    choice().path = vector ? simd_best_path() : DotPath::plain;
    return choice().path;
}

bool dot_set_path(DotPath path)
{
    if (!dot_path_available(path))
        return false;
    choice().path = path;
    return true;
}

DotPath dot_current_path()
{
    return choice().path;
}

double dot_product_of(const double* a, const double* b, size_t n)
{
    return kernels().dot(a, b, n);
}

void dot_add_scaled(double* y, const double* s, double e, const double* x, size_t n)
{
    kernels().add_scaled(y, s, e, x, n);
}

DotSampleKernels dot_sample_kernels()
{
    const DotKernels& k = kernels();
    return {k.dot, k.add_scaled, k.update_dot};
}

void dot_symmetric_run(const double* w, const double* h, size_t length, double* y, size_t count)
{
    if (length == 0 || count == 0)
        return;
    kernels().symmetric(w, h, length, y, count);
}

void dot_combine_rows(const double* a, const double* x, size_t rows, size_t cols, double* y)
{
    kernels().combine(a, x, rows, cols, y);
}

void dot_window_rows(const double* w, const double* const* data, size_t rows, size_t cols, double* y)
{
    kernels().window(w, data, rows, cols, y);
}

void dot_branch_run(const double* const* coef, const size_t* start, const size_t* out, size_t count, size_t len,
                    const double* const* w, double* const* y, int channels)
{
    if (count == 0)
        return;
    const BranchJob b{coef, start, out, w, y, len};
    // the vector kernels step through whole groups of kDotBranchAlign coefficients
    const DotKernels& k = len % kDotBranchAlign == 0 ? kernels() : simd_table(choice().tables, DotPath::plain);
    k.branch(b, count, channels);
}
