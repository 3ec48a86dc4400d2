#include "run/block_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "config/time_count.h"
#include "dynamics/level_family.h"
#include "dynamics/meter_family.h"
#include "dynamics/mixfile_family.h"
#include "dynamics/normaliser.h"
#include "dynamics/normaliser_family.h"
#include "filters/adaptive_filter_family.h"
#include "filters/characteristics.h"
#include "io/fd_io.h"
#include "io/child_process.h"
#include "io/input_source.h"
#include "io/message_filter.h"
#include "run/output_commands.h"
#include "io/output_sink.h"
#include "io/sample_codec.h"
#include "io/wave_header.h"
#include "io/waveout.h"
#include "pictures/pictures_family.h"
#include "run/chain.h"
#include "run/cut_ranges.h"
#include "run/interrupt.h"
#include "run/output_file.h"
#include "run/output_loudness.h"
#include "run/run_state.h"
#include "run/split.h"

namespace {

// The system's millisecond tick count, truncated to 32 bits: the seed of a dither that the setup
// phase gave none.
uint32_t tick_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// Everything the loop owns for one run.
struct Loop {
    Config& c;
    size_t block_frames = 0;
    size_t feed_bytes = 0;       // input bytes per block: the buffer, or less when the rate goes up
    std::vector<uint8_t> in_buf;
    std::vector<uint8_t> out_buf;
    ChannelBuffers bufs;
    FileDescriptor in_fd;
    WaveoutDevice device;        // the sound device of a waveout output
    OutputFile file;             // the current output file
    SplitState split;

    uint64_t read_pos = 0;       // absolute read position in the input
    uint64_t consumed = 0;       // input bytes consumed since the start of the current output file
    uint64_t file_start = 0;     // input bytes consumed in this pass before the current output file
    uint32_t carry_bytes = 0;
    size_t carry_from = 0;       // where the carried bytes start in the input buffer
    uint32_t skip_left = 0;
    uint32_t tail_left = 0;      // output frames of tail silence, input frames once it is fed
    bool tail_started = false;
    bool stopped = false;        // an interrupt ended the reading
    bool failed = false;         // a read failed (its message is out)
    bool ended_short = false;    // the input ended before the size its header gives
    uint64_t short_at = 0;       // the data bytes it held then
    uint64_t fed = 0;            // input frames handed to the chain in this pass
    uint64_t out_frames = 0;     // output frames the chain gave in this pass (the shift's among them)
    int normal_mode = 0;
    double normal_gain[2] = {1.0, 1.0};
    uint64_t adp_train = 0;
    uint32_t seed = 0;  // the dither's seed in every pass

    Chain chain;
    // Writes of a regular file output go on while the next block is computed, on the chain's
    // threads once they share work; gone before the chain, so no write outlives its threads.
    WriteBehind behind;
    Pictures pictures;
    const PeakMeterStage* peaks = nullptr;  // the chain's peak meter
    // what each output file holds, measured when the run normalises loudness or tags its files
    std::unique_ptr<OutputLoudness> loudness;

    explicit Loop(Config& config) : c(config), chain(config), behind(chain.pool()) { file.behind = &behind; }
};

bool endless_reading(const Config& c)
{
    return c.run.endless && !c.run.cut_active;
}

// What ends a wait for a stream input: the interrupt's wake-up (files never keep a read waiting).
int wake_fd(const RunOptions& r)
{
    return r.input_stream ? interrupt_wake_fd() : -1;
}

void print_read_failure(const Config& c, int error)
{
    std::fprintf(stderr, "\n%s", read_failure_text(c.run.input_name, error).c_str());
}

// The size in the header of a WAVE input limits its reading; an input that ends before it is
// noted. Raw input has no header, and a size that its writer could not tell limits nothing.
bool header_tells_end(const Config& c)
{
    const RunOptions& r = c.run;
    return !r.raw_input && !r.input_nosignal && !is_unknown_data_size(c.input_data_size) &&
           (!endless_reading(c) || c.stream_ends_at_data);
}

void print_seek_failure(const Config& c, uint64_t offset)
{
    std::fprintf(stderr, "\nCould not seek to byte %lu of '%s'.\n", static_cast<unsigned long>(offset),
                 c.run.input_name.c_str());
}

void print_range_header(Loop& L, int i)
{
    const Config& c = L.c;
    const RunOptions& r = c.run;
    const double bps = c.input.bytes_per_second;
    const ReportText report;
    std::fprintf(stderr, "\n----------------\n");
    std::fprintf(stderr, "[block %d : ", i);
    std::fprintf(stderr, "offset = %.2lf M", static_cast<double>(r.cut_offset[i]) / 1048576.0);
    if (endless_reading(c)) {
        std::fprintf(stderr, " (endless mode)");
    } else {
        std::fprintf(stderr, "(%.2lf sec), ", static_cast<double>(r.cut_offset[i]) / bps);
        std::fprintf(stderr, "size = %.2lf M", static_cast<double>(r.cut_size[i]) / 1048576.0);
        std::fprintf(stderr, "(%.2lf sec)", static_cast<double>(r.cut_size[i]) / bps);
    }
    std::fprintf(stderr, "]\n");
    std::fprintf(stderr, "output: ");
    print_output_name(c);
    print_split_line(c, L.split);
}

void print_progress(const Loop& L)
{
    const Config& c = L.c;
    const uint64_t P = L.file.written;
    if (P < 1048576)
        std::fprintf(stderr, "\r[%lu k]", static_cast<unsigned long>(P / 1024));
    else
        std::fprintf(stderr, "\r[%lu M]", static_cast<unsigned long>(P / 1048576));
    std::fprintf(stderr, "[%.1lf s]", c.output.bytes_per_second ? static_cast<double>(P) / c.output.bytes_per_second : 0.0);
    if (!endless_reading(c))
        std::fprintf(stderr, "[%d %%]", L.file.expected ? static_cast<int>(100.0 * static_cast<double>(P) / static_cast<double>(L.file.expected)) : 0);
    const Meter& meter = L.peaks->meter();
    std::fprintf(stderr, "[peak: %6.3lf dB]", 20.0 * std::log10(std::max(meter.peak(0), meter.peak(1))));
    struct stat st;
    if (L.file.out.is_pipe && ::stat(c.output_path.c_str(), &st) == 0) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        std::fprintf(stderr, ", file ");
        if (size < 1048576)
            std::fprintf(stderr, "%lu k", static_cast<unsigned long>(size / 1024));
        else
            std::fprintf(stderr, "%lu M", static_cast<unsigned long>(size / 1048576));
    }
    std::fprintf(stderr, "   ");
}

// Once the run's threads share a stage's work, the block's samples are also decoded and encoded
// in parts on them, so that the codec does not hold the other threads up for long. Each part
// is the same work as in one go; a format whose samples overrun their block align stays whole.
constexpr size_t kSharedCodecFrames = 16384;

int codec_parts(Loop& L, size_t frames, const WaveFormat& fmt)
{
    const WorkerPool& pool = L.chain.pool();
    if (!pool.sharing() || frames < 2 * kSharedCodecFrames || !codes_in_parts(fmt))
        return 1;
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(pool.threads()), frames / kSharedCodecFrames));
}

// The frames of the input buffer's first `held` bytes into the channel buffers.
size_t decode_input(Loop& L, size_t held)
{
    const WaveFormat& in = L.c.input;
    const size_t frames = in.block_align ? held / in.block_align : 0;
    const int parts = codec_parts(L, frames, in);
    if (parts <= 1)
        return decode_block(L.in_buf.data(), held, L.bufs, in);
    L.chain.pool().for_each(parts, [&](int t) {
        const size_t f0 = frames * static_cast<size_t>(t) / static_cast<size_t>(parts);
        const size_t f1 = frames * static_cast<size_t>(t + 1) / static_cast<size_t>(parts);
        decode_block(L.in_buf.data() + f0 * in.block_align, (f1 - f0) * in.block_align, L.bufs, in, f0);
    });
    return frames;
}

// The first n frames of the channel buffers into the output buffer; returns its bytes.
size_t encode_output(Loop& L, size_t n)
{
    const WaveFormat& out = L.c.output;
    const bool half_step = L.c.settings.dither_on != 0;
    const int parts = codec_parts(L, n, out);
    if (parts <= 1)
        return encode_block(L.out_buf.data(), L.bufs, n, out, half_step, g_run_state.peak_over);
    uint32_t over[kMaxThreads] = {};
    L.chain.pool().for_each(parts, [&](int t) {
        const size_t f0 = n * static_cast<size_t>(t) / static_cast<size_t>(parts);
        const size_t f1 = n * static_cast<size_t>(t + 1) / static_cast<size_t>(parts);
        encode_block(L.out_buf.data() + f0 * out.block_align, L.bufs, f1 - f0, out, half_step, over[t], f0);
    });
    for (int t = 0; t < parts; ++t)
        g_run_state.peak_over += over[t];
    return n * out.block_align;
}

// Fills the input buffer for one block; returns the bytes it holds (0: the range ends).
size_t fill_block(Loop& L, uint64_t range_size, uint64_t& range_read, bool last_range)
{
    Config& c = L.c;
    const RunOptions& r = c.run;
    const WaveFormat& in = c.input;
    const uint64_t K = L.carry_bytes;
    uint64_t W;
    if (endless_reading(c) && !c.stream_ends_at_data)
        W = L.feed_bytes;
    else if (range_size + K > L.feed_bytes + range_read)
        W = L.feed_bytes;
    else
        W = range_size - range_read + K;
    // whole frames only (a buffer of 24-bit frames is not a power of two)
    W = W / in.block_align * in.block_align;

    size_t held = 0;
    if (W != 0) {
        // the bytes carried over a split come first, then new ones
        if (K > 0)
            std::memmove(L.in_buf.data(), L.in_buf.data() + L.carry_from, static_cast<size_t>(K));
        L.carry_bytes = 0;
        size_t got = 0;
        if (W > K) {
            const size_t want = static_cast<size_t>(W - K);
            if (r.input_nosignal) {
                std::memset(L.in_buf.data() + K, silence_byte(in), want);
                got = want;
            } else {
                int error = 0;
                got = read_full_until(L.in_fd.get(), L.in_buf.data() + K, want, wake_fd(r), error);
                if (error != 0) {
                    print_read_failure(c, error);
                    L.failed = true;
                    return 0;
                }
                // the input ended before the size its header gives (not an interrupt's wake-up)
                if (got < want && header_tells_end(c) && !interrupt_stop_requested() && !L.ended_short) {
                    L.ended_short = true;
                    L.short_at = L.read_pos + got - c.input_data_offset;
                }
            }
        }
        held = static_cast<size_t>(K) + got;
        range_read += got;
        L.read_pos += got;
    }
    if (held == 0 && last_range && L.tail_left != 0) {
        // silence fed after the input so that a shifted output keeps its length: as many input
        // frames as make tail_left more output frames (more than tail_left when resampling)
        if (!L.tail_started) {
            const uint64_t in_frames = input_frames_adding(c, L.fed, L.tail_left);
            L.tail_left = in_frames > 4294967295u ? 4294967295u : static_cast<uint32_t>(in_frames);
            L.tail_started = true;
        }
        size_t fit = L.feed_bytes / in.block_align;
        size_t frames = std::min<size_t>(L.tail_left, fit);
        held = frames * in.block_align;
        std::memset(L.in_buf.data(), silence_byte(in), held);
        L.tail_left -= static_cast<uint32_t>(frames);
    }
    return held;
}

// Moves the frames behind the first `k` of the block's `left` to the start of the buffers.
void drop_front(Loop& L, size_t k, size_t left)
{
    if (k == 0 || k >= left)
        return;
    for (int ch = 0; ch < L.c.output.channels; ++ch) {
        double* x = L.bufs.ch(ch);
        std::memmove(x, x + k, (left - k) * sizeof(double));
    }
}

// Encodes and writes the first n frames of the buffers into the current output file, which
// opens with its first frame (so no empty file ends a run: the silence detector may drop every
// frame after a split).
bool write_frames(Loop& L, size_t n)
{
    Config& c = L.c;
    const RunOptions& r = c.run;
    const WaveFormat& out = c.output;
    if (n == 0)
        return true;
    if (L.split.next_pending && !split_open_next(L.file, c, L.split, L.in_fd.get()))
        return false;
    g_run_state.audio_written = true;
    L.pictures.add(L.bufs, n, out.channels);
    bool ok = true;
    if (r.output_text) {
        ok = write_text(L.file.out, L.bufs, n, out, c.settings.dither_on != 0);
        if (L.loudness)
            L.loudness->add_text(L.bufs, n, c.settings.dither_on != 0);
    } else {
        size_t bytes = encode_output(L, n);
        // measured as the file holds them: the encoder's clipping and rounding included
        if (L.loudness)
            L.loudness->add_bytes(L.out_buf.data(), bytes);
        if (r.output_waveout)
            waveout_write(L.out_buf.data(), bytes);
        else
            ok = write_output(L.file.out, L.out_buf.data(), bytes);
    }
    if (!ok)
        return false;
    L.file.written += n * out.block_align;
    return true;
}

// The chain's G output frames of a block, file by file: the first `drop` are dropped (the
// output shift), and each file ends at the output frame its split point set.
bool pass_output(Loop& L, size_t G, size_t drop)
{
    for (size_t left = G;;) {
        size_t n = left;
        SplitState& st = L.split;
        const bool file_ends = !st.ends.empty() && st.ends.front() - L.out_frames <= n;
        if (file_ends)
            n = static_cast<size_t>(st.ends.front() - L.out_frames);
        const size_t d = std::min(n, drop);
        drop -= d;
        drop_front(L, d, left);
        left -= d;
        if (!write_frames(L, n - d))
            return false;
        drop_front(L, n - d, left);
        left -= n - d;
        L.out_frames += n;
        if (!file_ends)
            return true;
        if (!split_finish_file(L.file, L.c, st))
            return false;
    }
}

// The output end of a block, for G output frames made of F input frames: the output shift drops
// frames at the start, the rest is encoded and written, then counted and the progress shown.
bool emit(Loop& L, size_t& F, size_t G)
{
    Config& c = L.c;
    const RunOptions& r = c.run;
    const WaveFormat& in = c.input;
    const WaveFormat& out = c.output;

    size_t drop = 0;
    if (L.skip_left > 0) {
        if (L.skip_left >= G) {
            drop = G;
            F = 0;
        } else {
            drop = L.skip_left;
            size_t drop_in = static_cast<size_t>(static_cast<double>(L.skip_left) / out.sample_rate * in.sample_rate);
            F -= std::min(F, drop_in);
        }
        L.skip_left -= static_cast<uint32_t>(drop);
    }
    if (!pass_output(L, G, drop))
        return false;
    // what has surely reached the file: a write behind the computation may still be under way
    const uint64_t pending = L.file.out.behind ? L.file.out.behind->pending() : 0;
    interrupt_note_written(L.file.written > pending ? L.file.written - pending : 0);
    L.consumed += F * in.block_align;
    if (r.show_progress)
        print_progress(L);
    return true;
}

// The pass's counters at its start, and again when the training of the adaptive filter ends.
void start_pass_counters(Loop& L)
{
    const Config& c = L.c;
    uint64_t shift = std::min<uint64_t>(time_to_count(c.output.sample_rate, c.settings.shift_msec * 0.001), 4294967295u);
    // a shift past the input's length gives silence of that length: no more is fed than that
    if ((!endless_reading(c) || c.stream_ends_at_data) && c.output.block_align)
        shift = std::min(shift, c.expected_output_size / c.output.block_align);
    L.skip_left = L.tail_left = static_cast<uint32_t>(shift);
    L.tail_started = false;
    L.fed = 0;
    L.out_frames = 0;
    L.consumed = 0;
    L.file.written = 0;
    L.file_start = 0;
    L.carry_bytes = 0;
    L.file.expected = L.c.expected_output_size;
}

bool run_pass(Loop& L)
{
    Config& c = L.c;
    RunOptions& r = c.run;
    FilterSettings& settings = c.settings;
    const WaveFormat& in = c.input;

    L.chain.reset();
    L.adp_train = settings.adp ? uint64_t{settings.adp_train} * in.bytes_per_second : 0;
    start_pass_counters(L);
    const bool measuring = L.normal_mode >= 2;

    for (int i = 0; i < r.cut_count; ++i) {
        const bool last_range = i == r.cut_count - 1;
        uint64_t range_read = 0;
        if (L.adp_train == 0 && !measuring)
            print_range_header(L, i);
        else if (!measuring) {
            const ReportText report;
            std::fprintf(stderr, "\nNow, trainig the coefficients of ADP filter ...\n");
        }

        // position the input at the range offset
        if (r.input_stream) {
            int error = 0;
            L.read_pos +=
                skip_stream(L.in_fd.get(), L.in_buf.data(), r.buf_bytes, r.cut_offset[i], L.read_pos, wake_fd(r), error);
            if (error != 0) {
                print_read_failure(c, error);
                return false;
            }
        } else if (!r.input_nosignal) {
            if (r.cut_offset[i] > static_cast<uint64_t>(INT64_MAX) ||
                lseek(L.in_fd.get(), static_cast<off_t>(r.cut_offset[i]), SEEK_SET) < 0) {
                print_seek_failure(c, r.cut_offset[i]);
                return false;
            }
            L.read_pos = r.cut_offset[i];
        }

        for (;;) {
            // an interrupt: nothing more is read; what the last read brought has been written
            if (interrupt_stop_requested()) {
                L.stopped = true;
                break;
            }
            size_t held = fill_block(L, r.cut_size[i], range_read, last_range);
            if (L.failed)
                return false;
            if (held == 0)
                break;
            BlockContext ctx;
            ctx.adp_train_bytes = L.adp_train;
            ctx.normal_mode = L.normal_mode;
            ctx.normal_gain[0] = L.normal_gain[0];
            ctx.normal_gain[1] = L.normal_gain[1];
            ctx.file_index = L.split.input_file;
            ctx.recmate_hwnd = r.recmate_hwnd;
            ctx.position = L.consumed;
            ctx.remaining = c.total_input_size > L.file_start ? c.total_input_size - L.file_start : 0;
            Block block{.buf = L.bufs, .ctx = ctx, .frames = decode_input(L, held)};
            block.out_frames = block.frames;
            const size_t used = L.chain.process(block, &L.split);
            if (block.failed)
                return false;
            size_t F = block.frames + block.held_back;
            const size_t G = block.out_frames;
            const bool split = block.split;
            L.fed += used;

            if (L.adp_train != 0) {
                L.consumed += F * in.block_align;
                if (r.show_progress)
                    std::fprintf(stderr, "\r[%.1lf s]   ", static_cast<double>(L.consumed) / in.bytes_per_second);
                if (L.consumed > L.adp_train)
                    break;
                continue;
            }
            if (measuring) {
                L.consumed += F * in.block_align;
                if (r.show_progress)
                    std::fprintf(stderr, "\r[%d %%]    ",
                                 c.total_input_size ? static_cast<int>(100.0 * static_cast<double>(L.consumed) /
                                                                       static_cast<double>(c.total_input_size))
                                                    : 0);
                continue;
            }

            if (!emit(L, F, G))
                return false;
            if (split) {
                // the frames behind the split point go to the next file; counted from what the
                // chain used up, before a shift dropped any output
                L.carry_from = used * in.block_align;
                L.carry_bytes = static_cast<uint32_t>(held - L.carry_from);
                // the file ends once the output of the input before the split point is out
                split_input_ends(L.split, L.out_frames + L.chain.owed_output(), L.consumed, L.file_start);
                if (!pass_output(L, 0, 0))
                    return false;
            }
        }
        // the end of a writing pass: the frames the stages still owe (none at a split, where
        // the stream goes on in the next file)
        if ((last_range || L.stopped) && !measuring && L.adp_train == 0)
            for (size_t G; (G = L.chain.drain(L.bufs, BlockContext{})) != 0;) {
                size_t F = 0;
                if (!emit(L, F, G))
                    return false;
            }
        if (!measuring)
            std::fprintf(stderr, "\n");
        if (L.stopped)
            break;

        // The training ends past its amount or with the input; the filter keeps its weights,
        // everything else starts the pass again from the first range.
        if (L.adp_train != 0 && (L.consumed > L.adp_train || last_range)) {
            L.chain.end_training();
            L.adp_train = 0;
            start_pass_counters(L);
            i = -1;
        }
    }
    return true;
}

bool run_loop(Loop& L)
{
    Config& c = L.c;
    RunOptions& r = c.run;
    const WaveFormat& out = c.output;

    const size_t chain_frames = c.settings.rsmp ? 2 * L.block_frames : L.block_frames;
    // a block's output frames fit the buffers: a rate that goes up takes fewer input frames
    L.feed_bytes = r.buf_bytes;
    if (c.output.sample_rate > c.input.sample_rate) {
        const uint64_t frames = uint64_t{chain_frames} * c.input.sample_rate / c.output.sample_rate;
        L.feed_bytes = static_cast<size_t>(std::min<uint64_t>(r.buf_bytes, frames * c.input.block_align));
    }
    L.in_buf.assign(r.buf_bytes + 1024, 0);
    L.out_buf.assign(chain_frames * out.block_align + 1024, 0);
    L.bufs.allocate(chain_frames, static_cast<int>(std::max(c.input.channels, c.output.channels)));

    // the loudness normaliser's prediction is what a file without later changes holds; the
    // file is measured where a rate change or dither follows the gain, and for its tags
    const bool changed_after_gain = c.output.sample_rate != c.input.sample_rate || c.settings.dither_on;
    if ((c.settings.normal_mode == kNormalLoudness && changed_after_gain) || r.replaygain) {
        L.loudness = std::make_unique<OutputLoudness>(out, L.chain.pool());
        L.file.loudness = L.loudness.get();
    }
    if (!open_input(c, L.in_fd))
        return false;
    if (!output_file_open(L.file, c, c.current_output, L.in_fd.get()))
        return false;
    if (r.output_waveout && !L.device.open(r.waveout_device, out, L.out_buf.size()))
        return false;

    L.read_pos = c.input_data_offset;
    if (r.raw_input && r.input_stream) {
        int error = 0;
        const uint64_t skipped =
            skip_stream(L.in_fd.get(), L.in_buf.data(), r.buf_bytes, r.head_offset, 0, wake_fd(r), error);
        if (error != 0) {
            print_read_failure(c, error);
            return false;
        }
        if (skipped < r.head_offset && !interrupt_stop_requested()) {
            print_seek_failure(c, r.head_offset);
            return false;
        }
    }

    L.file.expected = c.expected_output_size;
    split_start(L.split);
    if (!output_file_start(L.file, c))
        return false;

    L.normal_mode = c.settings.normal_mode;
    {
        const ReportText report;
        normaliser_report(c.settings);
    }
    const int passes = L.normal_mode != 0 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (!run_pass(L))
            return false;
        if (L.stopped)
            return true;  // the output is completed as an interrupted one
        if (L.normal_mode >= 2) {
            // the gains are applied in the next pass
            const ReportText report;
            normaliser_measured(c.settings, L.normal_gain, L.consumed, c.input, L.peaks->meter(),
                                *L.chain.find<NormaliserStage>());
            L.normal_mode = 1;
        }
    }
    std::fprintf(stderr, "\n");
    {
        const ReportText report;
        if (L.ended_short)
            print_short_input(L.short_at, c.input_data_size, c.input.bytes_per_second);
        if (const MixFileStage* mixing = L.chain.find<MixFileStage>())
            mixing->print_shortfall();
    }
    // after a split at the very end no further file was opened
    if (L.file.is_open && !output_file_finish(L.file, c, false))
        return false;
    const AdaptiveFilterStage* adp = L.chain.find<AdaptiveFilterStage>();
    if (c.run.adpchr && adp && !chr_write_adp(c, g_run_state.work_prefix, adp->filter()))
        return false;
    if (!L.pictures.write(c, adp ? &adp->filter() : nullptr))
        return false;
    const AutoDcOffsetStage* offset = L.chain.find<AutoDcOffsetStage>();
    if (offset && c.run.show_progress)
        offset->offset().print_result();
    return true;
}

bool init_chain(Loop& L)
{
    Status s = L.chain.build(L.block_frames, L.seed);
    if (s)
        s = L.pictures.open(L.c);
    if (!s) {
        std::fprintf(stderr, "%s", s.message().c_str());
        return false;
    }
    L.peaks = L.chain.find<PeakMeterStage>();
    return true;
}

}  // namespace

bool run_block_loop(Config& c, double (&peak)[2])
{
    Loop L(c);
    L.seed = c.settings.dither_seed >= 0 ? static_cast<uint32_t>(c.settings.dither_seed) : tick_ms();
    install_signal_handling();
    set_interrupt_device_close(waveout_close_immediately);
    set_interrupt_child_close(interrupt_close_pipe_child);
    interrupt_loop_listening(true);
    const RunOptions& r = c.run;
    L.block_frames = 1;
    while (L.block_frames < r.buf_bytes / c.input.block_align)
        L.block_frames *= 2;
    // room for the output of at least one input frame when the rate goes up
    while (uint64_t{L.block_frames} * c.input.sample_rate < c.output.sample_rate)
        L.block_frames *= 2;

    // An allocation that fails still lets the output be completed and closed; the entry
    // reports it.
    bool ok = false;
    bool out_of_memory = false;
    try {
        if (!init_chain(L)) {
            ok = false;
        } else if (chr_mode_requested(r)) {
            // characteristics modes: the files of one filter instead of the audio; a stream
            // input is still read to its end below, as after every run
            ok = chr_write_mode(c, g_run_state.work_prefix);
            if (r.input_stream) {
                L.in_buf.assign(r.buf_bytes, 0);
                open_input(c, L.in_fd);
            }
        } else {
            ok = run_loop(L);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const std::length_error&) {
        out_of_memory = true;
    }
    const bool stopped = L.stopped || interrupt_stop_requested();
    L.pictures.close();

    if (r.input_stream && ok && !stopped) {
        // drain the stream so that a writing program does not see a broken pipe
        // (a read that fails there ends the draining: the run's work is done)
        int error = 0;
        while (!interrupt_stop_requested() &&
               read_full_until(L.in_fd.get(), L.in_buf.data(), r.buf_bytes, interrupt_wake_fd(), error) > 0 && error == 0) {
        }
    }
    L.in_fd.reset();
    // a failed or interrupted output keeps a header for what reached it
    if (!output_file_abandon(L.file, c))
        ok = false;
    interrupt_untrack_output();
    if (!close_output(L.file.out))
        ok = false;
    L.device.close(!ok || stopped);
    if (!close_child(L.file.out.child, L.file.out.is_pipe, stopped ? ChildWait::until_end : ChildWait::limited))
        ok = false;
    // a command after a file that could not be started or failed fails the run once all files
    // are written and the commands run in this terminal have ended
    if (!stopped && !wait_for_commands())
        ok = false;
    if (g_run_state.command_failed)
        ok = false;
    interrupt_loop_listening(false);
    if (stopped || interrupt_stop_requested())
        interrupt_end_run();
    if (out_of_memory)
        throw std::bad_alloc();
    for (int ch = 0; ch < 2; ++ch)
        peak[ch] = L.peaks ? L.peaks->meter().peak(ch) : 0.0;
    return ok;
}
