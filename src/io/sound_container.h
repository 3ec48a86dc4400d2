// The containers an output file is written in, chosen by the end of its name: one row per
// container with what it takes.
#pragma once

#include <string>

#include "io/sample_codec.h"
#include "stage/settings.h"

enum class SoundContainer { wave, flac, aiff };

struct ContainerRow {
    SoundContainer container;
    const char* name;            // for messages
    const char* extensions[2];   // name ends (any letter case); null where there is none
    int sf_format;               // the libsndfile major format
    unsigned kinds;              // the sample kinds it holds: bits 1 << SampleKind
    const char* kinds_text;      // those kinds in a message ("16- or 24-bit integer samples")
    bool takes_tags;             // written into the complete file (write_container_tags)
    bool eight_bit_as_16;        // 8-bit samples are stored as 16-bit ones
};

// The row of `container`.
const ContainerRow& container_row(SoundContainer container);

// The row whose extension ends `name` (in any letter case); WAVE for every other name.
const ContainerRow& container_by_name(const std::string& name);

// Whether the container holds samples of `fmt`.
bool container_holds(const ContainerRow& row, const WaveFormat& fmt);

// The sample depth a file of the container stores for `bits`-bit output.
inline unsigned stored_bits(const ContainerRow& row, unsigned bits) { return row.eight_bit_as_16 && bits == 8 ? 16 : bits; }
