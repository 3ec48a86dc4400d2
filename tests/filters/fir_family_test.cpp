/*
 * Checks the FIR command-line words from parsing to printed report. Each case parses words into a
 * Config and compares the stored settings, or hands that Config to a report or check function and
 * compares the text. Band-filter reports need derive_fir to run between the two steps, because it
 * settles the second frequency. Values out of range are expected to be clamped during parsing,
 * while an even length is kept there and refused by the later check.
 */
#include <gtest/gtest.h>

#include "test_support.h"

#include <vector>

#include "config/arguments.h"
#include "filters/fir_family.h"

namespace {

// A failed parse is recorded as a test failure, yet the Config is still returned, so the caller's
// own checks run as well.
Config parse(std::vector<const char*> words)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    return c;
}

// What the section prints, followed by the message of a failed check as its caller prints it.
std::string report(Status (*section)(const Config&), const Config& c, bool* ok = nullptr)
{
    ::testing::internal::CaptureStderr();
    // Only what the section writes while the capture is open is collected; the message is added
    // after it, so a failed check yields both in one string.
    const Status r = section(c);
    if (ok)
        *ok = r.ok();
    return ::testing::internal::GetCapturedStderr() + r.message();
}

}  // namespace

TEST(FirOptions, BandFilterWordsAndClamps)
{
    // Negative frequencies become 0, the loss is held to -200..-20 dB and the length to 3..8191.
    // An even 64 passes through unchanged. When two filter words are given the later one wins, and
    // a reversed band-pass pair is stored as typed.
    struct Case {
        std::vector<const char*> words;
        uint32_t type, f1, f2, length;
        double db;
    } cases[] = {
        {{}, 0, 0, 0, 63, -100.0},
        {{"-fir_lpf", "8000"}, 1, 8000, 0, 63, -100.0},
        {{"-fir_lpf", "-5"}, 1, 0, 0, 63, -100.0},
        {{"-fir_hpf", "120"}, 2, 120, 0, 63, -100.0},
        {{"-fir_bpf", "5000", "1000"}, 3, 5000, 1000, 63, -100.0},
        {{"-fir_bsf", "-1", "-2"}, 4, 0, 0, 63, -100.0},
        {{"-fir_lpf", "100", "-fir_hpf", "200"}, 2, 200, 0, 63, -100.0},
        {{"-firdb", "-10"}, 0, 0, 0, 63, -20.0},
        {{"-firdb", "-300"}, 0, 0, 0, 63, -200.0},
        {{"-firdb", "-55.5"}, 0, 0, 0, 63, -55.5},
        {{"-firln", "2"}, 0, 0, 0, 3, -100.0},
        {{"-firln", "9000"}, 0, 0, 0, 8191, -100.0},
        {{"-firln", "64"}, 0, 0, 0, 64, -100.0},
    };
    for (auto& k : cases) {
        const Config c = parse(k.words);
        const std::string what = k.words.empty() ? "defaults" : k.words[0];
        EXPECT_EQ(c.settings.fir_type, k.type) << what;
        EXPECT_EQ(c.settings.fir_freq1, k.f1) << what;
        EXPECT_EQ(c.settings.fir_freq2, k.f2) << what;
        EXPECT_EQ(c.settings.fir_length, k.length) << what;
        EXPECT_EQ(c.settings.fir_db, k.db) << what;
    }
    EXPECT_FALSE(parse({}).run.firchr);
    EXPECT_TRUE(parse({"-firchr"}).run.firchr);
}

TEST(FirOptions, EqualiserWordsAndClamps)
{
    // Levels are limited to ±24 dB, so 30 becomes 24 and -99 becomes -24. The length is not among
    // these words and stays at its default.
    Config c = parse({"-fir_eq", "30", "1", "2", "3", "4", "5", "6", "7", "8", "-99"});
    EXPECT_EQ(c.settings.fir_eq, 1);
    EXPECT_EQ(c.settings.fir_eq_bands, 10u);
    EXPECT_EQ(c.settings.fir_eq_length, 1023u);
    EXPECT_EQ(c.settings.fir_eq_level[0], 24.0);
    EXPECT_EQ(c.settings.fir_eq_level[5], 5.0);
    EXPECT_EQ(c.settings.fir_eq_level[9], -24.0);

    // 4 is the smallest equaliser length, against 3 for the band filter, and is kept although it
    // is even.
    c = parse({"-fir_eq_detail", "4", "-60", "1.5", "1", "1", "1", "1", "1", "1", "1", "1", "1", "2"});
    EXPECT_EQ(c.settings.fir_eq_length, 4u);
    EXPECT_EQ(c.settings.fir_eq_db, -60.0);
    EXPECT_EQ(c.settings.fir_eq_q, 1.5);
    EXPECT_EQ(c.settings.fir_eq_level[9], 2.0);

    // The other side of each limit: 9000 taps become 8191, -500 dB becomes -200, and Q 0 is raised
    // to 0.01.
    c = parse({"-fir_eq_detail", "9000", "-500", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(c.settings.fir_eq_length, 8191u);
    EXPECT_EQ(c.settings.fir_eq_db, -200.0);
    EXPECT_EQ(c.settings.fir_eq_q, 0.01);
    c = parse({"-fir_eq_detail", "1", "0", "3", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(c.settings.fir_eq_length, 4u);
    EXPECT_EQ(c.settings.fir_eq_db, -20.0);
    EXPECT_EQ(c.settings.fir_eq_q, 3.0);

    // the 3-band preset, then -fir_eq reads only three levels and keeps the preset
    c = parse({"-fir_eq3", "6", "0", "-6", "-fir_eq", "1", "2", "3"});
    EXPECT_EQ(c.settings.fir_eq_bands, 3u);
    EXPECT_EQ(c.settings.fir_eq_length, 255u);
    EXPECT_EQ(c.settings.fir_eq_db, -60.0);
    EXPECT_EQ(c.settings.fir_eq_q, 0.643);
    EXPECT_EQ(c.settings.fir_eq_level[0], 1.0);
    EXPECT_EQ(c.settings.fir_eq_level[2], 3.0);
    // The fourth slot stays 0 because the band count in force, three, decides how many words
    // -fir_eq takes.
    EXPECT_EQ(c.settings.fir_eq_level[3], 0.0);

    c = parse({"-fir_eq3_detail", "511", "-80", "0.7", "25", "0", "-3"});
    EXPECT_EQ(c.settings.fir_eq, 1);
    EXPECT_EQ(c.settings.fir_eq_bands, 3u);
    EXPECT_EQ(c.settings.fir_eq_length, 511u);
    EXPECT_EQ(c.settings.fir_eq_db, -80.0);
    EXPECT_EQ(c.settings.fir_eq_q, 0.7);
    EXPECT_EQ(c.settings.fir_eq_level[0], 24.0);
    EXPECT_EQ(c.settings.fir_eq_level[2], -3.0);
}

TEST(FirOptions, BandFilterReport)
{
    // The delay is (length - 1) / 2 samples: 62 / 2 = 31, and 31 / 44100 s prints as 0.70 msec.
    // The f2 column is the second frequency after derive_fir: a low-pass or high-pass gets a copy
    // of the first, and a band-pass whose second edge lies below the first has it raised to match.
    struct Case { std::vector<const char*> words; std::string text; uint32_t f2; } cases[] = {
        {{}, "", 0},
        {{"-fir_lpf", "8000"}, "\nFIR filter: LPF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, 8000 hz\n", 8000},
        {{"-fir_hpf", "50", "-firln", "1023", "-firdb", "-60"},
         "\nFIR filter: HPF\nlength = 1023, delay = 511(11.59 msec), loss = -60.00 db, 50 hz\n", 50},
        {{"-fir_bpf", "5000", "1000"},
         "\nFIR filter: BPF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, 5000 hz - 5000 hz\n", 5000},
        {{"-fir_bsf", "300", "3400"},
         "\nFIR filter: BSF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, 300 hz - 3400 hz\n", 3400},
    };
    for (auto& k : cases) {
        Config c = parse(k.words);
        derive_fir(c);
        EXPECT_EQ(report(report_fir_filter, c), k.text);
        EXPECT_EQ(c.settings.fir_freq2, k.f2);
    }
}

TEST(FirOptions, EqualiserReport)
{
    // Levels print as whole numbers, so 3.4 shows as 3 while the stored value keeps its fraction.
    Config c = parse({"-fir_eq", "1", "-2", "3.4", "0", "0", "0", "0", "0", "0", "-24"});
    EXPECT_EQ(report(report_fir_eq, c),
              "\nFIR-EQ:\nlength = 1023, delay = 511(11.59 msec), loss = -60.00 db, Q = 1.50\n"
              "freq.:     32     63    125    250    500   1000   2000   4000   8000  16000 \n"
              "level:      1     -2      3      0      0      0      0      0      0    -24 \n");
    c = parse({"-fir_eq3", "6", "0", "-6"});
    // The delay in msec follows the input's sample rate: 127 / 48000 s prints as 2.65.
    c.input.sample_rate = 48000;
    EXPECT_EQ(report(report_fir_eq, c),
              "\nFIR-EQ:\nlength = 255, delay = 127(2.65 msec), loss = -60.00 db, Q = 0.64\n"
              "freq.:    125   1000   8000 \n"
              "level:      6      0     -6 \n");
    c = parse({});
    EXPECT_EQ(report(report_fir_eq, c), "");
}

TEST(FirOptions, OddLengthCheck)
{
    // The length is checked even when no band filter is chosen. A length of 2 passes because
    // parsing has already raised it to 3.
    struct Case { std::vector<const char*> words; bool ok; } cases[] = {
        {{}, true},
        {{"-firln", "64"}, false},
        {{"-firln", "2"}, true},
        {{"-fir_lpf", "1000", "-firln", "64"}, false},
        {{"-fir_eq_detail", "4", "-60", "1.5", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, false},
        {{"-fir_eq3_detail", "255", "-60", "0.643", "0", "0", "0"}, true},
    };
    for (auto& k : cases) {
        Config c = parse(k.words);
        // Starts as the opposite of the expected result, so the test fails if report does not
        // write it.
        bool ok = !k.ok;
        const std::string text = report(check_fir_lengths, c, &ok);
        EXPECT_EQ(ok, k.ok);
        EXPECT_EQ(text, k.ok ? "" : "\nLength of FIR filter must be odd number.\n");
    }
}
