#include "filters/dot_product_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <immintrin.h>
#endif

#ifdef TONEKIT2_X86
namespace {

// Pointer form: as on the SSE2 path, eight lanes per sum. The other kernels of this path are
// those of the AVX2 path.
template <int NO, bool SH, int NC>
struct BranchAvx512 {
    static void run(const BranchJob& b, size_t i)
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

}  // namespace
#endif

DotKernels dot_kernels_avx512(DotKernels below)
{
#ifdef TONEKIT2_X86
    below.branch = branch_drive<BranchAvx512>;
#endif
    return below;
}
