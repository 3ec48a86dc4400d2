#include "filters/adaptive_filter_family.h"

#include <cstdio>
#include <utility>

namespace {

// level tap delay train db
bool opt_adp_detail(OptionCursor& cur, Config& c)
{
    FilterSettings& s = c.settings;
    s.adp = 1;
    // The reads follow the order of the words on the command line, so they must not be rearranged.
    s.adp_level = clamp_value(cur.real(), 0.0, 1.0);
    // Clamped while still signed: a negative count becomes 4 instead of a huge unsigned value.
    s.adp_tap = static_cast<uint32_t>(clamp_value(cur.integer(), 4, 8191));
    s.adp_delay = static_cast<uint32_t>(clamp_value(cur.integer(), 1, 5000));
    s.adp_train = static_cast<uint32_t>(clamp_value(cur.integer(), 0, 60));
    s.adp_db = clamp_value(cur.real(), -200.0, -20.0);
    return true;
}

using S = FilterSettings;

const OptionRow kRows[] = {
    {.word = "-adp", .sets = {set<&S::adp, 1>}, .args = {real<&S::adp_level>(0.0, 1.0)},
     .usage = "level : adaptive filter"},
    {.word = "-adp_detail", .handler = opt_adp_detail, .handler_words = 5,
     .usage = "level tap delay train db : adaptive filter"},
};

Status make_adp(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    if (!s.adp)
        return {};
    AdaptiveFilter filter;
    Status made = AdaptiveFilter::create(s.adp_tap, s.adp_db, s.adp_level,
                                               adp_delay_samples(s.adp_delay, c.input.sample_rate),
                                               setup.in.channels, filter);
    // the training's seconds as the header's byte rate counts them, in whole frames: the pass
    // ends once more input than they hold is consumed
    const uint64_t train_bytes = uint64_t{s.adp_train} * c.input.bytes_per_second;
    const uint64_t train_frames = c.input.block_align ? train_bytes / c.input.block_align : 0;
    if (made)
        stage = std::make_unique<AdaptiveFilterStage>(std::move(filter), train_bytes != 0, train_frames);
    return made;
}

}  // namespace

const StageFamily kAdpFamily = {
    .name = "adaptive filter",
    .options = kRows,
    .report = report_adp,
    .make = make_adp,
};

Status report_adp(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (!s.adp)
        return {};
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "ADP filter:\n");
    std::fprintf(stderr, "level = %6.3lf, ", s.adp_level);
    std::fprintf(stderr, "length = %d, ", static_cast<int>(s.adp_tap));
    // Half the span of the taps: 255 taps give 127 samples, 2.88 msec at 44100 Hz.
    std::fprintf(stderr, "delay = %d(%.2lf msec)\n", static_cast<int>((s.adp_tap - 1) / 2),
                 (s.adp_tap - 1) * 500.0 / c.input.sample_rate);
    std::fprintf(stderr, "delay time of input = %d msec, ", static_cast<int>(s.adp_delay));
    std::fprintf(stderr, "training time = %d sec, ", static_cast<int>(s.adp_train));
    std::fprintf(stderr, "loss = %6.3lf db\n", s.adp_db);
    // Checked last, so the section with the offending length is printed before the failure.
    if (s.adp_tap % 2 == 0)
        return Status::failure("\nLength of ADP filter must be odd number.\n");
    return {};
}

void AdaptiveFilterStage::reset()
{
    filter_.clear_weights();
    filter_.clear_history();
}

void AdaptiveFilterStage::end_pass(Pass /*pass*/, uint64_t /*frames*/)
{
    filter_.clear_history();
}

void AdaptiveFilterStage::process(Block& b)
{
    // the prediction and the update of the weights: two passes over the window per sample
    const double work = 2.0 * filter_.length() * static_cast<double>(b.frames);
    for_each_channel(b, work, [&](int ch) { filter_.run(b.buf.ch(ch), b.frames, ch); });
}
