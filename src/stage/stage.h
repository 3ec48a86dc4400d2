// A stage of the chain: an object made for one run from the settings and its input's format,
// owning all of its state. The chain calls it once per block (never per sample); it works on the
// block's samples in place (a stage that changes the rate: into the block's spare buffer) and
// allocates nothing while processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/status.h"
#include "stage/stream_format.h"
#include "stage/worker_pool.h"

// The kinds of pass over the input. A stage that needs a measuring pass (the normalisers) gets
// one over the whole input before the writing pass; one that needs a training pass (the adaptive
// filter) gets one over the input's start before every other pass.
enum class Pass { writing, measuring, training };

// What the block loop tells the chain about the block besides its samples.
struct BlockContext {
    Pass pass = Pass::writing;  // the pass that the block belongs to
    int file_index = 0;         // output file that the input goes to, 0 for the first
    uint64_t position = 0;      // input frames consumed since the start of this output file
    uint64_t remaining = 0;     // input frames from the start of this output file to the end
};

// One block on its way through the chain: the samples as they stand at the current step (its
// frames and channels in the stream format of that link), and what the stages report back to
// the loop.
struct Block {
    ChannelBuffers& buf;      // the samples
    ChannelBuffers& spare;    // a buffer of the same size for a stage that writes its output
                              // apart from its input (Stage::writes_spare); the chain then swaps
                              // the two
    const BlockContext& ctx;
    size_t frames;            // frames from this step on (the silence detector may lower it)
    int channels = 0;         // channels from this step on
    size_t cut = 0;           // frames the silence detector dropped in front of `frames`
    size_t held_back = 0;     // input frames a stage keeps for a later block (its look-ahead):
                              // consumed, though not among `frames`; they come out at the latest
                              // in its drain
    size_t taken = 0;         // input frames that went on through the chain (`frames` and
                              // `held_back` where the rate first changes or the block stops)
    bool split = false;       // the output is to be split after `frames`
    uint32_t stop_recorder = 0;  // process id of a recording program that a long enough silence
                                 // is to stop (0: none)
    bool failed = false;      // a stage could not read its own input (its message is out)
    WorkerPool* pool = nullptr;  // the run's threads (null: the calling thread only)
};

// for_each_channel (worker_pool.h) on the block's channels and threads.
template <class F>
void for_each_channel(const Block& b, double work, F&& f)
{
    for_each_channel(b.pool, b.channels, work, f);
}

class Stage {
public:
    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    virtual ~Stage() = default;

    // Start of a pass: the state as just made (designs and settings stay).
    virtual void reset() {}
    // Processes one block: in place, or from `b.buf` into `b.spare` when writes_spare().
    virtual void process(Block& b) = 0;
    // The stage writes its output into the block's spare buffer (it changes the rate).
    virtual bool writes_spare() const { return false; }

    // The pass over the input that the stage needs besides the writing pass (Pass::writing for
    // none); a block of that pass ends after this stage.
    virtual Pass pass_needed() const { return Pass::writing; }
    // Input frames of the training pass: it ends once more than these are consumed.
    virtual uint64_t training_frames() const { return 0; }
    // End of the pass that the stage needed, over `frames` input frames: it takes the pass's
    // result (a measuring pass: prints it). Every other stage starts afresh after a training
    // pass; this one, in its place, keeps what the training is for.
    virtual void end_pass(Pass /*pass*/, uint64_t /*frames*/) {}
    // The block was split: its last `carried` input frames come again with the next block.
    virtual void rewind(size_t /*carried*/) {}
    // End of a writing pass: computes into `buf` (up to its capacity) the output frames the stage
    // still owes, with silence after the input, and returns their number; 0 when none are left.
    virtual size_t drain(ChannelBuffers& /*buf*/, int /*channels*/) { return 0; }
    // Output frames owed for the input handed over so far (see drain).
    virtual uint64_t owed_output() const { return 0; }
};

// What a family makes its stage from.
struct StageSetup {
    const Config& config;
    size_t block_frames;  // the largest block of input frames handed to the chain
    uint32_t dither_seed = 0;  // where the dither's generator starts in every pass
    StreamFormat in = {};      // the stream's format at the stage's input
};
