#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "config/arguments.h"
#include "config/usage.h"
#include "test_support.h"

TEST(NumberReading, IntegerWords)
{
    struct Case { const char* word; int32_t want; } cases[] = {
        {"42", 42}, {"  -17", -17}, {"+8", 8}, {"0", 0}, {"-0", 0}, {"7 ", 7}, {"1000.", 1000}, {"1000.00", 1000},
        {"3.9", 3}, {"-1.05", -1},  // the number before the point, as integer arguments always read
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (auto& k : cases) {
        int32_t v = -1;
        EXPECT_TRUE(read_integer(k.word, v)) << k.word;
        EXPECT_EQ(v, k.want) << k.word;
    }
    int64_t v64 = 0;
    EXPECT_TRUE(read_integer64("5000000000", v64));
    EXPECT_EQ(v64, 5000000000LL);
    uint32_t h = 0;
    EXPECT_TRUE(read_handle("4294967295", h));
    EXPECT_EQ(h, 4294967295u);
    EXPECT_TRUE(read_handle("-1", h));
    EXPECT_EQ(h, 4294967295u);

    for (const char* word : {"abc", "", " ", "-", "+", "3.9.1", "1.05e1", "1e3", "1k", "-17x", "0x10", "1,5", "1 2", ".0",
                             "1..0"}) {
        int32_t v = -1;
        int64_t w = -1;
        uint32_t u = 1;
        EXPECT_FALSE(read_integer(word, v)) << word;
        EXPECT_FALSE(read_integer64(word, w)) << word;
        EXPECT_FALSE(read_handle(word, u)) << word;
        EXPECT_EQ(v, 0) << word;
    }
}

TEST(NumberReading, RealWordsWithExponentLetters)
{
    struct Case { const char* word; double want; } cases[] = {
        {"1d1", 10.0}, {"1D-1", 0.1}, {"2.5e2", 250.0}, {"1E-3", 0.001}, {"1e+2", 100.0}, {"-0.5", -0.5},
        {" .5", 0.5}, {"+.5", 0.5}, {"1e", 1.0}, {"2d", 2.0}, {"7.", 7.0}, {"3 ", 3.0}, {"007", 7.0},
        // too large for a double: the largest one, never an infinity
        {"1e999", std::numeric_limits<double>::max()}, {"-1d400", -std::numeric_limits<double>::max()},
    };
    for (auto& k : cases) {
        double v = -1;
        EXPECT_TRUE(read_real(k.word, v)) << k.word;
        EXPECT_DOUBLE_EQ(v, k.want) << k.word;
    }
    for (const char* word : {"abc", "", "-", ".", "+.", "e5", "0,5", "1k", "3.25kHz", "0x10", "inf", "nan", "1.2.3",
                             "1e+", "1d-", "1e5x", "1ee5", "1 2", "1:30"}) {
        double v = -1;
        EXPECT_FALSE(read_real(word, v)) << word;
        EXPECT_EQ(v, 0.0) << word;
    }
}

TEST(TimeForm, OneOrTwoColons)
{
    struct Case { const char* word; double want; } cases[] = {
        {"0:1:30.5", 90.5}, {"1:0:0", 3600.0}, {"1:2:3", 3723.0}, {"1:30", 90.0}, {"2:00", 120.0},
        {"0:0.5", 0.5}, {"1d1:0", 600.0},
        {"0:0:123456789", 123456789.0},  // parts longer than 7 characters are read whole
    };
    for (auto& k : cases) {
        double t = -1;
        EXPECT_TRUE(parse_time(k.word, t)) << k.word;
        EXPECT_DOUBLE_EQ(t, k.want) << k.word;
    }
    double t = -1;
    for (const char* word : {"", "12.5", "1:2:3:4", "::", ":", "1::3", ":30", "1:", "1:x", "a:b:c", "1:30s"})
        EXPECT_FALSE(parse_time(word, t)) << word;
    // parts too large for a double stay finite, and so does their sum
    EXPECT_TRUE(parse_time("1e999:-1e999:0", t));
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_TRUE(parse_time("1e999:1e999:1e999", t));
    EXPECT_TRUE(std::isfinite(t) && t > 1e300);
}

namespace {

ArgumentsResult parse(std::vector<const char*> words, Config& c)
{
    words.insert(words.begin(), "tonekit2");
    return parse_arguments(static_cast<int>(words.size()), words.data(), c);
}

}  // namespace

TEST(ParseArguments, NamesAndDefaults)
{
    Config c;
    ASSERT_TRUE(parse({"in.wav", "out.wav"}, c));
    EXPECT_EQ(c.run.input_name, "in.wav");
    EXPECT_EQ(c.run.output_name, "out.wav");
    EXPECT_EQ(c.settings.vol, 1.0);
    EXPECT_EQ(c.input.bytes_per_second, 176400u);
    EXPECT_EQ(c.input.block_align, 4u);
    EXPECT_EQ(c.input_data_size, 31752000u);
    EXPECT_EQ(c.run.buf_option, 10);
    EXPECT_TRUE(c.run.show_progress);
}

TEST(ParseArguments, NullOutputAndInfoMode)
{
    Config c;
    ASSERT_TRUE(parse({"in.wav", "NULL"}, c));
    EXPECT_EQ(c.run.output_name, "null");

    Config d;
    ASSERT_TRUE(parse({"-info", "in.wav", "anything"}, d));
    EXPECT_TRUE(d.run.info);
    EXPECT_EQ(d.run.input_name, "in.wav");
    EXPECT_EQ(d.run.info_names, (std::vector<std::string>{"in.wav", "anything"}));
}

TEST(ParseArguments, InfoModeTakesOptionsAroundItAndSeveralInputs)
{
    // options before and after "-info" (with their arguments), every other word an input name,
    // words starting with '-' that no option has among them
    struct Case {
        std::vector<const char*> words;
        std::vector<std::string> names;
    } cases[] = {
        {{"-info", "a.wav"}, {"a.wav"}},
        {{"-silent", "-info", "a.wav"}, {"a.wav"}},
        {{"-quiet", "-buf", "3", "-info", "a.wav", "-json", "b.wav"}, {"a.wav", "b.wav"}},
        {{"-info", "a.wav", "-threads", "2", "-", "-x.wav", "-info", "c.wav"}, {"a.wav", "-", "-x.wav", "c.wav"}},
        {{"-info", "-format", "1", "8000", "1", "16", "1", "nosignal"}, {"nosignal"}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.words.size());
        Config c;
        ASSERT_TRUE(parse(k.words, c));
        EXPECT_TRUE(c.run.info);
        EXPECT_EQ(c.run.info_names, k.names);
        EXPECT_EQ(c.run.input_name, k.names.front());
    }
    Config c;
    ASSERT_TRUE(parse({"-quiet", "-buf", "3", "-info", "a.wav", "-json", "-threads", "2", "b.wav"}, c));
    EXPECT_TRUE(c.run.quiet);
    EXPECT_FALSE(c.run.show_progress);
    EXPECT_TRUE(c.run.info_json);
    EXPECT_EQ(c.run.buf_option, 3);
    EXPECT_EQ(c.run.threads, 2);
    Config f;
    ASSERT_TRUE(parse({"-info", "-format", "1", "8000", "1", "16", "1", "nosignal"}, f));
    EXPECT_EQ(f.input.sample_rate, 8000u);
    EXPECT_EQ(f.input.channels, 1u);

    // an option whose number is missing, and no input at all
    Config g;
    const ArgumentsResult bad = parse({"-info", "a.wav", "-buf", "b.wav"}, g);
    ASSERT_TRUE(bad.usage);
    EXPECT_EQ(bad.usage->cause, "-buf: 'b.wav' is not a whole number.");
    Config h;
    const ArgumentsResult none = parse({"-info", "-silent"}, h);
    ASSERT_TRUE(none.usage);
    EXPECT_EQ(none.usage->cause, "-info: the name of the input is missing.");
}

TEST(ParseArguments, ClampsAndLastWins)
{
    Config c;
    ASSERT_TRUE(parse({"-buf", "0", "-buf", "99", "-bit32float", "-bit16", "-silent", "a", "b"}, c));
    EXPECT_EQ(c.run.buf_option, 50);
    EXPECT_EQ(c.settings.bits, 16);
    EXPECT_EQ(c.settings.format_tag, 3);
    EXPECT_FALSE(c.run.show_progress);
}

TEST(ParseArguments, FormatOption)
{
    Config c;
    ASSERT_TRUE(parse({"-format", "5", "48000", "2", "16", "3", "a", "b"}, c));
    EXPECT_EQ(c.input.format_tag, 1u);  // 24 bits or less are integer samples
    EXPECT_EQ(c.input_data_size, 5u * 192000u);
    ASSERT_TRUE(parse({"-format", "5", "48000", "2", "32", "3", "a", "b"}, c));
    EXPECT_EQ(c.input.format_tag, 3u);
}

TEST(ParseArguments, UsageErrorsComeBackWithTheirCause)
{
    // each names its cause in one line; the usage text goes to standard error only when the last
    // word sends the audio to standard output
    struct Case {
        std::vector<const char*> words;
        const char* cause;
        bool text_to_stderr;
    } bad[] = {
        {{}, "", false},
        {{"in.wav"}, "Input and output names are missing.", false},
        {{"-"}, "Input and output names are missing.", true},
        {{"in.wav", "out.wav", "-buf", "2"},
         "Unexpected word 'in.wav': options come first, then the input and output names.", false},
        {{"-buf", "2", "in.wav"}, "Input or output name is missing: only 'in.wav' follows the options.", false},
        {{"-balance", "2", "in.wav", "out.wav"}, "Input or output name is missing: only 'out.wav' follows the options.",
         false},
        {{"-format", "1", "2", "3", "in.wav", "out.wav"}, "Input and output names are missing.", false},
        {{"-BUF", "2", "in.wav", "out.wav"}, "Unknown option '-BUF'.", false},
        {{"-BUF", "2", "in.wav", "stdout"}, "Unknown option '-BUF'.", true},
        {{"-ngate_f", "3", "in.wav", "out.wav"}, "Unknown option '-ngate_f'.", false},
        // a count read by a handler, and a number after it that is no number: the first error counts
        {{"-cutm", "3", "x", "1", "in.wav", "-"}, "-cutm: the list of 3 pairs runs into the input and output names.",
         true},
        {{"-cutm", "x", "1", "2", "in.wav", "out.wav"}, "-cutm: 'x' is not a whole number.", false},
        // a usage error comes before the failure of the handler that met it
        {{"-addsin", "x", "in.wav", "out.wav"}, "-addsin: 'x' is not a whole number.", false},
    };
    for (auto& k : bad) {
        SCOPED_TRACE(k.words.empty() ? "no arguments" : k.words[0]);
        Config c;
        const ArgumentsResult r = parse(k.words, c);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.status.ok()) << r.status.message();
        ASSERT_TRUE(r.usage);
        EXPECT_EQ(r.usage->cause, k.cause);
        EXPECT_EQ(r.usage->text_to_stderr, k.text_to_stderr);
    }
    // a failure that is no usage error keeps its message for the top
    Config c;
    const ArgumentsResult r = parse({"-split2", "5", "1", "in.wav", "out.wav"}, c);
    EXPECT_FALSE(r.usage);
    EXPECT_EQ(r.status.message(), "\n-split2: -split2 n t1 t2 ...\n");
}

TEST(ParseArguments, AUsageErrorPrintsItsCauseAndTheUsageText)
{
    const std::string usage = tk::read_file(tk::source_path("tests/data/usage.txt"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_usage_error(UsageError{"Unknown option '-BUF'.", false});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage);
    EXPECT_EQ(err, "Unknown option '-BUF'.\n");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_usage_error(UsageError{"", true});
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, usage);
}

TEST(ParseArguments, AcceptedNumberSpellings)
{
    // every spelling a number had that read as the number it shows
    struct Case { std::vector<const char*> words; std::function<double(const Config&)> got; double want; };
    auto vol = [](const Config& c) { return c.settings.vol; };
    auto buf = [](const Config& c) { return static_cast<double>(c.run.buf_option); };
    auto cut_start = [](const Config& c) { return c.run.cut_start[0]; };
    auto cut_offset = [](const Config& c) { return static_cast<double>(c.run.cut_offset[0]); };
    auto recmate = [](const Config& c) { return static_cast<double>(c.run.recmate_hwnd); };
    auto sine_db = [](const Config& c) { return c.settings.addsin_db[0]; };
    const Case cases[] = {
        {{"-vol", "2"}, vol, 2.0}, {{"-vol", "+2"}, vol, 2.0}, {{"-vol", "-1"}, vol, 0.0001},
        {{"-vol", "1.5"}, vol, 1.5}, {{"-vol", ".5"}, vol, 0.5}, {{"-vol", "5."}, vol, 5.0},
        {{"-vol", "1e1"}, vol, 10.0}, {{"-vol", "1d1"}, vol, 10.0},
        {{"-vol", "1D1"}, vol, 10.0}, {{"-vol", "5E-1"}, vol, 0.5},
        {{"-vol", "2e"}, vol, 2.0}, {{"-vol", " 3"}, vol, 3.0}, {{"-vol", "1e999"}, vol, 100.0},
        {{"-buf", "7"}, buf, 7.0}, {{"-buf", "+7"}, buf, 7.0}, {{"-buf", " 7"}, buf, 7.0},
        {{"-buf", "-7"}, buf, 1.0}, {{"-buf", "007"}, buf, 7.0}, {{"-buf", "7.0"}, buf, 7.0}, {{"-buf", "7.9"}, buf, 7.0},
        {{"-buf", "99999999999"}, buf, 50.0},
        {{"-cut", "12.5", "20"}, cut_start, 12.5}, {{"-cut", "0:1:30.5", "0:2:0"}, cut_start, 90.5},
        {{"-cut", "1d1", "20"}, cut_start, 10.0},
        {{"-cutb", "5000000000", "1"}, cut_offset, 5e9},
        {{"-recmate", "4294967295"}, recmate, 4294967295.0}, {{"-recmate", "-1"}, recmate, 4294967295.0},
        {{"-addsin", "1", "1000", "-6d0", "90"}, sine_db, -6.0},
    };
    for (const Case& k : cases) {
        std::vector<const char*> words = k.words;
        words.push_back("in.wav");
        words.push_back("out.wav");
        Config c;
        ASSERT_TRUE(parse(words, c)) << k.words[0] << " " << k.words[1];
        EXPECT_DOUBLE_EQ(k.got(c), k.want) << k.words[0] << " " << k.words[1];
    }
}

TEST(ParseArguments, MinutesAndSecondsAreATimeForm)
{
    Config c;
    ASSERT_TRUE(parse({"-cut", "1:30", "2:00", "in.wav", "out.wav"}, c));
    EXPECT_DOUBLE_EQ(c.run.cut_start[0], 90.0);
    EXPECT_DOUBLE_EQ(c.run.cut_end[0], 120.0);
    // the options tell it from a decimal time as they tell hours:minutes:seconds (which they
    // do not clamp)
    const ArgumentList words = {"tonekit2", "-cut", "1:30", "0:1:30", "90", "in.wav", "out.wav"};
    OptionCursor cur{words, 1};
    for (bool want_form : {true, true, false}) {
        bool in_time_form = !want_form;
        EXPECT_DOUBLE_EQ(cur.time(&in_time_form), 90.0);
        EXPECT_EQ(in_time_form, want_form);
    }
}

TEST(ParseArguments, MalformedNumbersAreUsageErrors)
{
    tk::TempDir dir;
    const std::string cfg = dir.file("bad.cfg");
    tk::write_file(cfg, "-vol 0.5\n-iir_lpf 1k\n");
    struct Case { std::vector<std::string> words; const char* cause; } bad[] = {
        {{"-vol", "abc"}, "-vol: 'abc' is not a number."},
        {{"-vol", "0,5"}, "-vol: '0,5' is not a number."},
        {{"-vol", ""}, "-vol: '' is not a number."},
        {{"-vol", "1.2.3"}, "-vol: '1.2.3' is not a number."},
        {{"-vol", "1e+"}, "-vol: '1e+' is not a number."},
        {{"-iir_lpf", "1k"}, "-iir_lpf: '1k' is not a whole number."},
        {{"-buf", "1.5s"}, "-buf: '1.5s' is not a whole number."},
        {{"-buf", "1.2.3"}, "-buf: '1.2.3' is not a whole number."},
        {{"-cutb", "1e3", "0"}, "-cutb: '1e3' is not a whole number."},
        {{"-recmate", "0x10"}, "-recmate: '0x10' is not a whole number."},
        {{"-cut", "1:xx", "2"}, "-cut: '1:xx' is not a time."},
        {{"-cut", "1", "1:2:3:4"}, "-cut: '1:2:3:4' is not a time."},
        {{"-split", "10s"}, "-split: '10s' is not a time."},
        // numbers read by the options' own handlers
        {{"-addsin", "1", "1000", "-6dB", "0"}, "-addsin: '-6dB' is not a number."},
        {{"-format", "5", "48k", "2", "16", "1"}, "-format: '48k' is not a whole number."},
        {{"-fir_eq", "0", "0", "0", "x", "0", "0", "0", "0", "0", "0"}, "-fir_eq: 'x' is not a number."},
        {{"-cutm", "two", "1", "2"}, "-cutm: 'two' is not a whole number."},
        // the words of a configuration file, and the handle of a file mapping
        {{"-cfg", cfg}, "-iir_lpf: '1k' is not a whole number."},
        {{"-fmap", "in.wav", "out.wav", "x"}, "-fmap: 'x' is not a whole number."},
    };
    for (auto& k : bad) {
        std::vector<std::string> words = {"tonekit2"};
        words.insert(words.end(), k.words.begin(), k.words.end());
        if (k.words[0] != "-fmap") {
            words.push_back("in.wav");
            words.push_back("out.wav");
        }
        std::vector<const char*> argv;
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        Config c;
        const ArgumentsResult r = parse_arguments(static_cast<int>(argv.size()), argv.data(), c);
        ASSERT_TRUE(r.usage) << k.words[0] << " " << k.words[1];
        EXPECT_EQ(r.usage->cause, k.cause) << k.words[0] << " " << k.words[1];
    }
}

TEST(SetWaveFormat, DerivesDependentFields)
{
    WaveFormat f;
    set_wave_format(f, 1, 11025, 8, 1);
    EXPECT_EQ(f.bytes_per_second, 11025u);
    EXPECT_EQ(f.block_align, 1u);
    set_wave_format(f, 2, 96000, 24, 1);
    EXPECT_EQ(f.bytes_per_second, 576000u);
    EXPECT_EQ(f.block_align, 6u);
}
