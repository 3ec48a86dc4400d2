// The dot-product engine shared by the FIR filters, the resampler, the adaptive filter and the
// subband filter bank: a sum of products, the symmetric FIR kernel, matrix products and the
// polyphase form, each with a plain path and vector paths chosen once per run.
#pragma once

#include <cstddef>

#include "stage/simd.h"

// The paths: plain, sse2, avx2, avx512 (on the avx512 path only the pointer form runs with
// eight doubles per step, the other kernels run as on avx2).
using DotPath = SimdPath;

// Chooses the path for the rest of the run, once at start-up: with `vector` the fastest path the
// processor offers, otherwise the plain path (the path until a choice). Returns the path chosen.
DotPath dot_choose_path(bool vector);
// Selects one path; false (and nothing changed) when the processor cannot run it.
bool dot_set_path(DotPath path);
DotPath dot_current_path();
// Whether the processor can run `path`.
bool dot_path_available(DotPath path);

// Sum over i < n of a[i] * b[i] with the current path; an odd n gives the sum of n + 1
// products whose last pair is zero.
double dot_product_of(const double* a, const double* b, size_t n);
// y[i] += (s[i] * e) * x[i] for i < n, with the current path.
void dot_add_scaled(double* y, const double* s, double e, const double* x, size_t n);

// The two kernels above as the current path runs them, for a loop that calls them once per
// sample: taken once per block, they spare each call the look-up of the path. update_dot is
// both in one pass over w: add_scaled(w, s, e, x, n), then returns dot(next, w, n) of the
// updated w, every w[i] and the sum rounded exactly as the two calls round them.
struct DotSampleKernels {
    double (*dot)(const double* a, const double* b, size_t n);
    void (*add_scaled)(double* y, const double* s, double e, const double* x, size_t n);
    double (*update_dot)(double* w, const double* s, double e, const double* x, const double* next, size_t n);
};
DotSampleKernels dot_sample_kernels();

// Symmetric FIR over consecutive windows of `w` with the current path. For each i < count:
//   y[i] = sum over j < m of h[j] * (w[i + j] + w[i + length - 1 - j]) + h[m] * w[i + length - 1 - m]
// where m = (length - 1) / 2 and w[i + length - 1] is the newest sample of output i.
// Each output's value does not depend on `count` or on where the run starts.
void dot_symmetric_run(const double* w, const double* h, size_t length, double* y, size_t count);

// Linear combination of the rows of the row-major `rows` x `cols` matrix `a` with the current path:
//   y[j] = sum over i < rows of x[i] * a[i * cols + j],  j < cols,
// each y[j] summed in row order. y must not overlap a or x.
void dot_combine_rows(const double* a, const double* x, size_t rows, size_t cols, double* y);

// Rows of a window, each weighing one row of data, summed with the current path:
//   y[j] = sum over r < rows of w[r * cols + j] * data[r][j],  j < cols,
// each y[j] summed in row order. y must not overlap w or the data rows.
void dot_window_rows(const double* w, const double* const* data, size_t rows, size_t cols, double* y);

// Branch lengths the pointer form runs on its vector paths: a multiple of this many doubles.
constexpr size_t kDotBranchAlign = 8;

// Pointer form, for polyphase filters whose coefficient set changes from output to output.
// For each i < count and channel c < channels (1 or 2):
//   y[c][out[i]] = sum over j < len of coef[i][j] * w[c][start[i] + j]
// Four consecutive outputs with the same coefficient pointer are computed in one pass over
// the coefficients; the others two at a time over both channels. Each output's value depends
// only on its coefficients and window, not on `count`, on the other outputs or on where its
// window lies in memory. A len that is not a multiple of kDotBranchAlign runs on the plain path.
// Windows and coefficients on 64-byte boundaries load fastest.
void dot_branch_run(const double* const* coef, const size_t* start, const size_t* out, size_t count, size_t len,
                    const double* const* w, double* const* y, int channels);
