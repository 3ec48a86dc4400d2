// Sound files other than WAVE (FLAC, AIFF, Ogg Vorbis, Opus, MP3, ...) read through libsndfile:
// the source that decodes them block by block as the run reads them, seeking by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/fd_io.h"
#include "io/source.h"
#include "stage/settings.h"
#include "stage/status.h"

typedef struct sf_private_tag SNDFILE;
struct SoundMetadata;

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

// True when the file `name` is one for libsndfile rather than the WAVE reader: its first four
// bytes are not "RIFF", "RF64" or "BW64", or it is a WAVE file of an encoding the WAVE reader
// refuses (ADPCM, GSM 6.10, ...) that libsndfile opens. False for files that cannot be read.
bool is_other_sound_file(const std::string& name);

// True when the first four bytes of a stream start one that libsndfile reads front to back:
// FLAC ("fLaC"), Ogg ("OggS": Vorbis, Opus), AU (".snd"), CAF ("caff") or MP3 (an ID3v2 tag or
// an MPEG layer III frame header).
bool starts_sound_stream(const uint8_t* head);

// True when the first four bytes of a stream start a sound file that can only be read by
// seeking in it (AIFF, "FORM"); `format` gets its name for the refusal.
bool starts_file_only_sound(const uint8_t* head, std::string& format);

// Opens the sound file `name` for reading through libsndfile, decoded as it is read (no copy
// of its samples is made). Integer sources of 8, 16, 24 or 32 bits keep their width; every
// other source (lossy codecs, floats) gives 32-bit float, 64-bit floats stay 64-bit; ADPCM and
// GSM 6.10 give their 16-bit samples. A file libsndfile does not know gives the unknown-format
// message, a read of the input that failed (while the header is read too) "Could not read
// '<name>': <reason>", a decoding error its message. A source whose header tells no exact
// length (a lossy codec, a FLAC stream of unknown length) is decoded once to count its frames.
// `meta` (may be null) gets the metadata libsndfile reads: its strings (title, artist, ...) as
// comments by their Vorbis names, cue points as markers, an instrument's loops as sampler loops
// and a broadcast extension; a string larger than a kept metadata chunk is left out with a note.
Status open_sound_file(const std::string& name, std::unique_ptr<Source>& out, SoundMetadata* meta = nullptr);

// The same for a stream (standard input, a pipe) of which `head` holds the bytes read already;
// it is read front to back.
Status open_sound_stream(FileDescriptor fd, const std::string& head, const std::string& name,
                         std::unique_ptr<Source>& out, SoundMetadata* meta = nullptr);
