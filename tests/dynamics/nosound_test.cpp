// The silence detector on crafted blocks at 1000 Hz (a millisecond is a sample). Every sample
// carries its input frame number in its lowest digits, far below every level, so the frames
// that reach each output file can be read back after the detector moved them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dynamics/nosound.h"
#include "dynamics/nosound_family.h"
#include "filters/fir_design.h"
#include "test_support.h"

namespace {

constexpr double kTag = 1e-12;  // frame i adds i x kTag to its sample

struct Segment {
    size_t frames;
    double left, right;  // amplitudes: multiples of 0.001
};

struct Signal {
    std::vector<double> ch[2];
    size_t size() const { return ch[0].size(); }
};

Signal make_signal(const std::vector<Segment>& segments)
{
    Signal x;
    for (const Segment& s : segments)
        for (size_t k = 0; k < s.frames; ++k) {
            const double i = static_cast<double>(x.size()) * kTag;
            x.ch[0].push_back(s.left + i);
            x.ch[1].push_back(s.right + i);
        }
    return x;
}

size_t frame_of(double v)
{
    const double amp = std::round(v * 1000.0) / 1000.0;
    return static_cast<size_t>(std::llround((v - amp) / kTag));
}

// Input frame ranges [from, to) of one output file.
using Ranges = std::vector<std::pair<size_t, size_t>>;

void add_frame(Ranges& r, size_t i)
{
    if (!r.empty() && r.back().second == i)
        ++r.back().second;
    else
        r.push_back({i, i + 1});
}

// Feeds the signal in blocks of at most `block` frames as the block loop does: after a split
// the frames behind the detector's used-up part start the next block, the detector restarts,
// and the next file opens with its first frame.
std::vector<Ranges> simulate(SilenceDetector& det, const Signal& x, size_t block, int channels = 2)
{
    std::vector<Ranges> files(1);
    bool pending = false;
    ChannelBuffers buf;
    buf.allocate(block, 2);
    size_t pos = 0;
    while (pos < x.size()) {
        const size_t n = std::min(block, x.size() - pos);
        for (int c = 0; c < 2; ++c)
            std::copy(x.ch[c].begin() + static_cast<long>(pos), x.ch[c].begin() + static_cast<long>(pos + n),
                      buf.ch(c));
        size_t count = n;
        bool split = false;
        bool stop = false;
        const size_t dropped = det.detect(buf, channels, count, split, stop);
        EXPECT_LE(dropped + count, n);
        if (count > 0 && pending) {
            files.emplace_back();
            pending = false;
        }
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(frame_of(buf.ch(0)[i]), frame_of(buf.ch(1)[i]));
            add_frame(files.back(), frame_of(buf.ch(0)[i]));
        }
        if (split) {
            pos += dropped + count;
            det.reset();
            pending = true;
        } else {
            pos += n;
        }
    }
    return files;
}

std::string show(const std::vector<Ranges>& files)
{
    std::string s;
    for (const Ranges& f : files) {
        s += "[";
        for (auto [a, b] : f) {
            s += ' ';
            s += std::to_string(a);
            s += '-';
            s += std::to_string(b);
        }
        s += " ]";
    }
    return s;
}

// Parameters at 1000 Hz.
NosoundParams params(int mode, int msec, int suspend, int mode12 = 14400000, int stop = 14400000, double db = -60.0)
{
    return nosound_params(mode, msec, suspend, mode12, stop, db, db, 1000);
}

const double L = 0.5;    // a tone burst
const double Q = 0.0;    // digital silence
const double H = 0.001;  // -60 dB: sound at -60, silence at -50

}  // namespace

TEST(Nosound, ParamsTruncateTimesAndConvertLevels)
{
    const NosoundParams p = nosound_params(2, 1000, 500, 1500, 3000, -60.0, -40.0, 44100);
    EXPECT_EQ(p.mode, 2);
    EXPECT_EQ(p.split_run, 44100u);
    EXPECT_EQ(p.suspend, 22050u);
    EXPECT_EQ(p.mode12_run, 66150u);
    EXPECT_EQ(p.stop_run, 132300u);
    EXPECT_DOUBLE_EQ(p.sound_level, 0.001);
    EXPECT_DOUBLE_EQ(p.quiet_level, 0.01);
    // 1 ms at 800 Hz is no whole sample: a split still needs one quiet sample
    EXPECT_EQ(nosound_params(1, 1, 0, 0, 0, -60.0, -60.0, 800).split_run, 1u);
}

// Whole signals through the simulated block loop; each case holds at every block size.
TEST(Nosound, FilesOfTheModesAtEveryBlockSize)
{
    struct Case {
        const char* name;
        NosoundParams p;
        std::vector<Segment> signal;
        std::vector<Ranges> files;
    };
    const Case cases[] = {
        // split mode 0 on a 5 s silence: after 1 s of silence, then every 1.5 s (suspend + 1 s)
        {"mode 0, long silence", params(kNosoundSearch, 1000, 500), {{500, L, L}, {5000, Q, Q}, {500, L, L}},
         {{{0, 1500}}, {{1500, 3000}}, {{3000, 4500}}, {{4500, 6000}}}},
        // split mode 1: the first file ends with 1 s of the 2 s pause, the second starts with the rest
        {"mode 1, two pieces", params(kNosoundWait, 1000, 500), {{700, L, L}, {2000, Q, Q}, {700, L, L}},
         {{{0, 1700}}, {{1700, 3400}}}},
        // split mode 2: the rest of the pause is dropped, the second file starts with the sound
        {"mode 2, two pieces", params(kNosoundCut, 1000, 500), {{700, L, L}, {2000, Q, Q}, {700, L, L}},
         {{{0, 1700}}, {{2700, 3400}}}},
        // split mode 2 cuts the first file's head too, and leaves no file for a closing pause
        {"mode 2, head and tail", params(kNosoundCut, 100, 0),
         {{300, Q, Q}, {200, L, L}, {400, Q, Q}, {200, L, L}, {300, Q, Q}},
         {{{300, 600}}, {{900, 1200}}}},
        // the suspend time counts from the returning sound, not from the start of its block:
        // 200 ms splits in 1.2 s pauses end each file 400 ms into the pause, never inside the
        // pause just waited out
        {"mode 1, suspend from the sound", params(kNosoundWait, 200, 500),
         {{300, L, L}, {1200, Q, Q}, {300, L, L}, {1200, Q, Q}, {300, L, L}},
         {{{0, 700}}, {{700, 2200}}, {{2200, 3300}}}},
        // sound on one channel is sound; a -60 dB hum on one channel is silence at -50 dB
        {"one channel", params(kNosoundCut, 100, 0, 14400000, 14400000, -50.0),
         {{50, Q, Q}, {100, L, Q}, {300, Q, H}, {100, Q, L}, {150, Q, Q}},
         {{{50, 250}}, {{450, 650}}}},
        // head cutting: from the first sound on everything, never a split
        {"head cutting", params(kNosoundHeadcut, 100, 500), {{250, Q, Q}, {10, L, L}, {3000, Q, Q}, {10, L, L}},
         {{{250, 3270}}}},
        {"head cutting, all silent", params(kNosoundHeadcut, 100, 500), {{3000, Q, Q}}, {{}}},
        // the recorder stop never splits or cuts
        {"watch", params(kNosoundWatch, 100, 0, 0, 10), {{300, Q, Q}, {10, L, L}, {3000, Q, Q}}, {{{0, 3310}}}},
    };
    for (const Case& k : cases)
        for (size_t block : {1u, 37u, 256u, 1000u, 4096u, 100000u}) {
            SilenceDetector det(k.p);
            const std::vector<Ranges> got = simulate(det, make_signal(k.signal), block);
            EXPECT_EQ(got, k.files) << k.name << ", block " << block << ": " << show(got);
        }
}

// The sound scan ends at the first sound of a block: a pause that ends inside a block is kept
// whole however long it is, and "mode 1 to 2" acts on whole blocks.
TEST(Nosound, ModeOneToTwoActsOnWholeBlocks)
{
    const std::vector<Segment> signal = {{500, L, L}, {3000, Q, Q}, {500, L, L}};
    // split at 1500; the wait then drops all but 1000 samples of the silence when a block
    // without sound reaches that run, else the pause is kept whole
    struct Case {
        size_t block;
        std::vector<Ranges> files;
    };
    const Case cases[] = {
        {100, {{{0, 1500}}, {{1500, 2500}, {3500, 4000}}}},
        {256, {{{0, 1500}}, {{1500, 2500}, {3500, 4000}}}},
        {2500, {{{0, 1500}}, {{1500, 4000}}}},  // the block after the split holds the returning sound
    };
    for (const Case& k : cases) {
        SilenceDetector det(params(kNosoundWait, 1000, 0, 1000));
        const std::vector<Ranges> got = simulate(det, make_signal(signal), k.block);
        EXPECT_EQ(got, k.files) << "block " << k.block << ": " << show(got);
    }
}

namespace {

struct Detected {
    size_t dropped, count;
    bool split, stop;
};

ChannelBuffers g_buf;
SilenceDetector g_det;

// One block of `n` frames through g_det: silent except for sound at the listed indexes (both
// channels).
Detected run_block(size_t n, std::vector<size_t> sound = {})
{
    g_buf.allocate(n, 2);
    for (size_t i = 0; i < n; ++i)
        g_buf.ch(0)[i] = g_buf.ch(1)[i] = static_cast<double>(i) * kTag;
    for (size_t i : sound)
        g_buf.ch(0)[i] = g_buf.ch(1)[i] = L;
    Detected b{0, n, false, false};
    b.dropped = g_det.detect(g_buf, 2, b.count, b.split, b.stop);
    return b;
}

void expect_state(int state, uint64_t run, uint64_t left, const char* where)
{
    const NosoundState s = g_det.state();
    EXPECT_EQ(s.state, state) << where;
    EXPECT_EQ(s.run, run) << where;
    EXPECT_EQ(s.suspend_left, left) << where;
}

}  // namespace

TEST(Nosound, EveryStateChange)
{
    // WAIT: quiet blocks add to the run; a sound at the last index ends the wait, and the quiet
    // samples before it belong to the pause just waited out
    g_det = SilenceDetector(params(kNosoundWait, 100, 30, 250));
    Detected b = run_block(100);
    EXPECT_EQ(b.count, 100u);
    expect_state(kNosoundWait, 100, 0, "wait, quiet block");
    b = run_block(100, {99});
    EXPECT_FALSE(b.split);
    // the suspend of 30 counts from index 99: 29 samples are still to pass in the next block
    expect_state(kNosoundSearch, 0, 29, "wait -> search at n - 1");
    b = run_block(100);
    expect_state(kNosoundSearch, 71, 0, "search after 29 suspended samples");

    // WAIT -> CUT in a block: the run reaches 250, 250 samples of the silence stay
    g_det = SilenceDetector(params(kNosoundWait, 100, 30, 250));
    run_block(100);
    run_block(100);
    b = run_block(100, {});
    EXPECT_EQ(b.count, 50u);
    EXPECT_EQ(b.dropped, 0u);
    expect_state(kNosoundCut, 300, 0, "wait -> cut");
    // CUT: a block without sound is dropped whole
    b = run_block(64);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.dropped, 64u);
    expect_state(kNosoundCut, 364, 0, "cut, quiet block");
    // CUT -> SEARCH: the samples before the sound go, the suspend starts at the sound
    b = run_block(100, {40, 41});
    EXPECT_EQ(b.dropped, 40u);
    EXPECT_EQ(b.count, 60u);
    EXPECT_EQ(frame_of(g_buf.ch(0)[2]), 42u);
    expect_state(kNosoundSearch, 30, 0, "cut -> search");  // searched from 30 of the 60

    // WAIT with a sound at index 0: the search starts after the suspend
    g_det = SilenceDetector(params(kNosoundWait, 100, 30, 250));
    run_block(100, {0});
    expect_state(kNosoundSearch, 70, 0, "wait -> search at 0");

    // SEARCH: a run carried across blocks splits where it reaches 100; after the split the
    // detector returns to its start state
    g_det = SilenceDetector(params(kNosoundSearch, 100, 0));
    run_block(60);
    b = run_block(60);
    EXPECT_TRUE(b.split);
    EXPECT_EQ(b.count, 40u);
    expect_state(kNosoundSearch, 0, 0, "search -> split");
    // a run that reaches 100 with the last sample splits at the block's end
    g_det = SilenceDetector(params(kNosoundSearch, 100, 0));
    b = run_block(100);
    EXPECT_TRUE(b.split);
    EXPECT_EQ(b.count, 100u);

    // split mode 0: the suspend after a split, longer than a block
    g_det = SilenceDetector(params(kNosoundSearch, 100, 250));
    expect_state(kNosoundSearch, 0, 250, "search, suspended");
    run_block(100);
    run_block(100);
    expect_state(kNosoundSearch, 0, 50, "suspend left after two blocks");
    b = run_block(100, {60});
    EXPECT_FALSE(b.split);
    expect_state(kNosoundSearch, 39, 0, "search from index 50");

    // HEADCUT -> IDLE; idle passes everything
    g_det = SilenceDetector(params(kNosoundHeadcut, 100, 0));
    b = run_block(100);
    EXPECT_EQ(b.count, 0u);
    b = run_block(100, {99});
    EXPECT_EQ(b.dropped, 99u);
    EXPECT_EQ(b.count, 1u);
    expect_state(kNosoundIdle, 0, 0, "headcut -> idle");
    b = run_block(500);
    EXPECT_EQ(b.count, 500u);
    EXPECT_EQ(b.dropped, 0u);

    // a front cut followed by a split in the same block
    g_det = SilenceDetector(params(kNosoundCut, 20, 0));
    b = run_block(100, {10, 11, 12});
    EXPECT_EQ(b.dropped, 10u);
    EXPECT_TRUE(b.split);
    EXPECT_EQ(b.count, 23u);  // 3 sound samples and 20 quiet ones; the next file starts at 33
    expect_state(kNosoundCut, 0, 0, "cut, split");
}

TEST(Nosound, EveryChannelIsExamined)
{
    // sound on one channel only (at 20 on `loud_channel`); the cut keeps from the first sound of
    // any channel the detector examines
    struct Case {
        int channels;
        int loud_channel;
        size_t dropped;
    };
    for (const Case& k : {Case{1, 1, 50}, Case{2, 1, 20}, Case{3, 2, 20}, Case{6, 5, 20}, Case{6, 1, 20},
                          Case{3, 3, 50}}) {
        ChannelBuffers buf;
        buf.allocate(50, 6);
        buf.ch(k.loud_channel)[20] = L;
        size_t count = 50;
        bool split = false;
        bool stop = false;
        const size_t dropped = SilenceDetector(params(kNosoundCut, 100, 0)).detect(buf, k.channels, count, split, stop);
        EXPECT_EQ(dropped, k.dropped) << k.channels << " channels, sound on " << k.loud_channel;
        EXPECT_EQ(count, 50 - k.dropped);
    }
}

// The recorder stop is asked for once for every block that ends a silence longer than the stop
// time (counted as the quiet run at its start plus the fully quiet blocks before it); the
// detector itself prints and sends nothing.
TEST(Nosound, RecorderStopPerQualifyingBlock)
{
    struct Step {
        size_t n;
        std::vector<size_t> sound;
        bool stop;
    };
    const Step steps[] = {
        {100, {}, false},   // run 100
        {100, {}, false},   // 200
        {100, {}, false},   // 300: not above 300
        {100, {50}, false}, // sound: run 0
        {200, {}, false},   // 200
        {101, {}, true},    // 301
        {100, {}, true},    // 401, again
        {100, {0}, false},  // sound at 0
    };
    g_det = SilenceDetector(params(kNosoundWatch, 100, 0, 14400000, 300));
    for (const Step& s : steps) {
        testing::internal::CaptureStderr();
        const Detected b = run_block(s.n, s.sound);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(b.stop, s.stop) << "block of " << s.n;
        EXPECT_EQ(b.count, s.n);
        EXPECT_FALSE(b.split);
    }
}

// ---- options, setup rule and report ----

namespace {

Config config_of(const std::vector<const char*>& words, uint32_t recmate = 0)
{
    Config c;
    prepare_config(c);
    EXPECT_TRUE(tk::parse_options(words, c));
    c.run.recmate_hwnd = recmate;
    derive_nosound(c);
    return c;
}

std::string report_of(const Config& c)
{
    testing::internal::CaptureStderr();
    EXPECT_TRUE(report_nosound(c));
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(NosoundFamily, OptionsClampAndShareTheirSettings)
{
    Config c = config_of({"-nosound", "20000", "-300"});
    EXPECT_EQ(c.settings.nosound_mode, 2);
    EXPECT_EQ(c.settings.nosound_msec, 10000);
    EXPECT_EQ(c.settings.nosound_sound_db, -192.0);
    EXPECT_EQ(c.settings.nosound_quiet_db, -192.0);

    c = config_of({"-nosound_detail", "7", "0", "5", "-20"});
    EXPECT_EQ(c.settings.nosound_mode, 3);
    EXPECT_EQ(c.settings.nosound_msec, 1);
    EXPECT_EQ(c.settings.nosound_sound_db, 0.0);
    EXPECT_EQ(c.settings.nosound_quiet_db, -20.0);
    c = config_of({"-nosound_detail", "-1", "300", "-50", "-40"});
    EXPECT_EQ(c.settings.nosound_mode, 1);

    c = config_of({"-nosound_detail2", "1", "300", "-50", "-40", "-5", "99999999", "1000"});
    EXPECT_EQ(c.settings.nosound_mode, 2);
    EXPECT_EQ(c.settings.nosound_suspend_msec, 0);
    EXPECT_EQ(c.settings.nosound_mode2_msec, 14400000);
    EXPECT_EQ(c.settings.nosound_stop_msec, 1000);

    // the last silence option wins; -headcutting sets only the sound level
    c = config_of({"-nosound_stop", "-4", "-30", "-headcutting", "-45"});
    EXPECT_EQ(c.settings.nosound_mode, 4);
    EXPECT_EQ(c.settings.nosound_stop_msec, 0);
    EXPECT_EQ(c.settings.nosound_sound_db, -45.0);
    EXPECT_EQ(c.settings.nosound_quiet_db, -30.0);
}

TEST(NosoundFamily, SetupRule)
{
    // the FIR in front is only on with a detector mode and a filter type
    EXPECT_EQ(config_of({"-nosound_fir", "1", "1000", "0", "63", "-100"}).settings.nosound_fir_type, 0u);
    EXPECT_EQ(config_of({"-nosound", "100", "-50", "-nosound_fir", "5", "1000", "0", "63", "-100"})
                  .settings.nosound_fir_type,
              0u);
    const Config c = config_of({"-nosound", "100", "-50", "-normal", "-1", "-nosound_fir", "3", "5000", "1000", "6", "-300"});
    EXPECT_EQ(c.settings.nosound_fir_type, 3u);
    EXPECT_EQ(c.settings.nosound_fir_freq1, 5000u);
    EXPECT_EQ(c.settings.nosound_fir_freq2, 5000u);  // a band of 5000 to 5000 Hz
    EXPECT_EQ(c.settings.nosound_fir_length, 6u);     // even lengths are kept
    EXPECT_EQ(c.settings.nosound_fir_db, -200.0);
    EXPECT_EQ(c.settings.normal_mode, 0);
    // without a detector the normaliser stays
    EXPECT_NE(config_of({"-normal", "-1"}).settings.normal_mode, 0);
}

TEST(NosoundFamily, ReportLines)
{
    struct Case {
        std::vector<const char*> words;
        uint32_t recmate;
        const char* text;
    };
    const Case cases[] = {
        {{}, 0, ""},
        {{"-headcutting", "-50"}, 0, "\nheadcutting: level = -50.00 dB\n"},
        {{"-nosound_stop", "3000", "-50"}, 123, "\nnosound_stop: level = -50.00 dB, stop recording = 3000 msec\n"},
        {{"-nosound_stop", "3000", "-50"}, 0,
         "\nnosound: mode 4\n0 msec, sound level = -50.00 dB, nosound leve = -50.00 dB\n"
         "suspend time = 500 msec, mode 1 to 2 = 14400000 msec\nstop recording = 3000 msec\n"},
        {{"-nosound", "1000", "-60", "-nosound_fir", "1", "2000", "0", "63", "-100"}, 0,
         "\nnosound: mode 1\n1000 msec, sound level = -60.00 dB, nosound leve = -60.00 dB\n"
         "suspend time = 500 msec, mode 1 to 2 = 14400000 msec\nstop recording = 14400000 msec\n"
         "FIR filter before nosound: LPF\nlength = 63, delay = 31(0.70 msec), loss = -100.00 db, 2000 hz\n"},
        {{"-nosound_detail", "2", "100", "-40", "-45", "-nosound_fir", "4", "3000", "1000", "64", "-80"}, 0,
         "\nnosound: mode 2\n100 msec, sound level = -40.00 dB, nosound leve = -45.00 dB\n"
         "suspend time = 500 msec, mode 1 to 2 = 14400000 msec\nstop recording = 14400000 msec\n"
         "FIR filter before nosound: BSF\nlength = 64, delay = 31(0.71 msec), loss = -80.00 db, 3000 hz - 3000 hz\n"},
    };
    for (const Case& k : cases) {
        Config c = config_of(k.words, k.recmate);
        EXPECT_EQ(report_of(c), k.text) << (k.words.empty() ? "none" : k.words[0]);
    }
}

// The stage reports through the block: the recorder stop is only asked for, never sent or
// printed by the stage; after a split the detector starts afresh for the next file.
TEST(NosoundStage, ReportsThroughTheBlockAndRestartsAfterASplit)
{
    Config c = config_of({"-nosound_stop", "100", "-40", "-nosound_fir", "1", "200", "0", "31", "-80"}, 123);
    set_wave_format(c.input, 2, 1000, 64, 3);
    std::unique_ptr<Stage> stage;
    ASSERT_TRUE(kNosoundFamily.make(StageSetup{c, 256, 0, stream_format_of(c.input)}, stage).ok());
    ASSERT_NE(stage, nullptr);
    const auto* nosound = dynamic_cast<const NosoundStage*>(stage.get());
    ASSERT_NE(nosound, nullptr);
    ASSERT_NE(nosound->fir(), nullptr);
    EXPECT_EQ(nosound->fir()->channels(), 2);

    ChannelBuffers buf, spare;
    buf.allocate(256, 2);
    const BlockContext ctx;
    auto silent_block = [&](size_t n) {
        for (int ch = 0; ch < 2; ++ch)
            std::fill(buf.ch(ch), buf.ch(ch) + n, 0.0);
        Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = n, .channels = 2};
        testing::internal::CaptureStderr();
        stage->process(b);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return b;
    };
    EXPECT_EQ(silent_block(100).stop_recorder, 0u);  // a run of 100: not above 100
    EXPECT_EQ(silent_block(1).stop_recorder, 123u);  // the -recmate process
    EXPECT_EQ(nosound->detector().state().run, 101u);
    stage->rewind(0);  // a split: the run starts again
    EXPECT_EQ(nosound->detector().state().run, 0u);
    EXPECT_EQ(silent_block(100).stop_recorder, 0u);
    stage->reset();
    EXPECT_EQ(nosound->detector().state().run, 0u);

    // off: no stage at all
    Config off = config_of({});
    std::unique_ptr<Stage> none;
    ASSERT_TRUE(kNosoundFamily.make(StageSetup{off, 256}, none).ok());
    EXPECT_EQ(none, nullptr);
}
