#include "io/sndfile_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "io/byte_order.h"
#include "io/fd_io.h"
#include "io/wave_header.h"

SoundFileHandle& SoundFileHandle::operator=(SoundFileHandle&& other) noexcept
{
    if (this != &other) {
        close();
        sf_ = other.sf_;
        other.sf_ = nullptr;
    }
    return *this;
}

bool SoundFileHandle::close()
{
    if (!sf_)
        return true;
    const int result = sf_close(sf_);
    sf_ = nullptr;
    return result == 0;
}

namespace {

constexpr size_t kDecodeFrames = 8192;

// The width the decoded samples keep: 8/16/24/32 for integer sources, 64 for doubles, 0 for
// everything that becomes 32-bit float.
unsigned integer_bits(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
        return 16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:
        return 0;
    }
}

// The codecs of 16-bit samples that WAVE and AIFF files carry, named as the report names them.
const char* codec_name(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_IMA_ADPCM:
        return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
        return "Microsoft ADPCM";
    case SF_FORMAT_GSM610:
        return "GSM 6.10";
    default:
        return nullptr;
    }
}

std::string container_name(const SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return "WAVE";
    case SF_FORMAT_FLAC:
        return "FLAC";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_OGG:
        return subtype == SF_FORMAT_OPUS ? "Opus" : subtype == SF_FORMAT_VORBIS ? "Ogg Vorbis" : "Ogg";
    case SF_FORMAT_MPEG:
        return subtype == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG audio";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_AU:
        return "AU";
    default:
        break;
    }
    SF_FORMAT_INFO fi{};
    fi.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
        return fi.name;
    return "sound file";
}

Status write_failure(const std::string& name, int error)
{
    return Status::failure("Could not write the decoded samples of '" + name + "': " + std::strerror(error) + "\n");
}

// An unnamed file in $TMPDIR (or /tmp) that vanishes with its last descriptor; empty with
// errno set when none can be made.
FileDescriptor make_temporary_file()
{
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    FileDescriptor fd(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.is_open())
        return fd;
    // a file system without unnamed files: a named one, removed at once
    std::string path = std::string(dir) + "/tonekit2-decoded-XXXXXX";
    fd = FileDescriptor(::mkostemp(path.data(), O_CLOEXEC));
    if (fd.is_open())
        ::unlink(path.c_str());
    return fd;
}

// The input as libsndfile reads it: whole reads of the descriptor that keep the first failure.
// libsndfile's own error is cleared by every read call, and some of its decoders end without
// one after a failed read, so the reason of a failed read is kept here.
struct InputReader {
    int fd;
    int error = 0;             // errno of the first read that failed; nothing is read after it
    bool reached_end = false;  // the last read ended at the end of the file

    static sf_count_t file_length(void* self)
    {
        struct stat st;
        return ::fstat(static_cast<InputReader*>(self)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        r->reached_end = false;
        return ::lseek(r->fd, static_cast<off_t>(offset), whence);
    }
    static sf_count_t read(void* dst, sf_count_t count, void* self)
    {
        auto* r = static_cast<InputReader*>(self);
        if (r->error != 0 || count <= 0)
            return 0;
        const size_t want = static_cast<size_t>(count);
        const size_t got = read_full(r->fd, dst, want, r->error);
        r->reached_end = got < want && r->error == 0;
        return static_cast<sf_count_t>(got);
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return ::lseek(static_cast<InputReader*>(self)->fd, 0, SEEK_CUR); }
};

// Opens the file on `reader.fd` from its start for reading through `reader`, which must
// outlive the handle.
SoundFileHandle open_reading(InputReader& reader, SF_INFO& info)
{
    // libsndfile keeps a copy of the callbacks
    SF_VIRTUAL_IO io = {InputReader::file_length, InputReader::seek, InputReader::read, InputReader::write,
                        InputReader::tell};
    info = SF_INFO{};
    if (::lseek(reader.fd, 0, SEEK_SET) != 0)
        return SoundFileHandle();
    return SoundFileHandle(sf_open_virtual(&io, SFM_READ, &info, &reader));
}

// The frame count of the "COMM" chunk of an AIFF or AIFF-C file on `fd`, 0 when none is found.
// libsndfile counts the frames a cut file still holds instead. `error` gets the errno of a
// read that failed.
uint64_t aiff_announced_frames(int fd, int& error)
{
    error = 0;
    uint8_t h[12];
    const ssize_t got = ::pread(fd, h, sizeof h, 0);
    if (got != static_cast<ssize_t>(sizeof h)) {
        error = got < 0 ? errno : 0;
        return 0;
    }
    if (std::memcmp(h, "FORM", 4) != 0 || (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
        return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    for (uint64_t at = 12; at + 14 <= end;) {
        uint8_t c[14];
        const ssize_t n = ::pread(fd, c, sizeof c, static_cast<off_t>(at));
        if (n < 0) {
            error = errno;
            return 0;
        }
        if (n != static_cast<ssize_t>(sizeof c))
            return 0;
        const uint32_t size = get_be32(c + 4);
        if (std::memcmp(c, "COMM", 4) == 0)
            return size >= 6 ? get_be32(c + 10) : 0;
        at += 8 + uint64_t{size} + (size & 1u);
    }
    return 0;
}

// The frames the header of the file announces, or UINT64_MAX when it tells none that a
// decoding must reach: a FLAC stream of unknown length, a lossy codec whose length is an
// estimate.
uint64_t announced_frames(const SF_INFO& info, bool lossy, int fd, int& error)
{
    error = 0;
    if (lossy || info.frames < 0 || info.frames == SF_COUNT_MAX)
        return UINT64_MAX;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF) {
        const uint64_t frames = aiff_announced_frames(fd, error);
        if (frames != 0)
            return frames;
    }
    return static_cast<uint64_t>(info.frames);
}

// The frames of an ADPCM or GSM 6.10 WAVE file: those of the whole blocks its data chunk
// announces, and those of the whole blocks the file holds (`present`); false when its header
// does not tell them. libsndfile also decodes a part block at the end into noise (the pad byte
// of an odd-sized chunk that sox counts into the chunk, the rest of a cut file); sox and ffmpeg
// decode whole blocks only. The read position of `fd` is kept, as libsndfile reads on from it.
bool wave_block_frames(int fd, uint64_t& announced, uint64_t& present)
{
    ForeignWave layout;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    const bool found = position >= 0 && read_foreign_wave(fd, layout);
    struct stat st;
    if (position < 0 || ::lseek(fd, position, SEEK_SET) != position || !found || layout.block_align == 0 ||
        layout.samples_per_block == 0 || is_unknown_data_size(layout.data_size) || ::fstat(fd, &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t held = size > layout.data_offset ? std::min(size - layout.data_offset, layout.data_size) : 0;
    announced = layout.data_size / layout.block_align * layout.samples_per_block;
    present = held / layout.block_align * layout.samples_per_block;
    return true;
}

// Reads every frame in the type that keeps the source's samples, up to `limit` frames, and
// writes them as WAVE bytes (`bytes` of them). A failed read of the input fails with its reason. A decoding that ends
// before the frames the header announces (`announced`) is an input cut short when it ended at
// the end of the file or without an error, which the reading of the samples reports; a decoder
// error elsewhere fails. Errors past the announced frames (bytes after the last frame) pass.
Status decode_frames(SNDFILE* sf, const InputReader& reader, const WaveFormat& fmt, uint64_t announced,
                     uint64_t limit, int fd, const std::string& name, uint64_t& bytes)
{
    const size_t channels = fmt.channels;
    const size_t frame_bytes = fmt.block_align;
    std::vector<uint8_t> out(kDecodeFrames * frame_bytes);
    std::vector<int32_t> ints;
    std::vector<int16_t> shorts;
    std::vector<float> floats;
    std::vector<double> doubles;
    const unsigned bits = fmt.bits_per_sample;
    const bool is_float = fmt.format_tag == 3;
    if (is_float && bits == 64)
        doubles.resize(kDecodeFrames * channels);
    else if (is_float)
        floats.resize(kDecodeFrames * channels);
    else if (bits <= 16)
        shorts.resize(kDecodeFrames * channels);
    else
        ints.resize(kDecodeFrames * channels);
    bytes = 0;
    uint64_t frames = 0;
    std::string first_error;  // libsndfile's text of the first decoder error
    int last_error = SF_ERR_NO_ERROR;
    while (frames < limit) {
        const sf_count_t want = static_cast<sf_count_t>(std::min<uint64_t>(kDecodeFrames, limit - frames));
        sf_count_t got;
        if (!doubles.empty())
            got = sf_readf_double(sf, doubles.data(), want);
        else if (!floats.empty())
            got = sf_readf_float(sf, floats.data(), want);
        else if (!shorts.empty())
            got = sf_readf_short(sf, shorts.data(), want);
        else
            got = sf_readf_int(sf, ints.data(), want);
        if (reader.error != 0)
            return Status::failure(read_failure_text(name, reader.error));
        last_error = sf_error(sf);
        if (last_error != SF_ERR_NO_ERROR && first_error.empty())
            first_error = sf_strerror(sf);
        if (got <= 0)
            break;
        const size_t n = static_cast<size_t>(got) * channels;
        uint8_t* p = out.data();
        if (!doubles.empty()) {
            std::memcpy(p, doubles.data(), n * 8);  // little-endian host, as WAVE stores them
        } else if (!floats.empty()) {
            std::memcpy(p, floats.data(), n * 4);
        } else if (bits == 8) {
            for (size_t i = 0; i < n; ++i)
                p[i] = static_cast<uint8_t>((shorts[i] >> 8) + 128);
        } else if (bits == 16) {
            std::memcpy(p, shorts.data(), n * 2);
        } else if (bits == 24) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>(ints[i]) >> 8;
                p[3 * i] = static_cast<uint8_t>(v);
                p[3 * i + 1] = static_cast<uint8_t>(v >> 8);
                p[3 * i + 2] = static_cast<uint8_t>(v >> 16);
            }
        } else {
            std::memcpy(p, ints.data(), n * 4);
        }
        const size_t count = static_cast<size_t>(got) * frame_bytes;
        if (!write_full(fd, out.data(), count))
            return write_failure(name, errno ? errno : ENOSPC);
        bytes += count;
        frames += static_cast<uint64_t>(got);
    }
    const bool failed = announced == UINT64_MAX ? last_error != SF_ERR_NO_ERROR
                                                : frames < announced && !first_error.empty() && !reader.reached_end;
    if (failed) {
        const std::string reason = announced == UINT64_MAX ? std::string(sf_strerror(sf)) : first_error;
        return Status::failure("Could not decode '" + name + "': " + reason + "\n");
    }
    return {};
}

}  // namespace

bool is_other_sound_file(const std::string& name)
{
    const FileDescriptor fd = open_for_reading(name);
    if (!fd.is_open())
        return false;
    char id[4];
    const ssize_t n = ::pread(fd.get(), id, sizeof id, 0);
    if (n != static_cast<ssize_t>(sizeof id))
        return false;
    if (std::memcmp(id, "RIFF", 4) != 0 && std::memcmp(id, "RF64", 4) != 0 && std::memcmp(id, "BW64", 4) != 0)
        return true;
    // a WAVE file of an encoding the WAVE reader refuses: libsndfile's, when it can open it
    ForeignWave layout;
    if (!read_foreign_wave(fd.get(), layout))
        return false;
    InputReader reader{fd.get()};
    SF_INFO info;
    return static_cast<bool>(open_reading(reader, info));
}

Status decode_sound_file(int in_fd, const std::string& name, DecodedSound& out)
{
    out = DecodedSound();
    InputReader reader{in_fd};
    SF_INFO info;
    SoundFileHandle sf = open_reading(reader, info);
    // a failed read while the header was read is not a format of its own
    if (reader.error != 0)
        return Status::failure(read_failure_text(name, reader.error));
    if (!sf)
        return Status::failure("The format of '" + name + "' is unknown: it is neither WAVE nor a sound file this program reads.\n");
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const unsigned bits = integer_bits(subtype);
    const unsigned channels = info.channels > 0 && info.channels < 65536 ? static_cast<unsigned>(info.channels) : 0;
    const unsigned rate = info.samplerate > 0 ? static_cast<unsigned>(info.samplerate) : 0;
    if (bits != 0)
        set_wave_format(out.format, channels, rate, bits, 1);
    else
        set_wave_format(out.format, channels, rate, subtype == SF_FORMAT_DOUBLE ? 64 : 32, 3);
    out.description = container_name(info);
    if (const char* codec = codec_name(subtype)) {
        out.description += std::string(", ") + codec;
    } else if (bits != 0) {
        out.description += ", " + std::to_string(bits) + " bit";
    } else if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        out.description += subtype == SF_FORMAT_FLOAT ? ", 32-bit float" : ", 64-bit float";
    } else {
        out.lossy = true;
        // a container that holds more than one codec (MPEG audio in WAVE) names the codec too
        SF_FORMAT_INFO fi{};
        fi.format = subtype;
        if (major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG &&
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
            out.description += std::string(", ") + fi.name;
    }
    // a format the program cannot take is refused before anything is decoded
    std::string error;
    if (rate == 0 || !check_wave_format(out.format, error))
        return Status::failure(error.empty() ? "Wave format is broken.\n" : error);
    int header_error = 0;
    uint64_t announced = announced_frames(info, out.lossy, in_fd, header_error);
    if (header_error != 0)
        return Status::failure(read_failure_text(name, header_error));
    uint64_t limit = UINT64_MAX;
    if (major == SF_FORMAT_WAV && codec_name(subtype))
        wave_block_frames(in_fd, announced, limit);
    FileDescriptor fd = make_temporary_file();
    if (!fd.is_open())
        return Status::failure("Could not make a temporary file for the decoded samples of '" + name +
                               "': " + std::strerror(errno) + "\n");
    if (Status decoded = decode_frames(sf.get(), reader, out.format, announced, limit, fd.get(), name, out.decoded_size);
        !decoded)
        return decoded;
    // A decoding cut short keeps the size the header announces, so that the reading of the
    // samples finds the shortfall where it finds that of a WAVE file.
    out.data_size = out.decoded_size;
    if (announced != UINT64_MAX && announced <= UINT64_MAX / out.format.block_align &&
        announced * out.format.block_align > out.decoded_size)
        out.data_size = announced * out.format.block_align;
    out.fd = std::move(fd);
    return {};
}

Status decode_sound_file(const std::string& name, DecodedSound& out)
{
    const FileDescriptor in = open_for_reading(name);
    if (!in.is_open())
        return Status::failure("Could not open '" + name + "': " + std::strerror(errno) + "\n");
    return decode_sound_file(in.get(), name, out);
}
