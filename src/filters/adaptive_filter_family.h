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
    explicit AdaptiveFilterStage(AdaptiveFilter filter) : filter_(std::move(filter)) {}

    // A new pass starts from an untrained filter.
    void reset() override;
    // The trained weights stay, the history of the training input goes.
    void end_training() override;
    void process(Block& b) override;

    // The weights after the run, for the characteristics and the pictures.
    const AdaptiveFilter& filter() const { return filter_; }

private:
    AdaptiveFilter filter_;
};
