#include "run/output_router.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dynamics/meter_family.h"
#include "io/message_filter.h"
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
    // the channels' files count for the whole frames together
    const bool by_channel = R.channels.active();
    const OutputFile& file = by_channel ? R.channels.files.front()->file : R.file;
    const uint64_t expected = by_channel ? file.expected * c.output.channels : file.expected;
    // a file that a split ended counts nothing until the next one opens
    const uint64_t P = file.is_open ? file.out.frames_written() * c.output.block_align : 0;
    // the size as the file's container holds it; "~" where that is an estimate (FLAC, lossy codecs)
    const FileBytes bytes = output_file_bytes(c, P);
    const uint64_t shown = bytes.estimate ? bytes.samples : P;
    const char* about = bytes.estimate ? "~" : "";
    if (shown < 1048576)
        std::fprintf(stderr, "\r[%s%lu k]", about, static_cast<unsigned long>(shown / 1024));
    else
        std::fprintf(stderr, "\r[%s%lu M]", about, static_cast<unsigned long>(shown / 1048576));
    std::fprintf(stderr, "[%.1lf s]", c.output.bytes_per_second ? static_cast<double>(P) / c.output.bytes_per_second : 0.0);
    if (!endless_reading(c)) {
        const uint64_t T = bytes.estimate ? output_file_bytes(c, expected).samples : expected;
        std::fprintf(stderr, "[%d %%]", T ? static_cast<int>(100.0 * static_cast<double>(shown) / static_cast<double>(T)) : 0);
    }
    std::fprintf(stderr, "[peak: %6.3lf dB]", 20.0 * std::log10(peak));
    struct stat st;
    if (file.out.is_pipe && ::stat(c.output_path.c_str(), &st) == 0) {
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

// The files of every channel for the next output file of a split, output frame `at` their first.
bool open_next_channel_files(OutputRouter& R, uint64_t at)
{
    split_begin_next(R.split);
    {
        const ReportText report;
        print_change_output(R.c);
    }
    if (!open_channel_files(R.channels, R.c, R.split.index, R.input_fd, 0, true))
        return false;
    {
        const ReportText report;
        print_split_line(R.c, R.split);
    }
    return start_channel_files(R.channels, at);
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
        if (R.channels.active()) {
            if (!open_next_channel_files(R, at))
                return false;
        } else {
            R.file.first_frame = at;
            if (!split_open_next(R.file, c, R.split, R.input_fd))
                return false;
        }
    }
    g_run_state.audio_written = true;
    R.pictures.add(R.bufs, n, out.channels);
    if (R.channels.active())
        return write_channel_files(R.channels, R.bufs, n, g_run_state.peak_over);
    // measured as the file holds them: the encoder's clipping and rounding included
    return R.file.out.write(R.bufs, n, *R.encoder, g_run_state.peak_over, R.loudness.get());
}

// At a split: the files of every channel end.
bool finish_split_file(OutputRouter& R)
{
    if (!R.channels.active())
        return split_finish_file(R.file, R.c, R.split);
    R.split.ends.pop_front();
    if (!finish_channel_files(R.channels, true))
        return false;
    split_next_file(R.split);
    return true;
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
        if (!finish_split_file(R))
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


bool open_output(OutputRouter& R, int input_fd, size_t max_frames, WorkerPool& pool)
{
    Config& c = R.c;
    if (!c.run.split_channels)
        return output_file_open(R.file, c, c.current_output, input_fd);
    R.channels.make(c, max_frames, pool, R.file.behind, R.loudness != nullptr);
    return open_channel_files(R.channels, c, 0, input_fd, c.expected_output_size, false);
}

bool start_output(OutputRouter& R, uint64_t first_frame)
{
    if (R.channels.active())
        return start_channel_files(R.channels, first_frame);
    R.file.first_frame = first_frame;
    return output_file_start(R.file, R.c);
}

bool finish_output(OutputRouter& R)
{
    if (R.channels.active())
        return finish_channel_files(R.channels, false);
    // after a split at the very end no further file was opened
    return !R.file.is_open || output_file_finish(R.file, R.c, false);
}

bool abandon_channel_outputs(OutputRouter& R, bool stopped)
{
    return abandon_channel_files(R.channels, stopped);
}

bool emit(OutputRouter& R, size_t& F, size_t G)
{
    const size_t drop = output_drop(R, F, G);
    return output_block(R, G, drop, R.c.run.show_progress ? progress_peak(R) : 0.0);
}

