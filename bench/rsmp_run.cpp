// Time of Resampler::run for ten minutes of 48000 Hz stereo in blocks of 65536 frames (the default
// buffer of 16-bit stereo at 48000 Hz), with the default prototype and a long one, on every
// dot-product path this processor offers. Built and started by bench/rsmp_run.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "filters/dot_product.h"
#include "filters/resampler.h"

// Feeds the same noise through one resampler per prototype length, once for each dot-product path
// that dot_set_path accepts, and prints a row per pass. The resampler is built outside the timed
// part and reset before each pass, so a pass does not carry on from the previous one. The exit
// status is 1 when a design is refused.
int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const size_t block = 65536;
    // Ten minutes give 28800000 frames; the loop below works in whole blocks, so it runs 440 of
    // them.
    const size_t frames = static_cast<size_t>(minutes * 60 * 48000);
    std::vector<double> src(2 * block);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& v : src)
        v = u(gen);
    std::vector<double> buf[2] = {std::vector<double>(2 * block), std::vector<double>(2 * block)};
    double* x[2] = {buf[0].data(), buf[1].data()};

    std::printf("%-7s %8s %10s %10s %12s\n", "path", "taps", "seconds", "cpu_s", "x realtime");
    const struct { DotPath path; const char* name; } paths[] = {
        {DotPath::plain, "plain"}, {DotPath::sse2, "sse2"}, {DotPath::avx2, "avx2"}, {DotPath::avx512, "avx512"}};
    for (unsigned taps : {32767u, 65535u}) {
        Resampler r;
        // 48000 * 147 / 160 = 44100 Hz, so a block of 65536 frames yields about 60211, and freq
        // stays below the output's half rate of 22050 Hz.
        const ResamplerDesign design = {
            .in_rate = 48000, .freq = 21200, .db = -150.0, .taps = taps, .up = 147, .down = 160};
        if (const Status made = Resampler::create(design, block, 2, r); !made) {
            std::fprintf(stderr, "%s", made.message().c_str());
            return 1;
        }
        for (const auto& p : paths) {
            if (!dot_set_path(p.path))
                continue;
            r.reset();
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            for (size_t done = 0; done < frames; done += block) {
                // run gets writable buffers, so both channels are refilled before each call; this
                // copying counts in the times of every path alike.
                for (int c = 0; c < 2; ++c)
                    std::copy(src.begin() + c * block, src.begin() + (c + 1) * block, buf[c].begin());
                r.run(x, block);
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // clock() adds up the processor time of all threads, so cpu_s above seconds means that
            // work ran in parallel.
            const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
            std::printf("%-7s %8u %10.3f %10.3f %12.1f\n", p.name, taps, s, cpu, minutes * 60 / s);
        }
    }
    return 0;
}
