// Cut and split options, the range computation, the split rule and the split names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/arguments.h"
#include "run/chain.h"
#include "run/cut_ranges.h"
#include "run/split.h"

namespace {

// Checks how command-line words become byte ranges of the input, per-file split limits and
// numbered output names. Most tests pass words through the real argument parser, set a fixed input
// format and data size on the resulting Config, let the range computation fill its run and
// settings fields, and compare those with hand-worked byte counts. The order matters: the formats
// are set after parsing, and the ranges need both. The split rule is tested apart from the parser,
// on a Config filled by hand and stepped block by block.
Config parsed(std::vector<std::string> words)
{
    words.insert(words.begin(), "tonekit2");
    words.push_back("in.wav");
    words.push_back("out.wav");
    // The pointers are taken only after the last insertion, since growing or shifting `words`
    // would leave them dangling.
    std::vector<const char*> argv;
    for (auto& w : words)
        argv.push_back(w.c_str());
    Config c;
    EXPECT_TRUE(parse_arguments(static_cast<int>(argv.size()), argv.data(), c));
    return c;
}

// Parses `words` (then "in.wav out.wav") for 16-bit stereo 44100 Hz input with a 44-byte header
// and `seconds` of data, and computes the ranges.
void compute(Config& c, double seconds)
{
    set_wave_format(c.input, 2, 44100, 16, 1);
    c.output = c.input;
    c.input_data_offset = 44;
    // 44100 frames of 4 bytes give 176400 bytes a second; the default 60 seconds make 10584000
    // bytes. A fraction of a byte is truncated.
    c.input_data_size = static_cast<uint64_t>(seconds * 176400);
    compute_ranges(c);
}

Config ranges_for(std::vector<std::string> words, double seconds = 60.0)
{
    Config c = parsed(std::move(words));
    compute(c, seconds);
    return c;
}

struct Range {
    uint64_t offset, size;
    // Compares both fields, which lets EXPECT_EQ compare whole vectors, so the order and the
    // number of ranges count too.
    bool operator==(const Range&) const = default;
};

std::vector<Range> ranges_of(const Config& c)
{
    std::vector<Range> out;
    // the ranges as bytes of the input file
    for (int k = 0; k < c.run.cut_count; ++k)
        out.push_back({range_offset_bytes(c, k), c.run.cut_data_bytes[k]});
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Range;
// a failure then prints {44, 176400} instead of raw bytes.
void PrintTo(const Range& r, std::ostream* os) { *os << "{" << r.offset << ", " << r.size << "}"; }

constexpr uint64_t kSec = 176400;

}  // namespace

TEST(CutRanges, TimesBytesAndTheirLimits)
{
    // Offsets include the 44-byte header. For "-cuttail 5 10" the range starts at 5 s and ends 10
    // s before the end, at 50 s, so 45 s remain. An end that falls before the start leaves an
    // empty range at the start, not a negative size.
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::vector<Range> want;
    } cases[] = {
        {"no cut", {}, {{44, 60 * kSec}}},
        {"seconds", {"-cut", "10", "20"}, {{44 + 441000 * 4, 441000 * 4}}},
        {"end before start", {"-cut", "20", "10"}, {{44 + 20 * kSec, 0}}},
        {"h:m:s", {"-cut", "0:0:30", "0:01:00"}, {{44 + 30 * kSec, 30 * kSec}}},
        {"m:s", {"-cut", "0:30", "0:45"}, {{44 + 30 * kSec, 15 * kSec}}},
        {"negative decimal is 0", {"-cut", "-5", "1"}, {{44, kSec}}},
        {"negative in time form is 0", {"-cut", "0:0:-5", "0:0:1"}, {{44, kSec}}},
        {"past the end", {"-cut", "50", "90"}, {{44 + 50 * kSec, 10 * kSec}}},
        {"start past the end", {"-cut", "70", "90"}, {{44 + 60 * kSec, 0}}},
        {"counted from the end", {"-cuttail", "5", "10"}, {{44 + 5 * kSec, 45 * kSec}}},
        {"tail past the start", {"-cuttail", "5", "70"}, {{44 + 5 * kSec, 0}}},
        {"times after a zero range", {"-cutm", "2", "0", "0", "3", "4"}, {{44, 0}, {44 + 3 * kSec, kSec}}},
        {"out of order", {"-cutm", "2", "30", "31", "1", "2.5"}, {{44 + 30 * kSec, kSec}, {44 + kSec, kSec * 3 / 2}}},
        {"bytes to whole frames", {"-cutb", "4003", "8001"}, {{44 + 4000, 8000}}},
        {"bytes past the end", {"-cutmb", "2", "0", "-1", "-8", "4"}, {{44, 60 * kSec}, {44 + 60 * kSec, 0}}},
        {"count clamped", {"-cutm", "-3"}, {}},
        {"the last cut option wins", {"-cutb", "8", "8", "-cut", "1", "2"}, {{44 + kSec, kSec}}},
    };
    for (const auto& k : cases) {
        Config c = ranges_for(k.words);
        EXPECT_EQ(ranges_of(c), k.want) << k.what;
        // The total is the sum of the range sizes in whatever order they come: the out-of-order
        // row gives 1 s + 1.5 s, or 441000 bytes.
        uint64_t total = 0;
        for (const Range& r : k.want)
            total += r.size;
        EXPECT_EQ(c.total_input_size, total) << k.what;
    }
}

TEST(CutRanges, ByteRangesOfTwentyFourBitFramesAndTheExpectedSize)
{
    Config c = parsed({"-cutb", "7", "20"});
    c.input_data_offset = 44;
    set_wave_format(c.input, 2, 48000, 24, 1);
    c.input_data_size = 6000;
    set_wave_format(c.output, 2, 48000, 16, 1);
    compute_ranges(c);
    // A frame has 6 bytes here, so offset 7 rounds down to 6 and size 20 to 18, which is 3 frames.
    EXPECT_EQ(ranges_of(c), (std::vector<Range>{{44 + 6, 18}}));
    // The same 3 frames take 4 bytes each in the 16-bit output.
    EXPECT_EQ(expected_output_size(c, c.total_input_size), 12u);
}

TEST(SplitOptions, ClampsAndLengths)
{
    Config c = parsed({"-split", "0.5"});
    // Set between parsing and the range computation, so the 0 expected below can only come from
    // the latter.
    c.settings.normal_mode = 2;
    compute(c, 60.0);
    EXPECT_EQ(c.settings.split_time[0], 1.0);
    EXPECT_EQ(c.settings.split_limit, kSec);
    EXPECT_EQ(c.settings.normal_mode, 0);  // splitting switches the normaliser off
    EXPECT_EQ(ranges_for({"-split", "99999"}).settings.split_time[0], 72000.0);
    EXPECT_EQ(ranges_for({"-split", "0:0:0.5"}).settings.split_limit, kSec / 2);  // time form: no clamp

    // The lower clamp is 0.1 s for a list, where the single -split has 1 s.
    c = ranges_for({"-split2", "3", "0.05", "5", "80000"});
    EXPECT_EQ(c.settings.split_time[0], 0.1);
    EXPECT_EQ(c.settings.split_time[1], 5.0);
    EXPECT_EQ(c.settings.split_time[2], 72000.0);
    EXPECT_EQ(c.settings.split_limit, kSec / 10);

    // split points: each clamped before the difference
    c = ranges_for({"-split3", "3", "0.05", "10", "30"});
    // The points become 0.1, 10 and 30, and the lengths are their differences. Subtracting before
    // clamping would give 9.95 for the second.
    EXPECT_DOUBLE_EQ(c.settings.split_time[0], 0.1);
    EXPECT_DOUBLE_EQ(c.settings.split_time[1], 9.9);
    EXPECT_DOUBLE_EQ(c.settings.split_time[2], 20.0);

    c = ranges_for({"-splitkbyte", "0"});
    EXPECT_EQ(c.settings.split_limit, 1024u);
    c = ranges_for({"-split2", "2", "5", "5", "-splitbm", "2", "1001", "3"});
    // A limit given in bytes is kept as it is, even though 1001 is no multiple of the 4-byte
    // frame.
    EXPECT_EQ(c.settings.split_limit, 1001u);
    EXPECT_EQ(c.settings.split_bytes[1], 3u);
    EXPECT_EQ(c.settings.split_time[1], 0.0);  // the last split option wins
}

TEST(SplitOptions, ListsThatRunIntoTheNamesFail)
{
    struct Case {
        std::vector<const char*> words;
        const char* message;
    } cases[] = {
        {{"-split2", "3", "10", "20"}, "\n-split2: -split2 n t1 t2 ...\n"},
        {{"-split3", "2", "10"}, "\n-split3: -split3 n t1 t2 ...\n"},
        {{"-splitbm", "200", "1"}, "\n-splitbm: -splitbm n b1 b2 ...\n"},
    };
    for (const auto& k : cases) {
        std::vector<const char*> argv = {"tonekit2"};
        argv.insert(argv.end(), k.words.begin(), k.words.end());
        argv.push_back("in.wav");
        argv.push_back("out.wav");
        Config c;
        const ArgumentsResult r = parse_arguments(static_cast<int>(argv.size()), argv.data(), c);
        // These lists fail through the status, with no usage error; short cut lists do the
        // reverse.
        EXPECT_FALSE(r.usage);
        EXPECT_EQ(r.status.message(), k.message);
    }
}

TEST(SplitOptions, ShortCutListsAreUsageErrors)
{
    for (const std::string option : {"-cutm", "-cutmb"}) {
        // Two pairs need four numbers and only three are given, so the fourth would be in.wav.
        const char* argv[] = {"tonekit2", option.c_str(), "2", "1", "2", "3", "in.wav", "out.wav"};
        Config c;
        const ArgumentsResult r = parse_arguments(8, argv, c);
        // Has to be an ASSERT, as the next line dereferences `usage`.
        ASSERT_TRUE(r.usage);
        EXPECT_EQ(r.usage->cause, option + ": the list of 2 pairs runs into the input and output names.");
        EXPECT_TRUE(r.status.ok());
    }
}

TEST(SplitName, NumbersAfterTheListAndExtensionsAfterTheLastSlash)
{
    const std::vector<std::string> names = {"first.wav", "second.mp3"};
    // `k` indexes the list first; past its end the number is still `k` itself, so two names are
    // followed by 002, not 000.
    struct Case {
        std::string base;
        int k;
        std::vector<std::string> names;
        std::string want;
    } cases[] = {
        {"out.wav", 0, {}, "out-000.wav"},
        {"out.wav", 12, {}, "out-012.wav"},
        {"out.wav", 1234, {}, "out-1234.wav"},
        {"a.b/out", 1, {}, "a.b/out-001"},
        {"dir/x.y.wav", 3, {}, "dir/x.y-003.wav"},
        {"out.wav", 1, names, "second.mp3"},
        {"out.wav", 2, names, "out-002.wav"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(split_name(k.base, k.k, k.names), k.want);
}

TEST(SplitRule, CutsBlocksAtEachFilesOwnLimitAndRepeatsTheLast)
{
    Config c;
    prepare_config(c);
    set_wave_format(c.input, 1, 1000, 24, 1);  // 3-byte frames
    c.settings.split_active = 1;
    // Limit of file 0; the later files take theirs from the byte or time entry at their own index,
    // at 3000 bytes a second.
    c.settings.split_limit = 1000;             // not a whole number of frames
    c.settings.split_bytes[1] = 31;
    c.settings.split_time[2] = 0.5;
    c.settings.split_time[4] = 0.7;            // 2100 bytes, not 2099 as 0.7 x 3000 gives in binary
    SplitState st;
    split_start(st);
    BlockContext ctx;

    EXPECT_EQ(split_file_limit(c, 0), 1000u);
    EXPECT_EQ(split_file_limit(c, 1), 31u);
    EXPECT_EQ(split_file_limit(c, 2), 1500u);
    EXPECT_EQ(split_file_limit(c, 3), 1500u);
    EXPECT_EQ(split_file_limit(c, 4), 2100u);
    EXPECT_EQ(split_file_limit(c, 500), 2100u);

    // the limit is that of the file the input goes to, however far the output is behind
    struct Step {
        int input_file;
        // Frames already in the current file: at 333 frames it holds 999 bytes, and one more frame
        // would make 1002, over the limit of 1000.
        uint64_t position;  // frames
        size_t frames;
        size_t want_frames;
        bool want_split;
    } steps[] = {
        {0, 0, 300, 300, false},   // 900 bytes: below the limit
        {0, 0, 333, 333, false},   // 999 bytes: the limit lies inside the next frame
        {0, 333, 10, 0, true},     // which ends the file before it
        {0, 300, 300, 33, true},   // 100 bytes left: 33 whole frames
        {1, 0, 300, 10, true},     // file 1 takes 31 bytes
        {2, 0, 1000, 500, true},   // file 2 by time
        {3, 0, 1000, 500, true},   // file 3 repeats the last length
        {4, 0, 1000, 700, true},
    };
    for (const auto& s : steps) {
        size_t frames = s.frames;
        bool split = false;
        st.input_file = s.input_file;
        ctx.position = s.position;
        // `frames` is both input and result: it comes back as the part of the block that still
        // belongs to the current file.
        split_rule(c, ctx, &st, frames, split);
        EXPECT_EQ(frames, s.want_frames) << s.input_file;
        EXPECT_EQ(split, s.want_split) << s.input_file;
    }

    // not in a measuring pass, not while training, not after the silence detector split
    for (Pass pass : {Pass::measuring, Pass::training}) {
        // The last step left file 4 at position 0, where an ordinary pass would cut these 1000
        // frames to 700; only the pass differs.
        BlockContext m = ctx;
        m.pass = pass;
        size_t frames = 1000;
        bool split = false;
        split_rule(c, m, &st, frames, split);
        EXPECT_FALSE(split);
        EXPECT_EQ(frames, 1000u);
    }
    size_t frames = 1000;
    // With a split already set, the block keeps its length instead of being cut to 700.
    bool split = true;
    split_rule(c, ctx, &st, frames, split);
    EXPECT_EQ(frames, 1000u);

    // a limit below one frame never splits
    c.settings.split_time[5] = 0.0001;
    st.input_file = 5;
    // Cleared first, because a split left at true makes the rule leave the block alone and would
    // hide the case tested.
    split = false;
    split_rule(c, ctx, &st, frames, split);
    EXPECT_FALSE(split);
}
