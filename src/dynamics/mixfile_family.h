// File mixing (-mixfile): option, report section and the mixing stage.
#pragma once

#include "dynamics/mixfile.h"
#include "stage/stage_family.h"

extern const StageFamily kMixfileFamily;

// File mixing into the input's channels. A failed read of the mixed file (its message is out)
// sets `Block::failed`.
class MixFileStage : public Stage {
public:
    MixFileStage(MixFile file, double level_in, double level_mix);
    void reset() override { file_.seek(); }
    void process(Block& b) override;
    // After the run: the line about a mixed file that ended before its data chunk did.
    void print_shortfall() const { file_.print_shortfall(); }

private:
    MixFile file_;
    double level_in_, level_mix_;
};
