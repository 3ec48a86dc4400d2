// FLAC and AIFF output files, chosen by the output's name and written through libsndfile from
// the WAVE sample bytes the encoder makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/sndfile_input.h"
#include "stage/settings.h"
#include "stage/status.h"

enum class SoundContainer { wave, flac, aiff };

// .flac gives FLAC, .aif and .aiff give AIFF (in any letter case), every other name WAVE.
SoundContainer container_by_name(const std::string& name);

// The bit depth a FLAC file gets for `bits`-bit output: 8-bit output becomes 16-bit FLAC.
inline unsigned flac_bits(unsigned bits) { return bits == 8 ? 16 : bits; }

// A file output in FLAC or AIFF: takes the sample bytes of `fmt` as a WAVE data chunk holds
// them and writes them into the file; closing it writes the final header. Move-only.
class SoundFileOutput {
public:
    SoundFileOutput() = default;
    SoundFileOutput(SoundFileOutput&&) noexcept = default;
    SoundFileOutput& operator=(SoundFileOutput&&) noexcept = default;

    // Writes into `fd` (which stays the caller's), a new empty file named `name`. A sample
    // format the container cannot hold or a file libsndfile cannot start is a failure.
    Status open(int fd, const std::string& name, SoundContainer container, const WaveFormat& fmt);
    bool write(const uint8_t* bytes, size_t count);
    // Writes the final header and lets go of the file; false with the message out on failure.
    bool close();
    explicit operator bool() const { return static_cast<bool>(sf_); }

private:
    bool write_frames(const uint8_t* bytes, size_t frames);

    SoundFileHandle sf_;
    std::string name_;
    WaveFormat fmt_;
    std::vector<uint8_t> carry_;  // a part frame held until the rest of it comes
    std::vector<int32_t> ints_;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
};
