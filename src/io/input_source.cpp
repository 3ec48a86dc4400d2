#include "io/input_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <vector>

#include "io/fd_io.h"
#include "io/message_filter.h"
#include "io/sample_codec.h"
#include "io/wave_header.h"

bool names_standard_input(const std::string& name) { return name == "stdin" || name == "-"; }

void open_stream_input(Config& c)
{
    FileDescriptor fd = open_for_reading(c.run.input_name);
    if (!fd.is_open() || is_seekable(fd.get()))
        return;  // a file that can be opened again where it is read
    c.input_fd = fd.release();
    c.run.input_stream = true;
}

namespace {

// The stream input as held since its header was read: standard input is borrowed, a named
// stream is handed over to be closed after its last sample.
FileDescriptor held_stream(const Config& c)
{
    return c.run.input_stdin ? FileDescriptor::borrowed(0) : FileDescriptor(c.input_fd);
}

// A reader of its own on the decoded samples (a descriptor of the same open file).
bool open_decoded_input(const Config& c, FileDescriptor& fd)
{
    fd = FileDescriptor(::fcntl(c.input_fd, F_DUPFD_CLOEXEC, 3));
    if (!fd.is_open()) {
        std::fprintf(stderr, "\nCould not open '%s': %s\n", c.run.input_name.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool open_input(const Config& c, FileDescriptor& fd)
{
    if (c.run.input_nosignal) {
        fd = FileDescriptor();
        return true;
    }
    if (c.run.input_stream) {
        fd = held_stream(c);
        return true;
    }
    if (!c.input_decoded_from.empty())
        return open_decoded_input(c, fd);
    fd = open_for_reading(c.run.input_name);
    if (!fd.is_open()) {
        std::fprintf(stderr, "\nCould not open '%s': %s\n", c.run.input_name.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

uint64_t skip_stream(int fd, uint8_t* work, size_t size, uint64_t target, uint64_t current, int wake_fd, int& error)
{
    uint64_t skipped = 0;
    error = 0;
    while (current + skipped < target) {
        uint64_t left = target - current - skipped;
        size_t want = left < size ? static_cast<size_t>(left) : size;
        size_t k = read_full_until(fd, work, want, wake_fd, error);
        skipped += k;
        if (k < want)
            break;
    }
    return skipped;
}

void print_short_input(uint64_t present, uint64_t announced, uint32_t bytes_per_second)
{
    const double rate = bytes_per_second ? bytes_per_second : 1.0;
    std::fprintf(stderr, "Input is shorter than its header says: %.2lf of %.2lf sec.\n",
                 static_cast<double>(present) / rate, static_cast<double>(announced) / rate);
}

bool measure_input(const Config& c, InputLevels& levels, InputMeasurement* more)
{
    levels = InputLevels();
    FileDescriptor input;
    if (c.run.input_stream) {
        input = held_stream(c);  // already at the first sample byte
    } else if (!c.input_decoded_from.empty()) {
        if (!open_decoded_input(c, input))
            return false;
        ::lseek(input.get(), 0, SEEK_SET);
    } else if (!c.run.input_nosignal) {
        input = open_for_reading(c.run.input_name);
        if (!input.is_open()) {
            std::fprintf(stderr, "Could not open file '%s': %s\n", c.run.input_name.c_str(), std::strerror(errno));
            return false;
        }
        ::lseek(input.get(), static_cast<off_t>(c.input_data_offset), SEEK_SET);
    }
    const int fd = input.get();
    const WaveFormat& f = c.input;
    std::vector<uint8_t> skip(65536);
    int error = 0;
    if (c.run.input_stream && c.run.raw_input)
        skip_stream(fd, skip.data(), skip.size(), c.run.head_offset, 0, -1, error);
    // A WAVE stream whose writer could not tell the size is measured to its end.
    const uint64_t total = c.input_data_size;
    const uint64_t limit =
        c.run.input_stream && !c.run.raw_input && is_unknown_data_size(total) ? UINT64_MAX : total;
    const size_t bufsize = c.run.buf_bytes ? c.run.buf_bytes : 65536;
    std::vector<uint8_t> buf(bufsize + 1024);
    const double input_full_scale = full_scale(f);
    double sum_abs[2] = {0, 0}, sum_sq[2] = {0, 0};
    double* peak = levels.peak;
    const size_t channels = f.channels;
    std::vector<double> frames(more && f.block_align ? bufsize / f.block_align * channels : 0);
    uint64_t done = 0;
    bool shown = false;
    while (done < limit && error == 0) {
        uint64_t left = limit - done;
        size_t want = left < bufsize ? static_cast<size_t>(left) : bufsize;
        if (f.block_align)
            want = want / f.block_align * f.block_align;
        if (want == 0)
            break;
        size_t got = want;
        if (fd >= 0)
            got = read_full(fd, buf.data(), want, error);
        else
            std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(want), silence_byte(f));
        // a WAVE input whose data ends before the size its header gives
        levels.ended_short = got < want && error == 0 && limit != UINT64_MAX && !c.run.raw_input &&
                             !is_unknown_data_size(total);
        if (got == 0)
            break;
        size_t count = 0;
        for (size_t at = 0; at + f.block_align <= got; at += f.block_align, ++count) {
            double v[2];
            decode_frame(buf.data() + at, f, v, 2);
            for (int ch = 0; ch < 2; ++ch) {
                double x = v[ch] / input_full_scale;
                if (more && static_cast<size_t>(ch) < channels)
                    frames[count * channels + static_cast<size_t>(ch)] = x;
                double a = std::fabs(x);
                sum_sq[ch] += x * x;
                sum_abs[ch] += a;
                if (a > peak[ch])
                    peak[ch] = a;
            }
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
    if (error != 0) {
        std::fprintf(stderr, "%s", read_failure_text(c.run.input_name, error).c_str());
        return false;
    }
    const uint64_t n = f.block_align ? done / f.block_align : 0;
    if (n > 0) {
        for (int ch = 0; ch < 2; ++ch) {
            levels.average[ch] = sum_abs[ch] / static_cast<double>(n);
            levels.rms[ch] = std::sqrt(sum_sq[ch] / static_cast<double>(n));
        }
    }
    levels.frames = n;
    levels.bytes_read = done;
    return true;
}

void print_input_levels(const InputLevels& levels, std::FILE* to)
{
    const double* peak = levels.peak;
    const double* avg = levels.average;
    const double* rms = levels.rms;
    std::fprintf(to, "peak: L = %6.3lf dB (%6.3lf), R = %6.3lf dB (%6.3lf)\n", 20.0 * std::log10(peak[0]), peak[0],
                 20.0 * std::log10(peak[1]), peak[1]);
    std::fprintf(to, "AV. : L = %6.3lf dB, R = %6.3lf dB\n", 20.0 * std::log10(avg[0]), 20.0 * std::log10(avg[1]));
    std::fprintf(to, "RMS : L = %6.3lf dB, R = %6.3lf dB\n", 20.0 * std::log10(rms[0]), 20.0 * std::log10(rms[1]));
}
