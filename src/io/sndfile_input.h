// Sound files other than WAVE (FLAC, AIFF, Ogg Vorbis, Opus, MP3, ...) read through libsndfile.
// Such an input is decoded once, before the run, into an unnamed temporary file of WAVE sample
// bytes; every reader of the input (passes, cut ranges, information mode, file mixing) then
// reads and seeks that file as it reads the data chunk of a WAVE file.
#pragma once

#include <cstdint>
#include <string>

#include "io/fd_io.h"
#include "stage/settings.h"
#include "stage/status.h"

typedef struct sf_private_tag SNDFILE;

// Owns one libsndfile handle and closes it; move-only.
class SoundFileHandle {
public:
    SoundFileHandle() = default;
    explicit SoundFileHandle(SNDFILE* sf) : sf_(sf) {}
    SoundFileHandle(const SoundFileHandle&) = delete;
    SoundFileHandle& operator=(const SoundFileHandle&) = delete;
    SoundFileHandle(SoundFileHandle&& other) noexcept : sf_(other.sf_) { other.sf_ = nullptr; }
    SoundFileHandle& operator=(SoundFileHandle&& other) noexcept;
    ~SoundFileHandle() { close(); }

    SNDFILE* get() const { return sf_; }
    explicit operator bool() const { return sf_ != nullptr; }
    // Closes the file (a written file gets its final header); false when that failed.
    bool close();

private:
    SNDFILE* sf_ = nullptr;
};

// The decoded input: the unnamed file of its samples, the WAVE format of their bytes, their
// count and the name of the source's format for the report ("FLAC, 24 bit", "WAVE, IMA ADPCM").
struct DecodedSound {
    FileDescriptor fd;
    WaveFormat format;
    // The bytes of the frames the source's header announces, as the data size of a WAVE header:
    // more than the file holds when the source is cut short, which its reader then reports.
    uint64_t data_size = 0;
    uint64_t decoded_size = 0;  // the bytes in the file
    std::string description;
    bool lossy = false;  // a lossy codec (decoded into 32-bit float)
};

// True when the file `name` is one for libsndfile rather than the WAVE reader: its first four
// bytes are not "RIFF", "RF64" or "BW64", or it is a WAVE file of an encoding the WAVE reader
// refuses (ADPCM, GSM 6.10, ...) that libsndfile opens. False for files that cannot be read.
bool is_other_sound_file(const std::string& name);

// Decodes the sound file read from `in_fd` (left open; `name` for messages) into a new
// unnamed temporary file. Integer sources of 8, 16, 24 or 32 bits keep their width; every
// other source (lossy codecs, floats) becomes 32-bit float, 64-bit floats stay 64-bit; ADPCM
// and GSM 6.10 give their 16-bit samples. A file libsndfile does not know gives the
// unknown-format message, a read of the input that failed (while the header is read too)
// "Could not read '<name>': <reason>", a decoding error its message.
Status decode_sound_file(int in_fd, const std::string& name, DecodedSound& out);

// The same, opening `name`.
Status decode_sound_file(const std::string& name, DecodedSound& out);
