// The peak, average and RMS normalisers: options, the stage that measures and applies, and the
// lines the block loop prints around the measuring pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "dynamics/compressor.h"
#include "dynamics/loudness.h"
#include "dynamics/meter.h"
#include "stage/stage_family.h"

extern const StageFamily kNormaliserFamily;

// The stage of a normalised run, by the pass type of the block: 3 and 4 add the channels to the
// sums of magnitudes or squares, 5 feeds them to the loudness meter; 1 multiplies each channel by its gain and then runs the
// limiter after the average and RMS normalisers (after the loudness normaliser with -normal_comp); 0 and 2 do nothing here (the peak normaliser
// reads the peak meter).
class NormaliserStage : public Stage {
public:
    // Throws std::bad_alloc when the limiter's window finds no memory. `loudness` is the meter
    // of the loudness normaliser (null for the others).
    NormaliserStage(const FilterSettings& settings, int channels, double rate,
                    std::unique_ptr<LoudnessMeter> loudness = nullptr);
    void reset() override;
    void process(Block& b) override;
    // The sums of the measuring pass.
    const Meter& sums() const { return sums_; }
    // The loudness meter of the loudness normaliser's measuring pass, null for the others.
    LoudnessMeter* loudness() { return loudness_.get(); }

private:
    Meter sums_;
    std::unique_ptr<LoudnessMeter> loudness_;
    std::optional<Compressor> limiter_;
    CompParams limiter_params_;
    double rate_;
};

// A setup rule that rules out two passes switches the normaliser off; `reason` (a lasting
// text) is kept for the report when a normaliser was on and no earlier rule switched it off.
void normaliser_switch_off(FilterSettings& settings, const char* reason);
// Before the first pass of a normalised run: an empty line and the normaliser's target; an
// empty line and the reason when a setup rule switched it off.
void normaliser_report(const FilterSettings& settings);
// After the measuring pass over `consumed` input bytes, from the peaks of the peak meter and the
// normaliser's sums: the gains and their lines, then the lines of the limiter where one follows.
void normaliser_measured(const FilterSettings& settings, double gain[2], uint64_t consumed, const WaveFormat& in,
                         const Meter& peaks, NormaliserStage& stage);
