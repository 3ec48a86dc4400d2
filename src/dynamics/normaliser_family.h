// The peak, average and RMS normalisers: options, the stage that measures and applies, and the
// lines the block loop prints around the measuring pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dynamics/compressor.h"
#include "dynamics/limiter_plan.h"
#include "dynamics/loudness.h"
#include "dynamics/meter.h"
#include "dynamics/true_peak_limiter.h"
#include "stage/stage_family.h"

extern const StageFamily kNormaliserFamily;

// The stage of a normalised run, which needs a measuring pass. There the peak, average and RMS
// normalisers meter the channels' peaks, and the average and RMS ones add them to the sums of
// magnitudes or squares; the loudness normaliser feeds them to the loudness meter. The end of
// the measuring pass gives the gains. In the writing pass each channel is multiplied by its gain,
// then the limiter runs after the average and RMS normalisers (after the loudness normaliser
// with -normal_comp). The loudness normaliser's true-peak limiter (unless -normal_linear or
// -normal_comp) follows its gain: the measuring pass also records what its plan needs, and the
// writing pass hands the frames on late by the limiter's look-ahead and the last of them in the
// drain.
class NormaliserStage : public Stage {
public:
    // Throws std::bad_alloc when the limiter's window or record finds no memory. `loudness` is
    // the meter of the loudness normaliser (null for the others); the true-peak limiter runs in
    // blocks of up to `block_frames` frames and drains in blocks of up to `drain_frames`, and its
    // record keeps room for `expected_frames`.
    NormaliserStage(const FilterSettings& settings, int channels, double rate,
                    std::unique_ptr<LoudnessMeter> loudness = nullptr, size_t block_frames = 0,
                    uint64_t expected_frames = 0, size_t drain_frames = 0);
    void reset() override;
    void process(Block& b) override;
    size_t drain(ChannelBuffers& buf, int channels) override;
    Pass pass_needed() const override { return Pass::measuring; }
    // After the measuring pass over `frames` input frames: the gains and their lines, then the
    // lines of the limiter where one follows.
    void end_pass(Pass pass, uint64_t frames) override;
    // The speaker positions of more than two channels: the LFE follows the linked gain and the
    // limiter's without driving them.
    void set_layout(uint32_t mask);
    uint64_t owed_output() const override { return true_peak_ ? true_peak_->held() : 0; }
    // The peaks and sums of the measuring pass.
    const Meter& sums() const { return sums_; }
    // The gain of channel `ch` in the writing pass (1 until a measuring pass ended).
    double gain(int ch) const { return gain_[static_cast<size_t>(ch)]; }
    // The loudness meter of the loudness normaliser's measuring pass, null for the others.
    LoudnessMeter* loudness() { return loudness_.get(); }
    // The true-peak limiter's record and the limiter, null when none runs.
    LimiterRecord* record() { return record_.get(); }
    TruePeakLimiter* true_peak_limiter() { return true_peak_.get(); }

private:
    FilterSettings settings_;  // the normaliser's own among them
    Meter sums_;
    std::vector<double> gain_;  // one per channel, two at least (the report names two)
    std::unique_ptr<LoudnessMeter> loudness_;
    std::optional<Compressor> limiter_;
    int follower_ = -1;
    CompParams limiter_params_;
    double rate_;
    std::unique_ptr<LimiterRecord> record_;
    std::unique_ptr<TruePeakLimiter> true_peak_;
    size_t drain_frames_;
};

// The loudness normaliser runs its true-peak limiter: neither -normal_linear nor -normal_comp.
bool normal_true_peak_limits(const FilterSettings& settings);

// A setup rule that rules out two passes switches the normaliser off; `reason` (a lasting
// text) is kept for the report when a normaliser was on and no earlier rule switched it off.
void normaliser_switch_off(FilterSettings& settings, const char* reason);
// Before the first pass of a normalised run: an empty line and the normaliser's target; an
// empty line and the reason when a setup rule switched it off.
void normaliser_report(const FilterSettings& settings);
