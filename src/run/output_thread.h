// The output end of the block loop on a thread of its own: the chain's output blocks go, in
// order, through a queue of one to a thread that routes them (output_block: encoding, writing,
// measuring, the progress line), while the chain computes the next ones. A block changes hands
// with the buffer it is in; the chain goes on in the buffer it gets back. The first failure of
// the output (its message is out) ends the taking of blocks; the ones queued behind it are not
// written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "run/output_router.h"
#include "stage/channel_buffers.h"
#include "stage/worker_pool.h"

class OutputThread {
public:
    // Routes the blocks through `router`, whose buffers are `router_bufs`; the blocks come in
    // buffers of `capacity` frames and `channels` channels.
    OutputThread(OutputRouter& router, ChannelBuffers& router_bufs, size_t capacity, int channels);
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;
    // Writes what is queued (unless the output failed), then ends the thread.
    ~OutputThread();

    // Whether its thread started (else the caller routes the blocks itself).
    bool running() const { return thread_.joinable(); }
    // Queues the G output frames in `buf`, the first `drop` to be dropped, with the progress
    // line's peak; `buf` gets an empty buffer of the same size. Waits while the queue is full.
    // False once the output failed.
    bool push(ChannelBuffers& buf, size_t G, size_t drop, double peak);
    // Waits until every queued block is out; false when the output failed. Whoever uses the
    // router or prints a line settles first.
    bool settle();

private:
    struct Slot {
        ChannelBuffers buf;
        size_t frames = 0;
        size_t drop = 0;
        double peak = 0.0;
    };

    void thread_main();
    // Rethrows what the thread caught (an allocation that failed while writing).
    void rethrow();

    OutputRouter& router_;
    ChannelBuffers& router_bufs_;
    std::vector<Slot> slots_;  // a ring: head_ is the oldest queued block

    std::mutex mutex_;
    std::condition_variable queued_;  // a block was queued, or the thread is to end
    std::condition_variable done_;    // a block was taken, written (or dropped)
    size_t head_ = 0;
    size_t count_ = 0;
    bool busy_ = false;   // the thread writes a block it took
    bool failed_ = false;
    bool quit_ = false;
    std::exception_ptr thrown_;
    std::thread thread_;
};
