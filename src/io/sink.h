// One output of a run: where its frames go and how they are written there. Kinds:
// - wave_file: a regular file whose WAVE header is written when it is finished;
// - wave_stream: standard output, a FIFO or a device file, and an encoder's pipe: the header
//   goes first and announces the expected size;
// - raw (-nowavehdr) and text (-text): the sample bytes or text lines alone, into a file, a
//   stream or a pipe;
// - sound_file: FLAC, AIFF, W64, CAF, AU, MP3, Opus or Ogg Vorbis, chosen by the name (the
//   container table), written by its encoder;
// - device: the sound device (waveout);
// - null: nothing is written (text lines into "null" are still made: their kind is text).
// A pipe into an encoder (-pipeout) carries a WAVE stream, raw bytes or text lines: its kind is
// what it carries, `is_pipe` tells where it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/child_process.h"
#include "io/output_encoder.h"
#include "io/sndfile_output.h"
#include "io/sound_container.h"
#include "io/wave_header.h"
#include "io/write_behind.h"
#include "io/write_gate.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"

enum class SinkKind { null, wave_file, wave_stream, raw, text, sound_file, device };

// What watches the samples of an output as the output holds them (its loudness measurement).
class SinkTap {
public:
    virtual ~SinkTap() = default;
    // The WAVE sample bytes, whole frames.
    virtual void add_bytes(const uint8_t* bytes, size_t count) = 0;
    // Interleaved integer values (encode_integers), `frames` frames.
    virtual void add_integers(const int32_t* values, size_t frames) = 0;
    // Float output: the first `frames` frames of `buf` as the format holds them.
    virtual void add_floats(const ChannelBuffers& buf, size_t frames) = 0;
    // Text lines: the values the lines give for the first `frames` frames of `buf`.
    virtual void add_text(const ChannelBuffers& buf, size_t frames, bool half_step) = 0;
    // `frames` frames of silence.
    virtual void add_silence(uint64_t frames) = 0;
};

// How an output is opened.
struct SinkOptions {
    bool stream = false;    // standard output ("stdout", "waveout")
    bool device = false;    // the sound device takes the frames ("waveout")
    const std::vector<std::string>* pipe_words = nullptr;  // a pipe into this command instead
    uint32_t pipebuf_bytes = 0;
    bool header = true;     // WAVE files and streams get a header (not with -nowavehdr)
    bool text = false;      // text lines (-text)
    bool tags = false;      // a file of a container that takes tags keeps room for them
    uint64_t metadata_room = 0;  // and this many bytes more, for the metadata blocks it gets
    SeekTableRoom seek = {};     // a FLAC file's seek table
    bool half_step = false; // the dither is on: integer values are rounded, not truncated
    EncoderSettings encoder = {};  // a lossy codec's quality or bitrate
};

class Sink {
public:
    Sink() = default;
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    FileDescriptor fd;      // empty: the null sink; standard output is borrowed
    bool is_file = false;   // a regular file that can be rewound for its header
    bool is_pipe = false;
    ChildProcess child;     // the encoder reading the pipe
    std::string name;       // for messages
    SoundFileOutput sound;  // a sound file other than WAVE written into `fd`, or none
    WriteBehind* behind = nullptr;  // the run's writer behind the computation (regular files only)
    bool write_failed = false;      // a failed write into it was reported
    WriteGate* gate = nullptr;      // passed by every write while an interrupt may complete the file

    SinkKind kind() const { return kind_; }
    // The container a file is written in (WAVE for every output that is no sound file), and
    // whether the file takes tags once it is complete (it was opened with room for them).
    const ContainerRow& container() const { return *container_; }
    bool takes_tags() const { return tags_; }

    // Opens the output named `name` for frames of `fmt`: "null" (no descriptor), standard output
    // with `o.stream`, else a file created or replaced (opened for reading as well when it
    // takes tags), or with `o.pipe_words` a pipe into that command. Prints "\nCould not open
    // '%s': <reason>\n" (a pipe's start failure: the reason and "\n", a container that cannot
    // hold the samples: its message) and returns false on failure.
    bool open(const std::string& name, const WaveFormat& fmt, const SinkOptions& o);

    // Places the header (a stream gets it now, announcing head space, `expected` sample bytes
    // and tail space in `layout`; a file is moved past it) and writes the head space, measured
    // by `tap` (may be null).
    //
    // A WAVE file or stream gets the metadata chunks given by set_metadata before its data (they
    // are part of its header), a WAVE file those of set_metadata_after_data behind it when it is
    // finished (an abandoned file ends without them).
    void set_metadata(std::string before_data) { before_chunks_ = std::move(before_data); }
    void set_metadata_after_data(std::string after_data) { after_chunks_ = std::move(after_data); }
    // A file that libsndfile writes gets the strings of `tags` (see SoundFileOutput::set_strings);
    // before begin.
    void set_strings(const std::vector<SoundTag>& tags) { sound.set_strings(tags); }
    // A finished WAVE file's chunks before the data replaced by `before_data` of the same size
    // (its header written again); false with the message out when that failed.
    bool rewrite_metadata(std::string before_data);
    bool begin(WaveLayout layout, uint64_t head_frames, uint64_t tail_frames, uint64_t expected, SinkTap* tap);
    // Encodes the first `frames` frames of `buf` for this output, shows them to `tap` as the
    // output holds them and writes them; the encoder counts clipped samples in `peak_over`.
    bool write(const ChannelBuffers& buf, size_t frames, OutputEncoder& encoder, uint32_t& peak_over, SinkTap* tap);
    // Head or tail space: played by the sound device, written to every other output.
    bool write_silence(uint64_t frames, SinkTap* tap);
    // Writes the tail space, makes a file's writes durable, writes its final header (and a
    // sound file's last frames and header). The descriptor stays open (close()).
    bool finish(SinkTap* tap);
    // Ends an output that cannot be finished (the run failed, or an interrupt stops it): a
    // WAVE file gets a header for the head space and the whole frames that reached it, a sound
    // file is ended by its encoder. The descriptor stays open (close()).
    void abandon();
    // Ends the output from the interrupt thread while the main thread may be writing it: its
    // writes are stopped at the gate, then a WAVE file gets its header for what it holds, a
    // sound file is ended by its encoder once the main thread is out of it.
    void end_from_other_thread();

    // Frames of samples written into it (head and tail space not counted).
    uint64_t frames_written() const { return frames_; }
    // Bytes behind the header that begin, the samples and the tail space make.
    uint64_t head_bytes() const { return header_.head_bytes(); }
    uint64_t announced() const { return header_.head_bytes() + (frames_ + tail_frames_) * align_; }

private:
    SinkKind kind_ = SinkKind::null;
    const ContainerRow* container_ = &container_row(SoundContainer::wave);
    WaveFormat fmt_;
    uint64_t align_ = 0;
    bool half_step_ = false;
    bool tags_ = false;
    WaveFileHeader header_;
    std::string before_chunks_, after_chunks_;
    bool begun_ = false;  // a WAVE file's header is placed: it gets one however it ends
    uint64_t frames_ = 0;
    uint64_t tail_frames_ = 0;
    // for the interrupt thread: the sample bytes that have surely reached the file (tail space
    // included once all is written), and whether all samples are written
    std::atomic<uint64_t> noted_{0};
    std::atomic<bool> finished_{false};
};

// "stdout" and "-" name the process's standard output, as "stdin" and "-" name its input.
bool names_standard_output(const std::string& name);

// Writes all bytes; a failed or short write prints a message naming the output and the
// system's reason and returns false. With a writer behind the computation, the bytes of a
// regular file are written while the run goes on, and a failure is reported by the next step
// on the output. Into a pipe whose child has ended, or that the child
// closed: "Pipe has been broken." and false.
bool write_output(Sink& out, const uint8_t* bytes, size_t count);

// Prints the message of a failed write into the output, with the system's reason for `error`
// ("nothing written" for 0), and notes that one was printed.
void report_write_failure(Sink& out, int error);

// Waits for a write that goes on behind the computation; when it failed, prints the message
// write_output prints and returns false.
bool settle_output(Sink& out);

// Bytes of one text line for `channels` channels: every value fills its 12 columns.
constexpr uint64_t text_line_bytes(unsigned channels)
{
    return 12 + (channels == 2 ? 13 : 0) + 2;
}

// The value of a text line for the sample `x`: truncated toward zero, or with `half_step`
// rounded to nearest as the encoder does; saturated at the limits of int (NaN gives 0).
int text_value(double x, bool half_step);

// Makes a regular file output's writes durable (fdatasync), after the writes under way, so that
// the errors a file system reports late come out while the header can still be put right. A
// failure prints the message a failed write prints and returns false; pipes, standard output,
// devices and file systems that cannot sync pass.
bool sync_output(Sink& out);

// Closes the descriptor once the writes under way are done (standard output stays open); the
// child of a pipe stays (close_child ends it). False when a write under way or the close
// failed: the close prints the message of a failed write, unless one was printed for this
// output before.
bool close_output(Sink& out);

// Prints where the output goes: "[pipe] <command>", "[waveout]", "[stdout]" or the current
// output name, and a line end.
void print_output_name(const Config& c);
