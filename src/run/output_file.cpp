#include "run/output_file.h"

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
#include "io/sample_format_family.h"
#include "run/output_commands.h"
#include "io/sound_metadata.h"
#include "run/output_metadata.h"
#include "run/interrupt.h"
#include "run/output_loudness.h"
#include "run/run_state.h"
#include "run/split.h"

namespace {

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
    if (!f.out.takes_tags()) {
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

namespace {

// A FLAC output's seek table, as flac makes it: a point every 10 s, room for those of the whole
// output (an hour's when its length is not known); none without metadata.
SeekTableRoom seek_table_room(const Config& c)
{
    if (c.run.nometa || c.output.sample_rate == 0 || c.output.block_align == 0)
        return {};
    const uint64_t every = 10ull * c.output.sample_rate;
    const uint64_t frames = c.expected_output_size / c.output.block_align + c.settings.addspc_head_frames +
                            c.settings.addspc_tail_frames;
    return {every, c.expected_output_size != 0 ? frames / every + 1 : 360};
}

}  // namespace

bool output_file_open(OutputFile& f, const Config& c, const std::string& path, int input_fd)
{
    f.is_open = false;
    if (!c.run.output_stream && path != "null" && same_file(input_fd, path)) {
        std::fprintf(stderr, "\nThe output file '%s' is the input file.\n", path.c_str());
        return false;
    }
    if (!check_output_name(c, path, g_run_state.output_files))
        return false;
    const RunOptions& r = c.run;
    const SinkOptions o{.stream = r.output_stream,
                        .device = r.output_waveout,
                        .pipe_words = r.pipeout ? &r.pipe_words : nullptr,
                        .pipebuf_bytes = r.pipebuf_bytes,
                        .header = r.wavehdr,
                        .text = r.output_text,
                        .tags = r.replaygain || (c.metadata && !c.metadata->flac.empty()),
                        .metadata_room = c.metadata ? c.metadata->flac.size() : 0,
                        .seek = seek_table_room(c),
                        .half_step = c.settings.dither_on != 0,
                        .encoder = encoder_settings(c)};
    if (!f.out.open(path, c.output, o))
        return false;
    f.is_open = true;
    // the full scale the file's reader divides by: FLAC holds 8-bit samples as 16-bit ones
    const bool widened = stored_bits(f.out.container(), c.output.bits_per_sample) != c.output.bits_per_sample;
    f.full_scale = widened ? full_scale(WaveFormat{.bits_per_sample = 16}) / 256.0 : full_scale(c.output);
    if (f.out.is_file && !f.out.is_pipe && !f.out.sound)
        f.out.behind = f.behind;
    return true;
}

namespace {

// Where the input's frames land in the output as far as the run has gone.
TimeMap time_map_of(const OutputFile& f, const Config& c) { return f.time_map ? *f.time_map : TimeMap(c); }

// The input's metadata moved into this file's span (`frames` of it known, or UINT64_MAX); null
// when the file gets none: no metadata kept, or an output that holds none.
std::optional<WaveMetadata> moved_metadata(const OutputFile& f, const Config& c, uint64_t frames)
{
    const SinkKind kind = f.out.kind();
    if (!c.metadata || c.metadata->wave.empty() || (kind != SinkKind::wave_file && kind != SinkKind::wave_stream))
        return std::nullopt;
    const FileSpan span{f.first_frame, frames, c.settings.addspc_head_frames};
    return file_metadata(c.metadata->wave, time_map_of(f, c), span, c.output);
}

// Hundredths of `value` in a loudness field of the bext (0x7FFF: none).
int16_t loudness_field(double value)
{
    return std::isfinite(value) && std::fabs(value) < 300.0 ? static_cast<int16_t>(std::lround(value * 100.0)) : 0x7FFF;
}

// A WAVE file's bext with the loudness measured of it, version 2 from there on.
bool write_bext_loudness(OutputFile& f, const Config& c)
{
    if (!f.loudness || !f.loudness->measurable() || f.out.kind() != SinkKind::wave_file)
        return true;
    std::optional<WaveMetadata> meta = moved_metadata(f, c, f.out.frames_written());
    if (!meta || !meta->bext)
        return true;
    BroadcastExtension& x = *meta->bext;
    const OutputLoudness& m = *f.loudness;
    x.version = std::max<uint16_t>(x.version, 2);
    x.umid.resize(64, '\0');
    x.loudness_value = loudness_field(m.integrated());
    x.loudness_range = loudness_field(m.range());
    x.max_true_peak = loudness_field(m.true_peak_db());
    return f.out.rewrite_metadata(wave_chunks_before_data(*meta));
}

// A FLAC file's metadata blocks, written into the room it kept once its samples are complete. A
// cue sheet that FLAC does not take is left out; metadata larger than the room is left out,
// each with a report line.
bool write_flac_file_metadata(OutputFile& f, const Config& c)
{
    if (!c.metadata || c.metadata->flac.empty() || !f.out.takes_tags() ||
        f.out.container().container != SoundContainer::flac)
        return true;
    const uint64_t frames = f.out.frames_written();
    const FileSpan span{f.first_frame, frames, c.settings.addspc_head_frames};
    const uint64_t total = c.settings.addspc_head_frames + frames + c.settings.addspc_tail_frames;
    FlacMetadata meta = file_metadata(c.metadata->flac, time_map_of(f, c), span, total, c.output);
    int error = write_flac_metadata(f.out.fd.get(), meta);
    if (error == EINVAL) {
        const ReportText report;
        std::fprintf(stderr, "metadata: the cue sheet of '%s' is left out: FLAC does not take it\n", f.out.name.c_str());
        meta.cuesheet.reset();
        error = write_flac_metadata(f.out.fd.get(), meta);
    }
    if (error == ENOSPC) {
        const ReportText report;
        std::fprintf(stderr, "metadata: '%s' gets none: it does not fit the room kept for it\n", f.out.name.c_str());
        return true;
    }
    if (error != 0) {
        report_write_failure(f.out, error);
        return false;
    }
    if (meta.cuesheet && meta.cuesheet->markers_left_out != 0) {
        const ReportText report;
        std::fprintf(stderr, "metadata: the cue sheet of '%s' takes the first %lu markers: %lu are left out\n",
                     f.out.name.c_str(), static_cast<unsigned long>(kMaxCueTracks),
                     static_cast<unsigned long>(meta.cuesheet->markers_left_out));
    }
    return true;
}

// An AIFF file's markers and loops, moved into its span, put behind its sound data once the
// file is complete (libsndfile writes neither); loops beyond the two that AIFF holds are left
// out with a report line.
bool write_aiff_file_markers(OutputFile& f, const Config& c)
{
    if (!c.metadata || f.out.kind() != SinkKind::sound_file || f.out.container().container != SoundContainer::aiff ||
        (c.metadata->wave.cues.empty() && !c.metadata->wave.sampler))
        return true;
    const FileSpan span{f.first_frame, f.out.frames_written(), c.settings.addspc_head_frames};
    const WaveMetadata meta = file_metadata(c.metadata->wave, time_map_of(f, c), span, c.output);
    size_t left_out = 0;
    if (const int error = append_aiff_markers(f.out.fd.get(), meta.cues, meta.sampler ? &*meta.sampler : nullptr, left_out)) {
        report_write_failure(f.out, error);
        return false;
    }
    if (left_out != 0) {
        const ReportText report;
        std::fprintf(stderr, "metadata: '%s' gets two of its loops: AIFF holds no more (%lu left out)\n",
                     f.out.name.c_str(), static_cast<unsigned long>(left_out));
    }
    return true;
}

// An output that holds no pictures (every container but FLAC) says that it leaves the input's out.
void note_pictures_left_out(const OutputFile& f, const Config& c)
{
    const SinkKind kind = f.out.kind();
    if (!c.metadata || c.metadata->flac.pictures.empty() || f.out.container().container == SoundContainer::flac ||
        (kind != SinkKind::wave_file && kind != SinkKind::wave_stream && kind != SinkKind::sound_file))
        return;
    const ReportText report;
    std::fprintf(stderr, "metadata: '%s' gets no picture: %s holds none\n",
                 f.out.name.c_str(), f.out.container().name);
}

}  // namespace

bool output_file_start(OutputFile& f, const Config& c)
{
    const FilterSettings& settings = c.settings;
    if (const std::optional<WaveMetadata> meta = moved_metadata(f, c, UINT64_MAX))
        f.out.set_metadata(wave_chunks_before_data(*meta));
    if (c.metadata && f.out.kind() == SinkKind::sound_file)
        f.out.set_strings(c.metadata->flac.comments);
    note_pictures_left_out(f, c);
    if (f.loudness)
        f.loudness->start(f.full_scale);
    if (!f.out.begin(wave_layout(c.run.extrahdr, c.run.tkxh), settings.addspc_head_frames, settings.addspc_tail_frames, f.expected, f.loudness))
        return false;
    if (f.out.kind() == SinkKind::wave_file || f.out.kind() == SinkKind::sound_file)
        interrupt_track_output(f.out);
    return true;
}

bool output_file_finish(OutputFile& f, Config& c, bool at_split)
{
    const std::optional<WaveMetadata> meta = moved_metadata(f, c, f.out.frames_written());
    if (meta)
        f.out.set_metadata_after_data(wave_chunks_after_data(*meta));
    if (!f.out.finish(f.loudness) || !write_flac_file_metadata(f, c) || !write_aiff_file_markers(f, c))
        return false;
    // frames dropped after the file began may move its first sample: its bext is written anew
    if (meta && meta->bext && f.time_map && f.time_map->has_drops() && !f.out.rewrite_metadata(wave_chunks_before_data(*meta)))
        return false;
    if (f.loudness && (!finish_measured(f, c, at_split) || !write_bext_loudness(f, c)))
        return false;
    interrupt_untrack_output();
    note_empty_file(f, f.out.announced());
    const bool closed = close_output(f.out);
    f.is_open = false;
    return closed && finish_output_child(c, f.out, at_split);
}

bool output_file_abandon(OutputFile& f, Config& c)
{
    if (!f.is_open)
        return true;
    f.out.abandon();
    interrupt_untrack_output();
    if (interrupt_stop_requested())
        note_empty_file(f, f.out.head_bytes() + f.out.frames_written() * c.output.block_align);
    const bool closed = close_output(f.out);
    f.is_open = false;
    // an interrupted encoder finishes its file; after a failure it gets the limited time
    const bool child_closed =
        close_child(f.out.child, f.out.is_pipe, interrupt_stop_requested() ? ChildWait::until_end : ChildWait::limited);
    return closed && child_closed;
}
