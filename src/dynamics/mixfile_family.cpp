#include "dynamics/mixfile_family.h"

#include <cstdio>

#include "dynamics/mixfile.h"

namespace {

using S = FilterSettings;

// -mixfile l1 l2 t1 t2 file
const OptionRow kRows[] = {
    {.word = "-mixfile",
     .sets = {set<&S::mixfile_on, 1>},
     .args = {real<&S::mixfile_level_in>(0.0, 10.0), real<&S::mixfile_level_mix>(0.0, 10.0),
              seconds<&S::mixfile_start>(0.0), seconds<&S::mixfile_skip>(0.0), text<&RunOptions::mixfile_name>()},
     .usage = " l1 l2 t1 t2 \"file\" : file mixing"},
};

// A time before the start counts as the start, also in hours:minutes:seconds form (which the
// option does not clamp).
void derive_mixfile(Config& c)
{
    FilterSettings& s = c.settings;
    if (!(s.mixfile_start > 0.0))
        s.mixfile_start = 0.0;
    if (!(s.mixfile_skip > 0.0))
        s.mixfile_skip = 0.0;
}

Status report_mixfile(const Config& c)
{
    const FilterSettings& s = c.settings;
    if (s.mixfile_on) {
        std::fprintf(stderr, "\n");
        std::fprintf(stderr, "file mixing: %s\n", c.run.mixfile_name.c_str());
        std::fprintf(stderr, "level = %6.3lf : %6.3f, ", s.mixfile_level_in, s.mixfile_level_mix);
        std::fprintf(stderr, "time =  %.1f sec : %.1lf sec\n", s.mixfile_start, s.mixfile_skip);
    }
    return {};
}

bool init_mixfile(const Config& c, size_t block_frames, std::string& error)
{
    const FilterSettings& s = c.settings;
    if (!s.mixfile_on)
        return true;
    MixfileRequest request;
    request.name = c.run.mixfile_name;
    // only a file output can be the mixed file
    if (!c.run.output_stream && c.current_output != "null")
        request.output = c.current_output;
    request.input = c.input;
    request.block_frames = block_frames;
    request.start = s.mixfile_start;
    request.skip = s.mixfile_skip;
    return mixfile_open(request, error);
}

}  // namespace

const StageFamily kMixfileFamily = {
    .name = "file mixing",
    .options = kRows,
    .derive = derive_mixfile,
    .report = report_mixfile,
    .init = init_mixfile,
    .reset = mixfile_seek,
    .free = mixfile_close,
};

void file_mixing_process(const FilterSettings& s, ChannelBuffers& buf, size_t frames, bool* failed)
{
    if (s.mixfile_on && !mixfile_process(buf, frames, s.mixfile_level_in, s.mixfile_level_mix) && failed)
        *failed = true;
}
