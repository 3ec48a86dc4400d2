// The compressor and the normalisers with their limiter, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave_reader.h"

using namespace tk;

namespace {

using Stereo = std::vector<double>[2];

using tk::has;

std::vector<double> interleave(const Stereo& x)
{
    // An empty second channel means mono throughout these helpers. When it is not empty it must be
    // at least as long as the first, because the frame count is taken from x[0] alone.
    const size_t channels = x[1].empty() ? 1 : 2;
    std::vector<double> v(x[0].size() * channels);
    for (size_t j = 0; j < x[0].size(); ++j)
        for (size_t c = 0; c < channels; ++c)
            v[j * channels + c] = x[c][j];
    return v;
}

// Stereo is an array type, which a function cannot return, so the result goes into the caller's
// object. For one channel x[1] stays empty, which marks the result as mono for the other helpers.
// An incomplete frame at the end is dropped.
void deinterleave(const std::vector<double>& v, unsigned channels, Stereo& x)
{
    x[0].clear();
    x[1].clear();
    for (size_t j = 0; j + channels <= v.size(); j += channels)
        for (unsigned c = 0; c < channels; ++c)
            x[c].push_back(v[j + c]);
}

// A 64-bit float WAVE file (channel 1 empty: mono): the samples reach the chain unchanged.
std::string wav64(unsigned rate, const Stereo& x)
{
    // Format code 3 is IEEE float in a WAVE header; code 1, used for the 16-bit files, is integer
    // PCM.
    return make_wav(x[1].empty() ? 1 : 2, rate, 64, 3, pack64(interleave(x)));
}

// A 16-bit WAVE file of the samples times 32767, truncated.
std::string wav16(unsigned rate, const Stereo& x)
{
    std::vector<int16_t> s;
    // The cast cuts toward zero: 0.5 becomes 16383.5 and is stored as 16383. Samples must stay
    // within plus or minus 1.0 to fit the 16-bit type.
    for (double v : interleave(x))
        s.push_back(static_cast<int16_t>(v * 32767.0));
    return make_wav(x[1].empty() ? 1 : 2, rate, 16, 1, pcm16(s));
}

// Runs the program on `wav` with `options`; the output (64-bit float unless the options say
// otherwise) comes back in `y`.
RunResult run_on(const std::string& wav, std::vector<std::string> options, Stereo& y, unsigned channels = 2)
{
    TempDir d;
    write_file(d.file("in.wav"), wav);
    options.push_back("in.wav");
    options.push_back("out.wav");
    RunResult r = run_tonekit(options, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = read_file(d.file("out.wav"));
    y[0].clear();
    y[1].clear();
    if (out.size() > 44 && out.compare(34, 2, std::string("\x40\x00", 2)) == 0)
        deinterleave(unpack64(tk::wave_data(out)), channels, y);
    return r;
}

// The samples as the 16-bit input holds them, scaled to full scale 1.0.
void as_read16(Stereo& x)
{
    // The scaling and truncation match wav16, so that expected values start from the stored
    // samples: 0.3 becomes 9830.1, is cut to 9830 and returns as about 0.299997. Without this step
    // the tight tolerances of the tests would fail on the rounding of the input.
    for (auto& ch : x)
        for (double& v : ch)
            v = static_cast<double>(static_cast<int16_t>(v * 32767.0)) / 32767.0;
}

double peak(const std::vector<double>& v)
{
    double p = 0.0;
    for (double s : v)
        p = std::max(p, std::fabs(s));
    return p;
}

// Full scale 1.0 is 0 dB, and a value of 0 gives minus infinity, which the printf formats show as
// -inf.
double db(double v)
{
    return 20.0 * std::log10(v);
}

// Mean magnitude (average) or root mean square of a channel, in long double.
double level(const std::vector<double>& v, bool rms)
{
    // The wide sum keeps rounding small over tens of thousands of samples, as the results are
    // compared to within 1e-9 dB. An empty channel gives 0 instead of dividing by zero.
    long double s = 0.0L;
    for (double x : v)
        s += rms ? static_cast<long double>(x) * x : std::fabs(static_cast<long double>(x));
    const double mean = v.empty() ? 0.0 : static_cast<double>(s / v.size());
    return rms ? std::sqrt(mean) : mean;
}

// Noise on both channels (seeds `seed` and `seed` + 1) within plus or minus `scale`.
void noise2(Stereo& x, size_t frames, unsigned seed, double scale)
{
    for (int c = 0; c < 2; ++c) {
        // Different seeds keep the channels from being copies of each other, so a mix-up of left
        // and right would show.
        x[c] = noise(frames, seed + c);
        for (double& v : x[c])
            v *= scale;
    }
}

// Quiet noise with short loud bursts every 0.25 s.
void bursts(Stereo& x, size_t frames)
{
    // At 44100 Hz, 11025 frames are 0.25 s and a burst of 400 frames lasts about 9 ms. The low
    // level between bursts keeps the average small, so a gain that lifts the average to its target
    // drives the bursts far over full scale. The right channel is scaled to 0.7 of its noise.
    noise2(x, frames, 11, 1.0);
    for (size_t j = 0; j < frames; ++j) {
        const double a = (j % 11025) < 400 ? 0.9 : 0.02;
        x[0][j] *= a;
        x[1][j] *= a * 0.7;
    }
}

// The attribute lets the compiler check the arguments against the format as it does for printf.
// Text beyond 199 characters is cut off.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    char line[200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

// These are the values used when -normal_comp is not given. The cases of
// LimiterHoldsBurstsAfterTheGain repeat them as numbers for the model, so a changed default has to
// be changed there as well.
const char* kLimiterDefaults = "limiter after normalizer:\n"
                               "ratio = 100.0, threshold = -2.000 dB\n"
                               "attack =    5 msec, release =  100 msec, RMS = 0\n";

}  // namespace

// A steady tone above the threshold, measured over exactly one period, ends at
// th + (in - th) / ratio dB once the attack has passed.
TEST(Compressor, SteadyTonesSettleOnTheStaticCurve)
{
    struct Case {
        double ratio, th, amp;
    };
    // The last argument of -comp below, 48 frames, is one period of 1000 Hz at 48000 Hz. The mean
    // square of a sine over a whole period is constant, so the measured level does not ripple and
    // the gain can settle.
    const Case cases[] = {{2.0, -20.0, 0.5}, {4.0, -12.0, 0.9}, {10.0, -30.0, 0.1}, {1000.0, -6.0, 1.0}};
    for (const Case& k : cases) {
        Stereo x;
        stepped_tone(x, {k.amp}, 24000, 1000.0, 48000.0, 0.5);
        Stereo y;
        char ratio[32], th[32];
        std::snprintf(ratio, sizeof ratio, "%g", k.ratio);
        std::snprintf(th, sizeof th, "%g", k.th);
        run_on(wav64(48000, x), {"-comp", ratio, th, "10", "100", "48"}, y);
        ASSERT_EQ(y[0].size(), x[0].size());
        // The RMS of a sine is its amplitude divided by the square root of 2. For amplitude 0.5
        // that is -9.03 dB, 10.97 dB above a threshold of -20. Ratio 2 halves the excess, so the
        // gain is -5.48 dB, a factor of about 0.532.
        const double in_db = db(k.amp / std::sqrt(2.0));
        const double want = std::pow(10.0, 0.05 * (k.th + (in_db - k.th) / k.ratio - in_db));
        // The first 12000 frames, 0.25 s or 25 times the 10 ms attack, are left out so that the
        // gain has settled.
        for (size_t j = 12000; j < x[0].size(); ++j) {
            for (int c = 0; c < 2; ++c) {
                // Samples close to a zero crossing are skipped, since dividing by them would
                // magnify rounding errors or divide by zero.
                if (std::fabs(x[c][j]) > 0.01) {
                    ASSERT_NEAR(y[c][j] / x[c][j], want, 1e-9) << "ratio " << k.ratio << " frame " << j;
                }
            }
        }
    }
}

TEST(Compressor, LeavesQuietSignalsAndRatioOneBitForBit)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-comp", "4", "-6", "10", "100", "0"},   // every sample below -6 dB
        {"-comp", "4", "-6", "0", "0", "300"},
        {"-comp", "1", "-40", "10", "100", "10"}, // ratio 1
        {"-comp", "1", "-10", "0", "0", "0"},     // ratio 1 with attack and release 0
    };
    Stereo x;
    noise2(x, 30000, 3, 0.49);
    const std::string in = wav16(44100, x);
    for (const auto& options : cases) {
        TempDir d;
        write_file(d.file("in.wav"), in);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in.wav", "out.wav"});
        const RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tk::wave_file_data(d.file("out.wav")), tk::wave_data(in)) << options[1] << " " << options[5];
    }
}

// The stepped stereo tone through the program equals the literal model of the processor, with
// blocks of 8192 frames (-buf 1) so that the window, R and H cross block boundaries.
TEST(Compressor, FollowsTheModelSampleForSample)
{
    struct Case {
        double ratio, th, atk, rel;
        int rms;
        double vol;
    };
    const Case cases[] = {
        {4.0, -12.0, 20.0, 100.0, 0, 1.0},  // peak detection
        {6.0, -18.0, 5.0, 60.0, 1000, 1.0}, // a window that divides no block
        {50.0, -6.0, 0.0, 0.0, 3, 1.0},
        {3.0, -15.0, 50.0, 300.0, 441, 0.5}, // the volume comes after the compressor
    };
    for (const Case& k : cases) {
        Stereo x;
        // the right channel stays below every threshold by itself
        stepped_tone(x, {0.05, 0.95, 0.2, 0.6, 1.0, 0.01, 0.4, 0.8}, 6000, 440.0, 44100.0, 0.1);
        // The model works in place, so it gets a copy and x remains available for the gain checks
        // below.
        Stereo want = {x[0], x[1]};
        CompModel model(k.rms);
        // The model takes the threshold before the ratio, whereas the -comp option takes the ratio
        // first.
        model.run(want, 44100.0, k.th, k.ratio, k.atk, k.rel);
        for (auto& ch : want)
            for (double& v : ch)
                v *= k.vol;

        std::vector<std::string> options = {"-buf", "1", "-comp"};
        // The window length is converted to double because all elements of the braced list must
        // have one type. %g writes whole values without a decimal point, so 1000 becomes the word
        // 1000.
        for (double v : {k.ratio, k.th, k.atk, k.rel, static_cast<double>(k.rms)}) {
            char word[32];
            std::snprintf(word, sizeof word, "%g", v);
            options.push_back(word);
        }
        // The option word is fixed at 0.5, so a case with another volume needs this line changed
        // along with its vol value.
        if (k.vol != 1.0)
            options.insert(options.end(), {"-vol", "0.5"});
        Stereo y;
        run_on(wav64(44100, x), options, y);
        ASSERT_EQ(y[0].size(), x[0].size());
        // This counts frames whose gain is clearly below the plain volume. Without it the test
        // could pass on a signal that the compressor hardly touched.
        size_t lowered = 0;
        for (size_t j = 0; j < x[0].size(); ++j) {
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(y[c][j], want[c][j], 1e-12) << "rms " << k.rms << " channel " << c << " frame " << j;
            // one gain for both channels
            if (std::fabs(x[0][j]) > 1e-3 && std::fabs(x[1][j]) > 1e-3) {
                // Dividing output by input recovers the gain of each channel. The two must agree
                // even where the right channel alone would not reach the threshold.
                ASSERT_NEAR(y[1][j] / x[1][j], y[0][j] / x[0][j], 1e-9) << j;
                lowered += y[1][j] / x[1][j] < 0.99 * k.vol;
            }
        }
        EXPECT_GT(lowered, 1000u) << "rms " << k.rms;
    }
}

TEST(Compressor, OptionValuesAreClampedAsTheReportShows)
{
    TempDir d;
    write_file(d.file("in.wav"), make_wav(2, 44100, 16, 1, std::string(400, '\0')));
    // Each value lies outside its range: ratio 2000 becomes 1000, threshold 6 becomes 0, attack -5
    // becomes 0, release 9000 becomes 5000 and the window 20000 becomes 10000.
    const RunResult r = run_tonekit({"-comp", "2000", "6", "-5", "9000", "20000", "in.wav", "null"}, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\n\ncompressor:\nratio = 1000.0, threshold =  0.000 dB\n"
                           "attack =    0 msec, release = 5000 msec, RMS = 10000\n"))
        << r.err;
    // These values test the other limits: ratio 0.5 becomes 1, threshold -300 becomes -192, and a
    // negative release and window become 0. The attack of 2.6 is within range and is shown as 3.
    const RunResult low = run_tonekit({"-comp", "0.5", "-300", "2.6", "-1", "-7", "in.wav", "null"}, d.path);
    EXPECT_TRUE(has(low.err, "compressor:\nratio =  1.0, threshold = -192.000 dB\n"
                             "attack =    3 msec, release =    0 msec, RMS = 0\n"))
        << low.err;
}

TEST(Normaliser, PeakTargetLinkedAndUnlinked)
{
    Stereo x;
    stepped_tone(x, {0.3, 0.6, 0.2}, 20000, 300.0, 44100.0, 0.5);
    as_read16(x);
    const std::string in = wav16(44100, x);
    // The target of -3 dB is 10 to the power -3/20, about 0.708.
    const double target = std::pow(10.0, -0.15);

    Stereo y;
    RunResult r = run_on(in, {"-bit64", "-normal", "-3"}, y);
    ASSERT_EQ(y[0].size(), x[0].size());
    EXPECT_TRUE(has(r.err, "\nnormalizer (peak): level = -3.000 dB\n")) << r.err;
    EXPECT_NEAR(peak(y[0]), target, 1e-12);
    // With linked channels one gain serves both, so the ratio between their peaks has to survive.
    EXPECT_NEAR(peak(y[1]) / peak(y[0]), peak(x[1]) / peak(x[0]), 1e-12);
    EXPECT_FALSE(has(r.err, "limiter"));
    // the measurement lines agree with our own measurement
    const double g = target / peak(x[0]);
    // The expected lines are built with the program's own number formats, so widths and rounding
    // have to agree as well as values.
    EXPECT_TRUE(has(r.err, format("\rpeak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", db(peak(x[0])),
                                  peak(x[0]), db(peak(x[1])), peak(x[1]))))
        << r.err;
    EXPECT_TRUE(has(r.err, format("gain(stereo link): L = R = %6.3lf\n", g)));
    // The text has "R=" with no space before the sign, unlike "L =". The match is exact, so the
    // spacing must stay as it is.
    EXPECT_TRUE(has(r.err, format("peak*gain: L = %6.3lf dB (%6.3lf), R= %6.3lf dB (%6.3lf)\n",
                                  db(peak(x[0]) * g), peak(x[0]) * g, db(peak(x[1]) * g), peak(x[1]) * g)));

    r = run_on(in, {"-bit64", "-normal_nolink", "-normal", "-3"}, y);
    EXPECT_NEAR(peak(y[0]), target, 1e-12);
    EXPECT_NEAR(peak(y[1]), target, 1e-12);
    // Unlinked, each channel gets its own gain, the target divided by its own peak, so both peaks
    // reach 0.708.
    EXPECT_TRUE(has(r.err, format("gain: L = %6.3lf, R = %6.3lf\n", target / peak(x[0]), target / peak(x[1]))));
}

TEST(Normaliser, AverageAndRmsTargetsAreMetWhileTheLimiterIdles)
{
    Stereo x;
    stepped_tone(x, {0.1, 0.05, 0.12}, 15000, 500.0, 44100.0, 0.8);
    as_read16(x);
    const std::string in = wav16(44100, x);
    for (bool rms : {false, true}) {
        Stereo y;
        const RunResult r = run_on(in, {"-bit64", rms ? "-normal_rms" : "-normal_avg", "-12"}, y);
        ASSERT_EQ(y[0].size(), x[0].size());
        // Only the left channel is held to the target. It is the louder one, and the shared gain
        // leaves the right channel below it.
        EXPECT_NEAR(db(level(y[0], rms)), -12.0, 1e-9) << rms;
        EXPECT_LT(peak(y[0]), std::pow(10.0, -0.1));  // below the limiter's threshold
        // the louder channel sets the gain; the limiter changed nothing
        const double g = y[0][100] / x[0][100];
        for (size_t j = 0; j < x[0].size(); j += 7)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(y[c][j], x[c][j] * g, 1e-12) << j;
        EXPECT_TRUE(has(r.err, rms ? "\nnormalizer (RMS): level = -12.000 dB\n"
                                   : "\nnormalizer (average): level = -12.000 dB\n"));
        EXPECT_TRUE(has(r.err, format(rms ? "RMS: L = %6.3lf dB, R = %6.3lf dB\n" : "average: L = %6.3lf dB, R = %6.3lf dB\n",
                                      db(level(x[0], rms)), db(level(x[1], rms)))))
            << r.err;
        // The limiter is reported for both the average and the RMS mode, even though it has
        // nothing to do at this level.
        EXPECT_TRUE(has(r.err, kLimiterDefaults)) << r.err;
    }
}

// Bursts far over full scale after the gain: the output is the gain followed by the limiter,
// and a 16-bit output counts the same overs as the model.
TEST(Normaliser, LimiterHoldsBurstsAfterTheGain)
{
    struct Case {
        const char* mode;
        std::vector<std::string> limiter;  // -normal_comp arguments, empty for the defaults
        double ratio, th, atk, rel;
        int rms;
    };
    const Case cases[] = {
        {"-normal_rms", {}, 100.0, -2.0, 5.0, 100.0, 0},
        {"-normal_avg", {}, 100.0, -2.0, 5.0, 100.0, 0},
        {"-normal_rms", {"20", "-6", "1", "50", "32"}, 20.0, -6.0, 1.0, 50.0, 32},
        {"-normal_avg", {"8", "-1", "0", "10", "5"}, 8.0, -1.0, 0.0, 10.0, 5},
    };
    Stereo x;
    bursts(x, 88200);
    as_read16(x);
    const std::string in = wav16(44100, x);
    for (const Case& k : cases) {
        const bool rms = std::string(k.mode) == "-normal_rms";
        // The louder channel decides the shared gain, which is the -3 dB target divided by the
        // larger of the two levels.
        const double g = std::pow(10.0, -0.15) / std::max(level(x[0], rms), level(x[1], rms));
        Stereo want = {x[0], x[1]};
        // The gain has to be applied before the model runs, because the limiter's threshold refers
        // to the amplified signal.
        for (auto& ch : want)
            for (double& v : ch)
                v *= g;
        CompModel model(k.rms);
        model.run(want, 44100.0, k.th, k.ratio, k.atk, k.rel);
        // A sample counts as over only when it exceeds full scale; one at exactly 32767 does not.
        // Both channels add to the same count.
        unsigned overs = 0;
        for (auto& ch : want)
            for (double v : ch)
                overs += std::fabs(v * 32767.0) > 32767.0;

        std::vector<std::string> options = {"-bit64", k.mode, "-3"};
        // Cases with an empty list leave the option out, so they exercise the program's default
        // limiter.
        if (!k.limiter.empty()) {
            options.push_back("-normal_comp");
            options.insert(options.end(), k.limiter.begin(), k.limiter.end());
        }
        Stereo y;
        RunResult r = run_on(in, options, y);
        ASSERT_EQ(y[0].size(), x[0].size());
        // The tolerance is absolute up to a magnitude of 1.0 and relative above it, as limited
        // samples may still exceed full scale in the 64-bit output.
        for (size_t j = 0; j < x[0].size(); ++j)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR(y[c][j], want[c][j], 1e-12 * std::max(1.0, std::fabs(want[c][j])))
                    << k.mode << " " << k.rms << " frame " << j;
        EXPECT_GT(g * peak(x[0]), 2.0);  // the gain alone drives far over full scale
        EXPECT_TRUE(has(r.err, "limiter after normalizer:\n")) << r.err;

        // This relies on -bit64 being the first option in the list. The second run leaves y empty,
        // and only its messages are examined.
        options.erase(options.begin());  // 16-bit output
        r = run_on(in, options, y);
        if (overs == 0)
            EXPECT_FALSE(has(r.err, "peak over:")) << r.err;
        else
            EXPECT_TRUE(has(r.err, "peak over: " + std::to_string(overs) + " times.\n")) << overs << r.err;
    }
}

TEST(Normaliser, PeakNormaliserNeverLimits)
{
    Stereo x;
    bursts(x, 44100);
    as_read16(x);
    Stereo y;
    // The limiter settings are strong, ratio 2 from -20 dB with no attack or release time, so any
    // use of them on the peak-normalised signal would show at once.
    const RunResult r = run_on(wav16(44100, x), {"-bit64", "-normal_comp", "2", "-20", "0", "0", "0", "-normal", "0"}, y);
    EXPECT_FALSE(has(r.err, "limiter")) << r.err;
    EXPECT_NEAR(peak(y[0]), 1.0, 1e-12);
    // The target of 0 dB is 1.0, and the left channel with its higher peak sets the gain. The
    // right channel must then be the input times this same factor throughout.
    const double g = 1.0 / peak(x[0]);
    for (size_t j = 0; j < x[0].size(); j += 3)
        ASSERT_NEAR(y[1][j], x[1][j] * g, 1e-12) << j;
}

// The measuring pass runs the same chain as the writing pass: a filter in front of the
// normaliser leaves the target exact.
TEST(Normaliser, MeasuresWhatTheWritingPassProduces)
{
    Stereo x;
    noise2(x, 50000, 21, 1.0);
    as_read16(x);
    Stereo y;
    // The low-pass filter changes the peaks of the noise, so a gain computed from the unfiltered
    // input would miss the target.
    run_on(wav16(44100, x), {"-bit64", "-buf", "1", "-fir_lpf", "2000", "-normal", "-1"}, y);
    ASSERT_EQ(y[0].size(), x[0].size());
    // Either channel may be the louder one after filtering, so the larger peak is compared with -1
    // dB, about 0.891.
    EXPECT_NEAR(std::max(peak(y[0]), peak(y[1])), std::pow(10.0, -0.05), 1e-12);
}

TEST(Normaliser, MonoAndSilentChannels)
{
    // mono: the missing right channel shows as -inf and does not set the gain
    Stereo mono;
    // The second channel is left empty, so wav16 writes a file with one channel, and run_on is
    // told to read one channel back.
    mono[0] = noise(20000, 5);
    for (double& v : mono[0])
        v *= 0.3;
    as_read16(mono);
    Stereo y;
    RunResult r = run_on(wav16(44100, mono), {"-bit64", "-normal", "-6"}, y, 1);
    EXPECT_NEAR(peak(y[0]), std::pow(10.0, -0.3), 1e-12);
    EXPECT_TRUE(has(r.err, "R =   -inf dB ( 0.000)\n")) << r.err;

    // a silent right channel stays silent, with and without link
    Stereo half;
    half[0] = mono[0];
    // The channel is filled with zeros, not left empty, because an empty one would turn the file
    // into mono.
    half[1].assign(half[0].size(), 0.0);
    // The second pass puts -silent in the place of -normal_nolink, so the channels stay linked in
    // that run.
    for (const char* link : {"-normal_nolink", "-silent"}) {
        r = run_on(wav16(44100, half), {"-bit64", link, "-normal_rms", "-10"}, y);
        EXPECT_NEAR(db(level(y[0], true)), -10.0, 1e-9) << link;
        // The level of this channel is 0, so dividing the target by it gives infinity, and
        // infinity times 0 is not a number. The channel has to come out as exact zeros in both
        // passes.
        EXPECT_EQ(peak(y[1]), 0.0) << link;
        EXPECT_FALSE(has(r.err, "nan")) << r.err;
    }

    // digital silence stays digital silence
    Stereo zero;
    zero[0].assign(5000, 0.0);
    zero[1].assign(5000, 0.0);
    for (const char* mode : {"-normal", "-normal_avg", "-normal_rms"}) {
        r = run_on(wav16(44100, zero), {"-bit64", mode, "-3"}, y);
        ASSERT_EQ(y[0].size(), 5000u);
        // Both peaks are at least 0, so their sum is 0 only if each of them is.
        EXPECT_EQ(peak(y[0]) + peak(y[1]), 0.0) << mode;
        EXPECT_FALSE(has(r.err, "nan")) << r.err;
    }
}

// A normaliser on standard input measures a spool of the stream that its writing pass reads
// again: the output is the file run's byte for byte. In endless mode the normaliser stays off.
TEST(Normaliser, StandardInputIsSpooledAndNormalisedAsTheFile)
{
    Stereo x;
    noise2(x, 4000, 8, 0.25);
    const std::string in = wav16(44100, x);
    TempDir d;
    write_file(d.file("in.wav"), in);
    const RunResult f = run_tonekit({"-normal", "0", "in.wav", "file.wav"}, d.path);
    ASSERT_EQ(f.status, 0) << f.err;
    RunSpec job;
    job.args = {"-normal", "0", "-", "out.wav"};
    job.stdin_data = in;
    job.cwd = d.path;
    job.env["TMPDIR"] = d.path;
    RunResult r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nnormalizer (peak): level = 0.000 dB\n")) << r.err;
    EXPECT_TRUE(has(r.err, "spooled to " + d.path + " (0.0 MB)\n")) << r.err;
    EXPECT_EQ(tk::read_file(d.file("out.wav")), tk::read_file(d.file("file.wav")));
    EXPECT_NE(tk::wave_file_data(d.file("out.wav")), tk::wave_data(in));

    job.args = {"-endless", "-normal", "0", "-", "out.wav"};
    r = run_tonekit(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "\nnormalizer: off (standard input)\n")) << r.err;
    EXPECT_FALSE(has(r.err, "normalizer (")) << r.err;
    EXPECT_FALSE(has(r.err, "spooled")) << r.err;
    EXPECT_EQ(tk::wave_file_data(d.file("out.wav")), tk::wave_data(in));
}

TEST(Normaliser, TargetsAreClampedAndTheLastOptionWins)
{
    // The peak and RMS options appear in both orders, so the result depends on position and not on
    // a fixed priority between modes. The last case has a limiter option ahead of the mode that
    // uses it, with every value out of range.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-normal", "3"}, "\nnormalizer (peak): level = 0.000 dB\n"},
        {{"-normal_avg", "-300"}, "\nnormalizer (average): level = -192.000 dB\n"},
        {{"-normal_rms", "-10", "-normal", "-3"}, "\nnormalizer (peak): level = -3.000 dB\n"},
        {{"-normal", "-3", "-normal_rms", "-20"}, "\nnormalizer (RMS): level = -20.000 dB\n"},
        {{"-normal_comp", "2000", "6", "-5", "9000", "20000", "-normal_avg", "-20"},
         "limiter after normalizer:\nratio = 1000.0, threshold =  0.000 dB\n"
         "attack =    0 msec, release = 5000 msec, RMS = 10000\n"},
    };
    TempDir d;
    Stereo x;
    noise2(x, 3000, 1, 1.0);
    write_file(d.file("in.wav"), wav16(44100, x));
    for (const auto& [options, line] : cases) {
        std::vector<std::string> args = options;
        // The null output is enough here, since only the reported settings are checked.
        args.insert(args.end(), {"in.wav", "null"});
        const RunResult r = run_tonekit(args, d.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, line)) << options[0] << "\n" << r.err;
    }
}
