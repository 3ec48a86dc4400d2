#include "dynamics/level_family.h"

#include <cstdio>
#include <limits>

#include "config/time_count.h"
#include "dynamics/auto_dc_offset.h"
#include "dynamics/dc_offset.h"
#include "dynamics/fade.h"
#include "dynamics/sine.h"

namespace {

using S = FilterSettings;

// Offsets in input sample units beyond 2^32 move every sample of every format past full scale;
// the limit keeps them, and whatever the chain makes of them, finite.
constexpr double kMaxDcOffset = 4294967296.0;

// -addsin n freq1 db1 ph1 ...: the count comes into 1 .. 16 before the triples are counted.
bool opt_addsin(OptionCursor& cur, Config& c)
{
    const int32_t n = clamp_value(cur.integer(), 1, kMaxSines);
    if (cur.remaining() < static_cast<size_t>(n))
        return cur.fail("\n-addsin: -addsin n freq1 db1 ph1 ...\n");
    FilterSettings& s = c.settings;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t freq = cur.integer();
        s.addsin_freq[k] = freq < 0 ? 0 : freq;
        s.addsin_db[k] = clamp_value(cur.real(), -192.0, 0.0);
        s.addsin_phase[k] = clamp_value(cur.integer(), 0, 360);
    }
    s.addsin_count = n;
    return true;
}

const OptionRow kVolumeRows[] = {
    {.word = "-vol", .args = {real<&S::vol>(0.0001, 100.0).defaults_to(1.0)}, .usage = "n : volume"},
};
const OptionRow kBalanceRows[] = {
    {.word = "-balance",
     .sets = {set<&S::balance_on, 1>},
     .args = {real<&S::balance_left>(0.0, 100.0), real<&S::balance_right>(0.0, 100.0)},
     .usage = "l r : L*=l R*=r"},
};
const OptionRow kDcOffsetRows[] = {
    {.word = "-ofs",
     .sets = {set<&S::ofs_on, 1>},
     .args = {real<&S::ofs_left>(-kMaxDcOffset, kMaxDcOffset), real<&S::ofs_right>(-kMaxDcOffset, kMaxDcOffset)},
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
const OptionRow kSineRows[] = {
    {.word = "-addsin", .handler = opt_addsin, .handler_words = kListWords,
     .usage = "n freq1 db1 ph1 ... : synthesize sine waves"},
};
const OptionRow kFadeRows[] = {
    {.word = "-fin", .args = {real<&S::fin_sec>(0.1, 10.0)}, .usage = "sec : fade in"},
    {.word = "-fout", .args = {real<&S::fout_sec>(0.1, 10.0)}, .usage = "sec : fade out"},
};

void multiply(double* x, size_t frames, double factor)
{
    for (size_t i = 0; i < frames; ++i)
        x[i] *= factor;
}

// time_to_count(output rate, seconds) frames of the input's block align, limited to the input
// data of the run when that is below 2^32, and to the 32-bit field in any case.
uint32_t fade_bytes(const Config& c, double sec)
{
    if (!(sec > 0.0))
        return 0;
    uint64_t bytes = time_to_count(c.output.sample_rate, sec) * c.input.block_align;
    constexpr uint64_t k32 = uint64_t{1} << 32;
    if (c.total_input_size < k32 && bytes > c.total_input_size)
        bytes = c.total_input_size;
    if (bytes > std::numeric_limits<uint32_t>::max())
        bytes = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(bytes);
}

}  // namespace

const StageFamily kVolumeFamily = {
    .name = "volume",
    .options = kVolumeRows,
    .general_report = report_volume,
};
const StageFamily kBalanceFamily = {
    .name = "balance",
    .options = kBalanceRows,
    .general_report = report_balance,
};
const StageFamily kDcOffsetFamily = {
    .name = "manual DC offset",
    .options = kDcOffsetRows,
    .report = report_dc_offset,
};
const StageFamily kPhaseInversionFamily = {
    .name = "phase inversion",
    .options = kPhaseInversionRows,
    .report = report_phase_inversion,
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
    .reset = auto_dc_offset_reset,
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
    .report = report_lr_mix,
};
const StageFamily kSineFamily = {
    .name = "sine synthesis",
    .options = kSineRows,
    .report = report_sine,
    .reset = sine_reset,
};
const StageFamily kFadeFamily = {
    .name = "fades",
    .options = kFadeRows,
    .derive = derive_fades,
    .report = report_fades,
};

// ---- setup rules ----

void derive_auto_dc_offset(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.autoofs_on) {
        s.ofs_on = 0;
        s.ofs_left = 0.0;
        s.ofs_right = 0.0;
    }
}

void derive_space(Config& c)
{
    FilterSettings& s = c.settings;
    if (s.addspc_head_sec > 0.0 || s.addspc_tail_sec > 0.0) {
        const uint32_t align = c.output.block_align ? c.output.block_align : 1;
        auto bytes = [&](double sec) {
            // at an absurd rate the seconds would not fit the 32-bit count
            const uint64_t whole = time_to_count(c.output.bytes_per_second, sec);
            const uint32_t b = whole >= 4294967295u ? 4294967295u : static_cast<uint32_t>(whole);
            return b / align * align;
        };
        s.addspc_head_bytes = bytes(s.addspc_head_sec);
        s.addspc_tail_bytes = bytes(s.addspc_tail_sec);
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
    s.fin_bytes = fade_bytes(c, s.fin_sec);
    s.fout_bytes = fade_bytes(c, s.fout_sec);
}

void fade_out_switch_off(FilterSettings& s, const char* reason)
{
    if (s.fout_sec > 0.0 && !s.fout_off_reason)
        s.fout_off_reason = reason;
    s.fout_sec = 0.0;
}

// ---- report ----

void report_volume(const Config& c)
{
    if (c.settings.vol != 1.0)
        std::fprintf(stderr, "volume: %lf\n", c.settings.vol);
}

void report_balance(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.balance_on)
        std::fprintf(stderr, "balance: L = %.3lf, R = %.3lf\n", s.balance_left, s.balance_right);
}

Status report_dc_offset(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.ofs_on)
        std::fprintf(stderr, "DC offset: left += %lf right += %lf\n", s.ofs_left, s.ofs_right);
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
    if (s.addspc_head_sec > 0.0 || s.addspc_tail_sec > 0.0)
        std::fprintf(stderr, "add space: %f sec (head), %f sec (tail)\n", s.addspc_head_sec, s.addspc_tail_sec);
    return {};
}

Status report_lr_mix(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.mix_on)
        std::fprintf(stderr, "LR-mixing: L:R = %6.3lf : %6.3lf\n", s.mix_level, 1.0 - s.mix_level);
    return {};
}

Status report_sine(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.addsin_count > 0) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "synthesize sine waves:\n");
        for (int k = 0; k < s.addsin_count; ++k)
            std::fprintf(stderr, "[%2d] %d hz, %lf db, %d degrees\n", k, s.addsin_freq[k], s.addsin_db[k],
                         s.addsin_phase[k]);
    }
    return {};
}

Status report_fades(const Config& c)
{
    const FilterSettings& s = c.settings;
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

// ---- per block ----

void dc_offset_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (!settings.ofs_on)
        return;
    dc_offset_add(buf.ch(0), frames, settings.ofs_left);
    if (channels > 1)
        dc_offset_add(buf.ch(1), frames, settings.ofs_right);
}

void auto_dc_offset_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, const WaveFormat& in)
{
    if (settings.autoofs_on)
        auto_dc_offset(buf, frames, in, settings.autoofs_sec);
}

void balance_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (!settings.balance_on)
        return;
    multiply(buf.ch(0), frames, settings.balance_left);
    if (channels > 1)
        multiply(buf.ch(1), frames, settings.balance_right);
}

void lr_mix_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (!settings.mix_on || channels != 2)
        return;
    double* l = buf.ch(0);
    const double* r = buf.ch(1);
    const double m = settings.mix_level;
    for (size_t i = 0; i < frames; ++i)
        l[i] = m * l[i] + (1.0 - m) * r[i];
}

void sine_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels, uint32_t rate)
{
    if (settings.addsin_count == 0)
        return;
    for (int ch = 0; ch < channels; ++ch)
        sine_add(buf.ch(ch), frames, rate, ch, settings.addsin_count, settings.addsin_freq, settings.addsin_db,
                 settings.addsin_phase);
}

void phase_inversion_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (!settings.phinv_on)
        return;
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch);
        for (size_t i = 0; i < frames; ++i)
            x[i] = -x[i];
    }
}

void volume_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels)
{
    if (settings.vol != 1.0)
        scale_channels(buf, channels, frames, settings.vol);
}

void fade_process(const FilterSettings& settings, ChannelBuffers& buf, size_t frames, int channels,
                  const WaveFormat& in, uint64_t position, uint64_t remaining)
{
    for (int ch = 0; ch < channels; ++ch)
        fade_apply(buf.ch(ch), frames, in, settings.fin_bytes, settings.fout_bytes, position, remaining);
}
