#include "run/chain.h"

#include "dynamics/auto_dc_offset.h"
#include "dynamics/dc_offset.h"
#include "dynamics/fade.h"
#include "dynamics/meter.h"
#include "dynamics/sine.h"
#include "filters/dot_product.h"
#include "filters/fir_eq.h"
#include "filters/fir_runtime.h"
#include "io/sample_codec.h"

namespace {

void scale(ChannelBuffers& buf, int channels, size_t frames, double factor)
{
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch);
        for (size_t i = 0; i < frames; ++i)
            x[i] *= factor;
    }
}

// Division rather than multiplication by the reciprocal: (x / f) * f gives back every
// integer sample exactly, so a conversion without stages copies the samples bit for bit.
void unscale(ChannelBuffers& buf, int channels, size_t frames, double divisor)
{
    for (int ch = 0; ch < channels; ++ch) {
        double* x = buf.ch(ch);
        for (size_t i = 0; i < frames; ++i)
            x[i] /= divisor;
    }
}

}  // namespace

bool chain_init(const Config& c, size_t block_frames, std::string&)
{
    const FilterSettings& fs = c.fs;
    const double rate = c.input.sample_rate;
    const int out_ch = c.output.channels;

    // FIR band filter
    if (fs.fir_type != 0)
        for (int ch = 0; ch < out_ch; ++ch)
            fir_init(fs.fir_type, fs.fir_length, rate, fs.fir_db, fs.fir_freq1, fs.fir_freq2, block_frames,
                     kFirUseBand, ch);
    // FIR equaliser
    if (fs.fir_eq)
        for (int ch = 0; ch < out_ch; ++ch)
            fir_eq_init(fs.fir_eq_length, fs.fir_eq_bands, rate, fs.fir_eq_db, fs.fir_eq_level, fs.fir_eq_q,
                        block_frames, kFirUseEq, ch);

    // dot-product work areas
    dot_choose_path(c.run.sse2_present);
    dot_alloc(fs.rsmp ? 2 * block_frames : block_frames);
    return true;
}

void chain_reset()
{
    auto_dc_offset_reset();
    fir_reset_all();
    meter_reset();
    sine_reset();
}

void chain_process(const Config& c, ChannelBuffers& buf, size_t& frames, size_t& out_frames, bool& split,
                   const BlockContext& ctx)
{
    const FilterSettings& fs = c.fs;
    const int in_ch = c.input.channels;
    const int out_ch = c.output.channels;
    split = false;

    // manual DC offset, in input sample units before the scaling
    if (fs.ofs_on) {
        dc_offset_add(buf.ch(0), frames, fs.ofs_left);
        if (in_ch > 1)
            dc_offset_add(buf.ch(1), frames, fs.ofs_right);
    }

    // entry scaling to plus or minus 1.0
    unscale(buf, in_ch, frames, full_scale(c.input));

    if (fs.autoofs_on)
        auto_dc_offset(buf, frames, c.input, fs.autoofs_sec);

    // balance
    if (fs.balance_on) {
        double* l = buf.ch(0);
        for (size_t i = 0; i < frames; ++i)
            l[i] *= fs.balance_left;
        if (in_ch > 1) {
            double* r = buf.ch(1);
            for (size_t i = 0; i < frames; ++i)
                r[i] *= fs.balance_right;
        }
    }

    // LR mix into channel 0; channel 1 is no longer output
    if (fs.mix_on && in_ch == 2) {
        double* l = buf.ch(0);
        const double* r = buf.ch(1);
        const double m = fs.mix_level;
        for (size_t i = 0; i < frames; ++i)
            l[i] = m * l[i] + (1.0 - m) * r[i];
    }

    // sine synthesis
    if (fs.addsin_count != 0)
        for (int ch = 0; ch < out_ch; ++ch)
            sine_add(buf.ch(ch), frames, c.input.sample_rate, ch, fs.addsin_count, fs.addsin_freq, fs.addsin_db,
                     fs.addsin_phase);

    if (ctx.adp_train_bytes != 0)
        return;

    // FIR band filter, then the FIR equaliser
    if (fs.fir_type != 0)
        for (int ch = 0; ch < out_ch; ++ch)
            fir_run(buf.ch(ch), frames, kFirUseBand, ch);
    if (fs.fir_eq)
        for (int ch = 0; ch < out_ch; ++ch)
            fir_run(buf.ch(ch), frames, kFirUseEq, ch);

    // phase inversion
    if (fs.phinv_on)
        for (int ch = 0; ch < out_ch; ++ch) {
            double* x = buf.ch(ch);
            for (size_t i = 0; i < frames; ++i)
                x[i] = -x[i];
        }

    // volume
    if (fs.vol != 1.0)
        scale(buf, out_ch, frames, fs.vol);

    // fades: every block, the stage decides by the position what to change
    for (int ch = 0; ch < out_ch; ++ch)
        fade_apply(buf.ch(ch), frames, c.input, fs.fin_bytes, fs.fout_bytes, ctx.position, ctx.remaining);

    // peak meter over the output channels
    for (int ch = 0; ch < out_ch; ++ch)
        meter_peak_add(buf.ch(ch), frames, ch);

    if (ctx.normal_mode != 0 && ctx.normal_mode != 1)
        return;

    out_frames = frames;

    // exit scaling to the output's full scale
    scale(buf, out_ch, out_frames, full_scale(c.output));
}

void chain_free()
{
    dot_free();
    fir_free_all();
}
