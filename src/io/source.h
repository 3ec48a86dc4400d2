// The input of a run, whatever it is: a WAVE or raw file, a WAVE or raw stream (standard input,
// a pipe, a FIFO), the silent source, or a sound file that libsndfile decodes (sndfile_input.h).
// Every reader of input samples (the block loop, the information mode, the file mixing) reads
// frames from a Source into planar doubles in input units and positions it by frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/fd_io.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/status.h"

class WorkerPool;

// A length that the input does not tell (a stream of unknown size).
constexpr uint64_t kUnknownLength = UINT64_MAX;

class Source {
public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source() = default;

    // The samples' format as a WAVE header gives it, and the channel layout mask (0: unknown).
    const WaveFormat& format() const { return format_; }
    uint32_t channel_mask() const { return format_.channel_mask; }
    // Frames the input holds as its header announces them (more than it holds when it was cut
    // short, which a read then finds); kUnknownLength when it tells none.
    uint64_t length() const { return length_; }
    // The input's format for the report ("FLAC, 24 bit"); empty for WAVE, raw and nosignal,
    // which the report describes from the format.
    const std::string& description() const { return description_; }
    // Decoded from a lossy codec (into 32-bit float samples).
    bool lossy() const { return lossy_; }
    // The descriptor the samples come from (-1 for the silent source), for identity checks.
    virtual int fd() const { return -1; }
    // Read front to back only.
    virtual bool is_stream() const { return false; }
    // A stream's wait for data ends once `fd` is readable (-1: never), taking what has arrived.
    virtual void set_wake_fd(int /*fd*/) {}

    // Reads up to `frames` frames into `buf` from frame `first` of its arrays on; returns the
    // frames read. Fewer than asked: the input ended (or a stream's wait was woken). A read that
    // failed sets `error` to "Could not read '<name>': <reason>\n" (or the decoder's message).
    // `pool` (may be null) lends its threads to a large block's decoding.
    virtual size_t read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error) = 0;
    // Positions the input at frame `frame` of its data; a stream only moves forward (reading and
    // discarding), and stays where it is for an earlier frame. False with `error` set when that failed; an empty `error` is a seek the
    // input refused ("Could not seek to byte ..." is the caller's message).
    virtual bool seek(uint64_t frame, Status& error) = 0;
    // The frame the next read starts at.
    uint64_t position() const { return position_; }
    // The bytes of an incomplete frame that the last read ended on (a WAVE file cut inside a
    // frame): counted into the data it held, never decoded.
    size_t partial_bytes() const { return partial_; }

protected:
    WaveFormat format_;
    uint64_t length_ = kUnknownLength;
    std::string description_;
    bool lossy_ = false;
    uint64_t position_ = 0;
    size_t partial_ = 0;
};

// Samples stored as WAVE sample bytes: the data chunk of a WAVE file, raw samples, or a stream of
// either. A file is read by position, a stream front to back. Blocks are read as bytes and decoded by the sample codec, in parts on
// the pool's threads when they are large.
class WaveSource final : public Source {
public:
    // `data_offset`: the file position of the first sample byte (the stream stands there);
    // `data_size`: the bytes of the data, as the header announces them.
    WaveSource(FileDescriptor fd, bool stream, const WaveFormat& format, uint64_t data_offset, uint64_t data_size,
               const std::string& name);

    int fd() const override { return fd_.get(); }
    bool is_stream() const override { return stream_; }
    void set_wake_fd(int fd) override { wake_fd_ = fd; }
    size_t read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error) override;
    bool seek(uint64_t frame, Status& error) override;
    // Reads and discards `bytes` bytes of a stream (the head of raw samples); returns those read.
    // `error` gets the errno of a failed read, or 0.
    uint64_t skip_bytes(uint64_t bytes, int& error);

private:
    FileDescriptor fd_;
    bool stream_;
    uint64_t data_offset_;
    std::string name_;
    int wake_fd_ = -1;
    std::vector<uint8_t> bytes_;
};

// The silent source ("nosignal"): endless silence in the format -format gives.
class SilentSource final : public Source {
public:
    SilentSource(const WaveFormat& format, uint64_t data_size);
    size_t read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error) override;
    bool seek(uint64_t frame, Status& error) override;

private:
    double silence_;
};

// The value a sample of silence decodes to in `format` (8 for A-law, 0 for most formats).
double silence_value(const WaveFormat& format);

