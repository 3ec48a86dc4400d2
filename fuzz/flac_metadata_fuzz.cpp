// Fuzz harness: the metadata blocks of a FLAC file as the program reads them from its input
// (comments, pictures, cue sheet). What is read is moved into a new FLAC file's room as an
// output gets it; written, it reads back the same, or the write says why it was not made. The
// file has a seek table as every FLAC output; the cue sheet's tracks made markers and those
// markers made a cue sheet again give a sheet that FLAC takes.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "io/flac_metadata.h"
#include "io/sound_container.h"
#include "io/sndfile_output.h"
#include "io/sound_metadata.h"
#include "run/output_metadata.h"

namespace {

bool same(const FlacMetadata& a, const FlacMetadata& b)
{
    if (a.comments.size() != b.comments.size() || a.pictures.size() != b.pictures.size())
        return false;
    for (size_t i = 0; i < a.comments.size(); ++i)
        if (a.comments[i].name != b.comments[i].name || a.comments[i].value != b.comments[i].value)
            return false;
    for (size_t i = 0; i < a.pictures.size(); ++i)
        if (a.pictures[i].data != b.pictures[i].data || a.pictures[i].mime != b.pictures[i].mime)
            return false;
    return a.cuesheet.has_value() == b.cuesheet.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_enter_work_folder();
    const int fd = fuzz_memfd(data, size);
    if (fd < 0)
        return 0;
    FlacMetadata in;
    const bool read = read_flac_metadata(fuzz_fd_path(fd), in);
    ::close(fd);
    if (!read || in.empty())
        return 0;

    // a file of one second at 44100 Hz whose first half second a cut keeps, as an output gets it
    const WaveFormat fmt = wave_format(2, 44100, 16, 1);
    const TimeMap map(44100, 44100, {TimeMap::Range{0, 22050}});
    FlacMetadata moved = file_metadata(in, map, FileSpan{0, 22050, 0}, 22050, fmt);
    const int out = fuzz_memfd(nullptr, 0);
    fuzz_check(out >= 0, "memfd");
    SoundFileOutput file;
    if (Status s = file.open(out, "out.flac", container_row(SoundContainer::flac), fmt, true, EncoderSettings{},
                             moved.size(), SeekTableRoom{4410, 6});
        !s) {
        ::close(out);
        return 0;
    }
    fuzz_check(file.write_silence(22050) && file.close(), "a FLAC file is written");
    int error = write_flac_metadata(out, moved);
    if (error == EINVAL) {
        moved.cuesheet.reset();
        error = write_flac_metadata(out, moved);
    }
    fuzz_check(error == 0 || error == ENOSPC, "metadata fits its room or is refused for its size");
    if (error == 0) {
        FlacMetadata back;
        fuzz_check(read_flac_metadata(fuzz_fd_path(out), back), "the written file's metadata is read");
        fuzz_check(same(moved, back), "the metadata written reads back the same");
    }
    // tracks -> markers -> a sheet of one track per marker, moved as an output gets it
    SoundMetadata tracks;
    tracks.flac.cuesheet = in.cuesheet;
    map_markers_between_containers(tracks);
    SoundMetadata markers;
    markers.wave.cues = tracks.wave.cues;
    map_markers_between_containers(markers);
    if (markers.flac.cuesheet) {
        FlacMetadata sheet = file_metadata(markers.flac, map, FileSpan{0, 22050, 0}, 22050, fmt);
        if (sheet.cuesheet)
            fuzz_check(write_flac_metadata(out, sheet) != EINVAL, "a cue sheet made of markers is one FLAC takes");
    }
    ::close(out);
    return 0;
}
