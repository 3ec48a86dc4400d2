// The input read ahead on a thread of its own: while the chain works on a block, the next blocks
// are read and decoded into buffers of their own, two at most. The reading goes front to back
// from the frame the last seek gave up to an end (the end of a cut range); the blocks come out in
// order, as the source would have given them, and a read that failed fails the read of the block
// it belongs to, once the reading gets there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "io/source.h"
#include "stage/channel_buffers.h"
#include "stage/status.h"
#include "stage/worker_pool.h"

class ReadAhead {
public:
    // Reads `source` in blocks of `block_frames` frames into buffers of `capacity` frames and
    // `channels` channels (the size of the buffers the reads are asked into, so that a whole
    // block changes hands instead of being copied).
    ReadAhead(Source& source, size_t block_frames, size_t capacity, int channels);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();
    // Whether its thread started (else it is of no use: the source is to be read directly).
    bool running() const { return thread_.joinable(); }

    // Positions the source at `frame` (Source::seek) and reads ahead from there up to frame
    // `end` (kUnknownLength: to the input's end).
    bool seek(uint64_t frame, uint64_t end, Status& error);
    // Source::read for the frames at the reading position. A read of a whole block into the
    // start of `buf` takes the block's buffer in exchange for `buf`'s.
    size_t read(ChannelBuffers& buf, size_t first, size_t frames, Status& error);
    // Source::position and Source::partial_bytes as a direct reading would give them.
    uint64_t position() const { return position_; }
    size_t partial_bytes() const { return partial_; }

private:
    struct Slot {
        ChannelBuffers buf;
        size_t frames = 0;   // frames it holds
        size_t used = 0;     // frames of it read out
        size_t partial = 0;  // the source's partial_bytes() after it
        bool last = false;   // the source gave fewer frames than asked: its reading ends here
        Status error;        // the read failed
        std::exception_ptr thrown;  // the read ran out of memory
    };

    void reader_main();
    // Ends the reading ahead and empties the queue; the reader waits for the next seek.
    void stop_reading();

    Source& source_;
    const size_t block_frames_;
    std::vector<Slot> slots_;  // a ring: head_ is the oldest full slot, count_ the full ones

    std::mutex mutex_;
    std::condition_variable filled_;  // a slot was filled or the reading ended
    std::condition_variable freed_;   // a slot was freed, or the reading is to start or stop
    size_t head_ = 0;
    size_t count_ = 0;
    bool reading_ = false;    // the reader is to read (from read_at_ up to end_)
    bool busy_ = false;       // the reader is inside a read of the source
    bool quit_ = false;
    uint64_t read_at_ = 0;    // the frame the reader reads next
    uint64_t end_ = kUnknownLength;
    std::thread thread_;

    // the consumer's side
    uint64_t position_ = 0;
    size_t partial_ = 0;
};
