// Loudness after ITU-R BS.1770 and EBU R 128, measured with libebur128: the integrated
// (gated) loudness, the loudness range and the true peak of every channel. A meter made with
// a fine peak reads the true peak on the signal upsampled eight times by libsoxr instead of
// the library's four times: the library's short interpolator reads peaks of high frequencies
// low, by a decibel and more near the Nyquist frequency.
#pragma once

#include <ebur128.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "stage/channel_buffers.h"
#include "stage/status.h"

struct soxr;

class LoudnessMeter {
public:
    // A meter of `channels` channels (one channel counts as one, not as a mono pair) at `rate`
    // Hz, with the library's true peak or the fine one; a failure carries its complete message.
    static Status make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter,
                       bool fine_peak = false);

    // Feeds `frames` interleaved frames, full scale 1.0.
    void add_interleaved(const double* x, size_t frames);
    // Feeds the first `frames` frames of the buffers' `channels` channels.
    void add(const ChannelBuffers& buf, size_t frames, int channels);
    // Forgets everything fed so far; throws std::bad_alloc when the new state finds no memory.
    void reset();
    // End of the input: the fine peak takes in the upsampler's last output.
    void finish();

    // Integrated loudness in LUFS, -infinity for silence or an input too short to measure.
    double integrated() const;
    // Loudness range in LU, 0 when there is too little to measure.
    double range() const;
    // The largest true peak over the channels in dBTP, -infinity for silence.
    double true_peak_db() const;

private:
    struct Release {
        void operator()(ebur128_state* st) const;
        void operator()(soxr* s) const;
    };
    using Handle = std::unique_ptr<ebur128_state, Release>;
    using Upsampler = std::unique_ptr<soxr, Release>;

    LoudnessMeter(Handle state, Upsampler upsampler, int channels, unsigned long rate);
    // Runs the upsampler on `frames` interleaved frames (none: its remaining output) and keeps
    // the largest magnitude.
    void upsample(const double* x, size_t frames);

    Handle state_;
    Upsampler upsampler_;       // the fine peak's, else null
    double fine_peak_ = 0.0;    // largest magnitude of the upsampled signal
    std::vector<double> upsampled_;
    int channels_;
    unsigned long rate_;
    bool fed_ = false;
    std::vector<double> frames_;  // interleaving area for add()
};

// The information mode's line for the meter's results:
// "loudness: I = ... LUFS, LRA = ... LU, true peak = ... dBTP".
void print_loudness_line(const LoudnessMeter& meter, std::FILE* to = stderr);
