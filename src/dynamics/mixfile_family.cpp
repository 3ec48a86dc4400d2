#include "dynamics/mixfile_family.h"

#include <cstdio>
#include <memory>
#include <utility>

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

Status make_mixfile(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const FilterSettings& s = c.settings;
    if (!s.mixfile_on)
        return {};
    MixfileRequest request;
    request.name = c.run.mixfile_name;
    // only a file output can be the mixed file
    if (!c.run.output_stream && c.current_output != "null")
        request.output = c.current_output;
    request.input = c.input;
    request.block_frames = setup.block_frames;
    request.start = s.mixfile_start;
    request.skip = s.mixfile_skip;
    MixFile file;
    if (Status opened = file.open(request); !opened)
        return opened;
    stage = std::make_unique<MixFileStage>(std::move(file), s.mixfile_level_in, s.mixfile_level_mix);
    return {};
}

}  // namespace

const StageFamily kMixfileFamily = {
    .name = "file mixing",
    .options = kRows,
    .derive = derive_mixfile,
    .report = report_mixfile,
    .make = make_mixfile,
};

MixFileStage::MixFileStage(MixFile file, double level_in, double level_mix)
    : file_(std::move(file)), level_in_(level_in), level_mix_(level_mix)
{
}

void MixFileStage::process(Block& b)
{
    if (!file_.process(b.buf, b.frames, level_in_, level_mix_))
        b.failed = true;
}
