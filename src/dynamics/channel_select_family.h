// Channel selection (-channels "5,6,1,2"): the input's channels kept and ordered by number, ahead
// of every other stage.
#pragma once

#include <memory>
#include <vector>

#include "stage/stage_family.h"

extern const StageFamily kChannelSelectFamily;

// The stream `f` after the selection of `list` (channel numbers from 1): its channels, and the
// speaker positions of the chosen channels where they stay in the layout's order (none where
// they change it). Refuses a number the stream lacks, or one named twice.
Status channel_select_format(const std::vector<int>& list, StreamFormat& f);

// Copies the chosen channels, in their order, into the block's spare buffer.
class ChannelSelectStage final : public Stage {
public:
    explicit ChannelSelectStage(std::vector<int> list) : list_(std::move(list)) {}
    bool writes_spare() const override { return true; }
    void process(Block& b) override;

private:
    std::vector<int> list_;  // input channel indices from 0
};
