// The dot-product engine shared by the FIR filters, the resampler and the adaptive filter:
// two work areas, one sum of products, and the symmetric FIR kernel, each with a plain path
// and vector paths chosen once per run.
#pragma once

#include <cstddef>

// True when the processor offers SSE2 (always false on other processors).
bool cpu_has_sse2();

enum class DotPath {
    plain,  // scalar, index order
    sse2,   // two doubles per step
    avx2,   // four doubles per step with fused multiply-add
};

// Chooses the path for the rest of the run: with `vector` the fastest path the processor
// offers, otherwise the plain path. Returns the path chosen.
DotPath dot_choose_path(bool vector);
// Selects one path; false (and nothing changed) when the processor cannot run it.
bool dot_set_path(DotPath path);
DotPath dot_current_path();
// Whether the processor can run `path`.
bool dot_path_available(DotPath path);

// Work areas of `n` doubles each. Grows areas that are smaller; never shrinks them.
void dot_alloc(size_t n);
void dot_free();
// Sets the number of products to sum: m rounded up to even.
void dot_prepare(size_t m);
size_t dot_count();
// Zero the first dot_count() doubles of the area and return it; null when the area
// is missing or smaller than dot_count().
double* dot_work_a();
double* dot_work_b();
// Sum over i < dot_count() of a[i] * b[i]; 0.0 when the areas are not usable.
double dot_product();

// The same sums on the caller's arrays, for windows that already lie in memory.
// dot_product_of: sum over i < n of a[i] * b[i] with the current path; an odd n sums as the
// work areas would with one zero pair appended.
double dot_product_of(const double* a, const double* b, size_t n);
// y[i] += (s[i] * e) * x[i] for i < n, with the current path.
void dot_add_scaled(double* y, const double* s, double e, const double* x, size_t n);

// Symmetric FIR over consecutive windows of `w` with the current path. For each i < count:
//   y[i] = sum over j < m of h[j] * (w[i + j] + w[i + length - 1 - j]) + h[m] * w[i + length - 1 - m]
// where m = (length - 1) / 2 and w[i + length - 1] is the newest sample of output i.
// Each output's value does not depend on `count` or on where the run starts.
void dot_symmetric_run(const double* w, const double* h, size_t length, double* y, size_t count);
