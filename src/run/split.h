// Splitting the output: the split rule of the stage chain, the names of the output files, and
// the sequence that finishes one output file and opens the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "stage/settings.h"
#include "run/output_file.h"

struct BlockContext;

// Owned by the block loop; changes at every split of the writing pass. The input reaches a
// split point before the output does when a stage owes output for the input it has taken (the
// resampler): the file ends once that output is out.
struct SplitState {
    int index = 0;              // number of the output file that output frames go to
    int input_file = 0;         // number of the output file that input frames go to
    bool next_pending = false;  // file `index` is not open yet; it opens with its first frame
    std::deque<uint64_t> ends;  // output frames of the pass at which files index, index + 1 ... end
};

// The output is split by a split option or by a splitting mode of the silence detector.
bool output_is_split(const FilterSettings& s);

// The state at the start of a run.
void split_start(SplitState& st);

// Input bytes that output file k takes: its own listed length, or the last one listed before
// it (a single length for all files with -split and -splitkbyte). The split rule takes the
// whole frames of it.
uint64_t split_file_limit(const Config& c, int k);

// The chain's split rule, in writing blocks when no split was requested yet: when the file that
// the input goes to reaches its limit in this block, lowers `frames` to the frames before that
// point and requests the split. `ctx.position` is the input frames consumed for that file before
// this block; `st` the split files' numbers (null: no splitting).
void split_rule(const Config& c, const BlockContext& ctx, const SplitState* st, size_t& frames, bool& split);

// Name of output file k: the list's name k, else "<base without extension>-<k, 3 digits><extension>".
std::string split_name(const std::string& base, int k, const std::vector<std::string>& names);
// The output name `name` without its extension (from the last '.' of the file's name on) and
// the extension.
void name_parts(const std::string& name, std::string& stem, std::string& ext);

// "split file: [...] ... sec (... M)", when splitting is on.
void print_split_line(const Config& c, const SplitState& st);

// At a split point of the input, once the block before it was written: the input that follows
// goes to the next file, whose output starts at output frame `end` of the pass. Moves the
// per-file input counters on (`consumed` input frames of the file, `file_start` the input frames
// consumed in this pass before it) and restarts the silence detector.
void split_input_ends(SplitState& st, uint64_t end, uint64_t& consumed, uint64_t& file_start);

// When the output reached the end of the current file: finishes it (if it ever got a frame).
// The next file opens with split_open_next when its first frame is ready.
bool split_finish_file(OutputFile& f, Config& c, SplitState& st);
// Its parts: the file finished (if it ever got a frame) and the sample bytes still expected
// counted down, then the state moved to the next file.
bool split_finish_output(OutputFile& f, Config& c);
void split_next_file(SplitState& st);

// The output name (a template) of output file k: the list's name or the numbered one of a
// split, the output's name otherwise.
std::string split_file_template(const Config& c, int k);

// The next file is opened now: the state and the start time of its name.
void split_begin_next(SplitState& st);

// The report's "change output" lines before the names of the next files (a time stamp first
// with -timestamp).
void print_change_output(const Config& c);

// Names, opens and starts the next output file.
bool split_open_next(OutputFile& f, Config& c, SplitState& st, int input_fd);

// Expands the placeholders of the output name and the commands for a new output file, then
// opens it.
bool expand_and_open_output(OutputFile& f, Config& c, const std::string& name, int input_fd);
