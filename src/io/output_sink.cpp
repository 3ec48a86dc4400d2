#include "io/output_sink.h"

#include "io/sample_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/fd_io.h"

bool names_standard_output(const std::string& name) { return name == "stdout" || name == "-"; }

bool open_output(const std::string& name, bool stream, OutputHandle& out, const std::vector<std::string>* pipe_words,
                 uint32_t pipebuf_bytes, bool readable)
{
    out = OutputHandle{};
    out.name = name;
    if (pipe_words) {
        std::string error;
        if (!start_pipe(*pipe_words, pipebuf_bytes, out.fd, out.child, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        out.is_pipe = true;
        track_pipe_child(out.fd.get(), &out.child);
        return true;
    }
    if (name == "null")
        return true;
    if (stream) {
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

void report_write_failure(OutputHandle& out, int error)
{
    const char* reason = error != 0 ? std::strerror(error) : "nothing written";
    std::fprintf(stderr, "\nCould not write to '%s': %s\n", out.name.c_str(), reason);
    out.write_failed = true;
}

bool settle_output(OutputHandle& out)
{
    int error = 0;
    if (!out.behind || out.behind->finish(error))
        return true;
    report_write_failure(out, error);
    return false;
}

bool write_output(OutputHandle& out, const uint8_t* bytes, size_t count)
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

bool write_silence(OutputHandle& out, uint64_t count, const WaveFormat& fmt)
{
    if (count == 0 || !out.fd.is_open())
        return true;
    if (out.sound)
        return fmt.block_align == 0 || out.sound.write_silence(count / fmt.block_align);
    std::vector<uint8_t> chunk(65536, fmt.bits_per_sample == 8 ? 128 : 0);
    while (count > 0) {
        size_t n = count < chunk.size() ? static_cast<size_t>(count) : chunk.size();
        if (!write_output(out, chunk.data(), n))
            return false;
        count -= n;
    }
    return true;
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

bool write_text(OutputHandle& out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step)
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

bool seek_output(OutputHandle& out, uint64_t pos)
{
    if (!out.fd.is_open() || !out.is_file)
        return true;
    if (!settle_output(out))
        return false;
    return ::lseek(out.fd.get(), static_cast<off_t>(pos), SEEK_SET) >= 0;
}

bool sync_output(OutputHandle& out)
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

bool close_output(OutputHandle& out)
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
