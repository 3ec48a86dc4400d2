// Sound file outputs other than WAVE, chosen by the output's name and written from the chain's
// samples (integer values as the encoder makes them, or floats): FLAC through libFLAC's encoder,
// AIFF, W64, CAF, AU and the lossy codecs (MP3, Opus, Ogg Vorbis) through libsndfile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/sound_container.h"
#include "io/sound_tags.h"
#include "io/wave_metadata.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/status.h"

// Writes `tags` into the complete file of `container` in `fd`, open for reading and writing,
// that was opened with tag room: 0, or the errno of the failure.
int write_container_tags(int fd, SoundContainer container, const std::vector<SoundTag>& tags);

// Puts `cues` and the first two loops of `sampler` (may be null) behind the sound data of the
// complete AIFF file in `fd` as its MARK and INST chunks (the loops as the sustain and release
// loops, an alternating loop as AIFF's forward-backward one, any other forward), its FORM size
// counting them: 0, or the errno of the failure. The loops' markers come first, as libsndfile
// reads them back; positions beyond 32 bits are left out. `loops_left_out` gets the number of
// loops beyond the two that AIFF holds.
int append_aiff_markers(int fd, const std::vector<CuePoint>& cues, const SamplerChunk* sampler, size_t& loops_left_out);

// A FLAC file's seek table: a point every `every` frames (0: none), room kept for `points` of
// them (more are thinned out to that many).
struct SeekTableRoom {
    uint64_t every = 0;
    uint64_t points = 0;
};

// A sound file output: takes the samples of `fmt`, whole frames, and writes them into
// the file; closing it writes the final header. A write that fails,
// also one of the final header, fails the write or the close that made it with the system's
// reason. A FLAC file stays valid whatever write fails: it ends with the last whole frame that
// reached it, and its STREAMINFO announces what it holds. Move-only (not while another thread
// may end it).
class SoundFileOutput {
public:
    SoundFileOutput();
    ~SoundFileOutput();
    SoundFileOutput(SoundFileOutput&&) noexcept;
    SoundFileOutput& operator=(SoundFileOutput&&) noexcept;

    // Writes into `fd` (which stays the caller's), a new empty file named `name`. A sample
    // format the container cannot hold or a file that cannot be started is a failure. With
    // `tag_room` the file keeps room in its metadata for the tags that write_container_tags
    // puts into it once it is closed, and `more_room` bytes more for metadata blocks (up to what
    // FLAC's padding holds). A lossy encoder gets `encoder`'s quality or bitrate; it takes float
    // samples within -1 .. 1 (beyond it they are clipped there). A FLAC file with `seek` gets a
    // seek table when it is closed (`fd` must then be open for reading too).
    Status open(int fd, const std::string& name, const ContainerRow& container, const WaveFormat& fmt,
                bool tag_room = false, const EncoderSettings& encoder = {}, uint64_t more_room = 0,
                const SeekTableRoom& seek = {});
    // Gives a file that libsndfile writes the strings of `tags` (title, artist, ... by their
    // Vorbis comment names; the first tag of a name), before its first frame is written; those
    // the container does not hold are left out. Nothing for FLAC, whose comments are written
    // into the complete file.
    void set_strings(const std::vector<SoundTag>& tags);
    // Whether the file takes integer values (else the floats of the chain's samples).
    bool takes_integers() const { return integers_; }
    // Writes `frames` frames: of integer samples their values interleaved and right-justified
    // (encode_integers); of float samples the first `frames` of `buf`. False with the message
    // out when a write failed (now or before).
    bool write(const int32_t* values, size_t frames);
    bool write(const ChannelBuffers& buf, size_t frames);
    // `frames` frames of silence.
    bool write_silence(uint64_t frames);
    // Writes the final header and lets go of the file; false with the message out on failure.
    bool close();
    // True from open to close: the output's bytes go to this file (also once it was ended).
    explicit operator bool() const { return open_; }

    // Ends the file from another thread (an interrupt) while the writing thread may be in a
    // write: waits for that write, then writes the final header for the whole frames written so
    // far. Later writes are dropped; close does nothing more. Gives up without touching the file
    // when a write does not end within `kEndWait` (the encoders are not to be entered twice).
    void end_from_other_thread();
    static constexpr std::chrono::seconds kEndWait{2};

private:
    struct File;
    // Takes the encoder and hands `piece(file, at, n)` the frames from `at` on, n at a time.
    template <typename F>
    bool write_pieces(uint64_t frames, F&& piece);
    bool open_ = false;
    bool integers_ = false;
    std::unique_ptr<File> file_;  // on the heap: the encoders and another thread hold its address
};
