#include "run/block_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dynamics/auto_dc_offset.h"
#include "dynamics/meter.h"
#include "dynamics/normaliser_family.h"
#include "io/fd_io.h"
#include "io/child_process.h"
#include "io/input_source.h"
#include "io/output_commands.h"
#include "io/output_sink.h"
#include "io/sample_codec.h"
#include "io/wave_header.h"
#include "io/waveout.h"
#include "run/chain.h"
#include "run/interrupt.h"
#include "run/run_state.h"

namespace {

// Everything the loop owns for one run.
struct Loop {
    Config& c;
    size_t block_frames = 0;
    std::vector<uint8_t> in_buf;
    std::vector<uint8_t> out_buf;
    ChannelBuffers bufs;
    int in_fd = -1;
    OutputHandle out;
    bool header_rewritable = false;  // a file output whose header is written when it is finished

    uint64_t read_pos = 0;       // absolute read position in the input
    uint64_t consumed = 0;       // input bytes consumed since the start of the current output file
    uint64_t written = 0;        // output sample bytes written into the current output file
    uint64_t file_start = 0;     // input bytes consumed in this pass before the current output file
    uint64_t expected = 0;       // expected output data size from the start of the current output file
    uint32_t carry_bytes = 0;
    size_t carry_from = 0;       // where the carried bytes start in the input buffer
    uint32_t skip_left = 0;
    uint32_t tail_left = 0;
    int normal_mode = 0;
    double normal_gain[2] = {1.0, 1.0};
    uint64_t adp_train = 0;

    explicit Loop(Config& config) : c(config) {}
};

uint8_t silence_byte(const WaveFormat& f)
{
    return f.bits_per_sample == 8 ? 128 : 0;
}

bool endless_reading(const Config& c)
{
    return c.run.endless && !c.run.cut_active;
}

void print_range_header(Loop& L, int i)
{
    const Config& c = L.c;
    const RunOptions& r = c.run;
    const double bps = c.input.bytes_per_second;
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
    if (c.settings.split_active)
        std::fprintf(stderr, "split file: [%3d] %.2lf sec (%lu M)\n", g_run_state.split_index,
                     static_cast<double>(c.settings.split_limit) / bps,
                     static_cast<unsigned long>(c.settings.split_limit / 1048576));
}

void print_progress(const Loop& L)
{
    const Config& c = L.c;
    const uint64_t P = L.written;
    if (P < 1048576)
        std::fprintf(stderr, "\r[%lu k]", static_cast<unsigned long>(P / 1024));
    else
        std::fprintf(stderr, "\r[%lu M]", static_cast<unsigned long>(P / 1048576));
    std::fprintf(stderr, "[%.1lf s]", c.output.bytes_per_second ? static_cast<double>(P) / c.output.bytes_per_second : 0.0);
    if (!endless_reading(c))
        std::fprintf(stderr, "[%d %%]", L.expected ? static_cast<int>(100.0 * static_cast<double>(P) / static_cast<double>(L.expected)) : 0);
    double peak[2];
    meter_get_peak(peak);
    std::fprintf(stderr, "[peak: %6.3lf dB]", 20.0 * std::log10(std::max(peak[0], peak[1])));
    struct stat st;
    if (L.out.is_pipe && ::stat(c.output_path.c_str(), &st) == 0) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        std::fprintf(stderr, ", file ");
        if (size < 1048576)
            std::fprintf(stderr, "%lu k", static_cast<unsigned long>(size / 1024));
        else
            std::fprintf(stderr, "%lu M", static_cast<unsigned long>(size / 1048576));
    }
    std::fprintf(stderr, "   ");
}

// Head and tail space: played by the sound device, written to every other output.
bool put_silence(Loop& L, uint32_t bytes)
{
    if (!L.c.run.output_waveout)
        return write_silence(L.out, bytes, L.c.output);
    waveout_write_silence(bytes);
    return true;
}

// Writes the output's header for `announced` bytes of head space, samples and tail space;
// a file output is rewound first, a stream gets it where it stands.
bool put_header(Loop& L, uint64_t announced, bool rewind)
{
    if (!rewind) {
        uint8_t header[64];
        return write_output(L.out, header, build_wave_header(header, L.c.output, announced, L.c.run.extrahdr));
    }
    if (write_wave_header(L.out.fd, !rewind, L.c.output, announced, L.c.run.extrahdr))
        return true;
    std::fprintf(stderr, "\nCould not write to '%s': %s\n", L.out.name.c_str(), std::strerror(errno));
    return false;
}

// Places the header of a freshly opened output and writes its head space.
bool start_output(Loop& L)
{
    Config& c = L.c;
    const RunOptions& r = c.run;
    const FilterSettings& settings = c.settings;
    L.header_rewritable = false;
    if (r.wavehdr && !r.output_waveout && L.out.fd >= 0) {
        if (!L.out.is_file) {
            uint64_t announced = static_cast<uint64_t>(settings.addspc_head_bytes) + settings.addspc_tail_bytes + L.expected;
            if (!put_header(L, announced, false))
                return false;
        } else {
            L.header_rewritable = true;
            if (!seek_output(L.out, r.extrahdr ? 64 : 44))
                return false;
        }
    }
    if (!put_silence(L, settings.addspc_head_bytes))
        return false;
    if (L.header_rewritable)
        interrupt_track_output(L.out.fd, true, c.output, r.extrahdr, settings.addspc_head_bytes);
    return true;
}

// Writes the tail space and the final header of the current output.
bool finish_output(Loop& L)
{
    Config& c = L.c;
    const FilterSettings& settings = c.settings;
    if (!put_silence(L, settings.addspc_tail_bytes))
        return false;
    interrupt_note_written(L.written + settings.addspc_tail_bytes);
    if (L.header_rewritable) {
        uint64_t announced = static_cast<uint64_t>(settings.addspc_head_bytes) + settings.addspc_tail_bytes + L.written;
        if (!put_header(L, announced, true))
            return false;
    }
    interrupt_untrack_output();
    return true;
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
        W = r.buf_bytes;
    else if (range_size + K > r.buf_bytes + range_read)
        W = r.buf_bytes;
    else
        W = range_size - range_read + K;
    // whole frames only (a buffer of 24-bit frames is not a power of two)
    W = W / in.block_align * in.block_align;

    size_t held = 0;
    if (W != 0) {
        if (r.input_nosignal) {
            std::memset(L.in_buf.data(), silence_byte(in), static_cast<size_t>(W));
            held = static_cast<size_t>(W);
            range_read += W;
            L.read_pos += W;
        } else {
            size_t got = 0;
            if (K > 0) {
                std::memmove(L.in_buf.data(), L.in_buf.data() + L.carry_from, static_cast<size_t>(K));
                if (W > K)
                    got = read_full(L.in_fd, L.in_buf.data() + K, static_cast<size_t>(W - K));
                held = static_cast<size_t>(K) + got;
                L.carry_bytes = 0;
            } else {
                got = read_full(L.in_fd, L.in_buf.data(), static_cast<size_t>(W));
                held = got;
            }
            range_read += got;
            L.read_pos += got;
        }
    }
    if (held == 0 && last_range && L.tail_left != 0) {
        // silence fed after the input so that a shifted output keeps its length
        size_t fit = r.buf_bytes / in.block_align;
        size_t frames = std::min<size_t>(L.tail_left, fit);
        held = frames * in.block_align;
        std::memset(L.in_buf.data(), silence_byte(in), held);
        L.tail_left -= static_cast<uint32_t>(frames);
    }
    return held;
}

bool run_pass(Loop& L)
{
    Config& c = L.c;
    RunOptions& r = c.run;
    FilterSettings& settings = c.settings;
    const WaveFormat& in = c.input;
    const WaveFormat& out = c.output;

    chain_reset();
    L.adp_train = (settings.adp && settings.adp_train != 0.0) ? static_cast<uint64_t>(settings.adp_train * in.bytes_per_second) : 0;
    const double shift_frames = std::trunc(out.sample_rate * settings.shift_msec * 0.001);
    const uint32_t shift = shift_frames >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(shift_frames);
    L.skip_left = L.tail_left = shift;
    L.consumed = 0;
    L.written = 0;
    L.file_start = 0;
    L.carry_bytes = 0;
    L.expected = c.expected_output_size;
    const bool measuring = L.normal_mode >= 2;

    for (int i = 0; i < r.cut_count; ++i) {
        const bool last_range = i == r.cut_count - 1;
        uint64_t range_read = 0;
        if (L.adp_train == 0 && !measuring)
            print_range_header(L, i);
        else if (!measuring)
            std::fprintf(stderr, "\nNow, trainig the coefficients of ADP filter ...\n");

        // position the input at the range offset
        if (r.input_stream) {
            L.read_pos += skip_stream(L.in_fd, L.in_buf.data(), r.buf_bytes, r.cut_offset[i], L.read_pos);
        } else if (!r.input_nosignal) {
            if (lseek(L.in_fd, static_cast<off_t>(r.cut_offset[i]), SEEK_SET) >= 0)
                L.read_pos = r.cut_offset[i];
        }

        for (;;) {
            size_t held = fill_block(L, r.cut_size[i], range_read, last_range);
            if (held == 0)
                break;
            size_t F = decode_block(L.in_buf.data(), held, L.bufs, in);
            size_t G = F;
            bool split = false;
            BlockContext ctx;
            ctx.adp_train_bytes = L.adp_train;
            ctx.normal_mode = L.normal_mode;
            ctx.normal_gain[0] = L.normal_gain[0];
            ctx.normal_gain[1] = L.normal_gain[1];
            ctx.file_index = g_run_state.split_index;
            ctx.recmate_hwnd = r.recmate_hwnd;
            ctx.position = L.consumed;
            ctx.remaining = c.total_input_size - L.file_start;
            chain_process(c, L.bufs, F, G, split, ctx);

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

            if (L.skip_left > 0) {
                if (L.skip_left >= G) {
                    L.skip_left -= static_cast<uint32_t>(G);
                    G = 0;
                    F = 0;
                } else {
                    size_t drop_in = static_cast<size_t>(static_cast<double>(L.skip_left) / out.sample_rate * in.sample_rate);
                    F -= std::min(F, drop_in);
                    for (int ch = 0; ch < out.channels; ++ch) {
                        double* x = L.bufs.ch(ch);
                        std::memmove(x, x + L.skip_left, (G - L.skip_left) * sizeof(double));
                    }
                    G -= L.skip_left;
                    L.skip_left = 0;
                }
            }

            if (G > 0) {
                bool ok = true;
                if (r.output_text) {
                    ok = write_text(L.out, L.bufs, G, out);
                } else {
                    size_t n = encode_block(L.out_buf.data(), L.bufs, G, out, settings.dither_on != 0, g_run_state.peak_over);
                    if (r.output_waveout)
                        waveout_write(L.out_buf.data(), n);
                    else
                        ok = write_output(L.out, L.out_buf.data(), n);
                }
                if (!ok)
                    return false;
            }
            L.written += G * out.block_align;
            interrupt_note_written(L.written);
            L.consumed += F * in.block_align;
            if (r.show_progress)
                print_progress(L);
            if (split) {
                // splitting of the output comes with the split rules
                L.carry_from = F * in.block_align;
                L.carry_bytes = static_cast<uint32_t>(held - L.carry_from);
            }
        }
        if (!measuring && L.adp_train == 0)
            std::fprintf(stderr, "\n");
    }
    return true;
}

bool run_loop(Loop& L)
{
    Config& c = L.c;
    RunOptions& r = c.run;
    const WaveFormat& out = c.output;

    const size_t chain_frames = c.settings.rsmp ? 2 * L.block_frames : L.block_frames;
    L.in_buf.assign(r.buf_bytes + 1024, 0);
    L.out_buf.assign(chain_frames * out.block_align + 1024, 0);
    L.bufs.allocate(chain_frames);

    if (!open_input(c, L.in_fd))
        return false;
    if (!open_output(c.current_output, r.output_stream, L.out, r.pipeout ? &r.pipe_words : nullptr, r.pipebuf_bytes))
        return false;
    if (r.output_waveout && !waveout_open(r.waveout_device, out, L.out_buf.size()))
        return false;

    L.read_pos = c.input_data_offset;
    if (r.raw_input && r.input_stream)
        skip_stream(L.in_fd, L.in_buf.data(), r.buf_bytes, r.head_offset, 0);

    L.expected = c.expected_output_size;
    if (!start_output(L))
        return false;

    L.normal_mode = c.settings.normal_mode;
    normaliser_report(c.settings);
    const int passes = L.normal_mode != 0 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        if (!run_pass(L))
            return false;
        if (L.normal_mode >= 2) {
            // the gains are applied in the next pass
            normaliser_measured(c.settings, L.normal_gain, L.consumed, c.input);
            L.normal_mode = 1;
        }
    }
    std::fprintf(stderr, "\n");
    if (!finish_output(L))
        return false;
    close_output(L.out);
    if (!finish_output_child(c, L.out, false))
        return false;
    if (c.settings.autoofs_on && c.run.show_progress)
        auto_dc_offset_print_result(c.input);
    return true;
}

}  // namespace

bool run_block_loop(Config& c)
{
    install_signal_handling();
    set_interrupt_child_close(interrupt_close_pipe_child);
    Loop L(c);
    const RunOptions& r = c.run;
    L.block_frames = 1;
    while (L.block_frames < r.buf_bytes / c.input.block_align)
        L.block_frames *= 2;

    std::string error;
    if (!chain_init(c, L.block_frames, error)) {
        std::fprintf(stderr, "%s", error.c_str());
        chain_free();
        return false;
    }

    bool ok = run_loop(L);

    chain_free();
    if (r.input_stream && ok) {
        // drain the stream so that a writing program does not see a broken pipe
        while (read_full(L.in_fd, L.in_buf.data(), r.buf_bytes) > 0) {
        }
    }
    close_input(L.in_fd);
    interrupt_untrack_output();
    close_output(L.out);
    waveout_close(!ok);
    if (!close_child(L.out.child, L.out.is_pipe))
        ok = false;
    return ok;
}
