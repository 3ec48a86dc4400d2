#include "run/split.h"

#include <cstdio>
#include <ctime>

#include "io/command_template.h"
#include "io/message_filter.h"
#include "io/wave_header.h"
#include "run/chain.h"
#include "run/cut_ranges.h"
#include "run/run_state.h"

bool output_is_split(const FilterSettings& s)
{
    return s.split_active || (s.nosound_mode >= 1 && s.nosound_mode <= 3);
}

void split_start(SplitState& st)
{
    st = SplitState{};
}

uint64_t split_file_limit(const Config& c, int k)
{
    const FilterSettings& s = c.settings;
    uint64_t limit = s.split_limit;
    for (int j = 1; j <= k && j < kMaxSplits; ++j) {
        if (s.split_time[j] > 0.0)
            limit = capped_time_count(c.input.bytes_per_second, s.split_time[j]);
        if (s.split_bytes[j] != 0)
            limit = s.split_bytes[j];
    }
    return limit;
}

void split_rule(const Config& c, const BlockContext& ctx, const SplitState* st, size_t& frames, bool& split)
{
    const FilterSettings& s = c.settings;
    const bool writing = ctx.pass == Pass::writing;
    if (!s.split_active || split || !writing || !st)
        return;
    // A length that ends inside a frame (a byte or time length) holds the frames before that one;
    // a block reaches it once it goes past them.
    const uint64_t limit = split_file_limit(c, st->input_file);
    const uint64_t a = c.input.block_align;
    if (a == 0 || limit < a)
        return;
    const uint64_t whole = limit / a;
    const uint64_t reached = whole + (limit % a != 0 ? 1 : 0);
    if (ctx.position + frames < reached)
        return;
    frames = static_cast<size_t>(whole > ctx.position ? whole - ctx.position : 0);
    split = true;
}

std::string split_name(const std::string& base, int k, const std::vector<std::string>& names)
{
    if (k >= 0 && static_cast<size_t>(k) < names.size())
        return names[static_cast<size_t>(k)];
    std::string stem, ext;
    name_parts(base, stem, ext);
    return format_text("%s-%03d%s", stem.c_str(), k, ext.c_str());
}

void name_parts(const std::string& name, std::string& stem, std::string& ext)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    stem = name;
    ext.clear();
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

void print_split_line(const Config& c, const SplitState& st)
{
    if (!c.settings.split_active)
        return;
    const double bps = c.input.bytes_per_second;
    const uint64_t limit = split_file_limit(c, st.index);
    const ReportText report;
    std::fprintf(stderr, "split file: [%3d] %.2lf sec (%lu M)\n", st.index, static_cast<double>(limit) / bps,
                 static_cast<unsigned long>(limit / 1048576));
}

void split_input_ends(SplitState& st, uint64_t end, uint64_t& consumed, uint64_t& file_start)
{
    file_start += consumed;
    consumed = 0;
    ++st.input_file;
    st.ends.push_back(end);
}

bool split_finish_output(OutputFile& f, Config& c)
{
    if (!f.is_open)
        return true;
    if (!output_file_finish(f, c, true))
        return false;
    if (!c.run.endless) {
        const uint64_t written = f.out.frames_written() * c.output.block_align;
        f.expected = f.expected > written ? f.expected - written : 0;
        const uint64_t whole =
            added_space_bytes(c.settings, c.output) + f.expected;
        if (whole + wave_format_extension(c.output) <= kFits44)
            c.run.extrahdr = false;
    }
    return true;
}

void split_next_file(SplitState& st)
{
    ++st.index;
    st.next_pending = true;
}

bool split_finish_file(OutputFile& f, Config& c, SplitState& st)
{
    st.ends.pop_front();
    if (!split_finish_output(f, c))
        return false;
    split_next_file(st);
    return true;
}

bool expand_and_open_output(OutputFile& f, Config& c, const std::string& name, int input_fd)
{
    expand_output_templates(c, name, g_run_state.start_time, f.expected);
    return output_file_open(f, c, c.current_output, input_fd);
}

std::string split_file_template(const Config& c, int k)
{
    const RunOptions& r = c.run;
    if (!output_is_split(c.settings))
        return r.output_name;
    return r.output_name == "null" ? std::string("null") : split_name(r.output_name, k, r.output_names);
}

void split_begin_next(SplitState& st)
{
    st.next_pending = false;
    g_run_state.start_time = std::time(nullptr);
}

void print_change_output(const Config& c)
{
    const RunOptions& r = c.run;
    if (r.timestamp && !r.input_nosignal) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        g_run_state.output_atime = now;
        g_run_state.output_mtime = now;
        print_timestamp(now.tv_sec);
    }
    std::fprintf(stderr, "\n\n----------------\nchange output\n");
}

bool split_open_next(OutputFile& f, Config& c, SplitState& st, int input_fd)
{
    split_begin_next(st);
    if (!expand_and_open_output(f, c, split_file_template(c, st.index), input_fd))
        return false;
    {
        const ReportText report;
        print_change_output(c);
        std::fprintf(stderr, "output: ");
        print_output_name(c);
        print_split_line(c, st);
    }
    return output_file_start(f, c);
}
