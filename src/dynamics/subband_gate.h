// Subband noise gate: each output channel is split into 32 subbands by the polyphase analysis
// filter bank of MPEG-1 audio, every subband is gated on its own, and the synthesis bank joins
// them again. The gain of a subband is linked across the channels (the smallest gain wins).
//
// The stage is a stream: samples that do not fill a granule of 32 wait inside it, and each
// granule's output leaves while the next granule comes in. The output is the input delayed by
// 512 samples, whatever the block sizes; the last 512 samples stay in the stage.
#pragma once

#include <cstddef>
#include <vector>

#include "dynamics/subband_windows.h"
#include "stage/channel_buffers.h"
#include "stage/padded_array.h"
#include "stage/worker_pool.h"

constexpr int kSubbands = 32;

class SubbandGate {
public:
    // The gate of `channels` channels (at least 1) at `threshold_db` (dB re full scale 1.0),
    // every gain 0.
    SubbandGate(int channels, double threshold_db);

    // Start of a pass: every gain 0, filter banks and waiting samples cleared.
    void reset();
    // Processes `frames` frames of the first `channels` channels of `buf` in place (no more
    // channels than the gate has); the filter banks of the channels run on the threads of
    // `pool` (null: on the calling thread), with the same results.
    void process(ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool = nullptr);

    int channels() const { return static_cast<int>(ch_.size()); }
    // Of more than two channels, channel `ch` (the LFE; -1: none) takes the linked gains but
    // does not open or close them.
    void set_follower(int ch) { follower_ = ch; }
    // Holds every subband open (gain 1, no gating) so the filter banks run alone.
    void hold_open(bool on) { hold_open_ = on; }
    // The current gain of subband k of channel ch (0 when there is none).
    double gain(int ch, int k) const;

private:
    static constexpr int kGranule = 32;  // samples per granule and subbands
    static constexpr int kInRing = 512;  // input history
    static constexpr int kVRing = 1024;  // synthesis history: 16 vectors of 64
    // Granules taken at a time: every channel's analysis, then the gains, then every channel's
    // synthesis.
    static constexpr int kPieceGranules = 1024;

    // On lines of its own: the channels may run on different threads.
    struct alignas(128) Channel {
        double in[2 * kInRing];     // input history, newest first, stored twice
        double v[kVRing];           // synthesis vectors
        double gain[kGranule];      // gain per subband
        double wait[kGranule];      // input samples waiting for their granule
        double ready[kGranule];     // output of the last granule, leaving now
    };

    // One granule of the analysis bank into the input history h (2 x 512, the layout of
    // Channel::in) at position r.
    void analyse(double* h, int r, const double* x, double* s) const;
    // One granule of the synthesis bank: its vector into v (the layout of Channel::v) at q,
    // then its outputs.
    void synthesise(double* v, int q, const double* s, double* out) const;
    void make_vector(const double* s, double* vq) const;
    void window_outputs(const double* v, int q, double* out) const;
    // The granules that `n` samples at x complete on channel ch: into the subband samples of
    // the piece, from the current granule on.
    void analyse_piece(int ch, const double* x, size_t n);
    // The gains of the piece's `granules` granules, linked across the channels.
    void gate_piece(int channels, int granules);
    // The outputs of the same `n` samples into x: the ready samples, and each granule's
    // synthesis as it completes.
    void synthesise_piece(int ch, double* x, size_t n);

    // The same pieces shared in time among the threads of `pool`: each channel's granules in
    // runs, every run with histories of its own primed from the 15 granules before it (all the
    // banks look back on), so that each granule sees the very samples it sees in one go.
    // Each run at least kRunGranules granules (some 100 us of work in a bank), so for pieces of
    // at least two runs: measured on stereo, runs of 256 granules (four to a piece) made the
    // gate slower than runs of 512, as a thread woken for less costs about as much as it saves.
    static constexpr int kRunGranules = 512;
    void analyse_shared(int channels, ChannelBuffers& buf, size_t at, size_t n, int granules, WorkerPool& pool);
    void synthesise_shared(int channels, ChannelBuffers& buf, size_t at, size_t n, int granules, WorkerPool& pool);
    // Runs of granules per channel for a shared piece.
    int runs_for(int channels, int granules, const WorkerPool& pool) const;
    // Input sample t of channel ch counted from the piece's first sample (t < 0: before it,
    // down to -512 - 32: the waiting samples, then the history).
    double input(int ch, const double* x, long t) const;
    // A thread's histories for a run.
    struct alignas(64) Histories {
        double in[2 * kInRing];
        double v[kVRing];
    };
    std::vector<Channel> ch_;
    int follower_ = -1;
    // Subband samples of the piece's granules per channel: granule g of channel ch at
    // sub_[ch][g * 32].
    std::vector<PaddedArray> sub_;
    std::vector<Histories> histories_;  // one per thread of a shared piece
    double threshold_ = 1.0;  // linear, compared with the magnitude of every subband sample
    int in_pos_ = 0;          // position of the newest input sample, multiple of 32
    int v_pos_ = 0;           // position of the next synthesis vector, multiple of 64
    int fill_ = 0;            // samples of the current granule received so far
    bool hold_open_ = false;
    // The matrices of both banks folded by their symmetries to 32 x 32:
    // fold[b][k] = cos((2k + 1) b pi / 64), and its transpose.
    std::vector<double> fold_, fold_t_;
    // The analysis window turned by one: entry t weighs the sample t steps old.
    std::vector<double> analysis_window_;
};
