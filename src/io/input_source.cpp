/*
 * Opens the input of a run as a Source and measures its levels. An input that cannot seek is
 * opened once by open_stream_input and its descriptor kept in the Config; open_stream_source reads
 * the header from it, fills in the format and data size, and passes the descriptor on to the
 * source it builds. open_input keeps a source that is already there and otherwise builds one from
 * the Config. measure_input then reads that source block by block into the levels that
 * print_input_levels shows.
 */
#include "io/input_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "io/fd_io.h"
#include "io/message_filter.h"
#include "io/sample_codec.h"
#include "io/sndfile_input.h"
#include "io/sound_metadata.h"
#include "io/source.h"
#include "io/spool.h"
#include "io/wave_header.h"

bool names_standard_input(const std::string& name) { return name == "stdin" || name == "-"; }

void open_stream_input(Config& c)
{
    FileDescriptor fd = open_for_reading(c.run.input_name);
    if (!fd.is_open() || is_seekable(fd.get()))
        return;  // a file that can be opened again where it is read
    // The descriptor has to outlive this function: what is read from a pipe is gone, so header and
    // samples must come through the same one.
    c.input_fd = fd.release();
    c.run.input_stream = true;
}

namespace {

// The stream input as held since its header was read: standard input is borrowed, a named
// stream is handed over to be closed after its last sample.
FileDescriptor take_stream(Config& c)
{
    FileDescriptor fd = c.run.input_stdin ? FileDescriptor::borrowed(0) : FileDescriptor(c.input_fd);
    // Clearing the field means that a named stream's descriptor is handed to one owner only.
    c.input_fd = -1;
    return fd;
}

// A stream that the run reads more than once is read through a spool.
bool spool_if_asked(Config& c, std::string& error)
{
    if (!c.run.spool_input)
        return true;
    // c.source is both what the spool reads from and where the result goes, so it must be set
    // before this call.
    if (Status s = SpoolSource::open(c.source, c.run.input_name, c.source); !s) {
        error = s.message();
        return false;
    }
    return true;
}

}  // namespace

bool open_stream_source(Config& c, std::string& error, SoundMetadata* meta)
{
    const std::string& name = c.run.input_name;
    // the first bytes tell a stream libsndfile reads (FLAC, Ogg, MP3, AU, CAF) from a WAVE one
    uint8_t head[4];
    int read_error = 0;
    // A stream shorter than four bytes gives a smaller count without an error; both tests for
    // other formats are then passed over and the WAVE reader gets what there is.
    const size_t got = read_full(c.input_fd, head, sizeof head, read_error);
    if (read_error != 0) {
        error = read_failure_text(name, read_error);
        return false;
    }
    // These bytes cannot be put back into a pipe, so whichever reader takes over is given them
    // along with the descriptor.
    const std::string read_already(reinterpret_cast<const char*>(head), got);
    if (std::string format; got == sizeof head && starts_file_only_sound(head, format)) {
        // standard input by the name it was given ("-")
        error = format_text("'%s' holds %s, which cannot be read from a pipe; give it as a file\n",
                            c.run.input_stdin ? "-" : name.c_str(), format.c_str());
        return false;
    }
    if (got == sizeof head && starts_sound_stream(head)) {
        std::unique_ptr<Source> source;
        if (Status s = open_sound_stream(take_stream(c), read_already, name, source, meta); !s) {
            error = s.message();
            return false;
        }
        c.input = source->format();
        const uint64_t frames = source->length();
        // The size in bytes of the decoded samples, or 0 when the length is unknown or the product
        // would not fit in 64 bits. With a block_align of 4, 44100 frames give 176400, while 2^62
        // frames exceed UINT64_MAX / 4 and give 0.
        c.input_data_size = frames == kUnknownLength || frames > UINT64_MAX / c.input.block_align
                                ? 0
                                : frames * c.input.block_align;
        c.input_data_offset = 0;
        c.source = std::move(source);
        return spool_if_asked(c, error);
    }
    // The header is read while the Config still holds the descriptor; take_stream moves it into
    // the source only after that has succeeded.
    if (!read_wave_header_fd(c.input_fd, true, c.input, &c.input_data_size, &c.input_data_offset, error, name,
                             read_already, meta ? &meta->wave : nullptr))
        return false;
    c.source = std::make_shared<WaveSource>(take_stream(c), true, c.input, c.input_data_offset, c.input_data_size, name);
    return spool_if_asked(c, error);
}

bool open_input(Config& c)
{
    // A stream's source was made while its header was read and cannot be made a second time.
    if (c.source)
        return true;
    const RunOptions& r = c.run;
    if (r.input_nosignal) {
        c.source = std::make_shared<SilentSource>(c.input, c.input_data_size);
        return true;
    }
    if (r.input_stream) {
        // a raw stream: its samples start at its first byte (the head is passed over as it is read)
        c.source = std::make_shared<WaveSource>(take_stream(c), true, c.input, 0, c.input_data_size, r.input_name);
        return true;
    }
    FileDescriptor fd = open_for_reading(r.input_name);
    // No message is printed here: measure_input reports the failure from errno.
    if (!fd.is_open())
        return false;
    c.source = std::make_shared<WaveSource>(std::move(fd), false, c.input, c.input_data_offset, c.input_data_size,
                                            r.input_name);
    return true;
}

void print_short_input(uint64_t present, uint64_t announced, uint32_t bytes_per_second)
{
    // A rate of 0 counts as 1, which avoids a division by zero. At 176400 bytes per second, 88200
    // bytes of 176400 print as "0.50 of 1.00 sec."
    const double rate = bytes_per_second ? bytes_per_second : 1.0;
    std::fprintf(stderr, "Input is shorter than its header says: %.2lf of %.2lf sec.\n",
                 static_cast<double>(present) / rate, static_cast<double>(announced) / rate);
}

bool measure_input(Config& c, InputLevels& levels, InputMeasurement* more)
{
    levels = InputLevels();
    const WaveFormat& f = c.input;
    const size_t channels = f.channels;
    levels.peak.assign(channels, 0.0);
    levels.average.assign(channels, 0.0);
    levels.rms.assign(channels, 0.0);
    if (!open_input(c)) {
        std::fprintf(stderr, "Could not open file '%s': %s\n", c.run.input_name.c_str(), std::strerror(errno));
        return false;
    }
    Source& in = *c.source;
    // Despite its name this tests true while all is well: the loop below runs as long as it does,
    // and `!failed` is the error case.
    Status failed;
    if (in.is_stream() && c.run.raw_input) {
        int error = 0;
        // A stream cannot seek to its samples, so the head is read past. The cast relies on
        // open_input, which makes a WaveSource for a raw stream.
        static_cast<WaveSource&>(in).skip_bytes(c.run.head_offset, error);
        if (error != 0)
            failed = Status::failure(read_failure_text(c.run.input_name, error));
    } else if (!in.is_stream()) {
        // The source may have been read before, so measuring starts again at its first frame.
        in.seek(0, failed);
    }
    // A WAVE stream whose writer could not tell the size is measured to its end.
    const uint64_t total = c.input_data_size;
    // With UINT64_MAX as the limit only the end of the data, or a failure, stops the loop. A raw
    // stream keeps the size it was given.
    const uint64_t limit =
        c.run.input_stream && !c.run.raw_input && is_unknown_data_size(total) ? UINT64_MAX : total;
    const size_t bufsize = c.run.buf_bytes ? c.run.buf_bytes : 65536;
    const size_t align = f.block_align;
    ChannelBuffers buf;
    buf.allocate(bufsize / align, f.channels);
    const double input_full_scale = full_scale(f);
    std::vector<double> sum_abs(channels, 0.0), sum_sq(channels, 0.0);
    std::vector<double> frames(more ? bufsize / align * channels : 0);
    uint64_t done = 0;  // data bytes read
    bool shown = false;
    while (done < limit && failed) {
        const uint64_t left = limit - done;
        // Whole frames only: with 10 bytes left and 4 bytes a frame, 2 frames are asked for; the
        // last 2 bytes then give 0 and end the loop.
        const size_t want = static_cast<size_t>(left < bufsize ? left : bufsize) / align;
        if (want == 0)
            break;
        const size_t count = in.read(buf, 0, want, nullptr, failed);
        // Bytes of a cut-off last frame count as read though they enter no level: 100 frames of 4
        // bytes and 3 more give 403.
        const size_t got = count * align + in.partial_bytes();
        // a WAVE input whose data ends before the size its header gives
        levels.ended_short = got < want * align && failed.ok() && limit != UINT64_MAX && !c.run.raw_input &&
                             !is_unknown_data_size(total);
        // The flag above is set before this exit because data that stops exactly between two
        // blocks shows only as a read of nothing.
        if (got == 0)
            break;
        for (size_t ch = 0; ch < channels; ++ch) {
            const double* v = buf.ch(static_cast<int>(ch));
            double peak = levels.peak[ch], abs_sum = sum_abs[ch], sq_sum = sum_sq[ch];
            for (size_t i = 0; i < count; ++i) {
                const double x = v[i] / input_full_scale;
                // Each channel fills its own places in the interleaved block, which is complete
                // for `more` once the loop over the channels ends.
                if (more)
                    frames[i * channels + ch] = x;
                const double a = std::fabs(x);
                sq_sum += x * x;
                abs_sum += a;
                if (a > peak)
                    peak = a;
            }
            levels.peak[ch] = peak;
            sum_abs[ch] = abs_sum;
            sum_sq[ch] = sq_sum;
        }
        if (more)
            more->add(frames.data(), count);
        done += got;
        if (c.run.show_progress) {
            const ReportText report;
            std::fprintf(stderr, "\r(%d %%)",
                         total ? static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total)) : 0);
            shown = true;
        }
    }
    if (shown) {
        const ReportText report;
        std::fprintf(stderr, "\n");
    }
    if (!failed) {
        std::fprintf(stderr, "%s", failed.message().c_str());
        return false;
    }
    // The division drops a part frame (403 / 4 = 100). Without a whole frame the averages keep
    // their 0.
    const uint64_t n = done / align;
    if (n > 0) {
        for (size_t ch = 0; ch < channels; ++ch) {
            levels.average[ch] = sum_abs[ch] / static_cast<double>(n);
            levels.rms[ch] = std::sqrt(sum_sq[ch] / static_cast<double>(n));
        }
    }
    levels.frames = n;
    levels.bytes_read = done;
    return true;
}

void print_input_levels(const InputLevels& levels, const ChannelLayout& layout, std::FILE* to)
{
    // Full scale, 1.0, is 0 dB and 0.5 is about -6.021 dB; a level of 0 gives minus infinity.
    const auto db = [](double v) { return 20.0 * std::log10(v); };
    if (layout.channels() > 2) {
        // a line per channel, named by its speaker position or its number
        for (size_t ch = 0; ch < levels.peak.size() && ch < levels.average.size() && ch < levels.rms.size(); ++ch) {
            const std::string name = layout.channel_name(static_cast<int>(ch));
            std::fprintf(to, "%-4s: peak = %6.3lf dB (%6.3lf), AV. = %6.3lf dB, RMS = %6.3lf dB\n", name.c_str(),
                         db(levels.peak[ch]), levels.peak[ch], db(levels.average[ch]), db(levels.rms[ch]));
        }
        return;
    }
    // the left and the right channel; a mono input's right one is 0
    const auto two = [](const std::vector<double>& v) {
        // A channel that was not measured reads as 0.0, so empty levels can be printed too.
        return std::array<double, 2>{v.size() > 0 ? v[0] : 0.0, v.size() > 1 ? v[1] : 0.0};
    };
    const std::array<double, 2> peak = two(levels.peak), avg = two(levels.average), rms = two(levels.rms);
    std::fprintf(to, "peak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", db(peak[0]), peak[0], db(peak[1]),
                 peak[1]);
    std::fprintf(to, "AV. : L = %6.3lf dB, R = %6.3lf dB\n", db(avg[0]), db(avg[1]));
    std::fprintf(to, "RMS : L = %6.3lf dB, R = %6.3lf dB\n", db(rms[0]), db(rms[1]));
}
