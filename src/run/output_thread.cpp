/*
 * Blocks change hands by swapping buffers under one mutex: push() swaps the caller's with a
 * slot's, the thread swaps the slot's with the router's, and output_block() then runs unlocked.
 * count_ covers the queued blocks and busy_ the one being written, so settle() waits for both to
 * clear. A failure or exception is stored and reaches the caller at a later push() or settle().
 */
#include "run/output_thread.h"

#include <utility>

namespace {

// Blocks queued at most, besides the one being written.
constexpr size_t kSlots = 1;

}  // namespace

OutputThread::OutputThread(OutputRouter& router, ChannelBuffers& router_bufs, size_t capacity, int channels)
    : router_(router), router_bufs_(router_bufs), slots_(kSlots)
{
    for (Slot& s : slots_)
        s.buf.allocate(capacity, channels);
    // Started last, as the thread uses the slots and the members declared before it.
    thread_ = start_signal_free_thread([this] { thread_main(); });
}

OutputThread::~OutputThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void OutputThread::thread_main()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return count_ > 0 || quit_; });
        // Blocks still queued are taken before quit_ ends the thread.
        if (count_ == 0)
            return;
        // the block's buffer becomes the router's; its slot, with the router's last one, is free
        Slot& s = slots_[head_];
        const size_t frames = s.frames, drop = s.drop;
        const double peak = s.peak;
        // After a failure blocks are still taken but not written, so that count_ falls and
        // settle() can return.
        busy_ = !failed_;
        if (busy_)
            std::swap(router_bufs_, s.buf);
        head_ = (head_ + 1) % slots_.size();
        --count_;
        done_.notify_all();
        if (!busy_)
            continue;
        lock.unlock();
        bool ok = false;
        std::exception_ptr thrown;
        try {
            ok = output_block(router_, frames, drop, peak);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        failed_ = !ok;
        thrown_ = thrown;
        done_.notify_all();
    }
}

void OutputThread::rethrow()
{
    if (thrown_) {
        std::exception_ptr e = std::move(thrown_);
        // An exception is thrown once; failed_ stays set, so later calls return false.
        thrown_ = nullptr;
        std::rethrow_exception(e);
    }
}

bool OutputThread::push(ChannelBuffers& buf, size_t G, size_t drop, double peak)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return count_ < slots_.size() || failed_; });
    rethrow();
    if (failed_)
        return false;
    Slot& s = slots_[(head_ + count_) % slots_.size()];
    // the slot is free: the thread leaves it alone until it is queued
    std::swap(buf, s.buf);
    s.frames = G;
    s.drop = drop;
    s.peak = peak;
    ++count_;
    queued_.notify_all();
    return true;
}

bool OutputThread::settle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return count_ == 0 && !busy_; });
    rethrow();
    return !failed_;
}
