/*
 * Checks the characteristics writer and the functions that choose which filter it describes. The
 * writer tests send coefficients through a helper that captures stderr, then compare the returned
 * flag, the messages and the bytes of both files with expected values. Expected magnitudes come
 * from a separately computed frequency grid, so an error in the writer's own grid cannot hide in
 * the expectation. The choice tests parse option lists into a fresh configuration and check which
 * filter kind wins, and whether a characteristics run is requested at all.
 */
#include "filters/characteristics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace tk;

namespace {

struct Line {
    long f;
    double value;
};

// The lines of a characteristics file as numbers ("-inf" included).
std::vector<Line> lines_of(const std::string& text)
{
    std::vector<Line> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; the next start then lies past
        // the size, which ends the loop.
        if (end == std::string::npos)
            end = text.size();
        Line l{};
        // A malformed line fails the test but is still stored, with zeros in the unread fields, so
        // later indexes keep matching line numbers.
        EXPECT_EQ(std::sscanf(text.substr(at, end - at).c_str(), "%ld %lf", &l.f, &l.value), 2) << text.substr(at, end - at);
        lines.push_back(l);
        at = end + 1;
    }
    return lines;
}

// The grid frequency of line k, 10^((k - 120) / 40) x nyquist, in long double.
long double grid(int k, unsigned nyquist)
{
    // The long double divisor keeps the exponent fractional, where integer division would collapse
    // neighbouring lines. There are 40 lines to a decade: at 22050, k = 0 gives 22.05, k = 80
    // gives 2205 and k = 119 about 20816.5.
    return std::pow(10.0L, (k - 120) / 40.0L) * nyquist;
}

// A magnitude file with `value` on every line.
std::string flat_magnitude(unsigned nyquist, const char* value)
{
    std::string text;
    char line[64];
    for (int k = 0; k < 120; ++k) {
        // Frequencies are cut to whole hertz, not rounded, and padded to five places. The
        // comparison is on exact text, so both details matter.
        std::snprintf(line, sizeof line, "%5ld %s\n", static_cast<long>(grid(k, nyquist)), value);
        text += line;
    }
    return text;
}

struct Written {
    bool ok;
    std::string err;
};

Written write(const std::string& imp, const std::string& chr, const std::vector<double>& h, double rate,
              uint32_t nyquist)
{
    // Capture has to start before the call and be ended by GetCapturedStderr, which also puts
    // stderr back; gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    const bool ok = chr_write(imp, chr, h.data(), h.size(), rate, nyquist);
    return {ok, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(CharacteristicsWriter, GridRunsFromAThousandthToJustBelowNyquist)
{
    struct Case {
        unsigned nyquist;
        long first, last;
    } cases[] = {{22050, 22, 20816}, {24000, 24, 22657}, {4000, 4, 3776}};
    for (const Case& k : cases) {
        EXPECT_EQ(static_cast<long>(chr_frequency(0, k.nyquist)), k.first) << k.nyquist;
        EXPECT_EQ(static_cast<long>(chr_frequency(kChrLines - 1, k.nyquist)), k.last) << k.nyquist;
        // The whole-hertz checks above would miss a small drift, so every line is also compared
        // unrounded, within about 0.00002 Hz at 22050.
        for (int i = 0; i < kChrLines; ++i)
            EXPECT_NEAR(chr_frequency(i, k.nyquist), static_cast<double>(grid(i, k.nyquist)), 1e-9 * k.nyquist);
    }
}

TEST(CharacteristicsWriter, KnownSequencesGiveExactFiles)
{
    // Each response here is flat, so one string serves all lines. A delay changes phase alone, and
    // the sign drops out of a magnitude: -0.5 gives 20 log10(0.5) = -6.0206 dB. A zero sum, with
    // or without coefficients, gives -inf.
    struct Case {
        const char* what;
        std::vector<double> h;
        unsigned rate;
        const char* impulse;
        const char* magnitude;  // the same on every line
    } cases[] = {
        {"unit impulse", {1.0}, 44100, "   0 1.000000\n", "0.000000"},
        {"all zeros", {0.0, 0.0, 0.0}, 48000, "   0 0.000000\n   1 0.000000\n   2 0.000000\n", "-inf"},
        {"no coefficients", {}, 44100, "", "-inf"},
        {"delayed, negative, scaled", {0.0, 0.0, -0.5}, 8000, "   0 0.000000\n   1 0.000000\n   2 -0.500000\n",
         "-6.020600"},
    };
    for (const Case& k : cases) {
        TempDir d;
        const Written w = write(d.file("imp.txt"), d.file("chr.txt"), k.h, k.rate, k.rate / 2);
        EXPECT_TRUE(w.ok) << k.what;
        // Success is not silent: each file written is named on stderr, impulse file first.
        EXPECT_EQ(w.err, d.file("imp.txt") + "\n" + d.file("chr.txt") + "\n") << k.what;
        EXPECT_EQ(read_file(d.file("imp.txt")), k.impulse) << k.what;
        EXPECT_EQ(read_file(d.file("chr.txt")), flat_magnitude(k.rate / 2, k.magnitude)) << k.what;
    }
}

// H(w) = e^-jw (0.5 + 0.5 cos w): the magnitude in closed form, on the band of the rate it runs
// at and on a band far below it (the resampler's prototype runs at 147 times its input rate).
TEST(CharacteristicsWriter, ThreeTapFilterFollowsItsClosedForm)
{
    const std::vector<double> h = {0.25, 0.5, 0.25};
    // In the last case the rate is 147 x 48000, so the band covers a tiny part of the circle and
    // the curve falls by less than 0.001 dB. Deriving the angle from the nyquist instead of the
    // rate would show at once.
    struct Case {
        double rate;
        unsigned nyquist;
    } cases[] = {{44100, 22050}, {48000, 24000}, {7056000, 24000}};
    for (const Case& k : cases) {
        TempDir d;
        const Written w = write(d.file("imp.txt"), d.file("chr.txt"), h, k.rate, k.nyquist);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(read_file(d.file("imp.txt")), "   0 0.250000\n   1 0.500000\n   2 0.250000\n");
        const std::vector<Line> lines = lines_of(read_file(d.file("chr.txt")));
        // Fatal on purpose, since the loop below indexes 120 entries.
        ASSERT_EQ(lines.size(), 120u);
        for (int i = 0; i < 120; ++i) {
            const long double f = grid(i, k.nyquist);
            // The magnitude belongs to the exact grid frequency, not the whole number printed
            // beside it. Near 20816.5 Hz at 44100 the half hertz alone would shift the result by
            // several thousandths of a dB, far beyond the 1e-6 allowed.
            const long double want = 20 * std::log10(0.5L + 0.5L * std::cos(2 * 3.14159265358979323846L * f / k.rate));
            EXPECT_EQ(lines[i].f, static_cast<long>(f)) << k.rate << " line " << i;
            EXPECT_NEAR(lines[i].value, static_cast<double>(want), 1e-6) << k.rate << " line " << i;
        }
    }
}

TEST(CharacteristicsWriter, ImpulseOnlyAndMagnitudeOnly)
{
    TempDir d;
    // An empty path skips that file: it is neither reported nor counted as a failure.
    Written w = write("", d.file("chr.txt"), {1.0}, 44100, 22050);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.err, d.file("chr.txt") + "\n");
    EXPECT_EQ(read_file(d.file("chr.txt")), flat_magnitude(22050, "0.000000"));
    w = write(d.file("imp.txt"), "", {2.0}, 44100, 22050);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.err, d.file("imp.txt") + "\n");
    EXPECT_EQ(read_file(d.file("imp.txt")), "   0 2.000000\n");
}

// A file that cannot be opened or written is named with the reason and fails the writer; an
// impulse file's failure still lets the magnitude file be written.
TEST(CharacteristicsWriter, FailuresAreReportedAndTheOtherFileStillWritten)
{
    TempDir d;
    const std::string dir = d.file("taken");
    // A directory at the path makes opening for writing fail, whatever the user's permissions.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string imp = d.file("imp.txt"), chr = d.file("chr.txt");
    const std::string magnitude = flat_magnitude(22050, "0.000000");

    Written w = write(dir, chr, {1.0}, 44100, 22050);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.err, "Could not open '" + dir + "': Is a directory\n" + chr + "\n");
    EXPECT_EQ(read_file(chr), magnitude);

    // This Linux device opens normally and refuses the data. With buffered output such an error
    // may appear only at flush or close, so it tests a different failure from the directory.
    w = write("/dev/full", chr, {1.0}, 44100, 22050);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.err, "Could not write to '/dev/full': No space left on device\n" + chr + "\n");

    w = write(imp, dir, {1.0}, 44100, 22050);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.err, imp + "\nCould not open '" + dir + "': Is a directory\n");
    EXPECT_EQ(read_file(imp), "   0 1.000000\n");

    w = write(imp, "/dev/full", {1.0}, 44100, 22050);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.err, imp + "\nCould not write to '/dev/full': No space left on device\n");
}

TEST(CharacteristicsChoice, FirAndIirFiltersInTheirOrder)
{
    // Each IIR row drops the leading option of the row before, exposing the next in rank. For FIR,
    // nosound beats the band filters, which beat the equaliser. The last row shows that the two
    // choices are independent.
    struct Case {
        std::vector<const char*> options;
        bool nosound_fir;
        int fir, iir;
    } cases[] = {
        {{}, false, kChrFirNone, kChrIirNone},
        {{}, true, kChrFirNosound, kChrIirNone},
        {{"-fir_lpf", "1000", "-fir_eq3", "0", "3", "0"}, true, kChrFirNosound, kChrIirNone},
        {{"-fir_lpf", "1000", "-fir_eq3", "0", "3", "0"}, false, kChrFirBand, kChrIirNone},
        {{"-fir_eq3", "0", "3", "0"}, false, kChrFirEq, kChrIirNone},
        {{"-iir_hpf", "50", "-demp", "-sveq_l", "100", "3", "-sveq_h", "5000", "3", "-pkeq", "1000", "3", "1"},
         false, kChrFirNone, kChrIirButterworth},
        {{"-demp", "-sveq_l", "100", "3", "-sveq_h", "5000", "3", "-pkeq", "1000", "3", "1"}, false, kChrFirNone,
         kChrIirEmphasis},
        {{"-sveq_l", "100", "3", "-sveq_h", "5000", "3", "-pkeq", "1000", "3", "1"}, false, kChrFirNone, kChrIirLowShelf},
        {{"-sveq_h", "5000", "3", "-pkeq", "1000", "3", "1"}, false, kChrFirNone, kChrIirHighShelf},
        {{"-pkeq", "1000", "3", "1", "-fir_hpf", "30"}, false, kChrFirBand, kChrIirPeak},
    };
    for (const Case& k : cases) {
        Config c;
        ASSERT_TRUE(parse_options(k.options, c));
        // Set after parsing, so the row's flag decides whatever the options left there.
        c.settings.nosound_fir_type = k.nosound_fir ? 1 : 0;
        const std::string what = k.options.empty() ? "none" : k.options[0];
        EXPECT_EQ(chr_fir_use(c.settings), k.fir) << what;
        EXPECT_EQ(chr_iir_use(c.settings), k.iir) << what;
    }
}

TEST(CharacteristicsChoice, OnlyFirIirAndResamplerReplaceTheRun)
{
    // -adpchr is recognised but does not by itself replace the run.
    struct Case {
        std::vector<const char*> options;
        bool mode;
    } cases[] = {
        {{}, false},
        {{"-adpchr"}, false},
        {{"-firchr"}, true},
        {{"-iirchr"}, true},
        {{"-rsmpchr"}, true},
    };
    for (const Case& k : cases) {
        Config c;
        ASSERT_TRUE(parse_options(k.options, c));
        EXPECT_EQ(chr_mode_requested(c.run), k.mode) << (k.options.empty() ? "none" : k.options[0]);
    }
    // Combining the options keeps both flags; neither clears the other.
    Config c;
    ASSERT_TRUE(parse_options({"-adpchr", "-rsmpchr"}, c));
    EXPECT_TRUE(c.run.adpchr);
    EXPECT_TRUE(c.run.rsmpchr);
}
