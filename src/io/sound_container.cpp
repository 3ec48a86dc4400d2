#include "io/sound_container.h"

#include <sndfile.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kind_bit(SampleKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kAllKinds = kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24) |
                               kind_bit(SampleKind::s32) | kind_bit(SampleKind::f32) | kind_bit(SampleKind::f64);

constexpr unsigned kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr unsigned kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

// The first row is the one for names that no other row claims.
constexpr ContainerRow kRows[] = {
    {SoundContainer::wave, "WAVE", {nullptr, nullptr}, SF_FORMAT_WAV, kAllKinds, "", false, false},
    {SoundContainer::flac, "FLAC", {".flac", nullptr}, SF_FORMAT_FLAC,
     kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24), "16- or 24-bit integer samples",
     true, true},
    {SoundContainer::aiff, "AIFF", {".aif", ".aiff"}, SF_FORMAT_AIFF, kAllKinds, "", false, false, 0, SF_FORMAT_PCM_S8},
    {SoundContainer::w64, "W64", {".w64", nullptr}, SF_FORMAT_W64, kAllKinds, "", false, false, 0, SF_FORMAT_PCM_U8},
    {SoundContainer::caf, "CAF", {".caf", nullptr}, SF_FORMAT_CAF, kAllKinds, "", false, false, 0, SF_FORMAT_PCM_S8},
    {SoundContainer::au, "AU", {".au", nullptr}, SF_FORMAT_AU, kAllKinds, "", false, false, 0, SF_FORMAT_PCM_S8},
    {.container = SoundContainer::mp3, .name = "MP3", .extensions = {".mp3", nullptr}, .sf_format = SF_FORMAT_MPEG,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false,
     .codec = SF_FORMAT_MPEG_LAYER_III, .max_channels = 2, .rates = kMp3Rates,
     .rates_text = "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 hz", .takes_quality = true,
     .takes_bitrate = true},
    {.container = SoundContainer::opus, .name = "Opus", .extensions = {".opus", nullptr}, .sf_format = SF_FORMAT_OGG,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = SF_FORMAT_OPUS,
     .max_channels = 8, .rates = kOpusRates, .rates_text = "8000, 12000, 16000, 24000 or 48000 hz",
     .converts_to = 48000, .takes_quality = true, .takes_bitrate = true},
    {.container = SoundContainer::vorbis, .name = "Ogg Vorbis", .extensions = {".ogg", ".oga"},
     .sf_format = SF_FORMAT_OGG, .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false,
     .codec = SF_FORMAT_VORBIS, .max_channels = 255, .takes_quality = true},
};

bool ends_with(const std::string& name, const char* ext)
{
    const size_t n = std::strlen(ext);
    return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// The bitrates MP3 has at `rate` (MPEG-1, 2 or 2.5), in kbps.
void mp3_bitrates(unsigned rate, int& lo, int& hi)
{
    lo = rate >= 32000 ? 32 : 8;
    hi = rate >= 32000 ? 320 : rate >= 16000 ? 160 : 64;
}

}  // namespace

const ContainerRow& container_row(SoundContainer container)
{
    for (const ContainerRow& row : kRows)
        if (row.container == container)
            return row;
    return kRows[0];
}

const ContainerRow& container_by_name(const std::string& name)
{
    for (const ContainerRow& row : kRows)
        for (const char* ext : row.extensions)
            if (ext && ends_with(name, ext))
                return row;
    return kRows[0];
}

bool container_holds(const ContainerRow& row, const WaveFormat& fmt)
{
    return fmt.block_align != 0 && (row.kinds & kind_bit(sample_kind(fmt))) != 0;
}

bool container_takes_rate(const ContainerRow& row, unsigned rate)
{
    if (row.rates.empty())
        return true;
    for (const unsigned r : row.rates)
        if (r == rate)
            return true;
    return false;
}

Status check_container_format(const ContainerRow& row, const std::string& name, const WaveFormat& fmt)
{
    const std::string file = "'" + name + "': ";
    if (row.max_channels != 0 && fmt.channels > row.max_channels)
        return Status::failure(format_text("%s%s holds at most %d channels, not %u.\n", file.c_str(), row.name,
                                           row.max_channels, static_cast<unsigned>(fmt.channels)));
    if (!container_takes_rate(row, fmt.sample_rate))
        return Status::failure(format_text("%s%s takes %s, not %u hz.\n", file.c_str(), row.name, row.rates_text,
                                           static_cast<unsigned>(fmt.sample_rate)));
    if (!container_holds(row, fmt))
        return Status::failure(file + row.name + " holds " + row.kinds_text + " only.\n");
    return {};
}

Status check_encoder_settings(const ContainerRow& row, const std::string& name, const EncoderSettings& e,
                              unsigned rate, unsigned channels)
{
    if (e.quality >= 0.0 && !row.takes_quality)
        return Status::failure(format_text("-quality: '%s' is %s, which has no quality setting (MP3, Opus and Ogg Vorbis have one).\n",
                                           name.c_str(), row.name));
    if (e.kbps == 0)
        return {};
    if (!row.takes_bitrate)
        return Status::failure(format_text("-bitrate: '%s' is %s, which takes no bitrate (MP3 and Opus take one).\n",
                                           name.c_str(), row.name));
    if (e.quality >= 0.0)
        return Status::failure("-quality and -bitrate cannot be used together.\n");
    int lo = 0, hi = 0;
    if (row.container == SoundContainer::mp3) {
        mp3_bitrates(rate, lo, hi);
    } else {
        lo = 6 * static_cast<int>(channels);
        hi = 256 * static_cast<int>(channels);
    }
    if (e.kbps < lo || e.kbps > hi)
        return Status::failure(format_text("-bitrate: %s at %u hz with %u channel(s) takes %d to %d kbps, not %d ('%s').\n",
                                           row.name, rate, channels, lo, hi, e.kbps, name.c_str()));
    return {};
}

std::string container_text(const ContainerRow& row, const EncoderSettings& e)
{
    std::string text = row.name;
    if (row.codec == 0)
        return text;
    if (e.kbps != 0)
        return text + format_text(", %s %d kbps", row.container == SoundContainer::mp3 ? "CBR" : "VBR", e.kbps);
    if (e.quality >= 0.0)
        return text + format_text(", VBR quality %.2g", e.quality);
    return text + ", VBR, the library's default quality";
}

uint64_t estimated_file_bytes(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt,
                              uint64_t bytes, const char*& how)
{
    how = nullptr;
    if (row.container == SoundContainer::flac) {
        how = "half the size of its samples";
        return bytes / 2;
    }
    if (row.codec == 0 || fmt.bytes_per_second == 0)
        return bytes;
    double kbps = e.kbps;
    how = "from its bitrate";
    if (e.kbps == 0) {
        how = "at the codec's highest bitrate";
        kbps = row.container == SoundContainer::mp3 ? 320.0 : 256.0 * fmt.channels;
    }
    const double seconds = static_cast<double>(bytes) / fmt.bytes_per_second;
    return static_cast<uint64_t>(seconds * kbps * 125.0);
}
