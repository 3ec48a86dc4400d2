// The silence detection family: -headcutting, -nosound, -nosound_detail, -nosound_detail2,
// -nosound_stop and -nosound_fir, their setup rule and report section, the detector's life
// cycle with the FIR filter in front of it (FIR instance 2), and its per-block calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dynamics/nosound.h"
#include "filters/fir_runtime.h"

#include "stage/channel_buffers.h"
#include "stage/stage_family.h"

extern const StageFamily kNosoundFamily;

// Setup rule: without a detector mode, or with a type that is no filter, the FIR in front is
// off; band edges in the wrong order are repaired; the normaliser is switched off.
void derive_nosound(Config& c);
Status report_nosound(const Config& c);

// The taps of the filter in front of the detector (none when it is off).
std::vector<double> nosound_fir_taps(const Config& c);

// On the input channels: the FIR filter in front of the detector (when it is on), then the
// detector (see SilenceDetector::detect), which reports through the block's `frames`, `cut`,
// `split` and `stop_recorder` (with the recording program's process id, -recmate).
class NosoundStage final : public Stage {
public:
    NosoundStage(FirFilter fir, SilenceDetector detector, uint32_t recorder = 0)
        : fir_(std::move(fir)), detector_(std::move(detector)), recorder_(recorder)
    {
    }
    void reset() override;
    void process(Block& b) override;
    // After a split (the detector's or another): the filter forgets the last `carried` inputs,
    // which come again in the next block, and the detector starts afresh for the next file.
    void rewind(size_t carried) override;
    // The filter in front; null when off.
    const FirFilter* fir() const { return fir_.length() != 0 ? &fir_ : nullptr; }
    const SilenceDetector& detector() const { return detector_; }

private:
    FirFilter fir_;
    SilenceDetector detector_;
    uint32_t recorder_;  // process id of the recording program to stop, 0 for none
};
