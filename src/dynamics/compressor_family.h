// The compressor (-comp) and the limiter after the normaliser (-normal_comp): options and report
// lines of both, and the compressor's stage (the normaliser's stage owns the limiter).
#pragma once

#include "dynamics/compressor.h"
#include "stage/stage_family.h"

extern const StageFamily kCompressorFamily;

// The message when the window of the compressor or of the limiter finds no memory.
extern const char* const kCompressorMemoryMessage;

// Report section of the compressor (when it is on).
Status report_compressor(const Config& c);
// "limiter after normalizer:" and the limiter's parameters, printed by the block loop.
void report_limiter(const FilterSettings& settings);

// The limiter's parameters.
CompParams limiter_params(const FilterSettings& settings);

// The compressor of a run with -comp, over the output channels.
class CompressorStage : public Stage {
public:
    // `follower`: the channel that takes the gain without driving it (-1: none).
    CompressorStage(const CompParams& params, int channels, double rate, int follower = -1);
    void reset() override { comp_.reset(); }
    void process(Block& b) override;

private:
    CompParams params_;
    double rate_;
    Compressor comp_;
};
