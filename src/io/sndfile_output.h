// FLAC and AIFF output files, chosen by the output's name and written through libsndfile from
// the WAVE sample bytes the encoder makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
// them and writes them into the file; closing it writes the final header. Move-only (not while
// another thread may end it).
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
    // True from open to close: the output's bytes go to this file (also once it was ended).
    explicit operator bool() const { return open_; }

    // Ends the file from another thread (an interrupt) while the writing thread may be in a
    // write: waits for that write, then writes the final header for the whole frames written so
    // far. Later writes are dropped; close does nothing more. Gives up without touching the file
    // when a write does not end within `kEndWait` (libsndfile is not to be entered twice).
    void end_from_other_thread();
    static constexpr std::chrono::seconds kEndWait{2};

private:
    bool write_frames(const uint8_t* bytes, size_t frames);

    bool open_ = false;
    // held while libsndfile is in use; a pointer, so that the output can be moved
    std::unique_ptr<std::timed_mutex> lock_;
    SoundFileHandle sf_;  // empty once closed or ended
    std::string name_;
    WaveFormat fmt_;
    std::vector<uint8_t> carry_;  // a part frame held until the rest of it comes
    std::vector<int32_t> ints_;
    std::vector<int16_t> shorts_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
};
