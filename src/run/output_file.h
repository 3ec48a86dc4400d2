// One output file of a run: its sink, where its header goes, what has been written into it,
// and how it is finished (tail space, final header, child process, times, after-run command).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stage/settings.h"
#include "io/sink.h"

class OutputLoudness;
class TimeMap;

struct OutputFile {
    Sink out;
    bool is_open = false;
    uint64_t expected = 0;           // expected output data size from the start of this file
    WriteBehind* behind = nullptr;   // the run's writer, which a regular file output uses
    // the run's measurement of what each file holds (null: none is asked for)
    OutputLoudness* loudness = nullptr;
    double full_scale = 1.0;  // of the samples as the file holds them
    uint64_t first_frame = 0;  // the run's output frame of its first sample (the time map's)
    // the run's time map with the frames dropped so far (null: the cut ranges and rates alone)
    const TimeMap* time_map = nullptr;
};

// Opens the sink `path` (c.current_output). A file that is the input itself (same device and
// inode as `input_fd`) is refused before it is opened.
bool output_file_open(OutputFile& f, const Config& c, const std::string& path, int input_fd);

// Refuses an output file `path` that would replace a file the run reads its words or names
// from (a "-cfg" file, the "-outfile" list) or an output in `earlier`, naming it; appends it
// to `earlier` otherwise. Streams and "null" pass.
bool check_output_name(const Config& c, const std::string& path, std::vector<std::string>& earlier);

// The same before the run for every output name known in advance: the output, or when it is
// split, every name of the list and the numbered names the split can reach (placeholders filled
// in as for the first file). A split's names are refused as well when one after the first is
// the input, or when one cannot be created (its folder is missing or not writable, or it is a
// folder), with the messages the open would print.
bool check_output_names(const Config& c);

// Places the header of the freshly opened output (a stream gets it now, a file output is
// moved past it) and writes the head space.
bool output_file_start(OutputFile& f, const Config& c);

// Writes the tail space, makes a file output's writes durable, writes the final header and
// closes the sink (a failing sync or close fails it), then finishes its child process, times
// and after-run command (`at_split`: another file follows). A measured output gets its report
// line before the sink closes, and with -replaygain its tags (a failure to write them fails).
bool output_file_finish(OutputFile& f, Config& c, bool at_split);

// Ends an output that cannot be finished (the run failed, or an interrupt stops it): a file
// output gets a header announcing the head space and the whole frames that reached it, the
// sink is closed and its child process closed (after an interrupt it may take the time it needs
// to finish its file); no tail space, times or after-run command. False when the sink or the
// child process could not be closed.
bool output_file_abandon(OutputFile& f, Config& c);
