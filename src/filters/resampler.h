// Rational polyphase resampler (48000 to 44100 Hz: up 147, down 160).
//
// The input, zero-stuffed to in_rate x U and filtered by one long Kaiser low-pass prototype h,
// is taken every D high-rate steps. Output k is the filtered signal at high-rate time
// D k + (taps - 1) / 2, so the prototype's delay is compensated: zeros stand before the input,
// and the drain feeds zeros after it. Only the branch an output needs is evaluated: branch r
// holds U h[r + U j] for j < n = ceil(taps / U), stored reversed and led by zeros up to a
// multiple of the dot-product engine's vector width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stage/status.h"
#include "stage/worker_pool.h"

// Up- and down-sampling factors for in_rate -> out_rate, reduced to lowest terms; false when
// either rate is 0.
bool rsmp_factors(uint32_t in_rate, uint32_t out_rate, uint32_t& up, uint32_t& down);

// Designs the prototype low-pass (taps long, at in_rate x up) into h; returns false when a rate
// or the length is 0. The characteristics file shows this filter.
bool rsmp_design_chr(uint32_t in_rate, uint32_t out_rate, uint32_t freq, double db, uint32_t taps,
                     std::vector<double>& h, uint32_t& up);

// What a resampler is made from.
struct ResamplerDesign {
    uint32_t in_rate = 0;
    uint32_t freq = 0;   // cut-off of the prototype, Hz
    double db = 0.0;     // stop-band attenuation of the prototype
    uint32_t taps = 0;   // prototype length
    uint32_t up = 0;
    uint32_t down = 0;
};

class Resampler {
public:
    // A resampler without channels: it takes no input and gives no output.
    Resampler() = default;
    // Move-only: the table pointer points into the table's own storage.
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&&) = default;
    Resampler& operator=(Resampler&&) = default;

    // Makes the resampler of `channels` channels for blocks of up to `block_frames` input
    // frames into `out`, whose outputs may be shared among up to `threads` threads: builds the
    // branch table, allocates the histories, starts a pass. Fails with the complete message for
    // a length, rate or channel count it cannot run, or when the memory is missing.
    static Status create(const ResamplerDesign& d, size_t block_frames, int channels, Resampler& out,
                         int threads = 1);

    // Start of a pass: silence before the input, no input or output counted.
    void reset();
    // Takes `count` input frames from in[c][0 ..] and writes the outputs whose newest input
    // sample is in to out[c][0 ..] (which may be `in`); returns their number (at most count,
    // possibly 0). The outputs are shared among the threads of `pool` (null: the calling
    // thread) when there are enough of them, with the same results.
    size_t run(const double* const* in, size_t count, double* const* out, WorkerPool* pool = nullptr);
    // End of the stream: writes up to `capacity` further outputs, computed with zeros after the
    // input, until floor(inputs x U / D) outputs have come out in the pass; returns their
    // number (0 once complete).
    size_t drain(double* const* x, size_t capacity);
    // Outputs whose time lies before the end of the input taken in this pass (those k with
    // k / out_rate < inputs / in_rate, ceil(inputs x U / D) of them) that have not come out yet.
    uint64_t owed() const;

    int channels() const { return static_cast<int>(hist_.size()); }
    uint32_t branch_length() const { return n_; }  // n, taps per branch before the padding
    uint64_t output_count() const { return outputs_; }  // outputs produced in this pass

private:
    // Outputs are handed to the dot-product engine 4 x up at a time, ordered by branch: outputs
    // k, k + up, k + 2 up and k + 3 up use the same branch, which is then read once for them.
    // Each thread that computes outputs has a schedule of its own.
    struct Schedule {
        std::vector<const double*> seq_coef, job_coef;
        std::vector<size_t> seq_start, job_start, job_out;
        // per channel: the history and the output of the current group
        std::vector<const double*> windows;
        std::vector<double*> outs;
    };

    void append(const double* const* src, size_t from, size_t n);
    size_t produce(double* const* y, size_t at, size_t limit, WorkerPool* pool);
    // Outputs first .. first + count - 1 of those produce() computes (first a multiple of the
    // group), into y[c][at + first ..].
    void compute(double* const* y, size_t at, size_t first, size_t count, Schedule& s) const;
    void compact();

    uint32_t taps_ = 0, up_ = 0, down_ = 0;
    uint32_t n_ = 0;                // taps per branch
    size_t width_ = 0;              // branch length with its leading zeros
    std::vector<double> table_store_;
    const double* table_ = nullptr;  // up branches of width doubles, on a 64-byte boundary
    size_t hist_cap_ = 0;           // samples each history holds
    size_t piece_ = 0;              // input frames appended at a time on one thread
    size_t shared_piece_ = 0;       // the same when the outputs are shared among threads
    std::vector<std::vector<double>> hist_;  // linear history per channel
    size_t fill_ = 0;               // valid samples in the history
    uint64_t base_ = 0;             // padded position of the first sample of the history
    uint64_t inputs_ = 0;           // input frames taken in this pass
    uint64_t outputs_ = 0;          // output frames given in this pass
    uint64_t next_q_ = 0;           // newest input sample of the next output
    uint32_t next_r_ = 0;           // its branch
    std::vector<Schedule> schedules_;
};
