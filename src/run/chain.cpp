#include "run/chain.h"

#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/level_family.h"
#include "dynamics/meter.h"
#include "dynamics/mixfile_family.h"
#include "dynamics/normaliser_family.h"
#include "dynamics/nosound_family.h"
#include "dynamics/subband_gate_family.h"
#include "filters/adaptive_filter.h"
#include "filters/adaptive_filter_family.h"
#include "filters/fir_family.h"
#include "filters/iir_family.h"
#include "filters/resampler_family.h"
#include "io/sample_codec.h"
#include "stage/stage_family.h"

namespace {

// Entry scaling. Division rather than multiplication by the reciprocal: (x / f) * f gives back
// every integer sample exactly, so a conversion without stages copies the samples bit for bit.
void scale_to_unit(ChannelBuffers& buf, int channels, size_t frames, double full_scale)
{
    divide_channels(buf, channels, frames, full_scale);
}

// The peak meter runs in every block of every pass (in a peak normaliser's measuring pass it
// is the measurement).
void update_peak_meter(const ChannelBuffers& buf, size_t frames, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        meter_peak_add(buf.ch(ch), frames, ch);
}

// Steps 28 and 29, for a block and for the resampler's drain alike.
void to_output_units(const Config& c, ChannelBuffers& buf, size_t out_frames)
{
    scale_channels(buf, c.output.channels, out_frames, full_scale(c.output));  // 28 exit scaling
    dither_block_process(c.settings, buf, out_frames, c.output.channels);       // 29 dither, in output units
}

}  // namespace

bool chain_init(const Config& c, size_t block_frames, std::string& error)
{
    for (const StageFamily* family : chain_order())
        if (family->init && !family->init(c, block_frames, error))
            return false;
    return true;
}

namespace {

// Every stage's reset; with `keep_adp_weights` the adaptive filter only forgets its history.
void reset_stages(bool keep_adp_weights)
{
    for (const StageFamily* family : chain_order()) {
        if (keep_adp_weights && family == &kAdpFamily)
            adp_clear_history();
        else if (family->reset)
            family->reset();
    }
    meter_reset();
}

}  // namespace

void chain_reset()
{
    reset_stages(false);
}

void chain_end_training()
{
    reset_stages(true);
}

// One line per step. `in_ch` channels until the LR mix, `out_ch` from there on.
size_t chain_process(const Config& c, ChannelBuffers& buf, size_t& frames, size_t& out_frames, bool& split,
                     const BlockContext& ctx)
{
    const FilterSettings& s = c.settings;
    const int in_ch = c.input.channels;
    const int out_ch = c.output.channels;
    split = false;

    dc_offset_process(s, buf, frames, in_ch);                        // 1 manual DC offset, input units
    scale_to_unit(buf, in_ch, frames, full_scale(c.input));          // 2 entry scaling
    auto_dc_offset_process(s, buf, frames, c.input);                 // 3 automatic DC offset
    const size_t block_in = frames;
    nosound_fir_process(s, buf, frames, in_ch);                      // 4 filter in front of the silence detector
    // 5 silence detector: may cut, set `split` and lower `frames`; no recorder stop while training
    const size_t cut = nosound_process(s, buf, frames, split, in_ch, ctx.adp_train_bytes ? 0 : ctx.recmate_hwnd);
    split_rule(c, ctx, frames, split);                               // 6 split rule, when no split was requested yet
    const size_t consumed = split ? cut + frames : block_in;         // 7 split point: the loop carries what follows
    if (split)                                                       //   the carried frames are filtered again
        nosound_fir_rewind(s, block_in - consumed, in_ch);
    balance_process(s, buf, frames, in_ch);                          // 8 balance
    file_mixing_process(s, buf, frames, ctx.failed);                 // 9 file mixing, counting its own frames
    lr_mix_process(s, buf, frames, in_ch);                           // 10 LR mix into channel 0
    sine_process(s, buf, frames, out_ch, c.input.sample_rate);       // 11 sine synthesis
    subband_gate_process(s, buf, frames, out_ch);                    // 12 subband noise gate
    adp_process(s, buf, frames, out_ch);                             // 13 adaptive filter
    if (ctx.adp_train_bytes != 0)                                    // 14 stop: a training block ends here
        return consumed;
    fir_band_process(s, buf, frames, out_ch);                        // 15 FIR band filter
    fir_eq_process(s, buf, frames, out_ch);                          // 16 FIR equaliser
    iir_butterworth_process(s, buf, frames, out_ch);                 // 17 IIR Butterworth filter
    iir_eq_process(s, buf, frames, out_ch);                          // 18 emphasis, low/high shelf, peaking
    phase_inversion_process(s, buf, frames, out_ch);                 // 19 phase inversion
    compressor_process(s, buf, frames, out_ch, c.input.sample_rate);  // 20 compressor
    volume_process(s, buf, frames, out_ch);                          // 21 volume
    fade_process(s, buf, frames, out_ch, c.input, ctx.position, ctx.remaining);  // 22 fades
    // 23 normaliser: measure (modes 3, 4) or apply the gains and the limiter (mode 1)
    normaliser_process(s, buf, frames, out_ch, c.input.sample_rate, ctx.normal_mode, ctx.normal_gain);
    update_peak_meter(buf, frames, out_ch);                          // 24 peak meter
    if (ctx.normal_mode != 0 && ctx.normal_mode != 1)                // 25 stop: a measuring pass ends here
        return consumed;
    out_frames = frames;                                             // 26
    rsmp_process(s, buf, out_ch, frames, out_frames);                // 27 resampler: sets out_frames
    to_output_units(c, buf, out_frames);                             // 28 exit scaling, 29 dither
    return consumed;
}

size_t chain_drain(const Config& c, ChannelBuffers& buf)
{
    const size_t out_frames = rsmp_drain_process(c.settings, buf, c.output.channels, buf.capacity);
    to_output_units(c, buf, out_frames);
    return out_frames;
}

uint64_t chain_owed_output(const Config& c)
{
    return rsmp_owed_process(c.settings);
}

void chain_free()
{
    for (const StageFamily* family : chain_order())
        if (family->free)
            family->free();
}
