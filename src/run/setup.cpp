#include "run/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config/report.h"
#include "dynamics/level_family.h"
#include "dynamics/loudness.h"
#include "dynamics/normaliser.h"
#include "dynamics/normaliser_family.h"
#include "filters/characteristics.h"
#include "filters/dot_product.h"
#include "io/fd_io.h"
#include "io/command_template.h"
#include "io/input_source.h"
#include "io/message_filter.h"
#include "io/sink.h"
#include "io/sample_codec.h"
#include "io/sample_format_family.h"
#include "io/sndfile_input.h"
#include "io/sndfile_output.h"
#include "io/source.h"
#include "io/channel_layout.h"
#include "io/wave_header.h"
#include "io/sound_metadata.h"
#include "run/chain.h"
#include "run/cut_ranges.h"
#include "run/output_file.h"
#include "run/run_state.h"
#include "run/channel_files.h"
#include "run/split.h"
#include "stage/worker_pool.h"

uint32_t duration_to_bytes(uint32_t bytes_per_second, int units_of_100ms)
{
    uint64_t b = 1;
    const double want = static_cast<double>(units_of_100ms) * 100.0;
    while (bytes_per_second != 0 && static_cast<double>(b) * 1000.0 / bytes_per_second < want && b < (1ull << 31))
        b *= 2;
    return static_cast<uint32_t>(b);
}

uint32_t cap_buffer_bytes(uint32_t bytes, unsigned block_align)
{
    const uint64_t most = uint64_t{kMaxBlockFrames} * (block_align ? block_align : 1);
    uint64_t cap = 1;
    while (cap * 2 <= most)
        cap *= 2;
    return bytes > cap ? static_cast<uint32_t>(cap) : bytes;
}

std::optional<uint64_t> query_free_space(const std::string& path)
{
    std::string dir = ".";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        dir = slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs vfs;
    if (::statvfs(dir.c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

uint64_t get_free_space(const std::string& path)
{
    return query_free_space(path).value_or(0);
}

std::string backup_name(const std::string& path, int k)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    if (dot != std::string::npos)
        file.resize(dot);
    if (k > 0)
        file += format_text("-%d", k);
    return dir + file + ".bkp";
}

std::string move_to_free_backup_name(const std::string& path)
{
    for (int k = 0; k <= kMaxBackupNumber; ++k) {
        const std::string bkp = backup_name(path, k);
        // never over an existing file: an older backup may hold the only full copy
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bkp.c_str(), RENAME_NOREPLACE) == 0)
            return bkp;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return std::string();
        // a file system without the no-replace rename: look first, then rename
        struct stat st;
        if (::lstat(bkp.c_str(), &st) == 0)
            continue;
        return ::rename(path.c_str(), bkp.c_str()) == 0 ? bkp : std::string();
    }
    return std::string();
}

namespace {

void print_format(const WaveFormat& f)
{
    std::fprintf(stderr, "tag = %u, ", static_cast<unsigned>(f.format_tag));
    std::fprintf(stderr, "%u ch%s, ", static_cast<unsigned>(f.channels), layout_suffix(f.channels, f.channel_mask).c_str());
    std::fprintf(stderr, "%u Hz, ", static_cast<unsigned>(f.sample_rate));
}

// The special input names, and what an input read front to back switches off:
// standard input, and a named pipe or FIFO alike, cannot be read twice or measured ahead.
void interpret_input_name(Config& c)
{
    RunOptions& r = c.run;
    const bool endless_asked = r.endless;
    if (r.input_name == "nosignal")
        r.input_nosignal = true;
    if (names_standard_input(r.input_name)) {
        r.input_name = "stdin";
        r.input_stdin = true;
        r.input_stream = true;
        c.input_fd = 0;
    } else if (!r.input_nosignal) {
        open_stream_input(c);
    }
    if (r.input_stream) {
        const char* reason = r.input_stdin ? "standard input" : "pipe input";
        // the features that read the input twice get a spool of the stream, unless the run
        // was asked to be endless (or reads raw samples, whose head is passed over in place)
        r.spool_input = !endless_asked && !r.raw_input &&
                        (c.settings.normal_mode != kNormalOff || c.settings.adp_train != 0);
        if (!r.spool_input) {
            normaliser_switch_off(c.settings, reason);
            c.settings.normal_db = 0.0;
            c.settings.adp_train = 0;
        }
        fade_out_switch_off(c.settings, reason);
        r.endless = true;
        // the data size still ends the reading, unless the header leaves it open
        c.stream_ends_at_data = !endless_asked && !r.raw_input;
    }
}

// The metadata the outputs get: the input's, its tags named for the other container too, with
// the tags -meta sets (their keys checked with the arguments).
void finish_metadata(Config& c)
{
    if (!c.metadata && c.run.meta_sets.empty() && !c.run.bext_loudness)
        return;
    auto meta = c.metadata ? std::make_shared<SoundMetadata>(*c.metadata) : std::make_shared<SoundMetadata>();
    map_tags_between_containers(*meta);
    map_markers_between_containers(*meta);
    for (const auto& [key, value] : c.run.meta_sets)
        set_meta(*meta, key, value);
    if (c.run.bext_loudness && !meta->wave.bext) {
        meta->wave.bext.emplace();
        meta->wave.bext->version = 2;
    }
    c.metadata = std::move(meta);
}

// The input format, data size and data offset.
bool read_input_format(Config& c)
{
    std::string error;
    bool ok;
    c.source.reset();
    if (!c.run.raw_input && !c.run.input_nosignal && !c.run.input_stream && is_other_sound_file(c.run.input_name)) {
        std::unique_ptr<Source> source;
        // a FLAC file's metadata is read by libFLAC (pictures and the cue sheet too), every other
        // file's by libsndfile
        const bool flac = container_by_name(c.run.input_name).container == SoundContainer::flac;
        auto meta = c.run.nometa ? nullptr : std::make_shared<SoundMetadata>();
        Status s = open_sound_file(c.run.input_name, source, flac ? nullptr : meta.get());
        ok = s.ok();
        error = s.message();
        if (ok) {
            c.input = source->format();
            // the frames the header announces (more than the file holds when it was cut short)
            c.input_data_size = source->length() * c.input.block_align;
            c.input_data_offset = 0;
            c.source = std::move(source);
            if (meta && flac && !read_flac_metadata(c.run.input_name, meta->flac))
                meta.reset();
            c.metadata = std::move(meta);
        }
    } else if (!c.run.raw_input && !c.run.input_nosignal) {
        auto meta = c.run.nometa ? nullptr : std::make_shared<SoundMetadata>();
        if (c.run.input_stream)
            ok = open_stream_source(c, error, meta.get());
        else
            ok = read_wave_header(c.run.input_name, c.input, &c.input_data_size, &c.input_data_offset, error,
                                  meta ? &meta->wave : nullptr);
        c.metadata = std::move(meta);
        if (is_unknown_data_size(c.input_data_size))
            c.stream_ends_at_data = false;
    } else {
        ok = check_wave_format(c.input, error);
        c.input_data_offset = c.run.raw_input ? c.run.head_offset : 0;
    }
    // A frame must fit its block align, or no frame could ever be read.
    if (ok && c.input.block_align < c.input.channels * (c.input.bits_per_sample / 8u)) {
        error = "Wave format is broken.\n";
        ok = false;
    }
    // Raw samples that would start behind the end of the input file: nothing to seek to.
    struct stat st;
    if (ok && c.run.raw_input && !c.run.input_stream && !c.run.input_nosignal &&
        ::stat(c.run.input_name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        c.run.head_offset > static_cast<uint64_t>(st.st_size)) {
        error = format_text("Could not seek to byte %lu of '%s'.\n", static_cast<unsigned long>(c.run.head_offset),
                            c.run.input_name.c_str());
        ok = false;
    }
    if (!ok) {
        // the message names the input (a quiet run names it in front of every failure already);
        // the silent source is no file: its format is the one -format gave
        const bool named = c.run.quiet || c.run.input_nosignal;
        std::fprintf(stderr, "\n%s", named ? error.c_str() : naming_file(c.run.input_name, error).c_str());
        return false;
    }
    finish_metadata(c);
    return true;
}

void print_input_report(const Config& c)
{
    print_format(c.input);
    std::fprintf(stderr, "%u bit, ", static_cast<unsigned>(c.input.bits_per_sample));
    std::fprintf(stderr, "offset = %d byte\n", static_cast<int>(c.input_data_offset));
    if (c.input_data_size < 4194304)
        std::fprintf(stderr, "data size = %u byte, ", static_cast<unsigned>(c.input_data_size));
    else
        std::fprintf(stderr, "data size = %.2lf Mbyte, ", static_cast<double>(c.input_data_size) / 1048576.0);
    std::fprintf(stderr, "time = %.2lf sec \n",
                 c.input.bytes_per_second ? static_cast<double>(c.input_data_size) / c.input.bytes_per_second : 0.0);
    if (c.metadata)
        for (const std::string& note : c.metadata->wave.notes)
            std::fprintf(stderr, "%s", note.c_str());
    std::fprintf(stderr, "input file: ");
    if (c.run.input_stdin && !(c.source && !c.source->description().empty()))
        std::fprintf(stderr, "stdin\n");
    else if (c.run.input_nosignal)
        std::fprintf(stderr, "nosignal\n");
    else if (c.source && !c.source->description().empty())
        std::fprintf(stderr, "%s (%s)\n", c.run.input_name.c_str(), c.source->description().c_str());
    else
        std::fprintf(stderr, "%s\n", c.run.input_name.c_str());
}

// The size of an output whose container's size is an estimate (FLAC, the lossy codecs), when
// the length of the run is known.
void print_estimated_size(const Config& c, const ContainerRow& container)
{
    if (c.run.output_stream || c.current_output == "null" || endless_reading(c) || c.expected_output_size == 0)
        return;
    const uint64_t samples = added_space_bytes(c.settings, c.output) + c.expected_output_size;
    const FileBytes file = output_file_bytes(c, samples);
    if (!file.estimate)
        return;
    const double mbyte = static_cast<double>(file.total()) / 1048576.0;
    if (container.codec != 0)
        std::fprintf(stderr, "estimated output size: %.2lf Mbyte (%s, %.0lf kbps)\n", mbyte, file.estimate,
                     estimated_kbps(container, encoder_settings(c), c.output));
    else
        std::fprintf(stderr, "estimated output size: %.2lf Mbyte (%s)\n", mbyte, file.estimate);
}

// The stages' setup rules (head and tail space among them), then the header layout:
// the 44-byte header when head + data + tail fit it.
void derive_sizes(Config& c)
{
    derive_stages(c);
    const FilterSettings& settings = c.settings;
    uint64_t whole = added_space_bytes(settings, c.output) + c.expected_output_size;
    if (whole + wave_format_extension(c.output) <= kFits44)
        c.run.extrahdr = false;
}

// An input that is also the output is moved to a backup name once every check has passed.
// The same file may have another name on the command line ("./a.wav", an absolute path, a
// link), so it is the same when the names are equal or name one device and inode.
bool input_is_output(const Config& c)
{
    const RunOptions& r = c.run;
    if (r.input_stdin || r.input_nosignal)
        return false;
    const bool file_output = !r.output_stream && c.current_output != "null";
    return r.input_name == r.output_name || (file_output && same_file(r.input_name, c.current_output));
}

bool protect_input(Config& c)
{
    RunOptions& r = c.run;
    // a characteristics run writes no output
    if (!input_is_output(c) || chr_mode_requested(r))
        return true;
    const bool file_output = !r.output_stream && c.current_output != "null";

    // a symbolic link is moved as the file it leads to, or the output would replace that file
    std::string moved = r.input_name;
    struct stat st;
    if (::lstat(moved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(moved.c_str(), nullptr)) {
            moved = real;
            std::free(real);
        }
    }
    const std::string bkp = move_to_free_backup_name(moved);
    if (bkp.empty()) {
        std::fprintf(stderr, "\nCould not change input file name to \"%s\"\n", r.input_name.c_str());
        return false;
    }
    r.input_name = bkp;
    r.input_moved_from = moved;
    // another hard link of the file still names it: the output is made a new file
    if (file_output && same_file(bkp, c.current_output) && ::unlink(c.current_output.c_str()) == 0)
        r.input_link_removed = c.current_output;
    const ReportText report;
    std::fprintf(stderr, "\nChanged input file name to \"%s\".", bkp.c_str());
    std::fprintf(stderr, "\n");
    return true;
}

// The times the output files will get.
void read_timestamp(Config& c)
{
    RunState& s = g_run_state;
    struct stat st;
    if (!c.run.input_stdin && ::stat(c.run.input_name.c_str(), &st) == 0) {
        s.output_atime = st.st_atim;
        s.output_mtime = st.st_mtim;
    } else {
        // standard input, or times that cannot be read: the current time
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        s.output_atime = now;
        s.output_mtime = now;
    }
    s.set_times = true;
    print_timestamp(s.output_mtime.tv_sec);
}

// The option that made the output format, for a refusal.
const char* output_format_option(const FilterSettings& s, const WaveFormat& out)
{
    if (s.bits == 64)
        return "-bit64";
    if (s.bits == 32)
        return out.format_tag == 3 ? "-bit32float" : "-bit32long";
    return "the input's format";
}

// Output files named .flac take 16- or 24-bit samples (8-bit ones become 16-bit FLAC) of up to
// 8 channels: a deeper or float format that an option asked for, or more channels, is refused
// before any file is made.
bool check_output_containers(const Config& c)
{
    // every output file's container takes the run's channels, rate and samples, and the
    // encoder settings: refused before any file is made
    const ContainerRow& first = output_container(c);
    if (first.container != SoundContainer::wave) {
        std::vector<std::string> names{c.current_output};
        names.insert(names.end(), c.run.output_names.begin(), c.run.output_names.end());
        for (const std::string& name : names) {
            const ContainerRow& row = container_by_name(name);
            Status s = row.container == SoundContainer::flac ? Status{} : check_container_format(row, name, c.output);
            if (s)
                s = check_encoder_settings(row, name, encoder_settings(c), c.output.sample_rate, c.output.channels);
            if (!s) {
                std::fprintf(stderr, "\n%s", s.message().c_str());
                return false;
            }
        }
    } else if (c.run.quality_on || c.run.bitrate != 0) {
        if (Status s = check_encoder_settings(first, c.current_output, encoder_settings(c), c.output.sample_rate,
                                              c.output.channels);
            !s) {
            std::fprintf(stderr, "\n%s", s.message().c_str());
            return false;
        }
    }
    if (!writes_flac(c))
        return true;
    const WaveFormat& out = c.output;
    if (out.format_tag == 3 || out.bits_per_sample > 24) {
        std::fprintf(stderr, "\n%s: %u-bit %s samples cannot be written into FLAC (16 or 24 bit).\n",
                     output_format_option(c.settings, out), static_cast<unsigned>(out.bits_per_sample),
                     out.format_tag == 3 ? "float" : "integer");
        return false;
    }
    if (out.channels > 8) {
        std::fprintf(stderr, "\n'%s': %u channels cannot be written into FLAC (at most 8).\n", c.current_output.c_str(),
                     static_cast<unsigned>(out.channels));
        return false;
    }
    if (out.bits_per_sample == 8) {
        const ReportText report;
        std::fprintf(stderr, "8-bit output is written as 16-bit FLAC.\n");
    }
    return true;
}

void print_general_report(const Config& c)
{
    const RunOptions& r = c.run;
    if (r.exec)
        std::fprintf(stderr, "-exec: %s\n", r.exec_command.c_str());
    std::fprintf(stderr, "buffer size: %ldk\n", static_cast<long>(r.buf_bytes / 1024));
    if (r.pipeout)
        std::fprintf(stderr, "buffer size of pipe: %ldk\n", static_cast<long>(r.pipebuf_bytes / 1024));
    std::fprintf(stderr, "threads: %d\n", r.threads);
    print_general_stage_lines(c);
    if (r.recmate_hwnd != 0)
        std::fprintf(stderr, "window handle of Recmate: %lu", static_cast<unsigned long>(r.recmate_hwnd));
    if (!r.udef1.empty())
        std::fprintf(stderr, "udef1: %%1 = %s\n", r.udef1.c_str());
    if (!r.udef2.empty())
        std::fprintf(stderr, "udef2: %%2 = %s\n", r.udef2.c_str());
    if (!r.udef3.empty())
        std::fprintf(stderr, "udef3: %%3 = %s\n", r.udef3.c_str());
}

}  // namespace

bool describe_input(Config& c)
{
    RunOptions& r = c.run;
    interpret_input_name(c);

    {
        const ReportText report;
        std::fprintf(stderr, "input: ");
    }
    if (!read_input_format(c))
        return false;

    // At any rate a block stays within kMaxBlockFrames frames, so that no header or -format
    // can make the buffers and stage tables sized from it exhaust the memory.
    r.buf_bytes = cap_buffer_bytes(duration_to_bytes(c.input.bytes_per_second, r.buf_option), c.input.block_align);
    while (r.buf_bytes < c.input.block_align)  // a very low rate: the buffer still holds one frame
        r.buf_bytes *= 2;
    r.pipebuf_bytes =
        cap_buffer_bytes(duration_to_bytes(c.input.bytes_per_second, r.pipebuf_option), c.input.block_align);
    if (r.threads == 0)
        r.threads = default_threads();

    const ReportText report;
    print_input_report(c);
    return true;
}

bool setup_phase(Config& c)
{
    RunOptions& r = c.run;
    FilterSettings& settings = c.settings;

    g_run_state.start_time = std::time(nullptr);
    if (!describe_input(c))
        return false;

    // "-" is standard output as it is standard input; for a pipe it is the child's file name
    if (!r.pipeout && names_standard_output(r.output_name))
        r.output_name = "stdout";
    c.current_output = r.output_name;

    if (r.pipeout)
        r.output_stream = true;
    if (r.output_name == "waveout") {
        r.output_stream = true;
        r.output_waveout = true;
    } else if (r.output_name == "stdout") {
        r.output_stream = true;
    }
    if ((r.output_name == "waveout" || r.output_name == "stdout") && !r.pipeout) {
        settings.nosound_mode = 0;
        settings.split_active = 0;
        if (r.output_waveout)
            r.output_text = false;
    }

    // the first of several output files carries the number 0 (or the list's first name)
    if (output_is_split(settings) && r.output_name != "null")
        c.current_output = split_name(r.output_name, 0, r.output_names);

    StreamFormat out;
    if (Status s = output_format(c, out); !s) {
        std::fprintf(stderr, "%s", s.message().c_str());
        return false;
    }
    c.output = wave_format_of(out);
    const bool narrowed_for_flac = output_narrowed_for_flac(c);

    {
        const ReportText report;
        std::fprintf(stderr, "\noutput: ");
        print_format(c.output);
        std::fprintf(stderr, "%u bit\n", static_cast<unsigned>(c.output.bits_per_sample));
        if (narrowed_for_flac)
            std::fprintf(stderr, "output bits: 24 (FLAC holds at most 24)\n");
        const ContainerRow& container = output_container(c);
        if (container.codec != 0 && settings.dither_on)
            std::fprintf(stderr, "dither: off (%s takes the float samples before any quantisation)\n", container.name);

        if (r.endless) {
            std::fprintf(stderr, "endless mode\n");
            fade_out_switch_off(settings, "endless mode");
        }
    }

    if (r.output_text) {
        if (c.output.bits_per_sample == 64) {
            std::fprintf(stderr, "\n%s", naming_file(c.current_output, "Cannot create 64bit text file.\n").c_str());
            return false;
        }
        const ReportText report;
        std::fprintf(stderr, "text out\n");
        r.wavehdr = false;
        std::fprintf(stderr, "no wave header\n");
    } else if (!r.wavehdr) {
        const ReportText report;
        std::fprintf(stderr, "no wave header\n");
    }
    if (!r.extrahdr) {
        const ReportText report;
        std::fprintf(stderr, "no extra wave header\n");
    }

    compute_ranges(c);
    c.expected_output_size = expected_output_size(c, c.total_input_size);
    derive_sizes(c);

    expand_output_templates(c, c.current_output, g_run_state.start_time, c.expected_output_size);

    {
        const ReportText report;
        std::fprintf(stderr, "output file: ");
        // a sound file other than WAVE is named with its container
        const ContainerRow& container = output_container(c);
        if (container.container != SoundContainer::wave)
            std::fprintf(stderr, "%s (%s)\n", c.current_output.c_str(),
                         container_text(container, encoder_settings(c)).c_str());
        else
            print_output_name(c);
        print_estimated_size(c, container);
    }
    if (!check_output_names(c) || !check_output_containers(c) || !check_channel_files(c))
        return false;

    Status stages;
    {
        const ReportText report;
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "option(s):\n");

        if (r.timestamp && !r.input_nosignal)
            read_timestamp(c);

        if (r.use_sse2 && cpu_has_sse2()) {
            r.sse2_present = true;
            std::fprintf(stderr, "SSE2: supported\n");
        }
        dot_choose_path(r.sse2_present);

        print_general_report(c);
        stages = print_stage_report(c);
    }
    if (!stages) {
        std::fprintf(stderr, "%s", stages.message().c_str());
        return false;
    }

    // Free disk space. When it cannot be queried (the output folder does not exist) the check
    // is skipped; opening the output then fails with its own message.
    if (!r.output_stream && !r.nochkhdd && c.current_output != "null") {
        // text lines take several times the bytes of the samples they show
        uint64_t data = c.expected_output_size;
        if (r.output_text && c.output.block_align) {
            const uint64_t frames = data / c.output.block_align, line = text_line_bytes(c.output.channels);
            data = frames > UINT64_MAX / line ? UINT64_MAX : frames * line;
        }
        // a compressed container's file is an estimate: FLAC half the size of the samples, a
        // lossy codec from its bitrate
        const ContainerRow& container = output_container(c);
        const unsigned __int128 samples = static_cast<unsigned __int128>(added_space_bytes(settings, c.output)) + data;
        const FileBytes file = output_file_bytes(c, samples > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(samples));
        unsigned __int128 needed = file.total();
        if (container.container == SoundContainer::wave)
            needed += wave_header_length(wave_layout(r.extrahdr, r.tkxh), c.output);
        std::optional<uint64_t> free_bytes = query_free_space(c.current_output);
        if (free_bytes && *free_bytes < needed) {
            std::fprintf(stderr, "\n'%s': Space of hdd (=%d Mbyte) is not enough.\n", c.current_output.c_str(),
                         static_cast<int>(*free_bytes / 1048576));
            if (file.estimate)
                std::fprintf(stderr, "The %s output was estimated at %.1f Mbyte (%s).\n", container.name,
                             static_cast<double>(needed) / 1048576.0, file.estimate);
            return false;
        }
    }
    // last, so that a run refused by a check leaves its input where it was
    return protect_input(c);
}

void restore_moved_input(Config& c)
{
    RunOptions& r = c.run;
    if (r.input_moved_from.empty())
        return;
    // the output at the old name, if the run created one, holds no audio yet
    if (::rename(r.input_name.c_str(), r.input_moved_from.c_str()) != 0) {
        std::fprintf(stderr, "\nCould not change input file name back to \"%s\": %s\n", r.input_moved_from.c_str(),
                     std::strerror(errno));
        return;
    }
    if (!r.input_link_removed.empty()) {
        ::unlink(r.input_link_removed.c_str());
        if (::link(r.input_moved_from.c_str(), r.input_link_removed.c_str()) != 0)
            std::fprintf(stderr, "\nCould not link \"%s\" to \"%s\" again: %s\n", r.input_link_removed.c_str(),
                         r.input_moved_from.c_str(), std::strerror(errno));
    }
    std::fprintf(stderr, "\nChanged input file name back to \"%s\".\n", r.input_moved_from.c_str());
    r.input_name = r.input_moved_from;
    r.input_moved_from.clear();
    r.input_link_removed.clear();
}
