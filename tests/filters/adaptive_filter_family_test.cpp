#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"
#include "filters/adaptive_filter_family.h"

namespace {

Config parse(std::vector<const char*> words)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    return c;
}

}  // namespace

TEST(AdpOptions, WordsDefaultsAndClamps)
{
    struct Case {
        std::vector<const char*> words;
        int32_t on;
        double level;
        uint32_t tap, delay, train;
        double db;
    } cases[] = {
        {{}, 0, 0.0, 127, 50, 0, -100.0},
        {{"-adp", "0.3"}, 1, 0.3, 127, 50, 0, -100.0},
        {{"-adp", "1.5"}, 1, 1.0, 127, 50, 0, -100.0},
        {{"-adp", "-2"}, 1, 0.0, 127, 50, 0, -100.0},
        {{"-adp_detail", "0.5", "255", "20", "7", "-60"}, 1, 0.5, 255, 20, 7, -60.0},
        {{"-adp_detail", "3", "2", "0", "-1", "-10"}, 1, 1.0, 4, 1, 0, -20.0},
        {{"-adp_detail", "-3", "9999", "9999", "61", "-300"}, 1, 0.0, 8191, 5000, 60, -200.0},
        // integer arguments read the number before the point; the last option wins
        {{"-adp_detail", "0.5", "31.9", "20.5", "2.7", "-40", "-adp", "0.25"}, 1, 0.25, 31, 20, 2, -40.0},
    };
    for (const auto& k : cases) {
        const Config c = parse(k.words);
        const std::string what = k.words.empty() ? "defaults" : k.words[0];
        const FilterSettings& s = c.settings;
        EXPECT_EQ(s.adp, k.on) << what;
        EXPECT_EQ(s.adp_level, k.level) << what;
        EXPECT_EQ(s.adp_tap, k.tap) << what;
        EXPECT_EQ(s.adp_delay, k.delay) << what;
        EXPECT_EQ(s.adp_train, k.train) << what;
        EXPECT_EQ(s.adp_db, k.db) << what;
    }
}
