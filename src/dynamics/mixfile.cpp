// File mixing. The mixed file is read through one byte buffer per block and decoded by the
// block decoder into its own channel arrays; the mix is then one multiply-add per sample.
#include "dynamics/mixfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/time_count.h"
#include "io/fd_io.h"
#include "io/input_source.h"
#include "io/sample_codec.h"
#include "io/wave_header.h"

namespace {

struct MixState {
    int fd = -1;
    WaveFormat format;
    uint64_t data_offset = 0;   // file position of the first sample byte
    uint64_t data_size = 0;     // bytes of the data chunk
    uint64_t skip_frames = 0;   // frames of the mixed file passed over at each pass start
    uint64_t start_frame = 0;   // frame of the processed input at which mixing starts
    uint64_t frames_done = 0;   // input frames processed since the pass began
    uint64_t data_left = 0;     // bytes of the data chunk after the read position
    bool ended_short = false;   // the file ended before its data chunk did
    uint64_t short_at = 0;      // the data bytes it held
    std::string name;           // for messages
    size_t block_frames = 0;
    std::vector<uint8_t> bytes;
    ChannelBuffers mixed;
};

MixState M;


// The data chunk as it lies in the file: an unknown size (a writer that could not go back to
// its header) runs to the end of the file.
uint64_t data_bytes(int fd, uint64_t announced, uint64_t offset)
{
    if (!is_unknown_data_size(announced))
        return announced;
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= offset)
        return 0;
    return static_cast<uint64_t>(st.st_size) - offset;
}

bool fail(int fd, std::string& error, std::string message)
{
    ::close(fd);
    error = std::move(message);
    return false;
}

}  // namespace

bool mixfile_open(const MixfileRequest& request, std::string& error)
{
    WaveFormat format;
    uint64_t announced = 0, offset = 0;
    if (!read_wave_header(request.name, format, &announced, &offset, error))
        return false;
    // a frame must fit its block align, or no frame could ever be read
    if (format.block_align == 0 || format.block_align < format.channels * (format.bits_per_sample / 8u)) {
        error = "Wave format is broken.\n";
        return false;
    }
    if (format.sample_rate != request.input.sample_rate) {
        error = "Rate of mixing file must be the same as input.\n";
        return false;
    }
    if (format.channels != request.input.channels) {
        error = "Channels of mixing file must be the same as input.\n";
        return false;
    }
    // Without O_NONBLOCK a FIFO whose writer went away with the header read would wait here
    // for a new writer forever.
    const int fd = ::open(request.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "Could nod open '" + request.name + "': " + std::strerror(errno) + "\n";
        return false;
    }
    // The output's open empties its file, so the mixed file would be lost unheard.
    if (same_file(fd, request.output))
        return fail(fd, error, "Mixing file must not be the output file.\n");
    // Every pass reads the mixed file again from its skip point.
    if (!is_seekable(fd))
        return fail(fd, error, "Mixing file must not be a pipe.\n");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    mixfile_close();
    M.fd = fd;
    M.format = format;
    M.data_offset = offset;
    M.data_size = data_bytes(fd, announced, offset);
    M.name = request.name;
    M.skip_frames = time_to_count(format.sample_rate, request.skip);
    M.start_frame = time_to_count(request.input.sample_rate, request.start);
    M.block_frames = std::max<size_t>(request.block_frames, 1);
    M.bytes.assign(M.block_frames * format.block_align + 1024, 0);
    M.mixed.allocate(M.block_frames);
    mixfile_seek();
    return true;
}

void mixfile_seek()
{
    M.frames_done = 0;
    M.data_left = 0;
    if (M.fd < 0)
        return;
    const uint64_t align = M.format.block_align;
    if (M.skip_frames >= M.data_size / align)
        return;  // the skip point lies at or beyond the end of the data: nothing to mix
    const uint64_t skip = M.skip_frames * align;
    if (::lseek(M.fd, static_cast<off_t>(M.data_offset + skip), SEEK_SET) >= 0)
        M.data_left = M.data_size - skip;
}

bool mixfile_process(ChannelBuffers& buf, size_t count, double level_in, double level_mix)
{
    const uint64_t first = M.frames_done;
    M.frames_done += count;
    if (M.data_left == 0 || first + count <= M.start_frame)
        return true;

    const size_t align = M.format.block_align;
    const int channels = M.format.channels;
    const double gain = level_mix / full_scale(M.format);
    size_t j = first >= M.start_frame ? 0 : static_cast<size_t>(M.start_frame - first);
    while (j < count && M.data_left != 0) {
        // whole frames of the data chunk only: what follows it is not sound
        const size_t frames = std::min<uint64_t>({count - j, M.block_frames, M.data_left / align});
        const size_t want = frames * align;
        int error = 0;
        const size_t got = read_full(M.fd, M.bytes.data(), want, error);
        if (error != 0) {
            std::fprintf(stderr, "\n%s", read_failure_text(M.name, error).c_str());
            return false;
        }
        if (got < want && !M.ended_short) {
            // the file ends before its data chunk: the mixing ends, and the run says so
            M.ended_short = true;
            M.short_at = M.data_size - M.data_left + got;
        }
        M.data_left = got < want ? 0 : M.data_left - got;
        const size_t n = decode_block(M.bytes.data(), got, M.mixed, M.format);
        for (int ch = 0; ch < channels; ++ch) {
            double* x = buf.ch(ch) + j;
            const double* m = M.mixed.ch(ch);
            for (size_t i = 0; i < n; ++i)
                x[i] = x[i] * level_in + m[i] * gain;
        }
        j += n;
        if (frames == 0)
            M.data_left = 0;  // less than one frame left
    }
    return true;
}

void mixfile_print_shortfall()
{
    if (M.ended_short)
        print_short_input(M.short_at, M.data_size, M.format.bytes_per_second);
}

void mixfile_close()
{
    if (M.fd >= 0)
        ::close(M.fd);
    M = MixState{};
}
