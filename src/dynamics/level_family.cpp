#include "dynamics/level_family.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "config/time_count.h"
#include "dynamics/dc_offset.h"
#include "dynamics/fade.h"
#include "dynamics/sine.h"
#include "io/channel_layout.h"

namespace {

using S = FilterSettings;

// Offsets in input sample units beyond 2^32 move every sample of every format past full scale;
// the limit keeps them, and whatever the chain makes of them, finite.
constexpr double kMaxDcOffset = 4294967296.0;

// -addsin n freq1 db1 ph1 ...: the count comes into 1 .. 16 before the triples are counted.
bool opt_addsin(OptionCursor& cur, Config& c)
{
    // The clamp also keeps k inside the fixed arrays of FilterSettings: a count of 0 or -3 acts as
    // 1, and one above kMaxSines acts as kMaxSines.
    const int32_t n = clamp_value(cur.integer(), 1, kMaxSines);
    if (cur.remaining() < static_cast<size_t>(n))
        return cur.fail("\n-addsin: -addsin n freq1 db1 ph1 ...\n");
    FilterSettings& s = c.settings;
    for (int32_t k = 0; k < n; ++k) {
        // The cursor hands out words in order, so the three reads must stay in the sequence
        // frequency, level, phase. Values out of range are pulled to the nearest limit instead of
        // being refused: -50 Hz becomes 0 and a level of +6 dB becomes 0 dB.
        const int32_t freq = cur.integer();
        s.addsin_freq[k] = freq < 0 ? 0 : freq;
        s.addsin_db[k] = clamp_value(cur.real(), -192.0, 0.0);
        s.addsin_phase[k] = clamp_value(cur.integer(), 0, 360);
    }
    // A repeated option starts again at slot 0 and replaces the count, so the waves of the last
    // one apply and those of earlier ones are not added to it.
    s.addsin_count = n;
    return true;
}

const OptionRow kVolumeRows[] = {
    {.word = "-vol", .args = {real<&S::vol>(0.0001, 100.0).defaults_to(1.0)}, .usage = "n : volume"},
};
const OptionRow kBalanceRows[] = {
    {.word = "-balance",
     .sets = {set<&S::balance_on, 1>},
     .args = {real_entry<&S::balance, 0>(0.0, 100.0), real_entry<&S::balance, 1>(0.0, 100.0)},
     .usage = "l r : L*=l R*=r"},
};
const OptionRow kDcOffsetRows[] = {
    {.word = "-ofs",
     .sets = {set<&S::ofs_on, 1>},
     .args = {real_entry<&S::ofs, 0>(-kMaxDcOffset, kMaxDcOffset),
              real_entry<&S::ofs, 1>(-kMaxDcOffset, kMaxDcOffset)},
     .usage = "left right : DC offset adjustment"},
};
const OptionRow kPhaseInversionRows[] = {
    {.word = "-phinv", .sets = {set<&S::phinv_on, 1>}, .usage = ": phase invert (180 degrees)"},
};
const OptionRow kShiftRows[] = {
    {.word = "-shift", .args = {real<&S::shift_msec>(0.0)}, .usage = "msec : shift output"},
};
const OptionRow kAutoDcOffsetRows[] = {
    {.word = "-autoofs", .sets = {set<&S::autoofs_on, 1>}, .args = {integer<&S::autoofs_sec>(5)},
     .usage = "sec : auto DC offset adjustment"},
};
const OptionRow kSpaceRows[] = {
    {.word = "-addspc", .args = {real<&S::addspc_head_sec>(0.0, 5.0), real<&S::addspc_tail_sec>(0.0, 5.0)},
     .usage = "t1 t2 : add no sound part at head(t1 sec) and tail(t2 sec)"},
};
const OptionRow kLrMixRows[] = {
    {.word = "-mix", .sets = {set<&S::mix_on, 1>}, .args = {real<&S::mix_level>(0.0, 1.0)},
     .usage = "level : LR-channel mixing"},
};
// Needs a handler instead of an args list because the first word decides how many more follow.
const OptionRow kSineRows[] = {
    {.word = "-addsin", .handler = opt_addsin, .handler_words = kListWords,
     .usage = "n freq1 db1 ph1 ... : synthesize sine waves"},
};
const OptionRow kFadeRows[] = {
    {.word = "-fin", .args = {real<&S::fin_sec>(0.1, 10.0)}, .usage = "sec : fade in"},
    {.word = "-fout", .args = {real<&S::fout_sec>(0.1, 10.0)}, .usage = "sec : fade out"},
};

// Has the same signature as dc_offset_add, which lets either function be the Op of LeftRightStage.
void multiply(double* x, size_t frames, double factor)
{
    for (size_t i = 0; i < frames; ++i)
        x[i] *= factor;
}

// The stage of type T from `args` when `on`, none otherwise.
template <class T, class... Args>
Status make_if(bool on, std::unique_ptr<Stage>& stage, Args&&... args)
{
    // The constructor runs only when `on` holds, but the caller evaluates the arguments in any
    // case, so they must be valid to read even for an operation that is off. An allocation failure
    // is not turned into a Status here; it leaves as std::bad_alloc.
    if (on)
        stage = std::make_unique<T>(std::forward<Args>(args)...);
    return {};
}

// One operation with a value of its own for each channel: the setting's entry of the channel,
// `Neutral` (which leaves the samples as they are) for a channel beyond the setting's entries.
template <void (*Op)(double*, size_t, double), int Neutral>
class PerChannelStage final : public Stage {
public:
    PerChannelStage(const std::vector<double>& values, int channels)
        : values_(static_cast<size_t>(channels), static_cast<double>(Neutral))
    {
        std::copy_n(values.begin(), std::min(values.size(), values_.size()), values_.begin());
    }
    void process(Block& b) override
    {
        for (int ch = 0; ch < b.channels; ++ch)
            Op(b.buf.ch(ch), b.frames, values_[static_cast<size_t>(ch)]);
    }

private:
    std::vector<double> values_;  // one per channel of the run
};

// Manual offset, in input sample units (before the entry scaling).
using DcOffsetStage = PerChannelStage<dc_offset_add, 0>;
// Balance: each channel times its factor.
using BalanceStage = PerChannelStage<multiply, 1>;

// Channel 0 of a stereo input becomes level x left + (1 - level) x right, the one channel the
// stream has from here on (lr_mix_format). Of more channels the others move up behind it.
class LrMixStage final : public Stage {
public:
    explicit LrMixStage(double level) : level_(level) {}
    void process(Block& b) override
    {
        double* l = b.buf.ch(0);
        const double* r = b.buf.ch(1);
        const double m = level_;
        for (size_t i = 0; i < b.frames; ++i)
            l[i] = m * l[i] + (1.0 - m) * r[i];
        for (int ch = 2; ch < b.channels; ++ch)
            std::copy_n(b.buf.ch(ch), b.frames, b.buf.ch(ch - 1));
    }

private:
    double level_;
};

// Keeps its own copies of the wave tables, so it does not depend on the settings object after
// construction. All kMaxSines slots are copied, while count_ tells the synthesizer how many are in
// use.
class SineStage final : public Stage {
public:
    SineStage(const FilterSettings& s, int channels, uint32_t rate)
        : synth_(channels), rate_(rate), count_(s.addsin_count)
    {
        std::copy(s.addsin_freq, s.addsin_freq + kMaxSines, freq_);
        std::copy(s.addsin_db, s.addsin_db + kMaxSines, db_);
        std::copy(s.addsin_phase, s.addsin_phase + kMaxSines, phase_);
    }
    void reset() override { synth_.reset(); }
    void process(Block& b) override
    {
        // The channel index goes along with each call, as a single synth_ serves all channels of
        // the block.
        for (int ch = 0; ch < b.channels; ++ch)
            synth_.add(b.buf.ch(ch), b.frames, rate_, ch, count_, freq_, db_, phase_);
    }

private:
    SineSynth synth_;
    uint32_t rate_;
    int count_;
    int32_t freq_[kMaxSines];
    double db_[kMaxSines];
    int32_t phase_[kMaxSines];
};

// Holds no state, so it needs no reset and the result does not depend on how the samples are cut
// into blocks.
class PhaseInversionStage final : public Stage {
public:
    void process(Block& b) override
    {
        for (int ch = 0; ch < b.channels; ++ch) {
            double* x = b.buf.ch(ch);
            for (size_t i = 0; i < b.frames; ++i)
                x[i] = -x[i];
        }
    }
};

class VolumeStage final : public Stage {
public:
    explicit VolumeStage(double vol) : vol_(vol) {}
    void process(Block& b) override { scale_channels(b.buf, b.channels, b.frames, vol_); }

private:
    double vol_;
};

// The fades decide by the block's position what to change: `position` of the block context is
// the input frames consumed since the start of the output file, `remaining` the input frames
// from that start to the end of the input.
class FadeStage final : public Stage {
public:
    FadeStage(uint64_t fin_frames, uint64_t fout_frames) : fin_frames_(fin_frames), fout_frames_(fout_frames) {}
    void process(Block& b) override
    {
        for (int ch = 0; ch < b.channels; ++ch)
            fade_apply(b.buf.ch(ch), b.frames, fin_frames_, fout_frames_, b.ctx.position, b.ctx.remaining);
    }

private:
    uint64_t fin_frames_, fout_frames_;
};

Status make_volume(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    // nothing at all when the volume is exactly 1
    const double vol = setup.config.settings.vol;
    // The exact comparison is deliberate in its effect: 1.0 is the one factor that changes no
    // sample, and a value as close as 1.0001 still gets a stage.
    return make_if<VolumeStage>(vol != 1.0, stage, vol);
}

Status make_balance(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const FilterSettings& s = setup.config.settings;
    return make_if<BalanceStage>(s.balance_on != 0, stage, s.balance, static_cast<int>(setup.config.input.channels));
}

Status make_dc_offset(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const FilterSettings& s = setup.config.settings;
    return make_if<DcOffsetStage>(s.ofs_on != 0, stage, s.ofs, static_cast<int>(setup.config.input.channels));
}

Status make_phase_inversion(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    return make_if<PhaseInversionStage>(setup.config.settings.phinv_on != 0, stage);
}

Status make_auto_dc_offset(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    // the channels at its place (a selection may have chosen some)
    WaveFormat in = c.input;
    in.channels = static_cast<uint16_t>(setup.in.channels);
    return make_if<AutoDcOffsetStage>(c.settings.autoofs_on != 0, stage, in, c.settings.autoofs_sec);
}

Status make_lr_mix(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    // only a stereo input is mixed
    const Config& c = setup.config;
    return make_if<LrMixStage>(c.settings.mix_on != 0 && setup.in.channels >= 2, stage, c.settings.mix_level);
}

Status make_sine(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    return make_if<SineStage>(c.settings.addsin_count > 0, stage, c.settings, setup.in.channels,
                              c.input.sample_rate);
}

Status make_fade(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    return make_if<FadeStage>(s.fin_frames != 0 || s.fout_frames != 0, stage, s.fin_frames, s.fout_frames);
}

// time_to_count(output rate, seconds) input frames, limited to the input frames of the run when
// their bytes are below 2^32, and in any case to the frames of 2^32 - 1 bytes (the length the
// fades had when they were counted in a 32-bit byte field).
uint64_t fade_frames(const Config& c, double sec)
{
    if (!(sec > 0.0))
        return 0;
    const uint64_t align = c.input.block_align ? c.input.block_align : 1;
    uint64_t frames = time_to_count(c.output.sample_rate, sec);
    constexpr uint64_t k32 = uint64_t{1} << 32;
    if (c.total_input_frames < (k32 + align - 1) / align && frames > c.total_input_frames)
        frames = c.total_input_frames;
    return std::min<uint64_t>(frames, std::numeric_limits<uint32_t>::max() / align);
}

}  // namespace

const StageFamily kVolumeFamily = {
    .name = "volume",
    .options = kVolumeRows,
    .general_report = report_volume,
    .make = make_volume,
};
const StageFamily kBalanceFamily = {
    .name = "balance",
    .options = kBalanceRows,
    .general_report = report_balance,
    .make = make_balance,
};
const StageFamily kDcOffsetFamily = {
    .name = "manual DC offset",
    .options = kDcOffsetRows,
    .report = report_dc_offset,
    .make = make_dc_offset,
};
const StageFamily kPhaseInversionFamily = {
    .name = "phase inversion",
    .options = kPhaseInversionRows,
    .report = report_phase_inversion,
    .make = make_phase_inversion,
};
const StageFamily kShiftFamily = {
    .name = "output shift",
    .options = kShiftRows,
    .report = report_shift,
};
const StageFamily kAutoDcOffsetFamily = {
    .name = "automatic DC offset",
    .options = kAutoDcOffsetRows,
    .derive = derive_auto_dc_offset,
    .report = report_auto_dc_offset,
    .make = make_auto_dc_offset,
};
const StageFamily kSpaceFamily = {
    .name = "head and tail space",
    .options = kSpaceRows,
    .derive = derive_space,
    .report = report_space,
};
const StageFamily kLrMixFamily = {
    .name = "LR mixing",
    .options = kLrMixRows,
    .derive = derive_lr_mix,
    .report = report_lr_mix,
    .format = lr_mix_format,
    .make = make_lr_mix,
};
const StageFamily kSineFamily = {
    .name = "sine synthesis",
    .options = kSineRows,
    .report = report_sine,
    .make = make_sine,
};
const StageFamily kFadeFamily = {
    .name = "fades",
    .options = kFadeRows,
    .derive = derive_fades,
    .report = report_fades,
    .make = make_fade,
};

// ---- setup rules ----

void derive_lr_mix(Config& c)
{
    // a mono input has nothing to mix
    if (c.input.channels == 1)
        c.settings.mix_on = 0;
}

Status lr_mix_format(const Config& c, StreamFormat& f)
{
    if (c.settings.mix_on && f.channels >= 2) {
        // of more channels the mix takes the centre's place, or the layout is lost where there
        // is a centre already
        constexpr uint32_t kFront = kSpeakerFrontLeft | kSpeakerFrontRight;
        const bool centre_free = (f.layout & kFront) == kFront && (f.layout & kSpeakerFrontCentre) == 0;
        f.layout = f.channels > 2 && centre_free ? (f.layout & ~kFront) | kSpeakerFrontCentre : 0;
        f.channels -= 1;
    }
    return {};
}

void derive_auto_dc_offset(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.autoofs_on) {
        s.ofs_on = 0;
        std::fill(s.ofs.begin(), s.ofs.end(), 0.0);
    }
}

void derive_space(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.addspc_head_sec > 0.0 || s.addspc_tail_sec > 0.0) {
        const uint32_t align = c.output.block_align ? c.output.block_align : 1;
        auto frames = [&](double sec) {
            // at an absurd rate the seconds would not fit the 32-bit count of bytes
            const uint64_t whole = time_to_count(c.output.bytes_per_second, sec);
            const uint32_t b = whole >= 4294967295u ? 4294967295u : static_cast<uint32_t>(whole);
            return b / align;
        };
        s.addspc_head_frames = frames(s.addspc_head_sec);
        s.addspc_tail_frames = frames(s.addspc_tail_sec);
    }
}

void derive_fades(Config& c)
{
    FilterSettings& s = c.settings;
    // the end of an output file cannot be foreseen when silence detection or splitting is on
    if (s.nosound_mode != 0)
        fade_out_switch_off(s, "silence detection");
    else if (s.split_active)
        fade_out_switch_off(s, "splitting");
    s.fin_frames = fade_frames(c, s.fin_sec);
    s.fout_frames = fade_frames(c, s.fout_sec);
}

void fade_out_switch_off(FilterSettings& s, const char* reason)
{
    // The reason is noted only if a fade-out was asked for, and the first one stays. This test has
    // to come before fout_sec is cleared, or it could never succeed. Only the pointer is kept, so
    // the text must outlive the settings, as the string literals passed by derive_fades do.
    if (s.fout_sec > 0.0 && !s.fout_off_reason)
        s.fout_off_reason = reason;
    s.fout_sec = 0.0;
}

// ---- report ----

void report_volume(const Config& c)
{
    // Same condition as in make_volume, so the line appears exactly when a volume stage is built.
    if (c.settings.vol != 1.0)
        std::fprintf(stderr, "volume: %lf\n", c.settings.vol);
}

void report_balance(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.balance_on)
        std::fprintf(stderr, "balance: L = %.3lf, R = %.3lf\n", s.balance[0], s.balance[1]);
    if (s.balance_on && c.input.channels > 2)
        std::fprintf(stderr, "balance: on channels 1 and 2 (front left and right) only\n");
}

Status report_dc_offset(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.ofs_on)
        std::fprintf(stderr, "DC offset: left += %lf right += %lf\n", s.ofs[0], s.ofs[1]);
    if (s.ofs_on && c.input.channels > 2)
        std::fprintf(stderr, "DC offset: on channels 1 and 2 (front left and right) only\n");
    return {};
}

Status report_phase_inversion(const Config& c)
{
    if (c.settings.phinv_on)
        std::fprintf(stderr, "invert phase:\n");
    return {};
}

Status report_shift(const Config& c)
{
    if (c.settings.shift_msec != 0.0)
        std::fprintf(stderr, "shift output: %.2lf msec\n", c.settings.shift_msec);
    return {};
}

Status report_auto_dc_offset(const Config& c)
{
    if (c.settings.autoofs_on)
        std::fprintf(stderr, "Auto DC offset: %d sec\n", c.settings.autoofs_sec);
    return {};
}

Status report_space(const Config& c)
{
    const FilterSettings& s = c.settings;
    // One nonzero length is enough to print both, so the other may show as 0. The seconds are
    // those requested, not the lengths after rounding to whole frames.
    if (s.addspc_head_sec > 0.0 || s.addspc_tail_sec > 0.0)
        std::fprintf(stderr, "add space: %f sec (head), %f sec (tail)\n", s.addspc_head_sec, s.addspc_tail_sec);
    return {};
}

Status report_lr_mix(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.mix_on)
        std::fprintf(stderr, "LR-mixing: L:R = %6.3lf : %6.3lf\n", s.mix_level, 1.0 - s.mix_level);
    if (s.mix_on && c.input.channels > 2)
        std::fprintf(stderr, "LR-mixing: channels 1 and 2 into one, channels 3 to %u kept\n",
                     static_cast<unsigned>(c.input.channels));
    return {};
}

Status report_sine(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.addsin_count > 0) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "synthesize sine waves:\n");
        // Shows the values after clamping, numbered from 0 as in the arrays.
        for (int k = 0; k < s.addsin_count; ++k)
            std::fprintf(stderr, "[%2d] %d hz, %lf db, %d degrees\n", k, s.addsin_freq[k], s.addsin_db[k],
                         s.addsin_phase[k]);
    }
    return {};
}

Status report_fades(const Config& c)
{
    const FilterSettings& s = c.settings;
    // The reason is part of the test because fout_sec is already 0 once the fade-out has been
    // switched off; without it, a run with only a fade-out would give no hint that the request was
    // dropped.
    if (s.fin_sec > 0.0 || s.fout_sec > 0.0 || s.fout_off_reason) {
        std::fprintf(stderr, "\n");
        if (s.fin_sec > 0.0)
            std::fprintf(stderr, "fade in: %lf sec\n", s.fin_sec);
        if (s.fout_sec > 0.0)
            std::fprintf(stderr, "fade out: %lf sec\n", s.fout_sec);
        else if (s.fout_off_reason)
            std::fprintf(stderr, "fade out: off (%s)\n", s.fout_off_reason);
    }
    return {};
}
