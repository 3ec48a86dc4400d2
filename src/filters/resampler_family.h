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

// Setup rule: the factors up = 147 and down = 160 (the family's format has already refused
// any input rate but rsmp_in_rate, 48000 Hz, and made the output's rsmp_out_rate, 44100 Hz).
void derive_resampler(Config& c);
Status report_resampler(const Config& c);

// The resampler of a run: from the block's buffer into its spare one.
class ResamplerStage final : public Stage {
public:
    explicit ResamplerStage(Resampler resampler) : resampler_(std::move(resampler)) {}

    void reset() override { resampler_.reset(); }
    bool writes_spare() const override { return true; }
    // Takes the block's frames and writes the output frames that are ready into the spare buffer.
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
