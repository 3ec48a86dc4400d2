#include "io/sndfile_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

std::string container_name(const SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    switch (major) {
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

// Reads every frame in the type that keeps the source's samples and writes them as WAVE bytes.
Status decode_frames(SNDFILE* sf, const WaveFormat& fmt, int fd, const std::string& name, uint64_t& bytes)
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
    for (;;) {
        sf_count_t got;
        if (!doubles.empty())
            got = sf_readf_double(sf, doubles.data(), kDecodeFrames);
        else if (!floats.empty())
            got = sf_readf_float(sf, floats.data(), kDecodeFrames);
        else if (!shorts.empty())
            got = sf_readf_short(sf, shorts.data(), kDecodeFrames);
        else
            got = sf_readf_int(sf, ints.data(), kDecodeFrames);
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
    }
    if (sf_error(sf) != SF_ERR_NO_ERROR)
        return Status::failure("Could not decode '" + name + "': " + sf_strerror(sf) + "\n");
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
    return std::memcmp(id, "RIFF", 4) != 0 && std::memcmp(id, "RF64", 4) != 0 && std::memcmp(id, "BW64", 4) != 0;
}

Status decode_sound_file(int in_fd, const std::string& name, DecodedSound& out)
{
    out = DecodedSound();
    SF_INFO info{};
    SoundFileHandle sf(sf_open_fd(in_fd, SFM_READ, &info, 0));
    if (!sf)
        return Status::failure("The format of '" + name + "' is unknown: it is neither WAVE nor a sound file this program reads.\n");
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const unsigned bits = integer_bits(subtype);
    const unsigned channels = info.channels > 0 && info.channels < 65536 ? static_cast<unsigned>(info.channels) : 0;
    const unsigned rate = info.samplerate > 0 ? static_cast<unsigned>(info.samplerate) : 0;
    if (bits != 0)
        set_wave_format(out.format, channels, rate, bits, 1);
    else
        set_wave_format(out.format, channels, rate, subtype == SF_FORMAT_DOUBLE ? 64 : 32, 3);
    out.description = container_name(info);
    if (bits != 0)
        out.description += ", " + std::to_string(bits) + " bit";
    else if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)
        out.description += subtype == SF_FORMAT_FLOAT ? ", 32-bit float" : ", 64-bit float";
    else
        out.lossy = true;
    // a format the program cannot take is refused before anything is decoded
    std::string error;
    if (rate == 0 || !check_wave_format(out.format, error))
        return Status::failure(error.empty() ? "Wave format is broken.\n" : error);
    FileDescriptor fd = make_temporary_file();
    if (!fd.is_open())
        return Status::failure("Could not make a temporary file for the decoded samples of '" + name +
                               "': " + std::strerror(errno) + "\n");
    if (Status decoded = decode_frames(sf.get(), out.format, fd.get(), name, out.data_size); !decoded)
        return decoded;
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
