// The containers an output file is written in, chosen by the end of its name: one row per
// container with what it takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "io/sample_codec.h"
#include "stage/settings.h"
#include "stage/status.h"

// Lossy encoder settings: the quality from 0 (smallest) to 1 (best), negative for the library's
// default; the bitrate in kbps, 0 for none (variable bitrate).
struct EncoderSettings {
    double quality = -1.0;
    int kbps = 0;
};

// What a file of the container takes: its samples as stored or encoded, and the bytes around
// them (header and chunks; 0 for WAVE, whose header layout the run chooses). `estimate` is null
// where the size is exact, else how the samples' bytes were estimated ("half the size of its
// samples").
struct FileBytes {
    uint64_t samples = 0;
    uint64_t around = 0;
    const char* estimate = nullptr;
    uint64_t total() const { return samples > UINT64_MAX - around ? UINT64_MAX : samples + around; }
};

enum class SoundContainer { wave, flac, aiff, w64, caf, au, mp3, opus, vorbis };

struct ContainerRow {
    SoundContainer container;
    const char* name;            // for messages
    const char* extensions[2];   // name ends (any letter case); null where there is none
    int sf_format;               // the libsndfile major format
    unsigned kinds;              // the sample kinds it holds: bits 1 << SampleKind
    const char* kinds_text;      // those kinds in a message ("16- or 24-bit integer samples")
    bool takes_tags;             // written into the complete file (write_container_tags)
    bool eight_bit_as_16;        // 8-bit samples are stored as 16-bit ones
    // A lossy codec (its libsndfile subtype, 0 for stored samples): it takes the chain's float
    // samples, whatever depth the output asks for.
    int codec = 0;
    int eight_bit_subtype = 0;   // libsndfile's subtype of 8-bit samples (signed or unsigned)
    int max_channels = 0;        // 0: any number
    std::span<const unsigned> rates = {};  // the sample rates it takes; empty: any
    const char* rates_text = "";
    // The rate a run converts to for this container when the stream's rate is none it takes
    // and no option chose the output's rate (0: such a rate is refused).
    unsigned converts_to = 0;
    bool takes_quality = false;  // -quality
    bool takes_bitrate = false;  // -bitrate
    // The size of a file: exact for stored samples, estimated for FLAC and the lossy codecs.
    FileBytes (*file_bytes)(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt,
                            uint64_t sample_bytes) = nullptr;
};

// The row of `container`.
const ContainerRow& container_row(SoundContainer container);

// The row whose extension ends `name` (in any letter case); WAVE for every other name.
const ContainerRow& container_by_name(const std::string& name);

// Whether the container holds samples of `fmt`.
bool container_holds(const ContainerRow& row, const WaveFormat& fmt);

// Whether the container takes the rate.
bool container_takes_rate(const ContainerRow& row, unsigned rate);

// Whether a file of the container named `name` can hold frames of `fmt` (channels, rate and
// sample kind); the refusal names the file, the container and the reason.
Status check_container_format(const ContainerRow& row, const std::string& name, const WaveFormat& fmt);

// The sample depth a file of the container stores for `bits`-bit output.
inline unsigned stored_bits(const ContainerRow& row, unsigned bits) { return row.eight_bit_as_16 && bits == 8 ? 16 : bits; }

// Refuses settings the container does not take or a bitrate out of its range at `rate` and
// `channels`; the message names the option, the file and the container.
Status check_encoder_settings(const ContainerRow& row, const std::string& name, const EncoderSettings& e,
                              unsigned rate, unsigned channels);

// How the report names the container of a file: "MP3, VBR quality 0.6", "Opus, 96 kbps",
// "FLAC".
std::string container_text(const ContainerRow& row, const EncoderSettings& e);

// What a file of the container takes for `sample_bytes` bytes of the run's samples of `fmt` (the
// format written to the sink): the one size the free-space check, the report and the progress
// line use.
FileBytes container_file_bytes(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt,
                               uint64_t sample_bytes);

// The bitrate a lossy encoder is taken to reach with the settings at the rate and channels of
// `fmt`: the one asked for, else a typical one for the quality (programme material; a plain
// tone takes less).
double estimated_kbps(const ContainerRow& row, const EncoderSettings& e, const WaveFormat& fmt);
