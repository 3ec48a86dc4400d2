#include "run/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Blocks read ahead at most.
constexpr size_t kSlots = 2;

}  // namespace

ReadAhead::ReadAhead(Source& source, size_t block_frames, size_t capacity, int channels)
    : source_(source), block_frames_(std::min(block_frames, capacity)), slots_(kSlots)
{
    for (Slot& s : slots_)
        s.buf.allocate(capacity, channels);
    thread_ = start_signal_free_thread([this] { reader_main(); });
}

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        reading_ = false;
    }
    freed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ReadAhead::reader_main()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        freed_.wait(lock, [&] { return quit_ || (reading_ && count_ < slots_.size()); });
        if (quit_)
            return;
        const size_t want = end_ == kUnknownLength ? block_frames_
                                                   : static_cast<size_t>(std::min<uint64_t>(block_frames_, end_ - read_at_));
        if (want == 0) {
            // the end: a read past it (none is made) goes to the source itself
            reading_ = false;
            filled_.notify_all();
            continue;
        }
        Slot& s = slots_[(head_ + count_) % slots_.size()];
        busy_ = true;
        lock.unlock();
        Status error;
        size_t got = 0;
        std::exception_ptr thrown;
        try {
            got = source_.read(s.buf, 0, want, nullptr, error);
        } catch (...) {
            thrown = std::current_exception();
        }
        const size_t partial = source_.partial_bytes();
        lock.lock();
        busy_ = false;
        if (reading_) {
            s.frames = got;
            s.used = 0;
            s.partial = partial;
            s.error = error;
            s.thrown = thrown;
            s.last = !error || thrown || got < want;
            read_at_ += got;
            ++count_;
            if (s.last)
                reading_ = false;
        }
        filled_.notify_all();
    }
}

void ReadAhead::stop_reading()
{
    std::unique_lock<std::mutex> lock(mutex_);
    reading_ = false;
    filled_.wait(lock, [&] { return !busy_; });
    head_ = 0;
    count_ = 0;
}

bool ReadAhead::seek(uint64_t frame, uint64_t end, Status& error)
{
    stop_reading();
    // the reader waits: the source is this thread's until the reading starts again
    if (!source_.seek(frame, error) || !error)
        return false;
    position_ = source_.position();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        read_at_ = position_;
        end_ = end;
        reading_ = true;
    }
    freed_.notify_all();
    return true;
}

size_t ReadAhead::read(ChannelBuffers& buf, size_t first, size_t frames, Status& error)
{
    partial_ = 0;
    const int channels = source_.format().channels;
    size_t done = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (done < frames) {
        filled_.wait(lock, [&] { return count_ > 0 || !reading_; });
        if (count_ == 0) {
            // nothing read ahead and no reading under way: the source as it stands
            lock.unlock();
            const size_t got = source_.read(buf, first + done, frames - done, nullptr, error);
            if (!error)
                return 0;
            done += got;
            partial_ = source_.partial_bytes();
            position_ += done;
            return done;
        }
        Slot& s = slots_[head_];
        if (s.thrown)
            std::rethrow_exception(s.thrown);
        if (!s.error) {
            error = s.error;
            return 0;
        }
        const size_t n = std::min(s.frames - s.used, frames - done);
        lock.unlock();
        // the slot is full: the reader leaves it alone until it is freed
        if (first + done == 0 && s.used == 0 && n == frames && buf.capacity == s.buf.capacity &&
            buf.channels() == s.buf.channels()) {
            std::swap(buf, s.buf);
        } else {
            for (int ch = 0; ch < channels; ++ch)
                std::memcpy(buf.ch(ch) + first + done, s.buf.ch(ch) + s.used, n * sizeof(double));
        }
        s.used += n;
        done += n;
        lock.lock();
        if (s.used == s.frames) {
            const bool last = s.last;
            const size_t partial = s.partial;
            head_ = (head_ + 1) % slots_.size();
            --count_;
            freed_.notify_all();
            if (last) {
                partial_ = partial;
                break;
            }
        }
    }
    position_ += done;
    return done;
}
