// The look-ahead true-peak limiter after the loudness normaliser's gain: it reads the linked
// envelope of the signal's true peak, plans the gain that keeps it at or below the ceiling
// (GainCurve: the reduction is reached by the frame of the peak, smoothly, and released slowly)
// and applies it to the signal delayed by the look-ahead. The limiter hands the frames on late
// by its delay and gives the last of them in its drain, so the output frame k is the input frame
// k and the output has the input's length. Where it needs no reduction, the gain is exactly 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dynamics/gain_curve.h"
#include "dynamics/true_peak.h"
#include "stage/channel_buffers.h"
#include "stage/worker_pool.h"

// Attack of the limiter in frames at `rate` Hz: its look-ahead, 2 x attack - 1 frames, is at
// least 2 ms.
size_t limiter_attack(double rate);
// Release time constant in ms for a programme whose true peak stands `crest_db` above its
// integrated loudness: 50 ms for speech-like material (20 dB and more), 200 ms for dense
// material (10 dB and less), geometric in between.
double limiter_release_ms(double crest_db);

class TruePeakLimiter {
public:
    // For `channels` channels at `rate` Hz, in blocks of up to `block_frames` frames, keeping the
    // envelope at or below `ceiling` (linear) with a release of `release_ms`. Throws
    // std::bad_alloc when its arrays find no memory.
    TruePeakLimiter(int channels, double rate, size_t block_frames, double ceiling, double release_ms);
    // A new ceiling and release for the next pass; `idle` when the plan found nothing to reduce:
    // the frames are only delayed.
    void set(double ceiling, double release_ms, bool idle = false);
    void reset();
    // Limits the first `frames` frames in place and returns how many frames the buffers now
    // hold: the frames fed so far less the look-ahead, minus those handed on before. The
    // channels' envelopes are read on the threads of `pool` (null: the calling thread).
    size_t process(ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool = nullptr);
    // End of the input: up to `capacity` of the frames still held, computed with silence after
    // the input; 0 when none are left.
    size_t drain(ChannelBuffers& buf, size_t capacity, int channels);
    // Frames between input and output: the envelope's delay and the look-ahead.
    size_t delay() const { return delay_; }
    size_t look_ahead() const { return curve_.delay(); }
    // Input frames fed and not yet handed on.
    uint64_t held() const { return input_ - out_; }
    // Frames handed on, and the largest reduction and the frames reduced by more than 0.01 dB
    // among them.
    uint64_t frames_out() const { return out_; }
    double largest_reduction_db() const;
    uint64_t frames_reduced() const { return reduced_; }

private:
    // Runs `frames` frames of the buffers from `at` on through the delay and the gain; returns
    // the frames handed on, written from `at` on.
    size_t run(ChannelBuffers& buf, size_t at, size_t frames, int channels, WorkerPool* pool);

    std::vector<std::unique_ptr<TruePeakScanner>> scanner_;  // one per channel, for the threads
    int channels_;
    GainCurve curve_;
    double ceiling_;
    double rate_;
    size_t delay_;               // frames between input and output
    size_t block_frames_;
    std::vector<std::vector<double>> env_;  // one block of each channel's envelope, then the gains
    bool idle_ = false;
    std::vector<std::vector<double>> ring_;  // the delay line, a power of two per channel
    size_t mask_ = 0;
    uint64_t fed_ = 0;           // frames through the delay line, the drain's silence among them
    uint64_t input_ = 0;         // input frames fed
    uint64_t out_ = 0;           // frames handed on
    double least_gain_ = 1.0;
    uint64_t reduced_ = 0;
};
