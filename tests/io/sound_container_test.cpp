#include "io/sound_container.h"

#include <gtest/gtest.h>

#include <string>

namespace {

WaveFormat make_format(unsigned bits, unsigned tag)
{
    WaveFormat f;
    set_wave_format(f, 2, 44100, bits, tag);
    return f;
}

}  // namespace

// The name's end picks the container in any letter case; only a real extension counts.
TEST(ContainerTable, PicksTheContainerByTheNameInAnyLetterCase)
{
    const struct {
        const char* name;
        SoundContainer container;
    } cases[] = {
        {"out.flac", SoundContainer::flac},   {"OUT.FLAC", SoundContainer::flac},
        {"dir/x.FlAc", SoundContainer::flac}, {"a.aif", SoundContainer::aiff},
        {"a.AIF", SoundContainer::aiff},      {"a.aiff", SoundContainer::aiff},
        {"a.AiFf", SoundContainer::aiff},     {"out.wav", SoundContainer::wave},
        {"out.WAV", SoundContainer::wave},    {"out", SoundContainer::wave},
        {".flac", SoundContainer::wave},      {"flac", SoundContainer::wave},
        {"out.flac.wav", SoundContainer::wave}, {"out.aiffx", SoundContainer::wave},
        {"dir.flac/out", SoundContainer::wave}, {"stdout", SoundContainer::wave},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const ContainerRow& row = container_by_name(k.name);
        EXPECT_EQ(row.container, k.container);
        EXPECT_EQ(&container_row(k.container), &row);
    }
}

// FLAC holds 8-, 16- and 24-bit integers (8-bit ones stored as 16-bit) and takes tags; WAVE and
// AIFF hold every sample kind the encoder writes and take none.
TEST(ContainerTable, SampleKindsDepthsAndTags)
{
    const ContainerRow& flac = container_row(SoundContainer::flac);
    const ContainerRow& aiff = container_row(SoundContainer::aiff);
    const ContainerRow& wave = container_row(SoundContainer::wave);
    const struct {
        unsigned bits, tag;
        bool flac;
    } kinds[] = {{8, 1, true}, {16, 1, true}, {24, 1, true}, {32, 1, false}, {32, 3, false}, {64, 3, false}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(testing::Message() << k.bits << " bit, tag " << k.tag);
        const WaveFormat f = make_format(k.bits, k.tag);
        EXPECT_EQ(container_holds(flac, f), k.flac);
        EXPECT_TRUE(container_holds(aiff, f));
        EXPECT_TRUE(container_holds(wave, f));
        EXPECT_EQ(stored_bits(flac, k.bits), k.bits == 8 ? 16u : k.bits);
        EXPECT_EQ(stored_bits(aiff, k.bits), k.bits);
    }
    WaveFormat broken = make_format(16, 1);
    broken.block_align = 0;
    EXPECT_FALSE(container_holds(aiff, broken));
    EXPECT_TRUE(flac.takes_tags);
    EXPECT_FALSE(aiff.takes_tags);
    EXPECT_FALSE(wave.takes_tags);
    EXPECT_STREQ(flac.name, "FLAC");
}
