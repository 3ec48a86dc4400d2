// File mixing: a second WAVE file added into the signal from a start frame on, with one level
// on the input and one on the mixed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stage/settings.h"
#include "stage/channel_buffers.h"
#include "stage/status.h"

class Source;

// What MixFile::open needs besides the file's name.
struct MixfileRequest {
    std::string name;           // the file to mix in
    std::string output;         // the output path, which the mixed file must not be ("" when none)
    WaveFormat input;           // rate and channels the mixed file must have
    size_t block_frames = 0;    // largest block the chain is given
    double start = 0.0;         // seconds into the processed input at which mixing starts
    double skip = 0.0;          // seconds into the mixed file at which reading starts
};

// The mixed file of one run: owns its source and its read buffers.
class MixFile {
public:
    MixFile();
    MixFile(const MixFile&) = delete;
    MixFile& operator=(const MixFile&) = delete;
    MixFile(MixFile&& other) noexcept;
    MixFile& operator=(MixFile&& other) noexcept;
    ~MixFile();

    // Reads the file's header, checks it against the input and opens it for reading; allocates
    // the read buffers. A failure carries the complete message, and nothing stays open.
    Status open(const MixfileRequest& request);
    // Start of a pass: the file goes back to its skip point and the frame count to 0.
    void seek();
    // Mixes into the first `count` frames of `buf` (the input's channels): from the start frame
    // on, x = x * level_in + m / full scale * level_mix while the mixed file has data. Frames are
    // counted from the start of the pass, so block sizes and output splits do not move the mix.
    // A read that fails prints "Could not read '<name>': <reason>" and gives false; a file that
    // ends before its data chunk only ends the mixing.
    bool process(ChannelBuffers& buf, size_t count, double level_in, double level_mix);
    // After the run: "Input is shorter than its header says: ..." when the mixed file ended
    // before its data chunk did.
    void print_shortfall() const;

private:
    std::unique_ptr<Source> source_;
    WaveFormat format_;
    uint64_t data_size_ = 0;     // bytes of the data chunk
    uint64_t skip_frames_ = 0;   // frames of the mixed file passed over at each pass start
    uint64_t start_frame_ = 0;   // frame of the processed input at which mixing starts
    uint64_t frames_done_ = 0;   // input frames processed since the pass began
    uint64_t data_left_ = 0;     // bytes of the data chunk after the read position
    bool ended_short_ = false;   // the file ended before its data chunk did
    uint64_t short_at_ = 0;      // the data bytes it held
    std::string name_;           // for messages
    size_t block_frames_ = 0;
    ChannelBuffers mixed_;
};
