// The loudness normaliser's plan for its true-peak limiter. The measuring pass keeps, per block
// of about a millisecond, the largest value of the limiter's envelope and the K-weighted energy
// (BS.1770 pre-filter and high-pass, channels weighted 1). From that record the plan simulates
// the limiter block by block for a candidate gain and computes the gated loudness (400 ms blocks
// every 100 ms, -70 LUFS and -10 LU gates) with and without it: the difference is what the
// limiter takes of the loudness. The gain is then found by bisection so that the measured
// loudness plus the gain less that difference reaches the target, unless the limiter would need
// more than its limit of reduction; then the gain stops where the largest reduction is the limit.
// The record's memory is bounded: past kMaxRecordBlocks blocks (or where it finds no more
// memory) its blocks are merged in pairs; a plan that finds no memory for its simulation keeps
// the gain that does not make up for the loss.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dynamics/true_peak.h"
#include "stage/channel_buffers.h"
#include "stage/worker_pool.h"

constexpr size_t kMaxRecordBlocks = size_t{1} << 22;

class LimiterRecord {
public:
    // For `channels` channels at `rate` Hz in blocks of up to `block_frames` frames, room
    // reserved for about `expected_frames` frames, at most `max_blocks` blocks kept; throws
    // std::bad_alloc when the scanners, the arrays or the reserve find no memory.
    LimiterRecord(int channels, double rate, size_t block_frames, uint64_t expected_frames,
                  size_t max_blocks = kMaxRecordBlocks);
    void reset();
    // Feeds the first `frames` frames of the buffers' `channels` channels, full scale 1.0: each
    // channel's share on the threads of `pool` (null: the calling thread), together with
    // `also` (called once there, may be null), then the channels gathered.
    void add(const ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool, void (*also)(void*) = nullptr,
             void* also_context = nullptr);
    // End of the input: the last, partial block counts.
    void finish();

    double rate() const { return rate_; }
    uint64_t frames() const { return frames_; }
    size_t block_frames() const { return block_; }
    const std::vector<float>& peaks() const { return peak_.blocks; }
    const std::vector<float>& energies() const { return energy_.blocks; }
    // The envelope's largest value in dB, -infinity for silence.
    double peak_db() const;

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
    // Blocks of one value per frame, gathered by their largest value or by their sum.
    struct Blocks {
        std::vector<float> blocks;
        double open = 0.0;     // the open block's value so far
        size_t in_open = 0;    // its frames
        bool sums = false;
        void add(double v) { open = sums ? open + v : (v > open ? v : open); }
        void close();
        // Blocks twice as long: pairs merged, an odd last one opens the next.
        void merge_pairs(size_t old_block);
    };
    // Counts `frames` frames into `b` (their values already added to its open block).
    void count(Blocks& b, size_t frames);
    // The envelope of `n` values: into the peak blocks, those before the signal dropped.
    void take_envelope(const double* env, size_t n);
    // Channel ch's share of a block: its envelope and its K-weighted squares.
    void run_channel(int ch, const double* x, size_t frames);

    double rate_;
    size_t block_;                    // frames per block
    size_t max_blocks_;
    int channels_;
    size_t max_block_;
    std::vector<std::unique_ptr<TruePeakScanner>> scanner_;  // one per channel, for the threads
    Biquad shelf_, highpass_;
    std::vector<std::array<double, 4>> state_;  // the two sections' states per channel
    std::vector<std::vector<double>> env_;  // one block of each channel's envelope, then the largest
    std::vector<std::vector<double>> square_;  // and of its K-weighted squares, then their sum
    Blocks peak_, energy_;            // the envelope runs behind the energies by its delay
    uint64_t skip_ = 0;               // envelope values still to drop (its delay)
    uint64_t frames_ = 0;             // frames fed
    bool finished_ = false;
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
