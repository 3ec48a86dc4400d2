/*
 * Turns a stream of WAVE sample bytes, cut at arbitrary points, into whole frames that libsndfile
 * writes as FLAC or AIFF. Opening picks the file format and sizes one conversion buffer; each
 * write joins the bytes to a part frame kept from before, then converts and writes in bounded
 * blocks. Two threads may meet here: the writer and one that ends the file early. The mutex guards
 * the libsndfile handle between them, and an empty handle on an open output tells the writer that
 * the file was already ended.
 */
#include "io/sndfile_output.h"

#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Upper limit of frames per libsndfile call; the conversion buffers are sized by it.
constexpr size_t kWriteFrames = 4096;

// The name must be longer than the extension, which also keeps the subtraction from wrapping:
// "a.FLAC" matches, a bare ".flac" does not.
bool ends_with(const std::string& name, const char* ext)
{
    const size_t n = std::strlen(ext);
    return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// The libsndfile format of the file, or 0 when the container cannot hold the samples.
int file_format(SoundContainer container, const WaveFormat& fmt)
{
    const bool is_float = fmt.format_tag == 3;
    const unsigned bits = fmt.bits_per_sample;
    if (container == SoundContainer::flac) {
        // Only the FLAC branch can return 0; AIFF has a subtype for each width.
        if (is_float || bits > 24)
            return 0;
        return SF_FORMAT_FLAC | (flac_bits(bits) == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    }
    int subtype = 0;
    if (is_float)
        subtype = bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    else
        subtype = bits == 8 ? SF_FORMAT_PCM_S8 : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    return SF_FORMAT_AIFF | subtype;
}

}  // namespace

SoundContainer container_by_name(const std::string& name)
{
    if (ends_with(name, ".flac"))
        return SoundContainer::flac;
    if (ends_with(name, ".aif") || ends_with(name, ".aiff"))
        return SoundContainer::aiff;
    return SoundContainer::wave;
}

Status SoundFileOutput::open(int fd, const std::string& name, SoundContainer container, const WaveFormat& fmt)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(fmt.sample_rate);
    info.channels = fmt.channels;
    info.format = file_format(container, fmt);
    if (info.format == 0 || fmt.block_align == 0)
        return Status::failure("'" + name + "': FLAC holds 16- or 24-bit integer samples only.\n");
    SoundFileHandle sf(sf_open_fd(fd, SFM_WRITE, &info, 0));
    // With no handle yet, libsndfile reports the reason for a failed open through the null handle.
    if (!sf)
        return Status::failure("Could not write to '" + name + "': " + sf_strerror(nullptr) + "\n");
    // A mutex from an earlier open is kept, since another thread may be waiting on it.
    if (!lock_)
        lock_ = std::make_unique<std::timed_mutex>();
    const std::lock_guard<std::timed_mutex> held(*lock_);
    sf_ = std::move(sf);
    open_ = true;
    name_ = name;
    fmt_ = fmt;
    carry_.clear();
    carry_.reserve(fmt.block_align);
    const bool is_float = fmt.format_tag == 3;
    // 8-bit samples share the 16-bit buffer, because libsndfile has no call that takes 8-bit
    // items.
    if (!is_float && fmt.bits_per_sample <= 16)
        shorts_.assign(kWriteFrames * fmt.channels, 0);
    else if (!is_float)
        ints_.assign(kWriteFrames * fmt.channels, 0);
    else if (fmt.bits_per_sample == 64)
        doubles_.assign(kWriteFrames * fmt.channels, 0.0);
    else
        floats_.assign(kWriteFrames * fmt.channels, 0.0f);
    return {};
}

// The caller holds the lock and passes at most kWriteFrames whole frames, or the buffer would
// overflow.
bool SoundFileOutput::write_frames(const uint8_t* p, size_t frames)
{
    SNDFILE* sf = sf_.get();
    const size_t n = frames * fmt_.channels;
    const unsigned bits = fmt_.bits_per_sample;
    sf_count_t done;
    if (fmt_.format_tag == 3 && bits == 64) {
        std::memcpy(doubles_.data(), p, n * 8);
        done = sf_writef_double(sf, doubles_.data(), static_cast<sf_count_t>(frames));
    } else if (fmt_.format_tag == 3) {
        std::memcpy(floats_.data(), p, n * 4);
        done = sf_writef_float(sf, floats_.data(), static_cast<sf_count_t>(frames));
    } else if (bits == 8) {
        // WAVE bytes are unsigned around 128, so they are centred and scaled to the full 16-bit
        // range: 0 gives -32768, 128 gives 0, 255 gives 32512.
        for (size_t i = 0; i < n; ++i)
            shorts_[i] = static_cast<int16_t>((static_cast<int>(p[i]) - 128) * 256);
        done = sf_writef_short(sf, shorts_.data(), static_cast<sf_count_t>(frames));
    } else if (bits == 16) {
        std::memcpy(shorts_.data(), p, n * 2);
        done = sf_writef_short(sf, shorts_.data(), static_cast<sf_count_t>(frames));
    } else if (bits == 24) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = p[3 * i] | (uint32_t{p[3 * i + 1]} << 8) | (uint32_t{p[3 * i + 2]} << 16);
            // The shift puts the sample's sign bit at bit 31, so no sign extension is needed:
            // bytes 01 00 80 become 0x80000100, a negative value.
            ints_[i] = static_cast<int32_t>(v << 8);
        }
        done = sf_writef_int(sf, ints_.data(), static_cast<sf_count_t>(frames));
    } else {
        std::memcpy(ints_.data(), p, n * 4);
        done = sf_writef_int(sf, ints_.data(), static_cast<sf_count_t>(frames));
    }
    if (done == static_cast<sf_count_t>(frames))
        return true;
    std::fprintf(stderr, "\nCould not write to '%s': %s\n", name_.c_str(), sf_strerror(sf));
    return false;
}

bool SoundFileOutput::write(const uint8_t* bytes, size_t count)
{
    if (!open_)
        return true;
    const std::lock_guard<std::timed_mutex> held(*lock_);
    if (!sf_)
        return true;  // ended by an interrupt: the process is ending
    const size_t align = fmt_.block_align;
    // With 4-byte frames, a write of 10 bytes puts out two frames and keeps 2 bytes; a following
    // write of 6 completes that frame with 2 and writes the other 4 directly.
    if (!carry_.empty()) {
        const size_t take = std::min(count, align - carry_.size());
        carry_.insert(carry_.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
        if (carry_.size() < align)
            return true;
        if (!write_frames(carry_.data(), 1))
            return false;
        carry_.clear();
    }
    while (count >= align) {
        const size_t frames = std::min(count / align, kWriteFrames);
        if (!write_frames(bytes, frames))
            return false;
        bytes += frames * align;
        count -= frames * align;
    }
    // Fewer than one frame's bytes are left here, possibly none, which empties the carry.
    carry_.assign(bytes, bytes + count);
    return true;
}

bool SoundFileOutput::close()
{
    if (!open_)
        return true;
    // Cleared first, so a second close succeeds without doing anything.
    open_ = false;
    const std::lock_guard<std::timed_mutex> held(*lock_);
    if (!sf_ || sf_.close())
        return true;
    std::fprintf(stderr, "\nCould not write to '%s': the file could not be finished.\n", name_.c_str());
    return false;
}

void SoundFileOutput::end_from_other_thread()
{
    if (!lock_)
        return;
    // Leaves open_ alone, as the writing thread reads it without the lock; emptying sf_ is what
    // stops later writes.
    const std::unique_lock<std::timed_mutex> held(*lock_, kEndWait);
    if (held.owns_lock())
        sf_.close();
}
