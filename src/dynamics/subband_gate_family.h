// The subband noise gate family: the -ngate_sb option, its report section and the stage that
// gates the output channels.
#pragma once

#include <memory>

#include "dynamics/subband_gate.h"
#include "stage/stage_family.h"

extern const StageFamily kSubbandGateFamily;

Status report_subband_gate(const Config& c);

// The subband noise gate of a run, over the output channels.
class SubbandGateStage final : public Stage {
public:
    explicit SubbandGateStage(SubbandGate gate) : gate_(std::move(gate)) {}

    void reset() override { gate_.reset(); }
    void process(Block& b) override { gate_.process(b.buf, b.frames, b.channels, b.pool); }

private:
    SubbandGate gate_;
};
