// The peak meter: a step of every block of the writing pass (a measuring pass ends before it, at
// the normaliser, which meters its own peaks). The run reads its peaks for the progress display
// and the final peak line.
#pragma once

#include "dynamics/meter.h"
#include "stage/stage_family.h"

extern const StageFamily kPeakMeterFamily;

class PeakMeterStage : public Stage {
public:
    explicit PeakMeterStage(int channels) : meter_(channels) {}
    void reset() override { meter_.reset(); }
    void process(Block& b) override
    {
        for (int ch = 0; ch < b.channels; ++ch)
            meter_.add_peak(b.buf.ch(ch), b.frames, ch);
    }
    const Meter& meter() const { return meter_; }

private:
    Meter meter_;
};
