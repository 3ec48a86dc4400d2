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
#include "stage/worker_pool.h"

class LoudnessMeter {
public:
    // A meter of `channels` channels (one channel counts as one, not as a mono pair) at `rate`
    // Hz; with `fine_peak` the true peak is the 32-times reading alone, otherwise the BS.1770
    // reading is taken beside it. A failure carries its complete message.
    static Status make(int channels, unsigned long rate, std::unique_ptr<LoudnessMeter>& meter,
                       bool fine_peak = false);
    ~LoudnessMeter();

    // Runs the work of add_interleaved() on the threads of `pool` (null: on the calling thread),
    // at most eight: the library's loudness, and per channel the 32-times scanner and its
    // BS.1770 peak, cut into pieces of time for the threads. With eight the meter takes threads
    // of its own, which run each block of frames while the caller goes on to the next. Call
    // before the first frames. The readings do not depend on it.
    void share(WorkerPool* pool);

    // The weight of each channel in the loudness sum, before anything is fed: 1.0, 1.41 for
    // the surround channels (BS.1770-4), 0 for a channel not counted (the LFE). Without them
    // the library's own order of channels counts.
    void set_channel_weights(const std::vector<double>& weights);

    // Feeds `frames` interleaved frames, full scale 1.0. The meter may hold them back until it
    // has a block for its tasks or finish() runs.
    void add_interleaved(const double* x, size_t frames);
    // Feeds the first `frames` frames of the buffers' `channels` channels; unless the meter runs
    // behind the caller, they run before it returns.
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
    // One piece of time of a channel's BS.1770 peak: a state of its own, fed the frames just
    // before the piece (its interpolator's history) in a call of their own when it did not
    // take them itself, then the piece, whose call alone is read.
    struct PeakPiece {
        Handle state;
        unsigned long long next = 0;  // the frame of the input the state takes next
        double peak = 0.0;            // the reading of the last piece
    };

    LoudnessMeter(int channels, unsigned long rate, bool fine_peak);
    // The library's states: the loudness of all channels, and `pieces` peak states a channel.
    bool new_states(int pieces);
    // Task i of a run, the longest first: the loudness, the channels' 32-times scanners, then
    // the pieces of their BS.1770 peaks.
    static void run_task(void* meter, int i);
    // Runs the frames held back by add_interleaved(): on the meter's threads behind the caller
    // where it has them.
    void run_held();
    // The tasks of the run.
    static void run_tasks(void* meter);
    // Waits for the run behind the caller and takes its results; throws std::bad_alloc when a
    // task found no memory.
    void wait_run();
    // Feeds the library `frames` interleaved frames, reading the short-term loudness at every
    // 100 ms of input.
    void add_to_library(const double* x, size_t frames);
    // Frames of the input at the end of its `k`-th 100 ms.
    unsigned long long tenth_end(unsigned long long k) const;

    // Gives the library state the channel weights.
    void apply_weights(ebur128_state* st) const;

    Handle state_;
    int pieces_ = 1;               // BS.1770 peak states a channel (none with fine_peak)
    std::vector<PeakPiece> peak_pieces_;  // by channel, then piece
    std::vector<double> bs1770_;   // each channel's BS.1770 peak so far, linear
    std::vector<double> weights_;  // by channel; empty: the library's own
    std::vector<std::unique_ptr<TruePeakScanner>> scanners_;
    WorkerPool* pool_ = nullptr;
    size_t chunk_frames_ = 0;  // frames the tasks take at a time: whole blocks of the scanners'
    int channels_;
    unsigned long rate_;
    bool fine_peak_;
    bool fed_ = false;
    unsigned long long frames_fed_ = 0;  // frames the library has had
    unsigned long long tenths_ = 0;      // 100 ms steps of the input passed
    std::array<double, 30> tenth_energy_{};  // the mean square of the last 30 tenths, by tenth
    std::vector<double> short_term_;     // short-term loudness at each step from 3 s on, LUFS
    bool out_of_memory_ = false;         // a task found no memory (told on the calling thread)
    std::vector<double> held_frames_;    // frames held back for the tasks, interleaved
    size_t held_ = 0;
    std::vector<double> run_interleaved_;  // the run's frames, interleaved
    bool running_ = false;               // a run has not been taken in
    // the run's frames of each channel after the last frames of the run before, and the frames
    // held back for the next run, each channel on its own after room for that history
    std::vector<std::vector<double>> planes_;
    std::vector<std::vector<double>> held_planes_;
    // the run: its frames, its first frame of the input and its pieces of the BS.1770 peak
    size_t run_frames_ = 0;
    unsigned long long run_start_ = 0;
    int run_pieces_ = 0;
    // the threads of the runs behind the caller (last: the first to go, once the run ends)
    std::unique_ptr<WorkerPool> own_;
};

// The information mode's line for the meter's results:
// "loudness: I = ... LUFS, LRA = ... LU, true peak = ... dBTP (BS.1770: ...)", the BS.1770
// reading only where the meter takes it.
void print_loudness_line(const LoudnessMeter& meter, std::FILE* to = stderr);
