/*
 * Checks the IIR designs and the filter that runs them. An option string is turned into
 * coefficients, which are compared with reference values, probed for gain at chosen frequencies,
 * or loaded into a filter and run over noise and impulses. The feedback coefficients are stored
 * with the sign with which the loop adds them, so they are negated wherever a conventional
 * denominator is needed. Running filters keep a history for each channel, and tests that reuse one
 * reset it between runs. The last test follows the decay after the input has gone silent.
 */
#include <gtest/gtest.h>

#include "iir_reference.h"
#include "test_support.h"

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "filters/fir_design.h"
#include "filters/iir.h"
#include "filters/iir_eq.h"

using tk::noise;

namespace {

using Design = IirDesign;

// Designs what `options` asks for at `rate` with the library's design routines, the way the
// chain does.
Design design_of(const std::string& options, double rate)
{
    std::istringstream in(options);
    std::string opt;
    in >> opt;
    Design d;
    double f = 0, f2 = 0, g = 0, q = 0;
    // The two Butterworth types with one edge pass 0 for the second frequency.
    if (opt == "-iir_lpf" || opt == "-iir_hpf") {
        in >> f;
        d.order = butterworth_design(opt == "-iir_lpf" ? kFilterLowPass : kFilterHighPass, f, 0, rate, d.ff, d.fb);
    } else if (opt == "-iir_bpf") {
        in >> f >> f2;
        d.order = butterworth_design(kFilterBandPass, f, f2, rate, d.ff, d.fb);
    } else if (opt == "-demp" || opt == "-emp") {
        // shelf_design takes fb before ff, the reverse of butterworth_design. De-emphasis passes
        // 1.0 and gets a negative gain; -1.0 gives the matching boost.
        shelf_design(kShelfHigh, d.fb, d.ff, kEmphasisCorner, emphasis_gain_db(opt == "-demp" ? 1.0 : -1.0), rate);
        d.order = 1;
    } else if (opt == "-sveq_l") {
        in >> f >> g;
        shelf_design(kShelfLow, d.fb, d.ff, f, g, rate);
        d.order = 1;
    } else if (opt == "-sveq_h") {
        in >> f >> g;
        // The frequency given for a high shelf is first moved down according to the gain: 10000 Hz
        // at 6 dB becomes about 5012 Hz.
        shelf_design(kShelfHigh, d.fb, d.ff, shelf_lower_corner(f, g), g, rate);
        d.order = 1;
    } else if (opt == "-pkeq") {
        in >> f >> g >> q;
        // peak may answer with a first-order shelf instead of a second-order peak, so the order
        // comes from its result. Order 0 would mean that there is no filter.
        d = peak(f, q, g, rate);
        EXPECT_NE(d.order, 0u);
    }
    return d;
}

// Gain in dB of a design at frequency f.
double gain_db(const Design& d, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * f / rate);  // z^-1
    std::complex<double> num = 0, den = 1, p = 1;
    for (uint32_t k = 0; k <= d.order; ++k) {
        num += d.ff[k] * p;
        // The loop adds fb[k] times past outputs, so moving those terms to the other side gives
        // the denominator 1 - sum of fb[k] z^-k. fb[0] has no part in it.
        if (k > 0)
            den -= d.fb[k] * p;
        p *= z1;
    }
    return 20 * std::log10(std::abs(num / den));
}

// Runs x through channel ch of f in blocks of `block` samples.
std::vector<double> run_blocks(IirFilter& f, std::vector<double> x, size_t block, int ch = 0)
{
    for (size_t i = 0; i < x.size(); i += block)
        f.run(x.data() + i, std::min(block, x.size() - i), ch);
    return x;
}

// The general form of the filter loop: circular histories indexed modulo the order.
std::vector<double> run_reference_loop(const Design& d, std::vector<double> x)
{
    // The order must be 1 to 5: 0 would break the modulo below, and the histories have five slots.
    const uint32_t n = d.order;
    double xh[5] = {}, yh[5] = {};
    uint32_t pos = 0;
    for (double& v : x) {
        double acc = v * d.ff[0];
        for (uint32_t k = 0; k < n; ++k) {
            // pos marks the newest entry and larger k are older ones.
            const uint32_t j = (pos + k) % n;
            // Feed-forward and feedback terms are added in turn, one at a time. The order matters,
            // because another test compares this loop's output bit for bit.
            acc = acc + d.ff[k + 1] * xh[j];
            acc = acc + d.fb[k + 1] * yh[j];
        }
        // Stepping back lands on the oldest entry, which is then replaced. For order 2 pos goes 0,
        // 1, 0: after a write at 1, k = 0 reads slot 1 and k = 1 reads the older slot 0.
        pos = pos == 0 ? n - 1 : pos - 1;
        // The input is saved before v is overwritten with the output.
        xh[pos] = v;
        yh[pos] = acc;
        v = acc;
    }
    return x;
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    // b must be at least as long as a, since only the length of a is used.
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

}  // namespace

TEST(IirDesign, CoefficientsEqualIndependentReferences)
{
    for (const tk::IirReference& r : tk::iir_references()) {
        const Design d = design_of(r.options, r.rate);
        // Stops before the loop if the order differs, because the reference arrays are indexed up
        // to d.order.
        ASSERT_EQ(d.order + 1, r.b.size()) << r.options;
        for (uint32_t k = 0; k <= d.order; ++k) {
            EXPECT_NEAR(d.ff[k], r.b[k], 1e-13) << r.options << " ff[" << k << "]";
            if (k > 0) {
                // The references list the denominator in the usual form, with a[0] leading, so the
                // signs are opposite to fb.
                EXPECT_NEAR(d.fb[k], -r.a[k], 1e-13) << r.options << " fb[" << k << "]";
            }
        }
    }
}

TEST(IirDesign, ResponsesAtTheCharacteristicFrequencies)
{
    // the band-pass centre: the geometric mean of the pre-warped edges, mapped back
    const double t1 = std::tan(M_PI * 1000 / 44100), t2 = std::tan(M_PI * 4000 / 44100);
    // For 1000 and 4000 Hz this is about 2015.5 Hz, not the plain geometric mean of 2000, because
    // the bilinear mapping bends the frequency axis.
    const double centre = 44100 / M_PI * std::atan(std::sqrt(t1 * t2));
    // The Butterworth edges sit at half power, -3.01 dB. The peak at Q 2 has its band edges at
    // 1000 ± 250 Hz, with equal gain at both.
    struct Case {
        const char* options;
        double f, db;
    } cases[] = {
        {"-iir_lpf 1000", 1000, -3.01},  {"-iir_lpf 1000", 2000, -12.39}, {"-iir_lpf 1000", 0, 0.0},
        {"-iir_hpf 1000", 1000, -3.01},  {"-iir_hpf 1000", 500, -12.33},  {"-iir_hpf 1000", 22050, 0.0},
        {"-iir_bpf 1000 4000", 1000, -3.01}, {"-iir_bpf 1000 4000", 4000, -3.01},
        {"-iir_bpf 1000 4000", centre, 0.0},
        {"-demp", 1000, -0.36},  {"-demp", 3183, -2.64},  {"-demp", 10610, -8.49},  {"-demp", 20000, -10.41},
        {"-emp", 1000, 0.36},    {"-emp", 3183, 2.64},    {"-emp", 10610, 8.49},    {"-emp", 20000, 10.41},
        {"-sveq_l 1000 10", 10, 10.0}, {"-sveq_l 1000 10", 1000, 7.40}, {"-sveq_l 1000 10", 3162, 2.54},
        {"-sveq_l 1000 10", 22050, 0.0},
        {"-pkeq 1000 10 2", 1000, 9.94}, {"-pkeq 1000 10 2", 750, 7.40}, {"-pkeq 1000 10 2", 1250, 7.40},
        {"-pkeq 1000 10 2", 0, 0.0},     {"-pkeq 1000 10 2", 22050, 0.0},
    };
    // The expected gains are rounded to two decimals, which the tolerance of 0.006 dB allows for.
    for (const Case& c : cases)
        EXPECT_NEAR(gain_db(design_of(c.options, 44100), c.f, 44100), c.db, 0.006) << c.options << " at " << c.f;
}

TEST(IirDesign, PeakingBandsThatDoNotFitBecomeShelves)
{
    // The band is f ± f / (2Q), and kind 0 means that it fits between 0 Hz and half the rate. At Q
    // 0.4, 1000 Hz gives -250 to 2250, so it becomes a low shelf with its corner at 2250. At 20000
    // Hz and Q 1 the band runs from 10000 to 30000, so it becomes a high shelf whose corner is the
    // lower edge scaled by 10^(-6/20). Touching a limit already counts as not fitting.
    struct Case {
        double f, g, q;
        uint32_t kind;
        double corner;
    } cases[] = {
        {1000, 10, 0.4, kShelfLow, 2250},                    // lo below 0
        {1000, -10, 0.5, kShelfLow, 2000},                   // lo exactly 0
        {0, 6, 2, kShelfLow, 0},                             // 0 Hz
        {20000, 6, 1, kShelfHigh, 10000 * std::pow(10.0, -0.3)},  // hi above fs/2
        {14700, -6, 1, kShelfHigh, 7350 * std::pow(10.0, -0.3)},  // hi exactly fs/2
        {14699, 6, 1, 0, 0},
        {1000, 10, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const PeakPlan p = peak_plan(c.f, c.q, c.g, 44100);
        EXPECT_EQ(p.kind, c.kind) << c.f << " " << c.q;
        // The design is read back from a filter, so this also covers what the filter keeps of it.
        const Design d = IirFilter(peak(c.f, c.q, c.g, 44100), 1).design();
        if (c.kind == 0) {
            EXPECT_EQ(d.order, 2u);
            continue;
        }
        EXPECT_NEAR(p.corner, c.corner, 1e-9) << c.f << " " << c.q;
        Design s;
        shelf_design(c.kind, s.fb, s.ff, c.corner, c.g, 44100);
        ASSERT_EQ(d.order, 1u);
        EXPECT_NEAR(d.ff[0], s.ff[0], 1e-12);
        EXPECT_NEAR(d.ff[1], s.ff[1], 1e-12);
        EXPECT_NEAR(d.fb[1], s.fb[1], 1e-12);
    }
    // With Q 0 no band can be computed, and the result is a design of order 0.
    EXPECT_EQ(peak(1000, 0, 6, 44100).order, 0u);
}

TEST(IirDesign, BoostThenCutAndZeroDecibelsAreTheIdentity)
{
    const std::vector<double> x = noise(20000, 3);
    // A cut must be the exact inverse of the boost with the same values. The row with Q 0.3 tests
    // this for a peak that has turned into a low shelf, and the last row chains two 0 dB filters.
    struct Case {
        const char* boost;
        const char* cut;
    } cases[] = {
        {"-sveq_l 700 12", "-sveq_l 700 -12"},
        {"-sveq_h 6000 20", "-sveq_h 6000 -20"},
        {"-emp", "-demp"},
        {"-pkeq 2000 9 3", "-pkeq 2000 -9 3"},
        {"-pkeq 2000 9 0.3", "-pkeq 2000 -9 0.3"},
        {"-sveq_l 700 0", "-pkeq 500 0 1"},
    };
    for (const Case& c : cases) {
        IirFilter boost(design_of(c.boost, 44100), 1), cut(design_of(c.cut, 44100), 1);
        std::vector<double> y = x;
        boost.run(y.data(), y.size(), 0);
        cut.run(y.data(), y.size(), 0);
        EXPECT_LT(max_difference(x, y), 1e-12) << c.boost << " / " << c.cut;
    }
    // 0 dB: the gain is 1 at every frequency
    for (const char* options : {"-sveq_l 700 0", "-sveq_h 700 0", "-pkeq 3000 0 2"})
        for (double f : {10.0, 700.0, 3000.0, 20000.0})
            EXPECT_NEAR(gain_db(design_of(options, 44100), f, 44100), 0.0, 1e-12) << options;
}

TEST(IirDesign, ZeroHertz)
{
    const std::vector<double> x = noise(200000, 5);
    // low-pass: silence; high-pass, low shelf and peak at 0 Hz: exactly the input; high shelf:
    // exactly the shelf gain
    Design lpf = design_of("-iir_lpf 0", 44100);
    // With all feed-forward terms at 0, no input ever reaches the output of a filter that starts
    // at rest.
    for (double v : lpf.ff)
        EXPECT_EQ(v, 0.0);
    struct Case {
        const char* options;
        double gain;
    } cases[] = {{"-iir_hpf 0", 1.0}, {"-sveq_l 0 12", 1.0}, {"-pkeq 0 -8 2", 1.0}, {"-sveq_h 0 -6", std::pow(10.0, -0.3)}};
    for (const Case& c : cases) {
        IirFilter f(design_of(c.options, 44100), 2);
        const std::vector<double> y = run_blocks(f, x, 4096, 1);
        // Where the gain is 1 the tolerance is 0, so each sample must come back unchanged; the
        // scaled high shelf is allowed rounding.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], c.gain * x[i], c.gain == 1.0 ? 0.0 : 1e-15) << c.options << " " << i;
    }
}

TEST(IirDesign, CornerHelpers)
{
    // The corner is f * 10^(-|gain| / 20), so boost and cut of the same size share it and 0 dB
    // leaves it in place.
    EXPECT_NEAR(shelf_lower_corner(10000, 6), 5011.872336272722, 1e-9);
    EXPECT_NEAR(shelf_lower_corner(10000, -6), 5011.872336272722, 1e-9);
    EXPECT_NEAR(shelf_lower_corner(1234, 0), 1234, 1e-9);
    EXPECT_EQ(shelf_lower_corner(0, 6), 0.0);
    // The size of the emphasis gain equals 20 * log10(10 / 3).
    EXPECT_NEAR(emphasis_gain_db(1.0), -10.457574905606751, 1e-12);
    EXPECT_NEAR(emphasis_gain_db(-1.0), 10.457574905606751, 1e-12);
}

TEST(IirRun, ImpulseResponseFollowsTheRecursion)
{
    for (const char* options : {"-demp", "-iir_lpf 1000", "-pkeq 1000 10 2", "-iir_bpf 1000 4000"}) {
        const Design d = design_of(options, 44100);
        IirFilter f(d, 1);
        std::vector<double> x(300, 0.0);
        x[0] = 1.0;
        const std::vector<double> y = run_blocks(f, x, 300);
        // With empty histories the first output is ff[0] times the impulse, with nothing else
        // added.
        EXPECT_EQ(y[0], d.ff[0]) << options;
        // tk::recurse takes a conventional denominator: a leading 1, then the negated feedback
        // terms.
        std::vector<double> a = {1.0};
        for (uint32_t k = 1; k <= d.order; ++k)
            a.push_back(-d.fb[k]);
        const std::vector<double> ref = tk::recurse(x, std::vector<double>(d.ff, d.ff + d.order + 1), a);
        EXPECT_LT(max_difference(y, ref), 1e-14) << options;
    }
}

TEST(IirRun, LoopsPerOrderEqualTheGeneralLoop)
{
    const std::vector<double> x = noise(300000, 9);
    for (const char* options : {"-demp", "-sveq_l 50 20", "-iir_lpf 1000", "-iir_hpf 20", "-pkeq 1000 20 100",
                                "-iir_bpf 1000 4000", "-iir_bpf 20 25"}) {
        const Design d = design_of(options, 44100);
        IirFilter f(d, 1);
        const std::vector<double> y = run_blocks(f, x, 65536);
        // Exact equality ties the filter's loops to the order of additions in the reference loop;
        // regrouping the terms in either would break this test.
        EXPECT_EQ(y, run_reference_loop(d, x)) << options;
    }
}

TEST(IirRun, AnySplitIntoBlocksEqualsOneBlock)
{
    const std::vector<double> x = noise(10000, 11);
    for (const char* options : {"-demp", "-iir_lpf 3000", "-iir_bpf 1000 4000"}) {
        IirFilter f(design_of(options, 44100), 2);
        const std::vector<double> whole = run_blocks(f, x, x.size(), 1);
        for (size_t block : {1u, 3u, 64u, 4097u}) {
            // The same filter is used for each block size, so its histories are cleared to give
            // every run the same start.
            f.reset();
            EXPECT_EQ(run_blocks(f, x, block, 1), whole) << options << " in blocks of " << block;
        }
    }
}

TEST(IirRun, InstancesAndChannelsKeepSeparateState)
{
    struct Slot {
        const char* options;
        int ch;
    } slots[] = {{"-iir_bpf 1000 4000", 0}, {"-iir_lpf 500", 1}, {"-demp", 0}, {"-pkeq 3000 6 2", 1}};
    const std::vector<double> x = noise(6000, 13);
    // each alone
    std::vector<IirFilter> filters;
    std::vector<std::vector<double>> alone;
    for (const Slot& s : slots) {
        filters.emplace_back(design_of(s.options, 44100), 2);
        alone.push_back(run_blocks(filters.back(), x, x.size(), s.ch));
        // The run alone leaves a history behind, which must be gone before the interleaved pass.
        filters.back().reset();
    }
    // all interleaved block by block, and two instances of the same design among them
    IirFilter twin(design_of(slots[0].options, 44100), 2);
    std::vector<std::vector<double>> mixed(std::size(slots), x);
    std::vector<double> twin_out = x;
    for (size_t i = 0; i < x.size(); i += 500) {
        // The fixed 500 stays within the data because 6000 is a multiple of it; another input
        // length would need a shorter last block.
        for (size_t k = 0; k < std::size(slots); ++k)
            filters[k].run(mixed[k].data() + i, 500, slots[k].ch);
        twin.run(twin_out.data() + i, 500, slots[0].ch);
    }
    for (size_t k = 0; k < std::size(slots); ++k)
        EXPECT_EQ(mixed[k], alone[k]) << slots[k].options;
    EXPECT_EQ(twin_out, alone[0]);

    // both channels in one pass: the same as one at a time, also when only one is wanted
    IirFilter& bpf = filters[0];
    bpf.reset();
    std::vector<double> left = x, right = noise(6000, 14);
    const std::vector<double> right_alone = run_blocks(bpf, right, 6000, 1);
    bpf.reset();
    for (size_t i = 0; i < x.size(); i += 700) {
        // run_channels takes one pointer per channel, so both are moved on for each block of 700;
        // the last block has 400.
        double* both[2] = {left.data() + i, right.data() + i};
        bpf.run_channels(both, 2, std::min<size_t>(700, x.size() - i));
    }
    EXPECT_EQ(left, alone[0]);
    EXPECT_EQ(right, right_alone);
    IirFilter lpf(design_of("-iir_lpf 500", 44100), 2);
    const std::vector<double> lpf_alone = run_blocks(lpf, x, 6000, 0);
    lpf.reset();
    // Both channels get the same input, so the result of channel 0 alone is the reference for
    // each.
    left = x, right = x;
    double* both[2] = {left.data(), right.data()};
    lpf.run_channels(both, 2, x.size());
    EXPECT_EQ(left, lpf_alone);
    EXPECT_EQ(right, lpf_alone);
    // left keeps its length here, as both still points into its storage.
    left = x;
    lpf.reset();
    // With a count of 1 just the first pointer's channel is wanted, and it must match the result
    // from the pass over two.
    lpf.run_channels(both, 1, x.size());
    EXPECT_EQ(left, lpf_alone);
}

TEST(IirRun, ResetClearsHistoriesAndKeepsCoefficients)
{
    const Design d = design_of("-iir_lpf 2000", 44100);
    IirFilter f(d, 1);
    std::vector<double> x = noise(1000, 17);
    f.run(x.data(), x.size(), 0);

    std::vector<double> impulse(50, 0.0);
    impulse[0] = 1.0;
    // The expected response is computed apart from the filter, from the original coefficients, so
    // any leftover history would show as a difference.
    const std::vector<double> fresh = tk::recurse(impulse, {d.ff[0], d.ff[1], d.ff[2]}, {1.0, -d.fb[1], -d.fb[2]});

    f.reset();
    const Design kept = f.design();
    for (uint32_t k = 0; k <= 2; ++k) {
        EXPECT_EQ(kept.ff[k], d.ff[k]);
        EXPECT_EQ(kept.fb[k], d.fb[k]);
    }
    EXPECT_LT(max_difference(run_blocks(f, impulse, 50), fresh), 1e-15);

    // orders other than 1, 2 and 4, and channels beyond the count, leave the samples alone
    Design three = d;
    // An order the filter has no loop for turns it into one of order 0, which passes samples
    // through.
    three.order = 3;
    IirFilter none(three, 1);
    EXPECT_EQ(none.order(), 0u);
    x = noise(100, 19);
    EXPECT_EQ(run_blocks(none, x, 100), x);
    // f was built for one channel, so 1 and -1 are both outside its range.
    EXPECT_EQ(run_blocks(f, x, 100, 1), x);
    EXPECT_EQ(run_blocks(f, x, 100, -1), x);
}

TEST(IirRun, DecayIntoSilenceEndsInExactZeros)
{
    // noise, then silence in blocks: slow and fast decays come to rest at exact zeros, with at
    // most one block touching subnormal numbers
    for (const char* options : {"-iir_lpf 100", "-pkeq 1000 20 100", "-iir_bpf 30 40", "-iir_lpf 15000", "-demp"}) {
        IirFilter f(design_of(options, 44100), 1);
        std::vector<double> x = noise(4096, 23);
        f.run(x.data(), x.size(), 0);
        // quiet_from is the first block of the current unbroken run of all-zero blocks, or 0 if
        // there is none.
        size_t quiet_from = 0, subnormal_blocks = 0;
        // 600 blocks of 4096 zeros are about 56 seconds at 44100 Hz, enough for the slow
        // low-frequency decays to finish.
        for (size_t b = 1; b <= 600; ++b) {
            std::vector<double> z(4096, 0.0);
            f.run(z.data(), z.size(), 0);
            bool all_zero = true, subnormal = false;
            for (double v : z) {
                // Subnormals are the tiny values below the normal range of a double. Many
                // processors handle them slowly, so a decaying recursion should not linger there.
                subnormal = subnormal || std::fpclassify(v) == FP_SUBNORMAL;
                all_zero = all_zero && v == 0.0;
            }
            subnormal_blocks += subnormal;
            // A nonzero sample after a quiet block starts the count again: silence from block 5, a
            // nonzero block 7 and silence after it give 8.
            if (!all_zero)
                quiet_from = 0;
            else if (quiet_from == 0)
                quiet_from = b;
        }
        // A 0 here means that the last block still held a nonzero sample.
        EXPECT_NE(quiet_from, 0u) << options;
        EXPECT_LE(subnormal_blocks, 1u) << options;
    }
}
