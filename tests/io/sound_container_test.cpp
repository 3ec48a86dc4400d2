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
        {"a.w64", SoundContainer::w64},       {"a.CAF", SoundContainer::caf},
        {"a.au", SoundContainer::au},         {"a.Mp3", SoundContainer::mp3},
        {"a.opus", SoundContainer::opus},     {"a.ogg", SoundContainer::vorbis},
        {"a.OGA", SoundContainer::vorbis},    {"a.bwf", SoundContainer::wave},
        {"a.rf64", SoundContainer::wave},     {"a.m4a", SoundContainer::wave},
        {"mp3", SoundContainer::wave},        {"a.mp3.part", SoundContainer::wave},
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

// Channels and rates a container takes, checked before its file is made: the refusal names the
// file, the container and the reason; containers of stored samples take any rate and count.
TEST(ContainerTable, ChannelsAndRatesAContainerTakes)
{
    const ContainerRow& mp3 = container_row(SoundContainer::mp3);
    const ContainerRow& opus = container_row(SoundContainer::opus);
    WaveFormat f = make_format(32, 3);
    EXPECT_TRUE(check_container_format(mp3, "o.mp3", f).ok());
    set_wave_format(f, 3, 44100, 32, 3);
    EXPECT_EQ(check_container_format(mp3, "o.mp3", f).message(), "'o.mp3': MP3 holds at most 2 channels, not 3.\n");
    set_wave_format(f, 9, 48000, 32, 3);
    EXPECT_EQ(check_container_format(opus, "o.opus", f).message(),
              "'o.opus': Opus holds at most 8 channels, not 9.\n");
    set_wave_format(f, 8, 48000, 32, 3);
    EXPECT_TRUE(check_container_format(opus, "o.opus", f).ok());
    for (const unsigned rate : {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        EXPECT_TRUE(container_takes_rate(mp3, rate)) << rate;
    for (const unsigned rate : {7999u, 44000u, 88200u, 96000u})
        EXPECT_FALSE(container_takes_rate(mp3, rate)) << rate;
    EXPECT_TRUE(container_takes_rate(opus, 24000));
    EXPECT_FALSE(container_takes_rate(opus, 44100));
    EXPECT_EQ(opus.converts_to, 48000u);
    EXPECT_EQ(mp3.converts_to, 0u);
    for (const SoundContainer k : {SoundContainer::w64, SoundContainer::caf, SoundContainer::au}) {
        set_wave_format(f, 6, 7350, 24, 1);
        EXPECT_TRUE(check_container_format(container_row(k), "o", f).ok());
    }
}

// -quality and -bitrate: which containers take them and MP3's and Opus's bitrate ranges at the
// stream's rate and channels; the report's text of the settings.
TEST(ContainerTable, EncoderSettingsAndTheirLimits)
{
    const ContainerRow& mp3 = container_row(SoundContainer::mp3);
    const ContainerRow& opus = container_row(SoundContainer::opus);
    const ContainerRow& vorbis = container_row(SoundContainer::vorbis);
    const ContainerRow& flac = container_row(SoundContainer::flac);
    const struct {
        const ContainerRow& row;
        EncoderSettings e;
        unsigned rate, channels;
        bool ok;
    } cases[] = {
        {mp3, {.kbps = 32}, 44100, 2, true},   {mp3, {.kbps = 320}, 44100, 2, true},
        {mp3, {.kbps = 31}, 44100, 2, false},  {mp3, {.kbps = 321}, 48000, 2, false},
        {mp3, {.kbps = 8}, 22050, 2, true},    {mp3, {.kbps = 161}, 22050, 1, false},
        {mp3, {.kbps = 64}, 11025, 1, true},   {mp3, {.kbps = 65}, 8000, 1, false},
        {opus, {.kbps = 6}, 48000, 1, true},   {opus, {.kbps = 5}, 48000, 1, false},
        {opus, {.kbps = 512}, 48000, 2, true}, {opus, {.kbps = 513}, 48000, 2, false},
        {vorbis, {.quality = 0.0}, 44100, 2, true}, {vorbis, {.kbps = 128}, 44100, 2, false},
        {flac, {.quality = 0.5}, 44100, 2, false},  {flac, {}, 44100, 2, true},
        {mp3, {.quality = 0.5, .kbps = 128}, 44100, 2, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.row.name << " " << k.e.quality << " " << k.e.kbps << " kbps at " << k.rate);
        EXPECT_EQ(check_encoder_settings(k.row, "o", k.e, k.rate, k.channels).ok(), k.ok);
    }
    EXPECT_EQ(container_text(mp3, {.quality = 0.6}), "MP3, VBR quality 0.6");
    EXPECT_EQ(container_text(mp3, {.kbps = 192}), "MP3, CBR 192 kbps");
    EXPECT_EQ(container_text(opus, {.kbps = 96}), "Opus, VBR 96 kbps");
    EXPECT_EQ(container_text(vorbis, {}), "Ogg Vorbis, VBR, the library's default quality");
    EXPECT_EQ(container_text(flac, {.quality = 0.3}), "FLAC");
}

// The size of a file per container: WAVE's samples (its header is the run's), the stored-sample
// containers' samples and header with no estimate, FLAC half of its stored samples (8 bits stored
// as 16), and the lossy codecs their bitrate over the duration, from the quality where no bitrate
// is given.
TEST(ContainerTable, FileBytesExactOrEstimated)
{
    const WaveFormat s16 = make_format(16, 1), f32 = make_format(32, 3), u8 = make_format(8, 1);
    const uint64_t ten_s = 10u * s16.bytes_per_second;
    const struct {
        SoundContainer container;
        WaveFormat fmt;
        uint64_t samples, around;
        bool estimate;
    } cases[] = {
        {SoundContainer::wave, s16, ten_s, 0, false},     {SoundContainer::w64, s16, ten_s, 104, false},
        {SoundContainer::w64, f32, 2 * ten_s, 136, false}, {SoundContainer::aiff, s16, ten_s, 54, false},
        {SoundContainer::aiff, f32, 2 * ten_s, 104, false}, {SoundContainer::caf, u8, ten_s / 2, 4096, false},
        {SoundContainer::au, s16, ten_s, 24, false},       {SoundContainer::flac, s16, ten_s / 2, 0, true},
        {SoundContainer::flac, u8, ten_s / 2, 0, true},
    };
    for (const auto& k : cases) {
        const ContainerRow& row = container_row(k.container);
        SCOPED_TRACE(row.name);
        const uint64_t bytes = k.fmt.bits_per_sample == 16 ? ten_s : k.fmt.bits_per_sample == 8 ? ten_s / 2 : 2 * ten_s;
        const FileBytes b = container_file_bytes(row, {}, k.fmt, bytes);
        EXPECT_EQ(b.samples, k.samples);
        EXPECT_EQ(b.around, k.around);
        EXPECT_EQ(b.estimate != nullptr, k.estimate);
    }

    // 10 s at 128 kbps: 160000 bytes, whatever the samples' format
    const ContainerRow& mp3 = container_row(SoundContainer::mp3);
    const ContainerRow& opus = container_row(SoundContainer::opus);
    const ContainerRow& vorbis = container_row(SoundContainer::vorbis);
    const FileBytes cbr = container_file_bytes(mp3, {.kbps = 128}, f32, 2 * ten_s);
    EXPECT_EQ(cbr.samples, 160000u);
    EXPECT_STREQ(cbr.estimate, "from its bitrate");
    // Opus: the library's quality is 6 to 256 kbps per channel
    EXPECT_DOUBLE_EQ(estimated_kbps(opus, {.quality = 1.0}, f32), 512.0);
    EXPECT_DOUBLE_EQ(estimated_kbps(opus, {.quality = 0.0}, f32), 12.0);
    // more quality, more bytes; the default somewhere inside
    for (const ContainerRow* row : {&mp3, &opus, &vorbis}) {
        SCOPED_TRACE(row->name);
        double last = 0.0;
        for (const double q : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
            const double kbps = estimated_kbps(*row, {.quality = q}, f32);
            EXPECT_GT(kbps, last) << q;
            last = kbps;
        }
        const double fallback = estimated_kbps(*row, {}, f32);
        EXPECT_GT(fallback, estimated_kbps(*row, {.quality = 0.0}, f32));
        EXPECT_LT(fallback, estimated_kbps(*row, {.quality = 1.0}, f32));
        EXPECT_NE(container_file_bytes(*row, {}, f32, 2 * ten_s).estimate, nullptr);
    }
}
