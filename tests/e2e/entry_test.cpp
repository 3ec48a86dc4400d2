#include <gtest/gtest.h>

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
}
