// Vector instruction sets: which of them the processor offers, and the kernel tables that the
// engines built on them choose from once per process.
#pragma once

#include <array>
#include <cstddef>

enum class SimdPath {
    plain,   // scalar code for the base processor
    sse2,    // two doubles per instruction
    avx2,    // four doubles per instruction, with fused multiply-add
    avx512,  // eight doubles per instruction (AVX-512F)
};
constexpr size_t kSimdPaths = 4;

// Whether the processor can run `path` (avx2 needs FMA as well, avx512 all of avx2 besides).
bool simd_path_available(SimdPath path);
// The widest path the processor offers; found on the first call.
SimdPath simd_best_path();
// True when the processor offers SSE2 (always false on other processors).
bool cpu_has_sse2();

// An engine's kernel tables, one per path. The kernels of each instruction set are compiled in
// their own file (`<engine>_sse2.cpp`, `_avx2.cpp`, `_avx512.cpp`, each built for its set); the
// file's function takes the table of the path below and replaces the kernels that the file has
// (on a processor of another family it returns the table unchanged). A null function: the
// engine has no kernels for that set. A path that the processor cannot run, or without kernels
// of its own, gets the table below it: nothing of such a file is ever called, as even copying
// the table there may use instructions of its set.
template <class Kernels>
using SimdTables = std::array<Kernels, kSimdPaths>;

template <class Kernels>
SimdTables<Kernels> simd_tables(Kernels plain, Kernels (*sse2)(Kernels), Kernels (*avx2)(Kernels),
                                Kernels (*avx512)(Kernels))
{
    Kernels (*const over[kSimdPaths])(Kernels) = {nullptr, sse2, avx2, avx512};
    SimdTables<Kernels> t{plain, plain, plain, plain};
    for (size_t i = 1; i < kSimdPaths; ++i)
        t[i] = over[i] && simd_path_available(static_cast<SimdPath>(i)) ? over[i](t[i - 1]) : t[i - 1];
    return t;
}

template <class Kernels>
const Kernels& simd_table(const SimdTables<Kernels>& tables, SimdPath path)
{
    return tables[static_cast<size_t>(path)];
}
