#include "io/source.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "io/sample_codec.h"
#include "io/wave_header.h"
#include "stage/worker_pool.h"

namespace {


// The frames of `data_size` bytes of `format`, rounding down; kUnknownLength for a size that a
// writer who could not seek back left in its header.
uint64_t frames_of_data(uint64_t data_size, const WaveFormat& format)
{
    if (is_unknown_data_size(data_size) || format.block_align == 0)
        return kUnknownLength;
    return data_size / format.block_align;
}

}  // namespace

double silence_value(const WaveFormat& format)
{
    if (format.block_align == 0)
        return 0.0;
    ChannelBuffers one;
    one.allocate(1, format.channels);
    const std::vector<uint8_t> frame(format.block_align, silence_byte(format));
    return decode_block(frame.data(), frame.size(), one, format) == 1 ? one.ch(0)[0] : 0.0;
}

WaveSource::WaveSource(FileDescriptor fd, bool stream, const WaveFormat& format, uint64_t data_offset,
                       uint64_t data_size, const std::string& name)
    : fd_(std::move(fd)), stream_(stream), data_offset_(data_offset), name_(name)
{
    format_ = format;
    length_ = frames_of_data(data_size, format);
}

size_t WaveSource::read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error)
{
    const size_t align = format_.block_align;
    partial_ = 0;
    if (frames == 0 || align == 0)
        return 0;
    const size_t want = frames * align;
    if (bytes_.size() < want)
        bytes_.resize(want);
    int err = 0;
    const size_t got = stream_ ? read_full_until(fd_.get(), bytes_.data(), want, wake_fd_, err)
                               : read_full(fd_.get(), bytes_.data(), want, err);
    if (err != 0) {
        error = Status::failure(read_failure_text(name_, err));
        return 0;
    }
    const size_t n = got / align;
    partial_ = got - n * align;
    const int parts = codec_parts(pool, n, format_);
    if (parts <= 1) {
        decode_block(bytes_.data(), n * align, buf, format_, first);
    } else {
        pool->for_each(parts, [&](int t) {
            const size_t f0 = n * static_cast<size_t>(t) / static_cast<size_t>(parts);
            const size_t f1 = n * static_cast<size_t>(t + 1) / static_cast<size_t>(parts);
            decode_block(bytes_.data() + f0 * align, (f1 - f0) * align, buf, format_, first + f0);
        });
    }
    position_ += n;
    return n;
}

bool WaveSource::seek(uint64_t frame, Status& error)
{
    const uint64_t align = format_.block_align;
    if (stream_) {
        if (frame < position_)
            return true;  // no going back: the reading goes on where it is
        int err = 0;
        const uint64_t bytes = (frame - position_) * align;
        const uint64_t skipped = skip_bytes(bytes, err);
        position_ += skipped / align;
        if (err != 0) {
            error = Status::failure(read_failure_text(name_, err));
            return false;
        }
        // a stream that ends before the frame: the next read finds its end
        return true;
    }
    const uint64_t at = data_offset_ + frame * align;
    if (at > static_cast<uint64_t>(INT64_MAX) || ::lseek(fd_.get(), static_cast<off_t>(at), SEEK_SET) < 0)
        return false;
    position_ = frame;
    return true;
}

uint64_t WaveSource::skip_bytes(uint64_t bytes, int& error)
{
    if (bytes_.size() < 65536)
        bytes_.resize(65536);
    uint64_t skipped = 0;
    error = 0;
    while (skipped < bytes) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - skipped, bytes_.size()));
        const size_t k = read_full_until(fd_.get(), bytes_.data(), want, wake_fd_, error);
        skipped += k;
        if (k < want)
            break;
    }
    return skipped;
}

SilentSource::SilentSource(const WaveFormat& format, uint64_t data_size)
{
    format_ = format;
    length_ = frames_of_data(data_size, format);
    silence_ = silence_value(format);
}

size_t SilentSource::read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool*, Status&)
{
    for (int ch = 0; ch < format_.channels; ++ch)
        std::fill(buf.ch(ch) + first, buf.ch(ch) + first + frames, silence_);
    position_ += frames;
    return frames;
}

bool SilentSource::seek(uint64_t frame, Status&)
{
    position_ = frame;
    return true;
}
