#include "dynamics/meter_family.h"

#include <memory>

const StageFamily kPeakMeterFamily = {
    .name = "peak meter",
    .make = [](const StageSetup& setup, std::unique_ptr<Stage>& stage) {
        stage = std::make_unique<PeakMeterStage>(setup.in.channels);
        return Status{};
    },
};
