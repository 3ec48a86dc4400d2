#include "io/sound_container.h"

#include <sndfile.h>
#include <strings.h>

#include <cstring>

namespace {

constexpr unsigned kind_bit(SampleKind kind) { return 1u << static_cast<unsigned>(kind); }
constexpr unsigned kAllKinds = kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24) |
                               kind_bit(SampleKind::s32) | kind_bit(SampleKind::f32) | kind_bit(SampleKind::f64);

// The first row is the one for names that no other row claims.
constexpr ContainerRow kRows[] = {
    {SoundContainer::wave, "WAVE", {nullptr, nullptr}, SF_FORMAT_WAV, kAllKinds, "", false, false},
    {SoundContainer::flac, "FLAC", {".flac", nullptr}, SF_FORMAT_FLAC,
     kind_bit(SampleKind::u8) | kind_bit(SampleKind::s16) | kind_bit(SampleKind::s24), "16- or 24-bit integer samples",
     true, true},
    {SoundContainer::aiff, "AIFF", {".aif", ".aiff"}, SF_FORMAT_AIFF, kAllKinds, "", false, false},
};

bool ends_with(const std::string& name, const char* ext)
{
    const size_t n = std::strlen(ext);
    return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, ext) == 0;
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
