// True peak as a converter will meet it: each channel upsampled 32 times by a linear-phase
// interpolator whose passband reaches 0.9995 of the Nyquist frequency (a half-band stage to
// twice the rate, convolved by FFT, then a short polyphase stage to 32 times the rate), within
// 0.01 dB of the ideal band-limited reconstruction on programme. The scanner
// streams planar blocks of any length and gives
//   - the largest magnitude of each channel's reconstruction over the whole signal, and
//   - a per-frame envelope for a limiter: for each input frame the largest magnitude of the
//     reconstruction near that frame, over all channels, after a fixed delay.
// The filters depend on the rate only through the Nyquist frequency, so one scanner serves any
// rate; its delay in frames is the same at every rate (95 ms at 48 kHz).
//
// Reconstruction points: the 32 points of frame f lie at t = f + (k - 16) / 32 input frames,
// k = 0 .. 31 (k = 16 is sample f itself), so the frames' points tile the time axis: frame f
// covers f - 1/2 <= t < f + 1/2, and the envelope values of all frames hold every point.
#pragma once

#include <cstddef>
#include <vector>

#include "filters/fft.h"
#include "filters/fft_convolution.h"

class TruePeakScanner {
public:
    // Points per input frame.
    static constexpr int kOversampling = 32;
    // The envelope's delay in input frames (see process()).
    static constexpr size_t kDelay = 4578;

    // A scanner of `channels` channels (at least 1). Throws std::bad_alloc when memory or the
    // FFT plans are missing.
    explicit TruePeakScanner(int channels);
    TruePeakScanner(const TruePeakScanner&) = delete;
    TruePeakScanner& operator=(const TruePeakScanner&) = delete;

    int channels() const { return static_cast<int>(channels_.size()); }
    size_t delay() const { return kDelay; }
    // Frames the interpolator runs at a time: feeding whole blocks of this size costs least.
    size_t block_frames() const { return block_frames_; }

    // Feeds `frames` frames: x[c][0 .. frames - 1] for each channel c. With `envelope`, writes
    // `frames` envelope values: envelope[j] is the value of input frame F - delay() + j, where F
    // is the number of frames fed since the reset before this call. The value of frame f is the
    // largest magnitude, over the channels, of the reconstruction at the 32 points of frame f
    // (f - 1/2 <= t < f + 1/2). The first delay() values after a reset are those of frames
    // -delay() .. -1, before the signal (the interpolator's pre-ringing of its start). Does not
    // allocate. Each call with `envelope` runs the interpolator's transform at least once, whose
    // cost is the same for any block up to block_frames(): long blocks cost least a frame.
    // Without `envelope` (only the peaks wanted) the frames may wait until a block of the
    // interpolator's is full or flush() runs; feed a scanner either way throughout.
    void process(const double* const* x, size_t frames, double* envelope = nullptr);
    // The end of the signal: runs the interpolator on delay() frames of silence. With
    // `envelope`, writes the delay() values of the last frames (F - delay() .. F - 1). Feed
    // nothing more before a reset().
    void flush(double* envelope = nullptr);
    // Forgets the signal: back to the state after construction.
    void reset();

    // The largest magnitude of channel `ch`'s reconstruction over the frames run so far (frames
    // 0 .. F - 1 once flush() ran), linear; 0 for silence.
    double peak(int ch) const { return channels_[static_cast<size_t>(ch)].peak; }
    // The largest over the channels, linear.
    double peak() const;
    // peak() in dBTP: -infinity for silence.
    double peak_db() const;

private:
    // The peak reading (process() without an envelope) in steps: put() fills the interpolator's
    // block, convolve() runs its transform once the block is full (or at the end), scan() reads
    // the peak of a range of a convolved block's frames. The two last blocks convolved stay
    // readable.
    struct Block {
        int area;      // the area that holds the block's points
        size_t frames;
        size_t first;  // frames out before it (the first delay() are before the signal)
    };
    // Frames the block takes before it is full.
    size_t room() const { return block_frames_ - pending_; }
    // Puts `frames` (at most room()) frames x[c][at .. at + frames - 1] of each channel c (x
    // null: silence) into the block.
    void put(const double* const* x, size_t frames, size_t at = 0);
    // Runs the interpolator's transform on the frames put into the block.
    Block convolve();
    // The larger of `floor` and the largest magnitude of channel `ch`'s reconstruction over the
    // block's frames from .. to - 1 (after the signal's start); only the points of the frames
    // whose coarse points come near the larger of `floor` and the peak found so far are
    // computed in full.
    double scan(const Block& b, int ch, size_t from, size_t to, double floor) const;
    struct Channel {
        std::vector<double> stuffed;  // the half-band stage's window: history, then the block zero-stuffed
        // the polyphase stage's windows at twice the rate, history then a block, the blocks
        // taking turns
        std::vector<double> twice[2];
        double peak = 0.0;
    };
    // Puts `frames` frames of `x` (null: silence) zero-stuffed into the channel's window, `at`
    // frames into the block.
    static void stuff(Channel& c, const double* x, size_t at, size_t frames);
    // Keeps in `envelope` the larger of its value and the magnitudes of each frame of channel
    // `ch` in block `b` (`first`: sets it), and counts them into the channel's peak.
    void envelope_channel(const Block& b, size_t ch, double* envelope, bool first);
    // Runs the frames put into the block: the envelope, or without `envelope` the peaks.
    void run_pending(double* envelope);

    std::vector<Channel> channels_;
    std::vector<double> half_band_;  // the half-band taps at twice the rate
    std::vector<double> phases_;     // the polyphase stage: a frame's 32 points from 12 samples, a row each
    std::vector<double> coarse_;     // every fourth of them for four frames at a time
    // bounds the coarse points of four frames by the largest magnitude of their samples
    double coarse_bound_ = 0.0;
    std::vector<double> block_env_;  // one block's envelope
    FftConvolution convolution_;
    size_t block_frames_ = 0;  // frames per block
    size_t fed_ = 0;           // frames fed since the reset (the silence of flush() not counted)
    size_t out_ = 0;           // envelope values out since the reset
    size_t pending_ = 0;       // frames put into the block that have not run
    int area_ = 0;             // the area of the last block convolved
    size_t area_frames_ = 0;   // and its frames
};
