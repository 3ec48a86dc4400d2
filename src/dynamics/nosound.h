// The silence detector: splits the output at pauses, cuts leading silence or stops a recording
// program after a long silence. One detector watches all input channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/channel_buffers.h"

// Detector states.
enum : int {
    kNosoundIdle = 0,     // does nothing
    kNosoundSearch = 1,   // looks for a silence to split at
    kNosoundWait = 2,     // waits for sound; too long a silence switches to cutting
    kNosoundCut = 3,      // drops silence until sound, then searches
    kNosoundHeadcut = 4,  // drops silence until sound, then idles
    kNosoundWatch = 5,    // only watches for a silence long enough to stop the recorder
};

// Everything the detector decides by, in samples and linear levels (full scale 1.0).
struct NosoundParams {
    int mode = 0;                 // the state to start in and to return to after a split
    uint64_t suspend = 0;         // no split search for this long after a split (mode 1) or after sound returns
    uint64_t split_run = 1;       // a silence this long splits (at least 1)
    uint64_t mode12_run = 0;      // waiting for sound: a silence longer than this is cut
    uint64_t stop_run = 0;        // a silence longer than this stops the recorder
    double sound_level = 1.0;     // at or above: sound
    double quiet_level = 1.0;     // below: silence for the split search
};

// The parameters for a rate: times in ms become time_to_count(rate, ms x 0.001) samples,
// levels in dB become 10^(0.05 x dB).
NosoundParams nosound_params(int mode, int msec, int suspend_msec, int mode12_msec, int stop_msec,
                             double sound_db, double quiet_db, uint32_t rate);

// The detector's state, for tests.
struct NosoundState {
    int state;
    uint64_t run;           // samples in the current run of quiet samples
    uint64_t suspend_left;  // samples still to pass before the split search starts
};

class SilenceDetector {
public:
    // Idles: does nothing.
    SilenceDetector() = default;
    // Takes the parameters and resets.
    explicit SilenceDetector(const NosoundParams& p);

    // Back to the start state: at the start of every pass and after every split.
    void reset();

    // Runs the detector on one block of `count` frames of `channels` channels. It may drop
    // frames (from the front, or the silence behind a kept part) and lower `count` to the
    // frames that go on; with `split` set, `count` frames belong to the current output file and
    // the next file starts with the frames behind them. Returns the frames dropped at the
    // front, so the block's input used up is the return value plus `count`. Sets
    // `stop_recorder` when a silence long enough to stop the recording program lasts in this
    // block (it is left alone otherwise).
    size_t detect(ChannelBuffers& buf, int channels, size_t& count, bool& split, bool& stop_recorder);

    NosoundState state() const { return {state_, run_, left_}; }
    // Of more than two channels, channel `ch` (the LFE; -1: none) is not listened to.
    void set_follower(int ch) { follower_ = ch; }

private:
    bool search_split(const ChannelBuffers& buf, int channels, size_t start, size_t count, size_t& at);

    NosoundParams params_;
    int state_ = kNosoundIdle;
    uint64_t run_ = 0;   // quiet samples in a row, carried from block to block
    uint64_t left_ = 0;  // suspend time still to pass
    int follower_ = -1;
};
