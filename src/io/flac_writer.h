// A FLAC stream encoded by libFLAC into a file descriptor. The file stays a valid FLAC stream
// whatever write fails: the frames that reached it whole are kept, a part frame behind them is
// cut off, and STREAMINFO is rewritten for the samples they hold.
#pragma once

#include <FLAC/stream_encoder.h>
#include <nettle/md5.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/flac_metadata.h"
#include "io/sound_tags.h"

class FlacWriter {
public:
    FlacWriter() = default;
    ~FlacWriter();
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;

    // Starts the stream in `fd` (a new empty file, which stays the caller's) and writes its
    // metadata: 0, or the errno of the failure (EINVAL for a format libFLAC refuses). With
    // `tag_room` bytes the metadata ends in a PADDING block of that size, room for tags that
    // are written into the finished file in place. `comments` go into its VORBIS_COMMENT block.
    int open(int fd, unsigned channels, unsigned rate, unsigned bits, unsigned tag_room = 0,
             const std::vector<SoundTag>& comments = {});
    // Encodes `frames` interleaved frames of `bits`-bit samples; false once a write failed.
    bool write(const int32_t* samples, size_t frames);
    // Writes the last frame and the final STREAMINFO and lets go of the encoder. When a write
    // failed (now or before), the file is cut back to its whole frames first: false then.
    bool finish();

    // The errno of the first write that failed, 0 while none did.
    int error() const { return error_; }
    // Why a failure left a file that is no valid FLAC stream ("its header could not be
    // written"), or nullptr while it is valid.
    const char* invalid_reason() const { return invalid_; }
    // Samples per channel in the whole frames that reached the file.
    uint64_t samples_written() const { return kept_samples_; }
    // From now on a seek point is kept for every `every` samples (0: none): the frame that holds
    // sample 0, `every`, 2 x `every`, ... as a seek table names it.
    void keep_seek_points(uint64_t every) { seek_every_ = every; }
    const std::vector<FlacSeekPoint>& seek_points() const { return seek_points_; }

private:
    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                   size_t bytes, uint32_t samples, uint32_t frame, void* self);

    bool put(const uint8_t* bytes, size_t count);
    void frame_written(size_t bytes, uint32_t samples);
    void cut_back();
    void put_streaminfo();

    FLAC__StreamEncoder* encoder_ = nullptr;
    FLAC__StreamMetadata* padding_ = nullptr;  // the tags' room, while the encoder runs
    FLAC__StreamMetadata* comments_ = nullptr;  // the comments given to open, while it runs
    int fd_ = -1;
    unsigned channels_ = 0, rate_ = 0, bits_ = 0, blocksize_ = 0;
    uint64_t pos_ = 0;         // where the encoder writes next
    uint64_t header_end_ = 0;  // end of the metadata once all of it was written, else 0
    uint64_t frames_end_ = 0;  // end of the last whole frame written
    uint64_t kept_samples_ = 0;
    uint32_t min_frame_ = 0, max_frame_ = 0;  // bytes of the smallest and largest frame written
    int error_ = 0;
    const char* invalid_ = nullptr;
    // the samples handed to the encoder that no written frame holds yet, from pending_at_
    std::vector<int32_t> pending_;
    size_t pending_at_ = 0;
    uint64_t seek_every_ = 0;
    uint64_t next_seek_ = 0;  // the sample the next seek point is for
    std::vector<FlacSeekPoint> seek_points_;
    md5_ctx md5_{};  // of the samples of the frames written
    std::vector<uint8_t> md5_bytes_;
};
