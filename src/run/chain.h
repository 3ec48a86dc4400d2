// The stage chain: the stages of one run in processing order, made from the families at
// setup, with the points where a block may stop or change its course.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "run/split.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/stage.h"
#include "stage/status.h"
#include "stage/stream_format.h"

// The stream format that the chain makes of the input's: each family's say in the processing
// order (the LR mix's channels, the resampler's and -rate's rate, the exit scaling's samples).
// A refusal carries its complete message.
Status output_format(const Config& c, StreamFormat& format);

class Chain {
    struct Step {
        int mark = 0;                  // a point of the chain's order (see chain.cpp), 0 for a stage
        std::unique_ptr<Stage> stage;  // null for a mark
        StreamFormat in, out;          // the stream's format before and after the step
        bool spare = false;            // the stage writes into the spare buffer
        Pass stops = Pass::writing;    // a block of this pass ends after the step
    };

public:
    // The chain's stages may use c.run.threads threads (one when it is 0).
    explicit Chain(const Config& c) : c_(c), pool_(c.run.threads) {}
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain();

    // Makes the stage of every family that is on, in the processing order with the stream's
    // format at its place, for blocks of up to `block_frames` input frames; the dither's
    // generator starts every pass from `dither_seed`.
    Status build(size_t block_frames, uint32_t dither_seed = 0);
    // Start of a pass: every stage as just made.
    void reset();
    // Whether a stage needs a pass of this kind before the writing pass.
    bool needs(Pass pass) const;
    // Input frames of the training pass (see Stage::training_frames).
    uint64_t training_frames() const;
    // End of a measuring or training pass over `frames` input frames: the stages that needed it
    // take its result; after a training pass every other stage starts afresh.
    void end_pass(Pass pass, uint64_t frames);
    // Processes the block (b.buf and b.spare of the same capacity, which may be swapped): at
    // the end `b.frames` and `b.channels` are those of the output (`b.frames` lowered where the
    // silence is cut and at a split), or of the point where a block of a measuring or training
    // pass ends; `b.taken` the input frames that went on through the chain, `b.split` that the
    // output is to be split after them. `split_state` holds the split files' numbers (null: no
    // splitting). Returns the input frames of the block used up: after a split the loop
    // carries the bytes behind them.
    size_t process(Block& b, const SplitState* split_state);
    // End of a writing pass (not at a split): the output frames that stages still owe, computed
    // with silence after the input and taken to output units like a block, into `buf` (which
    // may be swapped with `spare`); 0 when there are none. Called until it returns 0.
    size_t drain(ChannelBuffers& buf, ChannelBuffers& spare, const BlockContext& ctx);
    // Output frames that the stages still owe for the input handed to them so far (those that
    // wait for later input); a split of the input is a split of the output once they are out.
    uint64_t owed_output() const;

    // The run's threads, which the loop may also give work of its own.
    WorkerPool& pool() { return pool_; }

    // The run's stage of type T, null when no such stage is on.
    template <class T>
    const T* find() const
    {
        for (const Step& s : steps_)
            if (const T* t = dynamic_cast<const T*>(s.stage.get()))
                return t;
        return nullptr;
    }
    template <class T>
    T* find()
    {
        return const_cast<T*>(std::as_const(*this).find<T>());
    }

private:
    size_t run_steps(size_t from, Block& b, const SplitState* split_state);

    const Config& c_;
    WorkerPool pool_;
    std::vector<Step> steps_;
};
