// The README's filter examples do what their comments promise: each example's options, read from
// the README itself, run on a generated signal whose tones are then measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr double kRate = 44100.0;

// The options of the first README command line that starts with `start` (the program and the
// two names at the end taken off).
std::vector<std::string> readme_options(const std::string& start)
{
    std::istringstream in(tk::read_file(tk::source_path("README.md")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) != 0)
            continue;
        std::istringstream words(line);
        std::vector<std::string> options;
        for (std::string w; words >> w;)
            options.push_back(w);
        if (options.size() < 3)
            break;
        return std::vector<std::string>(options.begin() + 1, options.end() - 2);
    }
    ADD_FAILURE() << "no README line starts with " << start;
    return {};
}

std::vector<double> mono_samples(const std::string& path)
{
    std::vector<double> x;
    for (int16_t v : tk::unpack16(tk::checked_data_of(path)))
        x.push_back(v / 32767.0);
    return x;
}

std::string mono_wav(const std::vector<double>& x)
{
    std::vector<int16_t> s;
    for (double v : x)
        s.push_back(static_cast<int16_t>(std::lround(v * 32767.0)));
    return tk::make_wav(1, static_cast<unsigned>(kRate), 16, 1, tk::pcm16(s));
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

double rms(const std::vector<double>& x, size_t from, size_t n)
{
    double s = 0.0;
    for (size_t i = from; i < from + n; ++i)
        s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(n));
}

// Runs `options` on `in` and returns the output's samples.
std::vector<double> filtered(const tk::TempDir& dir, std::vector<std::string> options, const std::vector<double>& in)
{
    tk::write_file(dir.file("in.wav"), mono_wav(in));
    options.insert(options.end(), {"in.wav", "out.wav"});
    const tk::RunResult r = tk::run_tonekit(options, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    return mono_samples(dir.file("out.wav"));
}

// The level in dB at which a tone of `f` Hz passes `options` (after their delay has passed).
double tone_gain_db(const tk::TempDir& dir, const std::vector<std::string>& options, double f)
{
    const size_t n = static_cast<size_t>(2 * kRate);
    std::vector<double> in(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = 0.5 * std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate);
    const std::vector<double> out = filtered(dir, options, in);
    if (out.size() != n)
        return NAN;
    const size_t from = n / 4, count = static_cast<size_t>(kRate);
    return db(tk::tone_amplitude(out, f, kRate, from, count) / tk::tone_amplitude(in, f, kRate, from, count));
}

}  // namespace

// The hum example: a 50 Hz hum 5 dB under white noise loses at least 25 dB once the predictor has
// settled, while the noise passes within half a decibel; the default 127 taps take off far less.
TEST(ReadmeExamples, HumExampleTakesOutTheHum)
{
    const std::vector<std::string> example = readme_options("scripts/tonekit2 -adp_detail");
    ASSERT_FALSE(example.empty());
    const size_t n = static_cast<size_t>(10 * kRate);
    const std::vector<double> white = tk::noise(n, 11);
    std::vector<double> noise(n), in(n);
    for (size_t i = 0; i < n; ++i) {
        noise[i] = 0.1 * white[i];
        in[i] = noise[i] + 0.03 * std::sin(2.0 * M_PI * 50.0 * static_cast<double>(i) / kRate);
    }
    // the last four seconds, far from the training and the start
    const size_t from = static_cast<size_t>(6 * kRate), count = static_cast<size_t>(4 * kRate);
    const double hum_in = tk::tone_amplitude(in, 50.0, kRate, from, count);
    tk::TempDir dir;
    const std::vector<double> out = filtered(dir, example, in);
    ASSERT_EQ(out.size(), n);
    const double taken = db(hum_in / tk::tone_amplitude(out, 50.0, kRate, from, count));
    EXPECT_GE(taken, 25.0);
    EXPECT_NEAR(db(rms(out, from, count) / rms(noise, from, count)), 0.0, 0.5);

    std::vector<std::string> short_filter = example;
    short_filter[2] = "127";  // -adp_detail level tap delay train db
    const std::vector<double> short_out = filtered(dir, short_filter, in);
    ASSERT_EQ(short_out.size(), n);
    EXPECT_LT(db(hum_in / tk::tone_amplitude(short_out, 50.0, kRate, from, count)), 15.0);
}

// The telephone-band example: flat inside the band, more than 60 dB down at 100 Hz and 5 kHz;
// the same band-pass with the default 63 taps passes 100 Hz and sags inside the band, as the
// README says.
TEST(ReadmeExamples, TelephoneBandExampleIsFlatAndStopsOutsideTheBand)
{
    const std::vector<std::string> example = readme_options("scripts/tonekit2 -fir_bpf");
    ASSERT_FALSE(example.empty());
    tk::TempDir dir;
    for (double f : {500.0, 1000.0, 2000.0, 3000.0})
        EXPECT_NEAR(tone_gain_db(dir, example, f), 0.0, 0.05) << f << " Hz";
    for (double f : {100.0, 5000.0})
        EXPECT_LT(tone_gain_db(dir, example, f), -60.0) << f << " Hz";

    const std::vector<std::string> default_length = {"-fir_bpf", "300", "3400"};
    EXPECT_NEAR(tone_gain_db(dir, default_length, 100.0), -3.3, 0.1);
    EXPECT_NEAR(tone_gain_db(dir, default_length, 1000.0), -1.25, 0.1);
}
