// A WAVE reader for the tests, independent of the program's own: it walks the RIFF chunks of a
// whole file held in memory, so a test finds the format and the samples wherever the header
// puts them (extensible formats, extra chunks before the samples, RF64/BW64).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tk {

// A chunk other than "data", as the file holds it.
struct WaveChunk {
    std::string id;
    size_t offset = 0;  // of its id
    std::string body;   // without the pad byte
    bool after_data = false;
};

struct WaveFile {
    bool ok = false;         // RIFF, RF64 or BW64 WAVE with a "fmt " and then a "data" chunk
    bool rf64 = false;       // the container is RF64 or BW64
    uint16_t tag = 0;        // format tag; for WAVE_FORMAT_EXTENSIBLE that of its sub-format
    uint16_t channels = 0;
    bool extensible = false;    // the "fmt " body is WAVE_FORMAT_EXTENSIBLE's
    uint32_t channel_mask = 0;  // its speaker positions
    uint32_t rate = 0;
    uint32_t bytes_per_second = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    uint64_t riff_size = 0;  // as announced: the RIFF size, or the 64-bit one of "ds64"
    uint64_t data_size = 0;  // as announced: the 64-bit size of "tkxh" or "ds64" when nonzero
    size_t data_offset = 0;  // the first sample byte
    // Everything from the first sample byte to the end of the file, whatever the header
    // announces (a pad byte behind odd-sized data included), so that a test sees what the file
    // really holds; when whole chunks follow the data up to the end of the file, from the first
    // sample byte to the first of them.
    std::string data;
    // Every chunk but "data" in the order of the file, those behind the data among them.
    std::vector<WaveChunk> chunks;

    // The first chunk of `id` (null: none).
    const WaveChunk* chunk(const std::string& id) const;
    // The ids of the chunks, "data" in its place: "fmt ,bext,data,LIST".
    std::string layout() const;
};

// The fields of a "bext" body that the tests check.
struct BextFields {
    std::string description, originator, originator_reference, date, time;
    uint64_t time_reference = 0;
    uint16_t version = 0;
    int16_t loudness_value = 0, loudness_range = 0, max_true_peak = 0, max_momentary = 0, max_short_term = 0;
    std::string coding_history;
};
BextFields parse_bext(const std::string& body);

// Reads the WAVE file held in `file`; ok is false (and data empty) when it is none.
WaveFile parse_wave(const std::string& file);
// The bytes of `file` from its first sample byte to its end ("" when it is no WAVE file).
std::string wave_data(const std::string& file);
// The same of the file at `path`.
std::string wave_file_data(const std::string& path);

}  // namespace tk
