/*
 * Checks how the IIR command-line words end up in the settings. Each case parses a list of words
 * into a new Config and compares the stored type, frequencies, gains and Q, including values that
 * must be clamped and words that override earlier ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"
#include "filters/iir_family.h"

namespace {

Config parse(std::vector<const char*> words)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    return c;
}

}  // namespace

TEST(IirOptions, ButterworthWordsAndClamps)
{
    // Negative frequencies become 0. In the last row the low-pass replaces the type and first
    // frequency only, so 200 remains from the band-pass.
    struct Case {
        std::vector<const char*> words;
        uint32_t type, f1, f2;
    } cases[] = {
        {{}, 0, 0, 0},
        {{"-iir_lpf", "1000"}, 1, 1000, 0},
        {{"-iir_hpf", "-7"}, 2, 0, 0},
        {{"-iir_bpf", "4000", "-5"}, 3, 4000, 0},
        {{"-iir_bpf", "3400", "300"}, 3, 3400, 300},  // stored as given; the design orders them
        {{"-iir_bpf", "-1", "300"}, 3, 0, 300},
        {{"-iir_bpf", "100", "200", "-iir_lpf", "50"}, 1, 50, 200},
    };
    for (const Case& k : cases) {
        const Config c = parse(k.words);
        const char* what = k.words.empty() ? "defaults" : k.words[0];
        EXPECT_EQ(c.settings.iir_type, k.type) << what;
        EXPECT_EQ(c.settings.iir_freq1, k.f1) << what;
        EXPECT_EQ(c.settings.iir_freq2, k.f2) << what;
    }
    EXPECT_FALSE(parse({}).run.iirchr);
    EXPECT_TRUE(parse({"-iirchr"}).run.iirchr);
}

TEST(IirOptions, EqualiserWordsAndClamps)
{
    Config c = parse({});
    EXPECT_EQ(c.settings.emp, 0);
    EXPECT_EQ(c.settings.sveq_l + c.settings.sveq_h + c.settings.pkeq, 0);

    // Both words write the same sign, so the later one decides: 1 for -demp, -1 for -emp.
    c = parse({"-demp", "-emp"});
    EXPECT_EQ(c.settings.emp, 1);
    EXPECT_EQ(c.settings.emp_sign, -1.0);
    c = parse({"-emp", "-demp"});
    EXPECT_EQ(c.settings.emp_sign, 1.0);

    // Shelf gains are limited to ±20 dB: 25 becomes 20 and -20.5 becomes -20.
    c = parse({"-sveq_l", "-100", "25", "-sveq_h", "8000", "-20.5"});
    EXPECT_EQ(c.settings.sveq_l, 1);
    EXPECT_EQ(c.settings.sveq_l_freq, 0u);
    EXPECT_EQ(c.settings.sveq_l_db, 20.0);
    EXPECT_EQ(c.settings.sveq_h, 1);
    EXPECT_EQ(c.settings.sveq_h_freq, 8000u);
    EXPECT_EQ(c.settings.sveq_h_db, -20.0);

    // Q is held to 0..100, so 150 becomes 100 and, below, -2 becomes 0.
    c = parse({"-pkeq", "1000", "-30", "150"});
    EXPECT_EQ(c.settings.pkeq, 1);
    EXPECT_EQ(c.settings.pkeq_freq, 1000u);
    EXPECT_EQ(c.settings.pkeq_db, -20.0);
    EXPECT_EQ(c.settings.pkeq_q, 100.0);
    c = parse({"-pkeq", "500", "3.25", "-2"});
    EXPECT_EQ(c.settings.pkeq_db, 3.25);
    EXPECT_EQ(c.settings.pkeq_q, 0.0);
}
