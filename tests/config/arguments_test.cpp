#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/arguments.h"

TEST(NumberReading, IntegerForms)
{
    struct Case { const char* word; int32_t want; } cases[] = {
        {"42", 42}, {"  -17x", -17}, {"+8", 8}, {"abc", 0}, {"", 0}, {"3.9", 3},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (auto& k : cases)
        EXPECT_EQ(read_integer(k.word), k.want) << k.word;
    EXPECT_EQ(read_integer64("5000000000"), 5000000000LL);
    EXPECT_EQ(read_handle("4294967295"), 4294967295u);
}

TEST(NumberReading, RealFormsWithExponentLetters)
{
    struct Case { const char* word; double want; } cases[] = {
        {"1d1", 10.0}, {"1D-1", 0.1}, {"2.5e2", 250.0}, {"-0.5", -0.5}, {" .5", 0.5}, {"abc", 0.0},
        {"1e", 1.0}, {"7.", 7.0}, {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0}, {"-", 0.0}, {"3.25kHz", 3.25},
        // too large for a double: the largest one, never an infinity
        {"1e999", std::numeric_limits<double>::max()}, {"-1d400", -std::numeric_limits<double>::max()},
    };
    for (auto& k : cases)
        EXPECT_DOUBLE_EQ(read_real(k.word), k.want) << k.word;
}

TEST(TimeForm, OnlyTwoColonsIsTimeForm)
{
    double t = -1;
    EXPECT_TRUE(parse_time("0:1:30.5", t));
    EXPECT_DOUBLE_EQ(t, 90.5);
    EXPECT_TRUE(parse_time("1:0:0", t));
    EXPECT_DOUBLE_EQ(t, 3600.0);
    EXPECT_TRUE(parse_time("0:0:123456789", t));  // parts longer than 7 characters are read whole
    EXPECT_DOUBLE_EQ(t, 123456789.0);
    EXPECT_TRUE(parse_time("::", t));
    EXPECT_DOUBLE_EQ(t, 0.0);
    EXPECT_FALSE(parse_time("1:30", t));
    EXPECT_FALSE(parse_time("1:2:3:4", t));
    EXPECT_FALSE(parse_time("", t));
    EXPECT_FALSE(parse_time("12.5", t));
    // parts too large for a double stay finite, and so does their sum
    EXPECT_TRUE(parse_time("1e999:-1e999:0", t));
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_TRUE(parse_time("1e999:1e999:1e999", t));
    EXPECT_TRUE(std::isfinite(t) && t > 1e300);
}

namespace {

bool parse(std::vector<const char*> words, Config& c)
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

TEST(ParseArgumentsDeathTest, UsageErrorsExitWithStatusOne)
{
    // each names its cause in one line on standard error
    struct Case { std::vector<const char*> words; const char* cause; } bad[] = {
        {{"in.wav"}, "^Input and output names are missing\\.\n$"},
        {{"in.wav", "out.wav", "-buf", "2"},
         "^Unexpected word 'in\\.wav': options come first, then the input and output names\\.\n$"},
        {{"-buf", "2", "in.wav"}, "^Input or output name is missing: only 'in\\.wav' follows the options\\.\n$"},
        {{"-balance", "2", "in.wav", "out.wav"},
         "^Input or output name is missing: only 'out\\.wav' follows the options\\.\n$"},
        {{"-format", "1", "2", "3", "in.wav", "out.wav"}, "^Input and output names are missing\\.\n$"},
        {{"-BUF", "2", "in.wav", "out.wav"}, "^Unknown option '-BUF'\\.\n$"},
        {{"-silent", "-info", "in.wav", "out.wav"}, "^Unknown option '-info'\\.\n$"},
        {{"-ngate_f", "3", "in.wav", "out.wav"}, "^Unknown option '-ngate_f'\\.\n$"},
    };
    for (auto& k : bad) {
        EXPECT_EXIT(
            {
                Config c;
                parse(k.words, c);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), k.cause)
            << k.words[0];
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
