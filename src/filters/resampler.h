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
    // frames into `out`: builds the branch table, allocates the histories, starts a pass.
    // Fails with the complete message for a length, rate or channel count it cannot run, or
    // when the memory is missing.
    static Status create(const ResamplerDesign& d, size_t block_frames, int channels, Resampler& out);

    // Start of a pass: silence before the input, no input or output counted.
    void reset();
    // Takes `count` input frames from x[c][0 ..] and writes the outputs whose newest input
    // sample is in to x[c][0 ..]; returns their number (at most count, possibly 0). The
    // channels run on the threads of `pool` (null: on the calling thread), with the same results.
    size_t run(double* const* x, size_t count, WorkerPool* pool = nullptr);
    // End of the stream: writes up to `capacity` further outputs, computed with zeros after the
    // input, until floor(inputs x U / D) outputs have come out in the pass; returns their
    // number (0 once complete).
    size_t drain(double* const* x, size_t capacity);
    // Outputs whose time lies before the end of the input taken in this pass (those k with
    // k / out_rate < inputs / in_rate, ceil(inputs x U / D) of them) that have not come out yet.
    uint64_t owed() const;

    int channels() const { return static_cast<int>(hist_.size()); }
    uint32_t branch_length() const { return n_; }  // n, taps per branch before the padding
    uint64_t output_count() const { return cur_.outputs; }  // outputs produced in this pass

private:
    // Where the stream stands; the same for every channel, whatever their samples.
    struct Cursor {
        size_t fill = 0;      // valid samples in the history
        uint64_t base = 0;    // padded position of the first sample of the history
        uint64_t inputs = 0;  // input frames taken in this pass
        uint64_t outputs = 0; // output frames given in this pass
        uint64_t next_q = 0;  // newest input sample of the next output
        uint32_t next_r = 0;  // its branch
    };
    // Outputs are handed to the dot-product engine 4 x up at a time, ordered by branch: outputs
    // k, k + up, k + 2 up and k + 3 up use the same branch, which is then read once for them.
    struct Schedule {
        std::vector<const double*> seq_coef, job_coef;
        std::vector<size_t> seq_start, job_start, job_out;
        // per channel: the history and the output of the current call
        std::vector<const double*> windows;
        std::vector<double*> outs;
    };
    // The channels c0 .. c1 - 1, moving `cur` along: run, append, produce and compact.
    size_t run_channels(double* const* x, size_t count, int c0, int c1, Cursor& cur, Schedule& s);
    void append(double* const* src, size_t from, size_t n, int c0, int c1, Cursor& cur);
    size_t produce(double* const* y, size_t at, size_t limit, int c0, int c1, Cursor& cur, Schedule& s);
    void compact(int c0, int c1, Cursor& cur);

    uint32_t taps_ = 0, up_ = 0, down_ = 0;
    uint32_t n_ = 0;                // taps per branch
    size_t width_ = 0;              // branch length with its leading zeros
    std::vector<double> table_store_;
    const double* table_ = nullptr;  // up branches of width doubles, on a 64-byte boundary
    size_t hist_cap_ = 0;           // samples each history holds
    size_t piece_ = 0;              // input frames appended at a time
    std::vector<std::vector<double>> hist_;  // linear history per channel
    Cursor cur_;
    // One schedule and cursor per channel when the channels run on threads of their own; the
    // first schedule also serves the channels run together.
    std::vector<Schedule> schedules_;
    std::vector<Cursor> cursors_;
    std::vector<size_t> given_;
};
