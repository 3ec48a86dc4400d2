// Splitting the output: the split rule of the stage chain, the names of the output files, and
// the sequence that finishes one output file and opens the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"
#include "run/output_file.h"

struct BlockContext;

// Owned by the block loop; changes at every split of the writing pass.
struct SplitState {
    uint64_t limit = 0;         // input bytes the current output file takes
    int index = 0;              // number of the current output file, 0 for the first
    bool next_pending = false;  // a file was finished; the next one opens with its first frame
};

// The output is split by a split option or by a splitting mode of the silence detector.
bool output_is_split(const FilterSettings& s);

// The state at the start of a run: the first file's limit.
void split_start(SplitState& st, const Config& c);

// Chain step 6, in writing blocks when no split was requested yet: when the current file
// reaches its limit in this block, lowers `frames` to the frames before that point, requests
// the split and takes the next file's limit into `*ctx.split`. `ctx.position` is the input
// consumed for the current file before this block.
void split_rule(const Config& c, const BlockContext& ctx, size_t& frames, bool& split);

// Name of output file k: the list's name k, else "<base without extension>-<k, 3 digits><extension>".
std::string split_name(const std::string& base, int k, const std::vector<std::string>& names);

// "split file: [...] ... sec (... M)", when splitting is on.
void print_split_line(const Config& c, const SplitState& st);

// After the block that ended a file was written: finishes that file and moves the per-file
// counters on (`consumed` input bytes of the file, `file_start` the input consumed in this
// pass before it). The next file opens with split_open_next when its first frame is ready.
bool split_finish_file(OutputFile& f, Config& c, SplitState& st, uint64_t& consumed, uint64_t& file_start);

// Names, opens and starts the next output file.
bool split_open_next(OutputFile& f, Config& c, SplitState& st, int input_fd);

// Expands the placeholders of the output name and the commands for a new output file, then
// opens it.
bool expand_and_open_output(OutputFile& f, Config& c, const std::string& name, int input_fd);
