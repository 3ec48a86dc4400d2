#include "run/pass_driver.h"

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
#include "io/sink.h"
#include "io/sample_codec.h"
#include "io/source.h"
#include "io/spool.h"
#include "io/wave_header.h"
#include "io/waveout.h"
#include "pictures/pictures_family.h"
#include "run/chain.h"
#include "run/cut_ranges.h"
#include "run/interrupt.h"
#include "run/output_file.h"
#include "run/output_loudness.h"
#include "run/output_router.h"
#include "run/output_thread.h"
#include "run/read_ahead.h"
#include "run/run_state.h"
#include "run/split.h"
#include "run/time_map.h"

namespace {

// The system's millisecond tick count, truncated to 32 bits: the seed of a dither that the setup
// phase gave none.
uint32_t tick_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The file is measured as it is written (OutputLoudness): the loudness normaliser's prediction is
// what a file without later changes holds, so it is measured where a rate change or dither
// follows the gain, and for its tags.
bool output_measured(const Config& c)
{
    const bool changed_after_gain = c.output.sample_rate != c.input.sample_rate || c.settings.dither_on;
    return (c.settings.normal_mode == kNormalLoudness && changed_after_gain) || c.run.replaygain || c.run.bext_loudness;
}

// Whether the run's input and output may have threads of their own: more than one thread, and
// the processors for them (see kEndThreadProcessors).
bool ends_on_own_threads(const Config& c)
{
    return c.run.threads > 1 && available_processors() >= kEndThreadProcessors;
}

// Whether the output end of the loop (encoding, writing) runs on a thread of its own (see
// ends_on_own_threads), when the output is one file that nothing else waits on. Split outputs,
// the channels' files, the sound device, a measured output (its meter shares the chain's
// threads), the file mixing (its read failures are told inside the chain) and a run that stops
// a recording program (its lines are printed inside the chain, between the progress lines) are
// written by the loop itself.
bool output_on_own_thread(const Config& c)
{
    const RunOptions& r = c.run;
    return ends_on_own_threads(c) && !output_is_split(c.settings) && !r.output_waveout && !output_measured(c) &&
           !c.settings.mixfile_on && r.recmate_hwnd == 0 && !r.split_channels;
}

// Everything the loop owns for one run.
struct Loop {
    Config& c;
    size_t block_frames = 0;
    size_t feed_frames = 0;      // input frames per block: the buffer's, or fewer when the rate goes up
    ChannelBuffers bufs;
    ChannelBuffers spare;        // the chain's second buffer, for a stage that changes the rate
    // The output on a thread of its own (see output_on_own_thread): the router works in buffers
    // of its own, which the blocks are handed over in.
    const bool output_threaded;
    ChannelBuffers out_bufs;
    WorkerPool solo{1};          // the encoder's threads then: the output thread's alone
    Source* source = nullptr;    // the input (c.source)
    // the input read ahead on a thread of its own, when the run has threads to spare and the
    // input is a file
    std::unique_ptr<ReadAhead> ahead;
    // The input frames of the block as read, kept where a split may carry the frames behind its
    // point to the next file: the stages change the block in place.
    bool keep_input = false;
    ChannelBuffers kept;
    WaveoutDevice device;        // the sound device of a waveout output

    uint64_t read_pos = 0;       // frame of the input's data that the next read starts at
    uint64_t consumed = 0;       // input frames consumed since the start of the current output file
    uint64_t file_start = 0;     // input frames consumed in this pass before the current output file
    size_t carry_frames = 0;     // input frames carried over a split: the first ones of `kept`
    uint32_t tail_left = 0;      // output frames of tail silence, input frames once it is fed
    bool tail_started = false;
    bool stopped = false;        // an interrupt ended the reading
    bool failed = false;         // a read failed (its message is out)
    bool ended_short = false;    // the input ended before the size its header gives
    uint64_t short_at = 0;       // the data bytes it held then (an incomplete last frame among them)
    uint64_t fed = 0;            // input frames handed to the chain in this pass
    Pass pass = Pass::writing;   // the pass over the input: measuring or writing
    bool training = false;       // the training pass that begins every pass runs
    uint64_t train_frames = 0;   // it ends once more input frames than these are consumed
    uint32_t seed = 0;  // the dither's seed in every pass

    Chain chain;
    // Writes of a regular file output go on while the next block is computed, on the chain's
    // threads once they share work; gone before the chain, so no write outlives its threads.
    WriteBehind behind;
    Pictures pictures;
    const PeakMeterStage* peaks = nullptr;  // the chain's peak meter
    OutputRouter out;            // where the output frames go
    std::unique_ptr<OutputThread> writer;  // the output's thread, when it has one
    TimeMap time_map;            // the writing pass's, with the frames the silence detector drops

    explicit Loop(Config& config)
        : c(config), output_threaded(output_on_own_thread(config)), chain(config), behind(chain.pool()),
          out(config, output_threaded ? out_bufs : bufs, pictures), time_map(config)
    {
        // the output's thread writes behind the computation itself
        out.file.behind = output_threaded ? nullptr : &behind;
        out.file.time_map = &time_map;
    }
};

// What ends a wait for a stream input: the interrupt's wake-up (files never keep a read waiting).
int wake_fd(const RunOptions& r)
{
    return r.input_stream ? interrupt_wake_fd() : -1;
}

void print_read_failure(const Status& failed)
{
    std::fprintf(stderr, "\n%s", failed.message().c_str());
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
    // the range as bytes of the input: its offset from the input's start
    const double offset = static_cast<double>(range_offset_bytes(c, i));
    const ReportText report;
    std::fprintf(stderr, "\n----------------\n");
    std::fprintf(stderr, "[block %d : ", i);
    std::fprintf(stderr, "offset = %.2lf M", offset / 1048576.0);
    if (endless_reading(c)) {
        std::fprintf(stderr, " (endless mode)");
    } else {
        const double size = static_cast<double>(r.cut_data_bytes[i]);
        std::fprintf(stderr, "(%.2lf sec), ", offset / bps);
        std::fprintf(stderr, "size = %.2lf M", size / 1048576.0);
        std::fprintf(stderr, "(%.2lf sec)", size / bps);
    }
    std::fprintf(stderr, "]\n");
    std::fprintf(stderr, "output: ");
    print_output_name(c);
    print_split_line(c, L.out.split);
}

// The output end of a block (the router, or the output's thread), then the input frames it was
// made of counted.
bool emit(Loop& L, size_t& F, size_t G)
{
    if (L.writer) {
        const size_t drop = output_drop(L.out, F, G);
        if (!L.writer->push(L.bufs, G, drop, L.c.run.show_progress ? progress_peak(L.out) : 0.0))
            return false;
    } else {
        // no thread could be had for the output: the router's buffers take the block
        if (L.output_threaded)
            std::swap(L.bufs, L.out_bufs);
        if (!emit(L.out, F, G))
            return false;
    }
    L.consumed += F;
    return true;
}

// Waits until the blocks handed to the output's thread are out, before the router is used or a
// line printed here; false when the output failed (its message is out).
bool settle(Loop& L)
{
    return !L.writer || L.writer->settle();
}

// Whether the input is read ahead on a thread of its own (see ends_on_own_threads): a file (a
// stream's reading waits for its writer, whom nothing may keep waiting for a run that ends).
bool reads_ahead(const Config& c)
{
    return ends_on_own_threads(c) && !c.run.input_stream && !c.run.input_nosignal;
}

// Fills the channel buffers for one block; returns the input frames they hold (0: the range ends).
size_t fill_block(Loop& L, uint64_t range_frames, uint64_t& range_read, bool last_range)
{
    Config& c = L.c;
    const WaveFormat& in = c.input;
    const uint64_t K = L.carry_frames;
    uint64_t W;
    if (endless_reading(c) && !c.stream_ends_at_data)
        W = L.feed_frames;
    else if (range_frames + K > L.feed_frames + range_read)
        W = L.feed_frames;
    else
        W = range_frames - range_read + K;

    size_t held = 0;
    if (W != 0) {
        // the frames carried over a split come first, then new ones
        for (int ch = 0; ch < in.channels && K > 0; ++ch)
            std::memcpy(L.bufs.ch(ch), L.kept.ch(ch), static_cast<size_t>(K) * sizeof(double));
        L.carry_frames = 0;
        size_t got = 0;
        if (W > K) {
            const size_t want = static_cast<size_t>(W - K);
            Status failed;
            got = L.ahead ? L.ahead->read(L.bufs, static_cast<size_t>(K), want, failed)
                          : L.source->read(L.bufs, static_cast<size_t>(K), want, &L.chain.pool(), failed);
            if (!failed) {
                // after the output's own failure, if that came first
                if (settle(L))
                    print_read_failure(failed);
                L.failed = true;
                return 0;
            }
            // the input ended before the size its header gives (not an interrupt's wake-up)
            if (got < want && header_tells_end(c) && !interrupt_stop_requested() && !L.ended_short) {
                L.ended_short = true;
                L.short_at = (L.read_pos + got) * in.block_align +
                             (L.ahead ? L.ahead->partial_bytes() : L.source->partial_bytes());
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
        held = std::min<size_t>(L.tail_left, L.feed_frames);
        const double silence = silence_value(in);
        for (int ch = 0; ch < in.channels; ++ch)
            std::fill(L.bufs.ch(ch), L.bufs.ch(ch) + held, silence);
        L.tail_left -= static_cast<uint32_t>(held);
    }
    if (L.keep_input)
        for (int ch = 0; ch < in.channels; ++ch)
            std::memcpy(L.kept.ch(ch), L.bufs.ch(ch), held * sizeof(double));
    return held;
}


// The input consumed since the start of the current output file, in bytes (the progress lines'
// and the training's unit).
uint64_t consumed_bytes(const Loop& L)
{
    return L.consumed * L.c.input.block_align;
}

// The pass's counters at its start, and again when the training of the adaptive filter ends.
void start_pass_counters(Loop& L)
{
    const Config& c = L.c;
    const uint64_t shift = output_shift_frames(c);
    L.out.skip_left = L.tail_left = static_cast<uint32_t>(shift);
    L.tail_started = false;
    L.fed = 0;
    L.time_map = TimeMap(c);
    L.out.out_frames = 0;
    L.consumed = 0;
    L.file_start = 0;
    L.carry_frames = 0;
    L.out.file.expected = L.c.expected_output_size;
}

bool run_pass(Loop& L)
{
    Config& c = L.c;
    RunOptions& r = c.run;
    const WaveFormat& in = c.input;

    L.chain.reset();
    L.training = L.chain.needs(Pass::training);
    L.train_frames = L.chain.training_frames();
    start_pass_counters(L);
    const bool measuring = L.pass == Pass::measuring;

    for (int i = 0; i < r.cut_count; ++i) {
        const bool last_range = i == r.cut_count - 1;
        uint64_t range_read = 0;
        if (!settle(L))
            return false;
        if (!L.training && !measuring)
            print_range_header(L, i);
        else if (!measuring) {
            const ReportText report;
            std::fprintf(stderr, "\nNow, trainig the coefficients of ADP filter ...\n");
        }

        // position the input at the range's first frame (a stream reads its way there)
        Status failed;
        const uint64_t first = r.cut_first_frame[i];
        const uint64_t end = endless_reading(c) && !c.stream_ends_at_data ? kUnknownLength : first + r.cut_frames[i];
        if (!(L.ahead ? L.ahead->seek(first, end, failed) : L.source->seek(first, failed)) || !failed) {
            if (!failed)
                print_read_failure(failed);
            else
                print_seek_failure(c, range_offset_bytes(c, i));
            return false;
        }
        L.read_pos = L.ahead ? L.ahead->position() : L.source->position();

        for (;;) {
            // an interrupt: nothing more is read; what the last read brought has been written
            if (interrupt_stop_requested()) {
                L.stopped = true;
                break;
            }
            size_t held = fill_block(L, r.cut_frames[i], range_read, last_range);
            if (L.failed)
                return false;
            if (held == 0)
                break;
            BlockContext ctx;
            ctx.pass = L.training ? Pass::training : L.pass;
            ctx.file_index = L.out.split.input_file;
            ctx.position = L.consumed;
            ctx.remaining = c.total_input_frames > L.file_start ? c.total_input_frames - L.file_start : 0;
            Block block{.buf = L.bufs, .spare = L.spare, .ctx = ctx, .frames = held};
            const size_t used = L.chain.process(block, &L.out.split);
            if (block.failed)
                return false;
            size_t F = block.taken;
            const size_t G = block.frames;
            const bool split = block.split;
            if (!L.training && !measuring) {
                // the silence detector's drops: in front of the frames that went on, and behind them
                L.time_map.drop(L.fed, block.cut);
                L.time_map.drop(L.fed + block.cut + F, used - std::min(used, block.cut + F));
            }
            L.fed += used;

            if (L.training) {
                L.consumed += F;
                if (r.show_progress)
                    std::fprintf(stderr, "\r[%.1lf s]   ", static_cast<double>(consumed_bytes(L)) / in.bytes_per_second);
                if (L.consumed > L.train_frames)
                    break;
                continue;
            }
            if (measuring) {
                L.consumed += F;
                if (r.show_progress)
                    std::fprintf(stderr, "\r[%d %%]    ",
                                 c.total_input_size ? static_cast<int>(100.0 * static_cast<double>(consumed_bytes(L)) /
                                                                       static_cast<double>(c.total_input_size))
                                                    : 0);
                continue;
            }

            if (!emit(L, F, G))
                return false;
            if (split) {
                // the frames behind the split point go to the next file; counted from what the
                // chain used up, before a shift dropped any output
                L.carry_frames = held - used;
                for (int ch = 0; ch < in.channels && used > 0; ++ch)
                    std::memmove(L.kept.ch(ch), L.kept.ch(ch) + used, L.carry_frames * sizeof(double));
                // the file ends once the output of the input before the split point is out
                split_input_ends(L.out.split, L.out.out_frames + L.chain.owed_output(), L.consumed, L.file_start);
                if (!pass_output(L.out, 0, 0))
                    return false;
            }
        }
        // the end of a writing pass: the frames the stages still owe (none at a split, where
        // the stream goes on in the next file)
        if ((last_range || L.stopped) && !measuring && !L.training)
            for (size_t G; (G = L.chain.drain(L.bufs, L.spare, BlockContext{})) != 0;) {
                size_t F = 0;
                if (!emit(L, F, G))
                    return false;
            }
        if (!settle(L))
            return false;
        if (!measuring)
            std::fprintf(stderr, "\n");
        if (L.stopped)
            break;

        // The training ends past its amount or with the input; the filter keeps its weights,
        // everything else starts the pass again from the first range.
        if (L.training && (L.consumed > L.train_frames || last_range)) {
            L.chain.end_pass(Pass::training, L.consumed);
            L.training = false;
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
    L.feed_frames = r.buf_bytes / c.input.block_align;
    if (c.output.sample_rate > c.input.sample_rate) {
        const uint64_t frames = uint64_t{chain_frames} * c.input.sample_rate / c.output.sample_rate;
        L.feed_frames = static_cast<size_t>(std::min<uint64_t>(L.feed_frames, frames));
    }
    L.out.encoder.emplace(out, c.settings.dither_on != 0, chain_frames, L.output_threaded ? L.solo : L.chain.pool());
    // the chain's buffers hold the channels of every link
    const int chain_channels = static_cast<int>(std::max(c.input.channels, c.output.channels));
    L.bufs.allocate(chain_frames, chain_channels);
    L.spare.allocate(chain_frames, chain_channels);
    L.keep_input = output_is_split(c.settings);
    if (L.keep_input)
        L.kept.allocate(chain_frames, c.input.channels);

    if (output_measured(c)) {
        L.out.loudness = std::make_unique<OutputLoudness>(out, L.chain.pool());
        L.out.file.loudness = L.out.loudness.get();
    }
    if (!open_input(c)) {
        std::fprintf(stderr, "\nCould not open '%s': %s\n", r.input_name.c_str(), std::strerror(errno));
        return false;
    }
    L.source = c.source.get();
    L.source->set_wake_fd(wake_fd(r));
    L.out.input_fd = L.source->fd();
    if (!open_output(L.out, L.source->fd(), chain_frames, L.output_threaded ? L.solo : L.chain.pool()))
        return false;
    if (r.output_waveout && !L.device.open(r.waveout_device, out, chain_frames * out.block_align + 1024))
        return false;

    L.read_pos = 0;
    if (r.raw_input && r.input_stream) {
        int error = 0;
        const uint64_t skipped = static_cast<WaveSource*>(L.source)->skip_bytes(r.head_offset, error);
        if (error != 0) {
            print_read_failure(Status::failure(read_failure_text(r.input_name, error)));
            return false;
        }
        if (skipped < r.head_offset && !interrupt_stop_requested()) {
            print_seek_failure(c, r.head_offset);
            return false;
        }
    }

    if (reads_ahead(c)) {
        L.ahead = std::make_unique<ReadAhead>(*L.source, L.feed_frames, chain_frames, chain_channels);
        if (!L.ahead->running())
            L.ahead.reset();
    }


    L.out.file.expected = c.expected_output_size;
    split_start(L.out.split);
    if (!start_output(L.out, output_shift_frames(c)))
        return false;
    if (L.output_threaded) {
        L.out_bufs.allocate(chain_frames, chain_channels);
        L.writer = std::make_unique<OutputThread>(L.out, L.out_bufs, chain_frames, chain_channels);
        if (!L.writer->running())
            L.writer.reset();
    }

    {
        const ReportText report;
        normaliser_report(c.settings);
    }
    // a measuring pass first where a stage needs one; it takes the result before the writing pass
    for (L.pass = L.chain.needs(Pass::measuring) ? Pass::measuring : Pass::writing;;) {
        if (!run_pass(L))
            return false;
        if (L.stopped)
            return true;  // the output is completed as an interrupted one
        if (L.pass == Pass::writing)
            break;
        {
            const ReportText report;
            L.chain.end_pass(L.pass, L.consumed);
        }
        L.pass = Pass::writing;
    }
    std::fprintf(stderr, "\n");
    {
        const ReportText report;
        if (L.ended_short)
            print_short_input(L.short_at, c.input_data_size, c.input.bytes_per_second);
        if (const auto* spool = dynamic_cast<const SpoolSource*>(L.source))
            std::fprintf(stderr, "%s", spool_report_line(*spool).c_str());
        if (const MixFileStage* mixing = L.chain.find<MixFileStage>())
            mixing->print_shortfall();
    }
    if (!finish_output(L.out))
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
    L.out.peaks = L.peaks;
    return true;
}

}  // namespace

bool run_passes(Config& c, std::vector<double>& peaks)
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
            if (r.input_stream)
                open_input(c);
        } else {
            ok = run_loop(L);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const std::length_error&) {
        out_of_memory = true;
    }
    // what the output's thread still holds is written (unless the output failed)
    try {
        if (!settle(L))
            ok = false;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    L.writer.reset();
    const bool stopped = L.stopped || interrupt_stop_requested();
    L.pictures.close();

    if (r.input_stream && ok && !stopped && c.source) {
        // drain the stream so that a writing program does not see a broken pipe
        // (a read that fails there ends the draining: the run's work is done)
        std::vector<uint8_t> scratch(r.buf_bytes);
        int error = 0;
        while (!interrupt_stop_requested() &&
               read_full_until(c.source->fd(), scratch.data(), scratch.size(), interrupt_wake_fd(), error) > 0 &&
               error == 0) {
        }
    }
    L.ahead.reset();
    L.source = nullptr;
    c.source.reset();
    // a failed or interrupted output keeps a header for what reached it
    if (!output_file_abandon(L.out.file, c))
        ok = false;
    if (!abandon_channel_outputs(L.out, stopped))
        ok = false;
    interrupt_untrack_output();
    if (!close_output(L.out.file.out))
        ok = false;
    L.device.close(!ok || stopped);
    if (!close_child(L.out.file.out.child, L.out.file.out.is_pipe, stopped ? ChildWait::until_end : ChildWait::limited))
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
    peaks.assign(std::max<size_t>(c.output.channels, 2), 0.0);
    for (size_t ch = 0; ch < peaks.size(); ++ch)
        peaks[ch] = L.peaks ? L.peaks->meter().peak(static_cast<int>(ch)) : 0.0;
    return ok;
}
