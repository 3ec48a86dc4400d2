#include "run/chain.h"

#include "dynamics/meter.h"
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

bool chain_init(const Config&, size_t, std::string&)
{
    return true;
}

void chain_reset()
{
    meter_reset();
}

void chain_process(const Config& c, ChannelBuffers& buf, size_t& frames, size_t& out_frames, bool& split,
                   const BlockContext& ctx)
{
    const int in_ch = c.input.channels;
    const int out_ch = c.output.channels;
    split = false;

    // entry scaling to plus or minus 1.0
    unscale(buf, in_ch, frames, full_scale(c.input));

    if (ctx.adp_train_bytes != 0)
        return;

    // peak meter over the output channels
    for (int ch = 0; ch < out_ch; ++ch)
        meter_peak_add(buf.ch(ch), frames, ch);

    if (ctx.normal_mode != 0 && ctx.normal_mode != 1)
        return;

    out_frames = frames;

    // exit scaling to the output's full scale
    scale(buf, out_ch, out_frames, full_scale(c.output));
}

void chain_free() {}
