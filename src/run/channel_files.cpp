/*
 * Writes each output channel to a mono file of its own. ChannelFiles::make derives the names and
 * builds the set; then each output file k goes through open_channel_files, start_channel_files,
 * write_channel_files block after block, and finish_channel_files, or abandon_channel_files when
 * it cannot be finished. Each file has its own Config, filled on opening, while one single-channel
 * buffer and one encoder serve the whole set, so the channels are written one after another.
 */
#include "run/channel_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/channel_layout.h"
#include "io/command_template.h"
#include "io/fd_io.h"
#include "io/ixml_tracks.h"
#include "io/message_filter.h"
#include "io/sound_metadata.h"
#include "run/output_loudness.h"
#include "run/run_state.h"
#include "run/split.h"

namespace {

// The iXML track names of the input channel of each output channel, where the output holds the
// input's channels unmixed (all of them, or those -channels keeps); empty otherwise.
std::vector<std::string> track_names(const Config& c)
{
    const FilterSettings& s = c.settings;
    const int out_channels = c.output.channels;
    const std::vector<int>& list = s.channel_list;
    // The channel count shows most mixing: stereo input made into one channel has kept 2 against 1
    // and gets no track names. A downmix is tested by itself, as its result can have as many
    // channels as its input.
    const int kept = list.empty() ? c.input.channels : static_cast<int>(list.size());
    if (!c.metadata || !s.downmix_layout.empty() || kept != out_channels)
        return {};
    const std::vector<RawChunk>& raw = c.metadata->wave.raw;
    const auto ixml = std::find_if(raw.begin(), raw.end(), [](const RawChunk& k) { return k.id == "iXML"; });
    if (ixml == raw.end())
        return {};
    const std::vector<std::string> tracks = ixml_track_names(ixml->body, c.input.channels);
    std::vector<std::string> names(static_cast<size_t>(out_channels));
    for (int ch = 0; ch < out_channels; ++ch) {
        // channel_list counts from 1: with the list 3, 1 output channel 0 takes tracks[2] and
        // channel 1 takes tracks[0]. A channel without a track keeps an empty name, which
        // channel_names replaces.
        const int from = list.empty() ? ch : list[static_cast<size_t>(ch)] - 1;
        if (from >= 0 && from < static_cast<int>(tracks.size()))
            names[static_cast<size_t>(ch)] = tracks[static_cast<size_t>(from)];
    }
    return names;
}

// `name` fit for a part of a file name: '/' and control characters become '_'; empty, "." and
// ".." give nothing.
std::string file_name_part(const std::string& name)
{
    std::string part = name;
    // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and be
    // replaced as control characters without the cast.
    for (char& ch : part)
        if (ch == '/' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '_';
    return part == "." || part == ".." ? std::string() : part;
}

}  // namespace

std::vector<std::string> channel_names(const Config& c)
{
    const int channels = c.output.channels;
    const ChannelLayout layout(channels, c.output.channel_mask);
    const std::vector<std::string> tracks = track_names(c);
    std::vector<std::string> names;
    for (int ch = 0; ch < channels; ++ch) {
        std::string name = ch < static_cast<int>(tracks.size()) ? file_name_part(tracks[static_cast<size_t>(ch)]) : "";
        if (name.empty())
            name = file_name_part(layout.channel_name(ch));
        if (name.empty())
            name = std::to_string(ch + 1);
        // Suffixes go onto the first form, so they do not pile up. The search covers every name
        // given so far: tracks "Mic-2", "Mic", "Mic" become "Mic-2", "Mic", "Mic-3".
        const std::string first = name;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = first + "-" + std::to_string(n);
        names.push_back(name);
    }
    return names;
}

std::string channel_file_name(const std::string& name, const std::string& channel)
{
    std::string stem, ext;
    name_parts(name, stem, ext);
    std::string part;
    for (char ch : channel) {
        part += ch;
        if (ch == '%')
            part += '%';
    }
    return stem + "-" + part + ext;
}

WaveFormat channel_file_format(const WaveFormat& out)
{
    WaveFormat mono = out;
    // 6 channels of 24 bits at 48000 Hz go from block_align 18 to 3 and from 864000 to 144000
    // bytes per second. A count of 0 is taken as 1 to keep the divisions defined.
    const unsigned channels = out.channels ? out.channels : 1;
    mono.channels = 1;
    mono.block_align = static_cast<uint16_t>(out.block_align / channels);
    mono.bytes_per_second = out.bytes_per_second / channels;
    mono.channel_mask = 0;
    if (out.format_tag == 65534) {
        mono.format_tag = static_cast<uint16_t>(effective_tag(out));
        mono.extra_size = 0;
    }
    mono.sub_format = 0;
    return mono;
}

namespace {

// The run's settings for channel `ch`'s file of output file `k`, its name and commands filled
// in, `expected` the sample bytes of all channels still to come.
void channel_file_config(Config& fc, const Config& c, const std::string& channel, int k, uint64_t expected)
{
    // The copy replaces everything in fc, so a caller that must keep a value from the file before
    // has to save it first, as open_channel_files does.
    fc = c;
    fc.output = channel_file_format(c.output);
    const uint64_t share = c.output.channels ? expected / c.output.channels : expected;
    fc.expected_output_size = share;
    // The name is built in layers: the template of output file k, the channel's part, and last the
    // template's fields, filled in with the start time and this file's share of the bytes.
    expand_output_templates(fc, channel_file_name(split_file_template(c, k), channel), g_run_state.start_time, share);
}

}  // namespace

bool check_channel_files(const Config& c)
{
    const RunOptions& r = c.run;
    if (!r.split_channels)
        return true;
    if (r.pipeout) {
        std::fprintf(stderr, "\n-split_channels writes a file for each channel, not into a pipe (-pipeout).\n");
        return false;
    }
    if (r.output_stream || r.output_waveout || r.output_name == "null" || r.output_name == "stdout") {
        std::fprintf(stderr, "\n-split_channels writes a file for each channel, not into '%s'.\n", r.output_name.c_str());
        return false;
    }
    const std::vector<std::string> names = channel_names(c);
    std::vector<std::string> earlier;
    // Every name is tried in a throwaway Config before the report starts, so a refusal leaves no
    // partial list of channels.
    for (const std::string& channel : names) {
        Config probe;
        channel_file_config(probe, c, channel, 0, c.expected_output_size);
        const std::string& path = probe.current_output;
        if (!r.input_stdin && !r.input_nosignal && same_file(r.input_name, path)) {
            std::fprintf(stderr, "\nThe output file '%s' is the input file.\n", path.c_str());
            return false;
        }
        if (!check_output_name(c, path, earlier))
            return false;
    }
    const ReportText report;
    for (size_t ch = 0; ch < names.size(); ++ch) {
        Config probe;
        channel_file_config(probe, c, names[ch], 0, c.expected_output_size);
        std::fprintf(stderr, "channel %zu (%s): %s\n", ch + 1, names[ch].c_str(), probe.current_output.c_str());
    }
    return true;
}

void ChannelFiles::make(const Config& c, size_t max_frames, WorkerPool& pool, WriteBehind* behind, bool measured)
{
    names = channel_names(c);
    const WaveFormat mono_format = channel_file_format(c.output);
    files.clear();
    for (size_t ch = 0; ch < names.size(); ++ch) {
        auto f = std::make_unique<File>();
        f->file.behind = behind;
        if (measured) {
            f->loudness = std::make_unique<OutputLoudness>(mono_format, pool);
            f->file.loudness = f->loudness.get();
        }
        files.push_back(std::move(f));
    }
    mono.allocate(max_frames, 1);
    encoder.emplace(mono_format, c.settings.dither_on != 0, max_frames, pool);
}

bool open_channel_files(ChannelFiles& cf, const Config& c, int k, int input_fd, uint64_t expected, bool report)
{
    for (size_t ch = 0; ch < cf.files.size(); ++ch) {
        ChannelFiles::File& f = *cf.files[ch];
        // a later file of a split keeps what the earlier ones counted down
        const bool extrahdr = f.c.run.extrahdr;
        channel_file_config(f.c, c, cf.names[ch], k, expected);
        // The value set here is one channel's bytes, as channel_file_config has already divided
        // the total.
        if (k == 0) {
            f.file.expected = f.c.expected_output_size;
        } else {
            f.c.run.extrahdr = extrahdr;
        }
        if (!output_file_open(f.file, f.c, f.c.current_output, input_fd))
            return false;
        if (report) {
            const ReportText text;
            std::fprintf(stderr, "output: ");
            print_output_name(f.c);
        }
    }
    return true;
}

bool start_channel_files(ChannelFiles& cf, uint64_t first_frame)
{
    for (const std::unique_ptr<ChannelFiles::File>& f : cf.files) {
        f->file.first_frame = first_frame;
        if (!output_file_start(f->file, f->c))
            return false;
    }
    return true;
}

bool write_channel_files(ChannelFiles& cf, const ChannelBuffers& bufs, size_t frames, uint32_t& peak_over)
{
    for (size_t ch = 0; ch < cf.files.size(); ++ch) {
        OutputFile& f = cf.files[ch]->file;
        // The samples are written from a one-channel buffer, hence the copy to its channel 0.
        // `frames` must not exceed the max_frames given to make, which sized that buffer, and
        // `bufs` needs a channel for each file.
        std::memcpy(cf.mono.ch(0), bufs.ch(static_cast<int>(ch)), frames * sizeof(double));
        if (!f.out.write(cf.mono, frames, *cf.encoder, peak_over, f.loudness))
            return false;
    }
    return true;
}

bool finish_channel_files(ChannelFiles& cf, bool at_split)
{
    for (const std::unique_ptr<ChannelFiles::File>& f : cf.files) {
        // At the end of the run files that are not open are passed over. In both cases the first
        // failure returns with the rest of the set unfinished.
        if (at_split) {
            if (!split_finish_output(f->file, f->c))
                return false;
        } else if (f->file.is_open && !output_file_finish(f->file, f->c, false)) {
            return false;
        }
    }
    return true;
}

bool abandon_channel_files(ChannelFiles& cf, bool stopped)
{
    bool ok = true;
    // Unlike the loops above, this one goes on after a failure: each file gets all three steps,
    // and `ok` remembers that one failed.
    for (const std::unique_ptr<ChannelFiles::File>& f : cf.files) {
        if (!output_file_abandon(f->file, f->c))
            ok = false;
        if (!close_output(f->file.out))
            ok = false;
        // The child is waited for after the output is closed, since a command reading from a pipe
        // sees the end of its input only once the writing side is closed.
        if (!close_child(f->file.out.child, f->file.out.is_pipe, stopped ? ChildWait::until_end : ChildWait::limited))
            ok = false;
    }
    return ok;
}
