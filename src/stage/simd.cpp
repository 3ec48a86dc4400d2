/*
 * Asks the processor which vector paths it can run and keeps the widest for the whole process.
 */
#include "stage/simd.h"

bool simd_path_available(SimdPath path)
{
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data that __builtin_cpu_supports reads, in case this runs before the static
    // constructors.
    __builtin_cpu_init();
    switch (path) {
    case SimdPath::plain: return true;
    case SimdPath::sse2: return __builtin_cpu_supports("sse2");
    case SimdPath::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case SimdPath::avx512: return __builtin_cpu_supports("avx512f") && simd_path_available(SimdPath::avx2);
    }
    return false;
#else
    return path == SimdPath::plain;
#endif
}

SimdPath simd_best_path()
{
    static const SimdPath best = [] {
        // Widest first: with AVX2 and FMA but no AVX-512F the search ends at avx2.
        for (SimdPath p : {SimdPath::avx512, SimdPath::avx2, SimdPath::sse2})
            if (simd_path_available(p))
                return p;
        return SimdPath::plain;
    }();
    return best;
}

bool cpu_has_sse2()
{
    return simd_path_available(SimdPath::sse2);
}
