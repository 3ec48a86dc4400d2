/*
 * Runs command words through the option parser and compares the stored settings, the frame counts
 * derived from them and the exact text written to stderr. Words become a Config through the small
 * helpers, and the checks then read its settings or capture what a report function prints. Tests
 * of a single section call that function directly on the parsed Config. Tests of the whole report,
 * and of fade lengths, first run the matching derive step on the same Config.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/arguments.h"
#include "config/report.h"
#include "dynamics/level_family.h"

namespace {

// The parser expects a program name in front, as in argv, so one is inserted at index 0. The words
// are taken by value, which leaves the caller's list unchanged, and the result is returned so that
// tests of failures can inspect it.
ArgumentsResult parse(std::vector<const char*> words, Config& c)
{
    words.insert(words.begin(), "tonekit2");
    return parse_arguments(static_cast<int>(words.size()), words.data(), c);
}

// For words that must parse. The two file names go after the options, so callers list only the
// options under test. A failed expectation does not stop here: the Config is returned as the
// parser left it.
Config parsed(std::vector<const char*> words)
{
    Config c;
    words.push_back("in.wav");
    words.push_back("out.wav");
    EXPECT_TRUE(parse(words, c));
    return c;
}

// Google Test allows one stderr capture at a time, so this must not be called while another is
// open. The non-fatal check lets a failing section still reach the line that ends the capture.
std::string capture(Status (*section)(const Config&), const Config& c)
{
    testing::internal::CaptureStderr();
    EXPECT_TRUE(section(c));
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(LevelOptions, ValuesAndClamps)
{
    // Lambdas without captures convert to the plain function pointer, so a check sees nothing but
    // the settings passed to it. The volume rows also cover number syntax: "1d1" reads as 10, and
    // "1e999", beyond the range of a double, ends at the upper limit of 100.
    struct Case {
        std::vector<const char*> words;
        void (*check)(const FilterSettings&);
    } cases[] = {
        {{"-vol", "0"}, [](const FilterSettings& f) { EXPECT_EQ(f.vol, 0.0001); }},
        {{"-vol", "1d1"}, [](const FilterSettings& f) { EXPECT_EQ(f.vol, 10.0); }},
        {{"-vol", "500"}, [](const FilterSettings& f) { EXPECT_EQ(f.vol, 100.0); }},
        {{"-vol", "1e999"}, [](const FilterSettings& f) { EXPECT_EQ(f.vol, 100.0); }},
        {{"-balance", "-1", "200"},
         [](const FilterSettings& f) {
             // The sides are limited separately: -1 rises to 0 and 200 falls to 100.
             EXPECT_EQ(f.balance_on, 1);
             EXPECT_EQ(f.balance[0], 0.0);
             EXPECT_EQ(f.balance[1], 100.0);
         }},
        {{"-ofs", "-0.01", "0.01"},
         [](const FilterSettings& f) {
             // A word with a leading minus is taken as a value here, not as the next option.
             EXPECT_EQ(f.ofs_on, 1);
             EXPECT_EQ(f.ofs[0], -0.01);
             EXPECT_EQ(f.ofs[1], 0.01);
         }},
        {{"-autoofs", "2"}, [](const FilterSettings& f) { EXPECT_EQ(f.autoofs_on, 1); EXPECT_EQ(f.autoofs_sec, 5); }},
        {{"-autoofs", "30"}, [](const FilterSettings& f) { EXPECT_EQ(f.autoofs_sec, 30); }},
        {{"-mix", "1.5"}, [](const FilterSettings& f) { EXPECT_EQ(f.mix_on, 1); EXPECT_EQ(f.mix_level, 1.0); }},
        {{"-mix", "-2"}, [](const FilterSettings& f) { EXPECT_EQ(f.mix_level, 0.0); }},
        {{"-phinv"}, [](const FilterSettings& f) { EXPECT_EQ(f.phinv_on, 1); }},
        {{"-fin", "20", "-fout", "0"},
         [](const FilterSettings& f) {
             // Fade times stay within limits at both ends: 20 falls to 10 and 0 rises to 0.1
             // seconds.
             EXPECT_EQ(f.fin_sec, 10.0);
             EXPECT_EQ(f.fout_sec, 0.1);
         }},
        {{"-shift", "-5"}, [](const FilterSettings& f) { EXPECT_EQ(f.shift_msec, 0.0); }},
        {{"-shift", "12.5"}, [](const FilterSettings& f) { EXPECT_EQ(f.shift_msec, 12.5); }},
        {{"-addspc", "6", "-1"},
         [](const FilterSettings& f) {
             EXPECT_EQ(f.addspc_head_sec, 5.0);
             EXPECT_EQ(f.addspc_tail_sec, 0.0);
         }},
        {{"-addsin", "2", "1000", "-200", "400", "-5", "-3", "-7"},
         [](const FilterSettings& f) {
             // Each tone takes three words: frequency, level, phase. A phase of 400 is cut to 360
             // rather than wrapped to 40, and -7 becomes 0.
             EXPECT_EQ(f.addsin_count, 2);
             EXPECT_EQ(f.addsin_freq[0], 1000);
             EXPECT_EQ(f.addsin_db[0], -192.0);
             EXPECT_EQ(f.addsin_phase[0], 360);
             EXPECT_EQ(f.addsin_freq[1], 0);
             EXPECT_EQ(f.addsin_db[1], -3.0);
             EXPECT_EQ(f.addsin_phase[1], 0);
         }},
        {{"-addsin", "0", "50000", "3", "90"},  // count 0 becomes 1; no upper bound on the frequency
         [](const FilterSettings& f) {
             EXPECT_EQ(f.addsin_count, 1);
             EXPECT_EQ(f.addsin_freq[0], 50000);
             EXPECT_EQ(f.addsin_db[0], 0.0);
             EXPECT_EQ(f.addsin_phase[0], 90);
         }},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.words[0]);
        Config c = parsed(k.words);
        k.check(c.settings);
    }
}

TEST(LevelOptions, AddsinWithTooFewWordsFailsWithItsMessage)
{
    Config c;
    // Three tones need nine words, but four follow the count, even with the file names included.
    ArgumentsResult r = parse({"-addsin", "3", "1000", "0", "in.wav", "out.wav"}, c);
    EXPECT_FALSE(r.usage);
    EXPECT_EQ(r.status.message(), "\n-addsin: -addsin n freq1 db1 ph1 ...\n");
    // a count above 16 is brought to 16 before the words are counted
    r = parse({"-addsin", "40", "1", "2", "3", "in.wav", "out.wav"}, c);
    // Sixteen tones would need 48 words and five follow, so the lowered count still fails with the
    // same message.
    EXPECT_FALSE(r.usage);
    EXPECT_EQ(r.status.message(), "\n-addsin: -addsin n freq1 db1 ph1 ...\n");
}

TEST(LevelReport, LinesOfTheLevelOptions)
{
    Config c = parsed({"-ofs", "1.5", "-2", "-phinv", "-shift", "10", "-addspc", "0.5", "1", "-mix", "0.3"});
    EXPECT_EQ(capture(report_dc_offset, c), "DC offset: left += 1.500000 right += -2.000000\n");
    EXPECT_EQ(capture(report_phase_inversion, c), "invert phase:\n");
    EXPECT_EQ(capture(report_shift, c), "shift output: 10.00 msec\n");
    EXPECT_EQ(capture(report_auto_dc_offset, c), "");
    // Without -autoofs, the automatic section prints nothing and leaves the manual offset switched
    // on.
    EXPECT_EQ(c.settings.ofs_on, 1);
    EXPECT_EQ(capture(report_space, c), "add space: 0.500000 sec (head), 1.000000 sec (tail)\n");
    // The option gives the left share; the right share is the rest, 1 - 0.3 = 0.7.
    EXPECT_EQ(capture(report_lr_mix, c), "LR-mixing: L:R =  0.300 :  0.700\n");

    // With file names alone, the sections listed below must succeed and stay silent.
    Config quiet = parsed({});
    for (auto section : {report_dc_offset, report_phase_inversion, report_shift, report_auto_dc_offset,
                         report_space, report_lr_mix, report_sine, report_fades})
        EXPECT_EQ(capture(section, quiet), "");
}

TEST(LevelReport, AutomaticOffsetReplacesTheManualOne)
{
    Config c = parsed({"-ofs", "3", "4", "-autoofs", "7"});
    derive_stages(c);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(print_stage_report(c));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("DC offset: left"), std::string::npos);
    EXPECT_NE(err.find("Auto DC offset: 7 sec\n"), std::string::npos);
    // The manual offset is also cleared in the settings, not just left out of the report, so 3 and
    // 4 are not added on top of the automatic correction.
    EXPECT_EQ(c.settings.ofs_on, 0);
    EXPECT_EQ(c.settings.ofs[0], 0.0);
    EXPECT_EQ(c.settings.ofs[1], 0.0);
}

TEST(LevelReport, SineSection)
{
    Config c = parsed({"-addsin", "2", "1000", "0", "90", "440", "-6.5", "0"});
    EXPECT_EQ(capture(report_sine, c),
              "\nsynthesize sine waves:\n"
              "[ 0] 1000 hz, 0.000000 db, 90 degrees\n"
              "[ 1] 440 hz, -6.500000 db, 0 degrees\n");
}

TEST(LevelReport, FadeLengthsAndLines)
{
    struct Case {
        const char* what;
        std::vector<const char*> words;
        uint64_t total;  // frames of 4 bytes
        int nosound_mode, split;
        uint64_t fin_frames, fout_frames;
        const char* lines;
    } cases[] = {
        {"both", {"-fin", "1", "-fout", "0.5"}, 2500000, 0, 0, 44100, 22050,
         "\nfade in: 1.000000 sec\nfade out: 0.500000 sec\n"},
        {"fade longer than the input", {"-fin", "10", "-fout", "10"}, 1000, 0, 0, 1000, 1000,
         "\nfade in: 10.000000 sec\nfade out: 10.000000 sec\n"},
        {"huge input: no limit", {"-fin", "2"}, uint64_t{1} << 31, 0, 0, 88200, 0, "\nfade in: 2.000000 sec\n"},
        {"silence detection drops the fade-out", {"-fin", "1", "-fout", "1"}, 2500000, 4, 0, 44100, 0,
         "\nfade in: 1.000000 sec\nfade out: off (silence detection)\n"},
        {"splitting drops the fade-out", {"-fout", "1"}, 2500000, 0, 1, 0, 0, "\nfade out: off (splitting)\n"},
        {"nothing dropped, nothing said", {"-fin", "1"}, 2500000, 0, 1, 44100, 0, "\nfade in: 1.000000 sec\n"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        Config c = parsed(k.words);
        // Fade lengths are counted at the output rate, so the output needs a format before the
        // derive step. With equal formats, 1 second gives 44100 frames.
        c.output = c.input;
        c.total_input_frames = k.total;
        c.settings.nosound_mode = k.nosound_mode;
        c.settings.split_active = k.split;
        derive_fades(c);
        // The lines show the seconds asked for, even where the frame count is limited: 10 seconds
        // stays in the text while the fade shrinks to the 1000 frames of input.
        EXPECT_EQ(capture(report_fades, c), k.lines);
        EXPECT_EQ(c.settings.fin_frames, k.fin_frames);
        EXPECT_EQ(c.settings.fout_frames, k.fout_frames);
    }
}

TEST(LevelReport, FadeLengthsAreOutputRateFramesCountedInInputFrames)
{
    Config c = parsed({"-fin", "0.5"});
    set_wave_format(c.input, 1, 48000, 24, 1);   // 3 bytes per frame
    set_wave_format(c.output, 1, 44100, 16, 1);  // e.g. after the resampler
    c.total_input_frames = 1 << 28;
    derive_fades(c);
    // 0.5 s x 44100 = 22050; the input rate would give 24000. The input is far longer than the
    // fade, so its length does not limit the result.
    EXPECT_EQ(c.settings.fin_frames, 22050u);
}

TEST(LevelReport, SectionsComeInTheirOrder)
{
    // The options are given in a different order from the expected lines, which shows that the
    // report follows its own order. The -ofs values leave no line because -autoofs is present.
    Config c = parsed({"-fin", "1", "-addsin", "1", "50", "-1", "0", "-mix", "0.5", "-addspc", "1", "0", "-autoofs",
                       "5", "-shift", "2", "-phinv", "-ofs", "1", "1"});
    c.output = c.input;
    c.total_input_size = 1 << 24;
    derive_stages(c);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(print_stage_report(c));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "invert phase:\n"
              "shift output: 2.00 msec\n"
              "Auto DC offset: 5 sec\n"
              "add space: 1.000000 sec (head), 0.000000 sec (tail)\n"
              "LR-mixing: L:R =  0.500 :  0.500\n"
              "\nsynthesize sine waves:\n"
              "[ 0] 50 hz, -1.000000 db, 0 degrees\n"
              "\nfade in: 1.000000 sec\n");
}
