#include "run/chain.h"

#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/level_family.h"
#include "dynamics/meter_family.h"
#include "dynamics/mixfile_family.h"
#include "dynamics/normaliser_family.h"
#include "dynamics/nosound_family.h"
#include "dynamics/subband_gate_family.h"
#include "filters/adaptive_filter_family.h"
#include "filters/fir_family.h"
#include "filters/iir_family.h"
#include "filters/rate_family.h"
#include "filters/resampler_family.h"
#include "io/sample_codec.h"
#include "run/recorder_stop.h"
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

// ---- the order ------------------------------------------------------------------------------

struct OrderEntry {
    const StageFamily* family = nullptr;  // makes the stage; null for a mark
    Mark mark = kStage;
};

// The one processing order. Stages before the LR mix see the input's channels, stages after it
// the output's; stages after the resampler and the rate converter see the frames to encode.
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
    {&kPeakMeterFamily},
    {.mark = kMeasuringStop},
    {.mark = kOutputFrames},
    {&kResamplerFamily},  // sets the frames to encode
    {&kRateFamily},       // sets the frames to encode
    {&kExitScaling},      // to output units
    {&kDitherFamily},     // in output units
};

}  // namespace

Chain::~Chain()
{
    // the recorder stops still being sent go out before the run ends
    recmate_wait();
}

Status Chain::build(size_t block_frames, uint32_t dither_seed)
{

    const StageSetup setup{c_, block_frames, dither_seed};
    for (const OrderEntry& entry : kOrder) {
        Step step;
        step.mark = entry.mark;
        if (entry.family) {
            if (Status s = entry.family->make(setup, step.stage); !s)
                return s;
            if (!step.stage)
                continue;  // the family does nothing in this run
        }
        steps_.push_back(std::move(step));
    }
    return Status{};
}

void Chain::reset()
{
    for (Step& s : steps_)
        if (s.stage)
            s.stage->reset();
}

void Chain::end_training()
{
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
            if (b.stop_recorder) {
                b.stop_recorder = false;
                // no recorder stop while training
                if (b.ctx.adp_train_bytes == 0)
                    recmate_stop(b.ctx.recmate_hwnd);
            }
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
    b.held_back = 0;
    b.channels = c_.input.channels;
    b.pool = &pool_;
    return run_steps(0, b, split_state, false);
}

size_t Chain::drain(ChannelBuffers& buf, const BlockContext& ctx)
{
    bool before_output_frames = true;
    for (size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].mark == kOutputFrames)
            before_output_frames = false;
        if (!steps_[i].stage)
            continue;
        for (;;) {
            const size_t n = steps_[i].stage->drain(buf, c_.output.channels);
            if (n == 0)
                break;
            if (!before_output_frames) {
                Block b{.buf = buf, .ctx = ctx, .frames = 0, .channels = c_.output.channels, .out_frames = n,
                        .pool = &pool_};
                run_steps(i + 1, b, nullptr, true);
                return n;
            }
            // frames of the stream before the rate changes: they go on as a block of input
            // frames, and a stage after them may keep them (a resampler's history) for its own
            // drain
            Block b{.buf = buf, .ctx = ctx, .frames = n, .channels = c_.output.channels, .pool = &pool_};
            run_steps(i + 1, b, nullptr, false);
            if (b.out_frames != 0)
                return b.out_frames;
        }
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
