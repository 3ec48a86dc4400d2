// The adaptive filter family: the options -adp and -adp_detail, the report section with the
// odd-length check, and the stage that runs the predictor (adaptive_filter) on the output
// channels.
#pragma once

#include <memory>

#include "filters/adaptive_filter.h"
#include "stage/stage_family.h"

extern const StageFamily kAdpFamily;

// Report section; an even length prints its message and fails (only when the filter is on).
Status report_adp(const Config& c);

// The adaptive filter of a run, on each output channel.
class AdaptiveFilterStage final : public Stage {
public:
    // `train_frames`: input frames of the training pass, none when 0.
    AdaptiveFilterStage(AdaptiveFilter filter, bool trains, uint64_t train_frames)
        : filter_(std::move(filter)), trains_(trains), train_frames_(train_frames)
    {
    }

    // A new pass starts from an untrained filter.
    void reset() override;
    void process(Block& b) override;
    // The training pass over the input's first seconds (-adp_detail's train), when there is one.
    Pass pass_needed() const override { return trains_ ? Pass::training : Pass::writing; }
    uint64_t training_frames() const override { return train_frames_; }
    // The end of the training: the trained weights stay, the history of the training input goes.
    void end_pass(Pass pass, uint64_t frames) override;

    // The weights after the run, for the characteristics and the pictures.
    const AdaptiveFilter& filter() const { return filter_; }

private:
    AdaptiveFilter filter_;
    bool trains_;
    uint64_t train_frames_;
};
