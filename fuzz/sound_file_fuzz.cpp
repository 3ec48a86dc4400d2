// Fuzz harness: a sound file that is not WAVE (FLAC, AIFF, Ogg, MP3, ...) as it reaches the
// program by name: read through libsndfile as the run's source, twice, and opened as a mixing
// file, with the metadata libsndfile reads of it. A file is refused with a message or decoded into
// whole frames of a format the program takes; nothing crashes, leaks or hangs.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "dynamics/mixfile.h"
#include "fuzz_support.h"
#include "io/sndfile_input.h"
#include "io/sound_metadata.h"
#include "io/source.h"
#include "io/wave_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_enter_work_folder();
    const int fd = fuzz_memfd(data, size);
    if (fd < 0)
        return 0;
    const std::string name = fuzz_fd_path(fd);
    std::unique_ptr<Source> source;
    SoundMetadata meta;
    const Status opened = open_sound_file(name, source, &meta);
    for (const SoundTag& tag : meta.flac.comments)
        fuzz_check(!tag.value.empty() && tag.value.size() <= kMaxMetadataChunk, "a string kept is of a kept size");
    if (const Status& s = opened; !s) {
        fuzz_check(!s.message().empty(), "a refused file names its reason");
        fuzz_check(!source, "a refused file leaves nothing open");
    } else {
        std::string error;
        const WaveFormat format = source->format();
        fuzz_check(check_wave_format(format, error), "a decoded format passes the format check");
        ChannelBuffers buf;
        buf.allocate(4096, source->format().channels);
        // read to the end twice, the second time after a seek back to the start: the same frames
        uint64_t frames[2] = {0, 0};
        for (uint64_t& n : frames) {
            Status failed;
            fuzz_check(source->seek(0, failed) || !failed, "a seek to the start succeeds or says why");
            for (size_t got; failed && (got = source->read(buf, 0, 4096, nullptr, failed)) != 0;)
                n += got;
            fuzz_check(source->partial_bytes() == 0, "whole frames decoded");
            fuzz_check(source->length() == kUnknownLength || n <= source->length(),
                       "the announced length holds what was decoded");
        }
        fuzz_check(frames[0] == frames[1], "a second reading gives the frames of the first");
        if (is_other_sound_file(name)) {
            MixfileRequest req;
            req.name = name;
            req.input = format;
            req.block_frames = 256;
            MixFile file;
            if (Status opened = file.open(req); opened) {
                file.seek();
                for (int block = 0; block < 4; ++block)
                    file.process(buf, 256, 1.0, 0.5);
            }
        }
    }
    ::close(fd);
    return 0;
}
