// Downmix (-downmix mono|stereo|5.1): a larger layout mixed to a smaller one with the
// coefficients of ITU-R BS.775 (centre and surrounds at -3 dB, the LFE dropped; the back
// channels of 7.1 fold in with the surrounds), after the LR mix's place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stage/stage_family.h"

extern const StageFamily kDownmixFamily;

struct DownmixMatrix {
    int in_channels = 0;
    int out_channels = 0;
    uint32_t out_layout = 0;
    std::vector<double> gain;  // [out * in_channels + in]
};

// The matrix from the stream `in` to the layout of `to` channels (1, 2 or 6). Refuses a target
// larger than the input, an input without speaker positions and channels that have no place.
Status downmix_matrix(int to, const StreamFormat& in, DownmixMatrix& matrix);

// Each output channel the sum of the input channels times their gains, into the spare buffer.
class DownmixStage final : public Stage {
public:
    explicit DownmixStage(DownmixMatrix matrix) : m_(std::move(matrix)) {}
    bool writes_spare() const override { return true; }
    void process(Block& b) override;

private:
    DownmixMatrix m_;
};
