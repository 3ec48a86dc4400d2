/*
 * Holds a constant table with a row of limits, flags and a size function for each output
 * container, and answers questions about a row: which one a file name selects, whether it can
 * carry a format or encoder setting, and how large the file will be. Callers look a row up first,
 * by name or by enum value, and pass it to the other functions, which read it and keep no state.
 * Lookups return references into the table, so a row stays valid for the whole run. Size queries
 * go through the row's function pointer, and the lossy codecs derive their size from the same
 * bitrate estimate that callers can ask for directly.
 */
#include "io/sound_container.h"

#include <sndfile.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The enum value is the bit position, so a row's `kinds` mask and the test in container_holds must
// both be built through this function.
constexpr unsigned kind_bit(SampleKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kAllKinds = kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24) |
                               kind_bit(SampleKind::s32) | kind_bit(SampleKind::f32) | kind_bit(SampleKind::f64);

// The MP3 row refers to this array through a span and repeats the rates as text for its refusal
// message, so a change here needs the same change in `rates_text`.
constexpr unsigned kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr unsigned kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

// The stored samples: the run's bytes at the container's depth.
uint64_t stored_bytes(const ContainerRow& row, const WaveFormat& fmt, uint64_t sample_bytes)
{
    const unsigned bits = fmt.bits_per_sample, stored = stored_bits(row, bits);
    // Equal depths need no scaling, and a depth of 0 must leave here because it is the divisor
    // below.
    if (stored == bits || bits == 0)
        return sample_bytes;
    // The product is taken in 128 bits because a large byte count times the depth can exceed 64
    // bits before the division brings it down. For 8-bit samples stored as 16-bit ones, 1000 bytes
    // become 1000 * 16 / 8 = 2000. A result too large for 64 bits becomes UINT64_MAX.
    const unsigned __int128 b = static_cast<unsigned __int128>(sample_bytes) * stored / bits;
    return b > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(b);
}

// Format tag 3 is WAVE's code for IEEE floating point samples.
bool is_float(const WaveFormat& fmt) { return fmt.format_tag == 3; }

// WAVE: the samples; the header's layout is the run's choice, so the run adds it.
FileBytes wave_bytes(const ContainerRow&, const EncoderSettings&, const WaveFormat&, uint64_t sample_bytes)
{
    return {.samples = sample_bytes};
}

// The header libsndfile writes for each stored-sample container (no tags): W64's chunks of GUIDs
// (with a fact chunk for floats), AIFF's COMM and SSND (AIFC with its PEAK chunk for floats),
// CAF's header padded to 4096 bytes, AU's 24 bytes.
FileBytes w64_bytes(const ContainerRow& row, const EncoderSettings&, const WaveFormat& fmt, uint64_t sample_bytes)
{
    return {.samples = stored_bytes(row, fmt, sample_bytes), .around = is_float(fmt) ? 136u : 104u};
}

FileBytes aiff_bytes(const ContainerRow& row, const EncoderSettings&, const WaveFormat& fmt, uint64_t sample_bytes)
{
    // The PEAK chunk has an 8-byte entry for each channel, so the float header grows with them:
    // stereo gives 88 + 16 = 104 bytes.
    return {.samples = stored_bytes(row, fmt, sample_bytes), .around = is_float(fmt) ? 88u + 8u * fmt.channels : 54u};
}

FileBytes caf_bytes(const ContainerRow& row, const EncoderSettings&, const WaveFormat& fmt, uint64_t sample_bytes)
{
    return {.samples = stored_bytes(row, fmt, sample_bytes), .around = 4096};
}

FileBytes au_bytes(const ContainerRow& row, const EncoderSettings&, const WaveFormat& fmt, uint64_t sample_bytes)
{
    return {.samples = stored_bytes(row, fmt, sample_bytes), .around = 24};
}

// FLAC: about half of its stored samples.
FileBytes flac_bytes(const ContainerRow& row, const EncoderSettings&, const WaveFormat& fmt, uint64_t sample_bytes)
{
    // The halving applies to the stored depth: 1000 bytes of 8-bit samples count as 2000 at 16
    // bits, so the estimate is 1000 again.
    return {.samples = stored_bytes(row, fmt, sample_bytes) / 2, .estimate = "half the size of its samples"};
}

// A lossy codec: its bitrate over the samples' duration.
FileBytes lossy_bytes(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt, uint64_t sample_bytes)
{
    // The order of these cases matches estimated_kbps, where a bitrate also wins over a quality,
    // so the text describes the number actually used.
    const char* how = e.kbps != 0        ? "from its bitrate"
                      : e.quality >= 0.0 ? "from a typical bitrate at its quality"
                                         : "from a typical bitrate at the library's default quality";
    // Without a byte rate there is no duration to derive, and the division would be by zero; the
    // input size stands in as the estimate.
    if (fmt.bytes_per_second == 0)
        return {.samples = sample_bytes, .estimate = how};
    const double seconds = static_cast<double>(sample_bytes) / fmt.bytes_per_second;
    // One kbps is 1000 / 8 = 125 bytes per second, so 10 seconds at 128 kbps give 160000 bytes.
    const double bytes = seconds * estimated_kbps(row, e, fmt) * 125.0;
    // Converting a double beyond the range of uint64_t is undefined, so values from just below
    // 2^64 on are replaced by the maximum.
    return {.samples = bytes >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes), .estimate = how};
}

// The first row is the one for names that no other row claims.
constexpr ContainerRow kRows[] = {
    {.container = SoundContainer::wave, .name = "WAVE", .extensions = {nullptr, nullptr}, .sf_format = SF_FORMAT_WAV,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .file_bytes = wave_bytes},
    {.container = SoundContainer::flac, .name = "FLAC", .extensions = {".flac", nullptr}, .sf_format = SF_FORMAT_FLAC,
     .kinds = kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24),
     .kinds_text = "16- or 24-bit integer samples", .takes_tags = true, .eight_bit_as_16 = true,
     .file_bytes = flac_bytes},
    {.container = SoundContainer::aiff, .name = "AIFF", .extensions = {".aif", ".aiff"}, .sf_format = SF_FORMAT_AIFF,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = 0,
     .eight_bit_subtype = SF_FORMAT_PCM_S8, .file_bytes = aiff_bytes},
    {.container = SoundContainer::w64, .name = "W64", .extensions = {".w64", nullptr}, .sf_format = SF_FORMAT_W64,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = 0,
     .eight_bit_subtype = SF_FORMAT_PCM_U8, .file_bytes = w64_bytes},
    {.container = SoundContainer::caf, .name = "CAF", .extensions = {".caf", nullptr}, .sf_format = SF_FORMAT_CAF,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = 0,
     .eight_bit_subtype = SF_FORMAT_PCM_S8, .file_bytes = caf_bytes},
    {.container = SoundContainer::au, .name = "AU", .extensions = {".au", nullptr}, .sf_format = SF_FORMAT_AU,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = 0,
     .eight_bit_subtype = SF_FORMAT_PCM_S8, .file_bytes = au_bytes},
    {.container = SoundContainer::mp3, .name = "MP3", .extensions = {".mp3", nullptr}, .sf_format = SF_FORMAT_MPEG,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false,
     .codec = SF_FORMAT_MPEG_LAYER_III, .max_channels = 2, .rates = kMp3Rates,
     .rates_text = "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 hz", .takes_quality = true,
     .takes_bitrate = true, .file_bytes = lossy_bytes},
    {.container = SoundContainer::opus, .name = "Opus", .extensions = {".opus", nullptr}, .sf_format = SF_FORMAT_OGG,
     .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false, .codec = SF_FORMAT_OPUS,
     .max_channels = 8, .rates = kOpusRates, .rates_text = "8000, 12000, 16000, 24000 or 48000 hz",
     .converts_to = 48000, .takes_quality = true, .takes_bitrate = true, .file_bytes = lossy_bytes},
    {.container = SoundContainer::vorbis, .name = "Ogg Vorbis", .extensions = {".ogg", ".oga"},
     .sf_format = SF_FORMAT_OGG, .kinds = kAllKinds, .kinds_text = "", .takes_tags = false, .eight_bit_as_16 = false,
     .codec = SF_FORMAT_VORBIS, .max_channels = 255, .takes_quality = true, .file_bytes = lossy_bytes},
};

bool ends_with(const std::string& name, const char* ext)
{
    const size_t n = std::strlen(ext);
    // The name must be longer than the extension: "a.FLAC" matches ".flac", but a name that is
    // just ".flac" does not and falls to WAVE.
    return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

// The bitrates MP3 has at `rate` (MPEG-1, 2 or 2.5), in kbps.
void mp3_bitrates(unsigned rate, int& lo, int& hi)
{
    // Gives 32 to 320 kbps at 44100 hz, 8 to 160 at 22050 and 8 to 64 at 11025.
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
    // The WAVE row has only null extensions, so it never matches in this loop and is reached by
    // the fallback alone.
    for (const ContainerRow& row : kRows)
        for (const char* ext : row.extensions)
            if (ext && ends_with(name, ext))
                return row;
    return kRows[0];
}

bool container_holds(const ContainerRow& row, const WaveFormat& fmt)
{
    // A zero block alignment is refused before the sample kind is looked at.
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
    // Channels, rate and sample kind are checked in this order and only the first failure is
    // reported.
    const std::string file = "'" + name + "': ";
    if (row.max_channels != 0 && fmt.channels > row.max_channels)
        return Status::failure(format_text("%s%s holds at most %d channels, not %u.\n", file.c_str(), row.name,
                                           row.max_channels, static_cast<unsigned>(fmt.channels)));
    // The rate must already be the one the file will have: 44100 hz is refused for Opus here, even
    // though its row names 48000 as the rate to convert to.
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
    // Quality 0 is a real setting, the smallest, and only negative values mean unset, hence the
    // comparison with >=.
    if (e.quality >= 0.0 && !row.takes_quality)
        return Status::failure(format_text("-quality: '%s' is %s, which has no quality setting (MP3, Opus and Ogg Vorbis have one).\n",
                                           name.c_str(), row.name));
    if (e.kbps == 0)
        return {};
    if (!row.takes_bitrate)
        return Status::failure(format_text("-bitrate: '%s' is %s, which takes no bitrate (MP3 and Opus take one).\n",
                                           name.c_str(), row.name));
    // Reached only for a container that takes bitrates; for Ogg Vorbis with both options the
    // message above about the bitrate comes first.
    if (e.quality >= 0.0)
        return Status::failure("-quality and -bitrate cannot be used together.\n");
    int lo = 0, hi = 0;
    // Opus is the only other row with `takes_bitrate`, so the else branch is its range per
    // channel: 12 to 512 kbps for stereo. Another codec that takes a bitrate would need its own
    // branch.
    if (row.container == SoundContainer::mp3) {
        mp3_bitrates(rate, lo, hi);
    } else {
        lo = 6 * static_cast<int>(channels);
        hi = 256 * static_cast<int>(channels);
    }
    // Both limits are allowed, and a negative bitrate, which passes the zero test above, is
    // refused here as below the range.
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

FileBytes container_file_bytes(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt,
                               uint64_t sample_bytes)
{
    return row.file_bytes ? row.file_bytes(row, e, fmt, sample_bytes) : FileBytes{.samples = sample_bytes};
}

double estimated_kbps(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt)
{
    // A requested bitrate is the total for the whole stream, so no scaling by channels or rate
    // follows.
    if (e.kbps != 0)
        return e.kbps;
    // A channel count of 0 is treated as mono, which keeps the estimate above zero.
    const unsigned channels = fmt.channels ? fmt.channels : 1;
    if (row.container == SoundContainer::opus) {
        // the library's quality is a bitrate of 6 to 256 kbps per channel; its default about 60
        return channels * (e.quality >= 0.0 ? 6.0 + 250.0 * e.quality : 60.0);
    }
    // VBR bitrates of stereo programme at 44.1 kHz at the qualities 0, 0.25, 0.5, 0.75 and 1, and
    // at the library's default quality
    static constexpr double kMp3[] = {35.0, 55.0, 67.0, 118.0, 180.0}, kMp3Default = 82.0;
    static constexpr double kVorbis[] = {57.0, 75.0, 99.0, 164.0, 363.0}, kVorbisDefault = 84.0;
    const bool mp3 = row.container == SoundContainer::mp3;
    double kbps = mp3 ? kMp3Default : kVorbisDefault;
    if (e.quality >= 0.0) {
        const double* table = mp3 ? kMp3 : kVorbis;
        // Five table entries span four equal steps, so quality 0 to 1 maps to positions 0 to 4.
        const double at = std::clamp(e.quality, 0.0, 1.0) * 4.0;
        // Capping the index at 3 keeps `i + 1` inside the table: quality 1 gives position 4, index
        // 3 and a fraction of 1, which yields the last entry.
        const int i = std::min(static_cast<int>(at), 3);
        // Linear interpolation: MP3 at quality 0.6 is at position 2.4, so 67 + (118 - 67) * 0.4 =
        // 87.4 kbps.
        kbps = table[i] + (table[i + 1] - table[i]) * (at - i);
    }
    // a mono stream takes about three quarters of stereo's bits, more channels more; lower rates
    // fewer
    const double per_channels = channels == 1 ? 0.75 : channels / 2.0;
    // At 22050 hz the factor is 0.25 + 0.375 = 0.625; it reaches 1 at 44100 hz and is held there,
    // so higher rates do not raise the estimate.
    const double per_rate = std::min(1.0, 0.25 + 0.75 * fmt.sample_rate / 44100.0);
    // For example, mono MP3 at 22050 hz and the default quality comes to 82 * 0.75 * 0.625, about
    // 38 kbps.
    return kbps * per_channels * per_rate;
}
