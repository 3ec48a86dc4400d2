#include "io/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "stage/settings.h"

namespace {

constexpr size_t kPieceFrames = 8192;

// An unnamed file in `dir` for reading and writing, gone with its descriptor; the errno of the
// failure in `error`.
FileDescriptor make_unnamed_file(const std::string& dir, int& error)
{
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // a file system without unnamed files: a named one, unlinked at once
        std::string path = dir + "/tonekit2-spool.XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(path.c_str());
    }
    error = fd < 0 ? errno : 0;
    return FileDescriptor(fd);
}

template <typename T>
void pack(const ChannelBuffers& buf, size_t first, size_t frames, int channels, uint8_t* to)
{
    T* out = reinterpret_cast<T*>(to);
    for (int k = 0; k < channels; ++k) {
        const double* x = buf.ch(k) + first;
        for (size_t j = 0; j < frames; ++j)
            out[j * static_cast<size_t>(channels) + static_cast<size_t>(k)] = static_cast<T>(x[j]);
    }
}

template <typename T>
void unpack(const uint8_t* from, size_t frames, int channels, ChannelBuffers& buf, size_t first)
{
    const T* in = reinterpret_cast<const T*>(from);
    for (int k = 0; k < channels; ++k) {
        double* x = buf.ch(k) + first;
        for (size_t j = 0; j < frames; ++j)
            x[j] = static_cast<double>(in[j * static_cast<size_t>(channels) + static_cast<size_t>(k)]);
    }
}

}  // namespace

SpoolSource::SpoolSource(std::shared_ptr<Source> inner, FileDescriptor file, std::string dir)
    : inner_(std::move(inner)), file_(std::move(file)), dir_(std::move(dir))
{
    format_ = inner_->format();
    length_ = inner_->length();
    description_ = inner_->description();
    lossy_ = inner_->lossy();
    position_ = inner_->position();
    spooled_ = 0;
    // the decoded values as the input's samples hold them: integers of up to 16 bits in 16,
    // wider ones in 32, floats as floats or doubles
    floats_ = format_.format_tag == 3;
    sample_bytes_ = floats_ ? (format_.bits_per_sample == 64 ? 8 : 4) : (format_.bits_per_sample <= 16 ? 2 : 4);
    frame_bytes_ = sample_bytes_ * format_.channels;
    bytes_.resize(kPieceFrames * frame_bytes_);
    scratch_.allocate(kPieceFrames, format_.channels);
}

Status SpoolSource::open(std::shared_ptr<Source> inner, const std::string& name, std::shared_ptr<Source>& out)
{
    (void)name;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    int error = 0;
    FileDescriptor file = make_unnamed_file(dir, error);
    if (!file.is_open())
        return Status::failure("Could not write the spool in '" + dir + "': " + std::strerror(error) + "\n");
    out.reset(new SpoolSource(std::move(inner), std::move(file), dir));
    return {};
}

Status SpoolSource::write_failure(int error) const
{
    return Status::failure("Could not write the spool in '" + dir_ + "': " +
                           (error != 0 ? std::strerror(error) : "nothing written") + "\n");
}

bool SpoolSource::append(const ChannelBuffers& buf, size_t first, size_t frames, Status& error)
{
    const int channels = format_.channels;
    for (size_t at = 0; at < frames; at += kPieceFrames) {
        const size_t n = std::min(kPieceFrames, frames - at);
        if (floats_ && sample_bytes_ == 8)
            pack<double>(buf, first + at, n, channels, bytes_.data());
        else if (floats_)
            pack<float>(buf, first + at, n, channels, bytes_.data());
        else if (sample_bytes_ == 2)
            pack<int16_t>(buf, first + at, n, channels, bytes_.data());
        else
            pack<int32_t>(buf, first + at, n, channels, bytes_.data());
        errno = 0;
        if (!pwrite_full(file_.get(), bytes_.data(), n * frame_bytes_, spooled_ * frame_bytes_)) {
            error = write_failure(errno);
            return false;
        }
        spooled_ += n;
    }
    return true;
}

size_t SpoolSource::read_spooled(ChannelBuffers& buf, size_t first, size_t frames, Status& error)
{
    const int channels = format_.channels;
    size_t done = 0;
    while (done < frames) {
        const size_t n = std::min(kPieceFrames, frames - done);
        const ssize_t got = ::pread(file_.get(), bytes_.data(), n * frame_bytes_,
                                    static_cast<off_t>((position_ + done) * frame_bytes_));
        if (got != static_cast<ssize_t>(n * frame_bytes_)) {
            error = Status::failure("Could not read the spool in '" + dir_ + "': " +
                                    (got < 0 ? std::strerror(errno) : "it ended early") + "\n");
            return done;
        }
        if (floats_ && sample_bytes_ == 8)
            unpack<double>(bytes_.data(), n, channels, buf, first + done);
        else if (floats_)
            unpack<float>(bytes_.data(), n, channels, buf, first + done);
        else if (sample_bytes_ == 2)
            unpack<int16_t>(bytes_.data(), n, channels, buf, first + done);
        else
            unpack<int32_t>(bytes_.data(), n, channels, buf, first + done);
        done += n;
    }
    return done;
}

size_t SpoolSource::read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error)
{
    partial_ = 0;
    size_t done = 0;
    if (position_ < spooled_) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, spooled_ - position_));
        done = read_spooled(buf, first, n, error);
        position_ += done;
        if (!error || done == frames)
            return done;
    }
    // the stream's next frames, spooled as they come
    const size_t got = inner_->read(buf, first + done, frames - done, pool, error);
    partial_ = inner_->partial_bytes();
    if (got > 0 && !append(buf, first + done, got, error))
        return done;
    position_ += got;
    return done + got;
}

bool SpoolSource::seek(uint64_t frame, Status& error)
{
    if (frame <= spooled_) {
        position_ = frame;
        return true;
    }
    // read on to the frame through the spool; a stream that ends before it: the next read
    // finds its end
    position_ = spooled_;
    while (position_ < frame) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPieceFrames, frame - position_));
        const size_t got = read(scratch_, 0, want, nullptr, error);
        if (!error)
            return false;
        if (got < want)
            break;
    }
    return true;
}

std::string spool_report_line(const SpoolSource& spool)
{
    return format_text("spooled to %s (%.1f MB)\n", spool.folder().c_str(),
                       static_cast<double>(spool.spooled_bytes()) / 1048576.0);
}
