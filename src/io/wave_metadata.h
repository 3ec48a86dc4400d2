// The metadata chunks of a WAVE file that a run keeps: the broadcast extension ("bext", versions
// 0 to 2), cue points ("cue ") with their labels, notes and labelled texts ("LIST"/"adtl"), the
// INFO tags ("LIST"/"INFO"), the sampler chunk's loops ("smpl"), and every other chunk that does
// not describe the samples ("iXML", "axml" and those not known here) as raw bytes, before or
// after the data as they were read. Positions are frames of the file's samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The broadcast extension; text fields as stored, without their trailing NULs.
struct BroadcastExtension {
    std::string description;           // 256 bytes
    std::string originator;            // 32
    std::string originator_reference;  // 32
    std::string origination_date;      // 10, yyyy-mm-dd
    std::string origination_time;      // 8, hh:mm:ss
    uint64_t time_reference = 0;       // frames since midnight of the first sample
    uint16_t version = 0;
    std::string umid;                  // 64 bytes (version 1 on), kept as read
    // version 2: hundredths of LUFS, LU, dBTP, LUFS, LUFS; 0x7FFF where none is given
    int16_t loudness_value = 0x7FFF, loudness_range = 0x7FFF, max_true_peak = 0x7FFF,
            max_momentary = 0x7FFF, max_short_term = 0x7FFF;
    std::string coding_history;
};

// A marker: its position, with its label ("labl"), note ("note") and labelled text ("ltxt": a
// region's length in frames and the rest of its body as read).
struct CuePoint {
    uint32_t id = 0;
    uint64_t position = 0;
    std::string label, note;
    bool has_region = false;
    uint64_t region_length = 0;
    std::string region_rest;  // purpose, country, language, dialect, code page, text
};

// A loop of the sampler chunk.
struct SamplerLoop {
    uint32_t cue_id = 0, type = 0;
    uint64_t start = 0, end = 0;  // frames; the end frame is played
    uint32_t fraction = 0, play_count = 0;
};

struct SamplerChunk {
    std::string head;  // manufacturer, product, sample period, MIDI fields, SMPTE (28 bytes)
    std::vector<SamplerLoop> loops;
    std::string sampler_data;  // the bytes behind the loops
};

// A chunk kept as read.
struct RawChunk {
    std::string id;  // 4 characters
    std::string body;
    bool after_data = false;
};

struct WaveMetadata {
    std::optional<BroadcastExtension> bext;
    std::vector<CuePoint> cues;
    std::vector<std::pair<std::string, std::string>> info;  // INFO tag id and its text
    std::optional<SamplerChunk> sampler;
    std::vector<RawChunk> raw;
    // one line for each chunk that was dropped (too large, cut short, malformed): for the report
    std::vector<std::string> notes;

    bool empty() const { return !bext && cues.empty() && info.empty() && !sampler && raw.empty(); }
};

// The largest metadata chunk that is kept; a larger one is passed over and noted.
constexpr uint64_t kMaxMetadataChunk = 16u << 20;

// True for the chunks that describe the samples or the container, which a writer makes anew and
// which are never kept ("fmt ", "data", "fact", "ds64", "tkxh", "JUNK", "PEAK", ...).
bool is_container_chunk(std::string_view id);

// Takes one chunk of `id` and `body` into `meta`; a malformed known chunk is kept raw.
void add_wave_chunk(WaveMetadata& meta, std::string_view id, std::string_view body, bool after_data);

// The chunks of `meta` as a writer puts them into the file: bext and the raw chunks read before
// the data go before it, the markers, labels, sampler loops, INFO tags and the raw chunks read
// after the data behind it. Every chunk is padded to an even size.
std::string wave_chunks_before_data(const WaveMetadata& meta);
std::string wave_chunks_after_data(const WaveMetadata& meta);
