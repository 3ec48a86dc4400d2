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
#include "filters/dot_product.h"
#include "filters/fir_family.h"
#include "filters/iir_family.h"
#include "filters/resampler_family.h"
#include "io/sample_codec.h"
#include "stage/stage_family.h"

namespace {

// Points of the order where the chain itself acts on the block.
enum Mark : int {
    kStage = 0,
    kSplitRule,       // split by time, size or list, when no split was requested yet
    kSplitPoint,      // after a split, the stages before it forget the frames that come again
    kOutputChannels,  // from here on the block has the output's channels
    kTrainingStop,    // a block of the adaptive filter's training ends here
    kMeasuringStop,   // a block of a normaliser's measuring pass ends here
    kOutputFrames,    // the frames to encode are the block's until a stage changes the rate
};

// Entry scaling, to the range -1 .. 1. Division rather than multiplication by the reciprocal:
// (x / f) * f gives back every integer sample exactly, so a conversion without stages copies
// the samples bit for bit.
class EntryScaling final : public Stage {
public:
    explicit EntryScaling(double full_scale) : full_scale_(full_scale) {}
    void process(Block& b) override { divide_channels(b.buf, b.channels, b.frames, full_scale_); }

private:
    double full_scale_;
};

// Exit scaling, to output units; works on the frames to encode.
class ExitScaling final : public Stage {
public:
    explicit ExitScaling(double full_scale) : full_scale_(full_scale) {}
    void process(Block& b) override { scale_channels(b.buf, b.channels, b.out_frames, full_scale_); }

private:
    double full_scale_;
};

const StageFamily kEntryScaling{
    .name = "entry scaling",
    .make = [](const StageSetup& s, std::unique_ptr<Stage>& stage) {
        stage = std::make_unique<EntryScaling>(full_scale(s.config.input));
        return Status{};
    },
};

const StageFamily kExitScaling{
    .name = "exit scaling",
    .make = [](const StageSetup& s, std::unique_ptr<Stage>& stage) {
        stage = std::make_unique<ExitScaling>(full_scale(s.config.output));
        return Status{};
    },
};

// ---- families whose per-block work is still a free function over shared state ----------------

using LegacyProcess = void (*)(const Config& c, Block& b);
using LegacyRewind = void (*)(const Config& c, size_t carried, int channels);
using LegacyDrain = size_t (*)(const Config& c, ChannelBuffers& buf, int channels);
using LegacyOwed = uint64_t (*)(const Config& c);

struct LegacyStep {
    const StageFamily* family;
    LegacyProcess process;
    LegacyRewind rewind = nullptr;
    LegacyDrain drain = nullptr;
    LegacyOwed owed = nullptr;
};

class LegacyStage final : public Stage {
public:
    LegacyStage(const Config& c, const LegacyStep& step) : c_(c), step_(step) {}
    void process(Block& b) override { step_.process(c_, b); }
    void rewind(size_t carried) override
    {
        if (step_.rewind)
            step_.rewind(c_, carried, c_.input.channels);
    }
    size_t drain(ChannelBuffers& buf, int channels) override
    {
        return step_.drain ? step_.drain(c_, buf, channels) : 0;
    }
    uint64_t owed_output() const override { return step_.owed ? step_.owed(c_) : 0; }

private:
    const Config& c_;
    const LegacyStep& step_;
};

// The peak meter runs in every block of every pass (in a peak normaliser's measuring pass it
// is the measurement).
const StageFamily kPeakMeter{.name = "peak meter"};

const LegacyStep kLegacySteps[] = {
    {&kDcOffsetFamily, [](const Config& c, Block& b) { dc_offset_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kAutoDcOffsetFamily,
     [](const Config& c, Block& b) { auto_dc_offset_process(c.settings, b.buf, b.frames, c.input); }},
    {&kNosoundFamily,
     [](const Config& c, Block& b) {
         nosound_fir_process(c.settings, b.buf, b.frames, b.channels);
         // no recorder stop while training
         b.cut = nosound_process(c.settings, b.buf, b.frames, b.split, b.channels,
                                 b.ctx.adp_train_bytes ? 0 : b.ctx.recmate_hwnd);
     },
     [](const Config& c, size_t carried, int channels) { nosound_fir_rewind(c.settings, carried, channels); }},
    {&kBalanceFamily, [](const Config& c, Block& b) { balance_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kMixfileFamily, [](const Config& c, Block& b) { file_mixing_process(c.settings, b.buf, b.frames, &b.failed); }},
    {&kLrMixFamily, [](const Config& c, Block& b) { lr_mix_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kSineFamily,
     [](const Config& c, Block& b) { sine_process(c.settings, b.buf, b.frames, b.channels, c.input.sample_rate); }},
    {&kSubbandGateFamily,
     [](const Config& c, Block& b) { subband_gate_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kAdpFamily, [](const Config& c, Block& b) { adp_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kFirFamily,
     [](const Config& c, Block& b) {
         fir_band_process(c.settings, b.buf, b.frames, b.channels);
         fir_eq_process(c.settings, b.buf, b.frames, b.channels);
     }},
    {&kIirFamily,
     [](const Config& c, Block& b) { iir_butterworth_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kIirEqFamily, [](const Config& c, Block& b) { iir_eq_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kPhaseInversionFamily,
     [](const Config& c, Block& b) { phase_inversion_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kCompressorFamily,
     [](const Config& c, Block& b) {
         compressor_process(c.settings, b.buf, b.frames, b.channels, c.input.sample_rate);
     }},
    {&kVolumeFamily, [](const Config& c, Block& b) { volume_process(c.settings, b.buf, b.frames, b.channels); }},
    {&kFadeFamily,
     [](const Config& c, Block& b) {
         fade_process(c.settings, b.buf, b.frames, b.channels, c.input, b.ctx.position, b.ctx.remaining);
     }},
    {&kNormaliserFamily,
     [](const Config& c, Block& b) {
         normaliser_process(c.settings, b.buf, b.frames, b.channels, c.input.sample_rate, b.ctx.normal_mode,
                            b.ctx.normal_gain);
     }},
    {&kPeakMeter,
     [](const Config&, Block& b) {
         for (int ch = 0; ch < b.channels; ++ch)
             meter_peak_add(b.buf.ch(ch), b.frames, ch);
     }},
    {&kResamplerFamily,
     [](const Config& c, Block& b) { rsmp_process(c.settings, b.buf, b.channels, b.frames, b.out_frames); },
     nullptr,
     [](const Config& c, ChannelBuffers& buf, int channels) {
         return rsmp_drain_process(c.settings, buf, channels, buf.capacity);
     },
     [](const Config& c) { return rsmp_owed_process(c.settings); }},
    {&kDitherFamily,
     [](const Config& c, Block& b) { dither_block_process(c.settings, b.buf, b.out_frames, b.channels); }},
};

const LegacyStep* legacy_step(const StageFamily* family)
{
    for (const LegacyStep& step : kLegacySteps)
        if (step.family == family)
            return &step;
    return nullptr;
}

// ---- the order ------------------------------------------------------------------------------

struct OrderEntry {
    const StageFamily* family = nullptr;  // makes the stage; null for a mark
    Mark mark = kStage;
};

// The one processing order. Stages before the LR mix see the input's channels, stages after it
// the output's; stages after the resampler see the frames to encode.
const OrderEntry kOrder[] = {
    {&kDcOffsetFamily},      // manual DC offset, in input units
    {&kEntryScaling},        // to the range -1 .. 1
    {&kAutoDcOffsetFamily},  // automatic DC offset
    {&kNosoundFamily},       // filter in front of the silence detector, the detector: may cut and split
    {.mark = kSplitRule},
    {.mark = kSplitPoint},
    {&kBalanceFamily},
    {&kMixfileFamily},  // file mixing, counting its own frames
    {&kLrMixFamily},    // LR mix into channel 0
    {.mark = kOutputChannels},
    {&kSineFamily},  // sine synthesis
    {&kSubbandGateFamily},
    {&kAdpFamily},  // adaptive filter
    {.mark = kTrainingStop},
    {&kFirFamily},    // FIR band filter, FIR equaliser
    {&kIirFamily},    // IIR Butterworth filter
    {&kIirEqFamily},  // emphasis, low and high shelf, peaking
    {&kPhaseInversionFamily},
    {&kCompressorFamily},
    {&kVolumeFamily},
    {&kFadeFamily},
    {&kNormaliserFamily},  // measures, or applies the gains and the limiter
    {&kPeakMeter},
    {.mark = kMeasuringStop},
    {.mark = kOutputFrames},
    {&kResamplerFamily},  // sets the frames to encode
    {&kExitScaling},      // to output units
    {&kDitherFamily},     // in output units
};

}  // namespace

Chain::~Chain()
{
    if (!legacy_initialised_)
        return;
    for (const StageFamily* family : chain_order())
        if (family->free && !family->make)
            family->free();
    dot_free();
}

Status Chain::build(size_t block_frames)
{
    legacy_initialised_ = true;
    // families that still keep their state outside a stage object
    for (const StageFamily* family : chain_order()) {
        std::string error;
        if (family->init && !family->make && !family->init(c_, block_frames, error))
            return Status::failure(error);
    }
    // dot-product work areas: twice the block when the resampler doubles it
    dot_choose_path(c_.run.sse2_present);
    dot_alloc(c_.settings.rsmp ? 2 * block_frames : block_frames);

    const StageSetup setup{c_, block_frames};
    for (const OrderEntry& entry : kOrder) {
        Step step;
        step.mark = entry.mark;
        if (entry.family && entry.family->make) {
            if (Status s = entry.family->make(setup, step.stage); !s)
                return s;
            if (!step.stage)
                continue;  // the family does nothing in this run
        } else if (entry.family) {
            step.stage = std::make_unique<LegacyStage>(c_, *legacy_step(entry.family));
        }
        steps_.push_back(std::move(step));
    }
    return Status{};
}

namespace {

// Every legacy family's reset; with `keep_adp_weights` the adaptive filter only forgets its history.
void reset_legacy(bool keep_adp_weights)
{
    for (const StageFamily* family : chain_order()) {
        if (family->make)
            continue;
        if (keep_adp_weights && family == &kAdpFamily)
            adp_clear_history();
        else if (family->reset)
            family->reset();
    }
    meter_reset();
}

}  // namespace

void Chain::reset()
{
    reset_legacy(false);
    for (Step& s : steps_)
        if (s.stage)
            s.stage->reset();
}

void Chain::end_training()
{
    reset_legacy(true);
    for (Step& s : steps_)
        if (s.stage)
            s.stage->end_training();
}

size_t Chain::run_steps(size_t from, Block& b, const SplitState* split_state, bool draining)
{
    const size_t block_in = b.frames;
    size_t consumed = block_in;
    for (size_t i = from; i < steps_.size(); ++i) {
        Step& s = steps_[i];
        switch (s.mark) {
        case kStage:
            s.stage->process(b);
            if (b.failed)
                return consumed;
            break;
        case kSplitRule:
            split_rule(c_, b.ctx, split_state, b.frames, b.split);
            break;
        case kSplitPoint:
            if (b.split) {
                // the loop carries what follows; the stages before this point see it again
                consumed = b.cut + b.frames;
                for (size_t k = 0; k < i; ++k)
                    if (steps_[k].stage)
                        steps_[k].stage->rewind(block_in - consumed);
            }
            break;
        case kOutputChannels:
            b.channels = c_.output.channels;
            break;
        case kTrainingStop:
            if (b.ctx.adp_train_bytes != 0)
                return consumed;
            break;
        case kMeasuringStop:
            if (b.ctx.normal_mode != 0 && b.ctx.normal_mode != 1)
                return consumed;
            break;
        case kOutputFrames:
            if (!draining)
                b.out_frames = b.frames;
            break;
        }
    }
    return consumed;
}

size_t Chain::process(Block& b, const SplitState* split_state)
{
    b.split = false;
    b.cut = 0;
    b.channels = c_.input.channels;
    return run_steps(0, b, split_state, false);
}

size_t Chain::drain(ChannelBuffers& buf, const BlockContext& ctx)
{
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (!steps_[i].stage)
            continue;
        const size_t n = steps_[i].stage->drain(buf, c_.output.channels);
        if (n == 0)
            continue;
        Block b{.buf = buf, .ctx = ctx, .frames = 0, .channels = c_.output.channels, .out_frames = n};
        run_steps(i + 1, b, nullptr, true);
        return n;
    }
    return 0;
}

uint64_t Chain::owed_output() const
{
    uint64_t owed = 0;
    for (const Step& s : steps_)
        if (s.stage)
            owed += s.stage->owed_output();
    return owed;
}
