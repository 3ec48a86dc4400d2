// Loudness after ITU-R BS.1770 and EBU R 128: the integrated (gated) loudness measured with
// libebur128, the loudness range from the short-term loudness every 100 ms (EBU Tech 3342; the
// mean of libebur128's loudness of the last thirty 100 ms), and the true peak of every channel read on the signal upsampled 32 times
// (TruePeakScanner), the peak a converter will meet. Beside it the meter can give the BS.1770
// reading (libebur128's four times), whose short interpolator reads peaks of high frequencies
// low, by a decibel and more near the Nyquist frequency.
#pragma once

#include <ebur128.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "dynamics/true_peak.h"
#include "stage/channel_buffers.h"
#include "stage/status.h"

class WorkerPool;

class LoudnessMeter {
public:
    // A meter of `channels` channels (one channel counts as one, not as a mono pair) at `rate`
    // Hz; with `fine_peak` the true peak is the 32-times reading alone, otherwise the BS.1770
    // reading is taken beside it. A failure carries its complete message.
    static Status make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter,
                       bool fine_peak = false);
    ~LoudnessMeter();

    // Runs the work of add_interleaved() on `pool` (null: on the calling thread): the library's
    // loudness, and per channel its BS.1770 peak and the 32-times scanner. The readings do not
    // depend on it.
    void share(WorkerPool* pool) { pool_ = pool; }

    // The weight of each channel in the loudness sum, before anything is fed: 1.0, 1.41 for
    // the surround channels (BS.1770-4), 0 for a channel not counted (the LFE). Without them
    // the library's own order of channels counts.
    void set_channel_weights(const std::vector<double>& weights);

    // Feeds `frames` interleaved frames, full scale 1.0. The meter may hold them back until it
    // has a block for its tasks or finish() runs.
    void add_interleaved(const double* x, size_t frames);
    // Feeds the first `frames` frames of the buffers' `channels` channels.
    void add(const ChannelBuffers& buf, size_t frames, int channels);
    // Forgets everything fed so far; throws std::bad_alloc when the new state finds no memory.
    void reset();
    // End of the input: the frames held back run and the true peak takes in the interpolator's
    // last output. The readings below count what ran.
    void finish();

    // Integrated loudness in LUFS, -infinity for silence or an input too short to measure.
    double integrated() const;
    // Loudness range in LU (EBU Tech 3342: short-term loudness every 100 ms, gated at -70 LUFS
    // and 20 LU below their mean, from the 10th to the 95th percentile), 0 when there is too
    // little to measure.
    double range() const;
    // The largest true peak over the channels in dBTP (32 times), -infinity for silence.
    double true_peak_db() const;
    // Whether the meter takes the BS.1770 reading.
    bool has_bs1770_peak() const { return !fine_peak_; }
    // The BS.1770 (four times) true peak over the channels in dBTP, -infinity for silence.
    double bs1770_peak_db() const;

private:
    struct Release {
        void operator()(ebur128_state* st) const;
    };
    using Handle = std::unique_ptr<ebur128_state, Release>;
    // One piece of input for the tasks: interleaved frames, and the channels' planes when the
    // caller has them (else each task takes its channel out of the interleaved frames).
    struct Piece {
        LoudnessMeter* meter;
        const double* interleaved;
        const double* const* planes;
        size_t frames;
    };

    LoudnessMeter(int channels, unsigned long rate, bool fine_peak);
    // The library's states: the loudness of all channels, and a peak state a channel.
    bool new_states();
    // Task i of a piece, the longest first: the channels' BS.1770 peaks, their scanners, then
    // the loudness.
    static void run_task(void* piece, int i);
    int tasks() const { return 1 + channels_ * (fine_peak_ ? 1 : 2); }
    void run_piece(Piece p);
    // Runs the frames held back by add_interleaved().
    void run_held();
    // Channel `ch` of the piece, taken out of the interleaved frames into `area` when needed.
    const double* plane(const Piece& p, int ch, std::vector<double>& area) const;
    // Feeds the library `frames` interleaved frames, reading the short-term loudness at every
    // 100 ms of input.
    void add_to_library(const double* x, size_t frames);
    // Frames of the input at the end of its `k`-th 100 ms.
    unsigned long long tenth_end(unsigned long long k) const;

    // Gives the library state the channel weights.
    void apply_weights(ebur128_state* st) const;

    Handle state_;
    std::vector<double> weights_;  // by channel; empty: the library's own
    std::vector<Handle> peak_states_;  // the BS.1770 peak of each channel (none with fine_peak)
    std::vector<std::unique_ptr<TruePeakScanner>> scanners_;
    WorkerPool* pool_ = nullptr;
    size_t chunk_frames_ = 0;  // frames the tasks take at a time
    int channels_;
    unsigned long rate_;
    bool fine_peak_;
    bool fed_ = false;
    unsigned long long frames_fed_ = 0;  // frames the library has had
    unsigned long long tenths_ = 0;      // 100 ms steps of the input passed
    std::array<double, 30> tenth_energy_{};  // the mean square of the last 30 tenths, by tenth
    std::vector<double> short_term_;     // short-term loudness at each step from 3 s on, LUFS
    bool out_of_memory_ = false;         // a task found no memory (told on the calling thread)
    std::vector<double> frames_;         // interleaving area for add()
    std::vector<double> held_frames_;    // frames held back by add_interleaved(), interleaved
    size_t held_ = 0;
    std::vector<const double*> planes_;  // the channels of add()
    // each task's area for its channel, by task
    std::vector<std::vector<double>> areas_;
};

// The information mode's line for the meter's results:
// "loudness: I = ... LUFS, LRA = ... LU, true peak = ... dBTP (BS.1770: ...)", the BS.1770
// reading only where the meter takes it.
void print_loudness_line(const LoudnessMeter& meter, std::FILE* to = stderr);
