// Samples per second of FirFilter::run for a few filter lengths: the direct form on every dot-product
// path this processor offers, and the block convolution (FFT) of long filters.
// Built and started by bench/fir_run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "filters/dot_product.h"
#include "filters/fir_design.h"
#include "filters/fir_runtime.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const size_t block = 65536;  // 256 KiB of 16-bit stereo, the default buffer at 44100 Hz
    std::vector<double> x(block);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : x)
        v = u(gen);

    std::printf("%-6s %6s %16s\n", "path", "taps", "samples/s");
    const struct { DotPath path; bool fft; const char* name; } paths[] = {
        {DotPath::plain, false, "plain"}, {DotPath::sse2, false, "sse2"}, {DotPath::avx2, false, "avx2"},
        {DotPath::plain, true, "fft"}};
    for (unsigned taps : {63u, 127u, 191u, 255u, 511u, 1023u, 8191u}) {
        const std::vector<double> h = fir_design_taps(kFilterLowPass, taps, 44100, -100.0, 5000, 0);
        for (const auto& p : paths) {
            if (!dot_set_path(p.path))
                continue;
            if (p.fft)
                dot_choose_path(true);
            FirFilter f(h, 1, block, p.fft);
            f.run(x.data(), block, 0);  // warm-up
            size_t done = 0;
            const auto t0 = std::chrono::steady_clock::now();
            double elapsed = 0;
            do {
                f.run(x.data(), block, 0);
                done += block;
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            } while (elapsed < seconds);
            std::printf("%-6s %6u %16.0f\n", p.name, taps, done / elapsed);
        }
    }
    return 0;
}
