// The loudness normaliser's plan for its true-peak limiter. The measuring pass keeps, per block
// of about a millisecond, the largest value of the limiter's envelope and the K-weighted energy
// (BS.1770 pre-filter and high-pass, channels weighted 1). From that record the plan simulates
// the limiter block by block for a candidate gain and computes the gated loudness (400 ms blocks
// every 100 ms, -70 LUFS and -10 LU gates) with and without it: the difference is what the
// limiter takes of the loudness. The gain is then found by bisection so that the measured
// loudness plus the gain less that difference reaches the target, unless the limiter would need
// more than its limit of reduction; then the gain stops where the largest reduction is the limit.
// The record's memory is bounded: past kMaxRecordBlocks its blocks are merged in pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dynamics/peak_envelope.h"
#include "stage/channel_buffers.h"

constexpr size_t kMaxRecordBlocks = size_t{1} << 22;

class LimiterRecord {
public:
    // For `channels` channels at `rate` Hz, room reserved for about `expected_frames` frames;
    // throws std::bad_alloc when the filters' state or the reserve find no memory.
    LimiterRecord(int channels, double rate, uint64_t expected_frames);
    void reset();
    // Feeds the first `frames` frames of the buffers' `channels` channels, full scale 1.0.
    void add(const ChannelBuffers& buf, size_t frames, int channels);
    // End of the input: the last, partial block counts.
    void finish();

    double rate() const { return rate_; }
    size_t block_frames() const { return block_; }
    const std::vector<float>& peaks() const { return peak_; }
    const std::vector<float>& energies() const { return energy_; }
    // The envelope's largest value in dB, -infinity for silence.
    double peak_db() const;

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    void close_block();
    void merge_pairs();

    double rate_;
    int channels_;
    size_t block_;                    // frames per block
    PeakEnvelope envelope_;
    Biquad shelf_, highpass_;
    double state_[kMaxChannels][4] = {};  // the two sections' states per channel
    std::vector<double> env_;         // one block of the envelope
    std::vector<float> peak_, energy_;
    size_t in_block_ = 0;             // frames of the open block
    double block_peak_ = 0.0, block_energy_ = 0.0;
    uint64_t skip_ = 0;               // envelope values still to drop (its delay)
};

struct LimiterPlan {
    double gain_db = 0.0;            // the normaliser's gain
    double reduction_db = 0.0;       // the limiter's largest reduction
    double touched = 0.0;            // the share of the programme it reduces by more than 0.01 dB
    double loss_lu = 0.0;            // the loudness it takes
    double release_ms = 0.0;
    bool limit_binds = false;        // the gain stops at the limit of reduction
    double out_lufs = 0.0;           // the output's predicted loudness and true peak
    double out_peak_db = 0.0;
};

// The plan for the measured loudness `lufs` (finite) and the record: `target` LUFS, the
// envelope kept at or below `ceiling_db`, at most `limit_db` of reduction.
LimiterPlan plan_limiter(const LimiterRecord& record, double lufs, double target, double ceiling_db, double limit_db);
