#include "dynamics/level_options.h"

#include <cstdio>
#include <limits>

bool opt_ofs(OptionCursor& cur, Config& c)
{
    c.fs.ofs_on = 1;
    c.fs.ofs_left = cur.real();
    c.fs.ofs_right = cur.real();
    return true;
}

bool opt_autoofs(OptionCursor& cur, Config& c)
{
    c.fs.autoofs_on = 1;
    int32_t sec = cur.integer();
    c.fs.autoofs_sec = sec < 5 ? 5 : sec;
    return true;
}

bool opt_balance(OptionCursor& cur, Config& c)
{
    c.fs.balance_on = 1;
    c.fs.balance_left = clamp_value(cur.real(), 0.0, 100.0);
    c.fs.balance_right = clamp_value(cur.real(), 0.0, 100.0);
    return true;
}

bool opt_mix(OptionCursor& cur, Config& c)
{
    c.fs.mix_on = 1;
    c.fs.mix_level = clamp_value(cur.real(), 0.0, 1.0);
    return true;
}

bool opt_addsin(OptionCursor& cur, Config& c)
{
    const int32_t n = clamp_value(cur.integer(), 1, kMaxSines);
    if (cur.remaining() < static_cast<size_t>(n)) {
        std::fprintf(stderr, "\n-addsin: -addsin n freq1 db1 ph1 ...\n");
        return false;
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t freq = cur.integer();
        c.fs.addsin_freq[k] = freq < 0 ? 0 : freq;
        c.fs.addsin_db[k] = clamp_value(cur.real(), -192.0, 0.0);
        c.fs.addsin_phase[k] = clamp_value(cur.integer(), 0, 360);
    }
    c.fs.addsin_count = n;
    return true;
}

bool opt_vol(OptionCursor& cur, Config& c)
{
    c.fs.vol = clamp_value(cur.real(), 0.0001, 100.0);
    return true;
}

bool opt_fin(OptionCursor& cur, Config& c)
{
    c.fs.fin_sec = clamp_value(cur.real(), 0.1, 10.0);
    return true;
}

bool opt_fout(OptionCursor& cur, Config& c)
{
    c.fs.fout_sec = clamp_value(cur.real(), 0.1, 10.0);
    return true;
}

bool opt_shift(OptionCursor& cur, Config& c)
{
    const double msec = cur.real();
    c.fs.shift_msec = msec < 0.0 ? 0.0 : msec;
    return true;
}

bool opt_addspc(OptionCursor& cur, Config& c)
{
    c.fs.addspc_head_sec = clamp_value(cur.real(), 0.0, 5.0);
    c.fs.addspc_tail_sec = clamp_value(cur.real(), 0.0, 5.0);
    return true;
}

bool report_dc_offset(Config& c)
{
    // the automatic offset replaces the manual one (see report_auto_dc_offset)
    if (c.fs.ofs_on && !c.fs.autoofs_on)
        std::fprintf(stderr, "DC offset: left += %lf right += %lf\n", c.fs.ofs_left, c.fs.ofs_right);
    return true;
}

bool report_phase_inversion(Config& c)
{
    if (c.fs.phinv_on)
        std::fprintf(stderr, "invert phase:\n");
    return true;
}

bool report_shift(Config& c)
{
    if (c.fs.shift_msec != 0.0)
        std::fprintf(stderr, "shift output: %.2lf msec\n", c.fs.shift_msec);
    return true;
}

bool report_auto_dc_offset(Config& c)
{
    if (c.fs.autoofs_on) {
        c.fs.ofs_on = 0;
        c.fs.ofs_left = 0.0;
        c.fs.ofs_right = 0.0;
        std::fprintf(stderr, "Auto DC offset: %d sec\n", c.fs.autoofs_sec);
    }
    return true;
}

bool report_space(Config& c)
{
    if (c.fs.addspc_head_sec > 0.0 || c.fs.addspc_tail_sec > 0.0)
        std::fprintf(stderr, "add space: %f sec (head), %f sec (tail)\n", c.fs.addspc_head_sec,
                     c.fs.addspc_tail_sec);
    return true;
}

bool report_lr_mix(Config& c)
{
    if (c.fs.mix_on)
        std::fprintf(stderr, "LR-mixing: L:R = %6.3lf : %6.3lf\n", c.fs.mix_level, 1.0 - c.fs.mix_level);
    return true;
}

bool report_sine(Config& c)
{
    if (c.fs.addsin_count > 0) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "synthesize sine waves:\n");
        for (int k = 0; k < c.fs.addsin_count; ++k)
            std::fprintf(stderr, "[%2d] %d hz, %lf db, %d degrees\n", k, c.fs.addsin_freq[k], c.fs.addsin_db[k],
                         c.fs.addsin_phase[k]);
    }
    return true;
}

namespace {

// trunc(output rate x seconds) frames of the input's block align, limited to the input data
// of the run when that is below 2^32, and to the 32-bit field in any case.
uint32_t fade_bytes(const Config& c, double sec)
{
    if (!(sec > 0.0))
        return 0;
    const double frames = static_cast<double>(c.output.sample_rate) * sec;
    uint64_t bytes = static_cast<uint64_t>(frames) * c.input.block_align;
    constexpr uint64_t k32 = uint64_t{1} << 32;
    if (c.total_input_size < k32 && bytes > c.total_input_size)
        bytes = c.total_input_size;
    if (bytes > std::numeric_limits<uint32_t>::max())
        bytes = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(bytes);
}

}  // namespace

bool report_fades(Config& c)
{
    // the end of an output file cannot be foreseen when silence detection or splitting is on
    if (c.fs.nosound_mode != 0 || c.fs.split_active)
        c.fs.fout_sec = 0.0;
    c.fs.fin_bytes = fade_bytes(c, c.fs.fin_sec);
    c.fs.fout_bytes = fade_bytes(c, c.fs.fout_sec);

    if (c.fs.fin_sec > 0.0 || c.fs.fout_sec > 0.0) {
        std::fprintf(stderr, "\n");
        if (c.fs.fin_sec > 0.0)
            std::fprintf(stderr, "fade in: %lf sec\n", c.fs.fin_sec);
        if (c.fs.fout_sec > 0.0)
            std::fprintf(stderr, "fade out: %lf sec\n", c.fs.fout_sec);
    }
    return true;
}
