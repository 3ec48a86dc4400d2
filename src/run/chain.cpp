#include "run/chain.h"

#include "dynamics/channel_select_family.h"
#include "dynamics/compressor_family.h"
#include "dynamics/dither_family.h"
#include "dynamics/downmix_family.h"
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
#include "io/sample_format_family.h"
#include "run/recorder_stop.h"
#include "stage/stage_family.h"

namespace {

// Points of the order where the chain itself acts on the block.
enum Mark : int {
    kStage = 0,
    kSplitRule,   // split by time, size or list, when no split was requested yet
    kSplitPoint,  // after a split, the stages before it forget the frames that come again
};

// ---- the order ------------------------------------------------------------------------------

struct OrderEntry {
    const StageFamily* family = nullptr;  // makes the stage; null for a mark
    Mark mark = kStage;
};

// The one processing order. Each family says what its stage makes of the stream's format
// (StageFamily::format): the LR mix its channels, the resampler and the rate converter its
// rate, the exit scaling the output's samples. A block of a training or measuring pass ends
// after the stage that needs it.
const OrderEntry kOrder[] = {
    {&kChannelSelectFamily},  // -channels: the input's channels kept and ordered
    {&kDcOffsetFamily},      // manual DC offset, in input units
    {&kEntryScalingFamily},  // to the range -1 .. 1
    {&kAutoDcOffsetFamily},  // automatic DC offset
    {&kNosoundFamily},       // filter in front of the silence detector, the detector: may cut and split
    {.mark = kSplitRule},
    {.mark = kSplitPoint},
    {&kBalanceFamily},
    {&kMixfileFamily},  // file mixing, counting its own frames
    {&kLrMixFamily},    // LR mix into channel 0: one channel from here on
    {&kDownmixFamily},  // -downmix to mono, stereo or 5.1
    {&kSineFamily},     // sine synthesis
    {&kSubbandGateFamily},
    {&kAdpFamily},      // adaptive filter: its training pass ends here
    {&kFirFamily},      // FIR band filter, FIR equaliser
    {&kIirFamily},      // IIR Butterworth filter
    {&kIirEqFamily},    // emphasis, low and high shelf, peaking
    {&kPhaseInversionFamily},
    {&kCompressorFamily},
    {&kVolumeFamily},
    {&kFadeFamily},
    {&kNormaliserFamily},   // measures (its measuring pass ends here), or applies the gains and the limiter
    {&kPeakMeterFamily},
    {&kResamplerFamily},    // 48000 Hz to 44100 Hz
    {&kRateFamily},         // to the rate of -rate
    {&kExitScalingFamily},  // to output units, in the output's sample format
    {&kDitherFamily},       // in output units
};

}  // namespace

Status output_format(const Config& c, StreamFormat& format)
{
    format = stream_format_of(c.input);
    for (const OrderEntry& entry : kOrder)
        if (entry.family && entry.family->format)
            if (Status s = entry.family->format(c, format); !s)
                return s;
    return {};
}

Chain::~Chain()
{
    // the recorder stops still being sent go out before the run ends
    recmate_wait();
}

Status Chain::build(size_t block_frames, uint32_t dither_seed)
{
    StreamFormat format = stream_format_of(c_.input);
    for (const OrderEntry& entry : kOrder) {
        Step step;
        step.mark = entry.mark;
        step.in = format;
        if (entry.family) {
            StreamFormat out = format;
            if (entry.family->format)
                if (Status s = entry.family->format(c_, out); !s)
                    return s;
            if (Status s = entry.family->make(StageSetup{c_, block_frames, dither_seed, format}, step.stage); !s)
                return s;
            if (!step.stage)
                continue;  // the family does nothing in this run
            format = out;
            step.spare = step.stage->writes_spare();
            step.stops = step.stage->pass_needed();
        }
        step.out = format;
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

bool Chain::needs(Pass pass) const
{
    for (const Step& s : steps_)
        if (s.stage && s.stops == pass)
            return true;
    return false;
}

uint64_t Chain::training_frames() const
{
    for (const Step& s : steps_)
        if (s.stage && s.stops == Pass::training)
            return s.stage->training_frames();
    return 0;
}

void Chain::end_pass(Pass pass, uint64_t frames)
{
    for (Step& s : steps_) {
        if (!s.stage)
            continue;
        if (s.stops == pass)
            s.stage->end_pass(pass, frames);
        else if (pass == Pass::training)
            s.stage->reset();
    }
}

size_t Chain::run_steps(size_t from, Block& b, const SplitState* split_state)
{
    const size_t block_in = b.frames;
    size_t consumed = block_in;
    bool taken = false;  // b.taken is set
    for (size_t i = from; i < steps_.size(); ++i) {
        Step& s = steps_[i];
        switch (s.mark) {
        case kStage:
            if (!taken && s.out.rate != s.in.rate) {
                b.taken = b.frames + b.held_back;
                taken = true;
            }
            s.stage->process(b);
            if (s.spare)
                std::swap(b.buf, b.spare);  // the vectors change hands, nothing is copied
            b.channels = s.out.channels;
            if (b.stop_recorder != 0) {
                const uint32_t recorder = b.stop_recorder;
                b.stop_recorder = 0;
                // no recorder stop while training
                if (b.ctx.pass != Pass::training)
                    recmate_stop(recorder);
            }
            if (b.failed)
                return consumed;
            if (s.stops != Pass::writing && s.stops == b.ctx.pass) {
                b.taken = b.frames + b.held_back;
                return consumed;
            }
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
        }
    }
    if (!taken)
        b.taken = b.frames + b.held_back;
    return consumed;
}

size_t Chain::process(Block& b, const SplitState* split_state)
{
    b.split = false;
    b.cut = 0;
    b.held_back = 0;
    b.channels = c_.input.channels;
    b.pool = &pool_;
    return run_steps(0, b, split_state);
}

size_t Chain::drain(ChannelBuffers& buf, ChannelBuffers& spare, const BlockContext& ctx)
{
    for (size_t i = 0; i < steps_.size(); ++i) {
        const Step& s = steps_[i];
        if (!s.stage)
            continue;
        for (;;) {
            const size_t n = s.stage->drain(buf, s.out.channels);
            if (n == 0)
                break;
            // the frames go on through the stages after it as a block; one that changes the
            // rate may keep them (a resampler's history) for its own drain
            Block b{.buf = buf, .spare = spare, .ctx = ctx, .frames = n, .channels = s.out.channels, .pool = &pool_};
            run_steps(i + 1, b, nullptr);
            if (b.frames != 0)
                return b.frames;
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
