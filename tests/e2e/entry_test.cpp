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
