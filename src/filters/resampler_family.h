// The resampler family: 48000 to 44100 Hz conversion (-rsmp, -rsmp_detail), with its setup
// rule, report section and the stage that converts the output channels, drained at the end of
// a writing pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filters/resampler.h"
#include "stage/stage_family.h"

extern const StageFamily kResamplerFamily;

// Setup rule: the factors up = 147 and down = 160 (the setup phase has already refused any
// input rate but 48000 Hz and set the output rate to 44100 Hz).
void derive_resampler(Config& c);
Status report_resampler(const Config& c);

// The resampler of a run: the last stage that changes the stream's rate, so it sets the
// block's output frames.
class ResamplerStage final : public Stage {
public:
    explicit ResamplerStage(Resampler resampler) : resampler_(std::move(resampler)) {}

    void reset() override { resampler_.reset(); }
    // Takes the block's frames and leaves `out_frames` output frames at the start of each channel.
    void process(Block& b) override;
    // Up to the buffer's capacity of the output frames still owed (computed with silence after
    // the input); 0 once the pass has all of them.
    size_t drain(ChannelBuffers& buf, int channels) override;
    // Outputs still to come whose time lies before the end of the input taken.
    uint64_t owed_output() const override { return resampler_.owed(); }

    const Resampler& resampler() const { return resampler_; }

private:
    Resampler resampler_;
};
