#include "run/output_router.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dynamics/meter_family.h"
#include "io/sink.h"
#include "pictures/pictures_family.h"
#include "run/cut_ranges.h"
#include "run/output_loudness.h"
#include "run/run_state.h"

OutputRouter::OutputRouter(Config& config, ChannelBuffers& buffers, Pictures& pics)
    : c(config), bufs(buffers), pictures(pics)
{
}

OutputRouter::~OutputRouter() = default;

namespace {

void print_progress(const OutputRouter& R, double peak)
{
    const Config& c = R.c;
    // a file that a split ended counts nothing until the next one opens
    const uint64_t P = R.file.is_open ? R.file.out.frames_written() * c.output.block_align : 0;
    if (P < 1048576)
        std::fprintf(stderr, "\r[%lu k]", static_cast<unsigned long>(P / 1024));
    else
        std::fprintf(stderr, "\r[%lu M]", static_cast<unsigned long>(P / 1048576));
    std::fprintf(stderr, "[%.1lf s]", c.output.bytes_per_second ? static_cast<double>(P) / c.output.bytes_per_second : 0.0);
    if (!endless_reading(c))
        std::fprintf(stderr, "[%d %%]", R.file.expected ? static_cast<int>(100.0 * static_cast<double>(P) / static_cast<double>(R.file.expected)) : 0);
    std::fprintf(stderr, "[peak: %6.3lf dB]", 20.0 * std::log10(peak));
    struct stat st;
    if (R.file.out.is_pipe && ::stat(c.output_path.c_str(), &st) == 0) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        std::fprintf(stderr, ", file ");
        if (size < 1048576)
            std::fprintf(stderr, "%lu k", static_cast<unsigned long>(size / 1024));
        else
            std::fprintf(stderr, "%lu M", static_cast<unsigned long>(size / 1048576));
    }
    std::fprintf(stderr, "   ");
}

// Moves the frames behind the first `k` of the block's `left` to the start of the buffers.
void drop_front(OutputRouter& R, size_t k, size_t left)
{
    if (k == 0 || k >= left)
        return;
    for (int ch = 0; ch < R.c.output.channels; ++ch) {
        double* x = R.bufs.ch(ch);
        std::memmove(x, x + k, (left - k) * sizeof(double));
    }
}

// Encodes and writes the first n frames of the buffers, output frame `at` the first of them, into
// the current output file, which
// opens with its first frame (so no empty file ends a run: the silence detector may drop every
// frame after a split).
bool write_frames(OutputRouter& R, size_t n, uint64_t at)
{
    Config& c = R.c;
    const WaveFormat& out = c.output;
    if (n == 0)
        return true;
    if (R.split.next_pending) {
        R.file.first_frame = at;
        if (!split_open_next(R.file, c, R.split, R.input_fd))
            return false;
    }
    g_run_state.audio_written = true;
    R.pictures.add(R.bufs, n, out.channels);
    // measured as the file holds them: the encoder's clipping and rounding included
    return R.file.out.write(R.bufs, n, *R.encoder, g_run_state.peak_over, R.loudness.get());
}

}  // namespace

bool pass_output(OutputRouter& R, size_t G, size_t drop)
{
    for (size_t left = G;;) {
        size_t n = left;
        SplitState& st = R.split;
        const bool file_ends = !st.ends.empty() && st.ends.front() - R.out_frames <= n;
        if (file_ends)
            n = static_cast<size_t>(st.ends.front() - R.out_frames);
        const size_t d = std::min(n, drop);
        drop -= d;
        drop_front(R, d, left);
        left -= d;
        if (!write_frames(R, n - d, R.out_frames + d))
            return false;
        drop_front(R, n - d, left);
        left -= n - d;
        R.out_frames += n;
        if (!file_ends)
            return true;
        if (!split_finish_file(R.file, R.c, st))
            return false;
    }
}

double progress_peak(const OutputRouter& R)
{
    const Meter& meter = R.peaks->meter();
    // the largest of every channel's (mono's missing second one reads 0)
    double peak = std::max(meter.peak(0), meter.peak(1));
    for (int ch = 2; ch < R.c.output.channels; ++ch)
        peak = std::max(peak, meter.peak(ch));
    return peak;
}

size_t output_drop(OutputRouter& R, size_t& F, size_t G)
{
    const WaveFormat& in = R.c.input;
    const WaveFormat& out = R.c.output;
    size_t drop = 0;
    if (R.skip_left > 0) {
        if (R.skip_left >= G) {
            drop = G;
            F = 0;
        } else {
            drop = R.skip_left;
            size_t drop_in = static_cast<size_t>(static_cast<double>(R.skip_left) / out.sample_rate * in.sample_rate);
            F -= std::min(F, drop_in);
        }
        R.skip_left -= static_cast<uint32_t>(drop);
    }
    return drop;
}

bool output_block(OutputRouter& R, size_t G, size_t drop, double peak)
{
    if (!pass_output(R, G, drop))
        return false;
    if (R.c.run.show_progress)
        print_progress(R, peak);
    return true;
}

bool emit(OutputRouter& R, size_t& F, size_t G)
{
    const size_t drop = output_drop(R, F, G);
    return output_block(R, G, drop, R.c.run.show_progress ? progress_peak(R) : 0.0);
}

