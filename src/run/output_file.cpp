#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/command_template.h"
#include "io/fd_io.h"
#include "io/message_filter.h"
#include "io/sample_codec.h"
#include "run/output_commands.h"
#include "io/wave_header.h"
#include "io/waveout.h"
#include "run/interrupt.h"
#include "run/output_loudness.h"
#include "run/run_state.h"
#include "run/split.h"

namespace {

// Writes the header of a file output for `announced` bytes of head space, samples and tail
// space, once the writes under way are done.
bool put_header(OutputFile& f, uint64_t announced)
{
    if (!settle_output(f.out))
        return false;
    bool written;
    {
        WriteGate::Pass pass(f.out.gate);
        written = f.header.write(f.out.fd.get(), announced);
    }
    if (!written)
        report_write_failure(f.out, errno);
    return written;
}

// The pad byte behind data of odd size, wherever a header describes the output: a file gets
// it behind its tail space, a stream behind what it was sent.
bool put_pad(OutputFile& f, const Config& c, uint64_t data_size)
{
    if (!c.run.wavehdr || c.run.output_waveout || !f.out.fd.is_open() || f.out.sound || pad_bytes(data_size) == 0)
        return true;
    if (!f.header_rewritable) {
        const uint8_t zero = 0;
        return write_output(f.out, &zero, 1);
    }
    bool written;
    {
        WriteGate::Pass pass(f.out.gate);
        written = f.header.write_pad(f.out.fd.get(), data_size);
    }
    if (!written)
        report_write_failure(f.out, errno);
    return written;
}

// A file that received no frames is named in the report (a stream or the null sink is not).
void note_empty_file(const OutputFile& f, uint64_t frame_bytes)
{
    if (frame_bytes == 0 && f.out.is_file && !f.out.is_pipe) {
        const ReportText report;
        std::fprintf(stderr, "output file is empty: '%s'\n", f.out.name.c_str());
    }
}

// The name of the output in the report: that of the file, or of the stream or sink.
const char* shown_output(const OutputFile& f, const Config& c)
{
    if (c.run.output_waveout)
        return "waveout";
    if (!f.out.fd.is_open() && !f.out.is_pipe)
        return "null";
    return f.out.name.c_str();
}

// The report line of a measured file, then with -replaygain its tags: a file that takes them
// gets them once it is complete (a failure to write them is a write failure), every other
// output is named as one that takes none, and so is a file whose loudness cannot be measured.
bool finish_measured(OutputFile& f, const Config& c, bool at_split)
{
    OutputLoudness& m = *f.loudness;
    m.finish();
    const char* name = shown_output(f, c);
    {
        const ReportText report;
        // at a split the progress line of the file still stands
        if (at_split && c.run.show_progress)
            std::fprintf(stderr, "\n");
        if (m.measurable())
            std::fprintf(stderr, "output measured: I = %.2lf LUFS, true peak = %.2lf dBTP\n", m.integrated(),
                         m.true_peak_db());
        else
            std::fprintf(stderr, "output measured: not measurable at %u Hz\n", static_cast<unsigned>(c.output.sample_rate));
    }
    if (!c.run.replaygain)
        return true;
    if (!f.takes_tags) {
        const ReportText report;
        std::fprintf(stderr, "replaygain: '%s' takes no tags yet (FLAC files only)\n", name);
        return true;
    }
    if (!m.measurable() || !std::isfinite(m.integrated())) {
        const ReportText report;
        std::fprintf(stderr, "replaygain: no tags in '%s': its loudness cannot be measured (silent or too short)\n",
                     name);
        return true;
    }
    const std::vector<SoundTag> tags = replaygain_tags(m.integrated(), m.true_peak_db());
    if (const int error = write_container_tags(f.out.fd.get(), SoundContainer::flac, tags)) {
        report_write_failure(f.out, error);
        return false;
    }
    {
        const ReportText report;
        std::fprintf(stderr, "replaygain: track gain %s, track peak %s\n", tags[0].value.c_str(), tags[1].value.c_str());
    }
    return sync_output(f.out);
}

}  // namespace

bool check_output_name(const Config& c, const std::string& path, std::vector<std::string>& earlier)
{
    const RunOptions& r = c.run;
    if (r.output_stream || path == "null")
        return true;
    for (const std::string& cfg : r.cfg_files) {
        if (same_file_or_name(path, cfg)) {
            std::fprintf(stderr, "\nThe output file '%s' is the configuration file.\n", path.c_str());
            return false;
        }
    }
    if (!r.outfile_path.empty() && same_file_or_name(path, r.outfile_path)) {
        std::fprintf(stderr, "\nThe output file '%s' is the name list.\n", path.c_str());
        return false;
    }
    for (const std::string& before : earlier) {
        if (same_file_or_name(path, before)) {
            std::fprintf(stderr, "\nThe output file '%s' would replace an earlier output of this run.\n", path.c_str());
            return false;
        }
    }
    earlier.push_back(path);
    return true;
}

namespace {

// Numbered names checked ahead when the number of files cannot be told before the run (the
// silence detector splits, an input of open length), and the most checked when it can.
constexpr size_t kFirstNumberedNames = 8;
constexpr size_t kMostNumberedNames = 1000;

// How many output files a split run can make, as far as that is known before it: every listed
// name, and the files the split lengths cut the input into.
size_t reachable_output_files(const Config& c)
{
    const FilterSettings& s = c.settings;
    const RunOptions& r = c.run;
    const size_t listed = r.output_names.size();
    const bool length_known = !(r.endless && !r.cut_active) || c.stream_ends_at_data;
    const bool silence_splits = s.nosound_mode >= 1 && s.nosound_mode <= 3;
    if (!s.split_active || silence_splits || !length_known)
        return listed + kFirstNumberedNames;
    const uint64_t align = c.input.block_align;
    size_t files = 1;
    uint64_t start = 0;  // input bytes before file `files - 1`
    while (align > 0 && files < listed + kMostNumberedNames) {
        // a file takes the whole frames of its length; one that takes the rest of the input
        // is the last
        const uint64_t length = split_file_limit(c, static_cast<int>(files - 1)) / align * align;
        if (length == 0 || length >= c.total_input_size - start)
            break;
        start += length;
        ++files;
    }
    return std::max(files, listed);
}

// Refuses, before any file is written, a name of a later split file that is the input (the
// first file, when it is the input, moves the input to its backup instead), and a name that
// cannot be created: its folder is missing, not a folder or not writable, or the name is a
// folder. The messages are those of the open.
bool check_split_name(const Config& c, const std::string& path, size_t k)
{
    const RunOptions& r = c.run;
    if (r.output_stream || path == "null")
        return true;
    if (k > 0 && !r.input_stdin && !r.input_nosignal && same_file(r.input_name, path)) {
        std::fprintf(stderr, "\nThe output file '%s' is the input file.\n", path.c_str());
        return false;
    }
    int error = 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            error = EISDIR;
    } else {
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0)
            error = errno;
        else if (!S_ISDIR(st.st_mode))
            error = ENOTDIR;
        else if (::access(dir.c_str(), W_OK) != 0)
            error = errno;
    }
    if (error == 0)
        return true;
    std::fprintf(stderr, "\nCould not open '%s': %s\n", path.c_str(), std::strerror(error));
    return false;
}

}  // namespace

bool check_output_names(const Config& c)
{
    const RunOptions& r = c.run;
    std::vector<std::string> earlier;
    if (!output_is_split(c.settings) || r.output_name == "null")
        return check_output_name(c, c.current_output, earlier);
    const size_t listed = r.output_names.size();
    const size_t reachable = reachable_output_files(c);
    for (size_t k = 0; k < reachable; ++k) {
        // the names as the run will fill them in (a copy: filling in sets the current names)
        Config probe = c;
        expand_output_templates(probe, split_name(r.output_name, static_cast<int>(k), r.output_names),
                                g_run_state.start_time, c.expected_output_size);
        const std::string& path = probe.current_output;
        // the numbered names differ from each other: after the first, each is compared with
        // the names before the numbered ones and the first of them only
        const bool later_numbered = k > listed;
        std::vector<std::string> before;
        if (later_numbered)
            before = earlier;
        if (!check_output_name(c, path, later_numbered ? before : earlier) || !check_split_name(c, path, k))
            return false;
    }
    return true;
}

bool output_file_open(OutputFile& f, const Config& c, const std::string& path, int input_fd)
{
    f.is_open = false;
    f.written = 0;
    if (!c.run.output_stream && path != "null" && same_file(input_fd, path)) {
        std::fprintf(stderr, "\nThe output file '%s' is the input file.\n", path.c_str());
        return false;
    }
    if (!check_output_name(c, path, g_run_state.output_files))
        return false;
    // a file named .flac or .aif(f) gets that container (its encoder writes the header); one
    // that takes tags is read back to write them
    const ContainerRow& container = container_by_name(path);
    const bool tagged = c.run.replaygain && !c.run.output_text && c.run.wavehdr && container.takes_tags;
    if (!open_output(path, c.run.output_stream, f.out, c.run.pipeout ? &c.run.pipe_words : nullptr, c.run.pipebuf_bytes,
                     tagged))
        return false;
    f.is_open = true;
    f.takes_tags = false;
    unsigned stored = c.output.bits_per_sample;
    if (f.out.is_file && !f.out.is_pipe && c.run.wavehdr && !c.run.output_text && container.container != SoundContainer::wave) {
        if (Status s = f.out.sound.open(f.out.fd.get(), path, container, c.output, tagged); !s) {
            std::fprintf(stderr, "\n%s", s.message().c_str());
            f.out.write_failed = true;
            close_output(f.out);
            f.is_open = false;
            return false;
        }
        f.takes_tags = tagged;
        stored = stored_bits(container, c.output.bits_per_sample);
    }
    // the full scale the file's reader divides by: FLAC holds 8-bit samples as 16-bit ones
    f.full_scale = stored != c.output.bits_per_sample ? full_scale(WaveFormat{.bits_per_sample = 16}) / 256.0
                                                      : full_scale(c.output);
    if (f.out.is_file && !f.out.is_pipe && !f.out.sound)
        f.out.behind = f.behind;
    return true;
}

bool output_file_silence(OutputFile& f, const Config& c, uint64_t bytes)
{
    if (f.loudness && c.output.block_align > 0)
        f.loudness->add_silence(bytes / c.output.block_align);
    if (!c.run.output_waveout)
        return write_silence(f.out, bytes, c.output);
    waveout_write_silence(static_cast<size_t>(bytes));
    return true;
}

bool output_file_start(OutputFile& f, const Config& c)
{
    const RunOptions& r = c.run;
    const FilterSettings& settings = c.settings;
    f.header_rewritable = false;
    f.header = WaveFileHeader(c.output, r.extrahdr, settings.addspc_head_bytes);
    if (f.loudness)
        f.loudness->start(f.full_scale);
    if (r.wavehdr && !r.output_waveout && f.out.fd.is_open() && !f.out.sound) {
        if (!f.out.is_file) {
            // a stream (a pipe among them) takes it now, through the checked writer
            uint8_t header[64];
            const uint64_t announced =
                static_cast<uint64_t>(settings.addspc_head_bytes) + settings.addspc_tail_bytes + f.expected;
            if (!write_output(f.out, header, f.header.build(header, announced)))
                return false;
        } else {
            f.header_rewritable = true;
            if (!seek_output(f.out, f.header.length()))
                return false;
        }
    }
    if (!output_file_silence(f, c, settings.addspc_head_bytes))
        return false;
    if (f.header_rewritable)
        f.out.gate = interrupt_track_output(f.out.fd.get(), true, f.header);
    else if (f.out.sound)
        interrupt_track_sound_output(f.out.sound);
    return true;
}

bool output_file_finish(OutputFile& f, Config& c, bool at_split)
{
    const FilterSettings& settings = c.settings;
    if (!output_file_silence(f, c, settings.addspc_tail_bytes) || !settle_output(f.out))
        return false;
    interrupt_note_finished(f.written + settings.addspc_tail_bytes);
    const uint64_t announced =
        static_cast<uint64_t>(settings.addspc_head_bytes) + settings.addspc_tail_bytes + f.written;
    if (!put_pad(f, c, announced))
        return false;
    // errors that the file system reports late come out while the header can still describe
    // what reached the file; the encoder of a FLAC or AIFF file writes its last frames and its
    // header when it closes, so that is synced after it
    if (!f.out.sound && !sync_output(f.out))
        return false;
    if (f.header_rewritable && !put_header(f, announced))
        return false;
    if (f.out.sound && (!f.out.sound.close() || !sync_output(f.out)))
        return false;
    if (f.loudness && !finish_measured(f, c, at_split))
        return false;
    interrupt_untrack_output();
    note_empty_file(f, announced);
    const bool closed = close_output(f.out);
    f.is_open = false;
    return closed && finish_output_child(c, f.out, at_split);
}

bool output_file_abandon(OutputFile& f, Config& c)
{
    if (!f.is_open)
        return true;
    // what is still being written reaches the file first (a failure is reported, and the file
    // is ended all the same)
    settle_output(f.out);
    // a FLAC or AIFF file is ended by its encoder, a WAVE file gets its header, both while still
    // tracked: a second interrupt meanwhile waits for the step under way and ends the file as it
    // stands then
    f.out.sound.close();
    if (f.header_rewritable) {
        // what reached the file behind its header: the head space, then whole frames; a part
        // frame behind them is cut off
        const uint64_t header = f.header.length();
        const off_t end = ::lseek(f.out.fd.get(), 0, SEEK_CUR);
        const uint64_t body = f.header.whole_frames(end > static_cast<off_t>(header) ? static_cast<uint64_t>(end) - header : 0);
        const uint64_t head = f.header.head_bytes();
        interrupt_note_finished(body > head ? body - head : 0);
        bool ended;
        {
            WriteGate::Pass pass(f.out.gate);
            ended = f.header.end(f.out.fd.get(), body, true);
        }
        if (!ended)
            report_write_failure(f.out, errno);
    }
    interrupt_untrack_output();
    if (interrupt_stop_requested())
        note_empty_file(f, c.settings.addspc_head_bytes + f.written);
    const bool closed = close_output(f.out);
    f.is_open = false;
    // an interrupted encoder finishes its file; after a failure it gets the limited time
    const bool child_closed =
        close_child(f.out.child, f.out.is_pipe, interrupt_stop_requested() ? ChildWait::until_end : ChildWait::limited);
    return closed && child_closed;
}
