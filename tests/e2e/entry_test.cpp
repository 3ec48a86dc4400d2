#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.h"

using tk::run_tonekit;

TEST(Entry, NoArgumentsPrintsBannerAndUsageOnStdout)
{
    auto r = run_tonekit(std::vector<std::string>{});
    EXPECT_EQ(r.status, 1);
    std::string usage = tk::read_file(tk::source_path("tests/data/usage.txt"));
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(r.out.rfind("TONEKIT2 v.1.16 1/18/2003\n", 0), 0u);
    EXPECT_NE(r.out.find("\n\n" + usage), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - usage.size()), usage);
    EXPECT_NE(r.err.find("current directory: "), std::string::npos);
}

// --help and --version on their own are questions, not runs: the answer on standard output,
// nothing on standard error, status 0. Among other words they are words like any other.
TEST(Entry, HelpAndVersionAnswerOnStandardOutput)
{
    tk::TempDir dir;
    auto help = run_tonekit({"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, tk::read_file(tk::source_path("tests/data/usage.txt")));
    EXPECT_EQ(help.err, "");
    auto version = run_tonekit({"--version"}, dir.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "TONEKIT2 v.1.16 1/18/2003\n");
    EXPECT_EQ(version.err, "");
    auto among = run_tonekit({"--help", "a.wav", "b.wav"}, dir.path);
    EXPECT_EQ(among.status, 1);
    EXPECT_NE(among.err.find("\nUnknown option '--help'.\n"), std::string::npos) << among.err;
}

TEST(Entry, UsageTextIsExactlyTheText)
{
    tk::TempDir dir;
    auto r = run_tonekit({"-nosuchoption", "a.wav", "b.wav"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, tk::read_file(tk::source_path("tests/data/usage.txt")));
    EXPECT_EQ(r.err.rfind("TONEKIT2 v.1.16 1/18/2003\n", 0), 0u);
    EXPECT_NE(r.err.find("current directory: " + dir.path + "\n"), std::string::npos);
    // the cause comes first, in one line on standard error
    EXPECT_NE(r.err.find("\nUnknown option '-nosuchoption'.\n"), std::string::npos) << r.err;
}

// When standard output carries the audio ("stdout" or "-" as the output, given on the command
// line or in a configuration file), the usage text goes to standard error and nothing to
// standard output, so that no text reaches a program reading the audio.
TEST(Entry, UsageStaysOutOfAnAudioPipe)
{
    tk::TempDir dir;
    const std::string usage = tk::read_file(tk::source_path("tests/data/usage.txt"));
    tk::write_file(dir.file("names.cfg"), "-nosuchoption a.wav -\n");
    const std::vector<std::string> lines[] = {
        {"-nosuchoption", "a.wav", "stdout"},
        {"-nosuchoption", "a.wav", "-"},
        {"-"},
        {"-cfg", "names.cfg"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        auto r = run_tonekit(args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), usage.size())), usage) << r.err;
    }
}

// What a refused command line leaves: after the banner and the current directory, a usage error
// names its cause in one line and the usage text follows (on standard error when standard
// output carries the audio), without "Fatal error."; any other failure prints its message and
// "Fatal error.". Both end with status 1.
TEST(Entry, RefusedCommandLinesPrintTheirCauseAndEndWithStatusOne)
{
    tk::TempDir dir;
    const std::string usage = tk::read_file(tk::source_path("tests/data/usage.txt"));
    tk::write_file(dir.file("names.cfg"), "-vol x a.wav -\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;  // after the current directory
        bool usage_on_stderr;
        bool usage;
    } cases[] = {
        {{"a.wav"}, "Input and output names are missing.\n", false, true},
        {{"-BUF", "2", "a.wav", "b.wav"}, "Unknown option '-BUF'.\n", false, true},
        {{"-ngate_f", "2", "a.wav", "-"}, "Unknown option '-ngate_f'.\n", true, true},
        {{"-cfg", "names.cfg"}, "-vol: 'x' is not a number.\n", true, true},
        {{"-cutm", "3", "1", "2", "a.wav", "b.wav"},
         "-cutm: the list of 3 pairs runs into the input and output names.\n", false, true},
        {{"-addsin", "x", "a.wav", "b.wav"}, "-addsin: 'x' is not a whole number.\n", false, true},
        {{"-addsin", "3", "1000", "0", "a.wav", "b.wav"}, "\n-addsin: -addsin n freq1 db1 ph1 ...\nFatal error.\n",
         false, false},
        {{"-split2", "3", "10", "20", "a.wav", "b.wav"}, "\n-split2: -split2 n t1 t2 ...\nFatal error.\n", false,
         false},
        {{"a.wav", "b.wav", "-fmap"}, "\nCould no find handle of file mapping\nFatal error.\n", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        auto r = run_tonekit(k.args, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("TONEKIT2 v.1.16 1/18/2003\n", 0), 0u);
        const std::string tail = "\ncurrent directory: " + dir.path + "\n" + k.err + (k.usage_on_stderr ? usage : "");
        ASSERT_GE(r.err.size(), tail.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        EXPECT_EQ(r.out, k.usage && !k.usage_on_stderr ? usage : "");
    }
}

TEST(Entry, OverlongCommandLinesAreRefused)
{
    tk::TempDir dir;
    std::vector<std::string> many(255, "-silent");
    many.push_back("nosignal");
    many.push_back("null");
    auto r = run_tonekit(many, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nToo many arguments (at most 255 words).\nFatal error.\n"), std::string::npos) << r.err;

    auto longword = run_tonekit({"nosignal", std::string(300, 'x') + ".wav"}, dir.path);
    EXPECT_EQ(longword.status, 1);
    EXPECT_NE(longword.err.find("\nArgument is longer than 255 characters: 'xxxx"), std::string::npos);
    EXPECT_NE(longword.err.find("Fatal error.\n"), std::string::npos);
}

TEST(Entry, OptionArgumentsThatLookLikeOptionsAreNumbers)
{
    tk::TempDir dir;
    // -format's five words are taken by position, whatever they look like
    auto r = run_tonekit({"-format", "-1", "8000", "1", "8", "1", "nosignal", "null"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("data size = 0 byte"), std::string::npos) << r.err;
}
