#include "io/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fd_io.h"
#include "io/sample_codec.h"
#include "io/waveout.h"

namespace {

// How long the interrupt thread waits for the writes under way (a file system that hangs must
// not hold the end of the process for ever).
constexpr std::chrono::milliseconds kWriteWait{2000};

// Opens the descriptor of the output: the pipe, nothing for "null", standard output, or the file.
bool open_descriptor(const std::string& name, const SinkOptions& o, Sink& out, bool readable)
{
    if (o.pipe_words) {
        std::string error;
        if (!start_pipe(*o.pipe_words, o.pipebuf_bytes, out.fd, out.child, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        out.is_pipe = true;
        track_pipe_child(out.fd.get(), &out.child);
        return true;
    }
    if (name == "null")
        return true;
    if (o.stream) {
        out.fd = FileDescriptor::borrowed(1);
        return true;
    }
    out.fd = FileDescriptor(::open(name.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.fd.is_open()) {
        std::fprintf(stderr, "\nCould not open '%s': %s\n", name.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    out.is_file = ::fstat(out.fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

// Writes `count` bytes of silence (128 for 8-bit output, 0 otherwise).
bool write_silent_bytes(Sink& out, uint64_t count, const WaveFormat& fmt)
{
    if (count == 0 || !out.fd.is_open())
        return true;
    std::vector<uint8_t> chunk(65536, fmt.bits_per_sample == 8 ? 128 : 0);
    while (count > 0) {
        size_t n = count < chunk.size() ? static_cast<size_t>(count) : chunk.size();
        if (!write_output(out, chunk.data(), n))
            return false;
        count -= n;
    }
    return true;
}

// Writes `frames` frames as text lines ("%12d", a second column for stereo, CR LF).
// With `half_step` (the dither is on) the values are rounded as the encoder rounds them.
bool write_text(Sink& out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step)
{
    if (!out.fd.is_open())
        return true;
    static std::string text;  // reused from block to block
    text.clear();
    char line[64];
    const bool stereo = fmt.channels == 2;
    for (size_t j = 0; j < frames; ++j) {
        int n = std::snprintf(line, sizeof line, "%12d", text_value(buf.ch(0)[j], half_step));
        if (stereo)
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %12d", text_value(buf.ch(1)[j], half_step));
        text.append(line, static_cast<size_t>(n));
        text += "\r\n";
    }
    return write_output(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Moves a file output's write position (header placement), after the writes under way.
bool seek_output(Sink& out, uint64_t pos)
{
    if (!out.fd.is_open() || !out.is_file)
        return true;
    if (!settle_output(out))
        return false;
    return ::lseek(out.fd.get(), static_cast<off_t>(pos), SEEK_SET) >= 0;
}

}  // namespace

bool names_standard_output(const std::string& name) { return name == "stdout" || name == "-"; }

void report_write_failure(Sink& out, int error)
{
    const char* reason = error != 0 ? std::strerror(error) : "nothing written";
    std::fprintf(stderr, "\nCould not write to '%s': %s\n", out.name.c_str(), reason);
    out.write_failed = true;
}

bool settle_output(Sink& out)
{
    int error = 0;
    if (!out.behind || out.behind->finish(error))
        return true;
    report_write_failure(out, error);
    return false;
}

bool write_output(Sink& out, const uint8_t* bytes, size_t count)
{
    if (!out.fd.is_open())
        return true;
    if (!settle_output(out))
        return false;
    if (out.behind && out.is_file && !out.is_pipe && out.behind->start(out.fd.get(), bytes, count, out.gate))
        return true;
    if (out.is_pipe && child_has_ended(out.child)) {
        std::fprintf(stderr, "Pipe has been broken.");
        return false;
    }
    bool written;
    {
        WriteGate::Pass pass(out.gate);
        written = write_full(out.fd.get(), bytes, count);
    }
    if (written)
        return true;
    if (out.is_pipe && errno == EPIPE) {
        std::fprintf(stderr, "Pipe has been broken.");
        return false;
    }
    report_write_failure(out, errno);
    return false;
}

int text_value(double x, bool half_step)
{
    if (!(x == x))
        return 0;
    if (half_step)
        x = round_half_up(x);
    if (x >= 2147483647.0)
        return 2147483647;
    if (x <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(x);
}

bool sync_output(Sink& out)
{
    if (!out.fd.is_open() || !out.is_file || out.is_pipe)
        return true;
    if (!settle_output(out))
        return false;
    // a file system that cannot sync (EINVAL, EROFS) has no late errors to tell
    if (::fdatasync(out.fd.get()) == 0 || errno == EINVAL || errno == EROFS)
        return true;
    report_write_failure(out, errno);
    return false;
}

bool close_output(Sink& out)
{
    // the write under way ends before the descriptor closes
    bool ok = settle_output(out);
    if (out.is_pipe)
        track_pipe_child(-1, nullptr);
    out.sound.close();
    if (!out.fd.owned()) {
        out.fd.reset();
        return ok;
    }
    int error = 0;
    if (!close_checked(out.fd.release(), error)) {
        // reported once: after a failed write the run has failed with its message already
        if (!out.write_failed)
            report_write_failure(out, error);
        ok = false;
    }
    return ok;
}

void print_output_name(const Config& c)
{
    const RunOptions& r = c.run;
    if (r.pipeout)
        std::fprintf(stderr, "[pipe] %s\n", r.pipe_command.c_str());
    else if (r.output_waveout)
        std::fprintf(stderr, "[waveout]\n");
    else if (r.output_name == "stdout")
        std::fprintf(stderr, "[stdout]\n");
    else
        std::fprintf(stderr, "%s\n", c.current_output.c_str());
}

bool Sink::open(const std::string& path, const WaveFormat& fmt, const SinkOptions& o)
{
    fd = FileDescriptor{};
    is_file = is_pipe = false;
    child = ChildProcess{};
    name = path;
    sound = SoundFileOutput{};
    behind = nullptr;
    write_failed = false;
    gate = nullptr;
    fmt_ = fmt;
    align_ = fmt.block_align;
    half_step_ = o.half_step;
    header_ = WaveFileHeader{};
    before_chunks_.clear();
    after_chunks_.clear();
    begun_ = false;
    frames_ = tail_frames_ = 0;
    noted_.store(0);
    finished_.store(false);
    kind_ = SinkKind::null;
    // a file named .flac, .aif(f), .mp3, ... gets that container (its encoder writes the header); one
    // that takes tags is read back to write them
    const ContainerRow& named = container_by_name(path);
    container_ = &container_row(SoundContainer::wave);
    tags_ = o.tags && !o.text && o.header && named.takes_tags;
    const SeekTableRoom seek = named.container == SoundContainer::flac && !o.text && o.header ? o.seek : SeekTableRoom{};
    if (!open_descriptor(path, o, *this, tags_ || seek.every != 0))
        return false;
    if (is_file && !is_pipe && o.header && !o.text && named.container != SoundContainer::wave) {
        if (Status s = sound.open(fd.get(), path, named, fmt, tags_, o.encoder, tags_ ? o.metadata_room : 0, seek); !s) {
            std::fprintf(stderr, "\n%s", s.message().c_str());
            write_failed = true;
            close_output(*this);
            return false;
        }
        container_ = &named;
    } else {
        tags_ = false;
    }
    // text lines are made (and measured) whether or not they go anywhere
    if (o.device)
        kind_ = SinkKind::device;
    else if (o.text)
        kind_ = SinkKind::text;
    else if (!fd.is_open())
        kind_ = SinkKind::null;
    else if (!o.header)
        kind_ = SinkKind::raw;
    else if (sound)
        kind_ = SinkKind::sound_file;
    else if (is_file && !is_pipe)
        kind_ = SinkKind::wave_file;
    else
        kind_ = SinkKind::wave_stream;
    return true;
}

bool Sink::begin(WaveLayout layout, uint64_t head_frames, uint64_t tail_frames, uint64_t expected, SinkTap* tap)
{
    const bool wave = kind_ == SinkKind::wave_stream || kind_ == SinkKind::wave_file;
    header_ = WaveFileHeader(fmt_, layout, head_frames * align_, wave ? std::move(before_chunks_) : std::string());
    tail_frames_ = tail_frames;
    if (kind_ == SinkKind::wave_stream) {
        // a stream (a pipe among them) takes it through the checked writer
        const std::string bytes = header_.bytes(header_.head_bytes() + tail_frames * align_ + expected);
        if (!write_output(*this, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            return false;
    } else if (kind_ == SinkKind::wave_file) {
        begun_ = true;
        if (!seek_output(*this, header_.length()))
            return false;
    }
    return write_silence(head_frames, tap);
}

bool Sink::write(const ChannelBuffers& buf, size_t frames, OutputEncoder& encoder, uint32_t& peak_over, SinkTap* tap)
{
    bool ok = true;
    if (kind_ == SinkKind::text) {
        ok = write_text(*this, buf, frames, fmt_, half_step_);
        if (tap)
            tap->add_text(buf, frames, half_step_);
    } else if (kind_ == SinkKind::sound_file) {
        // a sound file takes the samples, seen as it holds them
        if (sound.takes_integers()) {
            encoder.encode_values(buf, frames, peak_over);
            if (tap)
                tap->add_integers(encoder.values(), frames);
            ok = sound.write(encoder.values(), frames);
        } else {
            if (tap)
                tap->add_floats(buf, frames);
            ok = sound.write(buf, frames);
        }
    } else {
        const size_t bytes = encoder.encode_bytes(buf, frames, peak_over);
        // seen as the file holds them: the encoder's clipping and rounding included
        if (tap)
            tap->add_bytes(encoder.bytes(), bytes);
        if (kind_ == SinkKind::device)
            waveout_write(encoder.bytes(), bytes);
        else
            ok = write_output(*this, encoder.bytes(), bytes);
    }
    if (!ok)
        return false;
    frames_ += frames;
    // what has surely reached the file: a write behind the computation may still be under way
    const uint64_t written = frames_ * align_;
    const uint64_t pending = behind ? behind->pending() : 0;
    noted_.store(written > pending ? written - pending : 0);
    return true;
}

bool Sink::write_silence(uint64_t frames, SinkTap* tap)
{
    if (tap && align_ > 0)
        tap->add_silence(frames);
    if (kind_ == SinkKind::device) {
        waveout_write_silence(static_cast<size_t>(frames * align_));
        return true;
    }
    if (frames == 0 || !fd.is_open())
        return true;
    if (sound)
        return sound.write_silence(frames);
    return write_silent_bytes(*this, frames * align_, fmt_);
}

bool Sink::finish(SinkTap* tap)
{
    if (!write_silence(tail_frames_, tap) || !settle_output(*this))
        return false;
    // all samples are in the file: only its pad byte and header follow, which an interrupt
    // writes itself
    noted_.store((frames_ + tail_frames_) * align_);
    finished_.store(true);
    const uint64_t size = announced();
    // the pad byte behind data of odd size: a file gets it behind its tail space, a stream
    // behind what it was sent
    if ((kind_ == SinkKind::wave_file || kind_ == SinkKind::wave_stream) && pad_bytes(size) != 0) {
        bool padded;
        if (kind_ == SinkKind::wave_stream) {
            const uint8_t zero = 0;
            padded = write_output(*this, &zero, 1);
        } else {
            WriteGate::Pass pass(gate);
            padded = header_.write_pad(fd.get(), size);
            if (!padded)
                report_write_failure(*this, errno);
        }
        if (!padded)
            return false;
    }
    // errors that the file system reports late come out while the header can still describe
    // what reached the file; the encoder of a FLAC or AIFF file writes its last frames and its
    // header when it closes, so that is synced after it
    if (!sound && !sync_output(*this))
        return false;
    if (kind_ == SinkKind::wave_file) {
        bool written = true;
        {
            WriteGate::Pass pass(gate);
            // the chunks behind the data, then the header that counts them
            if (!after_chunks_.empty()) {
                written = pwrite_full(fd.get(), after_chunks_.data(), after_chunks_.size(),
                                      header_.length() + size + pad_bytes(size));
                if (written)
                    header_.set_after_data(after_chunks_.size());
            }
            written = written && header_.write(fd.get(), size);
        }
        if (!written) {
            report_write_failure(*this, errno);
            return false;
        }
    }
    return !sound || (sound.close() && sync_output(*this));
}

bool Sink::rewrite_metadata(std::string before_data)
{
    if (kind_ != SinkKind::wave_file || !header_.replace_before_data(std::move(before_data)))
        return true;
    bool written;
    {
        WriteGate::Pass pass(gate);
        written = header_.write(fd.get(), announced());
    }
    if (!written)
        report_write_failure(*this, errno);
    return written;
}

void Sink::abandon()
{
    // what is still being written reaches the file first (a failure is reported, and the file
    // is ended all the same)
    settle_output(*this);
    // a FLAC or AIFF file is ended by its encoder, a WAVE file gets its header, both while still
    // tracked: a second interrupt meanwhile waits for the step under way and ends the file as it
    // stands then
    sound.close();
    if (kind_ != SinkKind::wave_file || !begun_)
        return;
    // what reached the file behind its header: the head space, then whole frames; a part frame
    // behind them is cut off
    const uint64_t length = header_.length();
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    const uint64_t body = header_.whole_frames(end > static_cast<off_t>(length) ? static_cast<uint64_t>(end) - length : 0);
    const uint64_t head = header_.head_bytes();
    noted_.store(body > head ? body - head : 0);
    finished_.store(true);
    bool ended;
    {
        WriteGate::Pass pass(gate);
        ended = header_.end(fd.get(), body, true);
    }
    if (!ended)
        report_write_failure(*this, errno);
}

void Sink::end_from_other_thread()
{
    if (kind_ == SinkKind::sound_file) {
        sound.end_from_other_thread();
        return;
    }
    if (kind_ != SinkKind::wave_file || !begun_)
        return;
    // The writes are stopped first (the threads writing the file wait at its gate until the
    // process ends). The file's own size tells what it holds (the count noted lags behind a
    // write that went on behind the computation); a file whose samples are all written may hold
    // its pad byte already, so the noted count tells it then. A part frame at the end is cut off
    // when no write is under way any more.
    const bool settled = gate ? gate->shut(kWriteWait) : true;
    const int file = fd.get();
    const uint64_t length = header_.length();
    struct stat st;
    if (finished_.load() || ::fstat(file, &st) != 0) {
        header_.end(file, header_.whole_frames(header_.head_bytes() + noted_.load()), false);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t body = header_.whole_frames(size > length ? size - length : 0);
    header_.end(file, body, settled && size > length + body);
}
