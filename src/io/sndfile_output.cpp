#include "io/sndfile_output.h"

#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "io/byte_order.h"
#include "io/channel_mask_tags.h"
#include "io/fd_io.h"
#include "io/flac_metadata.h"
#include "io/flac_tags.h"
#include "io/flac_writer.h"
#include "io/sndfile_channel_map.h"
#include "io/sndfile_input.h"
#include "io/sound_metadata.h"

namespace {

constexpr size_t kWriteFrames = 4096;
// The room a FLAC file keeps for its tags: far more than the ReplayGain tags take.
constexpr unsigned kFlacTagRoom = 1024;
// The most that one PADDING block holds (its length has 24 bits).
constexpr uint64_t kMaxFlacRoom = (1u << 24) - 1;
// The most seek points a table gets (a point every 10 s: three days).
constexpr uint64_t kMaxSeekPoints = 32768;

// At most `most` of the points, spread evenly: every one when they are that many or fewer.
std::vector<FlacSeekPoint> thinned(const std::vector<FlacSeekPoint>& points, uint64_t most)
{
    if (points.size() <= most)
        return points;
    std::vector<FlacSeekPoint> kept;
    const uint64_t step = (points.size() + most - 1) / most;
    for (size_t k = 0; k < points.size(); k += step)
        kept.push_back(points[k]);
    return kept;
}

// The libsndfile format of a file of the container for the samples: the codec of a lossy
// container, else the subtype of the sample format.
int sndfile_format(const ContainerRow& row, const WaveFormat& fmt)
{
    if (row.codec != 0)
        return row.sf_format | row.codec;
    const unsigned bits = fmt.bits_per_sample;
    int subtype = 0;
    if (fmt.format_tag == 3)
        subtype = bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    else
        subtype = bits == 8 ? row.eight_bit_subtype : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    return row.sf_format | subtype;
}

// Sets a lossy encoder's bitrate mode and compression level from the settings (the library's
// compression level runs from 0, the best quality, to 1). A bitrate is reached through the
// level, which the library maps linearly onto its bitrate range.
bool set_encoder(SNDFILE* sf, const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt)
{
    double level = -1.0;
    if (e.kbps != 0 && row.container == SoundContainer::mp3) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        // the library answers this command with 0 whether or not it took it: asked back
        sf_command(sf, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        if (sf_command(sf, SFC_GET_BITRATE_MODE, nullptr, 0) != mode)
            return false;
        const double base = fmt.sample_rate >= 32000 ? 32.0 : 8.0;
        const double top = fmt.sample_rate >= 32000 ? 320.0 : fmt.sample_rate >= 16000 ? 160.0 : 64.0;
        level = (top - e.kbps - 0.5) / (top - base);
    } else if (e.kbps != 0) {
        // Opus: 6 to 256 kbps per channel
        const double per_channel = e.kbps * 1000.0 / fmt.channels + 0.5;
        level = 1.0 - (per_channel - 6000.0) / 250000.0;
    } else if (e.quality >= 0.0) {
        level = 1.0 - e.quality;
    }
    if (level < 0.0 && e.kbps == 0)
        return true;
    // LAME's VBR quality (ten times the level) stops short of 10: the lowest quality is 9.999
    level = std::clamp(level, 0.0, row.container == SoundContainer::mp3 ? 0.9999 : 1.0);
    return sf_command(sf, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

// The descriptor libsndfile writes a file through, keeping the first write that failed
// (libsndfile's close reports success whatever its last writes did).
struct DescriptorFile {
    int fd = -1;
    int error = 0;
};

sf_count_t vio_length(void* user)
{
    struct stat st;
    return ::fstat(static_cast<DescriptorFile*>(user)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    return ::lseek(static_cast<DescriptorFile*>(user)->fd, static_cast<off_t>(offset), whence);
}

sf_count_t vio_read(void* to, sf_count_t count, void* user)
{
    const ssize_t n = ::read(static_cast<DescriptorFile*>(user)->fd, to, static_cast<size_t>(count));
    return n > 0 ? n : 0;
}

sf_count_t vio_write(const void* from, sf_count_t count, void* user)
{
    DescriptorFile& f = *static_cast<DescriptorFile*>(user);
    const char* p = static_cast<const char*>(from);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(f.fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (f.error == 0)
                f.error = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t vio_tell(void* user) { return ::lseek(static_cast<DescriptorFile*>(user)->fd, 0, SEEK_CUR); }

}  // namespace

// The file's encoder, its buffers and who is in it. One thread at a time is in the encoder:
// it takes `busy` under `lock`, and whoever waits for it waits on `freed`.
struct SoundFileOutput::File {
    std::mutex lock;
    std::condition_variable freed;
    bool busy = false;
    bool ended = false;   // closed or ended from another thread: nothing more is written
    bool failed = false;  // a write failed and was reported

    std::string name;
    WaveFormat fmt;
    bool is_flac = false;
    bool lossy = false;  // an encoder that takes floats within -1 .. 1 only
    FlacWriter flac;
    uint64_t seek_points = 0;  // a FLAC file's seek table has room for this many (0: none)
    DescriptorFile io;
    SoundFileHandle sf;

    std::vector<int32_t> zeros;  // a piece of silence in integer values
    std::vector<int32_t> ints;
    std::vector<int16_t> shorts;
    std::vector<float> floats;
    std::vector<double> doubles;

    // Takes the encoder once it is free, within `limit` if one is given; false when that
    // passed, or when the file was ended (then nothing is taken).
    bool take(std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        std::unique_lock<std::mutex> held(lock);
        const auto free = [this] { return !busy; };
        if (!limit)
            freed.wait(held, free);
        else if (!freed.wait_for(held, *limit, free))
            return false;
        if (ended)
            return false;
        busy = true;
        return true;
    }
    void give_back(bool end)
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            busy = false;
            ended = ended || end;
        }
        freed.notify_all();
    }

    // The errno of the first failed write, 0 while none failed.
    int error() const { return is_flac ? flac.error() : io.error; }
    // A piece of at most kWriteFrames frames: integer values, or the floats of `ch` (null:
    // silence) from frame `at` on. False, with the message out, when it failed.
    bool write_integers(const int32_t* values, size_t frames);
    bool write_floats(const double* const* ch, size_t at, size_t frames);
    bool write_flac(const int32_t* values, size_t frames);
    bool write_sndfile(const int32_t* values, size_t frames);
    bool report(bool written);
    // The last frames and the final header; false on failure.
    bool finish() { return is_flac ? flac.finish() : sf.close() && io.error == 0; }
    // A finished FLAC file's seek table; false (errno in io.error) on failure.
    bool put_seek_table()
    {
        if (seek_points == 0 || flac.seek_points().empty())
            return true;
        io.error = write_flac_seek_table(io.fd, thinned(flac.seek_points(), seek_points));
        return io.error == 0;
    }
};

SoundFileOutput::SoundFileOutput() = default;
SoundFileOutput::~SoundFileOutput() = default;
SoundFileOutput::SoundFileOutput(SoundFileOutput&&) noexcept = default;
SoundFileOutput& SoundFileOutput::operator=(SoundFileOutput&&) noexcept = default;

int write_container_tags(int fd, SoundContainer container, const std::vector<SoundTag>& tags)
{
    // a container whose row takes tags writes them here
    return container == SoundContainer::flac ? write_flac_tags(fd, tags) : ENOTSUP;
}

namespace {

void append_be16(std::string& out, unsigned v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void append_be32(std::string& out, uint32_t v)
{
    uint8_t b[4];
    put_be32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

// An AIFF chunk: id, big-endian size, body and the pad byte of an odd size.
std::string aiff_chunk(const char* id, const std::string& body)
{
    std::string out(id, 4);
    append_be32(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() & 1u)
        out += '\0';
    return out;
}

}  // namespace

int append_aiff_markers(int fd, const std::vector<CuePoint>& cues, const SamplerChunk* sampler, size_t& loops_left_out)
{
    loops_left_out = 0;
    std::string marks;
    unsigned count = 0;
    // a marker numbered from 1, its name a Pascal string of an even length with its count byte
    const auto marker = [&](uint64_t at, const std::string& name) {
        ++count;
        append_be16(marks, count);
        append_be32(marks, static_cast<uint32_t>(at));
        const std::string text = name.substr(0, 255);
        marks += static_cast<char>(text.size());
        marks += text;
        if ((text.size() & 1u) == 0)
            marks += '\0';
        return count;
    };
    std::string loops[2];
    size_t kept = 0;
    if (sampler) {
        for (const SamplerLoop& l : sampler->loops) {
            if (l.start > UINT32_MAX || l.end >= UINT32_MAX || l.end < l.start)
                continue;
            if (kept == 2) {
                ++loops_left_out;
                continue;
            }
            // play mode 1: forward, 2: forward and backward; the end marker stands behind the
            // loop's last frame
            append_be16(loops[kept], l.type == 1 ? 2 : 1);
            append_be16(loops[kept], marker(l.start, "beg loop"));
            append_be16(loops[kept], marker(l.end + 1, "end loop"));
            ++kept;
        }
    }
    for (const CuePoint& c : cues)
        if (c.position <= UINT32_MAX && count < 0xFFFF)
            marker(c.position, c.label);
    if (count == 0)
        return 0;
    std::string body;
    append_be16(body, count);
    std::string chunks = aiff_chunk("MARK", body + marks);
    if (kept != 0) {
        // base note, detune, notes and velocities 0 .. 127, gain 0, the sustain and release loops
        const uint8_t note = sampler->head.size() > 12 ? static_cast<uint8_t>(sampler->head[12]) : 60;
        std::string inst{static_cast<char>(note < 128 ? note : 60), 0, 0, 127, 0, 127, 0, 0};
        inst += loops[0] + (kept > 1 ? loops[1] : std::string(6, '\0'));
        chunks += aiff_chunk("INST", inst);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    uint64_t at = static_cast<uint64_t>(st.st_size);
    if (at & 1u)
        chunks.insert(chunks.begin(), '\0');
    const uint64_t end = at + chunks.size();
    uint8_t form[4];
    put_be32(form, static_cast<uint32_t>(std::min<uint64_t>(end - 8, UINT32_MAX)));
    if (!pwrite_full(fd, chunks.data(), chunks.size(), at) || !pwrite_full(fd, form, sizeof form, 4))
        return errno != 0 ? errno : EIO;
    return 0;
}

Status SoundFileOutput::open(int fd, const std::string& name, const ContainerRow& container, const WaveFormat& fmt,
                             bool tag_room, const EncoderSettings& encoder, uint64_t more_room, const SeekTableRoom& seek)
{
    const bool is_flac = container.container == SoundContainer::flac;
    if (Status s = check_container_format(container, name, fmt); !s)
        return s;
    auto f = std::make_unique<File>();
    f->name = name;
    f->fmt = fmt;
    f->is_flac = is_flac;
    f->lossy = container.codec != 0;
    f->io.fd = fd;
    if (is_flac) {
        // the seek table's room first, the tags' and metadata blocks' in what one padding block
        // holds; a table alone takes the whole padding block, its header too
        const uint64_t points = std::min(seek.points, kMaxSeekPoints);
        const uint64_t table = seek.every == 0 ? 0 : flac_seek_table_size(points) - (tag_room ? 0 : 4);
        const uint64_t room = std::min<uint64_t>(table + (tag_room ? kFlacTagRoom + more_room : 0), kMaxFlacRoom);
        f->seek_points = seek.every == 0 ? 0 : std::min(points, room / 18);
        if (f->seek_points != 0)
            f->flac.keep_seek_points(seek.every);
        if (const int error = f->flac.open(fd, fmt.channels, fmt.sample_rate, stored_bits(container, fmt.bits_per_sample),
                                           static_cast<unsigned>(room),
                                           flac_layout_comments(static_cast<int>(fmt.channels), fmt.channel_mask))) {
            std::string message = "Could not write to '" + name + "': " + std::strerror(error) + "\n";
            if (f->flac.error() != 0)
                message += "'" + name + "' is not a valid FLAC file: its header could not be written.\n";
            return Status::failure(message);
        }
    } else {
        SF_INFO info{};
        info.samplerate = static_cast<int>(fmt.sample_rate);
        info.channels = fmt.channels;
        info.format = sndfile_format(container, fmt);
        SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
        f->sf = SoundFileHandle(sf_open_virtual(&vio, SFM_WRITE, &info, &f->io));
        if (!f->sf) {
            const char* reason = f->io.error != 0 ? std::strerror(f->io.error) : sf_strerror(nullptr);
            return Status::failure("Could not write to '" + name + "': " + reason + "\n");
        }
        set_sound_file_channel_map(f->sf.get(), info.format, fmt.channels, fmt.channel_mask);
        if (f->lossy && !set_encoder(f->sf.get(), container, encoder, fmt))
            return Status::failure("Could not write to '" + name + "': the " + container.name +
                                   " encoder does not take the quality or bitrate: " + sf_strerror(f->sf.get()) + "\n");
    }
    const bool is_float = fmt.format_tag == 3;
    const size_t piece = kWriteFrames * fmt.channels;
    if (!is_float)
        f->zeros.assign(piece, 0);
    if (is_flac || (!is_float && fmt.bits_per_sample > 16))
        f->ints.assign(piece, 0);
    else if (!is_float)
        f->shorts.assign(piece, 0);
    else if (fmt.bits_per_sample == 64 && !f->lossy)
        f->doubles.assign(piece, 0.0);
    else
        f->floats.assign(piece, 0.0f);
    file_ = std::move(f);
    open_ = true;
    integers_ = !is_float;
    return {};
}

void SoundFileOutput::set_strings(const std::vector<SoundTag>& tags)
{
    if (!open_ || file_->is_flac)
        return;
    std::vector<int> set;
    for (const SoundTag& tag : tags) {
        const int id = string_of_comment(tag.name);
        if (id == 0 || std::find(set.begin(), set.end(), id) != set.end())
            continue;
        set.push_back(id);
        // a string the container does not hold is refused: it is left out
        sf_set_string(file_->sf.get(), id, tag.value.c_str());
    }
}

// FLAC takes the samples at their own depth (8-bit ones as 16-bit).
bool SoundFileOutput::File::write_flac(const int32_t* values, size_t frames)
{
    if (fmt.bits_per_sample != 8)
        return flac.write(values, frames);
    const size_t n = frames * fmt.channels;
    for (size_t i = 0; i < n; ++i)
        ints[i] = values[i] * 256;
    return flac.write(ints.data(), frames);
}

// libsndfile takes integers left-justified in shorts or ints.
bool SoundFileOutput::File::write_sndfile(const int32_t* values, size_t frames)
{
    SNDFILE* s = sf.get();
    const size_t n = frames * fmt.channels;
    const unsigned bits = fmt.bits_per_sample;
    const auto count = static_cast<sf_count_t>(frames);
    sf_count_t done;
    if (bits <= 16) {
        const int shift = bits == 8 ? 8 : 0;
        for (size_t i = 0; i < n; ++i)
            shorts[i] = static_cast<int16_t>(values[i] * (1 << shift));
        done = sf_writef_short(s, shorts.data(), count);
    } else if (bits == 24) {
        for (size_t i = 0; i < n; ++i)
            ints[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << 8);
        done = sf_writef_int(s, ints.data(), count);
    } else {
        done = sf_writef_int(s, values, count);
    }
    return done == count && io.error == 0;
}

bool SoundFileOutput::File::write_floats(const double* const* ch, size_t at, size_t frames)
{
    SNDFILE* s = sf.get();
    const int channels = fmt.channels;
    const auto count = static_cast<sf_count_t>(frames);
    sf_count_t done;
    if (lossy) {
        // the encoders take -1 .. 1 only (a sample beyond it, or not a number, may stop them)
        for (int k = 0; k < channels; ++k)
            for (size_t j = 0; j < frames; ++j) {
                const double x = ch ? ch[k][at + j] : 0.0;
                floats[j * channels + k] = x == x ? static_cast<float>(std::clamp(x, -1.0, 1.0)) : 0.0f;
            }
        done = sf_writef_float(s, floats.data(), count);
    } else if (fmt.bits_per_sample == 64) {
        for (int k = 0; k < channels; ++k)
            for (size_t j = 0; j < frames; ++j)
                doubles[j * channels + k] = ch ? ch[k][at + j] : 0.0;
        done = sf_writef_double(s, doubles.data(), count);
    } else {
        for (int k = 0; k < channels; ++k)
            for (size_t j = 0; j < frames; ++j)
                floats[j * channels + k] = ch ? static_cast<float>(ch[k][at + j]) : 0.0f;
        done = sf_writef_float(s, floats.data(), count);
    }
    return report(done == count && io.error == 0);
}

bool SoundFileOutput::File::write_integers(const int32_t* values, size_t frames)
{
    return report(is_flac ? write_flac(values, frames) : write_sndfile(values, frames));
}

bool SoundFileOutput::File::report(bool written)
{
    if (written)
        return true;
    const char* reason = error() != 0 ? std::strerror(error()) : is_flac ? "the encoder failed" : sf_strerror(sf.get());
    std::fprintf(stderr, "\nCould not write to '%s': %s\n", name.c_str(), reason);
    failed = true;
    return false;
}

template <typename F>
bool SoundFileOutput::write_pieces(uint64_t frames, F&& piece)
{
    if (!open_)
        return true;
    File& f = *file_;
    if (!f.take())
        return true;  // ended by an interrupt: the process is ending
    bool ok = !f.failed;
    for (uint64_t at = 0; ok && at < frames; at += kWriteFrames)
        ok = piece(f, static_cast<size_t>(at), static_cast<size_t>(std::min<uint64_t>(kWriteFrames, frames - at)));
    f.give_back(false);
    return ok;
}

bool SoundFileOutput::write(const int32_t* values, size_t frames)
{
    return write_pieces(frames, [values](File& f, size_t at, size_t n) {
        return f.write_integers(values + at * f.fmt.channels, n);
    });
}

bool SoundFileOutput::write(const ChannelBuffers& buf, size_t frames)
{
    const double* const* ch = buf.pointers();
    return write_pieces(frames, [ch](File& f, size_t at, size_t n) { return f.write_floats(ch, at, n); });
}

bool SoundFileOutput::write_silence(uint64_t frames)
{
    return write_pieces(frames, [this](File& f, size_t, size_t n) {
        return integers_ ? f.write_integers(f.zeros.data(), n) : f.write_floats(nullptr, 0, n);
    });
}

bool SoundFileOutput::close()
{
    if (!open_)
        return true;
    open_ = false;
    File& f = *file_;
    if (!f.take())
        return true;  // ended from another thread
    const bool ok = f.finish();
    const bool table = ok && f.put_seek_table();
    f.give_back(true);
    if (table)
        return true;
    if (ok) {
        std::fprintf(stderr, "\nCould not write to '%s': %s\n", f.name.c_str(), std::strerror(f.io.error));
        return false;
    }
    if (!f.failed) {
        const char* reason = f.error() != 0 ? std::strerror(f.error()) : "the file could not be finished.";
        std::fprintf(stderr, "\nCould not write to '%s': %s\n", f.name.c_str(), reason);
    }
    if (f.is_flac && f.flac.invalid_reason())
        std::fprintf(stderr, "'%s' is not a valid FLAC file: %s.\n", f.name.c_str(), f.flac.invalid_reason());
    return false;
}

void SoundFileOutput::end_from_other_thread()
{
    File* f = file_.get();
    if (!f || !f->take(std::chrono::milliseconds(kEndWait)))
        return;
    f->finish();
    f->give_back(true);
}
