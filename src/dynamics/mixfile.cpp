// File mixing. The mixed file is read through its source into its own channel arrays; the mix
// is then one multiply-add per sample.
#include "dynamics/mixfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "config/time_count.h"
#include "io/fd_io.h"
#include "io/input_source.h"
#include "io/sample_codec.h"
#include "io/sndfile_input.h"
#include "io/source.h"
#include "io/wave_header.h"

Status MixFile::open(const MixfileRequest& request)
{
    std::string error;
    WaveFormat format;
    uint64_t announced = 0, offset = 0;
    std::unique_ptr<Source> sound;
    if (is_other_sound_file(request.name)) {
        if (Status s = open_sound_file(request.name, sound); !s)
            return s;
        format = sound->format();
        announced = sound->length() * format.block_align;
    } else if (!read_wave_header(request.name, format, &announced, &offset, error)) {
        return Status::failure(naming_file(request.name, error));
    }
    // a frame must fit its block align, or no frame could ever be read
    if (format.block_align == 0 || format.block_align < format.channels * (format.bits_per_sample / 8u)) {
        return Status::failure(naming_file(request.name, "Wave format is broken.\n"));
    }
    if (format.sample_rate != request.input.sample_rate) {
        return Status::failure(naming_file(request.name, "Rate of mixing file must be the same as input.\n"));
    }
    if (format.channels != request.input.channels) {
        return Status::failure(naming_file(request.name, "Channels of mixing file must be the same as input.\n"));
    }
    if (sound) {
        // the output's open empties its file, so the mixed file would be lost unheard
        if (same_file(sound->fd(), request.output) || same_file(request.name, request.output))
            return Status::failure(naming_file(request.name, "Mixing file must not be the output file.\n"));
    } else {
        // Without O_NONBLOCK a FIFO whose writer went away with the header read would wait here
        // for a new writer forever.
        FileDescriptor fd(::open(request.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.is_open())
            return Status::failure("Could nod open '" + request.name + "': " + std::strerror(errno) + "\n");
        if (same_file(fd.get(), request.output))
            return Status::failure(naming_file(request.name, "Mixing file must not be the output file.\n"));
        // Every pass reads the mixed file again from its skip point.
        if (!is_seekable(fd.get()))
            return Status::failure("Mixing file must not be a pipe.\n");
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        sound = std::make_unique<WaveSource>(std::move(fd), false, format, offset, announced, request.name);
    }

    source_ = std::move(sound);
    name_ = request.name;
    format_ = format;
    data_size_ = announced;
    skip_frames_ = time_to_count(format.sample_rate, request.skip);
    start_frame_ = time_to_count(request.input.sample_rate, request.start);
    block_frames_ = std::max<size_t>(request.block_frames, 1);
    mixed_.allocate(block_frames_, format_.channels);
    seek();
    return {};
}

void MixFile::seek()
{
    frames_done_ = 0;
    data_left_ = 0;
    if (!source_)
        return;
    const uint64_t align = format_.block_align;
    if (skip_frames_ >= data_size_ / align)
        return;  // the skip point lies at or beyond the end of the data: nothing to mix
    Status failed;
    if (source_->seek(skip_frames_, failed))
        data_left_ = data_size_ - skip_frames_ * align;
}

bool MixFile::process(ChannelBuffers& buf, size_t count, double level_in, double level_mix)
{
    const uint64_t first = frames_done_;
    frames_done_ += count;
    if (data_left_ == 0 || first + count <= start_frame_)
        return true;

    const size_t align = format_.block_align;
    const int channels = format_.channels;
    const double gain = level_mix / full_scale(format_);
    size_t j = first >= start_frame_ ? 0 : static_cast<size_t>(start_frame_ - first);
    while (j < count && data_left_ != 0) {
        // whole frames of the data chunk only: what follows it is not sound
        const size_t frames = std::min<uint64_t>({count - j, block_frames_, data_left_ / align});
        Status failed;
        const size_t n = source_->read(mixed_, 0, frames, nullptr, failed);
        if (!failed) {
            std::fprintf(stderr, "\n%s", failed.message().c_str());
            return false;
        }
        const size_t got = n * align + source_->partial_bytes();
        if (n < frames && !ended_short_) {
            // the file ends before its data chunk: the mixing ends, and the run says so
            ended_short_ = true;
            short_at_ = data_size_ - data_left_ + got;
        }
        data_left_ = n < frames ? 0 : data_left_ - got;
        for (int ch = 0; ch < channels; ++ch) {
            double* x = buf.ch(ch) + j;
            const double* m = mixed_.ch(ch);
            for (size_t i = 0; i < n; ++i)
                x[i] = x[i] * level_in + m[i] * gain;
        }
        j += n;
        if (frames == 0)
            data_left_ = 0;  // less than one frame left
    }
    return true;
}

void MixFile::print_shortfall() const
{
    if (ended_short_)
        print_short_input(short_at_, data_size_, format_.bytes_per_second);
}

MixFile::MixFile(MixFile&& other) noexcept
{
    *this = std::move(other);
}

MixFile& MixFile::operator=(MixFile&& other) noexcept
{
    if (this != &other) {
        source_ = std::move(other.source_);
        format_ = other.format_;
        data_size_ = other.data_size_;
        skip_frames_ = other.skip_frames_;
        start_frame_ = other.start_frame_;
        frames_done_ = other.frames_done_;
        data_left_ = other.data_left_;
        ended_short_ = other.ended_short_;
        short_at_ = other.short_at_;
        name_ = std::move(other.name_);
        block_frames_ = other.block_frames_;
        mixed_ = std::move(other.mixed_);
    }
    return *this;
}

MixFile::MixFile() = default;
MixFile::~MixFile() = default;
