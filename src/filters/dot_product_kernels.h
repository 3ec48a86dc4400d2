// The kernels of the dot-product engine, one table per instruction set: the plain kernels in
// dot_product.cpp, the vector kernels in dot_product_sse2.cpp, _avx2.cpp and _avx512.cpp, each
// file built for its own instruction set. Included only by the engine and its kernel files.
#pragma once

#include <cstddef>

// One call of the pointer form (see dot_branch_run).
struct BranchJob {
    const double* const* coef;
    const size_t* start;
    const size_t* out;
    const double* const* w;
    double* const* y;
    size_t len;
};

struct DotKernels {
    double (*dot)(const double* a, const double* b, size_t n);
    void (*add_scaled)(double* y, const double* s, double e, const double* x, size_t n);
    void (*symmetric)(const double* w, const double* h, size_t length, double* y, size_t count);
    void (*combine)(const double* a, const double* x, size_t rows, size_t cols, double* y);
    void (*window)(const double* w, const double* const* data, size_t rows, size_t cols, double* y);
    void (*branch)(const BranchJob& b, size_t count, int channels);
    double (*update_dot)(double* w, const double* s, double e, const double* x, const double* next, size_t n);
};

DotKernels dot_kernels_plain();
// Each replaces the kernels of `below` that its instruction set has.
DotKernels dot_kernels_sse2(DotKernels below);
DotKernels dot_kernels_avx2(DotKernels below);
DotKernels dot_kernels_avx512(DotKernels below);

// Plain kernels that finish what a vector kernel leaves (the last outputs or columns).
void dot_add_scaled_plain(double* y, const double* s, double e, const double* x, size_t n);
double dot_update_dot_plain(double* w, const double* s, double e, const double* x, const double* next, size_t n);
void dot_symmetric_plain(const double* w, const double* h, size_t length, double* y, size_t count);
void dot_combine_plain(const double* a, const double* x, size_t rows, size_t cols, double* y, size_t from);
void dot_window_plain(const double* w, const double* const* data, size_t rows, size_t cols, double* y, size_t from);

// The pointer form's drivers, instantiated by each kernel file with its own kernel K<NO, SH, NC>
// (internal to every file that includes this, so each copy keeps its file's instruction set).
// K computes NO outputs (1, 2 or 4) over NC channels (1 or 2) in one pass over the
// coefficients; with SH the outputs share one branch, loaded once. Every output keeps its own
// running sum, accumulated the same way in every kernel of a path, so its value does not depend
// on the outputs it is taken with.
namespace {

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

}  // namespace
